// soak_test [STEPS [SEED]]: four components on four emulated boards, stepped with random inputs
// for STEPS host steps (every component once per step). Every request the driver logs is
// compared, board, handle, bytes and order, with what the independent model predicts from the
// same inputs, and so are the outputs, the instance areas and, at every simulation stop, the
// closes and the process's handle count. The runs are seeded: the same SEED gives the same run.
#include <windows.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "model/check.h"
#include "model/step.h"
#include "plugin/pin_map.h"
#include "plugin/sim_cycle.h"
#include "tests/wine/wine_test.h"
#include "tools/host/handle_count.h"
#include "tools/host/plugin_host.h"
#include "tools/refhost/records.h"
#include "virtual-board/client/control_calls.h"
#include "virtual-board/client/emu_client.h"
#include "virtual-board/driver/board_rules.h"

namespace {

using model::Value;

constexpr int kComponents = 4;
constexpr int kBoards[kComponents] = {2, 5, 9, 14};
constexpr int kMaxFailures = 20;
constexpr DWORD kStallMs = 60000;  // a step never takes this long without a fault injected

// splitmix64: small, and the same sequence with every compiler and library.
struct Rng {
  uint64_t state;
  uint64_t Next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(Next() % n); }
  long double Uniform(long double lo, long double hi) {
    return lo + (hi - lo) * static_cast<long double>(Next() >> 11) / 9007199254740992.0L;
  }
};

Value Bits(uint16_t sign_exponent, uint64_t significand) {
  Value v;
  std::memcpy(v.bytes, &significand, 8);
  std::memcpy(v.bytes + 8, &sign_exponent, 2);
  return v;
}

Value Raw(Rng* rng) {
  uint64_t a = rng->Next(), b = rng->Next();
  return Bits(static_cast<uint16_t>(b), a);
}

// Values around the rules: the threshold and its neighbours, NaNs, infinities, huge and tiny
// numbers, negative zero, and now and then any ten bytes at all (unsupported encodings too).
Value Special(Rng* rng) {
  switch (rng->Below(12)) {
    case 0:
      return Bits(0x7FFF, 0xC000000000000000);  // quiet NaN
    case 1:
      return Bits(0xFFFF, 0xC000000000000001);  // negative quiet NaN
    case 2:
      return Bits(0x7FFF, 0xA000000000000000);  // signalling NaN
    case 3:
      return Bits(0x7FFF, 0x8000000000000000);  // +inf
    case 4:
      return Bits(0xFFFF, 0x8000000000000000);  // -inf
    case 5:
      return Bits(0x8000, 0);  // -0.0
    case 6:
      return Bits(0x0000, 0x0000000000000001);  // smallest denormal
    case 7:
      return Bits(0x7FFE, 0xFFFFFFFFFFFFFFFF);  // largest finite
    case 8:
      return Bits(0x4000, 0x2000000000000000);  // unnormal: no integer bit
    default:
      return Raw(rng);
  }
}

Value Digital(Rng* rng) {
  switch (rng->Below(10)) {
    case 0:
      return model::Store(0.0L);
    case 1:
      return model::Store(5.0L);
    case 2:
      return model::Store(2.5L);  // exactly: a clear bit
    case 3:
      return model::Store(std::nextafter(2.5L, 3.0L));  // just above
    case 4:
      return model::Store(std::nextafter(2.5L, 2.0L));  // just below
    case 5:
      return model::Store(rng->Uniform(-10.0L, 10.0L));
    case 6:
      return model::Store(static_cast<long double>(rng->Below(6)));
    case 7:
      return Special(rng);
    default:
      return model::Store(rng->Below(2) ? 5.0L : 0.0L);
  }
}

