// wine_bench [--rounds N] [--batch-ms M]: the real DLL under Wine against the emulated board,
// side by side with the floor, the same requests sent straight from this program with
// DeviceIoControl. A step costs no less than its round trips; what the DLL adds on top is the
// ratio. Writes one JSON object to stdout.
//
// The machine is shared, so single timings mean little. In a batch, steps through the DLL and
// floor steps alternate one by one, each timed on its own; the batch gives the median step of
// either kind and their ratio, and the figures reported are medians over many batches. A burst
// of load thus falls on both alike, and steps that the scheduler interrupted drop out.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/steps.h"
#include "model/step.h"
#include "plugin/sim_cycle.h"
#include "tools/host/plugin_host.h"
#include "virtual-board/client/emu_client.h"

namespace {

using model::Request;
using model::Value;

constexpr int kMaxComponents = 16;
const int kComponentCounts[] = {1, 2, 4, 8, 16};

struct Inputs {
  Value pins[pins::kInputCount];
};

// The native benchmark's sets, which differ in every digital pin and every level.
Inputs MakeInputs(int set) {
  Inputs in;
  bench::MakeInputs(set, in.pins, [](int n) { return model::Store(n); });
  return in;
}

struct Component {
  Value inputs[2][pins::kInputCount];  // the two sets it alternates between
  Value outputs[pins::kOutputCount];
  Value area[cycle::kInstanceAreaSlots];
  int set;  // the set its last step had
};

LARGE_INTEGER frequency;

double Now() {
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return static_cast<double>(t.QuadPart) / static_cast<double>(frequency.QuadPart);
}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "wine_bench: %s (error %lu)\n", what, GetLastError());
  std::exit(1);
}

HANDLE OpenBoard(int board) {
  // As the DLL opens it: write access only, synchronous.
  HANDLE h = CreateFileA(model::DeviceName(board).c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) Fail("opening a board");
  return h;
}

uint32_t RequestsOn(int board) {
  EmuBoardState s = {};
  if (!emu::GetBoard(board, &s)) Fail("GetBoard");
  return s.requests;
}

Plugin plugin;

// A step with the inputs of the last one, or with the other set (everything changed).
void Calculate(Component* c, bool change) {
  if (change) c->set ^= 1;
  CallEntry(plugin.Calculate(), Arg(c->inputs[c->set]), Arg(c->outputs), Arg(c->area));
}

// The floor for one board: the requests the DLL sends in a step, as the model predicts them.
struct FloorBoard {
  HANDLE handle;
  std::vector<Request> step[2];  // for a step to set 0 and to set 1
};

void SendAll(const FloorBoard& f, int set) {
  static uint8_t answer[3];
  DWORD returned;
  for (const Request& r : f.step[set]) {
    DeviceIoControl(f.handle, EMU_BOARD_REQUEST_CODE, const_cast<uint8_t*>(r.bytes), 3, answer, 3,
                    &returned, nullptr);
  }
}

// One Calculate from `area` with `inputs`: the requests, and the area afterwards.
std::vector<Request> Predict(const Value* inputs, Value* area, uint8_t* value_byte) {
  model::Step s = model::Calculate(inputs, area, value_byte);
  std::memcpy(area, s.area, sizeof s.area);
  return s.requests;
}

struct Stats {
  double median, p25, p75;
};

Stats Summary(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  auto at = [&](double q) { return v[static_cast<size_t>(q * (v.size() - 1) + 0.5)]; };
  return {at(0.5), at(0.25), at(0.75)};
}

double Median(std::vector<double>* v) {
  std::nth_element(v->begin(), v->begin() + v->size() / 2, v->end());
  return (*v)[v->size() / 2];
}

// A kind of step measured two ways: through the DLL, and as the bare requests (the floor). Each
// call of `dll` or `floor` is one step.
struct Pair {
  void (*dll)(void* context);
  void (*floor)(void* context);
  void* context;
  int steps;  // pairs of steps per batch, calibrated
  // Per batch: the median time of a step each way, and their ratio.
  std::vector<double> dll_s, floor_s, ratios;
};

double TimeStep(void (*step)(void*), void* context) {
  double t0 = Now();
  step(context);
  return Now() - t0;
}

