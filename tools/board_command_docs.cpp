// board_command_docs --write|--check README...
// Makes the users' README's table of board commands from the reader's own list of forms
// (virtual-board/client/board_command.h), so that no README offers a form the reader refuses or
// leaves one out. --check fails when a table is stale, and says the command that makes it again.
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/made_section.h"
#include "virtual-board/client/board_command.h"

namespace {

const char kBegin[] = "<!-- board commands: made by tools/board_command_docs -->\n";
const char kEnd[] = "<!-- end of board commands -->\n";

std::string Table() {
  std::string table = "| Command | What it does |\n|---|---|\n";
  for (const emu::BoardCommandForm& f : emu::kBoardCommandForms)
    table += std::string("| `") + f.form + "` | " + f.meaning + " |\n";
  return table;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || (std::strcmp(argv[1], "--write") && std::strcmp(argv[1], "--check"))) {
    std::fprintf(stderr, "usage: board_command_docs --write|--check README...\n");
    return 2;
  }
  const bool write = std::strcmp(argv[1], "--write") == 0;
  const std::string table = Table();
  const std::string again = made::Again(argc, argv);
  int status = 0;
  for (int i = 2; i < argc; ++i)
    status |= made::Sections(argv[i], kBegin, kEnd, table, write, "a table of board commands",
                             "board_command_docs", again);
  return status;
}
