/*
 * Steps a test file's run through its steps on a clock that the calls move forward and never back.
 * Advance does the walking: it begins the step now, ends it through End if the boards or the clock
 * allow, and goes on until a step has to wait or belongs to the session. Until must be told of a
 * time before Changed is told of the same time, since Changed does not look at deadlines and would
 * pass a wait that had already run out. Waiting and Done carry the session's steps, and WakeAt
 * gives the next deadline to call Until for.
 */
#include "virtual-board/usbuart-emu/test_runner.h"

namespace virtual_board {
namespace {

constexpr uint64_t kUnitsPerUs = 10;  // system time counts 100 ns

const Step& Now(const TestRun& r) { return r.file.steps[r.next]; }

// Clamped at 0 so the unsigned difference cannot wrap; part of a microsecond is dropped, so 25
// units give 2.
uint64_t Us(uint64_t from, uint64_t to) { return to > from ? (to - from) / kUnitsPerUs : 0; }

std::string Line(const Step& s) { return "line " + std::to_string(s.line) + ": "; }

// A negative board in a condition stands for the run's own board; otherwise the number indexes
// `boards` directly.
const BoardNow& BoardOf(const TestRun& r, const Condition& c, const BoardNow* boards) {
  return boards[c.board < 0 ? r.board : c.board];
}

// Works on a copy, so the condition in the file's step stays as it was read.
Condition Resolved(const TestRun& r, Condition c) {
  Resolve(&c, r.board);
  return c;
}

bool IsCheck(const Instruction& in) {
  return in.kind == Instruction::kWait || in.kind == Instruction::kExpect;
}

// The step now ends at the clock.
void End(TestRun* r, Outcome::Result result, const std::string& failure, const std::string& line) {
  // Taken before `next` moves, as Now would then give the following step.
  const Step& s = Now(*r);
  const bool check = IsCheck(s.instruction);
  r->outcomes.push_back(Outcome{result, r->next, check, failure, line, r->began, r->clock});
  if (result == Outcome::kPassed && check) ++r->passed;
  if (result == Outcome::kFailed) ++r->failed;
  ++r->next;
  r->begun = false;
  r->handed = false;
}

// The steps that remain, once the run stops early: not run, and said once.
void NotRun(TestRun* r, const std::string& why) {
  // Counted from `next`, which End has already moved past the step that failed: with 5 steps and a
  // failure at index 1, 3 are left.
  const size_t left = r->file.steps.size() - r->next;
  for (; r->next < r->file.steps.size(); ++r->next)
    r->outcomes.push_back(Outcome{Outcome::kNotRun, r->next, IsCheck(Now(*r).instruction), why, "",
                                  r->clock, r->clock});
  if (left) {
    // Only the last outcome gets a line, so the screen tells of the whole remainder once.
    r->outcomes.back().line =
        (left == 1 ? "the last step is" : "the last " + std::to_string(left) + " steps are") +
        std::string(" not run: ") + why;
  }
  r->over = true;
}

// The last change the wait saw of what it looks at, with its time in the run's.
std::string LastChange(const TestRun& r, const Condition& c, const BoardNow& b) {
  const uint64_t at = ChangedAt(c, b);
  // A time of 0 means no change was seen.
  if (at) return "; the last change it saw: " + Now(c, b) + ", at " + SecondsText(Us(r.start, at));
  if (c.kind == Condition::kOpened || c.kind == Condition::kClosed)
    return "; no host opened board " + std::to_string(c.board) + " since the run began";
  return "";
}

// Takes the steps from the one now on as far as they go at the clock.
void Advance(TestRun* r, const BoardNow* boards) {
  while (!r->over) {
    if (r->next >= r->file.steps.size()) {
      r->over = true;
      return;
    }
    const Step& s = Now(*r);
    const Instruction& in = s.instruction;
    if (!r->begun) {
      r->begun = true;
      r->began = r->clock;
      // Set for every kind of step, but read for waits and delays alone.
      r->until = r->clock + in.us * kUnitsPerUs;
    }
    const Condition c = Resolved(*r, in.condition);
    switch (in.kind) {
      case Instruction::kWait:
        if (!Holds(c, BoardOf(*r, c, boards))) return;
        End(r, Outcome::kPassed, "",
            Line(s) + "passed: " + in.text + " (after " + SecondsText(Us(r->began, r->clock)) +
                ")");
        continue;
      case Instruction::kExpect: {
        const BoardNow& b = BoardOf(*r, c, boards);
        if (Holds(c, b)) {
          End(r, Outcome::kPassed, "", Line(s) + "passed: " + in.text);
        } else {
          const std::string failure = Mismatch(c, b);
          End(r, Outcome::kFailed, failure, Line(s) + "failed: " + failure);
        }
        continue;
      }
      case Instruction::kDelay:
        if (r->clock < r->until) return;
        End(r, Outcome::kPassed, "", Line(s) + in.text + ": done");
        continue;
      default:
        // Left begun and not ended; Done ends it and calls Advance again.
        return;  // the session's
    }
  }
}

}  // namespace

void Begin(TestRun* r, const TestFile& file, int board, uint64_t start, uint64_t now,
           const BoardNow* boards) {
  *r = TestRun();
  r->file = file;
  r->board = board;
  r->start = start;
  r->clock = now;
  Advance(r, boards);
}

void Until(TestRun* r, const BoardNow* boards, uint64_t time) {
  // Loops because one call may pass several deadlines. Two delays of 5 ms, told of 20 ms: the
  // first ends at 5, the second begins there and ends at 10, and the clock then goes to 20.
  while (!r->over && r->begun && r->until <= time) {
    const Step& s = Now(*r);
    const Instruction& in = s.instruction;
    if (in.kind != Instruction::kWait && in.kind != Instruction::kDelay) break;
    // The clock stops at the deadline, not at `time`, so the next step begins there and lateness
    // does not add up.
    if (r->clock < r->until) r->clock = r->until;
    if (in.kind == Instruction::kDelay) {
      Advance(r, boards);
      continue;
    }
    const Condition c = Resolved(*r, in.condition);
    const BoardNow& b = BoardOf(*r, c, boards);
    if (Holds(c, b)) {  // it held all along, since a change that came without a record
      Advance(r, boards);
      continue;
    }
    const std::string failure = Mismatch(c, b) + LastChange(*r, c, b);
    End(r, Outcome::kFailed, failure,
        Line(s) + "failed after " + SecondsText(Us(r->began, r->clock)) + ": " + failure);
    if (c.kind == Condition::kOpened) {
      r->never_opened = true;
      NotRun(r, "the host never opened board " + std::to_string(c.board));
      return;
    }
    Advance(r, boards);
  }
  if (r->clock < time) r->clock = time;
}

void Changed(TestRun* r, const BoardNow* boards, uint64_t time) {
  if (r->clock < time) r->clock = time;
  if (!r->over && r->begun && Now(*r).instruction.kind == Instruction::kWait) Advance(r, boards);
}

const Step* Waiting(const TestRun& r) {
  if (r.over || !r.begun) return nullptr;
  const Instruction::Kind k = Now(r).instruction.kind;
  if (k == Instruction::kWait || k == Instruction::kExpect || k == Instruction::kDelay)
    return nullptr;
  return &Now(r);
}

void Done(TestRun* r, bool carried, const std::string& why, uint64_t time, const BoardNow* boards) {
  // With no session step pending, the call changes nothing.
  if (!Waiting(*r)) return;
  if (r->clock < time) r->clock = time;
  if (carried) {
    End(r, Outcome::kPassed, "", "");
  } else {
    End(r, Outcome::kFailed, why, Line(Now(*r)) + "failed: " + why);
  }
  Advance(r, boards);
}

void Interrupt(TestRun* r, const std::string& why, uint64_t time) {
  if (r->over) return;
  if (r->clock < time) r->clock = time;
  if (r->next < r->file.steps.size()) {
    // A step not yet begun has no start time, so it is given the clock and shows no time elapsed.
    if (!r->begun) r->began = r->clock;
    const std::string failure = "ended by " + why;
    End(r, Outcome::kFailed, failure,
        Line(Now(*r)) + "failed after " + SecondsText(Us(r->began, r->clock)) + ": " + failure);
  }
  NotRun(r, "the run was ended by " + why);
}

uint64_t WakeAt(const TestRun& r) {
  if (r.over || !r.begun) return UINT64_MAX;
  const Instruction::Kind k = Now(r).instruction.kind;
  return k == Instruction::kWait || k == Instruction::kDelay ? r.until : UINT64_MAX;
}

// Passed counts checks alone while failed counts any step: a delay and an expect that pass and a
// command that fails give "1 passed, 1 failed".
std::string Closing(const TestRun& r) {
  return std::to_string(r.passed) + " passed, " + std::to_string(r.failed) + " failed";
}

// 3 is tested first, because the wait that ran out was also counted in `failed`.
int ExitCode(const TestRun& r) { return r.never_opened ? 3 : r.failed ? 1 : 0; }

}  // namespace virtual_board
