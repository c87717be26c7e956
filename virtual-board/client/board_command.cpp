/*
 * Turns a command line's words into a BoardCommand and a BoardCommand back into a sentence.
 * ParseBoardCommand picks the form by word count and keywords, and leaves what follows "reads port
 * Q" to Operations, which fills the command's EmuReadSource. A command that goes through a table
 * file comes out of the parser with the file's name only; NeedsTable says so until TakeTable has
 * put the bytes in by way of ReadTable. Failures come back as false with a message in the caller's
 * error string, and no file or driver is touched here.
 */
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
  // The separator depends on the place in the list: none before the first form, ", or " before the
  // last, a comma before the others. A form added to kBoardCommandForms shows up here by itself.
  for (size_t i = 0; i < count; ++i)
    text += std::string(i == 0 ? "" : i + 1 == count ? ", or " : ", ") + kBoardCommandForms[i].form;
  return text;
}

// Reads a word as a whole number from low to high, both included. On failure it writes the message
// itself, so callers just return false; `what` begins that message, as in "a port takes a whole
// number from 0 to 1, not 2".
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

const char kOperations[] =
    "inverted, masked with B, xor B, shifted left by K, shifted right by K, plus K, minus K or "
    "through FILE";

// A value of a table file as a message quotes it: plain ASCII as it stands (cut when long), else
// by the byte that is not, so that nothing a file holds reaches a terminal raw. (The words of a
// command are the caller's to quote: they come from its line.)
std::string Shown(const std::string& word) {
  std::string text;
  for (size_t i = 0; i < word.size() && i < 24; ++i) {
    // Taken as unsigned because plain char may be signed, which would make bytes from 80 up
    // negative in the comparisons. Blanks fail the test as well, since 0x21 is the first character
    // after the space.
    const unsigned char c = static_cast<unsigned char>(word[i]);
    if (c < 0x21 || c > 0x7E) return "a word with the byte " + notation::HexByte(c) + " in it";
    text += word[i];
  }
  // Only the first 24 characters are checked, and only they are quoted: a word of 30 gives 24 and
  // "...".
  return word.size() > 24 ? text + "..." : text;
}

