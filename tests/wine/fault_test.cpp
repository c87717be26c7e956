// Faults under Wine, case by case: boards pulled in the middle of a run and plugged back, requests
// that fail, answer short or answer late, and opens that fail. In every case the host gets
// control back (no later than the board's own delay allows), all 12 outputs are written in every
// step, the read bytes follow the response buffer's rules, and the process holds the handles it
// should and no others.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "emulator/emu_client.h"
#include "model/step.h"
#include "tests/wine/board_steps.h"
#include "tests/wine/handle_count.h"
#include "tests/wine/wine_test.h"
#include "tools/host/plugin_host.h"

namespace {

using model::Value;

constexpr uint8_t kRead = 20, kWrite = 21;
constexpr uint8_t kUntouched = 0xEE;
constexpr uint32_t kInvalidHandle = 0xFFFFFFFF;
constexpr DWORD kNoHangMs = 1000;  // what a step may take beyond the delays injected

using winetest::Mark;
using winetest::Since;

DWORD Handles() { return winetest::OpenHandleCount(); }

DWORD Milliseconds(const LARGE_INTEGER& t0, const LARGE_INTEGER& t1) {
  LARGE_INTEGER f;
  QueryPerformanceFrequency(&f);
  return static_cast<DWORD>((t1.QuadPart - t0.QuadPart) * 1000 / f.QuadPart);
}

// What reaches the caller's answer buffer when a board request fails or answers short: the
// rules below rest on it. Wine copies exactly as many bytes as the driver completed with (the
// request's Information) and leaves the rest of the buffer alone; a failed request copies none
// and leaves even the returned count as it was.
void TestWhatWineCopies() {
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

// --- the library under faults, as the host drives it

// Component c drives board c + 1. Set 0 and set 1 differ in every group and every level, so a
// step from one to the other sends all 18 requests; their port bytes are W0 and W1.
constexpr int kComponents = 2;
constexpr uint8_t kW0[2] = {0xA5, 0x3C}, kW1[2] = {0x9, 0x6};
int BoardOf(int component) { return component + 1; }

Value inputs[2][36];

void MakeInputs() {
  const uint8_t pu0[2] = {0x0F, 0xF0}, pu1[2] = {0x3, 0xC};
  for (int s = 0; s < 2; ++s) {
    for (int i = 0; i < 8; ++i) {
      inputs[s][i] = model::Store((kW0[s] >> i & 1) ? 5.0L : 0.0L);
      inputs[s][12 + i] = model::Store((pu0[s] >> i & 1) ? 5.0L : 0.0L);
      inputs[s][24 + i] = model::Store(10 + 90 * s + i);
    }
    for (int i = 0; i < 4; ++i) {
      inputs[s][8 + i] = model::Store((kW1[s] >> i & 1) ? 5.0L : 0.0L);
      inputs[s][20 + i] = model::Store((pu1[s] >> i & 1) ? 5.0L : 0.0L);
      inputs[s][32 + i] = model::Store(18 + 90 * s + i);
    }
  }
}

enum Op { kPlug, kUnplug, kFail, kShort, kLate, kReadByte, kStart, kStop, kStep };

struct Event {
  Op op;
  int who;          // the board, or for kStart, kStop and kStep the component
  uint32_t a, b;    // faults: count, and length or delay; kReadByte: port, byte; kStep: set
  int r0, r1;       // kStep: the bytes outputs 0-7 and 8-11 show
  int logged;       // kStep: requests logged on the board; kStart: opens; kStop: closes
  int faulty;       // kStep: of them, those that failed or answered short or late
  uint32_t min_ms;  // kStep: least time the step takes
};

Event Emu(Op op, int board, uint32_t a = 0, uint32_t b = 0) {
  Event e = {};
  e.op = op;
  e.who = board;
  e.a = a;
  e.b = b;
  return e;
}
Event Start(int component, int opens) {
  Event e = Emu(kStart, component);
  e.logged = opens;
  return e;
}
Event Stop(int component, int closes) {
  Event e = Emu(kStop, component);
  e.logged = closes;
  return e;
}
Event Step(int component, uint32_t set, int r0, int r1, int logged, int faulty = 0,
           uint32_t min_ms = 0) {
  Event e = Emu(kStep, component, set);
  e.r0 = r0;
  e.r1 = r1;
  e.logged = logged;
  e.faulty = faulty;
  e.min_ms = min_ms;
  return e;
}

struct Case {
  std::string name;
  std::vector<int> plugged;  // boards plugged at the start
  std::vector<Event> events;
  int left_open;  // handles the library is meant to hold at the end
};

// The response buffer keeps the last answer, of any board: a read whose exchange fails, or
// answers with fewer than 2 bytes, shows byte 1 of that answer. After a step of set s, the last
// answer is the port-1 read: byte 1 is kW1[s].
//
// Step(component, set, r0, r1, logged, faulty, min_ms): a Calculate with that input set, the
// bytes its outputs show, the requests the board logs and how many of them the fault hit.
std::vector<Case> Cases() {
  std::vector<Case> cases = {
      // Runs first: nothing has answered since the library was loaded, so reads give 0.
      {"open fails, then the board comes",
       {},
       {
           Start(0, 0),
           Step(0, 0, 0x00, 0x0, 0),
           Emu(kPlug, 1),
           Step(0, 1, 0x00, 0x0, 0),  // no new open before the next SimStart
           Stop(0, 0),
           Start(0, 1),
           Step(0, 1, 0x3C, 0x6, 18),
           Stop(0, 1),
       },
       0},
      {"both reads fail",
       {1},
       {
           Start(0, 1),
           Step(0, 0, 0xA5, 0x9, 18),
           Emu(kFail, 1, 2),
           Step(0, 0, 0x09, 0x9, 2, 2),
           Step(0, 0, 0xA5, 0x9, 2),
           Stop(0, 1),
       },
       0},
      {"writes fail, reads answer",
       {1},
       {
           Start(0, 1),
           Step(0, 0, 0xA5, 0x9, 18),
           Emu(kFail, 1, 16),
           Step(0, 1, 0xA5, 0x9, 18, 16),  // the ports keep set 0's bytes
           Step(0, 1, 0xA5, 0x9, 2),       // the shadows took set 1 all the same
           Step(0, 0, 0xA5, 0x9, 18),
           Stop(0, 1),
       },
       0},
      {"a whole step fails",
       {1},
       {
           Start(0, 1),
           Step(0, 0, 0xA5, 0x9, 18),
           Emu(kFail, 1, 18),
           Step(0, 1, 0x09, 0x9, 18, 18),
           Step(0, 1, 0xA5, 0x9, 2),
           Stop(0, 1),
       },
       0},
      {"answers late",
       {1},
       {
           Start(0, 1),
           Step(0, 0, 0xA5, 0x9, 18),
           Emu(kLate, 1, 2, 40),
           Step(0, 0, 0xA5, 0x9, 2, 2, 80),
           Emu(kLate, 1, 18, 10),
           Step(0, 1, 0x3C, 0x6, 18, 18, 180),
           Step(0, 1, 0x3C, 0x6, 2),
           Stop(0, 1),
       },
       0},
      // Like a USB removal: the old handle stays dead after the board is back, until a new run
      // opens it again; its close still reaches the board.
      {"board pulled and plugged back",
       {1},
       {
           Start(0, 1),
           Step(0, 0, 0xA5, 0x9, 18),
           Emu(kUnplug, 1),
           Step(0, 1, 0x09, 0x9, 18, 18),
           Emu(kPlug, 1),
           Step(0, 0, 0x09, 0x9, 18, 18),
           Step(0, 0, 0x09, 0x9, 2, 2),
           Stop(0, 1),
           Start(0, 1),
           Step(0, 0, 0xA5, 0x9, 18),
           Stop(0, 1),
       },
       0},
      // Board 2's port 1 reads bytes of its own; a component whose open failed shows them.
      {"open fails beside a working board",
       {2},
       {
           Emu(kReadByte, 2, 1, 0x5A),
           Start(1, 1),
           Start(0, 0),
           Step(1, 0, 0xA5, 0xA, 18),
           Step(0, 0, 0x5A, 0xA, 0),
           Emu(kReadByte, 2, 1, 0xC3),
           Step(1, 0, 0xA5, 0x3, 2),
           Step(0, 1, 0xC3, 0x3, 0),
           Stop(0, 0),
           Stop(1, 1),
       },
       0},
      {"a failing board beside a working one",
       {1, 2},
       {
           Emu(kReadByte, 2, 1, 0x5A),
           Start(0, 1),
           Start(1, 1),
           Step(0, 0, 0xA5, 0x9, 18),
           Step(1, 1, 0x3C, 0xA, 18),
           Emu(kFail, 1, 2),
           Step(0, 0, 0x5A, 0xA, 2, 2),  // board 2's last answer
           Emu(kShort, 1, 2, 1),
           Emu(kReadByte, 2, 1, 0x81),
           Step(1, 1, 0x3C, 0x1, 2),
           Step(0, 0, 0x81, 0x1, 2, 2),
           Step(0, 0, 0xA5, 0x9, 2),
           Stop(0, 1),
           Stop(1, 1),
       },
       0},
      // A handle that never reaches SimStop stays open until the process ends.
      {"a second start without a stop",
       {1},
       {
           Start(0, 1),
           Step(0, 0, 0xA5, 0x9, 18),
           Start(0, 1),
           Step(0, 0, 0xA5, 0x9, 18),
           Stop(0, 1),
       },
       1},
  };
  // Short answers: the writes land, but only 2 bytes bring the read's byte 1 along.
  for (uint32_t length = 0; length <= 2; ++length) {
    bool byte1 = length == 2;
    cases.push_back({"answers of " + std::to_string(length) + " bytes",
                     {1},
                     {
                         Start(0, 1),
                         Step(0, 0, 0xA5, 0x9, 18),
                         Emu(kShort, 1, 2, length),
                         Step(0, 0, byte1 ? 0xA5 : 0x09, 0x9, 2, 2),
                         Emu(kShort, 1, 18, length),
                         Step(0, 1, byte1 ? 0x3C : 0x09, byte1 ? 0x6 : 0x9, 18, 18),
                         Step(0, 1, 0x3C, 0x6, 2),
                         Stop(0, 1),
                     },
                     0});
  }
  return cases;
}

struct Component {
  Value area[48];
  Value outputs[16];
  uint32_t file_id;  // of the handle its last SimStart opened
};

const Value kPattern = model::Store(-123.25L);

void RunCase(const Plugin& plugin, const Case& c) {
  const char* name = c.name.c_str();
  emu::Reset();
  for (int board : c.plugged)
    emu::Plug(board);
  Component components[kComponents] = {};
  for (int i = 0; i < kComponents; ++i) {
    for (Value& v : components[i].area)
      v = kPattern;
    components[i].area[40] = model::Store(BoardOf(i));
  }
  const DWORD handles_before = Handles();
  // Counted from here: a handle left open by an earlier case stays with its board.
  EmuBoardState s = {};
  int board_handles[kComponents];
  for (int i = 0; i < kComponents; ++i) {
    emu::GetBoard(BoardOf(i), &s);
    board_handles[i] = static_cast<int>(s.open_handles);
  }
  int open = 0;  // handles the library should hold now
  int step = 0;
  for (const Event& e : c.events) {
    switch (e.op) {
      case kPlug:
        ok(emu::Plug(e.who), "%s: Plug(%d)", name, e.who);
        break;
      case kUnplug:
        ok(emu::Unplug(e.who), "%s: Unplug(%d)", name, e.who);
        break;
      case kFail:
        ok(emu::FailNext(e.who, e.a), "%s: FailNext", name);
        break;
      case kShort:
        ok(emu::ShortNext(e.who, e.a, e.b), "%s: ShortNext", name);
        break;
      case kLate:
        ok(emu::LateNext(e.who, e.a, e.b), "%s: LateNext", name);
        break;
      case kReadByte:
        ok(emu::SetReadByte(e.who, static_cast<int>(e.a), static_cast<uint8_t>(e.b)),
           "%s: SetReadByte", name);
        break;
      case kStart: {
        Component& k = components[e.who];
        uint32_t mark = Mark();
        CallEntry(plugin.SimStart(), 0, 0, Arg(k.area));
        std::vector<EmuRecord> log = Since(mark);
        uint32_t handle = static_cast<uint32_t>(model::Round(model::Load(k.area[30])));
        if (e.logged) {
          bool opened = log.size() == 1 && log[0].kind == EMU_RECORD_OPEN &&
                        log[0].board == BoardOf(e.who) && log[0].status == 0;
          ok(opened && handle != kInvalidHandle, "%s: SimStart of %d: %u records, handle %08x",
             name, e.who, static_cast<unsigned>(log.size()), handle);
          if (opened) k.file_id = log[0].file_id;
          ++open;
        } else {
          ok(log.empty() && Same(k.area[30], model::Store(4294967295.0L)),
             "%s: SimStart of %d without its board: %u records, handle %08x", name, e.who,
             static_cast<unsigned>(log.size()), handle);
        }
        ok(Handles() == handles_before + open, "%s: %lu handles after SimStart, expected %lu", name,
           Handles(), handles_before + open);
        break;
      }
      case kStop: {
        Component& k = components[e.who];
        uint32_t mark = Mark();
        CallEntry(plugin.SimStop(), 0, 0, Arg(k.area));
        if (e.logged) {
          ok(emu::WaitForClose(BoardOf(e.who), mark, k.file_id), "%s: board %d saw no close", name,
             BoardOf(e.who));
          --open;
        } else {
          Sleep(20);  // closes arrive a little after CloseHandle returns
          std::vector<EmuRecord> log = Since(mark);
          ok(log.empty(), "%s: SimStop of %d without a handle: %u records", name, e.who,
             static_cast<unsigned>(log.size()));
        }
        ok(Handles() == handles_before + open, "%s: %lu handles after SimStop, expected %lu", name,
           Handles(), handles_before + open);
        break;
      }
      case kStep: {
        Component& k = components[e.who];
        ++step;
        for (Value& v : k.outputs)
          v = kPattern;
        uint32_t mark = Mark();
        LARGE_INTEGER t0, t1;
        QueryPerformanceCounter(&t0);
        CallEntry(plugin.Calculate(), Arg(inputs[e.a]), Arg(k.outputs), Arg(k.area));
        QueryPerformanceCounter(&t1);
        DWORD ms = Milliseconds(t0, t1);
        Value want[12];
        model::Outputs(static_cast<uint8_t>(e.r0), static_cast<uint8_t>(e.r1), want);
        for (int i = 0; i < 16; ++i) {
          const Value& w = i < 12 ? want[i] : kPattern;
          ok(Same(k.outputs[i], w), "%s, step %d: output %d is %s, expected %s", name, step, i,
             model::Load(k.outputs[i]) == 5.0L   ? "5.0"
             : model::Load(k.outputs[i]) == 0.0L ? "0.0"
                                                 : "not written",
             i >= 12                  ? "not written"
             : model::Load(w) == 5.0L ? "5.0"
                                      : "0.0");
        }
        // Loosely: a late board makes the step last as long as its delays and little more.
        ok(ms + 2 >= e.min_ms && ms <= e.min_ms + kNoHangMs, "%s, step %d: took %lu ms", name, step,
           ms);
        int logged = 0, faulty = 0, elsewhere = 0;
        for (const EmuRecord& r : Since(mark)) {
          if (r.kind != EMU_RECORD_REQUEST || r.board != BoardOf(e.who)) {
            ok(false, "%s, step %d: %s", name, step, emu::Describe(r).c_str());
            ++elsewhere;
            continue;
          }
          ++logged;
          faulty += r.faults != 0 || r.status != 0;
        }
        ok(logged == e.logged && faulty == e.faulty && !elsewhere,
           "%s, step %d: %d requests logged, %d faulty; expected %d and %d", name, step, logged,
           faulty, e.logged, e.faulty);
        break;
      }
    }
  }
  for (int i = 0; i < kComponents; ++i) {
    emu::GetBoard(BoardOf(i), &s);
    int left = static_cast<int>(s.open_handles) - board_handles[i];
    ok(left == (i == 0 ? c.left_open : 0), "%s: board %d holds %d more handles", name, BoardOf(i),
       left);
  }
  ok(Handles() == handles_before + c.left_open, "%s: %lu handles at the end, %lu before", name,
     Handles(), handles_before);
}

}  // namespace

int main() {
  if (!ok(emu::Connect(), "reaching the emulated board's driver: error %lu", GetLastError())) {
    return winetest::Finish("fault");
  }
  Plugin plugin;
  const char* missing = nullptr;
  if (!ok(LoadPlugin(kPluginFile, &plugin, &missing), "loading: %s is missing",
          missing ? missing : "?")) {
    return winetest::Finish("fault");
  }
  MakeInputs();
  for (const Case& c : Cases())
    RunCase(plugin, c);
  TestWhatWineCopies();
  emu::Reset();
  return winetest::Finish("fault");
}
