// A recording of what the boards got, as a value change dump (VCD, IEEE 1364) for GTKWave and
// sigrok's PulseView. Plain code: it folds the driver's records into each board's view
// (board_view.h) and makes the file's text; the Windows side (recording_file.cpp) writes that
// text out.
//
// One scope a board (board0, ...) with its 1-bit signals: plugged, open, failed and the pins by
// the component's names, 39 in all, so that every viewer reads the file: sigrok's VCD reader
// (libsigrok 0.5.2) stops at the first value change of a vector, and PulseView 0.4.2 takes 64
// channels at most. With `numbers`, the levels IS00 to IS13 and the raw port bytes follow as
// 8-bit vectors, for the viewers that take vectors (GTKWave). A value not known since the board
// was plugged is x. Times are microseconds from `start`, the driver's record times; only changes
// are written, and a time of its own at every write, so that a viewer shows the values held
// until then.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "virtual-board/driver/protocol.h"
#include "virtual-board/usbuart-emu/board_view.h"

namespace virtual_board {

// What a board's scope shows, in the order declared: the 1-bit signals, then the numbers, each
// kNumberBits of the frame (bit 7 first) and one vector of the file.
enum Signal {
  kPlugged,         // the board is plugged
  kOpen,            // a host has it open
  kFailed,          // the latest request failed or answered short
  kW0,              // W00-W07, then W10-W13: the byte last written to port 0 and port 1
  kPU0 = kW0 + 12,  // PU00-PU07, PU10-PU13: the component's pull-up pins, decoded
  kR0 = kPU0 + 12,  // R00-R07, R10-R13: what the last answered read of each port brought
  kBits = kR0 + 12,
  kIS = kBits,                // IS00-IS07, IS10-IS13: the levels
  kPortBytes = kIS + 12 * 8,  // port0_written, port1_written, port0_read, port1_read
  kFrame = kPortBytes + 4 * 8,
  kNumberBits = 8,
  kNumbers = (kFrame - kBits) / kNumberBits,
};

// The name of a signal of the file, as its $var line gives it: "plugged", "W03", and for the
// numbers (`signal` from kBits on, one a number) "IS10 [7:0]", "port0_read [7:0]".
std::string SignalName(int signal);

struct Recording {
  uint64_t start;           // system time of time 0, 100 ns units since 1601
  std::vector<int> boards;  // those recorded, in the order of their scopes
  bool numbers;             // the levels and raw port bytes too
  BoardView views[EMU_BOARD_COUNT];
  bool failed[EMU_BOARD_COUNT];         // the latest request's outcome
  char shown[EMU_BOARD_COUNT][kFrame];  // what the file holds for each bit now: 0, 1, x
  uint64_t now;                         // the time written last, microseconds
  bool forget;                          // records were lost: nothing is known any more
  struct Plug {
    uint64_t time;
    int board;
    bool plugged;
  };
  std::vector<Plug> plugs;  // not written until the log has passed their time
  std::string text;         // made and not yet taken by the writer
};

// The header and the values at time 0, `start`: nothing plugged, nothing known. The header
// says when time 0 was (DateOf) and which usbuart-emu `version` wrote the file; `numbers`: the
// levels and raw port bytes are recorded too.
void Begin(Recording* r, const std::vector<int>& boards, bool numbers, uint64_t start,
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
