// A recording of what the boards got, as a value change dump (VCD, IEEE 1364) that GTKWave and
// sigrok's PulseView both open. Plain code: it folds the driver's records into each board's
// view (board_view.h) and makes the file's text; the Windows side (recording_file.cpp) writes
// that text out.
//
// One scope a board (board0, ...), every signal one bit, so that sigrok reads them all: its VCD
// reader (libsigrok 0.5.2) stops at the first value change of a vector. A number (a level IS00,
// a raw port byte) is eight bits named "IS00 [7]" to "IS00 [0]", which GTKWave joins into one
// vector, IS00[7:0], and PulseView's parallel decoder into a number. A value not known since the
// board was plugged is x. Times are microseconds from `start`, the driver's record times; only
// changes are written, and a time of its own at every flush, so that a viewer shows the values
// held until then.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "emulator/protocol.h"
#include "tools/usbuart-emu/board_view.h"

namespace virtual_board {

// The signals of a board's scope, in the order they are declared; kSignals bits in all.
enum Signal {
  kPlugged,                   // the board is plugged
  kOpen,                      // a host has it open
  kFailed,                    // the latest request failed or answered short
  kW0,                        // W00-W07, then W10-W13: the byte last written to port 0 and port 1
  kPU0 = kW0 + 12,            // PU00-PU07, PU10-PU13: the component's pull-up pins, decoded
  kR0 = kPU0 + 12,            // R00-R07, R10-R13: what the last answered read of each port brought
  kIS = kR0 + 12,             // IS00-IS07, IS10-IS13: the levels, eight bits each, bit 7 first
  kPortBytes = kIS + 12 * 8,  // port0_written, port1_written, port0_read, port1_read
  kSignals = kPortBytes + 4 * 8,
};

// The name of a signal bit as its $var line gives it: "W03", "IS10 [7]", "plugged".
std::string SignalName(int signal);

struct Recording {
  uint64_t start;           // system time of time 0, 100 ns units since 1601
  std::vector<int> boards;  // those recorded, in the order of their scopes
  BoardView views[EMU_BOARD_COUNT];
  bool failed[EMU_BOARD_COUNT];           // the latest request's outcome
  char shown[EMU_BOARD_COUNT][kSignals];  // what the file holds for each bit now: 0, 1, x
  uint64_t now;                           // the time written last, microseconds
  bool forget;                            // records were lost: nothing is known any more
  struct Plug {
    uint64_t time;
    int board;
    bool plugged;
  };
  std::vector<Plug> plugs;  // not written until the log has passed their time
  std::string text;         // made and not yet taken by the writer
};

// The header and the values at time 0, `start`: nothing plugged, nothing known. The header
// says when time 0 was (DateOf) and which usbuart-emu `version` wrote the file.
void Begin(Recording* r, const std::vector<int>& boards, uint64_t start,
           const std::string& version);

// One record of the driver's log, in the order read. Records of boards not recorded are left out.
void Record(Recording* r, const EmuRecord& record);
// Records the ring overwrote before they were read: from the next record on, every board's
// values are unknown until written again.
void Lost(Recording* r);
// A board plugged or unplugged at `time` (system time). Held until a record or a mark passes
// that time, since records that happened before it may still be unread.
void Plugged(Recording* r, int board, bool plugged, uint64_t time);
// The log has been read up to `time`: what was held until then is written, and the time itself.
void Mark(Recording* r, uint64_t time);

bool Recorded(const Recording& r, int board);

// A system time as a date and time with microseconds, UTC: "2026-12-25 21:41:13.123456 UTC".
std::string DateOf(uint64_t time);

}  // namespace virtual_board
