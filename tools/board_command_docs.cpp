// board_command_docs --write|--check README...
// Makes the users' README's table of board commands from the reader's own list of forms
// (virtual-board/client/board_command.h), so that no README offers a form the reader refuses or
// leaves one out. --check fails when a table is stale, and says the command that makes it again.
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
  return made::Main(argc, argv, kBegin, kEnd, Table(), "a table of board commands",
                    "board_command_docs");
}
