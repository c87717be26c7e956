// The emulated boards' commands, in the words scenarios and usbuart-emu take them, one a line:
//
//   board N plugged               board N answers as \\.\usbuart_N
//   board N absent                board N disappears, as if its cable were pulled
//   board N port P reads B        port P (0 or 1) reads the byte B, whatever is written to it
//   board N port P loops back     port P reads what was last written to it (the default)
//   board N fails next K          the next K requests fail and have no effect
//   board N answers next K with L bytes
//                                 the next K requests take effect, but only L (0-2) answer
//                                 bytes come back
//   board N answers next K late by M ms
//                                 the next K requests are held M ms, then carried out
//
// Plain code: the reading and the wording build natively; emu::Apply (emu_client.h) carries a
// command out.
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
