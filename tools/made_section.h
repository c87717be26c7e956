// The parts of a README that a tool makes: the text between a begin and an end marker line,
// written by `--write` and held current by `--check`.
#pragma once

#include <string>

namespace made {

// The whole file, bytes as they are; false when it cannot be read.
bool Read(const char* path, std::string* text);
bool Write(const char* path, const std::string& text);

// Puts `text` between every pair of markers in the file (write) or says on stderr where it is
// stale (check), naming `what`, `tool` and `again`, the command that writes it. 0 when current
// or written; 1 when stale, when the file has no pair of markers or cannot be read or written.
int Sections(const char* path, const char* begin, const char* end, const std::string& text,
             bool write, const char* what, const char* tool, const std::string& again);

// The command line that makes again what `argv` checks: the same program and arguments, with
// --write for --check, each quoted for a POSIX shell where it needs to be.
std::string Again(int argc, char** argv);

// The whole program of a tool that makes one section of READMEs: `tool --write|--check
// README...`, `text` between the markers of each. 2 on a wrong command line, else as Sections.
int Main(int argc, char** argv, const char* begin, const char* end, const std::string& text,
         const char* what, const char* tool);

}  // namespace made
