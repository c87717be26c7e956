// The emulated board's driver through plain Win32 calls, opened exactly as the plug-in opens a
// board: which boards exist, what the three commands answer, what the log records, and the
// faults a test can inject.
#include <windows.h>
// Declares what tlhelp32.h needs.
#include <tlhelp32.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/wine/board_steps.h"
#include "tests/wine/child_process.h"
#include "tests/wine/usbuart_emu_child.h"
#include "tests/wine/wine_test.h"
#include "virtual-board/client/emu_client.h"

namespace {

using winetest::Did;
using winetest::Fresh;
using winetest::Mark;
using winetest::OpenBoard;
using winetest::Since;

constexpr uint8_t kRead = 20, kWrite = 21, kRegister = 23;
constexpr uint8_t kUntouched = 0xEE;  // fills answer buffers, to see which bytes were written

// Kernel-side values that user-mode headers do not carry.
constexpr int32_t kStatusInvalidDeviceRequest = static_cast<int32_t>(0xC0000010);
constexpr int32_t kStatusInvalidParameter = static_cast<int32_t>(0xC000000D);
constexpr int32_t kStatusIoTimeout = static_cast<int32_t>(0xC00000B5);
constexpr int32_t kStatusPending = 0x103;
constexpr int32_t kStatusInformational = 0x40000001;
constexpr int32_t kStatusWarning = static_cast<int32_t>(0x80000005);
constexpr int32_t kStatusCancelled = static_cast<int32_t>(0xC0000120);
constexpr int32_t kStatusDeviceNotConnected = static_cast<int32_t>(0xC000009D);
constexpr uint32_t kFileSynchronousIoNonalert = 0x20;
constexpr uint8_t kMajorWrite = 4;

struct Exchange {
  bool done;
  DWORD error;  // GetLastError() when not done
  DWORD returned;
  uint8_t answer[3];
};

Exchange Send(HANDLE h, uint8_t command, uint8_t address, uint8_t value) {
  uint8_t request[3] = {command, address, value};
  Exchange x = {};
  std::memset(x.answer, kUntouched, 3);
  x.returned = 0xDEAD;
  x.done = DeviceIoControl(h, 4, request, 3, x.answer, 3, &x.returned, nullptr) != FALSE;
  x.error = x.done ? 0 : GetLastError();
  return x;
}

EmuBoardState Board(int board) {
  EmuBoardState s = {};
  Did(emu::GetBoard(board, &s), "GetBoard(" + std::to_string(board) + ")");
  return s;
}

// Closes the handle and waits until the driver has seen the close.
void CloseAndWait(HANDLE h, int board, const char* name) {
  uint64_t mark = Mark();
  CloseHandle(h);
  ok(emu::WaitForClose(board, mark), "%s: close of board %d never reached the driver", name, board);
}

// After a reset no board exists; plugged ones open, others do not, and unplugging hides them.
void TestPresence() {
  Fresh();
  for (int board = 0; board < EMU_BOARD_COUNT; ++board) {
    HANDLE h = OpenBoard(board);
    ok(h == INVALID_HANDLE_VALUE, "after reset: board %d opens", board);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    ok(!Board(board).plugged, "after reset: board %d reported plugged", board);
  }
  Did(emu::Plug(0), "Plug(0)");
  Did(emu::Plug(3), "Plug(3)");
  Did(emu::Plug(3), "Plug(3) once more");
  const struct {
    int board;
    bool present;
  } cases[] = {{0, true}, {1, false}, {3, true}, {2, false}, {15, false}, {16, false}, {-3, false}};
  for (const auto& c : cases) {
    HANDLE h = OpenBoard(c.board);
    DWORD error = GetLastError();
    ok((h != INVALID_HANDLE_VALUE) == c.present, "board %d: open %s (error %lu)", c.board,
       h != INVALID_HANDLE_VALUE ? "worked" : "failed", error);
    if (!c.present) {
      ok(error == ERROR_FILE_NOT_FOUND, "board %d: error %lu, expected %ld", c.board, error,
         ERROR_FILE_NOT_FOUND);
    }
    if (h != INVALID_HANDLE_VALUE) CloseAndWait(h, c.board, "presence");
  }
  Did(emu::Unplug(3), "Unplug(3)");
  HANDLE h = OpenBoard(3);
  ok(h == INVALID_HANDLE_VALUE, "board 3 opens after its unplug");
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
}

// What each command answers and what it leaves on the board, in the order given: loop-back, a
// set read byte, back to loop-back, and boards that keep their own state.
void TestCommands() {
  Fresh();
  emu::Plug(0);
  emu::Plug(3);
  HANDLE boards[4] = {OpenBoard(0), INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, OpenBoard(3)};
  enum Action { kNone, kSetRead, kLoopBack };
  const struct {
    const char* name;
    int board;
    Action action;  // done before the request
    int port;
    uint8_t read_byte;
    uint8_t request[3];
    uint8_t answer[3];
  } steps[] = {
      {"first read of port 0", 0, kNone, 0, 0, {kRead, 0, 0}, {kRead, 0, 0}},
      {"write port 0", 0, kNone, 0, 0, {kWrite, 0, 0xA5}, {kWrite, 0, 0xA5}},
      {"read port 0 loops back", 0, kNone, 0, 0, {kRead, 0, 0x11}, {kRead, 0xA5, 0x11}},
      {"write port 1", 0, kNone, 0, 0, {kWrite, 1, 0x09}, {kWrite, 1, 0x09}},
      {"read port 1 loops back", 0, kNone, 0, 0, {kRead, 1, 0x09}, {kRead, 0x09, 0x09}},
      {"register 7", 0, kNone, 0, 0, {kRegister, 7, 128}, {kRegister, 7, 128}},
      {"register 16", 0, kNone, 0, 0, {kRegister, 16, 240}, {kRegister, 16, 240}},
      {"register 17", 0, kNone, 0, 0, {kRegister, 17, 10}, {kRegister, 17, 10}},
      {"register 8", 0, kNone, 0, 0, {kRegister, 8, 255}, {kRegister, 8, 255}},
      {"register 11", 0, kNone, 0, 0, {kRegister, 11, 1}, {kRegister, 11, 1}},
      {"registers leave port 0", 0, kNone, 0, 0, {kRead, 0, 1}, {kRead, 0xA5, 1}},
      {"set byte wins", 0, kSetRead, 0, 0xF0, {kRead, 0, 0}, {kRead, 0xF0, 0}},
      {"write under a set byte", 0, kNone, 0, 0, {kWrite, 0, 0x5A}, {kWrite, 0, 0x5A}},
      {"set byte still wins", 0, kNone, 0, 0, {kRead, 0, 0x5A}, {kRead, 0xF0, 0x5A}},
      {"port 1 keeps loop-back", 0, kNone, 0, 0, {kRead, 1, 0}, {kRead, 0x09, 0}},
      {"board 3 has its own ports", 3, kNone, 0, 0, {kRead, 0, 0}, {kRead, 0, 0}},
      {"board 3 set byte", 3, kSetRead, 1, 0x33, {kRead, 1, 0}, {kRead, 0x33, 0}},
      {"board 0 port 1 unaffected", 0, kNone, 0, 0, {kRead, 1, 0}, {kRead, 0x09, 0}},
      {"back to loop-back", 0, kLoopBack, 0, 0, {kRead, 0, 0}, {kRead, 0x5A, 0}},
  };
  for (const auto& s : steps) {
    if (s.action == kSetRead) emu::SetReadByte(s.board, s.port, s.read_byte);
    if (s.action == kLoopBack) emu::SetLoopBack(s.board, s.port);
    Exchange x = Send(boards[s.board], s.request[0], s.request[1], s.request[2]);
    ok(x.done && x.returned == 3, "%s: done %d, error %lu, %lu bytes", s.name, x.done, x.error,
       x.returned);
    ok(std::memcmp(x.answer, s.answer, 3) == 0, "%s: answer %u %u %u, expected %u %u %u", s.name,
       x.answer[0], x.answer[1], x.answer[2], s.answer[0], s.answer[1], s.answer[2]);
  }

  EmuBoardState b0 = Board(0), b3 = Board(3);
  ok(b0.latches[0] == 0x5A && b0.latches[1] == 0x09, "board 0 latches %02x %02x", b0.latches[0],
     b0.latches[1]);
  const uint32_t written = 1u << 7 | 1u << 8 | 1u << 11 | 1u << 16 | 1u << 17;
  ok(b0.registers_written == written, "board 0 registers written %05x, expected %05x",
     b0.registers_written, written);
  ok(b0.registers[7] == 128 && b0.registers[8] == 255 && b0.registers[11] == 1 &&
         b0.registers[16] == 240 && b0.registers[17] == 10,
     "board 0 registers 7 %u, 8 %u, 11 %u, 16 %u, 17 %u", b0.registers[7], b0.registers[8],
     b0.registers[11], b0.registers[16], b0.registers[17]);
  ok(b0.requests == 17 && b3.requests == 2, "requests carried out: board 0 %u, board 3 %u",
     b0.requests, b3.requests);
  ok(b3.sources[1].kind == EMU_READ_FIXED && b3.sources[1].byte == 0x33 &&
         b3.sources[0].kind == EMU_READ_LOOP_BACK && b3.registers_written == 0,
     "board 3 state: sources %u %u, byte %02x, registers %05x", b3.sources[0].kind,
     b3.sources[1].kind, b3.sources[1].byte, b3.registers_written);
  CloseAndWait(boards[0], 0, "commands");
  CloseAndWait(boards[3], 3, "commands");
}

// A port's read source, through the driver: a read that follows a write sees it, through each
// kind of source, as a host's step writes and then reads; the driver says each port's source
// back, and refuses one it cannot carry out.
EmuReadSource Source(uint8_t kind, uint8_t port, std::vector<std::pair<uint8_t, uint8_t>> ops) {
  EmuReadSource s = {};
  s.kind = kind;
  s.byte = kind == EMU_READ_FIXED ? port : 0;
  s.port = kind == EMU_READ_PORT ? port : 0;
  s.count = static_cast<uint8_t>(ops.size());
  for (size_t i = 0; i < ops.size(); ++i) {
    s.ops[i] = ops[i].first;
    s.operands[i] = ops[i].second;
  }
  for (int i = 0; i < 256; ++i)
    s.table[i] = static_cast<uint8_t>(255 - i);
  return s;
}

void TestReadSources() {
  using Op = std::pair<uint8_t, uint8_t>;
  const struct {
    const char* name;
    EmuReadSource source;  // what port 1 reads
    uint8_t written;       // to port 0, just before the read
    uint8_t reads;
  } cases[] = {
      {"loop back: its own latch", Source(EMU_READ_LOOP_BACK, 0, {}), 0x5A, 0x09},
      {"a fixed byte", Source(EMU_READ_FIXED, 0xC3, {}), 0x5A, 0xC3},
      {"a wire from port 0", Source(EMU_READ_PORT, 0, {}), 0x5A, 0x5A},
      {"inverted", Source(EMU_READ_PORT, 0, {Op{EMU_OP_INVERT, 0}}), 0x5A, 0xA5},
      {"masked with 0F", Source(EMU_READ_PORT, 0, {Op{EMU_OP_AND, 0x0F}}), 0x5A, 0x0A},
      {"xor FF", Source(EMU_READ_PORT, 0, {Op{EMU_OP_XOR, 0xFF}}), 0x3C, 0xC3},
      {"shifted left by 4", Source(EMU_READ_PORT, 0, {Op{EMU_OP_SHIFT_LEFT, 4}}), 0x3C, 0xC0},
      {"shifted right by 4", Source(EMU_READ_PORT, 0, {Op{EMU_OP_SHIFT_RIGHT, 4}}), 0x3C, 0x03},
      {"plus 1", Source(EMU_READ_PORT, 0, {Op{EMU_OP_PLUS, 1}}), 0xFF, 0x00},
      {"minus 1", Source(EMU_READ_PORT, 0, {Op{EMU_OP_MINUS, 1}}), 0x00, 0xFF},
      {"through a table", Source(EMU_READ_PORT, 0, {Op{EMU_OP_TABLE, 0}}), 0x01, 0xFE},
      {"four operations",
       Source(
           EMU_READ_PORT, 0,
           {Op{EMU_OP_SHIFT_RIGHT, 4}, Op{EMU_OP_AND, 3}, Op{EMU_OP_PLUS, 2}, Op{EMU_OP_TABLE, 0}}),
       0xB0, 0xFA},
      {"its own latch through an operation", Source(EMU_READ_PORT, 1, {Op{EMU_OP_XOR, 1}}), 0x5A,
       0x08},
  };
  Fresh();
  emu::Plug(0);
  HANDLE h = OpenBoard(0);
  Send(h, kWrite, 1, 0x09);
  for (const auto& c : cases) {
    winetest::Context context("%s", c.name);
    if (!Did(emu::SetReadSource(0, 1, c.source), "SetReadSource")) continue;
    Exchange w = Send(h, kWrite, 0, c.written);
    Exchange r = Send(h, kRead, 1, 0);
    ok(w.done && r.done && r.returned == 3 && r.answer[1] == c.reads,
       "after writing %02x port 1 read %02x, expected %02x (done %d, error %lu)", c.written,
       r.answer[1], c.reads, r.done, r.error);
    const EmuBoardState s = Board(0);
    const EmuReadSource& said = s.sources[1];
    bool same = said.kind == c.source.kind && said.count == c.source.count;
    for (int i = 0; same && i < said.count; ++i)
      same = said.ops[i] == c.source.ops[i];
    ok(same && (c.source.kind != EMU_READ_FIXED || said.byte == c.source.byte) &&
           (c.source.kind != EMU_READ_PORT || said.port == c.source.port),
       "the board says port 1 reads by kind %u, port %u, %u operations", said.kind, said.port,
       said.count);
    ok(s.sources[0].kind == EMU_READ_LOOP_BACK, "port 0's source changed: kind %u",
       s.sources[0].kind);
  }
  const EmuReadSource good = Source(EMU_READ_PORT, 0, {});
  EmuReadSource bad_port = good, bad_op = good, bad_shift = good;
  bad_port.port = 2;
  bad_op.count = 1;
  bad_op.ops[0] = 9;
  bad_shift.count = 1;
  bad_shift.ops[0] = EMU_OP_SHIFT_RIGHT;
  bad_shift.operands[0] = 8;
  const struct {
    const char* name;
    bool taken;
  } refused[] = {
      {"port 2 set", emu::SetReadSource(0, 2, good)},
      {"board 16 set", emu::SetReadSource(16, 0, good)},
      {"from port 2", emu::SetReadSource(0, 1, bad_port)},
      {"operation 9", emu::SetReadSource(0, 1, bad_op)},
      {"shifted right by 8", emu::SetReadSource(0, 1, bad_shift)},
  };
  for (const auto& c : refused)
    ok(!c.taken, "%s: taken", c.name);
  CloseAndWait(h, 0, "read sources");
}

// A rule typed into usbuart-emu that reads through a table takes the table from usbuart-emu's
// working folder, refuses a file it cannot read or that is no table, and puts the table back as
// it was read into a driver that starts anew.
void WriteText(const std::string& file, const std::string& text) {
  HANDLE h = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD n = 0;
  ok(h != INVALID_HANDLE_VALUE &&
         WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &n, nullptr),
     "writing %s: error %lu", file.c_str(), GetLastError());
  CloseHandle(h);
}

