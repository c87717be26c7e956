// The real DLL end to end: called as the host calls it, talking through Windows to the emulated
// board. Every step is checked against the independent model of a step (the requests the board
// receives, the area and the outputs, all bit for bit), and the tables add the exact bytes for
// the cases that matter: the first step, a step without change, one level, the port bytes, the
// board numbers, absent boards, two boards, the close, the open's rights, handles that are not
// the library's, and an instance area that comes back in another process.
#include <windows.h>
#include <winternl.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "emulator/emu_client.h"
#include "model/step.h"
#include "tests/wine/board_steps.h"
#include "tests/wine/wine_test.h"
#include "tools/host/plugin_host.h"

namespace {

using winetest::Did;
using winetest::Fresh;
using winetest::Mark;
using winetest::OpenBoard;
using winetest::Since;

using model::Value;

constexpr int kInputs = 36, kOutputs = 12, kUsedSlots = 41;
constexpr int kAreaSlots = 48, kOutputSpace = 16;  // room beyond what the DLL may write
constexpr int kDeviceHandle = 30, kDeviceNumber = 40;
constexpr int kAbsent = -1;  // the board to expect for an open that must fail
constexpr uint8_t kRead = 20, kWrite = 21, kRegister = 23;

// CreateFile always adds the right to read attributes: GENERIC_WRITE alone becomes 0x120196.
constexpr ACCESS_MASK kWriteOnlyGranted = FILE_GENERIC_WRITE | FILE_READ_ATTRIBUTES;
constexpr uint32_t kFileSynchronousIoNonalert = 0x20, kFileOpen = 1;

using model::kFive;
using model::kInvalidHandle;
using model::kMinusOne;
using model::kZero;
using model::Make;

const Value kUntouched = Make(0x1234, 0x5555AAAA5555AAAA);

const long double kInf = std::numeric_limits<long double>::infinity();
const long double kNaN = std::numeric_limits<long double>::quiet_NaN();

struct Request {
  uint8_t bytes[3];
};

std::string Text(const uint8_t* r) {
  return std::to_string(r[0]) + " " + std::to_string(r[1]) + " " + std::to_string(r[2]);
}

// ---- The host's side: one component, the driver's log, the library's carried bytes ----

Plugin plugin;

struct Part {
  Value inputs[kInputs];
  Value outputs[kOutputSpace];
  Value area[kAreaSlots];
};

// A component whose area holds only its DeviceNumber and markers, with all inputs at 0.0.
void Init(Part* p, long double device_number) {
  for (Value& v : p->inputs)
    v = kZero;
  for (Value& v : p->outputs)
    v = kUntouched;
  for (Value& v : p->area)
    v = kUntouched;
  p->area[kDeviceNumber] = model::Store(device_number);
}

void Set(Part* p, int channel, long double value) { p->inputs[channel] = model::Store(value); }

// A digital group's pins at 5.0 or 0.0 by the bits of `pattern`.
void SetPattern(Part* p, int first, int count, unsigned pattern) {
  for (int i = 0; i < count; ++i)
    Set(p, first + i, (pattern >> i & 1) ? 5.0L : 0.0L);
}

uint32_t StoredHandle(const Part& p) {
  return static_cast<uint32_t>(model::Round(model::Load(p.area[kDeviceHandle])));
}

// The library's module-wide bytes as the host can follow them: the value byte of the latest
// write, which reads carry, and byte 1 of the latest answer, which a failed read returns. Zero
// when the DLL is loaded.
struct Carried {
  uint8_t value_byte;
  uint8_t last_answer;
} carried;

void Dump(const char* name, const std::vector<EmuRecord>& records) {
  for (const EmuRecord& r : records)
    ok(false, "%s: logged %s", name, emu::Describe(r).c_str());
}

// SimStart, expecting it to open `board` (kAbsent: no board): the driver's open record with the
// library's open arguments, the handle's granted rights, and the slots it must set. Returns the
// driver's id of the new handle (0 for none).
uint32_t StartChecked(const std::string& name, Part* p, int board) {
  const char* n = name.c_str();
  Value want[kAreaSlots];
  std::memcpy(want, p->area, sizeof want);
  model::Start(want);
  uint32_t mark = Mark();
  CallEntry(plugin.SimStart(), 0, 0, Arg(p->area));
  std::vector<EmuRecord> log = Since(mark);
  uint32_t handle = StoredHandle(*p);
  uint32_t file = 0;
  if (board == kAbsent) {
    ok(log.empty(), "%s: SimStart of an absent board logged %u records", n,
       static_cast<unsigned>(log.size()));
    want[kDeviceHandle] = kInvalidHandle;
  } else {
    const EmuRecord* r = log.size() == 1 ? &log[0] : nullptr;
    if (ok(r && r->kind == EMU_RECORD_OPEN && r->board == board && r->status == 0,
           "%s: SimStart should open board %d and nothing else", n, board)) {
      file = r->file_id;
      // Wine passes no desired access (0) and no disposition; where they come, they must be the
      // library's. The share mode and the options arrive as given.
      bool write_only = r->access == 0 || ((r->access & FILE_WRITE_DATA) &&
                                           !(r->access & (FILE_READ_DATA | GENERIC_READ)));
      uint32_t disposition = r->options >> 24;
      ok(r->share == FILE_SHARE_WRITE && write_only &&
             (disposition == 0 || disposition == kFileOpen) &&
             (r->options & kFileSynchronousIoNonalert),
         "%s: open arguments %s", n, emu::Describe(*r).c_str());
    } else {
      Dump(n, log);
    }
    // The rights the handle got, read from the handle the DLL stored.
    PUBLIC_OBJECT_BASIC_INFORMATION info = {};
    ULONG length = 0;
    NTSTATUS status = NtQueryObject(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(handle)),
                                    ObjectBasicInformation, &info, sizeof info, &length);
    ok(status == 0 && info.GrantedAccess == kWriteOnlyGranted,
       "%s: handle %lu: status %08lx, granted access %08lx, expected %08lx", n,
       static_cast<unsigned long>(handle), static_cast<unsigned long>(status),
       static_cast<unsigned long>(info.GrantedAccess),
       static_cast<unsigned long>(kWriteOnlyGranted));
    ok(handle != 0xFFFFFFFF && handle != 0, "%s: DeviceHandle %s", n,
       Hex(p->area[kDeviceHandle]).c_str());
    // Opened without security attributes, so no child process inherits it.
    DWORD flags = 0;
    bool known = GetHandleInformation(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(handle)),
                                      &flags) != FALSE;
    ok(known && !(flags & HANDLE_FLAG_INHERIT), "%s: handle %lu: known %d, flags %lx", n,
       static_cast<unsigned long>(handle), known, flags);
    want[kDeviceHandle] = model::Store(static_cast<long double>(handle));
  }
  for (int k = 0; k < kAreaSlots; ++k) {
    ok(Same(p->area[k], want[k]), "%s: after SimStart slot %d is %s, expected %s", n, k,
       Hex(p->area[k]).c_str(), Hex(want[k]).c_str());
  }
  return file;
}

