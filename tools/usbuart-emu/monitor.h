// What usbuart-emu shows: one line for each record of the driver's log, as it happens, and a
// summary for each board at the end. Plain code, so that the wording is tested natively; the
// Windows error texts come from the caller.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "emulator/protocol.h"

namespace virtual_board {

// What one board got.
struct Tally {
  uint64_t opens, closes;
  uint64_t port_reads, port_writes, register_writes, refused;  // requests, by kind
  uint64_t failed, short_answers;                              // of the requests above
  uint64_t other;  // calls that are no request: reads, writes ...
};

struct Monitor {
  uint64_t start;  // system time the times are counted from, 100 ns units since 1601
  // An NTSTATUS in words, with its Windows error: "The device is not connected. (error 1167)".
  std::string (*status_text)(int32_t status);
  Tally boards[EMU_BOARD_COUNT];
  uint64_t lost;
};

// The columns' header, and the line for a record, which it also counts.
std::string Header();
std::string Line(Monitor* m, const EmuRecord& record);
// A line for what the program itself says between records: a command carried out, a note.
std::string Note(const Monitor& m, uint64_t time, const std::string& text);
// Records the ring overwrote before they were read: said, and counted.
std::string Lost(Monitor* m, uint64_t count);

// One line for each of `boards`, and one for the records lost, if any.
std::vector<std::string> Summary(const Monitor& m, const std::vector<int>& boards);

}  // namespace virtual_board
