// The files usbuart-emu writes (--record FILE, --log FILE), opened the one way: the name checked
// (file_name.h) as the command line checks it, a folder or a file that exists refused in the same
// words for both, and every name in a message shown safely. Windows' side.
#pragma once

#include <windows.h>

#include <string>

namespace virtual_board {

// The full path Windows makes of a name (GetFullPathNameW), or the name itself.
std::u16string FullPathOf(const std::u16string& name);

struct OutputFile {
  HANDLE handle;        // INVALID_HANDLE_VALUE until opened
  std::u16string full;  // the file's full path, for messages (ShownName)
};

// Creates `name` to write it from its start: one that exists is replaced when `replace`, and
// refused otherwise. `what` says what the file is for in a refusal: "record into" gives "cannot
// record into PATH: it is a folder". False, with the line that says why in `said`.
bool OpenOutput(const std::u16string& name, bool replace, const char* what, OutputFile* file,
                std::string* said);

}  // namespace virtual_board
