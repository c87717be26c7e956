// The reference host: loads the plug-in as a host program does, runs a scenario (see
// scenario.h) against the emulated board, and prints at every step what changed on a
// component's inputs, what its board received and what its outputs show. Every call is checked
// against the model of a step; the program fails when one differs, when an expectation of the
// scenario is not met, or when a call to the emulated board's driver fails.
//
//   refhost [FILE]       runs the scenario in FILE, or the built-in one
//   refhost --scenario   prints the built-in scenario, to start one's own from
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/refhost/host.h"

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
  if (argc > 2 || (argc == 2 && argv[1][0] == '-' && std::strcmp(argv[1], "--scenario") != 0)) {
    std::fprintf(stderr, "usage: refhost [SCENARIO-FILE | --scenario]\n");
    return 2;
  }
  if (argc == 2 && std::strcmp(argv[1], "--scenario") == 0) {
    std::fputs(kDefaultScenario, stdout);
    return 0;
  }
  std::string text = kDefaultScenario,
              source = "the built-in scenario (refhost --scenario prints it)";
  if (argc == 2) {
    if (!ReadFile(argv[1], &text)) {
      std::fprintf(stderr, "refhost: cannot read %s\n", argv[1]);
      return 2;
    }
    source = argv[1];
    host.scenario_file = argv[1];
  }

  Host* h = &host;
  std::string error;
  if (!Load(h, &error)) {
    std::fprintf(stderr, "refhost: %s\n", error.c_str());
    return 1;
  }
  Scenario scenario;
  if (!ParseScenario(text, h->input_names, h->output_names, &scenario, &error)) {
    std::fprintf(stderr, "refhost: %s: %s\n", source.c_str(), error.c_str());
    return 2;
  }
  if (!Connect(h, &error)) {
    std::fprintf(stderr, "refhost: %s\n", error.c_str());
    return 1;
  }
  std::printf("%s: %u inputs, %u outputs; running %s\n", kPluginFile,
              static_cast<unsigned>(h->input_names.size()),
              static_cast<unsigned>(h->output_names.size()), source.c_str());
  std::printf(
      "Requests, in hexadecimal: regN<-V writes V to register N, portN<-V to port N;\n"
      "portN->V reads port N, which answered V. Outputs: pin 0 in the lowest bit.\n\n");
  Layout(h, scenario);
  bool ran = Run(h, scenario);
  return CloseAndSummarize(h, ran);
}

}  // namespace
}  // namespace refhost

int main(int argc, char** argv) { return refhost::Main(argc, argv); }
