// board_command_docs --write|--check README...
// Makes the READMEs' table of board commands from the reader's own list of forms
// (emulator/board_command.h), so that no README offers a form the reader refuses or leaves one
// out. --check fails when a table is stale.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "emulator/board_command.h"

namespace {

const char kBegin[] = "<!-- board commands: made by tools/board_command_docs -->\n";
const char kEnd[] = "<!-- end of board commands -->\n";

std::string Table() {
  std::string table = "| Command | What it does |\n|---|---|\n";
  for (const emu::BoardCommandForm& f : emu::kBoardCommandForms)
    table += std::string("| `") + f.form + "` | " + f.meaning + " |\n";
  return table;
}

bool Read(const char* path, std::string* text) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::ostringstream s;
  s << f.rdbuf();
  *text = s.str();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || (std::strcmp(argv[1], "--write") && std::strcmp(argv[1], "--check"))) {
    std::fprintf(stderr, "usage: board_command_docs --write|--check README...\n");
    return 2;
  }
  const bool write = std::strcmp(argv[1], "--write") == 0;
  const std::string table = Table();
  int status = 0;
  for (int i = 2; i < argc; ++i) {
    std::string readme;
    if (!Read(argv[i], &readme)) {
      std::fprintf(stderr, "board_command_docs: cannot read %s\n", argv[i]);
      return 1;
    }
    size_t found = 0;
    for (size_t begin = 0; (begin = readme.find(kBegin, begin)) != std::string::npos; ++found) {
      begin += sizeof kBegin - 1;
      const size_t end = readme.find(kEnd, begin);
      if (end == std::string::npos) break;
      if (readme.compare(begin, end - begin, table) != 0) {
        if (!write) {
          std::fprintf(stderr,
                       "%s: a table of board commands is stale; run board_command_docs "
                       "--write\n",
                       argv[i]);
          status = 1;
        }
        readme.replace(begin, end - begin, table);
      }
      begin += table.size();
    }
    if (!found) {
      std::fprintf(stderr, "%s has no table of board commands (%s)\n", argv[i], kBegin);
      status = 1;
    }
    if (write) std::ofstream(argv[i], std::ios::binary) << readme;
  }
  return status;
}