// One batch: DLL and floor steps alternate, each timed on its own, the DLL first in every other
// pair; a burst of load thus falls on both alike, and the medians leave out the steps that the
// scheduler interrupted.
void Batch(Pair* p) {
  std::vector<double> dll(p->steps), floor(p->steps);
  for (int i = 0; i < p->steps; ++i) {
    if (i & 1) {
      floor[i] = TimeStep(p->floor, p->context);
      dll[i] = TimeStep(p->dll, p->context);
    } else {
      dll[i] = TimeStep(p->dll, p->context);
      floor[i] = TimeStep(p->floor, p->context);
    }
  }
  double d = Median(&dll), f = Median(&floor);
  p->dll_s.push_back(d);
  p->floor_s.push_back(f);
  p->ratios.push_back(d / f);
}

// Picks the batch size so that a batch lasts about `batch_s`, and no fewer than 25 pairs.
void Calibrate(Pair* p, double batch_s) {
  double t = 0;
  for (int i = 0; i < 4; ++i)
    t += TimeStep(p->floor, p->context);
  p->steps = std::max(25, static_cast<int>(batch_s / (2 * t / 4)));
}

void RunRounds(const std::vector<Pair*>& pairs, int rounds) {
  for (int r = 0; r < rounds; ++r)
    for (Pair* p : pairs)
      Batch(p);
}

// --- one component on board 0, and the floor's own handle to the same board

Component single;
FloorBoard single_floor;
FloorBoard all_change[2];  // to set 1, and back to set 0
int all_change_next;

void DllNoChange(void*) { Calculate(&single, false); }
void FloorNoChange(void*) { SendAll(single_floor, 0); }
void DllAllChange(void*) { Calculate(&single, true); }
void FloorAllChange(void*) {
  SendAll(all_change[all_change_next], 0);
  all_change_next ^= 1;
}

// --- components on boards of their own, one level changing in each step

struct Scaling {
  int count;
  Component* components;
  FloorBoard* floors;
  int set;  // of the floor's last step
};

void DllComponents(void* context) {
  auto* s = static_cast<Scaling*>(context);
  for (int c = 0; c < s->count; ++c)
    Calculate(&s->components[c], true);
}
void FloorComponents(void* context) {
  auto* s = static_cast<Scaling*>(context);
  s->set ^= 1;
  for (int c = 0; c < s->count; ++c)
    SendAll(s->floors[c], s->set);
}

void Start(Component* c, int board) {
  c->area[model::kDeviceNumber] = model::Store(board);
  CallEntry(plugin.SimStart(), 0, 0, Arg(c->area));
}

void Stop(Component* c) { CallEntry(plugin.SimStop(), 0, 0, Arg(c->area)); }

// The library's own work: a component whose open failed sends nothing (the library passes no
// handle it does not own to Windows), so its step is the DLL's work alone. Timed by the batch,
// since a step is too short for the clock.
Component idle;

double OwnWork(bool change, int steps) {
  double t0 = Now();
  for (int i = 0; i < steps; ++i)
    Calculate(&idle, change);
  return (Now() - t0) / steps;
}

// Checks that a step sends what it should, so that a broken set-up is not measured as a fast one.
void Expect(const char* name, void (*step)(void*), void* context, int board,
            uint32_t requests_per_step) {
  uint32_t before = RequestsOn(board);
  for (int i = 0; i < 10; ++i)
    step(context);
  uint32_t sent = RequestsOn(board) - before;
  if (sent != 10 * requests_per_step) {
    std::fprintf(stderr, "wine_bench: %s sent %u requests to board %d in 10 steps, expected %u\n",
                 name, sent, board, 10 * requests_per_step);
    std::exit(1);
  }
}

void PrintStats(const char* name, const Stats& s, double scale, bool last = false) {
  std::printf("\"%s\": {\"median\": %.4f, \"p25\": %.4f, \"p75\": %.4f}%s", name, s.median * scale,
              s.p25 * scale, s.p75 * scale, last ? "" : ", ");
}

struct Options {
  int rounds = 40;
  double batch_ms = 200;
};

Options ReadOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--rounds")) o.rounds = std::max(1, std::atoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--batch-ms")) o.batch_ms = std::atof(argv[i + 1]);
  }
  return o;
}