bool TableIs(int board, int port, uint8_t first) {
  EmuBoardState s = {};
  if (!emu::GetBoard(board, &s)) return false;
  const EmuReadSource& src = s.sources[port];
  bool same = src.kind == EMU_READ_PORT && src.count == 1 && src.ops[0] == EMU_OP_TABLE;
  for (int i = 0; same && i < 256; ++i)
    same = src.table[i] == static_cast<uint8_t>(first + i);
  return same;
}

void TestTypedTable() {
  Fresh();
  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  const std::string folder = std::string(temp) + "emulator_test_tables";
  CreateDirectoryA(folder.c_str(), nullptr);
  std::string table;
  for (int i = 0; i < 256; ++i)
    table += std::to_string((0x40 + i) % 256) + (i % 8 == 7 ? "\n" : ", ");
  WriteText(folder + "\\decoder.table", "# from 40 up\n" + table);
  WriteText(folder + "\\bad.table", "1 2\n300\n");
  char here[MAX_PATH];
  GetCurrentDirectoryA(MAX_PATH, here);
  SetCurrentDirectoryA(folder.c_str());  // usbuart-emu's working folder
  emu_child::Emu e;
  const bool started = emu_child::Start(&e, {"0"});
  SetCurrentDirectoryA(here);
  if (!started) return;
  emu_child::Tell(&e, "board 0 port 1 reads port 0 through decoder.table",
                  "board 0: port 1 reads port 0 through decoder.table");
  ok(TableIs(0, 1, 0x40), "the driver's table is not the file's");
  ok(winetest::WriteLine(&e.child, "board 0 port 0 reads port 0 through missing.table"), "writing");
  emu_child::WaitFor(&e, ": cannot read missing.table: File not found. (error 2); nothing changed",
                     true);
  ok(winetest::WriteLine(&e.child, "board 0 port 0 reads port 0 through bad.table"), "writing");
  emu_child::WaitFor(&e,
                     "bad.table, line 2: a table holds bytes (0x3F or 63, 0 to 255), not 300; "
                     "nothing changed",
                     true);
  EmuBoardState s = {};
  ok(emu::GetBoard(0, &s) && s.sources[0].kind == EMU_READ_LOOP_BACK,
     "a refused table set port 0: kind %u", s.sources[0].kind);
  // The file changes, then the driver starts anew: the table comes back as it was read.
  WriteText(folder + "\\decoder.table", "1 2 3");
  emu::Disconnect();
  if (emu::StopDriver()) {
    emu_child::WaitFor(&e, "putting the boards back");
    emu_child::WaitFor(&e, "board 0: port 1 reads port 0 through decoder.table");
    ok(emu::Connect() && TableIs(0, 1, 0x40), "the table put back is not the one read");
  }
  const DWORD code = winetest::Finish(&e.child, emu_child::kRunMs);
  ok(code == 0, "usbuart-emu ended with %lu: %s", code, e.child.err_text.c_str());
  DeleteFileA((folder + "\\decoder.table").c_str());
  DeleteFileA((folder + "\\bad.table").c_str());
  RemoveDirectoryA(folder.c_str());
  emu::Connect();
}

// Opens, requests and closes arrive in order, each with its board and its handle's id.
void TestLogFields() {
  Fresh();
  emu::Plug(0);
  emu::Plug(3);
  uint64_t mark = Mark();
  HANDLE a = OpenBoard(0);
  HANDLE b = OpenBoard(3);
  Send(a, kWrite, 1, 7);
  Send(b, kRead, 0, 7);
  CloseAndWait(a, 0, "log");
  CloseAndWait(b, 3, "log");

  std::vector<EmuRecord> log = Since(mark);
  const struct {
    uint16_t kind;
    int board;
    int file;  // 0 for the first handle, 1 for the second
    uint8_t request[3];
    uint8_t response[3];
  } expected[] = {
      {EMU_RECORD_OPEN, 0, 0, {}, {}},
      {EMU_RECORD_OPEN, 3, 1, {}, {}},
      {EMU_RECORD_REQUEST, 0, 0, {kWrite, 1, 7}, {kWrite, 1, 7}},
      {EMU_RECORD_REQUEST, 3, 1, {kRead, 0, 7}, {kRead, 0, 7}},
      {EMU_RECORD_CLOSE, 0, 0, {}, {}},
      {EMU_RECORD_CLOSE, 3, 1, {}, {}},
  };
  const size_t count = sizeof expected / sizeof expected[0];
  ok(log.size() == count, "log: %u records, expected %u", static_cast<unsigned>(log.size()),
     static_cast<unsigned>(count));
  if (log.size() != count) {
    for (const EmuRecord& r : log)
      ok(false, "log: %s", emu::Describe(r).c_str());
    return;
  }
  uint32_t files[2] = {log[0].file_id, log[1].file_id};
  ok(files[0] && files[1] && files[0] != files[1], "log: file ids %u and %u", files[0], files[1]);
  for (size_t i = 0; i < count; ++i) {
    const EmuRecord& r = log[i];
    const auto& e = expected[i];
    std::string d = emu::Describe(r);
    ok(r.sequence == mark + i, "record %u: %s, expected sequence %llu", static_cast<unsigned>(i),
       d.c_str(), static_cast<unsigned long long>(mark + i));
    ok(r.kind == e.kind && r.board == e.board && r.file_id == files[e.file] && r.status == 0,
       "record %u: %s", static_cast<unsigned>(i), d.c_str());
    if (r.kind == EMU_RECORD_OPEN) {
      // Wine passes no desired access to the driver (0); where it does, it must be write-only.
      bool write_only =
          r.access == 0 || ((r.access & FILE_WRITE_DATA) && !(r.access & FILE_READ_DATA));
      ok(r.share == FILE_SHARE_WRITE && write_only, "record %u, open: %s", static_cast<unsigned>(i),
         d.c_str());
      // Flags 0 make a handle for synchronous I/O.
      ok((r.options & 0xFFFFFF) & kFileSynchronousIoNonalert, "record %u, open options: %s",
         static_cast<unsigned>(i), d.c_str());
    }
    if (r.kind == EMU_RECORD_REQUEST) {
      ok(r.code == 4 && r.in_size == 3 && r.out_size == 3 && r.information == 3 && !r.faults &&
             std::memcmp(r.request, e.request, 3) == 0 &&
             std::memcmp(r.response, e.response, 3) == 0,
         "record %u, request: %s", static_cast<unsigned>(i), d.c_str());
    }
  }
  ok(Board(0).open_handles == 0 && Board(3).open_handles == 0, "open handles left after closes");
}

