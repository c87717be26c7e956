// usbuart-check N --watch [--count K]: both ports read over and over. What each reading changes
// for the user is data (Take); how that is written, redrawn in place on a console or one line
// per change into a file or a pipe, is the Screen's. The loop that reads, sleeps and reopens a
// board that went away is the tool's Windows side's.
#pragma once

#include <cstdint>
#include <string>

#include "usbuart-check/board.h"

namespace watch {

constexpr int kPauseMs = 50;  // between readings, and between tries while the board is away

struct Watch {
  int board;
  long count;       // readings before the watch ends, answered or not; 0: until Ctrl+C
  long readings;    // so far
  long answered;    // of them
  bool lost;        // the latest reading did not answer, and a message said so
  uint8_t last[2];  // the ports of the latest reading that answered
};

Watch Start(int board, long count);

// What one reading shows.
struct Shown {
  std::string message;  // a line of its own first: the board stopped answering, or answers again
  bool row;             // the board answered: a row of its pins
  bool changed;         // ... that differs from the row before, or follows a message
  long reading;         // the reading's number, from 1
  uint8_t ports[2];
};

// Takes in one reading: its look, and the bytes both ports read when it answers.
Shown Take(Watch* w, const board::Look& look, const board::Reading& r);

// True once `count` readings have been taken.
bool Done(const Watch& w);
// 0 when a reading answered, else 1.
int ExitCode(const Watch& w);

// The two lines before the first reading: what is watched, and the pins' names over the rows.
std::string Head(const Watch& w);
// The line after the last reading: how many there were, and how many answered.
std::string End(const Watch& w);

// Where the readings go. A console shows the latest row alone, redrawn in place; a file or a pipe
// gets a row whenever it differs from the one before.
struct Screen {
  bool console;
  bool redrawn;  // the console's last line is a row, without its line end
};

// The text to write for what a reading shows, or for a line of its own.
std::string Text(Screen* s, const Shown& shown);
std::string Text(Screen* s, const std::string& line);

}  // namespace watch
