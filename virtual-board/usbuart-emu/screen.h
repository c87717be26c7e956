// What goes to the console, queued for the thread that writes it. A terminal may show lines more
// slowly than a host at full speed makes them, or be held still (Ctrl+S): the driver's log is read
// on time whatever the screen does, and a screen that falls behind, or is held, leaves out lines
// of records, saying how many, rather than holding up the reading until the log overwrites what
// it has not read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace virtual_board {

struct Piece {
  int stream;        // 1: the output, 2: the error output
  bool records;      // only lines of records, which may be left out when the screen falls behind
  uint64_t lines;    // how many lines `text` holds
  std::string text;  // whole lines, each with its line end
};

struct ScreenLimits {
  uint64_t max_age_ms;  // a line of a record waiting longer is left out
  size_t max_bytes;     // so is one that would make more than this wait
};
// A console shows what happens now: lines of records that waited 2 s are left out. A file or a
// pipe gets every line, unless 64 MB wait for it.
constexpr ScreenLimits kOnConsole = {2000, size_t{64} << 20};
constexpr ScreenLimits kIntoFileOrPipe = {UINT64_MAX, size_t{64} << 20};

// The line, its end included, that says how many lines were left out (`paused`: some of them
// while the screen was held).
using LeftOutNotice = std::string (*)(uint64_t lines, bool paused);

struct ScreenQueue {
  ScreenLimits limits;
  LeftOutNotice notice_text;  // the monitor's words, or an event for a program (--json)
  std::vector<Piece> pieces;  // waiting, in order
  size_t bytes;               // of the pieces waiting
  uint64_t oldest_ms;         // when the first piece waiting was queued
  size_t notice;              // the piece that says how many lines were left out, or SIZE_MAX
  uint64_t left_out;          // lines left out since that notice began
  bool left_out_paused;       // some of them while the screen was held
  uint64_t left_out_in_all;
  bool paused;  // the screen is held still: what comes waits, but lines of records are left out
  bool behind;  // it fell behind (age or bytes): lines of records are left out until it is taken
};

ScreenQueue NewScreenQueue(const ScreenLimits& limits, LeftOutNotice notice_text = nullptr);
// Queues a piece at `now_ms`, or leaves it out when it is lines of records and the screen is
// behind. Pieces of the same kind follow on in one.
void Queue(ScreenQueue* q, Piece piece, uint64_t now_ms);
// Everything waiting, in order, with a line where lines were left out that says how many.
std::vector<Piece> Take(ScreenQueue* q);
// Holds the screen still (Ctrl+S) or lets it go on (Ctrl+Q): while it is held, nothing is to be
// taken, and lines of records that come are left out at once.
void Pause(ScreenQueue* q, bool paused);

}  // namespace virtual_board