// Requests the board does not take: they fail, change nothing and are logged as they came.
void TestRefused() {
  Fresh();
  emu::Plug(0);
  HANDLE h = OpenBoard(0);
  Send(h, kWrite, 0, 0x42);
  const struct {
    const char* name;
    DWORD code, in_size, out_size;
    uint8_t request[3];
    DWORD error;
    int32_t status;
  } cases[] = {
      {"code 5", 5, 3, 3, {kRead, 0, 0}, ERROR_INVALID_FUNCTION, kStatusInvalidDeviceRequest},
      {"code 0", 0, 3, 3, {kRead, 0, 0}, ERROR_INVALID_FUNCTION, kStatusInvalidDeviceRequest},
      {"input of 2", 4, 2, 3, {kRead, 0, 0}, ERROR_INVALID_PARAMETER, kStatusInvalidParameter},
      {"input of 4", 4, 4, 3, {kWrite, 0, 1}, ERROR_INVALID_PARAMETER, kStatusInvalidParameter},
      {"output of 2", 4, 3, 2, {kRead, 0, 0}, ERROR_INVALID_PARAMETER, kStatusInvalidParameter},
      {"output of 4", 4, 3, 4, {kRead, 0, 0}, ERROR_INVALID_PARAMETER, kStatusInvalidParameter},
      {"no buffers", 4, 0, 0, {0, 0, 0}, ERROR_INVALID_PARAMETER, kStatusInvalidParameter},
      {"command 22", 4, 3, 3, {22, 0, 1}, ERROR_INVALID_PARAMETER, kStatusInvalidParameter},
      {"command 0", 4, 3, 3, {0, 0, 0}, ERROR_INVALID_PARAMETER, kStatusInvalidParameter},
      {"read port 2", 4, 3, 3, {kRead, 2, 0}, ERROR_INVALID_PARAMETER, kStatusInvalidParameter},
      {"write port 2", 4, 3, 3, {kWrite, 2, 1}, ERROR_INVALID_PARAMETER, kStatusInvalidParameter},
      {"register 12",
       4,
       3,
       3,
       {kRegister, 12, 1},
       ERROR_INVALID_PARAMETER,
       kStatusInvalidParameter},
      {"register 15",
       4,
       3,
       3,
       {kRegister, 15, 1},
       ERROR_INVALID_PARAMETER,
       kStatusInvalidParameter},
      {"register 18",
       4,
       3,
       3,
       {kRegister, 18, 1},
       ERROR_INVALID_PARAMETER,
       kStatusInvalidParameter},
  };
  for (const auto& c : cases) {
    uint8_t in[4] = {c.request[0], c.request[1], c.request[2], 0};
    uint8_t out[4] = {kUntouched, kUntouched, kUntouched, kUntouched};
    DWORD returned = 0;
    uint64_t mark = Mark();
    BOOL done = DeviceIoControl(h, c.code, c.in_size ? in : nullptr, c.in_size,
                                c.out_size ? out : nullptr, c.out_size, &returned, nullptr);
    DWORD error = done ? 0 : GetLastError();
    ok(!done && error == c.error, "%s: done %d, error %lu, expected %lu", c.name, done, error,
       c.error);
    ok(out[0] == kUntouched && out[1] == kUntouched && out[2] == kUntouched, "%s: answer written",
       c.name);
    std::vector<EmuRecord> log = Since(mark);
    const EmuRecord* r = log.size() == 1 ? &log[0] : nullptr;
    ok(r && r->kind == EMU_RECORD_REQUEST && r->code == c.code && r->in_size == c.in_size &&
           r->out_size == c.out_size && r->status == c.status && r->information == 0 &&
           std::memcmp(r->request, c.request, c.in_size < 3 ? c.in_size : 3) == 0,
       "%s: logged %s", c.name, r ? emu::Describe(*r).c_str() : "no single record");
  }
  EmuBoardState s = Board(0);
  ok(s.requests == 1 && s.latches[0] == 0x42 && s.latches[1] == 0 && s.registers_written == 0,
     "refused requests changed the board: %u requests, latches %02x %02x, registers %05x",
     s.requests, s.latches[0], s.latches[1], s.registers_written);

  // Writing to the board as to a file is not part of its interface. (A read does not get that
  // far: the handle has no read access.)
  uint64_t mark = Mark();
  uint8_t bytes[3] = {kWrite, 0, 1};
  DWORD n = 0;
  BOOL wrote = WriteFile(h, bytes, 3, &n, nullptr);
  DWORD error = wrote ? 0 : GetLastError();
  ok(!wrote && error == ERROR_INVALID_FUNCTION, "WriteFile on a board: %d, error %lu", wrote,
     error);
  std::vector<EmuRecord> log = Since(mark);
  ok(log.size() == 1 && log[0].kind == EMU_RECORD_OTHER && log[0].major == kMajorWrite &&
         log[0].status == kStatusInvalidDeviceRequest,
     "WriteFile: %u records, first %s", static_cast<unsigned>(log.size()),
     log.empty() ? "-" : emu::Describe(log[0]).c_str());
  CloseAndWait(h, 0, "refused");

  // The control device checks what it is told.
  const struct {
    const char* name;
    bool done;
  } controls[] = {
      {"Plug(16)", emu::Plug(16)},
      {"Plug(-1)", emu::Plug(-1)},
      {"Unplug(16)", emu::Unplug(16)},
      {"SetReadByte(0, 2)", emu::SetReadByte(0, 2, 1)},
      {"SetReadByte(16, 0)", emu::SetReadByte(16, 0, 1)},
      {"ShortNext(0, 1, 3)", emu::ShortNext(0, 1, 3)},
      {"FailNext(16, 1)", emu::FailNext(16, 1)},
      // Only an error status fails a call.
      {"FailNext with STATUS_PENDING", emu::FailNext(0, 1, kStatusPending)},
      {"FailNext with STATUS_SUCCESS's cousin 1", emu::FailNext(0, 1, 1)},
      {"FailNext with an informational status", emu::FailNext(0, 1, kStatusInformational)},
      {"FailNext with a warning status", emu::FailNext(0, 1, kStatusWarning)},
      // A hold is bounded on its own and in all.
      {"LateNext(0, 1, 0)", emu::LateNext(0, 1, 0)},
      {"LateNext(0, 1, 60001)", emu::LateNext(0, 1, EMU_LATE_MAX_MS + 1)},
      {"LateNext(0, 11, 60000)", emu::LateNext(0, 11, EMU_LATE_MAX_MS)},
      {"LateNext(0, 4294967295, 2)", emu::LateNext(0, 0xFFFFFFFFu, 2)},
      {"LateNext(0, 71583, 60000), past 2^32 ms in all", emu::LateNext(0, 71583, EMU_LATE_MAX_MS)},
  };
  for (const auto& c : controls)
    ok(!c.done, "%s accepted", c.name);
  const struct {
    const char* name;
    bool done;
  } accepted[] = {
      {"FailNext with STATUS_IO_TIMEOUT", emu::FailNext(0, 1, kStatusIoTimeout)},
      {"LateNext(0, 10, 60000)", emu::LateNext(0, 10, EMU_LATE_MAX_MS)},
      {"LateNext(0, 0, 0), a disarm", emu::LateNext(0, 0, 0)},
      {"ShortNext(0, 2, 1)", emu::ShortNext(0, 2, 1)},
      // A disarm takes no value, as the other kinds' do not.
      {"ShortNext(0, 0, 3), a disarm", emu::ShortNext(0, 0, 3)},
  };
  for (const auto& c : accepted)
    ok(c.done, "%s refused: error %lu", c.name, GetLastError());
  EmuBoardState s0 = Board(0);
  ok(s0.fail_left == 1 && s0.fail_status == static_cast<uint32_t>(kStatusIoTimeout) &&
         !s0.late_left && !s0.short_left && !s0.short_length,
     "after the accepted faults: fail %u %08x, late %u, short %u %u", s0.fail_left, s0.fail_status,
     s0.late_left, s0.short_left, s0.short_length);
  EmuBoardState none;
  ok(!emu::GetBoard(16, &none), "GetBoard(16) accepted");
}

// Each fault affects exactly the next `count` requests, then the board answers normally again.
void TestFaults() {
  const struct {
    const char* name;
    uint32_t kind, count, value;
    DWORD error;        // for the faulty requests; 0: they succeed
    DWORD returned;     // answer bytes of a faulty request that succeeds
    bool takes_effect;  // whether a faulty write lands
    DWORD min_ms;       // least time a faulty request takes
  } cases[] = {
      {"fail 2", EMU_FAULT_FAIL, 2, 0, ERROR_IO_DEVICE, 0, false, 0},
      {"fail 1 with a timeout", EMU_FAULT_FAIL, 1, static_cast<uint32_t>(kStatusIoTimeout),
       ERROR_SEM_TIMEOUT, 0, false, 0},
      {"short 2 to 0 bytes", EMU_FAULT_SHORT, 2, 0, 0, 0, true, 0},
      {"short 1 to 1 byte", EMU_FAULT_SHORT, 1, 1, 0, 1, true, 0},
      {"short 1 to 2 bytes", EMU_FAULT_SHORT, 1, 2, 0, 2, true, 0},
      {"late 2 by 40 ms", EMU_FAULT_LATE, 2, 40, 0, 3, true, 40},
  };
  for (const auto& c : cases) {
    Fresh();
    emu::Plug(2);
    HANDLE h = OpenBoard(2);
    bool armed = c.kind == EMU_FAULT_FAIL ? emu::FailNext(2, c.count, static_cast<int32_t>(c.value))
                 : c.kind == EMU_FAULT_SHORT ? emu::ShortNext(2, c.count, c.value)
                                             : emu::LateNext(2, c.count, c.value);
    Did(armed, std::string(c.name) + ": arming");
    uint64_t mark = Mark();
    uint8_t latch = 0;
    for (uint32_t i = 0; i <= c.count; ++i) {
      bool faulty = i < c.count;
      uint8_t value = static_cast<uint8_t>(0x10 + i);
      LARGE_INTEGER f, t0, t1;
      QueryPerformanceFrequency(&f);
      QueryPerformanceCounter(&t0);
      Exchange x = Send(h, kWrite, 0, value);
      QueryPerformanceCounter(&t1);
      DWORD ms = static_cast<DWORD>((t1.QuadPart - t0.QuadPart) * 1000 / f.QuadPart);
      DWORD error = faulty ? c.error : 0;
      DWORD returned = faulty ? c.returned : 3;
      if (!faulty || c.takes_effect) latch = value;
      ok(x.done == !error && x.error == error, "%s, request %u: done %d, error %lu", c.name, i,
         x.done, x.error);
      if (x.done) {
        uint8_t answer[3] = {kWrite, 0, value};
        bool bytes = true;
        for (DWORD k = 0; k < 3; ++k)
          bytes &= x.answer[k] == (k < returned ? answer[k] : kUntouched);
        ok(x.returned == returned && bytes, "%s, request %u: %lu bytes %02x %02x %02x", c.name, i,
           x.returned, x.answer[0], x.answer[1], x.answer[2]);
      }
      ok(Board(2).latches[0] == latch, "%s, request %u: latch %02x, expected %02x", c.name, i,
         Board(2).latches[0], latch);
      // Loosely: the clock's granularity may round a little off.
      if (faulty && c.min_ms) {
        ok(ms + 2 >= c.min_ms, "%s, request %u: took %lu ms", c.name, i, ms);
      }
    }
    std::vector<EmuRecord> log = Since(mark);
    ok(log.size() == c.count + 1, "%s: %u records", c.name, static_cast<unsigned>(log.size()));
    for (size_t i = 0; i < log.size(); ++i) {
      bool faulty = i < c.count;
      const EmuRecord& r = log[i];
      ok(r.faults == (faulty ? c.kind : 0) &&
             (!faulty || !c.min_ms || r.elapsed_us >= c.min_ms * 900),
         "%s, record %u: %s", c.name, static_cast<unsigned>(i), emu::Describe(r).c_str());
    }
    EmuBoardState s = Board(2);
    ok(!s.fail_left && !s.short_left && !s.late_left, "%s: faults left %u %u %u", c.name,
       s.fail_left, s.short_left, s.late_left);
    CloseAndWait(h, 2, c.name);
  }
}

// Pulling a board in the middle of a run: like a USB removal, the name goes, and handles
// opened before fail from then on, even after the board is back; the board comes back as one
// just attached, with nothing of what the host wrote, but what its ports were set to read stays.
void TestUnplug() {
  const struct {
    const char* name;
    bool reset;  // pulled by a reset rather than an unplug
  } cases[] = {{"unplug", false}, {"reset", true}};
  for (const auto& c : cases) {
    Fresh();
    emu::Plug(3);
    HANDLE old = OpenBoard(3);
    Exchange before = Send(old, kWrite, 1, 3);
    ok(before.done, "%s: request before: error %lu", c.name, before.error);
    ok(Send(old, kRegister, 5, 0x80).done, "%s: register write before", c.name);
    Did(emu::SetReadByte(3, 0, 0xA5), std::string(c.name) + ": port 0 reads A5");
    Did(c.reset ? emu::Reset() : emu::Unplug(3), c.name);
    HANDLE h = OpenBoard(3);
    ok(h == INVALID_HANDLE_VALUE, "%s: board opens while pulled", c.name);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    Exchange during = Send(old, kRead, 1, 0);
    ok(!during.done && during.error == ERROR_DEVICE_NOT_CONNECTED,
       "%s: old handle while pulled: done %d error %lu", c.name, during.done, during.error);

    Did(emu::Plug(3), std::string(c.name) + ": Plug(3)");
    HANDLE fresh = OpenBoard(3);
    ok(fresh != INVALID_HANDLE_VALUE, "%s: no open after replug", c.name);
    Exchange now = Send(fresh, kRead, 1, 0);
    ok(now.done && now.returned == 3, "%s: new handle: done %d error %lu", c.name, now.done,
       now.error);
    const EmuBoardState back = Board(3);
    ok(now.answer[1] == 0 && back.latches[1] == 0 && back.registers[5] == 0 &&
           back.registers_written == 0,
       "%s: plugged back with what was written: port 1 read %02x, latch %02x, register 5 %02x, "
       "written %05x",
       c.name, now.answer[1], back.latches[1], back.registers[5], back.registers_written);
    ok(back.sources[0].kind == (c.reset ? EMU_READ_LOOP_BACK : EMU_READ_FIXED) &&
           back.sources[0].byte == (c.reset ? 0 : 0xA5),
       "%s: what port 0 reads after the replug: source %u byte %02x", c.name, back.sources[0].kind,
       back.sources[0].byte);
    Exchange after = Send(old, kRead, 1, 0);
    ok(!after.done && after.error == ERROR_DEVICE_NOT_CONNECTED,
       "%s: old handle after replug: done %d error %lu", c.name, after.done, after.error);
    ok(Board(3).open_handles == 2, "%s: %u open handles", c.name, Board(3).open_handles);

    uint64_t mark = Mark();
    CloseHandle(old);
    CloseHandle(fresh);
    EmuRecord first, second;
    bool closed = emu::WaitForClose(3, mark, 0, 2000, &first) &&
                  emu::WaitForClose(3, first.sequence + 1, 0, 2000, &second);
    ok(closed && first.file_id != second.file_id, "%s: both closes logged", c.name);
    ok(Board(3).open_handles == 0, "%s: %u open handles after closes", c.name,
       Board(3).open_handles);
  }
}

