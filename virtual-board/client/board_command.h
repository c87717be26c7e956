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

namespace emu {

struct BoardCommand {
  enum Kind { kPlug, kUnplug, kReadByte, kLoopBack, kFail, kShort, kLate } kind;
  int board;
  int port;        // kReadByte, kLoopBack
  uint8_t byte;    // kReadByte
  uint32_t count;  // the faults: how many requests
  uint32_t value;  // kShort: answer bytes; kLate: milliseconds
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

}  // namespace emu
