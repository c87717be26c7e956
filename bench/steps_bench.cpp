// What reading a test file (usbuart-emu --test FILE) and judging its conditions cost: the whole
// file is read before anything is plugged, in time linear in its steps, and a record that
// changes a board is looked at by every reaction on that board.
#include <benchmark/benchmark.h>

#include <string>

#include "virtual-board/usbuart-emu/condition.h"
#include "virtual-board/usbuart-emu/reactions.h"
#include "virtual-board/usbuart-emu/steps.h"

namespace {

// `steps` steps of every kind, a comment beside every other one.
std::string File(int64_t steps) {
  static const char* const kLines[] = {
      "board 0 port 1 reads 0x0C", "wait until W0 is 0x5A within 10 s   # a comment",
      "expect R1 is 0b01xx",       "when W03 is 1 after 200 ms board 0 port 1 reads 0x01",
      "delay 1.5 s   # another",   "expect IS02 above 128",
  };
  std::string text;
  for (int64_t i = 0; i < steps; ++i)
    text += std::string(kLines[i % 6]) + "\n";
  return text;
}

void ReadTestFile(benchmark::State& state) {
  const std::string text = File(state.range(0));
  for (auto _ : state) {
    virtual_board::TestFile file;
    std::vector<std::string> mistakes;
    if (!virtual_board::ReadTestFile(text, &file, &mistakes)) state.SkipWithError("refused");
    benchmark::DoNotOptimize(file);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(ReadTestFile)->RangeMultiplier(10)->Range(100, 100000)->Complexity(benchmark::oN);

// One change of a board, looked at by N reactions on it, none of which fires.
void LookAtReactions(benchmark::State& state) {
  virtual_board::BoardNow boards[EMU_BOARD_COUNT] = {};
  virtual_board::Plugged(&boards[0]);
  virtual_board::Reactions r = {};
  virtual_board::Instruction in;
  virtual_board::Refusal why;
  virtual_board::ReadInstruction("when R0 is 0x77 board 15 port 0 reads 1",
                                 virtual_board::Language::kTyped, &in, &why);
  in.condition.board = 0;
  for (int64_t i = 0; i < state.range(0); ++i)
    virtual_board::Add(&r, in.condition, 0, in.command, in.text, boards);
  std::vector<virtual_board::Due> fired;
  for (auto _ : state) {
    virtual_board::Look(&r, 0, boards, 1, &fired);
    benchmark::DoNotOptimize(fired);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(LookAtReactions)->RangeMultiplier(10)->Range(1, 1000)->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
