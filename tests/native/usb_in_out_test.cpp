// The request module: what each operation puts on the wire, the exact Windows arguments, the
// buffers that carry over, and which handles ever reach Windows.
#include "device/usb_in_out.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/native/device_fixture.h"

namespace {

using fake_kernel32::CallKind;
using Bytes = std::vector<int>;

// The rows run in order on one board and depend on it: the request's third byte stays from the
// last write, so the first read sends 0 and the two at the end send the 200 written before them.
// Pull-up masks go out inverted, 15 as 255 - 15 = 240 on port 0 and 5 as 15 - 5 = 10 on port 1.
// Results wrap to a byte: WritePU1(16) gives 15 - 16, that is 255, and WriteIS1(250, 1) addresses
// 250 + 8 = 258, that is 2.
TEST_F(DeviceTest, EachOperationSendsItsThreeBytes) {
  struct Case {
    const char* name;
    std::function<void()> op;
    Bytes sent;
  } cases[] = {
      {"ReadR1 first after load", [] { USB_In_Out::ReadR1(); }, {20, 1, 0}},
      {"ReadR0", [] { USB_In_Out::ReadR0(); }, {20, 0, 0}},
      {"WritePU0 0", [] { USB_In_Out::WritePU0(0); }, {23, 16, 255}},
      {"WritePU0 255", [] { USB_In_Out::WritePU0(255); }, {23, 16, 0}},
      {"WritePU0 15", [] { USB_In_Out::WritePU0(15); }, {23, 16, 240}},
      {"WritePU1 0", [] { USB_In_Out::WritePU1(0); }, {23, 17, 15}},
      {"WritePU1 15", [] { USB_In_Out::WritePU1(15); }, {23, 17, 0}},
      {"WritePU1 5", [] { USB_In_Out::WritePU1(5); }, {23, 17, 10}},
      {"WritePU1 16", [] { USB_In_Out::WritePU1(16); }, {23, 17, 255}},
      {"WriteW0 165", [] { USB_In_Out::WriteW0(165); }, {21, 0, 165}},
      {"WriteW1 9", [] { USB_In_Out::WriteW1(9); }, {21, 1, 9}},
      {"WriteIS0 7 128", [] { USB_In_Out::WriteIS0(7, 128); }, {23, 7, 128}},
      {"WriteIS1 0 255", [] { USB_In_Out::WriteIS1(0, 255); }, {23, 8, 255}},
      {"WriteIS1 3 1", [] { USB_In_Out::WriteIS1(3, 1); }, {23, 11, 1}},
      {"WriteIS1 250 1 wraps", [] { USB_In_Out::WriteIS1(250, 1); }, {23, 2, 1}},
      {"WriteIS0 2 200", [] { USB_In_Out::WriteIS0(2, 200); }, {23, 2, 200}},
      {"ReadR0 keeps the last value byte", [] { USB_In_Out::ReadR0(); }, {20, 0, 200}},
      {"ReadR0 again", [] { USB_In_Out::ReadR0(); }, {20, 0, 200}},
  };
  fake_kernel32::AddBoard(0);
  USB_In_Out::OpenDevice(0);
  for (const Case& c : cases) {
    // The open comes before this count, so only the operation's own request is compared.
    size_t before = fake_kernel32::Calls().size();
    c.op();
    EXPECT_EQ(Requests(before), std::vector<Bytes>{c.sent}) << c.name;
  }
}

// In Windows' terms the board is opened for writing only, shared for writing, and only if the
// device already exists.
TEST_F(DeviceTest, OpenPassesExactlyTheseArguments) {
  fake_kernel32::AddBoard(0);
  kernel32::Handle h = USB_In_Out::OpenDevice(0);
  ASSERT_EQ(fake_kernel32::Calls().size(), 1u);
  const fake_kernel32::Call& c = fake_kernel32::Calls()[0];
  EXPECT_EQ(c.kind, CallKind::CreateFile);
  EXPECT_STREQ(c.file_name, "\\\\.\\usbuart_0");
  EXPECT_EQ(c.desired_access, 0x40000000u);
  EXPECT_EQ(c.share_mode, 2u);
  EXPECT_EQ(c.security_attributes, nullptr);
  EXPECT_EQ(c.creation_disposition, 3u);
  EXPECT_EQ(c.flags_and_attributes, 0u);
  EXPECT_EQ(c.template_file, 0u);
  // Opening a board also makes it the current one for the operations that follow.
  EXPECT_EQ(USB_In_Out::CurrentHandle, h);
  EXPECT_EQ(c.handle, h);
}

// There is no board here, so each open fails, yet its one call still records the name. INT64_MIN
// has no positive counterpart in 64 bits, so its digits cannot come from simply negating it.
TEST_F(DeviceTest, DeviceNamesAreDecimalWithTheSign) {
  struct {
    int64_t number;
    const char* name;
  } cases[] = {
      {0, "\\\\.\\usbuart_0"},
      {9, "\\\\.\\usbuart_9"},
      {10, "\\\\.\\usbuart_10"},
      {-3, "\\\\.\\usbuart_-3"},
      {INT64_MAX, "\\\\.\\usbuart_9223372036854775807"},
      {INT64_MIN, "\\\\.\\usbuart_-9223372036854775808"},
  };
  for (const auto& c : cases) {
    size_t before = fake_kernel32::Calls().size();
    EXPECT_EQ(USB_In_Out::OpenDevice(c.number), kernel32::kInvalidHandle) << c.name;
    // Stops here when no call was made, as back() would then be an older call or none at all.
    ASSERT_EQ(fake_kernel32::Calls().size(), before + 1) << c.name;
    EXPECT_STREQ(fake_kernel32::Calls().back().file_name, c.name);
  }
}

TEST_F(DeviceTest, RequestPassesExactlyTheseArguments) {
  fake_kernel32::AddBoard(0);
  kernel32::Handle h = USB_In_Out::OpenDevice(0);
  USB_In_Out::WriteW0(1);
  const fake_kernel32::Call& c = fake_kernel32::Calls().back();
  EXPECT_EQ(c.kind, CallKind::DeviceIoControl);
  EXPECT_EQ(c.handle, h);
  EXPECT_EQ(c.control_code, 4u);
  // The very buffers of the module, not copies: their contents carry over from one request to the
  // next.
  EXPECT_EQ(c.in_buffer, USB_In_Out::RequestBuffer);
  EXPECT_EQ(c.in_size, 3u);
  EXPECT_EQ(c.out_buffer, USB_In_Out::ResponseBuffer);
  EXPECT_EQ(c.out_size, 3u);
  // Windows needs a place for the byte count when there is no overlapped structure.
  EXPECT_NE(c.bytes_returned, nullptr);
  EXPECT_EQ(c.overlapped, nullptr);
}

TEST_F(DeviceTest, ReadsReturnTheAnswersByte) {
  fake_kernel32::Board* b = fake_kernel32::AddBoard(0);
  b->fixed_reads = true;
  b->read_bytes[0] = 0xA5;
  b->read_bytes[1] = 0xF0;
  USB_In_Out::OpenDevice(0);
  EXPECT_EQ(USB_In_Out::ReadR0(), 0xA5);
  EXPECT_EQ(USB_In_Out::ReadR1(), 0xF0);  // the whole byte, high bits too
}

TEST_F(DeviceTest, WithoutABoardEveryExchangeFailsAndReadsGiveZero) {
  // Nothing has answered yet, so the failed reads below return the zero that the response buffer
  // starts with.
  EXPECT_EQ(USB_In_Out::OpenDevice(0), kernel32::kInvalidHandle);
  EXPECT_EQ(USB_In_Out::CurrentHandle, kernel32::kInvalidHandle);
  USB_In_Out::WriteW0(0x5A);
  EXPECT_EQ(USB_In_Out::ReadR0(), 0);
  EXPECT_EQ(USB_In_Out::ReadR1(), 0);
  EXPECT_EQ(USB_In_Out::RequestBuffer[2], 0x5A) << "a failed write still sets the value byte";
}

// All boards share one response buffer. The failing board leaves it alone, so both its reads
// return 3C, the byte that port 1 of the other board gave.
TEST_F(DeviceTest, AFailedExchangeKeepsTheLatestAnswerOfAnyBoard) {
  fake_kernel32::Board* working = fake_kernel32::AddBoard(0);
  working->fixed_reads = true;
  working->read_bytes[1] = 0x3C;
  fake_kernel32::Board* broken = fake_kernel32::AddBoard(1);
  broken->failing = true;
  kernel32::Handle good = USB_In_Out::OpenDevice(0);
  kernel32::Handle bad = USB_In_Out::OpenDevice(1);
  // Opening board 1 made it current, so the working board has to be chosen again.
  USB_In_Out::CurrentHandle = good;
  EXPECT_EQ(USB_In_Out::ReadR1(), 0x3C);
  USB_In_Out::CurrentHandle = bad;
  size_t before = fake_kernel32::Calls().size();
  EXPECT_EQ(USB_In_Out::ReadR0(), 0x3C);
  EXPECT_EQ(USB_In_Out::ReadR1(), 0x3C);
  EXPECT_EQ(fake_kernel32::CallsOf(CallKind::DeviceIoControl, before).size(), 2u)
      << "the broken board's own handle still reaches Windows";
}

TEST_F(DeviceTest, CloseMakesTheHandleCurrentAndClosesIt) {
  fake_kernel32::AddBoard(0);
  kernel32::Handle h = USB_In_Out::OpenDevice(0);
  // Cleared first, so that the check below proves CloseDevice sets it.
  USB_In_Out::CurrentHandle = 0;
  USB_In_Out::CloseDevice(h);
  EXPECT_EQ(USB_In_Out::CurrentHandle, h);
  auto closes = fake_kernel32::CallsOf(CallKind::CloseHandle);
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0].handle, h);
  EXPECT_FALSE(fake_kernel32::IsOpen(h));
}

