// What usbuart-emu shows: one line for each record of the driver's log, as it happens, and a
// summary for each board at the end. Plain code, so that the wording is tested natively; the
// Windows error texts come from the caller.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "virtual-board/driver/protocol.h"

namespace virtual_board {

// Every line usbuart-emu writes ends so, as a Windows program's lines do.
constexpr char kLineEnd[] = "\r\n";

// What one board got.
struct Tally {
  uint64_t opens, closes;
  uint64_t port_reads, port_writes, register_writes, refused;  // requests, by kind
  uint64_t failed, short_answers;  // of the port reads and writes and register writes
  uint64_t other;                  // calls that are no request: reads, writes ...
};

struct Monitor {
  uint64_t start;  // system time the times are counted from, 100 ns units since 1601
  // An NTSTATUS in words, with its Windows error: "The device is not connected. (error 1167)".
  std::string (*status_text)(int32_t status);
  Tally boards[EMU_BOARD_COUNT];
  uint32_t seen;  // bit N: board N was plugged or got a record, so the summary names it
  uint64_t lost;
  bool lost_uncounted = false;  // records went with a driver whose process ended: how many,
                                // nothing can tell
};

// The columns' header, and the line for a record, which it also counts.
std::string Header();
std::string Line(Monitor* m, const EmuRecord& record);
// A request that simply succeeded: carried out, answered in full, not held. A quiet screen
// leaves these out.
bool Routine(const EmuRecord& record);

// How a request ended, as its line says it: carried out and answered in full, carried out but
// answered short, failed (an armed fault, a board pulled), or refused by the board (a size, a
// control code or bytes it does not take).
enum class RequestOutcome { kCarriedOut, kAnsweredShort, kFailed, kRefused };
RequestOutcome OutcomeOf(const EmuRecord& request);
// The request as its line writes it: "port0->5A" (with the byte a read brought), "reg0<-40", or
// its control code and sizes when it is no board request.
std::string RequestWords(const EmuRecord& request);
// A line for what the program itself says between records: a command carried out, a note.
std::string Note(const Monitor& m, uint64_t time, const std::string& text);
// Records the ring overwrote before they were read: said, and counted.
std::string Lost(Monitor* m, uint64_t count);
// Records a driver that stopped took with it before they were read: said, and counted.
std::string LostWithTheDriver(Monitor* m, uint64_t count);
// Records that may have gone with a driver whose process ended without a stop, which nothing
// can count: said, and the summary says so too.
std::string LostUncounted(Monitor* m);
// Lines the screen left out because it fell behind, or while it was held still (screen.h).
std::string NotShown(uint64_t lines, bool paused = false);

// One line for each of `boards` (those plugged at the start), then for each other board that
// was plugged or got a record, and one for the records lost, if any.
std::vector<std::string> Summary(const Monitor& m, const std::vector<int>& boards);
// The boards a summary names, in its order.
std::vector<int> Summed(const Monitor& m, const std::vector<int>& boards);

}  // namespace virtual_board