// One Calculate, checked against the model: exactly its requests reach `board` through the
// handle the driver knows as `file` (nothing at all when `file` is 0), and the area and the 12
// outputs are what the model gives for the answers. Returns what the driver logged.
std::vector<EmuRecord> CheckedStep(const std::string& name, Part* p, int board, uint32_t file) {
  const char* n = name.c_str();
  Value before[kAreaSlots];
  std::memcpy(before, p->area, sizeof before);
  for (Value& v : p->outputs)
    v = kUntouched;
  uint32_t mark = Mark();
  CallEntry(plugin.Calculate(), Arg(p->inputs), Arg(p->outputs), Arg(p->area));
  std::vector<EmuRecord> log = Since(mark);

  model::Step step = model::Calculate(p->inputs, before, &carried.value_byte);
  const size_t expected = file ? step.requests.size() : 0;
  bool as_predicted = log.size() == expected;
  uint8_t port[2] = {carried.last_answer, carried.last_answer};
  for (size_t i = 0; i < log.size(); ++i) {
    const EmuRecord& r = log[i];
    if (i < expected) {
      as_predicted &= r.kind == EMU_RECORD_REQUEST && r.board == board && r.file_id == file &&
                      r.code == 4 && r.in_size == 3 && r.out_size == 3 && r.status == 0 &&
                      r.information == 3 && std::memcmp(r.request, step.requests[i].bytes, 3) == 0;
    }
    if (r.kind == EMU_RECORD_REQUEST && r.status == 0 && r.information >= 2) {
      carried.last_answer = r.response[1];
    }
    if (r.request[0] == kRead && r.request[1] < 2) port[r.request[1]] = carried.last_answer;
  }
  if (!ok(as_predicted,
          "%s: the %u records logged are not the %u requests to board %d that the "
          "model predicts",
          n, static_cast<unsigned>(log.size()), static_cast<unsigned>(expected), board)) {
    for (size_t i = 0; i < expected; ++i)
      ok(false, "%s: predicted %s", n, Text(step.requests[i].bytes).c_str());
    Dump(n, log);
  }
  for (int k = 0; k < kAreaSlots; ++k) {
    const Value& want = k < kUsedSlots ? step.area[k] : before[k];
    ok(Same(p->area[k], want), "%s: slot %d is %s, expected %s", n, k, Hex(p->area[k]).c_str(),
       Hex(want).c_str());
  }
  Value outputs[kOutputs];
  model::Outputs(port[0], port[1], outputs);
  for (int i = 0; i < kOutputSpace; ++i) {
    const Value& want = i < kOutputs ? outputs[i] : kUntouched;
    ok(Same(p->outputs[i], want), "%s: output %d is %s, expected %s", n, i,
       Hex(p->outputs[i]).c_str(), Hex(want).c_str());
  }
  return log;
}

