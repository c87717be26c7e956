#include "virtual-board/usbuart-emu/input.h"

#include <cstdio>
#include <utility>

#include "common/command_line.h"

namespace virtual_board {
namespace {

constexpr char32_t kCarriageReturn = 0x0D, kLineFeed = 0x0A, kCtrlZ = 0x1A, kCtrlD = 0x04;

void EndLine(InputReader* r, std::vector<InputLine>* lines) {
  InputLine& l = r->line;
  // A carriage return before the line feed is the line end's, not the line's.
  const bool kept_whole = l.text.size() == l.length;
  if (l.length && (kept_whole ? l.text.back() == kCarriageReturn : r->last_was_return)) {
    if (kept_whole) l.text.pop_back();
    --l.length;
  }
  l.ends_input = !l.text.empty() && (l.text[0] == kCtrlZ || l.text[0] == kCtrlD);
  r->ended = l.ends_input;
  const uint64_t next = l.number + 1;
  lines->push_back(std::move(l));
  r->line = InputLine{next, {}, 0, false};
  r->last_was_return = false;
}

void Put(InputReader* r, char32_t c, std::vector<InputLine>* lines) {
  if (r->ended) return;
  if (c == kLineFeed) return EndLine(r, lines);
  InputLine& l = r->line;
  if (l.text.size() < kMaxLine) l.text += c;
  ++l.length;
  r->last_was_return = c == kCarriageReturn;
}

// The second byte of a sequence that begins with `lead` may only be within these, so that no
// character has two encodings and none is a surrogate.
bool FitsAfter(unsigned char lead, unsigned char second) {
  if (lead == 0xE0) return second >= 0xA0 && second <= 0xBF;
  if (lead == 0xED) return second >= 0x80 && second <= 0x9F;
  if (lead == 0xF0) return second >= 0x90 && second <= 0xBF;
  if (lead == 0xF4) return second >= 0x80 && second <= 0x8F;
  return second >= 0x80 && second <= 0xBF;
}

size_t SequenceLength(unsigned char lead) {
  return lead >= 0xC2 && lead <= 0xDF   ? 2
         : lead >= 0xE0 && lead <= 0xEF ? 3
         : lead >= 0xF0 && lead <= 0xF4 ? 4
                                        : 0;
}

// The bytes of a sequence cut short: each stands for itself.
void PutNotUtf8(InputReader* r, std::vector<InputLine>* lines) {
  for (char byte : r->pending)
    Put(r, kNotUtf8 + static_cast<unsigned char>(byte), lines);
  r->pending.clear();
}

void TakeUtf8(InputReader* r, const unsigned char* b, size_t n, std::vector<InputLine>* lines) {
  for (size_t i = 0; i < n; ++i) {
    const unsigned char byte = b[i];
    if (r->pending.empty()) {
      if (byte < 0x80) {
        Put(r, byte, lines);
      } else if (SequenceLength(byte)) {
        r->pending += static_cast<char>(byte);
      } else {
        Put(r, kNotUtf8 + byte, lines);
      }
      continue;
    }
    const unsigned char lead = static_cast<unsigned char>(r->pending[0]);
    const bool fits = r->pending.size() == 1 ? FitsAfter(lead, byte) : (byte & 0xC0) == 0x80;
    if (!fits) {
      PutNotUtf8(r, lines);
      --i;  // this byte begins anew
      continue;
    }
    r->pending += static_cast<char>(byte);
    const size_t length = SequenceLength(lead);
    if (r->pending.size() < length) continue;
    char32_t c = lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k)
      c = (c << 6) | (static_cast<unsigned char>(r->pending[k]) & 0x3F);
    r->pending.clear();
    Put(r, c, lines);
  }
}

void PutUnit(InputReader* r, char32_t unit, std::vector<InputLine>* lines) {
  if (r->high) {
    const char32_t high = r->high;
    r->high = 0;
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
      Put(r, 0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00), lines);
      return;
    }
    Put(r, high, lines);  // alone: named as what it is
  }
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    r->high = unit;
  } else {
    Put(r, unit, lines);
  }
}