// The driver with every board plugged, and the DLL loaded.
void SetUp() {
  QueryPerformanceFrequency(&frequency);
  if (!emu::Connect() || !emu::Reset()) Fail("reaching the emulated board's driver");
  for (int b = 0; b < kMaxComponents; ++b)
    if (!emu::Plug(b)) Fail("plugging a board");
  const char* missing = nullptr;
  if (!LoadPlugin(kPluginFile, &plugin, &missing)) Fail(missing);
}

// The two input sets, and the area and value byte after a first step with set 0, by the model.
struct FirstStep {
  Inputs sets[2];
  Value area[cycle::kInstanceAreaSlots];
  uint8_t value_byte;
};

// What the DLL sends, by the model: after a first step with set 0, a step that changes nothing
// sends the 2 reads, and one to the other set all 18. These are the floor's requests for one
// component.
FirstStep PredictOneComponent() {
  FirstStep start = {{MakeInputs(0), MakeInputs(1)}, {}, 0};
  const Inputs* sets = start.sets;
  model::Start(start.area);
  Predict(sets[0].pins, start.area, &start.value_byte);
  Value area[cycle::kInstanceAreaSlots];
  std::memcpy(area, start.area, sizeof area);
  uint8_t value_byte = start.value_byte;
  single_floor.step[0] = Predict(sets[0].pins, area, &value_byte);
  all_change[0].step[0] = Predict(sets[1].pins, area, &value_byte);
  all_change[1].step[0] = Predict(sets[0].pins, area, &value_byte);
  if (single_floor.step[0].size() != 2 || all_change[0].step[0].size() != 18 ||
      all_change[1].step[0].size() != 18) {
    Fail("the model's requests per step are not 2 and 18");
  }
  start.value_byte = value_byte;
  return start;
}

// One component on board 0: steps that change nothing and steps that change everything, each
// beside its floor through a handle of the floor's own to the same board.
void MeasureOneComponent(const FirstStep& start, const Options& o, Pair* no_change,
                         Pair* every_change) {
  single_floor.handle = OpenBoard(0);
  all_change[0].handle = all_change[1].handle = single_floor.handle;
  std::memcpy(single.inputs[0], start.sets[0].pins, sizeof start.sets[0].pins);
  std::memcpy(single.inputs[1], start.sets[1].pins, sizeof start.sets[1].pins);
  Start(&single, 0);
  Calculate(&single, false);
  *no_change = {DllNoChange, FloorNoChange, nullptr, 0, {}, {}, {}};
  *every_change = {DllAllChange, FloorAllChange, nullptr, 0, {}, {}, {}};
  Expect("no-change step", DllNoChange, nullptr, 0, 2);
  Expect("floor of a no-change step", FloorNoChange, nullptr, 0, 2);
  Expect("all-change step", DllAllChange, nullptr, 0, 18);
  Expect("floor of an all-change step", FloorAllChange, nullptr, 0, 18);
  Calibrate(no_change, o.batch_ms / 1000);
  Calibrate(every_change, o.batch_ms / 1000);
  RunRounds({no_change, every_change}, o.rounds);
  Stop(&single);
  CloseHandle(single_floor.handle);
}

// The library's own work, a step that changes nothing and one that changes everything, on a
// component with no board; per round, the mean of 2000 steps.
void MeasureOwnWork(const Options& o, std::vector<double> (&own)[2]) {
  std::memcpy(idle.inputs, single.inputs, sizeof idle.inputs);
  Start(&idle, 99);  // no such board
  Calculate(&idle, false);
  for (int r = 0; r < o.rounds; ++r) {
    own[0].push_back(OwnWork(false, 2000));
    own[1].push_back(OwnWork(true, 2000));
  }
  Stop(&idle);
}

constexpr int kCounts = sizeof kComponentCounts / sizeof kComponentCounts[0];
Component components[kMaxComponents];
FloorBoard floors[kMaxComponents];
Scaling scaling[kCounts];

