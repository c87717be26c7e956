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

// The arguments after the program's name, narrowed. False, with a line in `error` that names the
// first argument holding anything but plain ASCII (a letter, digit, sign or space) by its
// position and says which character it is: a look-alike such as a full-width digit does not
// show for what it is on every console.
bool Ascii(const std::vector<std::u16string>& split, std::vector<std::string>* args,
           std::string* error);

}  // namespace command_line
