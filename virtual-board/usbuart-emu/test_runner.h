// A test file's run (usbuart-emu --test FILE) as a plain state machine: it is told of the time and
// of each change of the boards as the driver's log leaves them, in the log's order, and says
// which step is to be carried out, what each step's outcome is, and when it must be told of the
// time again. Steps run one after the other:
//
// - a board command and a reaction's step are carried out by the session (Waiting, Done);
// - `expect` looks at the boards as the log leaves them at that point;
// - `wait until` passes at the first change after which its condition holds (at once when it
//   holds as it begins), and fails when its time passes first;
// - `delay` ends its time after it began.
//
// Times are the system time of the records and of the session's clock, so that a wait passes or
// fails by the request's own time, not by when usbuart-emu read it. A `wait until board N
// opened` that runs out ends the test: the host never ran, and the steps after it are not run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "virtual-board/usbuart-emu/condition.h"
#include "virtual-board/usbuart-emu/steps.h"

namespace virtual_board {

struct Outcome {
  enum Result { kPassed, kFailed, kNotRun } result;
  size_t step;            // in the file's steps
  bool check;             // a wait or an expect: a test case of its own
  std::string failure;    // kFailed: what was expected and what the board had, or why
  std::string line;       // as the screen shows it ("line 7: failed: expected ..."); may be empty
  uint64_t began, ended;  // system time
};

struct TestRun {
  TestFile file;
  int board;       // the first board of the run: the board of a condition without "board N"
  uint64_t start;  // the run's time 0, as the monitor's times count from it
  uint64_t clock;  // the latest time the run was told of
  size_t next;     // the step now, or the count once every step ended
  bool begun;      // it has begun
  uint64_t began;  // when
  uint64_t until;  // a wait's deadline, a delay's end
  bool handed;     // a board command of the step was handed out to be carried out
  std::vector<Outcome> outcomes;  // in order: one a step that ended, then those not run
  size_t said;                    // outcomes the session has delivered
  uint64_t passed, failed;        // checks that passed; steps that failed
  bool never_opened;              // a wait for a host's open ran out
  bool over;
};

// A run of `file`'s steps, on `board` unless they name another, from `now` on; `start` is the
// run's time 0.
void Begin(TestRun* run, const TestFile& file, int board, uint64_t start, uint64_t now,
           const BoardNow* boards);

// The run is told that the time is `time`, before anything that happened then is taken: a wait
// that ran out by then fails, and a delay that ended ends, each at its own time, and the steps
// after them begin.
void Until(TestRun* run, const BoardNow* boards, uint64_t time);
// The boards changed at `time` (a record was folded, a board plugged): a wait whose condition now
// holds passes, and the steps after it begin.
void Changed(TestRun* run, const BoardNow* boards, uint64_t time);

// The step that the session is to carry out now (a board command or a reaction's step), or null.
const Step* Waiting(const TestRun& run);
// The session carried it out at `time`, or could not, saying why.
void Done(TestRun* run, bool carried, const std::string& why, uint64_t time,
          const BoardNow* boards);

// The run ends before its steps did (Ctrl+C, the time given, the driver gone): the step now
// fails with `why`, and the rest is not run.
void Interrupt(TestRun* run, const std::string& why, uint64_t time);

// When the run must be told of the time again (a deadline, a delay's end); UINT64_MAX: not
// before something happens.
uint64_t WakeAt(const TestRun& run);

// "3 passed, 1 failed".
std::string Closing(const TestRun& run);
// 0 every step passed, 1 a step failed, 3 the host never opened the board in time.
int ExitCode(const TestRun& run);

}  // namespace virtual_board