// 1 to 16 components, each on its own board; a step changes level 0 of every component, so each
// sends one write and the two reads.
void MeasureComponents(const FirstStep& start, const Options& o, Pair (&pairs)[kCounts]) {
  Inputs levels[2] = {start.sets[0], start.sets[0]};
  levels[1].pins[pins::IS0.first] = model::Store(11.0L);
  levels[0].pins[pins::IS0.first] = model::Store(12.0L);
  Value area[cycle::kInstanceAreaSlots];
  std::memcpy(area, start.area, sizeof area);
  uint8_t value_byte = start.value_byte;
  Predict(levels[0].pins, area, &value_byte);
  std::vector<Request> to1 = Predict(levels[1].pins, area, &value_byte);
  std::vector<Request> to0 = Predict(levels[0].pins, area, &value_byte);
  if (to1.size() != 3 || to0.size() != 3) Fail("the model's requests per step are not 3");
  for (int c = 0; c < kMaxComponents; ++c) {
    std::memcpy(components[c].inputs[0], levels[0].pins, sizeof levels[0].pins);
    std::memcpy(components[c].inputs[1], levels[1].pins, sizeof levels[1].pins);
    Start(&components[c], c);
    Calculate(&components[c], false);
    floors[c] = {OpenBoard(c), {to0, to1}};
  }
  std::vector<Pair*> all;
  for (int i = 0; i < kCounts; ++i) {
    int n = kComponentCounts[i];
    scaling[i] = {n, components, floors, 0};
    pairs[i] = {DllComponents, FloorComponents, &scaling[i], 0, {}, {}, {}};
    Expect("components", DllComponents, &scaling[i], n - 1, 3);
    Expect("floor of components", FloorComponents, &scaling[i], n - 1, 3);
    Calibrate(&pairs[i], o.batch_ms / 1000);
    all.push_back(&pairs[i]);
  }
  RunRounds(all, o.rounds);
  for (int c = 0; c < kMaxComponents; ++c) {
    Stop(&components[c]);
    CloseHandle(floors[c].handle);
  }
}

void PrintStep(const char* name, const Pair& pair, int requests, const std::vector<double>& own) {
  const double us = 1e6;
  std::printf(" \"%s\": {\"requests\": %d, \"steps_per_batch\": %d, ", name, requests, pair.steps);
  PrintStats("own_us", Summary(own), us);
  PrintStats("dll_us", Summary(pair.dll_s), us);
  PrintStats("floor_us", Summary(pair.floor_s), us);
  PrintStats("ratio", Summary(pair.ratios), 1, true);
  std::printf("},\n");
}

void PrintComponents(const Pair (&pairs)[kCounts]) {
  const double us = 1e6;
  std::printf(" \"components\": [\n");
  for (int i = 0; i < kCounts; ++i) {
    const Pair& p = pairs[i];
    Stats dll = Summary(p.dll_s), floor = Summary(p.floor_s);
    std::printf("  {\"components\": %d, \"requests\": %d, \"steps_per_batch\": %d, ",
                kComponentCounts[i], 3 * kComponentCounts[i], p.steps);
    PrintStats("dll_us", dll, us);
    PrintStats("floor_us", floor, us);
    std::printf("\"dll_steps_per_s\": %.1f, \"floor_steps_per_s\": %.1f, ", 1 / dll.median,
                1 / floor.median);
    PrintStats("ratio", Summary(p.ratios), 1, true);
    std::printf("}%s\n", i + 1 < kCounts ? "," : "");
  }
  std::printf(" ]}\n");
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = ReadOptions(argc, argv);
  SetUp();
  const double t_start = Now();
  const FirstStep start = PredictOneComponent();
  Pair no_change, every_change;
  MeasureOneComponent(start, o, &no_change, &every_change);
  std::vector<double> own[2];
  MeasureOwnWork(o, own);
  static Pair scaling_pairs[kCounts];
  MeasureComponents(start, o, scaling_pairs);
  const double seconds = Now() - t_start;
  emu::Reset();

  std::printf("{\"rounds\": %d, \"batch_ms\": %.1f, \"seconds\": %.1f,\n", o.rounds, o.batch_ms,
              seconds);
  PrintStep("no_change", no_change, 2, own[0]);
  PrintStep("all_change", every_change, 18, own[1]);
  PrintComponents(scaling_pairs);
  return 0;
}