void TakeUtf16(InputReader* r, const unsigned char* b, size_t n, std::vector<InputLine>* lines) {
  const bool little = r->encoding == Encoding::kUtf16Le;
  size_t i = 0;
  if (!r->pending.empty() && n) {
    const unsigned char first = static_cast<unsigned char>(r->pending[0]);
    r->pending.clear();
    PutUnit(r, little ? first | b[0] << 8 : first << 8 | b[0], lines);
    i = 1;
  }
  for (; i + 1 < n; i += 2)
    PutUnit(r, little ? b[i] | b[i + 1] << 8 : b[i] << 8 | b[i + 1], lines);
  if (i < n) r->pending = static_cast<char>(b[i]);
}

void TakeBytes(InputReader* r, const unsigned char* b, size_t n, std::vector<InputLine>* lines) {
  if (r->encoding == Encoding::kUtf8) {
    TakeUtf8(r, b, n, lines);
  } else {
    TakeUtf16(r, b, n, lines);
  }
}

// The first bytes say the encoding once they are a byte-order mark or cannot begin one: the
// mark is left out, and whatever else they are is the input's beginning.
bool Decide(InputReader* r, bool at_end, std::string* head) {
  static const struct {
    const char* mark;
    Encoding encoding;
  } kMarks[] = {
      {"\xEF\xBB\xBF", Encoding::kUtf8},
      {"\xFF\xFE", Encoding::kUtf16Le},
      {"\xFE\xFF", Encoding::kUtf16Be},
  };
  const std::string& p = r->pending;
  bool may_be_a_mark = false;
  for (const auto& m : kMarks) {
    const std::string mark = m.mark;
    if (p.size() >= mark.size() && p.compare(0, mark.size(), mark) == 0) {
      r->encoding = m.encoding;
      *head = p.substr(mark.size());
      r->pending.clear();
      return true;
    }
    may_be_a_mark |= mark.compare(0, p.size(), p) == 0;
  }
  if (may_be_a_mark && !at_end) return false;
  r->encoding = Encoding::kUtf8;
  *head = p;
  r->pending.clear();
  return true;
}

// What the user sees of the character at `at` (from 0) of a line refused for it.
std::string Named(const InputLine& line, size_t at) {
  const char32_t c = line.text[at];
  char text[96];
  if (c >= kHalfUtf16) {
    std::snprintf(text, sizeof text,
                  "ends in the byte %02X alone, half of a UTF-16 character (character %u)",
                  static_cast<unsigned>(c - kHalfUtf16), static_cast<unsigned>(at + 1));
  } else if (c >= kNotUtf8) {
    std::snprintf(text, sizeof text, "holds the byte %02X, which is not UTF-8 (character %u)",
                  static_cast<unsigned>(c - kNotUtf8), static_cast<unsigned>(at + 1));
  } else {
    std::snprintf(text, sizeof text, "holds U+%04X (character %u)", static_cast<unsigned>(c),
                  static_cast<unsigned>(at + 1));
  }
  return text;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The line as a message names it with its comment, quoted in part: line 3, "board 0 plugged #
// 77777777777... (16777233 characters)".
std::string Whole(const InputLine& line) {
  std::string text;
  for (char32_t c : line.text.substr(0, command_line::kMaxQuoted + 1))
    text += c >= 0x20 && c <= 0x7E ? static_cast<char>(c) : '?';
  return "line " + std::to_string(line.number) + ", \"" + command_line::Quoted(text, line.length) +
         "\"";
}

// A word of the line that a message would hold whole is quoted in part there instead.
std::string QuotedInPart(std::string message, const std::vector<std::string>& words) {
  for (const std::string& word : words) {
    if (word.size() <= command_line::kMaxQuoted) continue;
    const std::string quoted = command_line::Quoted(word);
    for (size_t at = 0; (at = message.find(word, at)) != std::string::npos; at += quoted.size())
      message.replace(at, word.size(), quoted);
  }
  return message;
}

}  // namespace