// Handles the module did not open, or has closed, never reach Windows: an instance area from a
// project file or a stale one can name any object of the host process.
TEST_F(DeviceTest, OnlyTheModulesOwnHandlesReachWindows) {
  fake_kernel32::AddBoard(0);
  fake_kernel32::AddFile("host.dat");
  kernel32::Handle board = USB_In_Out::OpenDevice(0);
  USB_In_Out::CloseDevice(board);
  // The host opens a file of its own and gets the closed board's number.
  kernel32::Handle file = kernel32::CreateFileA("host.dat", 0, 0, nullptr, 3, 0, 0);
  // Without the reused number the first row below would prove nothing.
  ASSERT_EQ(file, board);

  struct {
    const char* name;
    kernel32::Handle handle;
  } foreign[] = {{"closed, number reused", file},
                 {"zero", 0},
                 {"invalid", kernel32::kInvalidHandle},
                 {"never opened", 0x1234}};
  for (const auto& f : foreign) {
    USB_In_Out::WriteIS0(1, 77);  // a known answer to keep
    size_t before = fake_kernel32::Calls().size();
    uint8_t response[3];
    // A copy, as the buffer itself is what must stay unchanged.
    std::memcpy(response, USB_In_Out::ResponseBuffer, 3);
    USB_In_Out::CurrentHandle = f.handle;
    USB_In_Out::WriteW1(6);
    // The read returns the middle byte of the answer left in the buffer.
    EXPECT_EQ(USB_In_Out::ReadR0(), response[1]) << f.name;
    USB_In_Out::CloseDevice(f.handle);
    EXPECT_EQ(USB_In_Out::CurrentHandle, f.handle) << f.name;
    EXPECT_EQ(USB_In_Out::RequestBuffer[2], 6) << f.name << ": a write still sets the value byte";
    EXPECT_EQ(std::memcmp(response, USB_In_Out::ResponseBuffer, 3), 0) << f.name;
    EXPECT_EQ(fake_kernel32::Calls().size(), before) << f.name << ": nothing reached Windows";
  }
  // CloseDevice got this handle's number in the first row, but the host's file stays open.
  EXPECT_TRUE(fake_kernel32::IsOpen(file));
}