// SimStop: the driver sees the close of `file` and nothing else (nothing at all for 0), and
// no slot changes.
void StopChecked(const std::string& name, Part* p, int board, uint32_t file) {
  const char* n = name.c_str();
  Value before[kAreaSlots];
  std::memcpy(before, p->area, sizeof before);
  uint32_t mark = Mark();
  CallEntry(plugin.SimStop(), 0, 0, Arg(p->area));
  if (file) {
    // The close reaches the driver about a millisecond after CloseHandle returns.
    EmuRecord close = {};
    ok(emu::WaitForClose(board, mark, file, 2000, &close), "%s: SimStop did not close board %d", n,
       board);
  }
  std::vector<EmuRecord> log = Since(mark);
  if (!ok(log.size() == (file ? 1u : 0u), "%s: SimStop logged %u records", n,
          static_cast<unsigned>(log.size()))) {
    Dump(n, log);
  }
  for (int k = 0; k < kAreaSlots; ++k) {
    ok(Same(p->area[k], before[k]), "%s: SimStop changed slot %d to %s", n, k,
       Hex(p->area[k]).c_str());
  }
}

bool SameRequests(const std::vector<EmuRecord>& log, const std::vector<Request>& want) {
  if (log.size() != want.size()) return false;
  for (size_t i = 0; i < log.size(); ++i) {
    if (std::memcmp(log[i].request, want[i].bytes, 3) != 0) return false;
  }
  return true;
}

// ---- The tables ----

// The inputs of the first step: every group and level differs from what SimStart left, with
// the threshold and rounding edges among them.
void FirstInputs(Part* p) {
  const long double w0[8] = {2.5L, 2.5000001L, kNaN, kInf, 5.0L, -kInf, 3.0L, 0.0L};  // 0x5A
  for (int i = 0; i < 8; ++i)
    Set(p, i, w0[i]);
  SetPattern(p, 8, 4, 0x9);
  SetPattern(p, 12, 8, 0x0F);
  SetPattern(p, 20, 4, 0x5);
  const long double levels[12] = {254.5L, 253.5L, -3.0L, 300.0L, 1.5L, 0.5L,
                                  kNaN,   255.4L, 7.0L,  8.5L,   kInf, 100.2L};
  for (int i = 0; i < 12; ++i)
    Set(p, 24 + i, levels[i]);
}

