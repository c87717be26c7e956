// The line a user types on a console, kept apart from the lines shown above it. usbuart-emu reads
// the console's keys itself, without the console's line input and echo (whose line moves over the
// lines shown meanwhile): each key changes the line's text and cursor here, and the console shows
// the line on its bottom row, drawn again under whatever is shown meanwhile. So lines shown stay
// as they were, and what is being typed stays readable while lines arrive. Ctrl+S holds the
// screen still and Ctrl+Q lets it go on, as a terminal's flow control does. Plain code, tested
// natively; console.cpp is its Windows side.
//
// The keys: characters go in at the cursor; Left, Right, Home, End (Ctrl+B, Ctrl+F, Ctrl+A,
// Ctrl+E) move it; Backspace and Delete take a character out, Ctrl+W the word before the cursor,
// Ctrl+U everything before it, Ctrl+K everything after it, Escape the whole line; Up and Down
// (Ctrl+P, Ctrl+N) bring back the lines taken before; Enter takes the line; Ctrl+D or Ctrl+Z on
// an empty line ends the input (Ctrl+D elsewhere deletes the character at the cursor). Other
// control keys change nothing, so that none ends up in a line unseen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "virtual-board/usbuart-emu/input.h"

namespace virtual_board {

// A key as a console hands it over (a key-down event): its Windows virtual-key code, the
// character it types (0 for none), and whether Alt was held with it.
struct Key {
  uint16_t code;
  char16_t character;
  bool alt;
};

// The virtual-key codes the editor knows by code (a character says the rest).
constexpr uint16_t kKeyBack = 0x08, kKeyReturn = 0x0D, kKeyEscape = 0x1B, kKeyEnd = 0x23,
                   kKeyHome = 0x24, kKeyLeft = 0x25, kKeyUp = 0x26, kKeyRight = 0x27,
                   kKeyDown = 0x28, kKeyDelete = 0x2E;

enum class Typed {
  kNothing,  // nothing changed
  kChanged,  // the line, its cursor or the pause changed: its row is to be drawn again
  kLine,     // Enter: the line went into `taken` (and `taken_dropped`), and a new one begins
  kEnd,      // Ctrl+D or Ctrl+Z on an empty line: the input ends
};

struct LineEditor {
  std::u32string text;  // the line's characters (a surrogate without its other half stands alone)
  uint64_t dropped;     // characters typed beyond kMaxLine (input.h), only counted: such a line
                        // is refused for its length
  size_t cursor;        // where the next character goes, 0 to text.size()
  char32_t high;        // a high surrogate waiting for the low one that follows it, or 0
  std::vector<std::u32string> history;  // the lines taken, oldest first, at most kHistory
  size_t recalled;                      // the one shown; history.size(): the line being typed
  std::u32string draft;                 // the line being typed while an older one is shown
  bool can_pause;                       // Ctrl+S holds the screen (the output is the console)
  bool paused;
  std::u32string taken;  // after kLine: the line taken
  uint64_t taken_dropped;
};

constexpr size_t kHistory = 100;

LineEditor NewLineEditor(bool can_pause);

// What `key` does to the line.
Typed Press(LineEditor* e, const Key& key);

// What the bottom row shows: plain ASCII, at most a row's width less one (so that the cursor
// never wraps onto a row of its own), and the column the cursor stands in.
struct BottomRow {
  std::string text;
  size_t cursor;
};
bool operator==(const BottomRow& a, const BottomRow& b);

// The bottom row for the line as it stands, on a console `width` columns wide: each character
// as itself when it is plain ASCII and as '?' otherwise, after a word while the screen is paused;
// a line too long for the row shows the part around the cursor, marked '<' where it is cut.
BottomRow Look(const LineEditor& e, unsigned width);

// What to write to the console to show `output` (whole lines, or nothing) above the bottom row
// and then the row as `look`, when it shows `*shown` now (which it updates): the row is cleared
// first, unless it is empty, and drawn again after. Nothing when nothing changes.
std::string Repaint(BottomRow* shown, const std::string& output, const BottomRow& look);

// A line taken, as it stays above the bottom row once Enter took it: drawn as the row drew it,
// whole, with its line end.
std::string Echo(const std::u32string& text);

}  // namespace virtual_board
