// The simulation cycle against the recording kernel: what each entry point sends, in which order,
// and what it leaves in the instance area and the outputs.
#include "plugin/sim_cycle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "model/step.h"
#include "plugin/pin_map.h"
#include "tests/native/device_fixture.h"
#include "tests/native/values.h"

namespace {

using Bytes = std::vector<int>;
using fake_kernel32::CallKind;

constexpr long double kInf = std::numeric_limits<long double>::infinity();
const ExtendedValue kNaN = ext::Make(0x7FFF, 0xC000000000000000);
// 2.5 is 0x4000 with 0xA000000000000000; with the top bit cleared the x87 unit takes the encoding
// as invalid, so it orders with nothing, like a NaN.
const ExtendedValue kUnnormal = ext::Make(0x4000, 0x2000000000000000);  // "2.5" without its bit
// Fills memory before a call, so that a slot still equal to it was not written. No expected result
// has this pattern.
const ExtendedValue kUntouched = ext::Make(0x1234, 0x5555AAAA5555AAAA);

// Inputs past the pins, which no call may write.
constexpr int kInputSpace = pins::kInputCount + 4;

// One component: its areas, with slots past the end to catch strays, and its board.
struct Component {
  ExtendedValue area[model::kAreaSlotsWithMargin];
  ExtendedValue inputs[kInputSpace];
  ExtendedValue outputs[model::kOutputsWithMargin];

