// Reads a scenario file from the source tree as the reference host reads it, with the plug-in's
// own pin names, and the area files it loads from beside it (those no earlier line of it saves):
// a typo in a scenario fails here in a second rather than in a Wine session. One file a test.
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/pin_name.h"
#include "model/step.h"
#include "plugin/pin_map.h"
#include "tools/refhost/areas.h"
#include "tools/refhost/scenario.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: scenario_file_check FILE\n");
    return 2;
  }
  const std::string file = argv[1];
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  if (!in) {
    std::fprintf(stderr, "%s: cannot be read\n", file.c_str());
    return 1;
  }
  refhost::Scenario s;
  std::string error;
  if (!refhost::ParseScenario(text.str(), host::PinNames(pins::InputName, pins::kInputCount),
                              host::PinNames(pins::OutputName, pins::kOutputCount), &s, &error)) {
    std::fprintf(stderr, "%s: %s\n", file.c_str(), error.c_str());
    return 1;
  }
  std::vector<std::vector<model::Value>> slots(
      s.components.size(), std::vector<model::Value>(model::kAreaSlotsWithMargin));
  std::vector<refhost::NamedArea> areas;
  for (size_t i = 0; i < s.components.size(); ++i)
    areas.push_back({s.components[i].name, slots[i].data(), model::kAreaSlotsWithMargin});
  std::set<std::string> saved;
  for (const refhost::Action& a : s.actions) {
    const std::string beside = refhost::BesideScenario(file, a.file);
    if (a.op == refhost::Op::kSave) saved.insert(beside);
    if (a.op == refhost::Op::kLoad && !saved.count(beside) &&
        !refhost::LoadAreas(beside, areas, &error)) {
      std::fprintf(stderr, "%s: line %d: %s\n", file.c_str(), a.line, error.c_str());
      return 1;
    }
  }
  return 0;
}
