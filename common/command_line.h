// The command line as Windows keeps it, in UTF-16 (GetCommandLineW), split into arguments and
// checked to be plain ASCII. The narrow command line that a C runtime hands to main is a best-fit
// conversion of it: a full-width digit becomes the digit and a Japanese word "???", so that
// "W０=1" would set W0. Reading the wide one lets the tool refuse such an argument instead.
#pragma once

#include <string>
#include <vector>

namespace command_line {

// The arguments of a command line, the program's name first, by the documented rules of the C
// runtime: spaces and tabs outside double quotes end an argument; 2n backslashes before a double
// quote give n backslashes and the quote opens or closes a quoted part, 2n+1 give n backslashes
// and a literal quote; two double quotes inside a quoted part give one literal quote; other
// backslashes stand for themselves. In the program's name quotes only group, and backslashes are
// plain.
std::vector<std::u16string> Split(const std::u16string& line);

// The arguments after the program's name, narrowed. False, with a line in `error` that starts
// with `program`'s name and names the first argument holding anything but plain ASCII (a letter,
// digit, sign or space) by its position and says which character it is: a look-alike such as a
// full-width digit does not show for what it is on every console.
bool Ascii(const std::vector<std::u16string>& split, const char* program,
           std::vector<std::string>* args, std::string* error);

// A message quotes an argument whole up to kMaxQuoted characters; a longer one by its first
// kQuotedPart characters and its length, so that the message stays about a line:
// "W0=0x5A", or "W0=5555... (5003 characters)".
constexpr size_t kMaxQuoted = 40, kQuotedPart = 32;
std::string Quoted(const std::string& arg);
// The same for a text of `length` characters of which only the first, `start`, are at hand.
std::string Quoted(const std::string& start, size_t length);

// An empty argument as a message names it, by its place among the arguments (from 0, after the
// program's name): "argument 2 is empty ("")".
std::string Empty(size_t index);

}  // namespace command_line