// What reaches the caller's answer buffer when a board request fails or answers short: the
// rules below rest on it. Wine copies exactly as many bytes as the driver completed with (the
// request's Information) and leaves the rest of the buffer alone; a failed request copies none
// and leaves even the returned count as it was.
void TestWhatReachesTheCaller() {
  enum Fault { kNone, kFail, kShort, kUnplug };
  const DWORD kUnset = 0xDEAD;
  const struct {
    const char* name;
    Fault fault;
    uint32_t length;  // for kShort
    bool done;
    DWORD error;
    DWORD returned;  // kUnset: not written
    DWORD copied;    // answer bytes that reach the buffer
  } cases[] = {
      {"answer", kNone, 0, true, 0, 3, 3},
      {"failed", kFail, 0, false, ERROR_IO_DEVICE, kUnset, 0},
      {"short, 0 bytes", kShort, 0, true, 0, 0, 0},
      {"short, 1 byte", kShort, 1, true, 0, 1, 1},
      {"short, 2 bytes", kShort, 2, true, 0, 2, 2},
      {"board pulled", kUnplug, 0, false, ERROR_DEVICE_NOT_CONNECTED, kUnset, 0},
  };
  for (const auto& c : cases) {
    emu::Reset();
    emu::Plug(1);
    HANDLE h = CreateFileA("\\\\.\\usbuart_1", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    uint8_t write[3] = {kWrite, 0, 0xA5}, read[3] = {kRead, 0, 0x77}, answer[3];
    DWORD returned = 0;
    DeviceIoControl(h, 4, write, 3, answer, 3, &returned, nullptr);
    if (c.fault == kFail) emu::FailNext(1, 1);
    if (c.fault == kShort) emu::ShortNext(1, 1, c.length);
    if (c.fault == kUnplug) emu::Unplug(1);
    std::memset(answer, kUntouched, 3);
    returned = kUnset;
    bool done = DeviceIoControl(h, 4, read, 3, answer, 3, &returned, nullptr) != FALSE;
    DWORD error = done ? 0 : GetLastError();
    ok(done == c.done && error == c.error && returned == c.returned,
       "Wine, %s: done %d, error %lu, %lu bytes returned; expected %d, %lu, %lu", c.name, done,
       error, returned, c.done, c.error, c.returned);
    const uint8_t full[3] = {kRead, 0xA5, 0x77};
    for (DWORD k = 0; k < 3; ++k) {
      uint8_t want = k < c.copied ? full[k] : kUntouched;
      ok(answer[k] == want, "Wine, %s: answer byte %lu is %02x, expected %02x", c.name, k,
         answer[k], want);
    }
    CloseHandle(h);
  }
}

// The ring keeps the latest records; a reader that falls behind learns how many it missed, and
// a clear is not mistaken for a loss.
void TestLogPaging() {
  Fresh();
  emu::Plug(1);
  HANDLE h = OpenBoard(1);
  uint64_t mark = Mark();
  emu::LogReader follower = {};
  Did(emu::StartReading(&follower), "paging: StartReading");
  const uint32_t extra = 100, total = EMU_LOG_CAPACITY + extra;
  for (uint32_t i = 0; i < total; ++i)
    Send(h, kWrite, 0, static_cast<uint8_t>(i));

  // A follower that fell behind is told how many it lost, then goes on from the oldest held.
  emu::News news;
  bool followed = emu::ReadNew(&follower, 1000, &news);
  ok(followed && news.lost == extra && news.records.size() == 1000 && news.more &&
         news.records[0].sequence == mark + extra,
     "paging: the follower read %u records after %llu lost, more %d",
     static_cast<unsigned>(news.records.size()), static_cast<unsigned long long>(news.lost),
     news.more);

  std::vector<EmuRecord> records;
  uint64_t lost = 0;
  bool read;
  read = emu::RecordsSince(mark, &records, &lost);
  Did(read, "paging: RecordsSince");
  ok(lost == extra && records.size() == EMU_LOG_CAPACITY,
     "paging: %llu lost, %u records, expected %u and %u", static_cast<unsigned long long>(lost),
     static_cast<unsigned>(records.size()), extra, EMU_LOG_CAPACITY);
  bool in_order = true;
  for (size_t i = 0; i < records.size() && in_order; ++i) {
    uint32_t n = extra + static_cast<uint32_t>(i);
    in_order = records[i].sequence == mark + n && records[i].request[2] == static_cast<uint8_t>(n);
    if (!in_order) ok(false, "paging: record %u: %s", n, emu::Describe(records[i]).c_str());
  }

  // Page by page, as a long run reads: continue where the last page ended.
  static EmuRecord page_records[1000];
  EmuLogPage page = {};
  uint64_t from = mark + extra;
  uint32_t seen = 0, pages = 0;
  bool consecutive = true;
  do {
    if (!emu::ReadLogPage(from, page_records, 1000, &page)) break;
    consecutive &= page.first == from && page.lost == 0;
    from = page.first + page.count;
    seen += page.count;
    ++pages;
  } while (page.count);
  ok(consecutive && seen == EMU_LOG_CAPACITY && page.next == mark + total,
     "paging: %u pages, %u records, consecutive %d, next %llu", pages, seen, consecutive,
     static_cast<unsigned long long>(page.next));

  // Cleared records are gone by choice: reading from before the clear reports no loss.
  Did(emu::ClearLog(), "paging: ClearLog");
  read = emu::RecordsSince(mark, &records, &lost);
  ok(read && records.empty() && lost == 0, "paging: after clear %u records, %llu lost",
     static_cast<unsigned>(records.size()), static_cast<unsigned long long>(lost));
  uint64_t after_clear = Mark();
  ok(after_clear == mark + total, "paging: mark %llu after clear, expected %llu",
     static_cast<unsigned long long>(after_clear), static_cast<unsigned long long>(mark + total));
  Send(h, kRead, 0, 0);
  read = emu::RecordsSince(1, &records, &lost);
  ok(read && records.size() == 1 && lost == 0 && records[0].sequence == after_clear,
     "paging: from the start after clear: %u records, %llu lost",
     static_cast<unsigned>(records.size()), static_cast<unsigned long long>(lost));
  CloseAndWait(h, 1, "paging");
}

// A follower that reads on across a clear or a reset is not told that what they took was lost:
// it was cleared, by choice.
void TestFollowerAcrossAClear() {
  const struct {
    const char* name;
    bool reset;
  } cases[] = {{"a clear", false}, {"a reset", true}};
  for (const auto& c : cases) {
    winetest::Context context("%s", c.name);
    Fresh();
    emu::Plug(1);
    emu::LogReader follower = {};
    Did(emu::StartReading(&follower), "StartReading");
    const uint64_t from = follower.next;
    HANDLE h = OpenBoard(1);
    for (int i = 0; i < 5; ++i)
      Send(h, kWrite, 0, static_cast<uint8_t>(i));
    CloseAndWait(h, 1, c.name);
    Did(c.reset ? emu::Reset() : emu::ClearLog(), c.name);
    const uint64_t after = Mark();
    emu::Plug(1);
    h = OpenBoard(1);
    for (int i = 0; i < 3; ++i)
      Send(h, kWrite, 0, static_cast<uint8_t>(i));
    CloseAndWait(h, 1, c.name);
    const size_t count = 5;  // the open, three requests, the close

    emu::News news;
    bool read = emu::ReadNew(&follower, 100, &news);
    ok(read && news.lost == 0 && !news.restarted && news.records.size() == count &&
           news.records[0].sequence == after,
       "ReadNew: %u records from %llu, %llu lost, restarted %d; expected %u from %llu",
       static_cast<unsigned>(news.records.size()),
       news.records.empty() ? 0ull : static_cast<unsigned long long>(news.records[0].sequence),
       static_cast<unsigned long long>(news.lost), news.restarted, static_cast<unsigned>(count),
       static_cast<unsigned long long>(after));
    EmuRecord records[16];
    EmuLogPage page = {};
    read = emu::ReadLogPage(from, records, 16, &page);
    ok(read && page.lost == 0 && page.first == after && page.count == count,
       "ReadLogPage: %u records from %llu, %llu lost", page.count,
       static_cast<unsigned long long>(page.first), static_cast<unsigned long long>(page.lost));
  }
}

// A request sent from a thread of its own, as another host would send it: it may be held.
struct Sent {
  HANDLE handle;
  uint8_t request[3];
  Exchange x;
  DWORD ms;  // how long the call took
  HANDLE thread;
};

DWORD WINAPI SendFromThread(void* context) {
  Sent* s = static_cast<Sent*>(context);
  DWORD t0 = GetTickCount();
  s->x = Send(s->handle, s->request[0], s->request[1], s->request[2]);
  s->ms = GetTickCount() - t0;
  return 0;
}

void StartSending(Sent* s) { s->thread = CreateThread(nullptr, 0, SendFromThread, s, 0, nullptr); }

bool SentBy(Sent* s, DWORD timeout_ms) {
  bool ended = WaitForSingleObject(s->thread, timeout_ms) == WAIT_OBJECT_0;
  if (ended) CloseHandle(s->thread);
  return ended;
}

// Waits until the driver holds `count` requests of the board.
bool WaitHeld(int board, uint32_t count) {
  for (int i = 0; i < 200; ++i) {
    if (Board(board).held == count) return true;
    Sleep(10);
  }
  return false;
}

// Calls that a held request must not hold back come back within this; held back, they would
// wait for the hold, many times longer.
constexpr DWORD kPromptMs = 1000;

// A late request is pending while it is held: the driver answers every other call meanwhile, and
// a disarm, an unplug or a reset ends what it holds at once, in the order the requests came
// (also where a later one would have been due first).
void TestHeldRequests() {
  enum End { kDue, kDisarm, kUnplug, kReset };
  const struct {
    const char* name;
    End end;
    uint32_t hold_ms;
    DWORD error;  // of the held requests; 0: they are carried out
  } cases[] = {
      {"held until due", kDue, 3000, 0},
      {"disarmed", kDisarm, 6000, 0},
      {"unplugged", kUnplug, 6000, ERROR_DEVICE_NOT_CONNECTED},
      {"reset", kReset, 6000, ERROR_DEVICE_NOT_CONNECTED},
  };
  constexpr int kHosts = 3;  // three hosts' requests held at once
  for (const auto& c : cases) {
    winetest::Context context("%s", c.name);
    Fresh();
    emu::Plug(0);
    emu::Plug(1);
    uint64_t mark = Mark();
    Sent sent[kHosts];
    for (int i = 0; i < kHosts; ++i) {
      // Each comes once the one before is held; those ended at once are each due earlier.
      uint32_t hold_ms = c.end == kDue ? c.hold_ms : c.hold_ms - 100 * i;
      Did(emu::LateNext(0, 1, hold_ms), "arming");
      sent[i] = Sent{OpenBoard(0), {kWrite, 0, static_cast<uint8_t>(0x30 + i)}, {}, 0, nullptr};
      StartSending(&sent[i]);
      ok(WaitHeld(0, i + 1), "the driver holds %u requests, expected %d", Board(0).held, i + 1);
    }

    DWORD t0 = GetTickCount();
    HANDLE other = OpenBoard(1);
    Exchange x = Send(other, kRead, 0, 0);
    EmuBoardState state = {};
    bool got = emu::GetBoard(0, &state);
    uint64_t page_mark = Mark();
    DWORD others_ms = GetTickCount() - t0;
    ok(x.done && got && page_mark >= mark && others_ms < kPromptMs,
       "board 1, the control device and the log meanwhile: done %d %d, %lu ms", x.done, got,
       others_ms);
    CloseHandle(other);

    t0 = GetTickCount();
    bool ended = c.end == kDue      ? true
                 : c.end == kDisarm ? emu::LateNext(0, 0, 0)
                 : c.end == kUnplug ? emu::Unplug(0)
                                    : emu::Reset();
    DWORD end_ms = GetTickCount() - t0;
    ok(ended && end_ms < kPromptMs, "the ending call: done %d, %lu ms", ended, end_ms);
    for (Sent& s : sent) {
      if (!ok(SentBy(&s, c.hold_ms + 5000), "request %02x never came back", s.request[2])) continue;
      ok(s.x.done == !c.error && s.x.error == c.error, "request %02x: done %d, error %lu",
         s.request[2], s.x.done, s.x.error);
      bool prompt = c.end == kDue ? s.ms + 20 >= c.hold_ms : s.ms < c.hold_ms / 2;
      ok(prompt, "request %02x came back after %lu ms", s.request[2], s.ms);
      CloseHandle(s.handle);
    }
    EmuBoardState after = Board(0);
    const uint8_t last = c.error ? 0 : 0x30 + kHosts - 1;  // the last to come is carried out last
    ok(after.latches[0] == last && after.held == 0, "latch %02x, expected %02x; %u held",
       after.latches[0], last, after.held);
    if (c.end == kReset) continue;  // the reset cleared the log
    size_t held_records = 0;
    for (const EmuRecord& r : Since(mark)) {
      if (r.kind != EMU_RECORD_REQUEST || r.board != 0) continue;
      int32_t status = c.error ? kStatusDeviceNotConnected : 0;
      ok(r.faults == EMU_FAULT_LATE && r.status == status && r.request[2] == 0x30 + held_records,
         "held request %u logged as %s", static_cast<unsigned>(held_records),
         emu::Describe(r).c_str());
      ++held_records;
    }
    ok(held_records == kHosts, "%u held requests logged", static_cast<unsigned>(held_records));
  }
}

// The child of TestCancelledHold: one request on board 0, which the parent has armed to be
// held, and the parent ends this process while it is.
int SendHeldRequest() {
  HANDLE h = OpenBoard(0);
  Send(h, kWrite, 0, 0x77);
  return 0;
}

// A host that ends while its request is held has it cancelled, not carried out later.
void TestCancelledHold() {
  Fresh();
  emu::Plug(0);
  Did(emu::LateNext(0, 1, 20000), "arming");
  uint64_t mark = Mark();
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  std::string command = std::string("\"") + self + "\" --send-held-request";
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!ok(CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                         &pi),
          "starting the child: error %lu", GetLastError())) {
    return;
  }
  ok(WaitHeld(0, 1), "the driver holds %u requests, expected 1", Board(0).held);
  TerminateProcess(pi.hProcess, 0);
  WaitForSingleObject(pi.hProcess, 5000);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  ok(WaitHeld(0, 0), "the driver still holds %u requests", Board(0).held);
  ok(emu::WaitForClose(0, mark), "the child's handle was never closed");
  std::vector<EmuRecord> log = Since(mark);
  bool cancelled = false;
  for (const EmuRecord& r : log) {
    if (r.kind == EMU_RECORD_REQUEST) {
      cancelled = r.status == kStatusCancelled && r.faults == EMU_FAULT_LATE && !r.information;
      ok(cancelled, "logged %s", emu::Describe(r).c_str());
    }
  }
  ok(cancelled, "no cancelled request logged among %u records", static_cast<unsigned>(log.size()));
  EmuBoardState s = Board(0);
  ok(s.latches[0] == 0 && s.requests == 0, "the cancelled request was carried out: latch %02x",
     s.latches[0]);
}

