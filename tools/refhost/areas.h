// Instance areas kept in a file between runs, as a host keeps them in its project file: a text
// file with one line per slot that is not all zero,
//   NAME SLOT SSSS:MMMMMMMMMMMMMMMM
// the component's name, the slot's number, and the 80-bit value as its sign-and-exponent word
// and its significand in hexadecimal, so that every bit comes back as it was.
#pragma once

#include <string>
#include <vector>

#include "model/values.h"

namespace refhost {

struct NamedArea {
  std::string name;
  model::Value* slots;
  int count;
};

// Where the FILE of a scenario's `save FILE` or `load FILE` is: a relative FILE beside the
// scenario file (in the current folder for the built-in scenario, which has none); an absolute
// one (/..., \..., C:...) as it stands.
std::string BesideScenario(const std::string& scenario_file, const std::string& file);

// The same with `refhost --saves DIR`, which the tests give so that a scenario run from the
// sources leaves them as they were: a relative file that the run saves goes into DIR instead, and
// a load takes it back from there; a file the run did not save is still read beside the scenario.
struct ScenarioFiles {
  std::string file;                // the scenario file; empty for the built-in scenario
  std::string saves;               // DIR; empty without --saves
  std::vector<std::string> saved;  // the relative files this run saved into DIR
};
std::string FileToSave(ScenarioFiles* files, const std::string& file);
std::string FileToLoad(const ScenarioFiles& files, const std::string& file);

bool SaveAreas(const std::string& file, const std::vector<NamedArea>& areas, std::string* error);

// Each area named in the file is cleared and takes the slots the file gives it; areas the file
// does not name keep what they hold. A name the file has but `areas` has not is an error.
bool LoadAreas(const std::string& file, const std::vector<NamedArea>& areas, std::string* error);

}  // namespace refhost
