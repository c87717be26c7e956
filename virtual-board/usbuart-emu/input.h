// usbuart-emu's input: what a console, a file or a pipe gives it, cut into lines in one pass,
// and each line read as a board command or refused in words. Whatever a line holds, it is never
// echoed raw: a character that is not plain ASCII is named by its code point, as the command
// line names one (common/command_line.h), and a long line or word is quoted in part.
//
// The input is UTF-8, with or without a byte-order mark, or UTF-16 of either byte order when it
// begins with its mark (as a file a Windows program wrote may); a console's lines come as
// UTF-16. A line ends at a line feed, a carriage return before it left out. A line that begins
// with Ctrl+Z or Ctrl+D ends the input, as a console program's input ends on Windows and as a
// Linux terminal hands Ctrl+D to a program under Wine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "virtual-board/client/board_command.h"

namespace virtual_board {

// A line keeps at most this many characters; no board command comes near it.
constexpr size_t kMaxLine = 4096;

struct InputLine {
  uint64_t number;      // from 1
  std::u32string text;  // its first characters, at most kMaxLine; a byte that is not UTF-8
                        // stands as kNotUtf8 + the byte, and a byte of UTF-16 left alone at the
                        // end of the input as kHalfUtf16 + the byte
  uint64_t length;      // in characters, what was not kept included
  bool ends_input;      // it begins with Ctrl+Z or Ctrl+D
};

constexpr char32_t kNotUtf8 = 0x110000;    // beyond every code point
constexpr char32_t kHalfUtf16 = 0x110100;  // likewise

enum class Encoding { kUnknown, kUtf8, kUtf16Le, kUtf16Be };

struct InputReader {
  Encoding encoding;     // kUnknown until the first bytes say it
  std::string pending;   // the bytes of a character (or a mark) not complete yet
  char32_t high;         // UTF-16: a high surrogate waiting for its low half, or 0
  InputLine line;        // the line being read
  bool last_was_return;  // the last character of the line was a carriage return
  bool ended;            // a line that ends the input came: the rest is not read
};

// A reader of bytes in `encoding`, or of whatever the first bytes say (kUnknown).
InputReader NewInputReader(Encoding encoding = Encoding::kUnknown);
// Takes the next bytes; each line they complete goes to `lines`. Time and memory are linear in
// the input, whatever the length of its lines.
void Take(InputReader* r, const char* bytes, size_t count, std::vector<InputLine>* lines);
// The end of the input: a last line without a line end goes to `lines`.
void Finish(InputReader* r, std::vector<InputLine>* lines);
// A whole line, as a console's line editor hands it over (line_editor.h): `text`, then `more`
// characters that were typed but not kept. It goes to `lines` as a line of bytes would, numbered
// after them.
void TakeLine(InputReader* r, const std::u32string& text, uint64_t more,
              std::vector<InputLine>* lines);

// The line as a message names it: line 3, "board 0 plugged" (what comes before a '#', quoted
// in part when it is long).
std::string Where(const InputLine& line);

enum class Said { kNothing, kCommand, kRefused };
// What a line asks: nothing (blank, or a comment after '#'), a board command, or none that is
// taken, with one line that says why in `error`.
Said Read(const InputLine& line, emu::BoardCommand* command, std::string* error);

}  // namespace virtual_board
