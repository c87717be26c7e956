// recording_docs --write|--check README...
// Makes the users' README's table of the signals a recording holds from the recording's own list
// (virtual-board/usbuart-emu/recording.h), so that the README names every signal the file
// declares, and no other. --check fails when a table is stale.
#include <string>

#include "tools/made_section.h"
#include "virtual-board/usbuart-emu/recording.h"

namespace {

const char kBegin[] = "<!-- the recording's signals: made by tools/recording_docs -->\n";
const char kEnd[] = "<!-- end of the recording's signals -->\n";

std::string Table() {
  using virtual_board::kSignalGroups;
  std::string table = "| Signals | Bits | What they show |\n|---|---|---|\n";
  int signal = 0;
  for (const virtual_board::SignalGroup& g : kSignalGroups) {
    std::string first = virtual_board::SignalName(signal);
    std::string last = virtual_board::SignalName(signal + g.count - 1);
    signal += g.count;
    if (g.number) {
      first.erase(first.find(' '));
      last.erase(last.find(' '));
    }
    const std::string names = g.count == 1 ? "`" + first + "`" : "`" + first + "`-`" + last + "`";
    const std::string bits = std::string(g.number ? "8" : "1") + (g.count > 1 ? " each" : "") +
                             (g.number ? ", with `--numbers`" : "");
    table += "| " + names + " | " + bits + " | " + g.meaning + " |\n";
  }
  table += "\nA board's scope holds " + std::to_string(virtual_board::SignalCount(false)) +
           " signals, " + std::to_string(virtual_board::SignalCount(true)) + " with `--numbers`.\n";
  return table;
}

}  // namespace

int main(int argc, char** argv) {
  return made::Main(argc, argv, kBegin, kEnd, Table(), "a table of the recording's signals",
                    "recording_docs");
}
