/*
 * Resolves the file names of a scenario's saves and loads, and writes and reads instance areas as
 * text. FileToSave notes each relative name it sends to the saves folder, and FileToLoad looks for
 * the name in that list, so a save has to be resolved before the load that wants it back.
 * SaveAreas and LoadAreas then work on the resolved path.
 */
#include "tools/refhost/areas.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace refhost {

namespace {

// A colon in second place is enough, so C:file counts as absolute too and is never joined to a
// folder.
bool IsAbsolute(const std::string& file) {
  return !file.empty() &&
         (file[0] == '/' || file[0] == '\\' || (file.size() > 1 && file[1] == ':'));
}

bool Saved(const ScenarioFiles& files, const std::string& file) {
  return std::find(files.saved.begin(), files.saved.end(), file) != files.saved.end();
}

// Needs a non-empty `saves`, since it looks at the last character; both callers test that first.
std::string InSaves(const ScenarioFiles& files, const std::string& file) {
  const char last = files.saves.back();
  return files.saves + (last == '/' || last == '\\' ? "" : "/") + file;
}

}  // namespace

std::string BesideScenario(const std::string& scenario_file, const std::string& file) {
  const size_t slash = scenario_file.find_last_of("/\\");
  if (IsAbsolute(file) || slash == std::string::npos) return file;
  // The separator is kept: beside "runs/a.txt", "b.area" becomes "runs/b.area".
  return scenario_file.substr(0, slash + 1) + file;
}

std::string FileToSave(ScenarioFiles* files, const std::string& file) {
  if (files->saves.empty() || IsAbsolute(file)) return BesideScenario(files->file, file);
  // Listed once however often it is saved. Names are compared as spelled, so a load has to spell
  // the file as the save did.
  if (!Saved(*files, file)) files->saved.push_back(file);
  return InSaves(*files, file);
}

std::string FileToLoad(const ScenarioFiles& files, const std::string& file) {
  if (files.saves.empty() || !Saved(files, file)) return BesideScenario(files.file, file);
  return InSaves(files, file);
}

bool SaveAreas(const std::string& file, const std::vector<NamedArea>& areas, std::string* error) {
  std::ofstream out(file, std::ios::binary);
  out << "# instance areas: component, slot, value (sign and exponent:significand)\n";
  for (const NamedArea& a : areas) {
    for (int k = 0; k < a.count; ++k) {
      if (model::Same(a.slots[k], model::kZero)) continue;
      out << a.name << ' ' << k << ' ' << model::Hex(a.slots[k]) << '\n';
    }
  }
  // Closing first writes out what is still buffered, so that the test below sees a late failure
  // too.
  out.close();
  if (!out) *error = "cannot write " + file;
  return static_cast<bool>(out);
}

bool LoadAreas(const std::string& file, const std::vector<NamedArea>& areas, std::string* error) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    *error = "cannot read " + file;
    return false;
  }
  // One flag for each area: its first line clears it, and later lines add to what the earlier ones
  // set.
  std::vector<bool> cleared(areas.size());
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    std::string where = file + ", line " + std::to_string(number) + ": ";
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string name, value;
    int slot = -1;
    words >> name >> slot >> value;
    unsigned sign_exponent = 0;
    unsigned long long significand = 0;
    char rest = 0;
    // 21 is 4 digits, the colon and 16 digits, as in 3FFF:8000000000000000. The %c picks up
    // anything left over, which makes the count 3 instead of 2.
    if (!words || value.size() != 21 ||
        std::sscanf(value.c_str(), "%4x:%16llx%c", &sign_exponent, &significand, &rest) != 2) {
      *error = where + "expected NAME SLOT SSSS:MMMMMMMMMMMMMMMM";
      return false;
    }
    size_t i = 0;
    while (i < areas.size() && areas[i].name != name)
      ++i;
    if (i == areas.size()) {
      *error = where + "no component is called " + name;
      return false;
    }
    // A bad line ends the load, but the lines before it have already changed their areas.
    if (slot < 0 || slot >= areas[i].count) {
      *error = where + "slot " + std::to_string(slot) + " is outside the area";
      return false;
    }
    if (!cleared[i]) {
      std::memset(areas[i].slots, 0, sizeof(model::Value) * areas[i].count);
      cleared[i] = true;
    }
    areas[i].slots[slot] = model::Make(static_cast<uint16_t>(sign_exponent), significand);
  }
  return true;
}

}  // namespace refhost
