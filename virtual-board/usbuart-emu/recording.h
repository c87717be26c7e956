// A recording of what the boards got, as a value change dump (VCD, IEEE 1364) for GTKWave and
// sigrok's PulseView. Plain code: it folds the driver's records into each board's view
// (board_view.h) and makes the file's text; recording_writer.h says how the text reaches the
// files, and the Windows side (recording_file.cpp) writes them.
//
// One scope a board (board0, ...) with the signals of kSignalGroups: 1-bit signals first (the
// board's state and the pins by the component's names), so that every viewer reads the file:
// sigrok's VCD reader (libsigrok 0.5.2) stops at the first value change of a vector, and
// PulseView 0.4.2 takes 64 channels at most. With `numbers`, the levels and the raw port bytes
// follow as 8-bit vectors, for the viewers that take vectors (GTKWave). A value not known since
// the board was plugged is x. Times are microseconds from `start`, the driver's record times;
// only changes are written, each after the time it happened at.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plugin/pin_map.h"
#include "virtual-board/driver/protocol.h"
#include "virtual-board/usbuart-emu/board_view.h"

namespace virtual_board {

// Where a signal's value comes from.
enum class Source {
  kPlugged,      // the board is plugged
  kOpen,         // a host has it open
  kFailed,       // the latest request failed or answered short
  kWritten,      // a W pin: the byte last written to the port
  kPullUp,       // a PU pin: the component's value, decoded from the register
  kRead,         // an R pin: what the last answered read of the port brought
  kLevel,        // an IS level: the register's byte
  kPortWritten,  // the byte last written to the port, as a number
  kPortRead,     // the byte the last answered read brought, as a number
};

struct SignalGroup {
  const char* name;  // the signal's name; for pins and levels the component's group (W0)
  Source source;
  int port;             // the port, or the pin group (0: W0, PU0, R0, IS0; 1: W1 ...)
  int count;            // its signals: 1, or the group's pins, named W00 ... W07
  bool number;          // an 8-bit number, recorded with `numbers` only; else 1 bit a signal
  const char* kind;     // what GTKWave's view groups it under, in its board's group
  const char* meaning;  // in the users' words
};

// The signals of a board's scope, in the order declared: the one list that the file's
// declarations and values, GTKWave's view of it, the README's table of signals
// (tools/recording_docs) and the help text's words (checked by a native test) are made from.
inline constexpr SignalGroup kSignalGroups[] = {
    {"plugged", Source::kPlugged, 0, 1, false, "state", "1 while the board is plugged"},
    {"open", Source::kOpen, 0, 1, false, "state", "1 while a host has the board open"},
    {"failed", Source::kFailed, 0, 1, false, "state",
     "1 when the latest request failed or answered short"},
    {pins::W0.name, Source::kWritten, 0, pins::W0.count, false, "W",
     "bits 0-7 of the byte last written to port 0"},
    {pins::W1.name, Source::kWritten, 1, pins::W1.count, false, "W",
     "bits 0-3 of the byte last written to port 1"},
    {pins::PU0.name, Source::kPullUp, 0, pins::PU0.count, false, "PU",
     "the pull-ups as the component's pins set them (register 16 holds their complement)"},
    {pins::PU1.name, Source::kPullUp, 1, pins::PU1.count, false, "PU", "likewise, register 17"},
    {pins::R0.name, Source::kRead, 0, pins::R0.count, false, "R",
     "bits 0-7 of what the last answered read of port 0 brought"},
    {pins::R1.name, Source::kRead, 1, pins::R1.count, false, "R",
     "bits 0-3 of what the last answered read of port 1 brought"},
    {pins::IS0.name, Source::kLevel, 0, pins::IS0.count, true, "levels",
     "the levels 0-255 last written to registers 0-7"},
    {pins::IS1.name, Source::kLevel, 1, pins::IS1.count, true, "levels",
     "the levels 0-255 last written to registers 8-11"},
    {"port0_written", Source::kPortWritten, 0, 1, true, "port bytes",
     "the byte last written to port 0"},
    {"port1_written", Source::kPortWritten, 1, 1, true, "port bytes",
     "the byte last written to port 1"},
    {"port0_read", Source::kPortRead, 0, 1, true, "port bytes",
     "the byte the last answered read of port 0 brought"},
    {"port1_read", Source::kPortRead, 1, 1, true, "port bytes",
     "the byte the last answered read of port 1 brought"},
};

constexpr int kNumberBits = 8;

// The signals a board's scope declares, and the bits of their values.
constexpr int SignalCount(bool numbers) {
  int n = 0;
  for (const SignalGroup& g : kSignalGroups)
    n += numbers || !g.number ? g.count : 0;
  return n;
}
constexpr int kFrame = [] {
  int bits = 0;
  for (const SignalGroup& g : kSignalGroups)
    bits += g.count * (g.number ? kNumberBits : 1);
  return bits;
}();

// The numbers come after every 1-bit signal, so that a file without them declares a prefix of
// the list, and PulseView takes a board of it.
constexpr bool NumbersLast() {
  bool number = false;
  for (const SignalGroup& g : kSignalGroups) {
    if (number && !g.number) return false;
    number = g.number;
  }
  return true;
}
static_assert(NumbersLast(), "a 1-bit signal after a number");
static_assert(SignalCount(false) <= 64, "PulseView 0.4.2 takes a board's file no more");

// The name of signal `signal` of a scope (counted through the list) as its $var line gives it:
// "plugged", "W03", and for the numbers "IS10 [7:0]", "port0_read [7:0]".
std::string SignalName(int signal);
bool IsNumber(int signal);

// The signals in words, as the help text and the README name them: "plugged, open, failed and
// the pins W00 to R13", and with `numbers` the others: "the levels IS00 to IS13 and the raw port
// bytes port0_written to port1_read".
std::string SignalsInWords(bool numbers);

struct Recording {
  uint64_t start;           // system time of time 0, 100 ns units since 1601
  std::vector<int> boards;  // those recorded, in the order of their scopes
  bool numbers;             // the levels and raw port bytes too
  BoardView views[EMU_BOARD_COUNT];
  bool failed[EMU_BOARD_COUNT];         // the latest request's outcome
  char shown[EMU_BOARD_COUNT][kFrame];  // what the file holds for each bit now: 0, 1, x
  uint64_t now;                         // the time of the last change written, microseconds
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
// The log has been read up to `time`: what was held until then is written.
void Mark(Recording* r, uint64_t time);
// The time line that ends the file once the log has been read up to `time`, so that a viewer
// shows the values held until then: "#1500\n", and never at or before the last change. It is no
// change: the next changes write their own time.
std::string EndLine(const Recording& r, uint64_t time);

bool Recorded(const Recording& r, int board);

// GTKWave's view of a recording of `boards` (a save file): the file `dump` opened, and each
// board's signals in a group of its own, with a group for its state, its W pins, its PU pins,
// its R pins and, with `numbers`, its levels (in decimal) and its raw port bytes (hexadecimal).
std::string SaveFile(const std::vector<int>& boards, bool numbers, const std::string& dump);

// A system time as a date and time with microseconds, UTC: "2026-12-25 21:41:13.123456 UTC".
std::string DateOf(uint64_t time);

}  // namespace virtual_board