  explicit Component(long double device_number = 0) {
    for (auto& v : area)
      v = kUntouched;
    for (auto& v : inputs)
      v = X(0);
    for (auto& v : outputs)
      v = kUntouched;
    // The device number is the one slot SimStart needs to find filled in; the shadows and the
    // handle stay at the filler until it runs.
    area[model::kDeviceNumber] = X(device_number);
  }
  void Start() { cycle::SimStart(area); }
  void Step() { cycle::Calculate(inputs, outputs, area); }
  void Stop() { cycle::SimStop(area); }
  long double Slot(int k) const {
    long double v = 0;
    std::memcpy(&v, area[k].bytes, 10);
    return v;
  }
};

// The tests take Calls().at(0) as the first open of their own, which needs a call log that starts
// empty in each.
class CycleTest : public DeviceTest {};

// The request of `command` to `address` among `requests`, found by what it is rather than by
// where it stands; empty when there is none.
Bytes RequestTo(const std::vector<Bytes>& requests, int command, int address) {
  // Byte 0 is the command and byte 1 the address: 23 sends levels (0 to 11) and pull-ups (16 and
  // 17), 21 sends W0 and W1, 20 reads a port. The first match is returned.
  for (const Bytes& r : requests) {
    if (r[0] == command && r[1] == address) return r;
  }
  return {};
}

using model::kShadowSlots;

bool IsNamedSlot(int k) {
  for (int s : kShadowSlots) {
    if (s == k) return true;
  }
  return k == model::kDeviceHandle || k == model::kDeviceNumber;
}

TEST_F(CycleTest, SimStartResetsShadowsAndStoresTheHandle) {
  fake_kernel32::AddBoard(0);
  Component c;
  c.Start();
  // -1 is no byte or pattern a step can produce, so the first step finds each shadow different and
  // sends everything.
  for (int k : kShadowSlots)
    EXPECT_TRUE(Same(c.area[k], X(-1.0L))) << "slot " << k;
  kernel32::Handle h = fake_kernel32::Calls().at(0).handle;
  EXPECT_TRUE(Same(c.area[model::kDeviceHandle], X(h)));
  EXPECT_TRUE(Same(c.area[model::kDeviceNumber], X(0)));
  for (int k = 0; k < model::kAreaSlotsWithMargin; ++k) {
    if (!IsNamedSlot(k)) {
      EXPECT_TRUE(Same(c.area[k], kUntouched)) << "slot " << k;
    }
  }
  EXPECT_EQ(USB_In_Out::CurrentHandle, h);
}

TEST_F(CycleTest, SimStartWithNoBoardStoresTheInvalidHandle) {
  Component c;
  c.Start();
  // The failed open is stored like any handle, as the unsigned number 2^32 - 1 and not as -1. Its
  // exponent is 0x3FFF + 31 = 0x401E, and its 32 one bits fill the top half of the significand.
  EXPECT_EQ(HexAndValue(c.area[model::kDeviceHandle]), HexAndValue(X(4294967295.0L)));
  EXPECT_EQ(model::SignExponent(c.area[model::kDeviceHandle]), 0x401E);
  EXPECT_EQ(model::Significand(c.area[model::kDeviceHandle]), 0xFFFFFFFF00000000u);
}

TEST_F(CycleTest, DeviceNumberIsRoundedToTheBoardOpened) {
  // Halves go to the even number: 2.5 opens board 2 and 3.5 board 4. NaN and 1e30 do not fit 64
  // bits and both give -2^63, the x87 answer to a failed conversion. Negative numbers are not
  // refused, and -0 loses its sign.
  struct {
    ExtendedValue number;
    const char* opened;
  } cases[] = {
      {X(3.0L), "\\\\.\\usbuart_3"},
      {X(2.5L), "\\\\.\\usbuart_2"},
      {X(3.5L), "\\\\.\\usbuart_4"},
      {X(2.6L), "\\\\.\\usbuart_3"},
      {X(-3.0L), "\\\\.\\usbuart_-3"},
      {X(12.0L), "\\\\.\\usbuart_12"},
      {X(-0.0L), "\\\\.\\usbuart_0"},
      {kNaN, "\\\\.\\usbuart_-9223372036854775808"},
      {X(1e30L), "\\\\.\\usbuart_-9223372036854775808"},
  };
  for (const auto& c : cases) {
    Component comp;
    comp.area[model::kDeviceNumber] = c.number;
    size_t before = fake_kernel32::Calls().size();
    comp.Start();
    ASSERT_EQ(fake_kernel32::Calls().size(), before + 1) << c.opened;
    EXPECT_STREQ(fake_kernel32::Calls().back().file_name, c.opened) << HexAndValue(c.number);
  }
}

TEST_F(CycleTest, FirstStepSendsAllEighteenRequestsInStageOrder) {
  fake_kernel32::AddBoard(0);
  Component c;
  // Every third pin is high, which gives bits 0, 3 and 6 in W0 and PU0 and bit 1 in W1 and PU1.
  for (int i = 0; i < model::kInputs; ++i)
    c.inputs[i] = X(i % 3 == 0 ? 5.0L : 0.0L);  // pins 0, 3, 6, ...
  for (int level = 0; level < 12; ++level)
    c.inputs[24 + level] = X(10.0L * level + 1);
  c.Start();
  size_t before = fake_kernel32::Calls().size();
  c.Step();
  // Pull-ups go first, then levels, ports and reads. A pull-up is sent inverted within its width:
  // 255 - 73 = 182 for PU0 and 15 - 2 = 13 for PU1. A read still carries the byte of the last
  // write, here W1's 2.
  std::vector<Bytes> want = {
      {23, 16, 255 - 0b01001001},  // PU0: inputs 12, 15, 18
      {23, 17, 15 - 0b0010},       // PU1: input 21
      {23, 0, 1},
      {23, 1, 11},
      {23, 2, 21},
      {23, 3, 31},
      {23, 4, 41},
      {23, 5, 51},
      {23, 6, 61},
      {23, 7, 71},
      {23, 8, 81},
      {23, 9, 91},
      {23, 10, 101},
      {23, 11, 111},
      {21, 0, 0b01001001},  // W0: inputs 0, 3, 6
      {21, 1, 0b0010},      // W1: input 9
      {20, 0, 0b0010},      // the value byte of the latest write
      {20, 1, 0b0010},
  };
  EXPECT_EQ(Requests(before), want);
  for (const auto& call : fake_kernel32::CallsOf(CallKind::DeviceIoControl, before)) {
    EXPECT_EQ(call.handle, fake_kernel32::Calls().at(0).handle);
  }
  const struct {
    int slot;
    long double value;
  } shadows[] = {{model::kLastW0, 0b01001001},  {model::kLastW1, 0b0010},
                 {model::kLastPU0, 0b01001001}, {model::kLastPU1, 0b0010},
                 {model::kLastIS0, 1},          {model::kLastIS0 + 7, 71},
                 {model::kLastIS1, 81},         {model::kLastIS1 + 3, 111}};
  for (const auto& s : shadows)
    EXPECT_EQ(c.Slot(s.slot), s.value) << "slot " << s.slot;
}

TEST_F(CycleTest, UnchangedInputsSendOnlyTheTwoReadsAndStillWriteAllOutputs) {
  fake_kernel32::AddBoard(0);
  Component c;
  // Without fixed_reads the board answers a read with what was written to it, so output 2 follows
  // input 2.
  c.inputs[2] = X(5.0L);
  c.Start();
  c.Step();
  for (auto& v : c.outputs)
    v = kUntouched;
  size_t before = fake_kernel32::Calls().size();
  c.Step();
  // The value byte is the latest write's: W1 sent 0 in the first step.
  EXPECT_EQ(Requests(before), (std::vector<Bytes>{{20, 0, 0}, {20, 1, 0}}));
  for (int i = 0; i < model::kOutputs; ++i) {
    EXPECT_TRUE(Same(c.outputs[i], i == 2 ? X(5.0L) : X(0.0L))) << "output " << i;
  }
  for (int i = model::kOutputs; i < model::kOutputsWithMargin; ++i)
    EXPECT_TRUE(Same(c.outputs[i], kUntouched)) << "output " << i;
}

// For one pin of W0 (input 0): the value, and whether it sets bit 0.
TEST_F(CycleTest, DigitalInputsAreHighOnlyAboveTwoAndAHalf) {
  // The test is strictly greater: 2.5 itself is low and the next number above it high. NaN and the
  // unnormal compare false and so read as low.
  struct {
    const char* name;
    ExtendedValue value;
    int bit;
  } cases[] = {
      {"2.5", X(2.5L), 0},
      {"2.5000001", X(2.5000001L), 1},
      {"2.5 + ulp", ext::Make(0x4000, 0xA000000000000001), 1},
      {"-5", X(-5.0L), 0},
      {"-inf", X(-kInf), 0},
      {"+inf", X(kInf), 1},
      {"NaN", kNaN, 0},
      {"unnormal", kUnnormal, 0},
      {"5.0", X(5.0L), 1},
      {"huge", X(1e4000L), 1},
      {"denormal", ext::Make(0, 1), 0},
  };
  fake_kernel32::AddBoard(0);
  for (const auto& k : cases) {
    // A new area starts with its shadows at -1, so a low pin is sent as well and RequestTo has
    // something to find.
    Component c;
    c.inputs[0] = k.value;
    c.Start();
    size_t before = fake_kernel32::Calls().size();
    c.Step();
    EXPECT_EQ(RequestTo(Requests(before), 21, 0), (Bytes{21, 0, k.bit})) << k.name;
    c.Stop();
  }
}

// For level 0 of IS0 (input 24): the value and the byte sent.
TEST_F(CycleTest, LevelsAreClampedThenRoundedToEven) {
  // Clamping comes first: 255.5 becomes 255, where rounding first would give 256, one more than a
  // byte holds. Halves then go to the even number, 253.5 and 254.5 both to 254 and 0.5 to 0. NaN
  // and the unnormal end at 0.
  struct {
    const char* name;
    ExtendedValue value;
    int level;
  } cases[] = {
      {"-3", X(-3.0L), 0},        {"300", X(300.0L), 255},   {"255.4", X(255.4L), 255},
      {"254.5", X(254.5L), 254},  {"253.5", X(253.5L), 254}, {"1.5", X(1.5L), 2},
      {"0.5", X(0.5L), 0},        {"-0.4", X(-0.4L), 0},     {"NaN", kNaN, 0},
      {"+inf", X(kInf), 255},     {"-inf", X(-kInf), 0},     {"255.5", X(255.5L), 255},
      {"unnormal", kUnnormal, 0}, {"100.2", X(100.2L), 100}, {"-0", X(-0.0L), 0},
  };
  fake_kernel32::AddBoard(0);
  for (const auto& k : cases) {
    Component c;
    c.inputs[24] = k.value;
    c.Start();
    size_t before = fake_kernel32::Calls().size();
    c.Step();
    EXPECT_EQ(RequestTo(Requests(before), 23, 0), (Bytes{23, 0, k.level})) << k.name;
    EXPECT_EQ(c.Slot(model::kLastIS0), k.level) << k.name;
    c.Stop();
  }
}

// Each case changes one input after a first step, and names the only write that must follow.
TEST_F(CycleTest, OnlyWhatChangedIsSent) {
  // The comparison is made on the byte to send, not on the input. 3.0 and 4.0 are both high, 100.2
  // and 99.8 both round to 100, and 254.5 and 253.5 both to 254, so nothing is sent. IS1 level 2
  // goes to address 8 + 2 = 10.
  struct {
    const char* name;
    int input;
    long double from, to;
    std::vector<Bytes> writes;
  } cases[] = {
      {"input 27 alone", 27, 0, 9, {{23, 3, 9}}},
      {"IS1 level 2", 34, 7, 8, {{23, 10, 8}}},
      {"digital 3.0 to 4.0", 5, 3.0, 4.0, {}},
      {"level 100.2 to 99.8", 25, 100.2L, 99.8L, {}},
      {"PU1 pin 3", 23, 0, 5, {{23, 17, 15 - 8}}},
      {"W1 pin 0", 8, 5, 0, {{21, 1, 0}}},
      {"level 254.5 to 253.5", 30, 254.5L, 253.5L, {}},
  };
  fake_kernel32::AddBoard(0);
  for (const auto& k : cases) {
    Component c;
    c.inputs[k.input] = X(k.from);
    c.Start();
    c.Step();
    c.inputs[k.input] = X(k.to);
    size_t before = fake_kernel32::Calls().size();
    c.Step();
    std::vector<Bytes> got = Requests(before);
    // The two extra requests are the port reads, sent whether or not anything changed. They stand
    // last, so cutting the list to the expected length leaves the writes.
    ASSERT_EQ(got.size(), k.writes.size() + 2) << k.name;
    got.resize(k.writes.size());
    EXPECT_EQ(got, k.writes) << k.name;
    c.Stop();
  }
}

TEST_F(CycleTest, PullUpShadowHoldsThePatternBeforeItsComplement) {
  fake_kernel32::AddBoard(0);
  Component c;
  for (int i = 12; i < 20; ++i)
    c.inputs[i] = X(5.0L);
  c.Start();
  size_t before = fake_kernel32::Calls().size();
  c.Step();
  EXPECT_EQ(RequestTo(Requests(before), 23, 16), (Bytes{23, 16, 0}));
  EXPECT_TRUE(Same(c.area[model::kLastPU0], X(255)));
}

TEST_F(CycleTest, PortBitsBecomeFiveOrZero) {
  fake_kernel32::Board* b = fake_kernel32::AddBoard(0);
  b->fixed_reads = true;
  b->read_bytes[0] = 0xA5;
  b->read_bytes[1] = 0xF0;
  Component c;
  c.Start();
  c.Step();
  // Character i is output i, lowest bit first: 0xA5 sets bits 0, 2, 5 and 7. Port 1 has four
  // outputs, so the high half of 0xF0 is dropped and they are all low.
  const char* want = "505005050000";  // outputs 0-11: 5.0 or 0.0
  for (int i = 0; i < model::kOutputs; ++i) {
    EXPECT_TRUE(Same(c.outputs[i], want[i] == '5' ? X(5.0L) : X(0.0L))) << "output " << i;
  }
}

TEST_F(CycleTest, PortZeroOutputsAreWrittenBeforePortOneIsRead) {
  fake_kernel32::Board* b = fake_kernel32::AddBoard(0);
  b->fixed_reads = true;
  b->read_bytes[0] = 0xFF;
  Component c;
  c.Start();
  // Static, because the callback is a lambda without captures, and such a lambda may still use
  // static locals. They are set again below since they outlive a run of the test.
  static Component* seen;
  static int checked;
  seen = &c;
  checked = 0;
  // The callback runs while Calculate is still inside, at the moment of the port 1 read. The
  // outputs held the filler before the step, so 5.0 there proves that they were already written.
  fake_kernel32::OnRequest(
      [](const fake_kernel32::Call& call, void*) {
        if (call.request[0] != 20 || call.request[1] != 1) return;
        for (int i = 0; i < 8; ++i)
          EXPECT_TRUE(Same(seen->outputs[i], X(5.0L))) << i;
        ++checked;
      },
      nullptr);
  c.Step();
  EXPECT_EQ(checked, 1);
}

TEST_F(CycleTest, WithNoBoardShadowsMoveAndTheSecondStepSendsNothing) {
  Component c;
  c.inputs[0] = X(5.0L);
  c.inputs[24] = X(42.0L);
  c.Start();
  c.Step();
  // The shadows take the new values although no write reached a board, so later steps see these
  // inputs as unchanged.
  EXPECT_EQ(c.Slot(model::kLastW0), 1);
  EXPECT_EQ(c.Slot(model::kLastIS0), 42);
  EXPECT_EQ(c.Slot(model::kLastPU0), 0);
  size_t before = fake_kernel32::Calls().size();
  c.Step();
  EXPECT_EQ(fake_kernel32::Calls().size(), before) << "the invalid handle never reaches Windows";
  for (int i = 0; i < model::kOutputs; ++i)
    EXPECT_TRUE(Same(c.outputs[i], X(0.0L))) << "output " << i;
}

TEST_F(CycleTest, TwoComponentsSendToTheirOwnBoards) {
  fake_kernel32::AddBoard(0);
  fake_kernel32::AddBoard(3);
  Component a(0), b(3);
  a.Start();
  b.Start();
  kernel32::Handle ha = fake_kernel32::Calls().at(0).handle,
                   hb = fake_kernel32::Calls().at(1).handle;
  ASSERT_NE(ha, hb);
  for (int step = 0; step < 3; ++step) {
    // 0, 1 and 2 are all low, so after the first step a turn is down to the two reads, and those
    // must carry the right handle too.
    a.inputs[0] = X(step);
    b.inputs[1] = X(step);
    for (Component* c : {&a, &b}) {
      size_t before = fake_kernel32::Calls().size();
      c->Step();
      kernel32::Handle want = c == &a ? ha : hb;
      for (const auto& call : fake_kernel32::CallsOf(CallKind::DeviceIoControl, before)) {
        EXPECT_EQ(call.handle, want) << "step " << step;
      }
    }
  }
}

TEST_F(CycleTest, ABoardThatIsMissingReadsTheWorkingBoardsLastAnswer) {
  fake_kernel32::Board* board = fake_kernel32::AddBoard(0);
  board->fixed_reads = true;
  board->read_bytes[0] = 0x0F;
  board->read_bytes[1] = 0x05;
  Component working(0), missing(1);
  working.Start();
  missing.Start();
  // The order matters: the last answer is shared between components, and the working board's port
  // 1 answer, 0x05, is what stays. The missing board's reads leave it alone, so both of its ports
  // decode to bits 0 and 2.
  working.Step();
  missing.Step();
  const char* want = "505000005050";  // 0x05 for both ports: the port-1 answer came last
  for (int i = 0; i < model::kOutputs; ++i) {
    EXPECT_TRUE(Same(missing.outputs[i], want[i] == '5' ? X(5.0L) : X(0.0L))) << i;
  }
}

TEST_F(CycleTest, SimStopClosesAndWritesNoSlot) {
  fake_kernel32::AddBoard(0);
  Component c;
  c.Start();
  c.Step();
  ExtendedValue before[model::kAreaSlotsWithMargin];
  std::memcpy(before, c.area, sizeof before);
  kernel32::Handle h = fake_kernel32::Calls().at(0).handle;
  c.Stop();
  // The comparison covers the handle slot too: the area still names the closed handle, and so does
  // CurrentHandle.
  EXPECT_EQ(std::memcmp(before, c.area, sizeof before), 0);
  auto closes = fake_kernel32::CallsOf(CallKind::CloseHandle);
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0].handle, h);
  EXPECT_EQ(USB_In_Out::CurrentHandle, h);
}