Value Level(Rng* rng) {
  long double k = static_cast<long double>(rng->Below(256));
  switch (rng->Below(12)) {
    case 0:
      return model::Store(k + 0.5L);  // halves round to the even neighbour
    case 1:
      return model::Store(k - 0.5L);
    case 2:
      return model::Store(rng->Uniform(-20.0L, 280.0L));
    case 3: {
      static const long double kEdges[] = {-3.0L, 300.0L, 255.4L, 255.5L, 254.5L, 253.5L, -0.4L,
                                           -0.5L, 0.5L,   1.5L,   1e30L,  -1e30L, 255.0L, 0.0L};
      return model::Store(kEdges[rng->Below(sizeof kEdges / sizeof kEdges[0])]);
    }
    case 4:
      return model::Store(std::nextafter(255.0L, 300.0L));
    case 5:
      return Special(rng);
    default:
      return model::Store(k);
  }
}

Value Pin(Rng* rng, int pin) { return pin < pins::IS0.first ? Digital(rng) : Level(rng); }

struct Component {
  int board;
  Value inputs[pins::kInputCount];
  Value area[model::kAreaSlotsWithMargin];
  Value outputs[model::kOutputsWithMargin];
  // Its last Calculate's arrays before the call, until the driver's log of it is read.
  Value area_before[model::kAreaSlotsWithMargin], inputs_before[pins::kInputCount];
};

// The emulated board's ports as the soak sets them and writes them, for checking the driver's
// answers too.
struct Board {
  uint8_t latches[2];        // what was last written to each port
  EmuReadSource sources[2];  // what each port reads
  uint8_t Reads(int port) const {
    return EmuPortReads(sources, latches, static_cast<uint32_t>(port));
  }
};

const Value kMargin = Bits(0x5A5A, 0xA5A5A5A5A5A5A5A5);
const Value kUnwritten = Bits(0xCCCC, 0xCCCCCCCCCCCCCCCC);

struct Soak {
  Plugin plugin;
  Rng rng;
  uint64_t seed;
  Component components[kComponents];
  Board boards[EMU_BOARD_COUNT];
  model::Library library;      // what the library carries from call to call, as the model has it
  refhost::FileHandles files;  // the driver's file ids of the library's handles
  uint64_t next_record;        // sequence number of the next record to read
  long step;
  long requests_compared;
  long calculates;
  std::atomic<long> progress;
};

Soak soak;

bool Fail() {
  if (winetest::Tally().failed < kMaxFailures) return false;
  std::fprintf(stderr, "soak: stopping after %d failures (seed %llu)\n", kMaxFailures,
               static_cast<unsigned long long>(soak.seed));
  return true;
}

// Every case names the step, the component and the seed that reproduces it.
#define check(condition, fmt, ...)                                                       \
  ok(condition, "seed %llu, step %ld: " fmt, static_cast<unsigned long long>(soak.seed), \
     soak.step, __VA_ARGS__)

void Report(int index, const std::vector<std::string>& findings) {
  for (const std::string& f : findings)
    check(false, "component %d: %s", index, f.c_str());
}

// Every record logged since the last read.
std::vector<EmuRecord> ReadLog() {
  std::vector<EmuRecord> records;
  uint64_t lost = 0;
  ok(emu::RecordsSince(soak.next_record, &records, &lost), "soak: reading the log: error %lu",
     GetLastError());
  check(lost == 0, "the log lost %llu records from %llu", static_cast<unsigned long long>(lost),
        static_cast<unsigned long long>(soak.next_record));
  soak.next_record += records.size() + lost;
  return records;
}

std::vector<EmuRecord> OfBoard(const std::vector<EmuRecord>& records, int board) {
  std::vector<EmuRecord> of;
  for (const EmuRecord& r : records) {
    if (r.board == board) of.push_back(r);
  }
  return of;
}

model::Arrays ArraysOf(const Component& c) {
  return model::Arrays{c.area_before, c.area,    model::kAreaSlotsWithMargin, c.inputs_before,
                       c.inputs,      c.outputs, model::kOutputsWithMargin,   kUnwritten};
}