// Moves that keep every pattern and level as it is.
void SameValues(Part* p) {
  Set(p, 1, 4.0L);     // W01 stays high
  Set(p, 12, 3.0L);    // PU00 stays high
  Set(p, 24, 254.4L);  // IS00 stays 254
  Set(p, 35, 99.8L);   // IS13 stays 100
}

void Input27(Part* p) { Set(p, 27, 128.0L); }  // IS03: 255 before

void TestSteps() {
  Fresh();
  emu::Plug(0);
  static Part part;
  Init(&part, 0);
  uint32_t file = StartChecked("steps", &part, 0);

  const uint8_t A5 = 0xA5, F0 = 0xF0;
  const struct {
    const char* name;
    void (*change)(Part*);
    int port0, port1;  // bytes the ports read from this step on; -1: as before
    std::vector<Request> requests;
    uint8_t r0, r1;  // the output patterns
  } steps[] = {
      {"first step",
       FirstInputs,
       -1,
       -1,
       {{{kRegister, 16, 0xF0}},
        {{kRegister, 17, 0x0A}},
        {{kRegister, 0, 254}},
        {{kRegister, 1, 254}},
        {{kRegister, 2, 0}},
        {{kRegister, 3, 255}},
        {{kRegister, 4, 2}},
        {{kRegister, 5, 0}},
        {{kRegister, 6, 0}},
        {{kRegister, 7, 255}},
        {{kRegister, 8, 7}},
        {{kRegister, 9, 8}},
        {{kRegister, 10, 255}},
        {{kRegister, 11, 100}},
        {{kWrite, 0, 0x5A}},
        {{kWrite, 1, 0x09}},
        {{kRead, 0, 0x09}},
        {{kRead, 1, 0x09}}},
       0x5A,
       0x9},
      {"no change", nullptr, -1, -1, {{{kRead, 0, 0x09}}, {{kRead, 1, 0x09}}}, 0x5A, 0x9},
      {"same patterns and levels",
       SameValues,
       -1,
       -1,
       {{{kRead, 0, 0x09}}, {{kRead, 1, 0x09}}},
       0x5A,
       0x9},
      {"only input 27",
       Input27,
       -1,
       -1,
       {{{kRegister, 3, 128}}, {{kRead, 0, 128}}, {{kRead, 1, 128}}},
       0x5A,
       0x9},
      {"ports read A5 and F0", nullptr, A5, F0, {{{kRead, 0, 128}}, {{kRead, 1, 128}}}, A5, 0x0},
  };
  for (const auto& s : steps) {
    if (s.change) s.change(&part);
    if (s.port0 >= 0) emu::SetReadByte(0, 0, static_cast<uint8_t>(s.port0));
    if (s.port1 >= 0) emu::SetReadByte(0, 1, static_cast<uint8_t>(s.port1));
    std::vector<EmuRecord> log = CheckedStep(s.name, &part, 0, file);
    if (!ok(SameRequests(log, s.requests), "%s: the board received %u requests, expected %u",
            s.name, static_cast<unsigned>(log.size()), static_cast<unsigned>(s.requests.size()))) {
      for (const EmuRecord& r : log)
        ok(false, "%s: received %s", s.name, Text(r.request).c_str());
    }
    for (int i = 0; i < kOutputs; ++i) {
      bool high = i < 8 ? (s.r0 >> i & 1) : (s.r1 >> (i - 8) & 1);
      ok(Same(part.outputs[i], high ? kFive : kZero), "%s: output %d is %s", s.name, i,
         Hex(part.outputs[i]).c_str());
    }
  }
  StopChecked("steps", &part, 0, file);
}