TEST_F(CycleTest, SimStartAfterStopOpensAnewWithoutClosing) {
  fake_kernel32::AddBoard(0);
  Component c;
  c.Start();
  c.Stop();
  size_t before = fake_kernel32::Calls().size();
  c.Start();
  // One call, the open: SimStart does not close the handle the area still names, which SimStop has
  // released and which may since belong to someone else.
  ASSERT_EQ(fake_kernel32::Calls().size(), before + 1);
  EXPECT_EQ(fake_kernel32::Calls().back().kind, CallKind::CreateFile);
  EXPECT_TRUE(Same(c.area[model::kDeviceHandle], X(fake_kernel32::Calls().back().handle)));
}

// A stale or loaded area names a handle the library does not hold: nothing of it reaches Windows,
// while every slot and output is still written as usual.
TEST_F(CycleTest, StaleHandlesReachNothing) {
  fake_kernel32::AddBoard(0);
  fake_kernel32::AddFile("project.dat");
  Component c;
  c.Start();
  c.Step();
  c.Stop();
  // The fake gives the number freed by Stop to the next file opened, so the stale area now names
  // the host's file. The assertion below guards this, since without the reuse the cases would
  // prove nothing.
  kernel32::Handle file = kernel32::CreateFileA("project.dat", 0, 0, nullptr, 3, 0, 0);
  ASSERT_TRUE(Same(c.area[model::kDeviceHandle], X(file))) << "number reused";

  Component loaded;
  std::memcpy(loaded.area, c.area, sizeof c.area);
  struct {
    const char* name;
    std::function<void()> call;
  } cases[] = {
      {"Calculate after SimStop",
       [&] {
         c.inputs[3] = X(5.0L);
         c.Step();
       }},
      {"second SimStop", [&] { c.Stop(); }},
      {"Calculate on a loaded area",
       [&] {
         loaded.inputs[30] = X(7.0L);
         loaded.Step();
       }},
      {"SimStop on a loaded area", [&] { loaded.Stop(); }},
  };
  for (const auto& k : cases) {
    size_t before = fake_kernel32::Calls().size();
    k.call();
    EXPECT_EQ(fake_kernel32::Calls().size(), before) << k.name;
  }
  EXPECT_EQ(c.Slot(model::kLastW0), 8) << "the shadow moves as for a failed write";
  EXPECT_EQ(loaded.Slot(model::kLastIS0 + 6), 7);
  EXPECT_TRUE(fake_kernel32::IsOpen(file));
}

