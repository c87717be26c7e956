// The `when` reactions: when CONDITION [after T] COMMAND. Whenever the condition becomes true (an
// edge: once each time it goes from not holding to holding), the board command is carried out T
// after the request that made it true, at once for no T. A reaction set while its condition
// holds waits for the next time it becomes true. Reactions are numbered from 1 in the order set,
// and a number is not given again in a run; removing one drops what it has not carried out yet.
//
// Plain code: the list, the edges against the boards as the driver's log leaves them, and the
// commands that fall due, in the order they do. The session keeps one list for the run, which
// a driver that starts anew does not touch (the reactions are usbuart-emu's, not the driver's).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "virtual-board/client/board_command.h"
#include "virtual-board/usbuart-emu/condition.h"

namespace virtual_board {

struct Reaction {
  int number;
  Condition condition;  // its board resolved
  uint64_t after;       // 100 ns units
  emu::BoardCommand command;
  std::string text;  // as written: "when W03 is 1 after 200 ms board 0 port 1 reads 0x80"
  bool held;         // the condition held at the last look
  uint64_t fired;    // how often it became true
};

// A command that falls due at `time` (system time).
struct Due {
  int reaction;
  emu::BoardCommand command;
  uint64_t time;
  uint64_t edge;  // the time of the request that made the condition true
};

struct Reactions {
  std::vector<Reaction> list;        // in the order set
  int last;                          // the number given last
  std::multimap<uint64_t, Due> due;  // by time; those of one time in the order they fell due
};

// Sets a reaction; `boards` are as the log leaves them now. Returns its number.
int Add(Reactions* r, const Condition& condition, uint64_t after_us,
        const emu::BoardCommand& command, const std::string& text, const BoardNow* boards);
// Removes reaction `number`, and what it has not carried out yet. False when there is none.
bool Remove(Reactions* r, int number);
// Removes them all; how many there were.
size_t Clear(Reactions* r);

// One line for each reaction, for `reactions`.
std::vector<std::string> Listed(const Reactions& r);

// Looks at the reactions on `board` after a change at `time`: those whose condition became true
// fire, their commands due `after` the change. The reactions that fired go to `fired`.
void Look(Reactions* r, int board, const BoardNow* boards, uint64_t time, std::vector<Due>* fired);

// The first command due at `now` or before, taken out. False when none is.
bool TakeDue(Reactions* r, uint64_t now, Due* due);
// When the next command falls due, UINT64_MAX when none is waiting.
uint64_t NextDue(const Reactions& r);

}  // namespace virtual_board