// The board's answers are what its ports hold, as the soak has set them up.
void CheckAnswers(int index, const std::vector<EmuRecord>& records) {
  Board& b = soak.boards[soak.components[index].board];
  for (const EmuRecord& r : records) {
    if (r.kind != EMU_RECORD_REQUEST) continue;
    ++soak.requests_compared;
    if (r.request[0] == model::kWritePort && r.request[1] < 2)
      b.latches[r.request[1]] = r.request[2];
    if (r.request[0] != model::kReadPort || r.request[1] > 1) continue;
    uint8_t want = b.Reads(r.request[1]);
    check(r.status == 0 && r.information == 3 && r.response[1] == want,
          "component %d: board %d answered %s, its port %u holds %02x", index, r.board,
          emu::Describe(r).c_str(), r.request[1], want);
  }
}

// One Calculate of one component; its log is checked once the host step is over.
void Step(int index) {
  Component& c = soak.components[index];
  std::memcpy(c.area_before, c.area, sizeof c.area);
  std::memcpy(c.inputs_before, c.inputs, sizeof c.inputs);
  for (Value& v : c.outputs)
    v = kUnwritten;
  CallEntry(soak.plugin.Calculate(), Arg(c.inputs), Arg(c.outputs), Arg(c.area));
  ++soak.calculates;
}

// The host step's log, split by board: each component has a board of its own and was called
// once, so a board's records are its component's call. Checked in the order of the calls, since
// what the library carries goes from one to the next.
void CheckSteps(const int* order) {
  std::vector<EmuRecord> records = ReadLog();
  for (int k = 0; k < kComponents; ++k) {
    int index = order[k];
    std::vector<EmuRecord> own = OfBoard(records, soak.components[index].board);
    Report(index, model::CheckStep(ArraysOf(soak.components[index]),
                                   refhost::SeenOf(own, soak.files), &soak.library));
    CheckAnswers(index, own);
  }
}

// New inputs for a component: mostly none, often a few pins, sometimes all of them.
void NewInputs(Component* c) {
  uint32_t kind = soak.rng.Below(100);
  if (kind < 55) return;
  if (kind < 90) {
    for (uint32_t n = 1 + soak.rng.Below(3); n; --n) {
      int pin = static_cast<int>(soak.rng.Below(pins::kInputCount));
      c->inputs[pin] = Pin(&soak.rng, pin);
    }
    return;
  }
  for (int pin = 0; pin < pins::kInputCount; ++pin)
    c->inputs[pin] = Pin(&soak.rng, pin);
}

// A port's latch through random operations, one of them maybe a random table.
EmuReadSource RandomRule() {
  static const uint8_t kOps[] = {EMU_OP_INVERT,      EMU_OP_AND,  EMU_OP_XOR,   EMU_OP_SHIFT_LEFT,
                                 EMU_OP_SHIFT_RIGHT, EMU_OP_PLUS, EMU_OP_MINUS, EMU_OP_TABLE};
  EmuReadSource s = {};
  s.kind = EMU_READ_PORT;
  s.port = static_cast<uint8_t>(soak.rng.Below(2));
  s.count = static_cast<uint8_t>(soak.rng.Below(EMU_READ_OPS_MAX + 1));
  bool table = false;
  for (int i = 0; i < s.count; ++i) {
    uint8_t op = kOps[soak.rng.Below(table ? 7 : 8)];
    table |= op == EMU_OP_TABLE;
    s.ops[i] = op;
    s.operands[i] = op == EMU_OP_SHIFT_LEFT || op == EMU_OP_SHIFT_RIGHT
                        ? static_cast<uint8_t>(1 + soak.rng.Below(7))
                    : op == EMU_OP_PLUS || op == EMU_OP_MINUS
                        ? static_cast<uint8_t>(1 + soak.rng.Below(255))
                    : op == EMU_OP_AND || op == EMU_OP_XOR ? static_cast<uint8_t>(soak.rng.Next())
                                                           : 0;
  }
  for (uint8_t& byte : s.table)
    byte = table ? static_cast<uint8_t>(soak.rng.Next()) : 0;
  return s;
}

