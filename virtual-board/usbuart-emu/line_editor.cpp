/*
 * Edits one line of text key by key and works out what to write to a console to show it. Press
 * changes the LineEditor and reports what came of the key; on Enter, Take moves the line into
 * `taken`, where the caller must fetch it before the next Enter replaces it. Look renders the
 * state as a row of ASCII that fits the width, and Repaint turns the difference from the row shown
 * before into characters to write. All state lives in the structures passed in, and nothing here
 * touches the console itself.
 */
#include "virtual-board/usbuart-emu/line_editor.h"

#include "virtual-board/usbuart-emu/monitor.h"

namespace virtual_board {
namespace {

// Takes the upper-case character: 'H' gives 0x08 and '[' gives 0x1B, which is Escape.
constexpr char16_t Ctrl(char letter) { return static_cast<char16_t>(letter - '@'); }

constexpr char kPausedWord[] = "[screen paused: Ctrl+Q goes on] ";

bool IsHigh(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
bool IsBlank(char32_t c) { return c == U' ' || c == U'\t'; }

// One character in, one column out: Look relies on this to use an index into the text as a screen
// column.
char Drawn(char32_t c) { return c >= 0x20 && c <= 0x7E ? static_cast<char>(c) : '?'; }

// A full line refuses the character but counts it, and the cursor stays where it is.
void Insert(LineEditor* e, char32_t c) {
  if (e->text.size() >= kMaxLine) {
    ++e->dropped;
    return;
  }
  e->text.insert(e->cursor++, 1, c);
}

// A high surrogate that no low one followed stands for itself, as the input names it.
void PutHigh(LineEditor* e) {
  if (!e->high) return;
  const char32_t high = e->high;
  e->high = 0;
  Insert(e, high);
}

// A character typed: a surrogate pair's halves come as two keys.
void Type(LineEditor* e, char32_t c) {
  if (e->high && IsLow(c)) {
    const char32_t high = e->high;
    e->high = 0;
    // Each half carries ten bits: 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
    return Insert(e, 0x10000 + ((high - 0xD800) << 10) + (c - 0xDC00));
  }
  PutHigh(e);
  if (IsHigh(c)) {
    e->high = c;
  } else {
    Insert(e, c);
  }
}

// Removes `from` up to but not including `to`, and leaves the cursor where the gap closed.
void Erase(LineEditor* e, size_t from, size_t to) {
  e->text.erase(from, to - from);
  e->cursor = from;
}

// An index equal to the history's size means the line being typed. That line is saved only when it
// is left, so with two lines in the history, Up and then Down brings it back. Edits to a recalled
// line never reach the history and are lost on the next recall.
void Recall(LineEditor* e, size_t index) {
  if (e->recalled == e->history.size()) e->draft = e->text;
  e->recalled = index;
  e->text = index == e->history.size() ? e->draft : e->history[index];
  e->cursor = e->text.size();
}

Typed Take(LineEditor* e) {
  e->taken.swap(e->text);
  e->taken_dropped = e->dropped;
  // Empty lines and a repeat of the newest one are not remembered.
  if (!e->taken.empty() && (e->history.empty() || e->history.back() != e->taken)) {
    if (e->history.size() == kHistory) e->history.erase(e->history.begin());
    e->history.push_back(e->taken);
  }
  e->text.clear();
  e->dropped = 0;
  e->cursor = 0;
  // Set after the history has grown, so that the next Up finds the line just taken.
  e->recalled = e->history.size();
  e->draft.clear();
  return Typed::kLine;
}

}  // namespace

LineEditor NewLineEditor(bool can_pause) {
  LineEditor e = {};
  e.can_pause = can_pause;
  return e;
}

Typed Press(LineEditor* e, const Key& key) {
  const LineEditor before_key = *e;
  const char16_t c = key.character;
  // Worked out before PutHigh runs: a waiting half counts as content, so Ctrl+D then does not end
  // the input.
  const bool empty = e->text.empty() && !e->high;
  if (c == u'\r' || c == u'\n' || (c == 0 && key.code == kKeyReturn)) {
    PutHigh(e);
    return Take(e);
  }
  if (key.alt && c >= 0x20) return Typed::kNothing;  // Meta keys are no characters
  if (c >= 0x20 && c != 0x7F) {
    Type(e, c);
  } else if (c == u'\t') {
    Type(e, U' ');  // as blank as a tab, and one column wide
  } else {
    // Keys that edit: a control character, or none and a code.
    const uint16_t code = c ? 0 : key.code;
    PutHigh(e);
    // Read after PutHigh, which may have lengthened the text and moved the cursor.
    const size_t at = e->cursor, end = e->text.size();
    if (c == Ctrl('H') || c == 0x7F || code == kKeyBack) {
      if (at) Erase(e, at - 1, at);
    } else if (code == kKeyDelete || (c == Ctrl('D') && !empty)) {
      if (at < end) Erase(e, at, at + 1);
    } else if (c == Ctrl('D') || c == Ctrl('Z')) {
      return empty ? Typed::kEnd : Typed::kNothing;
    } else if (code == kKeyLeft || c == Ctrl('B')) {
      if (at) --e->cursor;
    } else if (code == kKeyRight || c == Ctrl('F')) {
      if (at < end) ++e->cursor;
    } else if (code == kKeyHome || c == Ctrl('A')) {
      e->cursor = 0;
    } else if (code == kKeyEnd || c == Ctrl('E')) {
      e->cursor = end;
    } else if (code == kKeyEscape || c == Ctrl('[')) {
      Erase(e, 0, end);
      e->dropped = 0;
    } else if (c == Ctrl('U')) {
      Erase(e, 0, at);
    } else if (c == Ctrl('K')) {
      // The count of refused characters goes with the tail, while Ctrl+U leaves it standing.
      e->text.erase(at);
      e->dropped = 0;
    } else if (c == Ctrl('W')) {
      size_t from = at;
      // Blanks before the cursor go first, then the word: "board 3  " with the cursor at its end
      // becomes "board ".
      while (from && IsBlank(e->text[from - 1]))
        --from;
      while (from && !IsBlank(e->text[from - 1]))
        --from;
      Erase(e, from, at);
    } else if (code == kKeyUp || c == Ctrl('P')) {
      if (e->recalled) Recall(e, e->recalled - 1);
    } else if (code == kKeyDown || c == Ctrl('N')) {
      if (e->recalled < e->history.size()) Recall(e, e->recalled + 1);
    } else if (c == Ctrl('S')) {
      e->paused = e->can_pause;
    } else if (c == Ctrl('Q')) {
      e->paused = false;
    }
  }
  // The first half of a surrogate pair changes none of these, so the row is drawn again only once
  // the character is complete.
  const bool changed = e->text != before_key.text || e->cursor != before_key.cursor ||
                       e->paused != before_key.paused || e->dropped != before_key.dropped;
  return changed ? Typed::kChanged : Typed::kNothing;
}

bool operator==(const BottomRow& a, const BottomRow& b) {
  return a.text == b.text && a.cursor == b.cursor;
}

BottomRow Look(const LineEditor& e, unsigned width) {
  std::string row = e.paused ? kPausedWord : "";
  const size_t cursor = row.size() + e.cursor;
  for (char32_t c : e.text)
    row += Drawn(c);
  // Checked before the subtraction, which would wrap around for a width of 0.
  if (width < 3) return BottomRow{"", 0};
  const size_t columns = width - 1;
  if (row.size() <= columns || cursor < columns) {
    if (row.size() > columns) row.resize(columns);
    return BottomRow{row, cursor};
  }
  // The part that ends at the cursor, after a mark that says the line goes on to the left.
  const size_t start = cursor - columns + 1;
  std::string part = "<" + row.substr(start + 1, columns - 1);
  return BottomRow{part, cursor - start};
}

std::string Repaint(BottomRow* shown, const std::string& output, const BottomRow& look) {
  if (output.empty() && look == *shown) return "";
  std::string text;
  // Spaces wipe the old row, since output shorter than it would leave its end on the screen.
  if (!shown->text.empty()) text = "\r" + std::string(shown->text.size(), ' ') + "\r";
  text += output;
  text += look.text;
  // Backspaces move the cursor without erasing: "abcd" with the cursor at 1 needs three.
  text.append(look.text.size() - look.cursor, '\b');
  *shown = look;
  return text;
}

std::string Echo(const std::u32string& text) {
  std::string line;
  for (char32_t c : text)
    line += Drawn(c);
  return line + kLineEnd;
}

}  // namespace virtual_board