// The operations after "reads port Q", from w[at] on, into the command's source.
bool Operations(const std::vector<std::string>& w, size_t at, BoardCommand* c, std::string* error) {
  // Each pass of the loop takes one operation from w[at], appends its kind and operand to the
  // source and moves on by the words it used. It counts on s.count being 0 at the start, which the
  // reset in ParseBoardCommand sees to. The order is kept, since "plus 1 shifted left by 1" and
  // the reverse give different bytes.
  EmuReadSource& s = c->source;
  long k = 0;
  while (at < w.size()) {
    const std::string& op = w[at];
    // Checked before the word is looked at, so that nothing is stored past the last slot; any
    // further word gets this message, even one that is no operation.
    if (s.count == EMU_READ_OPS_MAX) {
      *error = "a port reads through " + std::to_string(EMU_READ_OPS_MAX) +
               " operations at most; " + op + " would be one more";
      return false;
    }
    uint8_t kind = 0, operand = 0;
    size_t used = 1;  // the words the operation takes
    // Its operand: the word after `words` words, a whole number from low to high.
    auto Operand = [&](size_t words, long low, long high, const char* what) {
      // For "shifted left by 3" words is 3, so the operand is w[at + 3] and four words are used
      // up.
      used = words + 1;
      if (at + words >= w.size()) {
        *error = std::string(what) + " takes a whole number from " + std::to_string(low) + " to " +
                 std::to_string(high) + " after it";
        return false;
      }
      if (!Count(w[at + words], low, high, what, &k, error)) return false;
      // The ranges passed in end at 255 or lower, so the cast loses nothing.
      operand = static_cast<uint8_t>(k);
      return true;
    };
    if (op == "inverted") {
      kind = EMU_OP_INVERT;
    } else if (op == "masked" && at + 1 < w.size() && w[at + 1] == "with") {
      kind = EMU_OP_AND;
      if (!Operand(2, 0, 255, "masked with")) return false;
    } else if (op == "xor") {
      kind = EMU_OP_XOR;
      if (!Operand(1, 0, 255, "xor")) return false;
    } else if (op == "shifted" && at + 2 < w.size() &&
               (w[at + 1] == "left" || w[at + 1] == "right") && w[at + 2] == "by") {
      kind = w[at + 1] == "left" ? EMU_OP_SHIFT_LEFT : EMU_OP_SHIFT_RIGHT;
      if (!Operand(3, 1, 7, w[at + 1] == "left" ? "shifted left by" : "shifted right by")) {
        return false;
      }
    } else if (op == "plus" || op == "minus") {
      kind = op == "plus" ? EMU_OP_PLUS : EMU_OP_MINUS;
      if (!Operand(1, 1, 255, op == "plus" ? "plus" : "minus")) return false;
    } else if (op == "through") {
      kind = EMU_OP_TABLE;
      // The source has room for one table, and table_file names it, so a name already there means
      // an earlier "through".
      if (!c->table_file.empty()) {
        *error = "a port reads through one table at most";
        return false;
      }
      if (at + 1 >= w.size()) {
        *error = "through takes a file's name: through decoder.txt";
        return false;
      }
      // A name with blanks stands in double quotes; the words were split at the blanks.
      std::string name = w[at + 1];
      used = 2;
      if (name[0] == '"') {
        // Joins words with a blank until the closing quote: "my and table.txt" become one name,
        // and used goes from 2 to 3. The size test keeps a lone quote mark from counting as both
        // the opening and the closing one.
        while (name.size() < 2 || name.back() != '"') {
          if (at + used >= w.size()) {
            *error = "a file's name that begins with a double quote ends with one";
            return false;
          }
          name += " " + w[at + used++];
        }
        name = name.substr(1, name.size() - 2);
      }
      // With quotes barred inside a name, Operation can put double quotes round one that has
      // blanks and the result still reads as one name.
      for (const char ch : name) {
        if (static_cast<unsigned char>(ch) < 0x20 || static_cast<unsigned char>(ch) > 0x7E ||
            ch == '"') {
          *error = "a table's file name is plain ASCII without double quotes in it";
          return false;
        }
      }
      // Reached by a pair of quotes with nothing between them. An empty name must not be stored,
      // because an empty table_file means that no table is used.
      if (name.empty()) {
        *error = "through takes a file's name: through decoder.txt";
        return false;
      }
      c->table_file = name;
    } else {
      *error = "after reads port " + std::to_string(s.port) + ": expected " + kOperations +
               ", not " + op;
      return false;
    }
    // The table operation gets here too, with operand 0: its bytes come later, through TakeTable.
    s.ops[s.count] = kind;
    s.operands[s.count] = operand;
    ++s.count;
    at += used;
  }
  return true;
}

// "inverted", "masked with 0F", "through decoder.txt": an operation as Describe says it.
std::string Operation(const BoardCommand& c, int i) {
  const uint8_t k = c.source.operands[i];
  switch (c.source.ops[i]) {
    case EMU_OP_INVERT:
      return "inverted";
    case EMU_OP_AND:
      return "masked with " + notation::HexByte(k);
    case EMU_OP_XOR:
      return "xor " + notation::HexByte(k);
    case EMU_OP_SHIFT_LEFT:
      return "shifted left by " + std::to_string(k);
    case EMU_OP_SHIFT_RIGHT:
      return "shifted right by " + std::to_string(k);
    case EMU_OP_PLUS:
      return "plus " + std::to_string(k);
    case EMU_OP_MINUS:
      return "minus " + std::to_string(k);
    case EMU_OP_TABLE: {
      // Quoted only when the name has a blank, the way the parser takes it back.
      const bool blank = c.table_file.find(' ') != std::string::npos;
      return "through " + (blank ? "\"" + c.table_file + "\"" : c.table_file);
    }
    default:
      return "?";
  }
}

}  // namespace

