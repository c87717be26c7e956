// Instance areas kept in a file, as the reference host's `save` and `load` keep them: where a
// scenario's file lies, and what comes back.
#include "tools/refhost/areas.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

using model::Make;
using model::Value;

TEST(Areas, ARelativeFileLiesBesideTheScenario) {
  const struct {
    const char* scenario;  // empty for the built-in one
    const char* file;
    const char* path;
  } cases[] = {
      {"tests/scenarios/project.txt", "areas.txt", "tests/scenarios/areas.txt"},
      {"tests/scenarios/project.txt", "old/areas.txt", "tests/scenarios/old/areas.txt"},
      {"/tmp/project.txt", "areas.txt", "/tmp/areas.txt"},
      {"C:\\projects\\project.txt", "areas.txt", "C:\\projects\\areas.txt"},
      {"project.txt", "areas.txt", "areas.txt"},
      {"", "areas.txt", "areas.txt"},
      {"tests/scenarios/project.txt", "/tmp/areas.txt", "/tmp/areas.txt"},
      {"tests/scenarios/project.txt", "\\areas.txt", "\\areas.txt"},
      {"tests/scenarios/project.txt", "D:areas.txt", "D:areas.txt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refhost::BesideScenario(c.scenario, c.file), c.path)
        << c.file << " in " << c.scenario;
  }
}

// With --saves DIR (the tests run the scenarios from the sources): what the run saves goes into
// DIR, and a load takes it back from there; a file the run did not save is read beside the
// scenario, and an absolute one stands as it is.
TEST(Areas, WithSavesWhatTheRunSavesGoesThereAndComesBack) {
  refhost::ScenarioFiles files{"src/scenarios/project.txt", "build/scenarios", {}};
  const struct {
    bool save;
    const char* file;
    const char* path;
  } steps[] = {
      {false, "kept.areas", "src/scenarios/kept.areas"},
      {true, "run.areas", "build/scenarios/run.areas"},
      {false, "run.areas", "build/scenarios/run.areas"},
      {false, "kept.areas", "src/scenarios/kept.areas"},
      {true, "/tmp/run.areas", "/tmp/run.areas"},
      {false, "/tmp/run.areas", "/tmp/run.areas"},
      {true, "old/run.areas", "build/scenarios/old/run.areas"},
      {false, "old/run.areas", "build/scenarios/old/run.areas"},
  };
  for (const auto& s : steps) {
    std::string path =
        s.save ? refhost::FileToSave(&files, s.file) : refhost::FileToLoad(files, s.file);
    EXPECT_EQ(path, s.path) << (s.save ? "save " : "load ") << s.file;
  }
}

// Every bit comes back; an area the file names is cleared first, one it does not name is kept.
TEST(Areas, WhatIsSavedComesBackAndWhatIsNotAFileIsRefused) {
  // Of this process's own: test programs of several trees may run at once.
  const std::string file = testing::TempDir() + "areas_test_" + std::to_string(::getpid()) + ".txt";
  const Value kNaN = Make(0xFFFF, 0xC000000000000001), kOne = Make(0x3FFF, 0x8000000000000000);
  Value a[3] = {kNaN, model::kZero, kOne}, b[3] = {kOne, kOne, kOne};
  std::string error;
  ASSERT_TRUE(refhost::SaveAreas(file, {{"A", a, 3}}, &error)) << error;
  Value a_back[3] = {kOne, kOne, kOne};
  ASSERT_TRUE(refhost::LoadAreas(file, {{"A", a_back, 3}, {"B", b, 3}}, &error)) << error;
  for (int k = 0; k < 3; ++k) {
    EXPECT_TRUE(model::Same(a_back[k], a[k])) << "slot " << k;
    EXPECT_TRUE(model::Same(b[k], kOne)) << "B's slot " << k;
  }

  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"C 0 3FFF:8000000000000000\n", ", line 1: no component is called C"},
      {"A 3 3FFF:8000000000000000\n", ", line 1: slot 3 is outside the area"},
      {"# fine\nA 0 3FFF:80000000\n", ", line 2: expected NAME SLOT SSSS:MMMMMMMMMMMMMMMM"},
  };
  for (const auto& c : cases) {
    std::ofstream(file, std::ios::binary) << c.text;
    EXPECT_FALSE(refhost::LoadAreas(file, {{"A", a_back, 3}}, &error)) << c.text;
    EXPECT_EQ(error, file + c.error);
  }
  std::remove(file.c_str());
}

}  // namespace
