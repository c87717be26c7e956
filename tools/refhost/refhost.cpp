// The reference host: loads the plug-in as a host program does, runs a scenario (see
// scenario.h) against the emulated board, and prints at every step what changed on a
// component's inputs, what its board received and what its outputs show. Every call is checked
// against the model of a step; the program fails when one differs, when an expectation of the
// scenario is not met, or when a call to the emulated board's driver fails.
//
//   refhost [FILE]       runs the scenario in FILE, or the built-in one
//   refhost --scenario   prints the built-in scenario, to start one's own from
//   refhost --attached FILE
//                        runs a scenario without board commands against the boards someone
//                        else plugged (usbuart-emu), checking every call as ever but leaving
//                        the boards as they are
// Each may start with --as NAME: messages then call the program NAME (tools/demo gives its
// own, the command its users type); then with --saves DIR: the files that the scenario's `save`
// writes go into DIR instead of beside the scenario (see areas.h; the tests give it).
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/refhost/areas.h"
#include "tools/refhost/host.h"
#include "virtual-board/client/board_command.h"

namespace refhost {
namespace {

bool ReadFile(const char* file, std::string* text) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::ostringstream all;
  all << in.rdbuf();
  *text = all.str();
  return true;
}

// Static rather than on the stack: the components' arrays are sizeable.
Host host;

int Main(int argc, char** argv) {
  // Messages name the command the user typed: the demo passes its own name.
  std::string self = "refhost";
  int first = 1;
  Host* h = &host;
  if (argc > 2 && std::strcmp(argv[1], "--as") == 0) {
    self = argv[2];
    first = 3;
  }
  if (first + 1 < argc && std::strcmp(argv[first], "--saves") == 0) {
    h->scenario.saves = argv[first + 1];
    first += 2;
  }
  if (first < argc && std::strcmp(argv[first], "--attached") == 0) {
    h->attached = true;
    ++first;
  }
  const int args = argc - first;
  const char* arg = args ? argv[first] : nullptr;
  if (args > 1 || (arg && arg[0] == '-' && std::strcmp(arg, "--scenario") != 0) ||
      (h->attached && !arg)) {
    std::fprintf(
        stderr, "usage: %s [--saves DIR] [SCENARIO-FILE | --scenario | --attached SCENARIO-FILE]\n",
        self.c_str());
    return 2;
  }
  if (arg && std::strcmp(arg, "--scenario") == 0) {
    std::fputs(kDefaultScenario, stdout);
    return 0;
  }
  std::string text = kDefaultScenario,
              source = "the built-in scenario (" + self + " --scenario prints it)";
  if (arg) {
    if (!ReadFile(arg, &text)) {
      std::fprintf(stderr, "%s: cannot read %s\n", self.c_str(), arg);
      return 2;
    }
    source = arg;
    h->scenario.file = arg;
  }

  std::string error;
  if (!Load(h, &error)) {
    std::fprintf(stderr, "%s: %s\n", self.c_str(), error.c_str());
    return 1;
  }
  Scenario scenario;
  if (!ParseScenario(text, h->input_names, h->output_names, &scenario, &error)) {
    std::fprintf(stderr, "%s: %s: %s\n", self.c_str(), source.c_str(), error.c_str());
    return 2;
  }
  // A board command that reads through a table takes the table's file, beside the scenario.
  for (Action& a : scenario.actions) {
    if (a.op != Op::kBoard || !emu::NeedsTable(a.command)) continue;
    const std::string file = BesideScenario(h->scenario.file, a.command.table_file);
    std::string table;
    if (!ReadFile(file.c_str(), &table)) {
      error = "cannot read " + file;
    } else if (emu::TakeTable(table, &a.command, &error)) {
      continue;
    }
    std::fprintf(stderr, "%s: %s: line %d: %s\n", self.c_str(), source.c_str(), a.line,
                 error.c_str());
    return 2;
  }
  for (const Action& a : scenario.actions) {
    if (h->attached && a.op == Op::kBoard) {
      std::fprintf(stderr,
                   "%s: %s: line %d: with --attached the boards are someone else's; give "
                   "board commands there\n",
                   self.c_str(), source.c_str(), a.line);
      return 2;
    }
  }
  if (!Connect(h, &error)) {
    std::fprintf(stderr, "%s: %s\n", self.c_str(), error.c_str());
    return 1;
  }
  std::printf("%s: %u inputs, %u outputs; running %s\n", kPluginFile,
              static_cast<unsigned>(h->input_names.size()),
              static_cast<unsigned>(h->output_names.size()), source.c_str());
  std::printf("%s\n", kLegend);
  Layout(h, scenario);
  bool ran = Run(h, scenario);
  return CloseAndSummarize(h, ran);
}

}  // namespace
}  // namespace refhost

int main(int argc, char** argv) { return refhost::Main(argc, argv); }