TEST_F(CycleTest, AShadowThatIsNotANumberSendsNothing) {
  fake_kernel32::AddBoard(0);
  Component c;
  c.Start();
  c.Step();
  // An invalid shadow does not count as different from the input, so W1 and IS1 level 1 stay
  // unsent although both inputs change, and the bad value stays in place. Two requests remain, the
  // port reads.
  c.area[model::kLastW1] = kNaN;
  c.area[model::kLastIS1 + 1] = kUnnormal;
  c.inputs[8] = X(5.0L);
  c.inputs[33] = X(50.0L);
  size_t before = fake_kernel32::Calls().size();
  c.Step();
  EXPECT_EQ(Requests(before).size(), 2u);
  EXPECT_TRUE(Same(c.area[model::kLastW1], kNaN));
  EXPECT_TRUE(Same(c.area[model::kLastIS1 + 1], kUnnormal));
}

TEST_F(CycleTest, CalculateTouchesOnlyShadowsAndOutputs) {
  fake_kernel32::AddBoard(0);
  Component c;
  // The multiples of 7.3 reach 255.5 at input 35, so lows, highs, rounding and clamping all take
  // part, and the inputs past the pins are filled as well.
  for (int i = 0; i < kInputSpace; ++i)
    c.inputs[i] = X(i * 7.3L);
  c.Start();
  ExtendedValue inputs[kInputSpace], area[model::kAreaSlotsWithMargin];
  std::memcpy(inputs, c.inputs, sizeof inputs);
  std::memcpy(area, c.area, sizeof area);
  c.Step();
  EXPECT_EQ(std::memcmp(inputs, c.inputs, sizeof inputs), 0);
  for (int k = 0; k < model::kAreaSlotsWithMargin; ++k) {
    bool shadow =
        std::find(std::begin(kShadowSlots), std::end(kShadowSlots), k) != std::end(kShadowSlots);
    if (!shadow) {
      EXPECT_TRUE(Same(c.area[k], area[k])) << "slot " << k;
    }
  }
}

}  // namespace

