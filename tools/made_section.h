// The parts of a README that a tool makes: the text between a begin and an end marker line,
// written by `--write` and held current by `--check`.
#pragma once

#include <string>

namespace made {

// The whole file, bytes as they are; false when it cannot be read.
bool Read(const char* path, std::string* text);
bool Write(const char* path, const std::string& text);

// Puts `text` between every pair of markers in the file (write) or says on stderr where it is
// stale (check), naming `what` and `tool`. 0 when current or written; 1 when stale, when the
// file has no pair of markers or cannot be read or written.
int Sections(const char* path, const char* begin, const char* end, const std::string& text,
             bool write, const char* what, const char* tool);

}  // namespace made
