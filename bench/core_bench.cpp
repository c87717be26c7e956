// The library's own cost per step, against a kernel that costs nothing.
#include <benchmark/benchmark.h>

#include "bench/steps.h"
#include "plugin/sim_cycle.h"

namespace {

using Area = ExtendedValue[cycle::kInstanceAreaSlots];
using Inputs = ExtendedValue[pins::kInputCount];

// Binds the shared input sets to `ExtendedValue`, so the benchmarks below pass only a set number.
void MakeInputs(int set, Inputs& inputs) { bench::MakeInputs(set, inputs, ext::FromInt64); }

void NoChangeStep(benchmark::State& state) {
  static Area area;
  static ExtendedValue outputs[pins::kOutputCount];
  static Inputs in;
  MakeInputs(0, in);
  cycle::SimStart(area);
  // Runs untimed, so that each timed step repeats inputs already seen and sends the two reads
  // only.
  cycle::Calculate(in, outputs, area);
  for (auto _ : state) {
    cycle::Calculate(in, outputs, area);
    benchmark::DoNotOptimize(outputs);
  }
  cycle::SimStop(area);
}
BENCHMARK(NoChangeStep);

void AllChangeStep(benchmark::State& state) {
  static Area area;
  static ExtendedValue outputs[pins::kOutputCount];
  static Inputs sets[2];
  MakeInputs(0, sets[0]);
  MakeInputs(1, sets[1]);
  cycle::SimStart(area);
  int set = 0;
  for (auto _ : state) {
    // The index flips before use: the first timed step takes set 1, the next set 0, so no two
    // steps in a row share inputs.
    cycle::Calculate(sets[set ^= 1], outputs, area);
    benchmark::DoNotOptimize(outputs);
  }
  cycle::SimStop(area);
}
BENCHMARK(AllChangeStep);

// One step of every component, each on its own board, inputs changing on one level each time.
void StepOfComponents(benchmark::State& state) {
  // Must hold as many areas as the largest `Arg` below, since `count` is not checked against it.
  static Area areas[16];
  static ExtendedValue outputs[pins::kOutputCount];
  int count = static_cast<int>(state.range(0));
  static Inputs in;
  MakeInputs(0, in);
  for (int c = 0; c < count; ++c) {
    // Goes in before `SimStart`, giving the components boards 0 to `count` - 1.
    areas[c][cycle::DeviceNumber] = ext::FromInt64(c);
    cycle::SimStart(areas[c]);
  }
  int64_t step = 0;
  for (auto _ : state) {
    // Wraps from 255 to 0, so the level stays within a byte and still differs from the step
    // before.
    in[pins::IS0.first] = ext::FromInt64(++step & 0xFF);
    for (int c = 0; c < count; ++c)
      cycle::Calculate(in, outputs, areas[c]);
    benchmark::DoNotOptimize(outputs);
  }
  for (int c = 0; c < count; ++c)
    cycle::SimStop(areas[c]);
  state.counters["components"] = count;
}
// The time reported covers one step of all the components together, not of one.
BENCHMARK(StepOfComponents)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(16);

}  // namespace

BENCHMARK_MAIN();