void TestDeviceNumbers() {
  const struct {
    const char* name;
    long double number;
    int board;
  } cases[] = {
      {"DeviceNumber 3.0", 3.0L, 3},       {"DeviceNumber 2.5", 2.5L, 2},
      {"DeviceNumber 3.5", 3.5L, 4},       {"DeviceNumber -0.5", -0.5L, 0},
      {"DeviceNumber 9.4999", 9.4999L, 9},
  };
  for (const auto& c : cases) {
    Fresh();
    for (int board : {0, 2, 3, 4, 9})
      emu::Plug(board);
    static Part part;
    Init(&part, c.number);
    FirstInputs(&part);
    uint32_t file = StartChecked(c.name, &part, c.board);
    CheckedStep(c.name, &part, c.board, file);
    StopChecked(c.name, &part, c.board, file);
  }
}

// The open fails: the handle says so, the shadows move all the same, and nothing is sent.
void TestAbsentBoard() {
  Fresh();
  emu::Plug(0);
  static Part part;
  Init(&part, 1);
  StartChecked("absent board", &part, kAbsent);
  ok(Same(part.area[kDeviceHandle], kInvalidHandle), "absent board: DeviceHandle %s",
     Hex(part.area[kDeviceHandle]).c_str());
  FirstInputs(&part);
  CheckedStep("absent board, first step", &part, kAbsent, 0);
  ok(Same(part.area[0], model::Store(0x5A)) && Same(part.area[13], model::Store(255)),
     "absent board: LastW0 %s, LastIS0[3] %s", Hex(part.area[0]).c_str(),
     Hex(part.area[13]).c_str());
  CheckedStep("absent board, second step", &part, kAbsent, 0);
  Input27(&part);
  CheckedStep("absent board, a level changed", &part, kAbsent, 0);
  StopChecked("absent board", &part, kAbsent, 0);
}

void PatternA(Part* p) { SetPattern(p, 0, 8, 0x77); }
void LevelsB(Part* p) {
  Set(p, 32, 12.0L);
  Set(p, 33, 34.0L);
}
void PullUpsA(Part* p) { SetPattern(p, 12, 8, 0xC3); }
void PortB(Part* p) { SetPattern(p, 8, 4, 0x6); }

// Two components on two boards, called in turn: every request goes to its own board, and the
// value byte of reads is the latest write's, whichever component made it.
void TestTwoBoards() {
  Fresh();
  emu::Plug(0);
  emu::Plug(3);
  emu::SetReadByte(3, 0, 0x3C);
  emu::SetReadByte(3, 1, 0x0A);
  static Part parts[2];
  Init(&parts[0], 0);
  Init(&parts[1], 3);
  FirstInputs(&parts[1]);
  const int boards[2] = {0, 3};
  uint32_t files[2];
  files[0] = StartChecked("two boards, A", &parts[0], 0);
  files[1] = StartChecked("two boards, B", &parts[1], 3);
  const struct {
    const char* name;
    int part;
    void (*change)(Part*);
    int read_value;  // the value byte the reads must carry, or -1
  } steps[] = {
      {"A first", 0, PatternA, 0x00},  // A's W1 write of 0 is its last
      {"B first", 1, nullptr, 0x09},
      {"A pattern only", 0, PullUpsA, 255 - 0xC3},
      {"B nothing changed", 1, nullptr, 255 - 0xC3},
      {"B levels", 1, LevelsB, 34},
      {"A nothing changed", 0, nullptr, 34},
      {"B port 1", 1, PortB, 0x6},
  };
  for (const auto& s : steps) {
    Part* p = &parts[s.part];
    if (s.change) s.change(p);
    std::vector<EmuRecord> log = CheckedStep(s.name, p, boards[s.part], files[s.part]);
    if (s.read_value >= 0 && log.size() >= 2) {
      const EmuRecord& last = log.back();
      ok(last.request[0] == kRead && last.request[2] == s.read_value,
         "%s: the last read carried %u, expected %d", s.name, last.request[2], s.read_value);
    }
  }
  StopChecked("two boards, A", &parts[0], 0, files[0]);
  StopChecked("two boards, B", &parts[1], 3, files[1]);
}

