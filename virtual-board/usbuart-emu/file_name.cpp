/*
 * Decides whether a typed path can name a file, and turns names into UTF-8 that a terminal shows
 * without acting on it. Both sides work on whole characters: UTF-16 is first joined into code
 * points, and half a surrogate pair is kept so that it can be refused or marked. UTF-8 input is
 * converted to UTF-16 first, so that all shown names pass through the same filter. The check and
 * the display are separate: some characters that are marked when shown, such as U+202E, are still
 * accepted in a name. Nothing here opens a file or keeps state.
 */
#include "virtual-board/usbuart-emu/file_name.h"

#include <cstdio>

#include "common/command_line.h"

namespace virtual_board {
namespace {

// The longest name of a file or a folder Windows makes, in UTF-16 units.
constexpr size_t kMaxPart = 255;

bool IsHigh(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

bool IsControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// What a terminal would act on, or what would make the name read other than it is.
bool Hidden(char32_t c) {
  return IsControl(c) || c == 0xAD || c == 0x61C || c == 0x180E || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF ||
         (c >= 0xFFF9 && c <= 0xFFFB) || (c >= 0xE0000 && c <= 0xE007F) || IsHigh(c) || IsLow(c);
}

std::string Named(char32_t c) {
  char text[16];
  // At most "U+", eight hex digits and the terminating zero are written, 11 bytes, so the buffer
  // cannot cut a value short.
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
  return text;
}

std::string Mark(char32_t c) { return "<" + Named(c) + ">"; }

// Picks the length by the size of the code point: U+20AC takes the three-byte branch and becomes
// E2 82 AC. Halves of surrogate pairs must be kept out by the caller, as ShownName does through
// Hidden.
void PutUtf8(char32_t c, std::string* out) {
  if (c < 0x80) {
    *out += static_cast<char>(c);
  } else if (c < 0x800) {
    *out += static_cast<char>(0xC0 | c >> 6);
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out += static_cast<char>(0xE0 | c >> 12);
    *out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | c >> 18);
    *out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    *out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Undoes the joining in Characters: U+1F600 leaves 0xF600 after the subtraction and becomes D83D
// DE00.
void PutUtf16(char32_t c, std::u16string* out) {
  if (c >= 0x10000) {
    *out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
    *out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
  } else {
    *out += static_cast<char16_t>(c);
  }
}

// The characters of `name`, a surrogate without its other half standing for itself.
std::u32string Characters(const std::u16string& name) {
  std::u32string chars;
  for (size_t i = 0; i < name.size(); ++i) {
    const char32_t c = name[i];
    if (IsHigh(c) && i + 1 < name.size() && IsLow(name[i + 1])) {
      chars += 0x10000 + ((c - 0xD800) << 10) + (name[++i] - 0xDC00);
    } else {
      chars += c;
    }
  }
  return chars;
}

// A character outside ASCII becomes '?', which no device name contains, so it keeps its place in
// the length but can never match.
char Upper(char16_t c) {
  return static_cast<char>(c >= u'a' && c <= u'z' ? c - u'a' + 'A' : c < 0x80 ? c : '?');
}

// The devices Windows finds under these names in any folder, whatever follows a dot or blanks.
bool IsDevice(const std::u16string& part) {
  std::string base;
  for (char16_t c : part) {
    // Stopping here is what makes "nul.txt" compare as "NUL"; the trimming below does the same for
    // "con .log".
    if (c == u'.' || c == u':') break;
    base += Upper(c);
  }
  while (!base.empty() && base.back() == ' ')
    base.pop_back();
  static const char* const kNames[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* n : kNames) {
    if (base == n) return true;
  }
  return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
         base[3] >= '1' && base[3] <= '9';
}

// Where the drive or share a path begins with ends: "C:", "\\server\share", "\\?\C:".
size_t Root(const std::u16string& p) {
  if (p.size() >= 2 && p[1] == u':') return 2;
  // The prefix is skipped and the rest measured again, so "\\?\C:\a" gives 4 + 2 = 6, just past
  // the colon.
  if (p.compare(0, 4, u"\\\\?\\") == 0) return 4 + Root(p.substr(4));
  return 0;
}

// A path into Windows' device space rather than to a file: \\.\NAME, or \\?\ not before a drive
// or a share.
bool IsDevicePath(const std::u16string& p) {
  if (p.size() >= 4 && IsSeparator(p[0]) && IsSeparator(p[1]) && p[2] == u'.' &&
      IsSeparator(p[3])) {
    return true;
  }
  if (p.compare(0, 4, u"\\\\?\\") != 0) return false;
  const std::u16string rest = p.substr(4);
  // "\\?\C:\a" and "\\?\UNC\server\share" lead to files; any other rest, an empty one included,
  // counts as a device.
  return !(rest.size() >= 2 && rest[1] == u':') && rest.compare(0, 4, u"UNC\\") != 0;
}

std::string Quote(char16_t c) { return "'" + std::string(1, static_cast<char>(c)) + "'"; }

}  // namespace

std::string ShownName(const std::u16string& name) {
  std::string shown;
  for (char32_t c : Characters(name)) {
    // Half a surrogate pair is hidden too, so PutUtf8 never gets one. CheckFileName refuses '<',
    // so in a name that passed it a mark such as <U+202E> cannot be part of the name itself.
    if (Hidden(c)) {
      shown += Mark(c);
    } else {
      PutUtf8(c, &shown);
    }
  }
  return shown;
}

std::string ShownUtf8(const std::string& name) {
  std::u16string wide;
  for (size_t i = 0; i < name.size();) {
    const unsigned char lead = static_cast<unsigned char>(name[i]);
    const size_t length = lead < 0x80    ? 1
                          : lead >= 0xF0 ? 4
                          : lead >= 0xE0 ? 3
                          : lead >= 0xC0 ? 2
                                         : 0;
    // The shift leaves the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
    // for four. C3 A9 thus gives 3, then 3 << 6 | 0x29 = 0xE9.
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    // The length is tested before the loop reads on, so a sequence cut off by the end of the
    // string is not read past it.
    bool whole = length && i + length <= name.size();
    for (size_t k = 1; whole && k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(name[i + k]);
      whole = (next & 0xC0) == 0x80;
      c = c << 6 | (next & 0x3F);
    }
    if (!whole) c = 0xFFFD;
    // After a broken sequence only one byte is skipped, so a good character right behind it is
    // still read.
    i += whole ? length : 1;
    PutUtf16(c, &wide);
  }
  return ShownName(wide);
}

std::string QuotedName(const std::u16string& name) {
  const std::u32string chars = Characters(name);
  // Length is counted in characters, not UTF-16 units, so the cut cannot split a surrogate pair.
  // The loop below relies on kQuotedPart being no more than kMaxQuoted + 1.
  if (chars.size() <= command_line::kMaxQuoted) return ShownName(name);
  std::u16string start;
  for (size_t i = 0; i < command_line::kQuotedPart; ++i)
    PutUtf16(chars[i], &start);
  return ShownName(start) + "... (" + std::to_string(chars.size()) + " characters)";
}

// Returns at the first problem found and writes `why` only then. `full` is looked at only for the
// device test; the other tests and the positions in the messages concern `name`.
bool CheckFileName(const std::u16string& name, const std::u16string& full, std::string* why) {
  const std::u32string chars = Characters(name);
  for (size_t i = 0; i < chars.size(); ++i) {
    const char32_t c = chars[i];
    const std::string where = " (character " + std::to_string(i + 1) + ")";
    if (IsControl(c)) {
      *why = "a file name cannot hold the control character " + Named(c) + where;
      return false;
    }
    if (IsHigh(c) || IsLow(c)) {
      *why = "it holds half of a UTF-16 surrogate pair, " + Named(c) + where +
             ", which is no character";
      return false;
    }
  }
  const size_t root = Root(name);
  for (size_t i = 0; i < name.size(); ++i) {
    const char16_t c = name[i];
    // Lets through just the '?' at index 2 of a leading "\\?\".
    const bool prefix = i < 4 && name.compare(0, 4, u"\\\\?\\") == 0;
    // The one colon allowed is the drive's: in "C:\a" the root is 2 and the colon stands at index
    // 1. In "a.txt:b" the root is 0, so the colon is refused.
    if ((c == u'<' || c == u'>' || c == u'"' || c == u'|' || c == u'*' || (c == u'?' && !prefix) ||
         (c == u':' && i + 1 != root))) {
      *why = "a file name cannot hold " + Quote(c) + " (character " + std::to_string(i + 1) + ")";
      return false;
    }
  }
  size_t start = root;
  // Runs one step past the last unit so that the final part, which no separator ends, is tested as
  // well. Empty parts, as between doubled separators, pass.
  for (size_t i = root; i <= name.size(); ++i) {
    if (i < name.size() && !IsSeparator(name[i])) continue;
    const std::u16string part = name.substr(start, i - start);
    if (part.size() > kMaxPart) {
      *why = "a file's or folder's name takes at most " + std::to_string(kMaxPart) +
             " characters, and one here has " + std::to_string(part.size());
      return false;
    }
    if (IsDevice(part)) {
      *why = ShownName(part) +
             " names a device, not a file, whatever folder or extension it has (so do CON, PRN, "
             "AUX, NUL, COM1 to COM9 and LPT1 to LPT9)";
      return false;
    }
    start = i + 1;
  }
  // `full` is tested too, since a name that looks ordinary may still have a full path in the
  // device space.
  if (IsDevicePath(name) || IsDevicePath(full)) {
    *why = "it names a device, not a file";
    return false;
  }
  // The empty test must come first, as back() needs at least one unit. A bare "C:" is as long as
  // its root and so names no file.
  if (name.empty() || IsSeparator(name.back()) || name.size() == root) {
    *why = "it names a folder, not a file in it";
    return false;
  }
  return true;
}

}  // namespace virtual_board
