// step_count no-change|all-change STEPS: runs that many steps of one kind, for callgrind to
// count. Two runs with different STEPS give the instructions of one step by their difference.
#include <cstdlib>
#include <cstring>

#include "bench/steps.h"
#include "plugin/sim_cycle.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  bool all_change = std::strcmp(argv[1], "all-change") == 0;
  long steps = std::strtol(argv[2], nullptr, 10);
  static ExtendedValue area[cycle::kInstanceAreaSlots], outputs[pins::kOutputCount];
  static ExtendedValue sets[2][pins::kInputCount];
  bench::MakeInputs(0, sets[0], ext::FromInt64);
  bench::MakeInputs(1, sets[1], ext::FromInt64);
  cycle::SimStart(area);
  cycle::Calculate(sets[0], outputs, area);
  int set = 0;
  for (long i = 0; i < steps; ++i) {
    if (all_change) set ^= 1;
    cycle::Calculate(sets[set], outputs, area);
  }
  cycle::SimStop(area);
  return outputs[0].bytes[9] == 0x77;  // keeps the outputs alive
}