// One board working, one absent: the absent one's reads return byte 1 of the latest answer,
// which is the working board's port-1 byte.
void TestWorkingAndAbsent() {
  Fresh();
  emu::Plug(0);
  static Part working, absent;
  Init(&working, 0);
  Init(&absent, 6);
  uint32_t file = StartChecked("working and absent, working", &working, 0);
  StartChecked("working and absent, absent", &absent, kAbsent);
  const struct {
    const char* name;
    uint8_t port0, port1;
  } cases[] = {
      {"port bytes 5A 03", 0x5A, 0x03},
      {"port bytes 5A C6", 0x5A, 0xC6},
      {"port bytes 00 FF", 0x00, 0xFF},
  };
  for (const auto& c : cases) {
    emu::SetReadByte(0, 0, c.port0);
    emu::SetReadByte(0, 1, c.port1);
    CheckedStep(std::string(c.name) + ", working", &working, 0, file);
    CheckedStep(std::string(c.name) + ", absent", &absent, kAbsent, 0);
    for (int i = 0; i < kOutputs; ++i) {
      bool high = c.port1 >> (i < 8 ? i : i - 8) & 1;
      ok(Same(absent.outputs[i], high ? kFive : kZero), "%s: absent's output %d is %s", c.name, i,
         Hex(absent.outputs[i]).c_str());
    }
  }
  StopChecked("working and absent, working", &working, 0, file);
  StopChecked("working and absent, absent", &absent, kAbsent, 0);
}

// A handle of the host's own, opened until Windows hands out `wanted` again (it gives the lowest
// free number, so this comes quickly). The handles opened on the way stay open in `spare`, so
// that the number can come round; `files` gets the driver's ids of all board handles opened.
HANDLE OpenOwn(bool board, uint32_t wanted, std::vector<HANDLE>* spare,
               std::vector<uint32_t>* files) {
  static int count = 0;
  for (int attempt = 0; attempt < 64; ++attempt) {
    uint32_t mark = Mark();
    HANDLE h;
    if (board) {
      h = OpenBoard(0);
    } else {
      char path[MAX_PATH];
      GetTempPathA(MAX_PATH, path);
      std::string file = std::string(path) + "e2e_own_" + std::to_string(GetCurrentProcessId()) +
                         "_" + std::to_string(count++) + ".tmp";
      h = CreateFileA(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                      FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    }
    if (h == INVALID_HANDLE_VALUE) return h;
    for (const EmuRecord& r : Since(mark))
      files->push_back(r.file_id);
    if (static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h)) == wanted) return h;
    spare->push_back(h);
  }
  return INVALID_HANDLE_VALUE;
}

// The host's own handle still does its job: a file reads back what was written to it, a board
// handle carries a request.
bool Works(HANDLE h, bool board) {
  if (board) {
    uint8_t request[3] = {kWrite, 1, 0x42}, answer[3] = {};
    DWORD n = 0;
    return DeviceIoControl(h, 4, request, 3, answer, 3, &n, nullptr) && n == 3;
  }
  const char text[] = "own";
  char back[sizeof text] = {};
  DWORD n = 0;
  return SetFilePointer(h, 0, nullptr, FILE_BEGIN) == 0 && WriteFile(h, text, 3, &n, nullptr) &&
         SetFilePointer(h, 0, nullptr, FILE_BEGIN) == 0 && ReadFile(h, back, 3, &n, nullptr) &&
         n == 3 && std::memcmp(text, back, 3) == 0;
}

// Closes the host's handles and waits until the driver has seen every board handle close, so
// that no late close lands in the next case's log.
void CloseOwn(HANDLE own, const std::vector<HANDLE>& spare, const std::vector<uint32_t>& files) {
  uint32_t mark = Mark();
  if (own != INVALID_HANDLE_VALUE) CloseHandle(own);
  for (HANDLE h : spare)
    CloseHandle(h);
  for (uint32_t file : files)
    ok(emu::WaitForClose(0, mark, file), "the host's board handle %u did not close", file);
}

bool Contains(const std::vector<uint32_t>& files, uint32_t file) {
  for (uint32_t f : files) {
    if (f == file) return true;
  }
  return false;
}