// Now and then a port stops looping back and reads a byte of its own or a port's latch through
// a rule, or loops back again.
void MaybeChangeReadBytes() {
  if (soak.rng.Below(200)) return;
  Board& b = soak.boards[kBoards[soak.rng.Below(kComponents)]];
  int board = static_cast<int>(&b - soak.boards);
  int port = static_cast<int>(soak.rng.Below(2));
  if (b.sources[port].kind != EMU_READ_LOOP_BACK && soak.rng.Below(2)) {
    b.sources[port] = emu::LoopBackSource();
    ok(emu::SetLoopBack(board, port), "soak: SetLoopBack(%d, %d)", board, port);
  } else if (soak.rng.Below(2)) {
    b.sources[port] = emu::FixedSource(static_cast<uint8_t>(soak.rng.Next()));
    ok(emu::SetReadByte(board, port, b.sources[port].byte), "soak: SetReadByte(%d, %d)", board,
       port);
  } else {
    b.sources[port] = RandomRule();
    ok(emu::SetReadSource(board, port, b.sources[port]), "soak: SetReadSource(%d, %d)", board,
       port);
  }
}

void StartAll() {
  for (int i = 0; i < kComponents; ++i) {
    Component& c = soak.components[i];
    c.area[model::kDeviceNumber] = model::Store(c.board);
    std::memcpy(c.area_before, c.area, sizeof c.area);
    std::memcpy(c.inputs_before, c.inputs, sizeof c.inputs);
    CallEntry(soak.plugin.SimStart(), 0, 0, Arg(c.area));
    std::vector<EmuRecord> records = ReadLog();
    for (const EmuRecord& r : records) {
      if (r.kind == EMU_RECORD_OPEN && r.status == 0) {
        refhost::Remember(&soak.files, r.file_id, model::HandleOf(c.area), r.board);
      }
    }
    auto plugged = [](int64_t n) {
      for (int board : kBoards) {
        if (n == board) return true;
      }
      return false;
    };
    Report(i, model::CheckStart(ArraysOf(c), refhost::SeenOf(records, soak.files), plugged,
                                &soak.library));
  }
}

// Stops every component, waits for the driver to see each close, and checks that the process
// holds as many handles as before the run.
void StopAll(DWORD handles_before) {
  for (int i = 0; i < kComponents; ++i) {
    Component& c = soak.components[i];
    std::memcpy(c.area_before, c.area, sizeof c.area);
    uint64_t mark = soak.next_record;
    CallEntry(soak.plugin.SimStop(), 0, 0, Arg(c.area));
    // The close reaches the driver a little after CloseHandle returns.
    uint32_t file_id = 0;
    int board = -1;
    refhost::FileOf(soak.files, model::HandleOf(c.area), &file_id, &board);
    check(emu::WaitForClose(c.board, mark, file_id), "component %d: board %d saw no close", i,
          c.board);
    Report(i, model::CheckStop(ArraysOf(c), refhost::SeenOf(ReadLog(), soak.files), &soak.library));
    soak.files.erase(file_id);
  }
  DWORD handles = host::OpenHandleCount();
  check(handles == handles_before, "%lu handles after the stop, %lu before the start", handles,
        handles_before);
}