TEST_F(DeviceTest, AHandleOpenedAgainIsOwnedAgain) {
  fake_kernel32::AddBoard(0);
  kernel32::Handle first = USB_In_Out::OpenDevice(0);
  USB_In_Out::CloseDevice(first);
  kernel32::Handle second = USB_In_Out::OpenDevice(0);
  // The same number comes back, so closing must not bar a number for good; opening makes it the
  // module's again.
  ASSERT_EQ(second, first);
  size_t before = fake_kernel32::Calls().size();
  USB_In_Out::ReadR0();
  USB_In_Out::CloseDevice(second);
  // One request and one close.
  EXPECT_EQ(fake_kernel32::Calls().size(), before + 2);
  EXPECT_FALSE(fake_kernel32::IsOpen(second));
}

// CloseDevice skips a handle the module does not know, without a call, so 40 closes and no open
// handle show that it kept track of all 40.
TEST_F(DeviceTest, ManyBoardsAtOnceStayOwned) {
  std::vector<kernel32::Handle> handles;
  for (int n = 0; n < 40; ++n)
    fake_kernel32::AddBoard(n);
  for (int n = 0; n < 40; ++n)
    handles.push_back(USB_In_Out::OpenDevice(n));
  for (kernel32::Handle h : handles)
    USB_In_Out::CloseDevice(h);
  EXPECT_EQ(fake_kernel32::CallsOf(CallKind::CloseHandle).size(), 40u);
  EXPECT_EQ(fake_kernel32::OpenHandleCount(), 0u);
}

}  // namespace
