#include "virtual-board/client/board_command.h"

#include "notation/pin_values.h"
#include "notation/request_text.h"
#include "virtual-board/driver/protocol.h"

namespace emu {
namespace {

// "expected: board N plugged, board N absent, ..., or board N answers next K late by M ms"
std::string Forms() {
  std::string text = "expected: ";
  const size_t count = sizeof kBoardCommandForms / sizeof kBoardCommandForms[0];
  for (size_t i = 0; i < count; ++i)
    text += std::string(i == 0 ? "" : i + 1 == count ? ", or " : ", ") + kBoardCommandForms[i].form;
  return text;
}

bool Count(const std::string& word, long low, long high, const char* what, long* value,
           std::string* error) {
  if (pin_values::Integer(word, low, high, value)) return true;
  *error = std::string(what) + " takes a whole number from " + std::to_string(low) + " to " +
           std::to_string(high) + ", not " + word;
  return false;
}

std::string Requests(uint32_t count) {
  return count == 1 ? "the next request" : "the next " + std::to_string(count) + " requests";
}

}  // namespace

bool ParseBoardCommand(const std::vector<std::string>& w, BoardCommand* c, std::string* error) {
  *c = BoardCommand();
  long board = 0, port = 0, byte = 0, count = 0, value = 0;
  if (w.size() < 3 || w[0] != "board") {
    *error = Forms();
    return false;
  }
  if (!Count(w[1], 0, EMU_BOARD_COUNT - 1, "a board", &board, error)) return false;
  c->board = static_cast<int>(board);
  if (w.size() == 3 && (w[2] == "plugged" || w[2] == "absent")) {
    c->kind = w[2] == "plugged" ? BoardCommand::kPlug : BoardCommand::kUnplug;
    return true;
  }
  if (w.size() == 6 && w[2] == "port") {
    if (!Count(w[3], 0, 1, "a port", &port, error)) return false;
    c->port = static_cast<int>(port);
    if (w[4] == "reads") {
      if (!Count(w[5], 0, 255, "a port's byte", &byte, error)) return false;
      c->kind = BoardCommand::kReadByte;
      c->byte = static_cast<uint8_t>(byte);
      return true;
    }
    if (w[4] == "loops" && w[5] == "back") {
      c->kind = BoardCommand::kLoopBack;
      return true;
    }
  }
  if (w.size() == 5 && w[2] == "fails" && w[3] == "next") {
    if (!Count(w[4], 1, kMaxFaultCount, "next", &count, error)) return false;
    c->kind = BoardCommand::kFail;
    c->count = static_cast<uint32_t>(count);
    return true;
  }
  if (w.size() >= 7 && w[2] == "answers" && w[3] == "next") {
    if (!Count(w[4], 1, kMaxFaultCount, "next", &count, error)) return false;
    c->count = static_cast<uint32_t>(count);
    if (w.size() == 8 && w[5] == "with" && (w[7] == "bytes" || w[7] == "byte")) {
      if (!Count(w[6], 0, 2, "an answer", &value, error)) return false;
      c->kind = BoardCommand::kShort;
      c->value = static_cast<uint32_t>(value);
      return true;
    }
    if (w.size() == 9 && w[5] == "late" && w[6] == "by" && w[8] == "ms") {
      if (!Count(w[7], 1, EMU_LATE_MAX_MS, "a delay", &value, error)) return false;
      if (static_cast<uint64_t>(count) * static_cast<uint64_t>(value) > EMU_LATE_TOTAL_MAX_MS) {
        *error = "late answers hold " + std::to_string(EMU_LATE_TOTAL_MAX_MS) +
                 " ms at most in all, not " + w[4] + " x " + w[7];
        return false;
      }
      c->kind = BoardCommand::kLate;
      c->value = static_cast<uint32_t>(value);
      return true;
    }
  }
  *error = Forms();
  return false;
}

std::string Describe(const BoardCommand& c) {
  const std::string board = "board " + std::to_string(c.board);
  const std::string port = ": port " + std::to_string(c.port);
  const bool one = c.count == 1;
  switch (c.kind) {
    case BoardCommand::kPlug:
      return board + " plugged";
    case BoardCommand::kUnplug:
      return board + " absent";
    case BoardCommand::kReadByte:
      return board + port + " reads " + notation::HexByte(c.byte);
    case BoardCommand::kLoopBack:
      return board + port + " reads back what is written";
    case BoardCommand::kFail:
      return board + ": " + Requests(c.count) + (one ? " fails" : " fail");
    case BoardCommand::kShort:
      return board + ": " + Requests(c.count) + (one ? " answers" : " answer") + " with " +
             std::to_string(c.value) + (c.value == 1 ? " byte" : " bytes");
    case BoardCommand::kLate:
      return board + ": " + Requests(c.count) + (one ? " answers " : " answer ") +
             std::to_string(c.value) + " ms late";
  }
  return board;
}

}  // namespace emu