DWORD WINAPI Watchdog(LPVOID done) {
  long last = -1;
  while (WaitForSingleObject(done, kStallMs) == WAIT_TIMEOUT) {
    long now = soak.progress.load();
    if (now == last) {
      std::fprintf(stderr, "soak: no step finished in %lu s, stuck at step %ld (seed %llu)\n",
                   kStallMs / 1000, now, static_cast<unsigned long long>(soak.seed));
      std::fflush(stderr);
      ExitProcess(3);
    }
    last = now;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  long steps = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 3000;
  soak.seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 20240501;
  soak.rng.state = soak.seed;
  if (!ok(emu::Connect() && emu::Reset(), "reaching the emulated board's driver")) {
    return winetest::Finish("soak");
  }
  for (int board : kBoards)
    ok(emu::Plug(board), "plugging board %d", board);
  const char* missing = nullptr;
  if (!ok(LoadPlugin(kPluginFile, &soak.plugin, &missing), "loading: %s is missing",
          missing ? missing : "?")) {
    return winetest::Finish("soak");
  }
  HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE watchdog = CreateThread(nullptr, 0, Watchdog, done, 0, nullptr);
  // Counted once the helpers' own handles exist, so that only the library's can differ.
  DWORD handles_before = host::OpenHandleCount();
  ok(emu::LogMark(&soak.next_record), "soak: LogMark");

  for (int i = 0; i < kComponents; ++i) {
    Component& c = soak.components[i];
    c.board = kBoards[i];
    // The slots the library does not use hold whatever the host keeps there.
    for (Value& v : c.area)
      v = Raw(&soak.rng);
    for (int k = cycle::kInstanceAreaSlots; k < model::kAreaSlotsWithMargin; ++k)
      c.area[k] = kMargin;
    for (int pin = 0; pin < pins::kInputCount; ++pin)
      c.inputs[pin] = Pin(&soak.rng, pin);
  }

  DWORD t0 = GetTickCount();
  long run_end = 0;
  int order[kComponents] = {0, 1, 2, 3};
  for (soak.step = 0; soak.step < steps && !Fail(); ++soak.step) {
    if (soak.step == run_end) {
      // A new simulation run, now and then with the components on one another's boards.
      if (soak.step) StopAll(handles_before);
      if (soak.rng.Below(2)) {
        for (int i = kComponents - 1; i > 0; --i) {
          int j = static_cast<int>(soak.rng.Below(static_cast<uint32_t>(i + 1)));
          std::swap(soak.components[i].board, soak.components[j].board);
        }
      }
      StartAll();
      run_end = soak.step + 500 + static_cast<long>(soak.rng.Below(9500));
    }
    MaybeChangeReadBytes();
    // Hosts may call the components in any order from step to step.
    if (!soak.rng.Below(8)) {
      for (int i = kComponents - 1; i > 0; --i)
        std::swap(order[i], order[soak.rng.Below(static_cast<uint32_t>(i + 1))]);
    }
    for (int i : order) {
      NewInputs(&soak.components[i]);
      Step(i);
    }
    CheckSteps(order);
    soak.progress.store(soak.step);
    if (steps >= 10000 && soak.step % (steps / 10) == 0 && soak.step) {
      std::printf("soak: %ld steps, %ld requests compared, %lu s\n", soak.step,
                  soak.requests_compared, (GetTickCount() - t0) / 1000);
      std::fflush(stdout);
    }
  }
  StopAll(handles_before);
  for (int board : kBoards) {
    EmuBoardState s = {};
    ok(emu::GetBoard(board, &s) && s.open_handles == 0, "board %d: %u handles still open", board,
       s.open_handles);
  }
  DWORD ms = GetTickCount() - t0;
  SetEvent(done);
  WaitForSingleObject(watchdog, INFINITE);
  CloseHandle(watchdog);
  CloseHandle(done);
  emu::Reset();
  std::printf(
      "soak: seed %llu, %ld steps, %ld Calculates, %ld requests compared, %.1f s "
      "(%.0f steps/s)\n",
      static_cast<unsigned long long>(soak.seed), soak.step, soak.calculates,
      soak.requests_compared, ms / 1000.0, soak.step * 1000.0 / (ms ? ms : 1));
  return winetest::Finish("soak");
}