// After SimStop the handle's number is free, and the host's next handle may get it. A stale
// Calculate or SimStop must leave that handle alone: nothing reaches the driver from the
// library, nothing is closed, and the handle keeps working.
void TestHandlesNotTheLibrarys() {
  const struct {
    const char* name;
    bool board;  // the host's own handle is on board 0; otherwise a file
    bool stop;   // the stale call: SimStop; otherwise Calculate
  } cases[] = {
      {"own file, then Calculate", false, false},
      {"own file, then SimStop", false, true},
      {"own board handle, then Calculate", true, false},
      {"own board handle, then SimStop", true, true},
  };
  for (const auto& c : cases) {
    Fresh();
    emu::Plug(0);
    static Part part;
    Init(&part, 0);
    uint32_t file = StartChecked(c.name, &part, 0);
    FirstInputs(&part);
    CheckedStep(c.name, &part, 0, file);
    StopChecked(c.name, &part, 0, file);

    std::vector<HANDLE> spare;
    std::vector<uint32_t> files;
    HANDLE own = OpenOwn(c.board, StoredHandle(part), &spare, &files);
    if (own == INVALID_HANDLE_VALUE) {
      // Then the case still shows that nothing reaches the driver, though not through a reused
      // number.
      std::printf("%s: handle %lu was not handed out again\n", c.name,
                  static_cast<unsigned long>(StoredHandle(part)));
      if (!spare.empty()) {
        own = spare.back();
        spare.pop_back();
      }
    }
    if (!ok(own != INVALID_HANDLE_VALUE, "%s: the host could not open a handle", c.name)) continue;
    uint32_t mark = Mark();
    if (c.stop) {
      CallEntry(plugin.SimStop(), 0, 0, Arg(part.area));
    } else {
      Input27(&part);
      SetPattern(&part, 0, 8, 0x11);
      CheckedStep(c.name, &part, 0, 0);
    }
    ok(Works(own, c.board), "%s: the host's handle no longer works: error %lu", c.name,
       GetLastError());
    CloseOwn(own, spare, files);
    // Only the host's own handles show in the log: its request, and its closes.
    std::vector<EmuRecord> log = Since(mark);
    size_t requests = 0, foreign = 0;
    for (const EmuRecord& r : log) {
      requests += r.kind == EMU_RECORD_REQUEST;
      foreign += !Contains(files, r.file_id) || r.kind == EMU_RECORD_OPEN;
    }
    if (!ok(requests == (c.board ? 1u : 0u) && foreign == 0 &&
                log.size() == requests + files.size(),
            "%s: %u requests, %u records of other handles, %u in all", c.name,
            static_cast<unsigned>(requests), static_cast<unsigned>(foreign),
            static_cast<unsigned>(log.size()))) {
      Dump(c.name, log);
    }
  }
}

// ---- An instance area that comes back in another process ----

const char kChildSwitch[] = "--saved-area";

struct SavedArea {
  Value inputs[kInputs];
  Value area[kAreaSlots];
};

