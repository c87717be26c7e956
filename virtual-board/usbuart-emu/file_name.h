// The names of the files usbuart-emu writes (--record FILE, --log FILE): each checked by the same
// rules before anything is opened or shown, and shown safely in every message, whatever it holds.
// A name may be in any language; what it may not be is a device (COM1, or nul.vcd, which Windows
// takes for the device NUL), a name Windows cannot make (a control character, one of < > " | ? *,
// a colon past the drive, a part longer than 255 characters) or a folder. Plain code: the full
// path Windows makes of a name (GetFullPathNameW) comes from the caller.
#pragma once

#include <string>

namespace virtual_board {

// A name (or a path) as a message shows it: as UTF-8, except for what a terminal would act on or
// what would make it read other than it is, shown as <U+XXXX>: control characters (C0, DEL, C1),
// format and direction marks, line and paragraph separators, and surrogates without their other
// half. The '<' of such a mark cannot stand in a Windows file name.
std::string ShownName(const std::u16string& name);
// The same for a name already in UTF-8 (a byte that is not UTF-8 is shown as U+FFFD).
std::string ShownUtf8(const std::string& name);
// The same, as a message quotes an argument (common/command_line.h): whole up to 40 characters, a
// longer one by its first 32 and its length.
std::string QuotedName(const std::u16string& name);

// Whether `name` can name a file to write, `full` being the full path Windows makes of it (empty
// when it is not known). False, with why in `why` (one phrase, the name left out).
bool CheckFileName(const std::u16string& name, const std::u16string& full, std::string* why);

}  // namespace virtual_board
