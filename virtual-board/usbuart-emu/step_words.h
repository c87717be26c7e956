// The words of a line of usbuart-emu's own language (reactions, a test's steps), each with the
// column it begins at, so that a mistake is refused where it stands: "column 12: expected 0 or
// 1, found 2". And times, as every form writes them: a whole or decimal number followed by ms or
// s, with or without a space before the unit (200 ms, 200ms, 1.5 s), 0 to 24 hours. Plain code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace virtual_board {

struct Word {
  std::string text;
  size_t column;  // from 1
};

// What a line holds before its comment ('#' to the end), cut at blanks (spaces and tabs).
// `line` is plain ASCII.
std::vector<Word> Split(const std::string& line);

// A mistake at a column, and what is wrong there: what was expected, and what stands there
// instead ("the end of the line" past the last word).
struct Refusal {
  size_t column;
  std::string text;  // "expected 0 or 1, found \"2\""
};

// "column 12: expected 0 or 1, found \"2\"".
std::string Explained(const Refusal& r);

// Refuses at words[at], or past the last word (at `end`, the line's length + 1), saying what was
// expected there.
Refusal At(const std::vector<Word>& words, size_t at, size_t end, const std::string& expected);

// The longest time a form takes: 24 hours, in microseconds.
constexpr uint64_t kMaxTimeUs = uint64_t{24} * 3600 * 1000000;

// A time at words[*at] (its unit in the same word or the next): in microseconds, *at moved past
// it. False, with why, when none stands there.
bool ReadTime(const std::vector<Word>& words, size_t* at, size_t end, uint64_t* us, Refusal* why);

// A time as the forms write it: "200 ms", "1.5 s", "30 s", "0 ms", "250 us" below a ms.
std::string TimeText(uint64_t us);
// Seconds with three decimals, as the monitor's time column and a step's outcome give them:
// "1.234 s".
std::string SecondsText(uint64_t us);

}  // namespace virtual_board
