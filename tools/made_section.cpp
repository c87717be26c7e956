/*
 * Replaces or compares the text between marker lines, working on a copy of the whole file in
 * memory. Main checks the command line, has Again build the command to print for a stale file, and
 * passes each path to Sections, which reads the file, walks its marker pairs and in write mode
 * stores the result. The statuses are or-ed together, so one stale file makes the run return 1
 * while the files after it are still handled.
 */
#include "tools/made_section.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace made {

bool Read(const char* path, std::string* text) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::ostringstream s;
  s << f.rdbuf();
  *text = s.str();
  return true;
}

bool Write(const char* path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
  // Flushing before the test brings out a write error that would otherwise wait in the buffer
  // until the destructor, which cannot report it.
  return static_cast<bool>(f.flush());
}

int Sections(const char* path, const char* begin, const char* end, const std::string& text,
             bool write, const char* what, const char* tool, const std::string& again) {
  std::string file;
  if (!Read(path, &file)) {
    std::fprintf(stderr, "%s: cannot read %s\n", tool, path);
    return 1;
  }
  int status = 0;
  size_t found = 0;
  for (size_t at = 0; (at = file.find(begin, at)) != std::string::npos;) {
    at += std::strlen(begin);
    const size_t stop = file.find(end, at);
    if (stop == std::string::npos) break;
    ++found;
    if (file.compare(at, stop - at, text) != 0) {
      if (!write) {
        std::fprintf(stderr, "%s: %s is stale; to make it again, run:\n  %s\n", path, what,
                     again.c_str());
        status = 1;
      }
      // This happens in check mode too, but only in memory: with the new text in place, the step
      // below lands on the end marker in both modes.
      file.replace(at, stop - at, text);
    }
    at += text.size();
  }
  if (!found) {
    // The length less one leaves out the newline that a begin marker must end with.
    std::fprintf(stderr, "%s: no place for %s (a line %.*s)\n", path, what,
                 static_cast<int>(std::strlen(begin) - 1), begin);
    return 1;
  }
  if (write && !Write(path, file)) {
    std::fprintf(stderr, "%s: cannot write %s\n", tool, path);
    return 1;
  }
  return status;
}

std::string Again(int argc, char** argv) {
  std::string line;
  for (int i = 0; i < argc; ++i) {
    std::string arg = i == 1 && std::strcmp(argv[i], "--check") == 0 ? "--write" : argv[i];
    // An empty argument is not plain either, and comes out as '' so that the shell still passes it
    // on.
    const bool plain = !arg.empty() && arg.find_first_not_of(
                                           "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                           "0123456789_-./=:,+@%") == std::string::npos;
    if (!plain) {
      std::string quoted = "'";
      // A single quote closes the string, adds an escaped quote and opens it again: it's becomes
      // 'it'\''s'.
      for (char c : arg)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
      arg = quoted + "'";
    }
    line += (i ? " " : "") + arg;
  }
  return line;
}

int Main(int argc, char** argv, const char* begin, const char* end, const std::string& text,
         const char* what, const char* tool) {
  if (argc < 3 || (std::strcmp(argv[1], "--write") && std::strcmp(argv[1], "--check"))) {
    std::fprintf(stderr, "usage: %s --write|--check README...\n", tool);
    return 2;
  }
  const bool write = std::strcmp(argv[1], "--write") == 0;
  const std::string again = Again(argc, argv);
  int status = 0;
  for (int i = 2; i < argc; ++i)
    status |= Sections(argv[i], begin, end, text, write, what, tool, again);
  return status;
}

}  // namespace made
