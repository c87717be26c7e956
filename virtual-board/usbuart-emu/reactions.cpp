/*
 * Turns a condition's rise into a board command that falls due later. Add keeps whether the
 * condition holds now; Look compares that with the board after a change and queues the command on
 * a rise; TakeDue hands out what is due, earliest first. Remove and Clear also drop queued
 * commands, so none outlives its reaction.
 */
#include "virtual-board/usbuart-emu/reactions.h"

namespace virtual_board {

int Add(Reactions* r, const Condition& condition, uint64_t after_us,
        const emu::BoardCommand& command, const std::string& text, const BoardNow* boards) {
  Reaction reaction = {};
  reaction.number = ++r->last;
  reaction.condition = condition;
  // Microseconds to 100 ns units: 200 ms comes as 200000 and is kept as 2000000.
  reaction.after = after_us * 10;
  reaction.command = command;
  reaction.text = text;
  reaction.held = Holds(condition, boards[condition.board]);
  r->list.push_back(reaction);
  return reaction.number;
}

bool Remove(Reactions* r, int number) {
  for (size_t i = 0; i < r->list.size(); ++i) {
    if (r->list[i].number != number) continue;
    r->list.erase(r->list.begin() + static_cast<long>(i));
    // The queue is keyed by time, not by reaction, so all of it is searched.
    for (auto d = r->due.begin(); d != r->due.end();)
      d = d->second.reaction == number ? r->due.erase(d) : std::next(d);
    return true;
  }
  return false;
}

size_t Clear(Reactions* r) {
  const size_t count = r->list.size();
  r->list.clear();
  r->due.clear();
  return count;
}

std::vector<std::string> Listed(const Reactions& r) {
  std::vector<std::string> lines;
  for (const Reaction& reaction : r.list) {
    lines.push_back("reaction " + std::to_string(reaction.number) + ": " + reaction.text + " (" +
                    (reaction.fired == 0   ? std::string("not fired yet")
                     : reaction.fired == 1 ? std::string("fired once")
                                           : "fired " + std::to_string(reaction.fired) + " times") +
                    ")");
  }
  return lines;
}

void Look(Reactions* r, int board, const BoardNow* boards, uint64_t time, std::vector<Due>* fired) {
  for (Reaction& reaction : r->list) {
    if (reaction.condition.board != board) continue;
    const bool holds = Holds(reaction.condition, boards[board]);
    const bool edge = holds && !reaction.held;
    // Stored on a fall too, or the next rise would not count as an edge.
    reaction.held = holds;
    if (!edge) continue;
    ++reaction.fired;
    const Due due = {reaction.number, reaction.command, time + reaction.after, time};
    r->due.emplace(due.time, due);
    fired->push_back(due);
  }
}

bool TakeDue(Reactions* r, uint64_t now, Due* due) {
  // One command a call: several due by `now` take repeated calls, until false.
  if (r->due.empty() || r->due.begin()->first > now) return false;
  *due = r->due.begin()->second;
  r->due.erase(r->due.begin());
  return true;
}

uint64_t NextDue(const Reactions& r) { return r.due.empty() ? UINT64_MAX : r.due.begin()->first; }

}  // namespace virtual_board