// In the child: the area a run left, loaded into a new host process with the board still there.
// Until SimStart, nothing reaches the board, not even through a handle of this process that has
// the number the area names; SimStart then opens the board anew and the first step sends all.
int SavedAreaChild(const char* file) {
  if (!Did(emu::Connect(), "child: reaching the driver")) return winetest::Finish("e2e child");
  const char* missing = "";
  bool loaded = LoadPlugin(kPluginFile, &plugin, &missing);
  if (!ok(loaded, "child: %s is missing", missing)) {
    return winetest::Finish("e2e child");
  }
  SavedArea saved = {};
  FILE* f = std::fopen(file, "rb");
  bool read = f && std::fread(&saved, sizeof saved, 1, f) == 1;
  if (f) std::fclose(f);
  if (!ok(read, "child: cannot read %s", file)) return winetest::Finish("e2e child");
  static Part part;
  Init(&part, 0);
  std::memcpy(part.inputs, saved.inputs, sizeof part.inputs);
  std::memcpy(part.area, saved.area, sizeof part.area);

  // A board handle of this process with the number the area names, where it can be had.
  std::vector<HANDLE> spare;
  std::vector<uint32_t> files;
  HANDLE own = OpenOwn(true, StoredHandle(part), &spare, &files);
  if (own == INVALID_HANDLE_VALUE) {
    std::printf("child: handle %lu is not free in this process\n",
                static_cast<unsigned long>(StoredHandle(part)));
  }
  uint32_t mark = Mark();
  CheckedStep("child, Calculate before SimStart", &part, 0, 0);
  CallEntry(plugin.SimStop(), 0, 0, Arg(part.area));
  const bool own_request = own != INVALID_HANDLE_VALUE;
  if (own_request) ok(Works(own, true), "child: the host's own board handle no longer works");
  std::vector<EmuRecord> log = Since(mark);
  if (!ok(log.size() == (own_request ? 1u : 0u) &&
              (!own_request ||
               (log[0].kind == EMU_RECORD_REQUEST && Contains(files, log[0].file_id))),
          "child: %u records before SimStart", static_cast<unsigned>(log.size()))) {
    Dump("child", log);
  }

  uint32_t file_id = StartChecked("child, SimStart", &part, 0);
  log = CheckedStep("child, first step", &part, 0, file_id);
  ok(log.size() == 18, "child: the first step after SimStart sent %u requests",
     static_cast<unsigned>(log.size()));
  StopChecked("child, SimStop", &part, 0, file_id);
  CloseOwn(own, spare, files);
  return winetest::Finish("e2e child");
}

void TestSavedArea() {
  Fresh();
  emu::Plug(0);
  static Part part;
  Init(&part, 0);
  uint32_t file = StartChecked("saved area", &part, 0);
  FirstInputs(&part);
  CheckedStep("saved area", &part, 0, file);
  StopChecked("saved area", &part, 0, file);
  SetPattern(&part, 0, 8, 0xA5);  // a change a stale step would send

  SavedArea saved;
  std::memcpy(saved.inputs, part.inputs, sizeof saved.inputs);
  std::memcpy(saved.area, part.area, sizeof saved.area);
  char dir[MAX_PATH], path[MAX_PATH];
  GetTempPathA(MAX_PATH, dir);
  GetTempFileNameA(dir, "e2e", 0, path);
  FILE* f = std::fopen(path, "wb");
  bool written = f && std::fwrite(&saved, sizeof saved, 1, f) == 1;
  if (f) std::fclose(f);
  if (!ok(written, "saved area: cannot write %s", path)) return;

  char exe[MAX_PATH];
  GetModuleFileNameA(nullptr, exe, MAX_PATH);
  std::string command = std::string("\"") + exe + "\" " + kChildSwitch + " \"" + path + "\"";
  // The child reports into the same output as this process.
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  std::fflush(stdout);
  std::fflush(stderr);
  PROCESS_INFORMATION process = {};
  std::vector<char> line(command.begin(), command.end());
  line.push_back('\0');
  if (Did(CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                         &startup, &process),
          "saved area: starting the second host process")) {
    WaitForSingleObject(process.hProcess, 60000);
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    ok(code == 0, "saved area: the second host process failed (exit code %lu)", code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  DeleteFileA(path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], kChildSwitch) == 0) return SavedAreaChild(argv[2]);
  if (!Did(emu::Connect(), "reaching the emulated board's driver")) {
    return winetest::Finish("e2e_test");
  }
  const char* missing = "";
  bool loaded = LoadPlugin(kPluginFile, &plugin, &missing);
  if (!ok(loaded, "%s is missing", missing)) {
    return winetest::Finish("e2e_test");
  }
  TestSteps();
  TestDeviceNumbers();
  TestAbsentBoard();
  TestTwoBoards();
  TestWorkingAndAbsent();
  TestHandlesNotTheLibrarys();
  TestSavedArea();
  emu::Reset();  // leave no board behind for the programs that follow
  emu::Disconnect();
  return winetest::Finish("e2e_test");
}