InputReader NewInputReader(Encoding encoding) {
  return InputReader{encoding, "", 0, InputLine{1, {}, 0, false}, false, false};
}

void Take(InputReader* r, const char* bytes, size_t count, std::vector<InputLine>* lines) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(bytes);
  if (r->encoding == Encoding::kUnknown) {
    // A mark is at most 3 bytes: take them one at a time until the encoding is known.
    size_t used = 0;
    std::string head;
    while (used < count && r->encoding == Encoding::kUnknown) {
      r->pending += static_cast<char>(b[used++]);
      Decide(r, false, &head);
    }
    if (r->encoding == Encoding::kUnknown) return;
    TakeBytes(r, reinterpret_cast<const unsigned char*>(head.data()), head.size(), lines);
    b += used;
    count -= used;
  }
  TakeBytes(r, b, count, lines);
}

void Finish(InputReader* r, std::vector<InputLine>* lines) {
  if (r->encoding == Encoding::kUnknown) {
    std::string head;
    Decide(r, true, &head);
    TakeBytes(r, reinterpret_cast<const unsigned char*>(head.data()), head.size(), lines);
  }
  if (r->encoding == Encoding::kUtf8) {
    PutNotUtf8(r, lines);
  } else {
    if (r->high) Put(r, r->high, lines);
    r->high = 0;
    for (char byte : r->pending)  // half a code unit
      Put(r, kHalfUtf16 + static_cast<unsigned char>(byte), lines);
    r->pending.clear();
  }
  if (!r->ended && r->line.length) EndLine(r, lines);
}

void TakeLine(InputReader* r, const std::u32string& text, uint64_t more,
              std::vector<InputLine>* lines) {
  for (char32_t c : text)
    Put(r, c, lines);
  if (r->ended) return;
  r->line.length += more;
  EndLine(r, lines);
}

std::string Where(const InputLine& line) {
  const std::u32string& t = line.text;
  const size_t comment = t.find(U'#');
  std::string text;
  for (size_t i = 0; i < t.size() && i < comment; ++i)
    text += t[i] >= 0x20 && t[i] <= 0x7E ? static_cast<char>(t[i]) : '?';
  const size_t length = comment == std::u32string::npos ? line.length : comment;
  const size_t last = text.find_last_not_of(" \t") + 1;  // 0 when all blank
  return "line " + std::to_string(line.number) + ", \"" +
         (length > text.size() ? command_line::Quoted(text, length)
                               : command_line::Quoted(text.substr(0, last))) +
         "\"";
}

Said Read(const InputLine& line, emu::BoardCommand* command, std::string* error) {
  const std::u32string& t = line.text;
  const size_t comment = t.find(U'#');
  const size_t end = comment == std::u32string::npos ? t.size() : comment;
  for (size_t i = 0; i < end; ++i) {
    if ((t[i] < 0x20 || t[i] > 0x7E) && t[i] != U'\t') {
      *error = "usbuart-emu: line " + std::to_string(line.number) + " " + Named(line, i) +
               ": type board commands in plain ASCII; nothing changed";
      return Said::kRefused;
    }
  }
  // Too long is too long, a comment included: what follows the part kept is not looked at.
  if (line.length > t.size()) {
    *error = "usbuart-emu: " + (comment == std::u32string::npos ? Where(line) : Whole(line)) +
             ": too long for a board command; nothing changed";
    return Said::kRefused;
  }
  std::vector<std::string> words;
  std::string word;
  for (size_t i = 0; i <= end; ++i) {
    if (i == end || IsBlank(static_cast<char>(t[i]))) {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += static_cast<char>(t[i]);
    }
  }
  if (words.empty()) return Said::kNothing;
  std::string why;
  if (!emu::ParseBoardCommand(words, command, &why)) {
    *error = "usbuart-emu: " + Where(line) + ": " + QuotedInPart(why, words) + "; nothing changed";
    return Said::kRefused;
  }
  return Said::kCommand;
}

}  // namespace virtual_board