// The command is reset first, so nothing from an earlier parse stays in it. When the result is
// false it may be partly filled, for example with its board number, and should not be used.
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
  // Seven words or more, as operations may follow; it has to come before the six-word forms, which
  // take a byte after "reads".
  if (w.size() >= 7 && w[2] == "port" && w[4] == "reads" && w[5] == "port") {
    if (!Count(w[3], 0, 1, "a port", &port, error)) return false;
    c->port = static_cast<int>(port);
    long from = 0;
    if (!Count(w[6], 0, 1, "a port", &from, error)) return false;
    c->kind = BoardCommand::kReadPort;
    c->source.kind = EMU_READ_PORT;
    c->source.port = static_cast<uint8_t>(from);
    return Operations(w, 7, c, error);
  }
  // "board 1 port 0 reads port" lacks its last word. Without this case the next one would take
  // "port" for the byte and complain about a number.
  if (w.size() == 6 && w[2] == "port" && w[4] == "reads" && w[5] == "port") {
    *error = "reads port takes the port it reads, 0 or 1: board " + w[1] + " port " + w[3] +
             " reads port 0";
    return false;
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
  // Words that fit neither ending below drop out of the block to the list of accepted forms.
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
      // Multiplied in 64 bits, since long has 32 on Windows and a wrapped product could slip under
      // the limit. The limit is on the whole wait: 100 requests by 20 ms hold 2000 ms.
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
    case BoardCommand::kReadPort: {
      std::string text = board + port + " reads port " + std::to_string(c.source.port);
      // Bounded by the size limit as well as by count, because a BoardCommand can be filled in
      // without the parser.
      for (int i = 0; i < c.source.count && i < EMU_READ_OPS_MAX; ++i)
        text += " " + Operation(c, i);
      return text;
    }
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

bool NeedsTable(const BoardCommand& c) {
  return c.kind == BoardCommand::kReadPort && !c.table_file.empty() && !c.table_read;
}

bool TakeTable(const std::string& text, BoardCommand* c, std::string* error) {
  std::string why;
  if (!ReadTable(text, c->source.table, &why)) {
    *error = c->table_file + ", " + why;
    return false;
  }
  c->table_read = true;
  return true;
}

bool ReadTable(const std::string& text, uint8_t table[256], std::string* error) {
  // Cleared first, so a short table reads 00 past its last value, and an empty text gives a table
  // of zeros.
  for (int i = 0; i < 256; ++i)
    table[i] = 0;
  size_t at = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;  // a UTF-8 byte-order mark
  int line = 1, values = 0;
  bool after_comma = false;  // a comma came, and no value since
  while (at < text.size()) {
    const char ch = text[at];
    if (ch == '\n' || ch == '#') {
      // A comment is skipped up to its line end, which is then counted like any other. One on the
      // last line may have no line end, and the reading stops there.
      if (ch == '#') at = text.find('\n', at);
      if (at == std::string::npos) break;
      ++line;
      ++at;
      continue;
    }
    if (ch == ' ' || ch == '\t' || ch == '\r') {
      ++at;
      continue;
    }
    if (ch == ',') {
      // Commas are optional between values, but each needs a value before it: ",1" and "1,,2" are
      // refused, while "1 2" and a comma at the end of the text pass. Line ends do not clear
      // after_comma, so a comma on one line and another on the next are refused too.
      if (after_comma || values == 0) {
        *error = "line " + std::to_string(line) + ": a comma with no value before it";
        return false;
      }
      after_comma = true;
      ++at;
      continue;
    }
    // A '#' ends a word as well, so "12#note" gives 12 and then a comment.
    const size_t end = text.find_first_of(" \t\r\n,#", at);
    const std::string word =
        text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    long value = 0;
    if (!pin_values::Integer(word, 0, 255, &value)) {
      *error = "line " + std::to_string(line) +
               ": a table holds bytes (0x3F or 63, 0 to 255), not " + Shown(word);
      return false;
    }
    // Tested before the store below: with 256 values in, the next would land outside the table.
    if (values == 256) {
      *error = "line " + std::to_string(line) + ": a table holds 256 values at most; " + word +
               " is one more";
      return false;
    }
    table[values++] = static_cast<uint8_t>(value);
    after_comma = false;
    at = end == std::string::npos ? text.size() : end;
  }
  return true;
}

}  // namespace emu
