// Conditions on what the host did to a board, in the component's pin names as the pin table
// gives them, for the `when` reactions and a test's `wait until` and `expect`:
//
//   W03 is 1, R10 is not 0, PU05 is 1         a pin (0 or 1)
//   W0 is 0x5A, R1 is 3, W0 is 0b0101xxxx     a group, as a number or a pattern of as many bits
//                                             as it has pins, highest first (x: any), or "is not"
//   IS02 above 128, IS02 below 10, IS02 is 128, IS02 is not 0
//                                             a level
//   board 0 opened, board 0 closed            a host holds the board open, or none does
//   board 0 request failed                    its latest request failed or answered short
//   board 1 W03 is 1                          any of the pins' forms, for another board
//
// The W, PU and IS pins are what the host last wrote, the R pins what its last answered read of
// the port brought; a value not written (or read) since the board was plugged is not known, and a
// condition on it does not hold, "is not" neither. Plain code: the reading, the truth against a
// board as the driver's log leaves it, and the words that say why one does not hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "virtual-board/driver/protocol.h"
#include "virtual-board/usbuart-emu/board_view.h"
#include "virtual-board/usbuart-emu/step_words.h"

namespace virtual_board {

// A board as the driver's log leaves it, for conditions: its view, what its latest request did,
// and when each part last changed (a record's time, system time; 0 while it has not).
struct BoardNow {
  BoardView view;
  Known failed;  // 1: the latest request failed or answered short
  bool lost;     // what is not known went with records the driver's log lost
  uint64_t latch_at[2], register_at[EMU_REGISTER_COUNT], answer_at[2], open_at, failed_at;
};

// One record of this board's log. True when it changed anything a condition looks at.
bool Fold(BoardNow* board, const EmuRecord& record);
// The board plugged (again), by a command or at the start: nothing written is known.
void Plugged(BoardNow* board);
void Unplugged(BoardNow* board);
// Records were lost before they were read: nothing written is known any more.
void Forget(BoardNow* board);

struct Condition {
  enum Kind { kPins, kLevel, kOpened, kClosed, kRequestFailed } kind;
  int board;         // -1: the default board, until Resolve
  bool board_named;  // written with "board N" first
  int group;         // kPins: a digital group (kDigitalGroups); kLevel: the level, 0-11
  int pin;           // kPins: the pin of the group, or -1 for the group
  uint8_t mask;      // kPins: the bits that count
  uint8_t value;     // kPins: what they must be
  bool pattern;      // kPins: the group was given as a pattern (0b...)
  enum Compare { kIs, kAbove, kBelow } compare;  // kLevel
  uint8_t level;                                 // kLevel
  bool negated;                                  // "is not"
};

// The groups of digital pins, in the order Condition::group counts them: W0, W1, PU0, PU1, R0,
// R1.
constexpr int kDigitalGroups = 6;

// Reads a condition from words[*at] on; *at is then past it. False, with where and what was
// expected, when none stands there. `end`: the column past the line's end.
bool ReadCondition(const std::vector<Word>& words, size_t* at, size_t end, Condition* condition,
                   Refusal* why);

// Gives a condition written without "board N" its board.
void Resolve(Condition* condition, int board);

// Whether it holds for its board `now`.
bool Holds(const Condition& condition, const BoardNow& now);

// What it expected and what the board had, in pin names and values, for a condition that does not
// hold: "expected W0 = 5A, got 58: W01 is 0", "expected IS02 above 128, got 100", "expected
// W0 = 5A, got nothing: the host has not written port 0 since board 0 was plugged".
std::string Mismatch(const Condition& condition, const BoardNow& now);

// When what the condition looks at last changed (system time; 0: not since the board was
// plugged), and what it became: "W0 = 58" (a pin's whole group), "board 0 closed", "R1 not
// known".
uint64_t ChangedAt(const Condition& condition, const BoardNow& now);
std::string Now(const Condition& condition, const BoardNow& now);

}  // namespace virtual_board
