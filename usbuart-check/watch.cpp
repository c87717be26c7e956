/*
 * Keeps the tally of a watch over one board and words what each reading shows. Start sets up the
 * Watch; for each reading Take updates it and returns a Shown, Text turns that into output by the
 * state of the Screen, and Done tells whether the watch is over. Nothing here reads a board,
 * sleeps or prints.
 */
#include "usbuart-check/watch.h"

#include <cstdio>

#include "usbuart-check/words.h"

namespace watch {

Watch Start(int board, long count) {
  Watch w = {};
  w.board = board;
  w.count = count;
  return w;
}

Shown Take(Watch* w, const board::Look& look, const board::Reading& r) {
  Shown shown = {};
  shown.reading = ++w->readings;
  if (look.verdict != board::Verdict::kAnswers) {
    if (!w->lost) {
      shown.message = words::Board(w->board) +
                      (w->answered ? " stopped answering: " + look.reason : ": " + look.words) +
                      "; trying again every " + std::to_string(kPauseMs) + " ms";
    }
    // One message an outage: lost stays set until a reading answers, so further failures return
    // neither message nor row.
    w->lost = true;
    return shown;
  }
  if (w->lost)
    shown.message = words::Board(w->board) + (w->answered ? " answers again" : " answers");
  shown.row = true;
  shown.ports[0] = r.port0.answer[1];
  shown.ports[1] = r.port1.answer[1];
  // Worked out before the lines below clear lost and overwrite last: the first row and the row
  // after an outage count as changed even when the bytes are the same.
  shown.changed =
      w->answered == 0 || w->lost || shown.ports[0] != w->last[0] || shown.ports[1] != w->last[1];
  w->lost = false;
  ++w->answered;
  w->last[0] = shown.ports[0];
  w->last[1] = shown.ports[1];
  return shown;
}

// Failed readings count too, so a counted watch on an absent board also ends.
bool Done(const Watch& w) { return w.count != 0 && w.readings >= w.count; }

int ExitCode(const Watch& w) { return w.answered ? 0 : 1; }

std::string Head(const Watch& w) {
  return "watching " + words::Board(w.board) + ": both ports every " + std::to_string(kPauseMs) +
         " ms, until Ctrl+C" + (w.count ? " or " + words::Count(w.count, "reading") : "") +
         "\nreading  " + words::PinNames();
}

std::string End(const Watch& w) {
  std::string answered = w.answered == 0            ? "none answered"
                         : w.answered == w.readings ? "all answered"
                                                    : std::to_string(w.answered) + " answered";
  return "watched " + words::Board(w.board) + " for " + words::Count(w.readings, "reading") + ", " +
         answered;
}

std::string Text(Screen* s, const std::string& line) {
  // A redrawn row has no line end yet, so a line of its own has to close it first.
  std::string text = (s->redrawn ? "\n" : "") + line + "\n";
  s->redrawn = false;
  return text;
}

std::string Text(Screen* s, const Shown& shown) {
  std::string text = shown.message.empty() ? "" : Text(s, shown.message);
  if (!shown.row) return text;
  char counter[16];
  // Nine characters, as wide as "reading  " in Head, so the bits stand under their pins' names.
  std::snprintf(counter, sizeof counter, "%7ld  ", shown.reading);
  const std::string row = counter + words::PinBits(shown.ports[0], shown.ports[1]);
  if (s->console) {
    s->redrawn = true;
    return text + "\r" + row;
  }
  return shown.changed ? text + row + "\n" : text;
}

}  // namespace watch
