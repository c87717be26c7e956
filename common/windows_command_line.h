// This process's command line as Windows keeps it, in UTF-16, split and checked to be plain
// ASCII (command_line.h): the narrow one a C runtime hands to main is a best-fit conversion,
// which would turn a full-width digit into a digit.
#pragma once

#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

#include "common/command_line.h"

namespace command_line {

// The arguments after the program's name; false, with a line that starts with `program` and
// names the argument in `error`, when one is not plain ASCII.
inline bool OfThisProcess(const char* program, std::vector<std::string>* args, std::string* error) {
  const wchar_t* line = GetCommandLineW();
  return Ascii(Split(std::u16string(line, line + std::wcslen(line))), program, args, error);
}

}  // namespace command_line