// A handle closed while a late answer holds its request: the request ends as cancelled, with no
// effect, logged before the close (Windows sends IRP_MJ_CLEANUP first, Wine only the close);
// another handle's held request stays held.
void TestCloseWhileHeld() {
  Fresh();
  emu::Plug(0);
  Did(emu::LateNext(0, 2, 1500), "arming");
  struct Pending {
    HANDLE handle;
    OVERLAPPED overlapped;
    uint8_t request[3], answer[3];
  } pending[2] = {};  // the one closed, the one that stays
  const std::string board = EMU_BOARD_PATH_PREFIX "0";
  for (int i = 0; i < 2; ++i) {
    Pending& p = pending[i];
    p.handle = CreateFileA(board.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED, nullptr);
    p.overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    p.request[0] = kWrite;
    p.request[2] = static_cast<uint8_t>(0x6B + i);
    BOOL done = DeviceIoControl(p.handle, 4, p.request, 3, p.answer, 3, nullptr, &p.overlapped);
    ok(!done && GetLastError() == ERROR_IO_PENDING, "request %02x: done %d, error %lu",
       p.request[2], done, GetLastError());
    ok(WaitHeld(0, i + 1), "the driver holds %u requests, expected %d", Board(0).held, i + 1);
  }
  uint64_t mark = Mark();
  CloseHandle(pending[0].handle);
  EmuRecord close = {};
  bool closed = emu::WaitForClose(0, mark, 0, 2000, &close);
  EmuBoardState s = Board(0);
  ok(closed && s.held == 1 && s.latches[0] == 0, "after the close: closed %d, %u held, latch %02x",
     closed, s.held, s.latches[0]);
  const EmuRecord* cancelled = nullptr;
  std::vector<EmuRecord> log = Since(mark);
  for (const EmuRecord& r : log) {
    if (r.kind == EMU_RECORD_REQUEST && r.request[2] == 0x6B) cancelled = &r;
  }
  ok(cancelled && cancelled->status == kStatusCancelled && cancelled->faults == EMU_FAULT_LATE &&
         !cancelled->information && cancelled->file_id == close.file_id &&
         cancelled->sequence < close.sequence,
     "the closed handle's request: %s; the close: %s",
     cancelled ? emu::Describe(*cancelled).c_str() : "not logged", emu::Describe(close).c_str());
  ok(WaitForSingleObject(pending[0].overlapped.hEvent, 2000) == WAIT_OBJECT_0 &&
         static_cast<int32_t>(pending[0].overlapped.Internal) == kStatusCancelled,
     "the closed handle's caller: status %08lx",
     static_cast<unsigned long>(pending[0].overlapped.Internal));

  Did(emu::LateNext(0, 0, 0), "disarming");
  DWORD n = 0;
  bool done = GetOverlappedResult(pending[1].handle, &pending[1].overlapped, &n, TRUE);
  ok(done && n == 3 && Board(0).latches[0] == 0x6C,
     "the other handle's request: done %d, %lu bytes, latch %02x", done, n, Board(0).latches[0]);
  CloseAndWait(pending[1].handle, 0, "close while held");
  for (Pending& p : pending)
    CloseHandle(p.overlapped.hEvent);
}

// A held request its caller cancels (CancelIoEx) ends at once as cancelled, with no effect,
// while its handle stays open and answers the next request.
void TestCancelIoWhileHeld() {
  Fresh();
  emu::Plug(0);
  Did(emu::LateNext(0, 1, 20000), "arming");
  const std::string board = EMU_BOARD_PATH_PREFIX "0";
  HANDLE h = CreateFileA(board.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OVERLAPPED, nullptr);
  OVERLAPPED o = {};
  o.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  uint8_t request[3] = {kWrite, 0, 0x5D}, answer[3] = {};
  BOOL done = DeviceIoControl(h, 4, request, 3, answer, 3, nullptr, &o);
  ok(!done && GetLastError() == ERROR_IO_PENDING, "the request: done %d, error %lu", done,
     GetLastError());
  ok(WaitHeld(0, 1), "the driver holds %u requests, expected 1", Board(0).held);
  uint64_t mark = Mark();
  ok(CancelIoEx(h, &o), "CancelIoEx: error %lu", GetLastError());
  ok(WaitForSingleObject(o.hEvent, 2000) == WAIT_OBJECT_0 &&
         static_cast<int32_t>(o.Internal) == kStatusCancelled,
     "the caller 2 s after its cancel: status %08lx", static_cast<unsigned long>(o.Internal));
  ok(WaitHeld(0, 0), "the driver still holds %u requests", Board(0).held);
  const std::vector<EmuRecord> log = Since(mark);
  ok(log.size() == 1 && log[0].kind == EMU_RECORD_REQUEST && log[0].status == kStatusCancelled &&
         !log[0].information,
     "logged after the cancel: %u records, the first %s", static_cast<unsigned>(log.size()),
     log.empty() ? "none" : emu::Describe(log[0]).c_str());
  ResetEvent(o.hEvent);
  request[2] = 0x5E;
  DWORD n = 0;
  done = DeviceIoControl(h, 4, request, 3, answer, 3, nullptr, &o) ||
         (GetLastError() == ERROR_IO_PENDING && GetOverlappedResult(h, &o, &n, TRUE));
  ok(done && Board(0).latches[0] == 0x5E, "the next request: done %d, latch %02x", done,
     Board(0).latches[0]);
  CloseAndWait(h, 0, "cancel while held");
  CloseHandle(o.hEvent);
}

// Numbers past 2^32 page like any others; a follower reading small pages misses nothing while
// another thread reads the whole log and steers the driver, each call with its own buffers.
struct LongRunReader {
  uint64_t from;
  volatile LONG stop;
  int reads, bad;
};

DWORD WINAPI ReadWholeLog(void* context) {
  LongRunReader* r = static_cast<LongRunReader*>(context);
  while (!r->stop) {
    std::vector<EmuRecord> all;
    uint64_t lost = 0;
    bool read = emu::RecordsSince(r->from, &all, &lost);
    bool consecutive = read && lost == 0;
    for (size_t i = 0; i < all.size() && consecutive; ++i)
      consecutive = all[i].sequence == r->from + i && all[i].request[2] == static_cast<uint8_t>(i);
    r->bad += !consecutive || !emu::SetReadByte(2, 1, static_cast<uint8_t>(r->reads));
    ++r->reads;
  }
  return 0;
}

