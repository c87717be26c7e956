/*
 * Turns a UTF-16 command line into narrow arguments and words the messages about them. Split
 * yields the program's name and the arguments; Ascii takes that list, skips the name and stops at
 * the first character outside printable ASCII. Quoted and Empty only build text, and no state is
 * kept between calls.
 */
#include "common/command_line.h"

#include <cstdio>

namespace command_line {
namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

bool IsPlain(char16_t c) { return c >= 0x20 && c <= 0x7E; }

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

std::vector<std::u16string> Split(const std::u16string& line) {
  std::vector<std::u16string> args;
  const size_t n = line.size();
  size_t i = 0;
  std::u16string name;
  for (bool quoted = false; i < n && (quoted || !IsBlank(line[i])); ++i) {
    if (line[i] == u'"') {
      quoted = !quoted;
    } else {
      name += line[i];
    }
  }
  // Added even when empty, so that element 0 is the name and Ascii can start at 1.
  args.push_back(name);
  for (;;) {
    while (i < n && IsBlank(line[i]))
      ++i;
    // Trailing blanks add no argument, while a bare "" still adds an empty one.
    if (i == n) return args;
    std::u16string arg;
    bool quoted = false;
    while (i < n && (quoted || !IsBlank(line[i]))) {
      if (line[i] == u'\\') {
        size_t slashes = 0;
        for (; i < n && line[i] == u'\\'; ++i)
          ++slashes;
        if (i < n && line[i] == u'"') {
          // Three backslashes and a quote give one backslash and a literal quote; after two, the
          // quote stays unread for the next pass to toggle `quoted`.
          arg.append(slashes / 2, u'\\');
          if (slashes % 2) arg += line[i++];  // an escaped quote; an even run leaves it to open
        } else {
          arg.append(slashes, u'\\');
        }
      } else if (line[i] == u'"') {
        if (quoted && i + 1 < n && line[i + 1] == u'"') {
          arg += u'"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        arg += line[i++];
      }
    }
    args.push_back(arg);
  }
}

bool Ascii(const std::vector<std::u16string>& split, const char* program,
           std::vector<std::string>* args, std::string* error) {
  args->clear();
  for (size_t k = 1; k < split.size(); ++k) {
    const std::u16string& wide = split[k];
    std::string narrow;
    int character = 0;
    for (size_t i = 0; i < wide.size(); ++i) {
      ++character;
      if (IsPlain(wide[i])) {
        narrow += static_cast<char>(wide[i]);
        continue;
      }
      unsigned long code = wide[i];
      if (IsHighSurrogate(wide[i]) && i + 1 < wide.size() && IsLowSurrogate(wide[i + 1])) {
        // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600; an unpaired surrogate is
        // reported as its own value.
        code = 0x10000 + ((code - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
      }
      char what[64];
      std::snprintf(what, sizeof what, "argument %u holds U+%04lX (character %d)",
                    static_cast<unsigned>(k), code, character);
      *error = std::string(program) + ": " + what + ": type the arguments in plain ASCII";
      // `args` still holds the arguments before the refused one.
      return false;
    }
    args->push_back(narrow);
  }
  return true;
}

std::string Quoted(const std::string& arg) { return Quoted(arg, arg.size()); }

std::string Quoted(const std::string& start, size_t length) {
  // The size check keeps an incomplete `start` from passing for the whole text.
  if (length <= kMaxQuoted && start.size() == length) return start;
  return start.substr(0, kQuotedPart) + "... (" + std::to_string(length) + " characters)";
}

std::string Empty(size_t index) {
  return "argument " + std::to_string(index + 1) + " is empty (\"\")";
}

}  // namespace command_line