namespace {

// Stopping a component other than the one whose call came last closes that component's own
// handle, whatever CurrentHandle holds at the time.
TEST_F(CycleTest, SimStopClosesItsOwnHandleNotTheCurrentOne) {
  fake_kernel32::AddBoard(0);
  fake_kernel32::AddBoard(1);
  Component a(0), b(1);
  a.Start();
  b.Start();
  kernel32::Handle ha = fake_kernel32::Calls().at(0).handle;
  kernel32::Handle hb = fake_kernel32::Calls().at(1).handle;
  // b started last, so a close that went by CurrentHandle would take the wrong board.
  ASSERT_EQ(USB_In_Out::CurrentHandle, hb);
  a.Stop();
  auto closes = fake_kernel32::CallsOf(CallKind::CloseHandle);
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0].handle, ha);
  EXPECT_TRUE(fake_kernel32::IsOpen(hb));
  size_t before = fake_kernel32::Calls().size();
  b.Step();
  for (const auto& call : fake_kernel32::CallsOf(CallKind::DeviceIoControl, before))
    EXPECT_EQ(call.handle, hb);
  b.Stop();
  EXPECT_FALSE(fake_kernel32::IsOpen(hb));
}

// Only the low 32 bits of the rounded DeviceHandle name a handle: h + 2^32 and h - 2^32 address
// handle h, for the requests and for the close, while h + 2^32 for an h that the library does
// not hold reaches nothing.
TEST_F(CycleTest, OnlyTheLow32BitsOfDeviceHandleNameTheHandle) {
  const struct {
    const char* name;
    long double offset;
    bool library_handle;
  } cases[] = {
      {"h + 2^32", 4294967296.0L, true},
      {"h - 2^32", -4294967296.0L, true},
      {"h + 2^40", 1099511627776.0L, true},
      {"a host file's h + 2^32", 4294967296.0L, false},
  };
  for (const auto& k : cases) {
    // Each case starts from an empty log, so call 0 is again the open of this round.
    fake_kernel32::Reset();
    fake_kernel32::AddBoard(0);
    fake_kernel32::AddFile("host.dat");
    Component c;
    c.Start();
    kernel32::Handle board = fake_kernel32::Calls().at(0).handle;
    kernel32::Handle h = board;
    if (!k.library_handle) h = kernel32::CreateFileA("host.dat", 0, 0, nullptr, 3, 0, 0);
    // A long double holds the sum exactly. For a handle of 4, h - 2^32 is -4294967292, whose low
    // 32 bits in two's complement are 4 again.
    c.area[model::kDeviceHandle] = X(h + k.offset);
    size_t before = fake_kernel32::Calls().size();
    c.Step();
    auto requests = fake_kernel32::CallsOf(CallKind::DeviceIoControl, before);
    EXPECT_EQ(requests.size(), k.library_handle ? 18u : 0u) << k.name;
    for (const auto& call : requests)
      EXPECT_EQ(call.handle, h) << k.name;
    before = fake_kernel32::Calls().size();
    c.Stop();
    auto closes = fake_kernel32::CallsOf(CallKind::CloseHandle, before);
    ASSERT_EQ(closes.size(), k.library_handle ? 1u : 0u) << k.name;
    if (k.library_handle) {
      EXPECT_EQ(closes[0].handle, h) << k.name;
    } else {
      EXPECT_TRUE(fake_kernel32::IsOpen(h)) << k.name << ": the host's file was closed";
      // The stop above reached nothing, so the board is still open; its own number goes back into
      // the area for a second stop to close it.
      c.area[model::kDeviceHandle] = X(board);
      c.Stop();
    }
    EXPECT_FALSE(fake_kernel32::IsOpen(board)) << k.name;
  }
}

}  // namespace