void TestLongRun() {
  Fresh();
  emu::Plug(2);
  HANDLE h = OpenBoard(2);
  const uint64_t start = (1ull << 32) - 50;
  const uint32_t total = 300;
  ok(!emu::AdvanceLog(1), "AdvanceLog(1), backwards, accepted");
  Did(emu::ClearLog(), "ClearLog");  // a skip takes a log that holds no record
  Did(emu::AdvanceLog(start), "AdvanceLog");
  emu::LogReader follower = {};
  Did(emu::StartReading(&follower), "StartReading");
  ok(follower.next == start, "the reader starts at %llu",
     static_cast<unsigned long long>(follower.next));
  LongRunReader whole = {start, 0, 0, 0};
  HANDLE thread = CreateThread(nullptr, 0, ReadWholeLog, &whole, 0, nullptr);

  std::vector<EmuRecord> followed;
  uint64_t lost = 0;
  bool restarted = false;
  emu::News news;
  for (uint32_t i = 0; i < total; ++i) {
    Send(h, kWrite, 0, static_cast<uint8_t>(i));
    if (i % 7 != 0) continue;
    if (!Did(emu::ReadNew(&follower, 16, &news), "ReadNew")) break;
    followed.insert(followed.end(), news.records.begin(), news.records.end());
    lost += news.lost;
    restarted |= news.restarted;
  }
  do {
    if (!Did(emu::ReadNew(&follower, 16, &news), "ReadNew")) break;
    followed.insert(followed.end(), news.records.begin(), news.records.end());
    lost += news.lost;
  } while (news.more || !news.records.empty());
  InterlockedExchange(&whole.stop, 1);
  WaitForSingleObject(thread, 10000);
  CloseHandle(thread);

  ok(followed.size() == total && lost == 0 && !restarted, "followed %u records, %llu lost",
     static_cast<unsigned>(followed.size()), static_cast<unsigned long long>(lost));
  for (size_t i = 0; i < followed.size(); ++i) {
    if (followed[i].sequence != start + i || followed[i].request[2] != static_cast<uint8_t>(i)) {
      ok(false, "followed record %u: %s", static_cast<unsigned>(i),
         emu::Describe(followed[i]).c_str());
      break;
    }
  }
  ok(whole.reads > 0 && whole.bad == 0, "the other thread: %d of %d reads went wrong", whole.bad,
     whole.reads);
  EmuDriverInfo info = {};
  Did(emu::GetInfo(&info), "GetInfo");
  ok(info.protocol == EMU_PROTOCOL_VERSION && info.boards == EMU_BOARD_COUNT &&
         info.log_capacity == EMU_LOG_CAPACITY && info.run == follower.run && info.run != 0,
     "GetInfo: protocol %u, %u boards, %u records, run %llu", info.protocol, info.boards,
     info.log_capacity, static_cast<unsigned long long>(info.run));
  CloseAndWait(h, 2, "long run");
}

// --- the driver's service, stopped, started and its process ended as users and Wine do it

// What the Service Control Manager says of the driver's service; 0 when it cannot be asked.
DWORD ServiceState() {
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service =
      manager ? OpenServiceA(manager, EMU_SERVICE_NAME, SERVICE_QUERY_STATUS) : nullptr;
  SERVICE_STATUS status = {};
  bool asked = service && QueryServiceStatus(service, &status);
  if (service) CloseServiceHandle(service);
  if (manager) CloseServiceHandle(manager);
  return asked ? status.dwCurrentState : 0;
}

// Stops the driver as `sc stop` does and waits until the service says it has stopped; the time
// that took goes to `ms`.
bool StopDriver(DWORD* ms = nullptr) {
  DWORD t0 = GetTickCount();
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = manager ? OpenServiceA(manager, EMU_SERVICE_NAME, SERVICE_STOP) : nullptr;
  SERVICE_STATUS status = {};
  bool stopping = service && ControlService(service, SERVICE_CONTROL_STOP, &status);
  DWORD error = GetLastError();
  if (service) CloseServiceHandle(service);
  if (manager) CloseServiceHandle(manager);
  if (!ok(stopping, "stopping the driver: error %lu", error)) return false;
  DWORD state = ServiceState();
  for (; state != SERVICE_STOPPED && GetTickCount() - t0 < 10000; state = ServiceState())
    Sleep(1);
  if (ms) *ms = GetTickCount() - t0;
  return ok(state == SERVICE_STOPPED, "the driver did not stop: state %lu", state);
}

// The process the driver runs in, a winedevice.exe of its own; 0 when none has it loaded.
DWORD DriverHost() {
  DWORD host = 0;
  HANDLE processes = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32 p = {};
  p.dwSize = sizeof p;
  for (BOOL more = Process32First(processes, &p); more && !host;
       more = Process32Next(processes, &p)) {
    if (_stricmp(p.szExeFile, "winedevice.exe") != 0) continue;
    HANDLE modules = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, p.th32ProcessID);
    MODULEENTRY32 m = {};
    m.dwSize = sizeof m;
    for (BOOL mm = Module32First(modules, &m); mm && !host; mm = Module32Next(modules, &m))
      if (_stricmp(m.szModule, EMU_DRIVER_FILE) == 0) host = p.th32ProcessID;
    CloseHandle(modules);
  }
  CloseHandle(processes);
  return host;
}

// Starts the driver again after it stopped or its process ended, with nothing plugged.
bool StartDriver() {
  emu::Disconnect();
  return Did(emu::Connect(), "starting the driver again") && Did(emu::Reset(), "Reset");
}

