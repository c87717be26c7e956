// The emulated boards' commands, in the words scenarios and usbuart-emu take them, one a line.
// kBoardCommandForms below lists them: the one list that the reader's refusal is made from and
// that usbuart-emu's usage and the READMEs' tables are checked against.
//
// Plain code: the reading and the wording build natively; virtual-board/client/control_calls.h says
// what each asks of the driver, and emu::Apply (emu_client.h) carries it out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "virtual-board/driver/protocol.h"

namespace emu {

struct BoardCommand {
  enum Kind { kPlug, kUnplug, kReadByte, kLoopBack, kReadPort, kFail, kShort, kLate } kind;
  int board;
  int port;        // kReadByte, kLoopBack, kReadPort: the port whose reads it sets
  uint8_t byte;    // kReadByte
  uint32_t count;  // the faults: how many requests
  uint32_t value;  // kShort: answer bytes; kLate: milliseconds
  // kReadPort: the port read and the operations (EMU_READ_PORT), the table's bytes once read
  EmuReadSource source = {};
  std::string table_file = {};  // kReadPort through a table: the file as named
  bool table_read = false;      // the table's bytes are in `source` (TakeTable)
};

struct BoardCommandForm {
  const char* form;     // as the help writes it
  const char* meaning;  // what it does
};

inline constexpr BoardCommandForm kBoardCommandForms[] = {
    {"board N plugged", "board N answers as `\\\\.\\usbuart_N`; a host's next start opens it"},
    {"board N absent", "board N disappears, as if its cable were pulled: requests on it fail"},
    {"board N port P reads B", "port P (0 or 1) reads the byte B, whatever is written to it"},
    {"board N port P loops back", "port P reads what was last written to it (the default)"},
    {"board N port P reads port Q ...",
     "port P reads the byte last written to port Q (0 or 1, P itself too) at once, through up "
     "to 4 operations in order: `inverted`, `masked with B`, `xor B`, `shifted left by K`, "
     "`shifted right by K` (K 1 to 7), `plus K`, `minus K` (K 1 to 255)"},
    {"board N port P reads port Q through FILE",
     "the same through a table of 256 bytes in FILE, one of the operations: byte i reads the "
     "table's value i"},
    {"board N fails next K", "the next K requests fail and change nothing"},
    {"board N answers next K with L bytes",
     "the next K requests take effect, but only L (0 to 2) answer bytes come back"},
    {"board N answers next K late by M ms", "the next K requests are held M ms, then carried out"},
};

// The most requests one fault command counts.
constexpr uint32_t kMaxFaultCount = 1000000;

// `words` is a line split at its spaces, "board" first. False, with what is wrong or what is
// accepted in `error`, when the words are not a board command.
bool ParseBoardCommand(const std::vector<std::string>& words, BoardCommand* command,
                       std::string* error);

// What the command does, as the trace and usbuart-emu say it: "board 0 plugged",
// "board 1: port 0 reads A5", "board 2: the next 3 requests fail".
std::string Describe(const BoardCommand& command);

// A command that reads through a table needs the table's bytes before it can be carried out:
// its caller reads the file it names (`table_file`, relative to where the command came from)
// and hands its text to TakeTable. Until then CallsFor makes no call for it.
bool NeedsTable(const BoardCommand& command);
// The table's text into the command, or false with what is wrong, line by line, in `error`.
bool TakeTable(const std::string& text, BoardCommand* command, std::string* error);

// A table of 256 bytes as a file writes it: up to 256 values (0x3F or 63), apart by blanks,
// commas or line ends, '#' to the end of its line a comment; value i is what input byte i reads,
// and the bytes past the last value read 00. False, with "line N: ..." in `error`, for a text
// that is no table.
bool ReadTable(const std::string& text, uint8_t table[256], std::string* error);

}  // namespace emu
