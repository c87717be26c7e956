// The library's own cost per step, against a kernel that costs nothing.
#include <benchmark/benchmark.h>

#include "bench/steps.h"
#include "plugin/sim_cycle.h"

namespace {

void NoChangeStep(benchmark::State& state) {
  static ExtendedValue area[41], outputs[12];
  bench::Inputs in = bench::MakeInputs(0);
  cycle::SimStart(area);
  cycle::Calculate(in.pins, outputs, area);
  for (auto _ : state) {
    cycle::Calculate(in.pins, outputs, area);
    benchmark::DoNotOptimize(outputs);
  }
  cycle::SimStop(area);
}
BENCHMARK(NoChangeStep);

void AllChangeStep(benchmark::State& state) {
  static ExtendedValue area[41], outputs[12];
  bench::Inputs sets[2] = {bench::MakeInputs(0), bench::MakeInputs(1)};
  cycle::SimStart(area);
  int set = 0;
  for (auto _ : state) {
    cycle::Calculate(sets[set ^= 1].pins, outputs, area);
    benchmark::DoNotOptimize(outputs);
  }
  cycle::SimStop(area);
}
BENCHMARK(AllChangeStep);

// One step of every component, each on its own board, inputs changing on one level each time.
void StepOfComponents(benchmark::State& state) {
  static ExtendedValue areas[16][41], outputs[12];
  int count = static_cast<int>(state.range(0));
  bench::Inputs in = bench::MakeInputs(0);
  for (int c = 0; c < count; ++c) {
    areas[c][cycle::DeviceNumber] = ext::FromInt64(c);
    cycle::SimStart(areas[c]);
  }
  int64_t step = 0;
  for (auto _ : state) {
    in.pins[24] = ext::FromInt64(++step & 0xFF);
    for (int c = 0; c < count; ++c)
      cycle::Calculate(in.pins, outputs, areas[c]);
    benchmark::DoNotOptimize(outputs);
  }
  for (int c = 0; c < count; ++c)
    cycle::SimStop(areas[c]);
  state.counters["components"] = count;
}
BENCHMARK(StepOfComponents)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(16);

}  // namespace

BENCHMARK_MAIN();