// No board has a name: each open fails as for a name that does not exist (a name left behind
// fails with ERROR_PATH_NOT_FOUND while the driver is stopped, and opens once it runs again).
void NoBoardHasAName(const char* when) {
  for (int board = 0; board < EMU_BOARD_COUNT; ++board) {
    HANDLE h = OpenBoard(board);
    DWORD error = GetLastError();
    ok(h == INVALID_HANDLE_VALUE && error == ERROR_FILE_NOT_FOUND,
       "%s: board %d has a name (open: error %lu)", when, board,
       h == INVALID_HANDLE_VALUE ? error : 0);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
}

// What a user sees of a driver that started anew: no board has a name until it is plugged,
// and then every board opens and answers.
void EveryBoardPlugsAndAnswers() {
  NoBoardHasAName("before a plug");
  for (int board = 0; board < EMU_BOARD_COUNT; ++board) {
    if (!Did(emu::Plug(board), "Plug(" + std::to_string(board) + ")")) continue;
    HANDLE h = OpenBoard(board);
    Exchange x = Send(h, kWrite, 1, static_cast<uint8_t>(board));
    ok(x.done && x.returned == 3 && x.answer[2] == board, "board %d: done %d, error %lu", board,
       x.done, x.error);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  Fresh();
}

// Threads that do a round of calls again and again beside a test, as other programs would,
// until the test stops them.
struct Busy {
  void (*round)(int n);  // the thread's nth round
  volatile LONG stop;
  volatile LONG rounds;  // of all threads
  std::vector<HANDLE> threads;
};

DWORD WINAPI KeepBusy(void* context) {
  Busy* b = static_cast<Busy*>(context);
  for (int n = 0; !b->stop; ++n) {
    b->round(n);
    InterlockedIncrement(&b->rounds);
  }
  return 0;
}

// Starts `threads` threads and waits until they have done `rounds` rounds in all.
void StartBusy(Busy* b, int threads, LONG rounds) {
  for (int i = 0; i < threads; ++i)
    b->threads.push_back(CreateThread(nullptr, 0, KeepBusy, b, 0, nullptr));
  for (int i = 0; i < 500 && b->rounds < rounds; ++i)
    Sleep(1);
}

void StopBusy(Busy* b) {
  InterlockedExchange(&b->stop, 1);
  WaitForMultipleObjects(static_cast<DWORD>(b->threads.size()), b->threads.data(), TRUE, 10000);
  for (HANDLE t : b->threads)
    CloseHandle(t);
}

// Another program plugs boards while the driver stops: the plugs that come too late are
// refused and leave no name behind, so the next start offers every board again.
void PlugEveryBoard(int) {
  for (int board = 0; board < EMU_BOARD_COUNT; ++board)
    emu::Plug(board);
}

void TestPlugRacingAStop() {
  constexpr int kTries = 5;
  for (int t = 0; t < kTries; ++t) {
    winetest::Context context("try %d", t);
    Fresh();
    Busy plugger = {PlugEveryBoard, 0, 0, {}};
    StartBusy(&plugger, 1, 2);
    StopDriver();
    StopBusy(&plugger);
    NoBoardHasAName("stopped");
    if (!StartDriver()) return;
    EveryBoardPlugsAndAnswers();
  }
}

// The driver's process ended from outside (killed, or crashed) leaves the names it made: the
// next start takes them over, and `usbuart-emu install` brings a board that answers.
void TestHostEndedFromOutside() {
  Fresh();
  Did(emu::Plug(4), "Plug(4)");
  DWORD pid = DriverHost();
  HANDLE host = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
  if (!ok(host != nullptr, "opening the driver's process %lu: error %lu", pid, GetLastError())) {
    return;
  }
  ok(TerminateProcess(host, 1) && WaitForSingleObject(host, 10000) == WAIT_OBJECT_0,
     "ending the driver's process: error %lu", GetLastError());
  CloseHandle(host);
  emu::Disconnect();
  winetest::Child child;
  if (ok(winetest::Start(winetest::BesideThis("usbuart-emu.exe"), {"install"}, &child),
         "starting usbuart-emu install: error %lu", GetLastError())) {
    DWORD code = winetest::Finish(&child, 30000);
    ok(code == 0, "usbuart-emu install: exit code %lu: %s%s", code, child.out_text.c_str(),
       child.err_text.c_str());
  }
  // The install started the driver again itself, though the services still took it for
  // running: its control device answers with no start of ours.
  HANDLE control = INVALID_HANDLE_VALUE;
  for (DWORD waited = 0; control == INVALID_HANDLE_VALUE && waited < 5000; waited += 50) {
    control = CreateFileA(EMU_CONTROL_PATH, GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (control == INVALID_HANDLE_VALUE) Sleep(50);
  }
  ok(control != INVALID_HANDLE_VALUE, "after usbuart-emu install, no driver runs: error %lu",
     GetLastError());
  if (control != INVALID_HANDLE_VALUE) CloseHandle(control);
  if (!StartDriver()) return;
  EveryBoardPlugsAndAnswers();
}

// Wine unloads a driver while its dispatch thread still calls in (Windows never unloads one
// with open handles): the driver lets nothing reach it once its unload has returned, so a stop
// while programs open boards and the control device ends the driver's process cleanly, every
// time. Wine queues an open and a close for the driver without waiting for it, so that 16
// threads that open and close keep the dispatch thread behind: with an unload that returned at
// once, about one stop in three ended the process with a page fault (one in five with the
// unload of before; none in 100 with 4 threads).
void OpenAndClose(int n) {
  // Mostly the control device, the last device to go.
  HANDLE h = n % 4 == 3 ? OpenBoard(0)
                        : CreateFileA(EMU_CONTROL_PATH, GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                      nullptr);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
}

void TestStopsWithOpensInFlight() {
  constexpr int kStops = 20, kThreads = 16;
  int stops = 0, unclean = 0;
  DWORD longest_ms = 0, t0 = GetTickCount();
  for (int s = 0; s < kStops; ++s) {
    winetest::Context context("stop %d", s);
    if (!StartDriver() || !Did(emu::Plug(0), "Plug(0)")) break;
    DWORD pid = DriverHost();
    HANDLE host = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, pid);
    if (!ok(host != nullptr, "opening the driver's process %lu: error %lu", pid, GetLastError())) {
      break;
    }
    Busy openers = {OpenAndClose, 0, 0, {}};
    StartBusy(&openers, kThreads, 2 * kThreads);
    emu::Disconnect();
    DWORD ms = 0;
    bool stopped = StopDriver(&ms);
    StopBusy(&openers);
    DWORD code = STILL_ACTIVE;
    bool ended =
        WaitForSingleObject(host, 10000) == WAIT_OBJECT_0 && GetExitCodeProcess(host, &code);
    CloseHandle(host);
    unclean += !ended || code != 0;
    ok(ended && code == 0, "the driver's process %s with %08lx", ended ? "ended" : "did not end",
       code);
    if (!stopped) break;
    ++stops;
    if (ms > longest_ms) longest_ms = ms;
  }
  std::printf(
      "stops with opens in flight: %d stops, %d unclean, the longest %lu ms, %lu ms in all\n",
      stops, unclean, longest_ms, GetTickCount() - t0);
  StartDriver();
}

// Where the log's numbers may be moved on: never back, never so far that they could wrap past
// 2^64, to the next number itself without discarding anything, and ahead only over a log that
// holds no record, so that none is discarded.
void TestAdvanceLog() {
  Fresh();
  emu::Plug(2);
  HANDLE h = OpenBoard(2);
  enum Base { kNext, kAbsolute };
  const struct {
    const char* name;
    bool clear;  // the log cleared first
    Base base;
    uint64_t value;  // from the next number, or the number itself
    bool accepted;
  } cases[] = {
      {"behind the next number", false, kNext, ~0ull, false},
      {"to the next number", false, kNext, 0, true},
      {"ahead while records are held", false, kNext, 10, false},
      {"ahead of a cleared log", true, kNext, 10, true},
      {"one past the highest", true, kAbsolute, EMU_LOG_ADVANCE_MAX + 1, false},
      {"to 2^64 - 1", true, kAbsolute, ~0ull, false},
      {"to the highest", true, kAbsolute, EMU_LOG_ADVANCE_MAX, true},
  };
  for (const auto& c : cases) {
    winetest::Context context("%s", c.name);
    Send(h, kWrite, 0, 1);
    if (c.clear) Did(emu::ClearLog(), "ClearLog");
    std::vector<EmuRecord> held = Since(1);
    const uint64_t next = Mark(), to = c.base == kNext ? next + c.value : c.value;
    bool accepted = emu::AdvanceLog(to);
    ok(accepted == c.accepted, "AdvanceLog(%llu) with %llu next: accepted %d",
       static_cast<unsigned long long>(to), static_cast<unsigned long long>(next), accepted);
    std::vector<EmuRecord> kept = Since(1);
    ok(kept.size() == held.size() && (held.empty() || kept[0].sequence == held[0].sequence),
       "%u records held before, %u after", static_cast<unsigned>(held.size()),
       static_cast<unsigned>(kept.size()));
    const uint64_t expected = c.accepted ? to : next;
    Send(h, kWrite, 0, 2);
    std::vector<EmuRecord> log = Since(expected);
    ok(!log.empty() && log[0].sequence == expected, "the next record is #%llu, expected #%llu",
       log.empty() ? 0ull : static_cast<unsigned long long>(log[0].sequence),
       static_cast<unsigned long long>(expected));
  }
  // From the highest on, the numbers go on counting without wrapping.
  for (int i = 0; i < 3; ++i)
    Send(h, kWrite, 0, 3);
  ok(Mark() == EMU_LOG_ADVANCE_MAX + 4, "the next number %llu",
     static_cast<unsigned long long>(Mark()));
  CloseAndWait(h, 2, "advance");
  // Numbers go back to 1 only with a run of their own.
  emu::Disconnect();
  if (StopDriver()) StartDriver();
}

// A driver that starts anew numbers from 1 again, under a run id of its own: a follower sees the
// restart instead of waiting for numbers it has read already.
void TestRestart() {
  Fresh();
  emu::LogReader follower = {};
  Did(emu::StartReading(&follower), "StartReading");
  emu::Plug(0);
  HANDLE h = OpenBoard(0);
  Send(h, kWrite, 0, 1);
  CloseHandle(h);
  const uint64_t run = follower.run;
  emu::Disconnect();
  if (!StopDriver() || !StartDriver()) return;
  emu::Plug(0);
  h = OpenBoard(0);
  Send(h, kWrite, 0, 2);
  CloseAndWait(h, 0, "restart");
  emu::News news;
  bool read = emu::ReadNew(&follower, 100, &news);
  ok(read && news.restarted && follower.run != run && !news.records.empty() &&
         news.records[0].sequence == 1 && news.records[0].kind == EMU_RECORD_OPEN,
     "after the restart: restarted %d, %u records from %llu", news.restarted,
     static_cast<unsigned>(news.records.size()),
     news.records.empty() ? 0ull : static_cast<unsigned long long>(news.records[0].sequence));
}

// --- requests for the log that the driver holds until there is news

// A WaitForNews from a thread of its own, as a reader thread waits.
struct Waiting {
  uint64_t from;
  DWORD timeout_ms;
  HANDLE end;
  emu::NewsWaiter waiter;
  emu::Waited waited;
  DWORD ms;  // how long it waited
  HANDLE thread;
};

DWORD WINAPI WaitFromThread(void* context) {
  Waiting* w = static_cast<Waiting*>(context);
  const DWORD t0 = GetTickCount();
  w->waited = emu::WaitForNews(&w->waiter, w->from, w->timeout_ms, w->end);
  w->ms = GetTickCount() - t0;
  return 0;
}

void StartWaiting(Waiting* w) {
  w->thread = CreateThread(nullptr, 0, WaitFromThread, w, 0, nullptr);
}

bool WaitedBy(Waiting* w, DWORD timeout_ms) {
  const bool ended = WaitForSingleObject(w->thread, timeout_ms) == WAIT_OBJECT_0;
  if (ended) CloseHandle(w->thread);
  return ended;
}

const char* Said(emu::Waited w) {
  return w == emu::Waited::kNews    ? "news"
         : w == emu::Waited::kNone  ? "nothing"
         : w == emu::Waited::kEnded ? "ended"
                                    : "failed";
}

// A wait ends as soon as a record it wants comes, when its time passes, when its caller ends it,
// and at once when the log holds news already; meanwhile it holds nothing else back.
void TestWaitForNews() {
  Fresh();
  emu::Plug(0);
  HANDLE h = OpenBoard(0);
  enum Ending { kRecord, kTimeout, kEnd, kAlready };
  const struct {
    const char* name;
    Ending ending;
    DWORD timeout_ms;
    emu::Waited waited;
  } cases[] = {
      {"a record comes", kRecord, 20000, emu::Waited::kNews},
      {"its time passes", kTimeout, 300, emu::Waited::kNone},
      {"its caller ends it", kEnd, 20000, emu::Waited::kEnded},
      {"news already", kAlready, 20000, emu::Waited::kNews},
  };
  for (const auto& c : cases) {
    winetest::Context context("%s", c.name);
    HANDLE end = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    Waiting w = {Mark() - (c.ending == kAlready ? 1 : 0), c.timeout_ms, end, {}, {}, 0, nullptr};
    StartWaiting(&w);
    if (c.ending == kRecord || c.ending == kEnd) {
      ok(!WaitedBy(&w, 200), "the wait ended by itself");
      // Held, it holds back neither the board nor the control device.
      DWORD t0 = GetTickCount();
      EmuBoardState state = {};
      ok(emu::GetBoard(0, &state) && GetTickCount() - t0 < kPromptMs, "the control device waited");
      if (c.ending == kRecord) Send(h, kRead, 0, 0);
      if (c.ending == kEnd) SetEvent(end);
      t0 = GetTickCount();
      ok(WaitedBy(&w, kPromptMs), "the wait did not end");
      ok(GetTickCount() - t0 < kPromptMs, "it ended %lu ms later", GetTickCount() - t0);
    } else {
      ok(WaitedBy(&w, c.timeout_ms + 5000), "the wait did not end");
    }
    ok(w.waited == c.waited, "it said %s, expected %s", Said(w.waited), Said(c.waited));
    if (c.ending == kTimeout) ok(w.ms + 20 >= c.timeout_ms, "it ended after %lu ms", w.ms);
    if (c.ending == kAlready) ok(w.ms < kPromptMs, "it waited %lu ms", w.ms);
    emu::CloseWaiter(&w.waiter);
    CloseHandle(end);
  }
  // The driver holds so many at once; one more is refused, and the others go on.
  Waiting many[EMU_WAITS_CAPACITY];
  HANDLE end = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  for (Waiting& w : many) {
    w = Waiting{Mark(), 20000, end, {}, {}, 0, nullptr};
    StartWaiting(&w);
  }
  Sleep(300);
  emu::NewsWaiter one_more;
  ok(emu::WaitForNews(&one_more, Mark(), 20000) == emu::Waited::kFailed,
     "a wait beyond %u was held", EMU_WAITS_CAPACITY);
  emu::CloseWaiter(&one_more);
  Send(h, kRead, 0, 0);
  for (Waiting& w : many) {
    ok(WaitedBy(&w, kPromptMs) && w.waited == emu::Waited::kNews, "one of many: %s",
       Said(w.waited));
    emu::CloseWaiter(&w.waiter);
  }
  CloseHandle(end);
  CloseAndWait(h, 0, "waits");
}

// A held wait on the protocol's own terms: its caller cancels it (CancelIoEx) or closes its
// handle, and it ends at once as cancelled; a timeout gives a page of no records.
void TestWaitLogEnds() {
  Fresh();
  enum Ending { kCancel, kClose, kTimeout };
  const struct {
    const char* name;
    Ending ending;
    int32_t status;
  } cases[] = {
      {"cancelled", kCancel, kStatusCancelled},
      {"its handle closed", kClose, kStatusCancelled},
      {"its time passed", kTimeout, 0},
  };
  for (const auto& c : cases) {
    winetest::Context context("%s", c.name);
    HANDLE h = CreateFileA(EMU_CONTROL_PATH, GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED, nullptr);
    OVERLAPPED o = {};
    o.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    EmuLogWait q = {Mark(), c.ending == kTimeout ? 200u : 20000u, 0};
    unsigned char page[sizeof(EmuLogPage) + 4 * sizeof(EmuRecord)];
    std::memset(page, 0xEE, sizeof page);
    BOOL done =
        DeviceIoControl(h, EMU_IOCTL_WAIT_LOG, &q, sizeof q, page, sizeof page, nullptr, &o);
    ok(!done && GetLastError() == ERROR_IO_PENDING, "the wait: done %d, error %lu", done,
       GetLastError());
    ok(WaitForSingleObject(o.hEvent, 100) == WAIT_TIMEOUT, "the wait ended by itself");
    if (c.ending == kCancel) ok(CancelIoEx(h, &o), "CancelIoEx: error %lu", GetLastError());
    if (c.ending == kClose) CloseHandle(h);
    ok(WaitForSingleObject(o.hEvent, 2000) == WAIT_OBJECT_0, "the wait did not end");
    ok(static_cast<int32_t>(o.Internal) == c.status, "it ended with %08lx",
       static_cast<unsigned long>(o.Internal));
    if (c.ending == kTimeout) {
      EmuLogPage header;
      std::memcpy(&header, page, sizeof header);
      ok(o.InternalHigh == sizeof header && header.count == 0 && header.first == q.from,
         "its page: %lu bytes, %u records from %llu", static_cast<unsigned long>(o.InternalHigh),
         header.count, static_cast<unsigned long long>(header.first));
    }
    if (c.ending != kClose) CloseHandle(h);
    CloseHandle(o.hEvent);
  }
  // What the driver refuses of a wait.
  HANDLE h = CreateFileA(EMU_CONTROL_PATH, GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  EmuLogWait too_long = {1, EMU_WAIT_MAX_MS + 1, 0};
  unsigned char page[sizeof(EmuLogPage)];
  DWORD n = 0;
  ok(!DeviceIoControl(h, EMU_IOCTL_WAIT_LOG, &too_long, sizeof too_long, page, sizeof page, &n,
                      nullptr),
     "a wait past %u ms taken", EMU_WAIT_MAX_MS);
  ok(!DeviceIoControl(h, EMU_IOCTL_WAIT_LOG, &too_long, sizeof too_long, page, 8, &n, nullptr),
     "a wait with no room for a page taken");
  CloseHandle(h);
}

// A reader that waits for news in turn, while requests come and its waits are cut short now and
// then, gets every record once, in order.
struct Follower {
  emu::LogReader reader;
  HANDLE end;
  volatile LONG stop;
  std::vector<EmuRecord> records;
  int waits, failures;
};

DWORD WINAPI Follow(void* context) {
  Follower* f = static_cast<Follower*>(context);
  emu::News news;
  while (!f->stop) {
    ++f->waits;
    if (!emu::WaitNew(&f->reader, 64, 100, f->end, &news)) {
      ++f->failures;
      Sleep(10);
      continue;
    }
    ResetEvent(f->end);
    f->records.insert(f->records.end(), news.records.begin(), news.records.end());
  }
  return 0;
}

void TestWaitNewMissesNothing() {
  Fresh();
  emu::Plug(1);
  HANDLE h = OpenBoard(1);
  Follower f = {};
  f.end = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  Did(emu::StartReading(&f.reader), "StartReading");
  const uint64_t from = f.reader.next;
  HANDLE thread = CreateThread(nullptr, 0, Follow, &f, 0, nullptr);
  constexpr int kRequests = 3000;
  for (int i = 0; i < kRequests; ++i) {
    Send(h, kWrite, 0, static_cast<uint8_t>(i));
    if (i % 7 == 0) SetEvent(f.end);  // a wait cut short, maybe just as its page came
    if (i % 500 == 0) Sleep(150);     // and some that end by their time
  }
  for (int i = 0; i < 500 && f.records.size() < kRequests; ++i)
    Sleep(10);
  InterlockedExchange(&f.stop, 1);
  WaitForSingleObject(thread, 10000);
  CloseHandle(thread);
  ok(f.records.size() == kRequests && f.failures == 0, "followed %u records in %d waits, %d failed",
     static_cast<unsigned>(f.records.size()), f.waits, f.failures);
  for (size_t i = 0; i < f.records.size(); ++i) {
    if (f.records[i].sequence != from + i || f.records[i].request[2] != static_cast<uint8_t>(i)) {
      ok(false, "record %u: %s", static_cast<unsigned>(i), emu::Describe(f.records[i]).c_str());
      break;
    }
  }
  emu::CloseWaiter(&f.reader.waiter);
  CloseHandle(f.end);
  CloseAndWait(h, 1, "follower");
}

// A WaitNew from a thread of its own.
struct HeldRead {
  emu::LogReader* reader;
  emu::News news;
  bool read;
  DWORD ms;
};

DWORD WINAPI ReadHeld(void* context) {
  HeldRead* w = static_cast<HeldRead*>(context);
  const DWORD t0 = GetTickCount();
  w->read = emu::WaitNew(w->reader, 16, 20000, nullptr, &w->news);
  w->ms = GetTickCount() - t0;
  return 0;
}

// The driver's stop ends a held wait with the page as it stands: with the records of the
// requests the stop ended, so a follower learns of them.
void TestWaitAtTheStop() {
  Fresh();
  emu::Plug(0);
  Did(emu::LateNext(0, 1, 20000), "arming");
  Sent sent = {OpenBoard(0), {kWrite, 0, 0x42}, {}, 0, nullptr};
  StartSending(&sent);
  ok(WaitHeld(0, 1), "the driver holds %u requests, expected 1", Board(0).held);
  emu::LogReader reader = {};
  Did(emu::StartReading(&reader), "StartReading");
  HeldRead w = {&reader, {}, false, 0};
  HANDLE thread = CreateThread(nullptr, 0, ReadHeld, &w, 0, nullptr);
  // And one that nothing the stop logs is news for: it ends with a page of no records.
  Waiting idle = {Mark() + 1000000, 20000, nullptr, {}, {}, 0, nullptr};
  StartWaiting(&idle);
  Sleep(200);
  emu::Disconnect();
  DWORD stop_ms = 0;
  if (!StopDriver(&stop_ms)) return;
  ok(WaitForSingleObject(thread, 5000) == WAIT_OBJECT_0, "the wait outlived the driver");
  CloseHandle(thread);
  ok(WaitedBy(&idle, 5000) && idle.waited == emu::Waited::kNone,
     "a wait with no news at the stop: %s after %lu ms", Said(idle.waited), idle.ms);
  emu::CloseWaiter(&idle.waiter);
  ok(w.read && w.news.records.size() == 1 && w.news.records[0].request[2] == 0x42 &&
         w.news.records[0].status == kStatusDeviceNotConnected,
     "the last page: read %d, %u records, the first %s", w.read,
     static_cast<unsigned>(w.news.records.size()),
     w.news.records.empty() ? "none" : emu::Describe(w.news.records[0]).c_str());
  ok(SentBy(&sent, 5000) && !sent.x.done, "the held request: done %d", sent.x.done);
  CloseHandle(sent.handle);
  // The next wait reaches the driver's next run.
  if (!StartDriver()) return;
  emu::News news;
  ok(emu::WaitNew(&reader, 16, 50, nullptr, &news) && news.restarted,
     "after the restart: restarted %d", news.restarted);
  emu::CloseWaiter(&reader.waiter);
}

// --- what a driver stop takes with it

// A client that writes and reads board 0 as fast as the board answers, opening it again when the
// driver went away, and counts what reached the driver: the requests that succeeded and those
// that failed as not connected (the driver logs both), apart from those that never got there.
struct FullSpeed {
  volatile LONG stop;
  long done, not_connected, elsewhere;
  // Handles of a driver that went away, closed once the count is taken: a close that the
  // driver's stop still took would be a record beside the requests.
  std::vector<HANDLE> dead;
};

DWORD WINAPI SendFullSpeed(void* context) {
  FullSpeed* f = static_cast<FullSpeed*>(context);
  for (uint8_t i = 0; !f->stop;) {
    HANDLE h = OpenBoard(0);
    if (h == INVALID_HANDLE_VALUE) {
      Sleep(1);
      continue;
    }
    while (!f->stop) {
      ++i;
      const Exchange x = Send(h, i % 2 ? kWrite : kRead, 0, i);
      if (x.done) {
        ++f->done;
      } else if (x.error == ERROR_DEVICE_NOT_CONNECTED) {
        ++f->not_connected;  // the stop unplugged the board: logged
      } else {
        ++f->elsewhere;  // the driver is gone: nothing logged
        break;
      }
    }
    f->dead.push_back(h);
  }
  return 0;
}

// The requests the summary counts for board 0 ("board 0: 3 opens, 1234 requests ..."), or -1.
long SummedRequests(const std::string& output) {
  const size_t end = output.find("usbuart-emu: ended by");
  const size_t line = end == std::string::npos ? end : output.find("\nboard 0: ", end);
  const size_t comma = line == std::string::npos ? line : output.find(", ", line);
  return comma == std::string::npos ? -1 : std::atol(output.c_str() + comma + 2);
}

// The records the summary says were lost in all.
long RecordsLost(const std::string& output) {
  const size_t at = output.find(" lost in all");
  if (at == std::string::npos) return 0;
  const size_t line = output.rfind('\n', at);
  return std::atol(output.c_str() + (line == std::string::npos ? 0 : line + 1));
}

// usbuart-emu's summary counts what the host's requests did across stops of its driver: the
// requests read, and those the stops took said as lost, together what reached the driver. A
// driver whose process was killed could leave no word: usbuart-emu says so, in the summary too.
void TestWhatAStopTakes() {
  Fresh();
  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  // Into a file: a pipe that nobody reads at full speed would hold usbuart-emu back.
  const std::string log = std::string(temp) + "emulator_test_stops.log";
  emu_child::Emu e;
  if (!emu_child::Start(&e, {"0", "--log", log})) return;
  FullSpeed f = {};
  HANDLE client = CreateThread(nullptr, 0, SendFullSpeed, &f, 0, nullptr);
  constexpr int kStops = 4;
  for (int stop = 0; stop < kStops; ++stop) {
    winetest::Context context("stop %d", stop);
    Sleep(700);
    emu::Disconnect();
    if (!emu::StopDriver()) ok(false, "the driver did not stop: error %lu", GetLastError());
    emu_child::WaitFor(&e, "putting the boards back");
  }
  Sleep(700);
  InterlockedExchange(&f.stop, 1);
  WaitForSingleObject(client, 20000);
  CloseHandle(client);
  const DWORD code = winetest::Finish(&e.child, emu_child::kRunMs);
  for (HANDLE h : f.dead)
    CloseHandle(h);
  const std::string& out = e.child.out_text;
  const long counted = SummedRequests(out), lost = RecordsLost(out);
  ok(code == 0, "usbuart-emu ended with %lu: %s", code, e.child.err_text.substr(0, 2000).c_str());
  if (code) {
    size_t at = out.find("time  board  handle");
    for (size_t k = 0; k < 6 && at != std::string::npos; ++k) {
      const size_t note = out.find("  the driver", at + 1);
      if (note == std::string::npos) break;
      ok(false, "note: %s", out.substr(note, 200).c_str());
      at = note;
    }
    ok(false, "its end: %s", out.substr(out.size() > 600 ? out.size() - 600 : 0).c_str());
  }
  ok(f.done > 1000 && f.elsewhere >= kStops,
     "the client: %ld done, %ld not connected, %ld elsewhere", f.done, f.not_connected,
     f.elsewhere);
  // Exact but for the request in flight as the driver's devices went: the driver logged it, and
  // Wine may have answered the client that the device was gone (error 5) before the driver's
  // answer came, at most one a stop.
  const long reached = f.done + f.not_connected;
  ok(counted >= 0 && counted + lost >= reached && counted + lost <= reached + f.elsewhere,
     "usbuart-emu counted %ld requests and %ld lost, the driver got %ld (%ld done, %ld not "
     "connected, and %ld answered as gone); it said:\n%s",
     counted, lost, reached, f.done, f.not_connected, f.elsewhere,
     out.substr(out.size() > 2000 ? out.size() - 2000 : 0).c_str());
  ok(out.find("nothing can tell") == std::string::npos, "a stop said beyond counting");
  std::printf(
      "what %d stops took: %ld requests reached the driver and %ld were answered as "
      "gone; %ld read, %ld said lost\n",
      kStops, reached, f.elsewhere, counted, lost);
  DeleteFileA(log.c_str());
  emu::Connect();

  // The driver's process killed: what it logged last is beyond counting, and said so.
  Fresh();
  if (!emu_child::Start(&e, {"0"})) return;
  HANDLE host = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, DriverHost());
  if (ok(host != nullptr, "opening the driver's process: error %lu", GetLastError())) {
    TerminateProcess(host, 1);
    WaitForSingleObject(host, 10000);
    CloseHandle(host);
    emu_child::WaitFor(&e, "records may be lost: the driver's process ended without a stop");
  }
  winetest::Finish(&e.child, emu_child::kRunMs);
  ok(e.child.out_text.find("records lost when the driver's process ended without a stop: how "
                           "many, nothing can tell") != std::string::npos,
     "the summary said nothing of it:\n%s", e.child.out_text.c_str());
  emu::Disconnect();
  emu::Connect();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--send-held-request") == 0) return SendHeldRequest();
  if (!Did(emu::Connect(), "reaching the emulated board's driver")) {
    return winetest::Finish("emulator");
  }
  int status = winetest::Run("emulator", argc, argv,
                             {{"presence", TestPresence},
                              {"commands", TestCommands},
                              {"read_sources", TestReadSources},
                              {"typed_table", TestTypedTable},
                              {"log_fields", TestLogFields},
                              {"refused", TestRefused},
                              {"faults", TestFaults},
                              {"unplug", TestUnplug},
                              {"what_reaches_the_caller", TestWhatReachesTheCaller},
                              {"log_paging", TestLogPaging},
                              {"follower_across_a_clear", TestFollowerAcrossAClear},
                              {"held_requests", TestHeldRequests},
                              {"cancelled_hold", TestCancelledHold},
                              {"close_while_held", TestCloseWhileHeld},
                              {"cancel_io_while_held", TestCancelIoWhileHeld},
                              {"wait_for_news", TestWaitForNews},
                              {"wait_log_ends", TestWaitLogEnds},
                              {"wait_new_misses_nothing", TestWaitNewMissesNothing},
                              {"wait_at_the_stop", TestWaitAtTheStop},
                              {"what_a_stop_takes", TestWhatAStopTakes},
                              {"long_run", TestLongRun},
                              {"advance_log", TestAdvanceLog},
                              {"restart", TestRestart},
                              {"plug_racing_a_stop", TestPlugRacingAStop},
                              {"host_ended_from_outside", TestHostEndedFromOutside},
                              {"stops_with_opens_in_flight", TestStopsWithOpensInFlight}});
  emu::Reset();  // leave no board behind for the programs that follow
  emu::Disconnect();
  return status;
}
