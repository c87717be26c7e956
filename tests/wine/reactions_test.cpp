// usbuart-emu's `when` reactions and its tests (--test FILE), run as a user runs them: the
// examples that ship in the zip's virtual-board/examples, each checked against the real DLL
// driven by the reference host in a process of its own, pass with the circuit they describe and
// fail at the right line with a broken one; every exit code; a reaction that fires once per edge,
// its delay after the request that made its condition true, while this program plays the host;
// a reaction kept across a driver started anew; and lines typed during a test. The JUnit reports
// stay in "junit" beside this program, for junitparser (tests/wine/junit-reports).
#include <windows.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "model/step.h"
#include "tests/wine/board_steps.h"
#include "tests/wine/child_process.h"
#include "tests/wine/usbuart_emu_child.h"
#include "tests/wine/wine_test.h"
#include "tools/host/plugin_host.h"
#include "virtual-board/client/emu_client.h"

namespace {

using emu_child::Emu;
using emu_child::kRunMs;
using emu_child::NothingPlugged;
using emu_child::Tell;
using emu_child::WaitFor;
using model::Value;
using winetest::Child;

Plugin plugin;

std::string Source(const std::string& path) { return std::string(BROVANT_SOURCE_DIR) + path; }

bool WriteText(const std::string& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary);
  out << text;
  return static_cast<bool>(out);
}

// The line of `file` whose step begins with `step`, from 1; 0 when none does.
int LineOf(const std::string& file, const std::string& step) {
  std::vector<std::string> lines = winetest::Lines(winetest::ReadWhole(file));
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].compare(0, step.size(), step) == 0) return static_cast<int>(i + 1);
  }
  return 0;
}

std::string Folder(const char* name) {
  const std::string folder = winetest::BesideThis(name);
  CreateDirectoryA(folder.c_str(), nullptr);
  return folder;
}

// A test file of this program's own, in "reaction-tests" beside it: its name as usbuart-emu is
// given it.
std::string OwnTest(const char* name, const std::string& text) {
  const std::string file = Folder("reaction-tests") + "\\" + name;
  ok(WriteText(file, text), "writing %s", file.c_str());
  return file;
}

// usbuart-emu --test FILE ARGS..., which must say its header (a file it refuses says none).
bool StartTest(Child* c, const std::string& file, const std::vector<std::string>& more = {}) {
  std::vector<std::string> args = {"--test", file};
  args.insert(args.end(), more.begin(), more.end());
  return ok(winetest::Start(winetest::BesideThis("usbuart-emu.exe"), args, c, false, true),
            "starting usbuart-emu: error %lu", GetLastError());
}

// The last line of what it wrote.
std::string LastLine(const std::string& text) {
  std::vector<std::string> lines = winetest::Lines(text);
  while (!lines.empty() && lines.back().empty())
    lines.pop_back();
  return lines.empty() ? "" : lines.back();
}

// --- the examples against the reference host

// Each example with the circuit it describes, and with a broken one: usbuart-emu --test in one
// process, with its input closed at once (the end of the input does not end a test), the
// reference host in another.
void TestExamples() {
  const struct {
    const char* name;     // the report's name
    const char* example;  // in virtual-board/examples
    const char* host;     // in tests/wine/example-hosts
    DWORD code;
    const char* failing;  // the step that fails, as the example writes it; null: none
    const char* failure;  // what its line says
    const char* closing;
  } cases[] = {
      {"counter", "counter.txt", "counter.txt", 0, nullptr, nullptr, "9 passed, 0 failed"},
      {"counter-wrong-byte", "counter.txt", "counter-wrong-byte.txt", 1,
       "wait until W0 is 0x02 within 1 s",
       "failed after 1.000 s: expected W0 = 02, got 03: W00 is 1; the last change it saw: W0 = "
       "03, at *",
       "8 passed, 1 failed"},
      {"motor", "motor.txt", "motor.txt", 0, nullptr, nullptr, "6 passed, 0 failed"},
      {"motor-never-stops", "motor.txt", "motor-never-stops.txt", 1,
       "wait until W03 is 0 within 1 s",
       "failed after 1.000 s: expected W03 = 0, got 1; the last change it saw: W0 = 08, at *",
       "5 passed, 1 failed"},
      {"decoder", "decoder.txt", "decoder.txt", 0, nullptr, nullptr, "8 passed, 0 failed"},
      {"decoder-wrong-digit", "decoder.txt", "decoder-wrong-digit.txt", 1,
       "wait until W0 is 0x07 within 2 s",
       "failed after 2.000 s: expected W0 = 07, got 08: *; the last change it saw: W0 = 08, at *",
       "6 passed, 2 failed"},
  };
  const std::string reports = Folder("junit");
  for (const auto& k : cases) {
    winetest::Context context("%s", k.name);
    const std::string example = Source("/virtual-board/examples/") + k.example;
    const std::string copy = Folder("examples") + "\\" + k.example;
    ok(CopyFileA(example.c_str(), copy.c_str(), FALSE), "copying %s: error %lu", example.c_str(),
       GetLastError());
    // The tables an example reads lie beside it.
    for (const char* table : {"seven-segments.txt"}) {
      ok(CopyFileA((Source("/virtual-board/examples/") + table).c_str(),
                   (Folder("examples") + "\\" + table).c_str(), FALSE),
         "copying %s: error %lu", table, GetLastError());
    }
    Child emu;
    if (!StartTest(&emu, "examples\\" + std::string(k.example),
                   {"--junit", reports + "\\" + k.name + ".xml"})) {
      continue;
    }
    winetest::CloseInput(&emu);
    if (!WaitFor(&emu, "time  board  handle")) continue;
    Child host;
    DWORD host_code = 99;
    if (ok(winetest::Start(winetest::BesideThis("refhost.exe"),
                           {"--attached", Source("/tests/wine/example-hosts/") + k.host}, &host),
           "starting the host: error %lu", GetLastError())) {
      host_code = winetest::Finish(&host, kRunMs);
    }
    const DWORD code = winetest::Finish(&emu, kRunMs);
    const std::string& out = emu.out_text;
    ok(host_code == 0, "the host ended with %lu: %s", host_code, host.out_text.c_str());
    ok(code == k.code, "usbuart-emu ended with %lu, expected %lu: %s %s", code, k.code, out.c_str(),
       emu.err_text.c_str());
    if (k.failing) {
      const int line = LineOf(example, k.failing);
      const std::string want = "*line " + std::to_string(line) + ": " + k.failure;
      bool found = false;
      for (const std::string& l : winetest::Lines(out))
        found |= winetest::Matches(l.c_str(), want.c_str());
      ok(line > 0 && found, "no line \"%s\" in: %s", want.c_str(), out.c_str());
    }
    ok(out.find("failed: ") == std::string::npos || k.failing, "a step failed: %s", out.c_str());
    ok(LastLine(out) == k.closing, "its last line: \"%s\", expected \"%s\"", LastLine(out).c_str(),
       k.closing);
    NothingPlugged(k.name);
  }
}

// --- the exit codes

// 2: the command line or the file refused, before anything is plugged, with the line and column
// of a mistake; 3: the host never opened the board in time. (1 and 0 above; 4 below.)
void TestExitCodes() {
  OwnTest("mistaken.txt",
          "wait until board 0 opened within 30 s\n"
          "expect W0 is 0x1FF   # more than W0 holds\n"
          "wait until W0 is 1\n");
  OwnTest("alone.txt",
          "board 0 port 1 reads 0x0C\n"
          "wait until board 0 opened within 1 s\n"
          "expect W0 is 1\n");
  const struct {
    const char* name;
    std::vector<std::string> args;
    DWORD code;
    std::vector<std::string> said;  // lines of its output or error output, in order
  } cases[] = {
      {"a test file with mistakes",
       {"--test", "reaction-tests\\mistaken.txt", "--junit", "junit\\never.xml"},
       2,
       {"usbuart-emu: reaction-tests\\mistaken.txt: line 2, column 14: expected a number for the 8 "
        "pins "
        "of W0, 0 to 255 (0xFF), or a pattern of 8 bits, highest first (0b1111xxxx), found "
        "\"0x1FF\"",
        "usbuart-emu: reaction-tests\\mistaken.txt: line 3, column 19: expected within T, the "
        "longest the "
        "wait may take, found the end of the line",
        "usbuart-emu: the test was not run; nothing was plugged"}},
      {"no such test file",
       {"--test", "reaction-tests\\none.txt"},
       2,
       {"usbuart-emu: cannot read reaction-tests\\none.txt: File not found. (error 2)"}},
      {"a report that cannot be written",
       {"--test", "reaction-tests\\alone.txt", "--junit", "no-such-folder\\report.xml"},
       2,
       {"usbuart-emu: cannot write the JUnit report into *\\no-such-folder\\report.xml: *"}},
      {"a report that would take the test file's place",
       {"--test", "reaction-tests\\alone.txt", "--junit", "REACTION-TESTS\\Alone.txt"},
       2,
       {"usbuart-emu: REACTION-TESTS\\Alone.txt is the test file itself: name another file to "
        "write"}},
      {"--junit without --test",
       {"--junit", "report.xml"},
       2,
       {"usbuart-emu: --junit: --junit goes with --test FILE"}},
      {"the host never opened the board",
       {"--test", "reaction-tests\\alone.txt", "--junit", "junit\\alone.xml"},
       3,
       {"*board 0: port 1 reads 0C  (line 1)",
        "*line 2: failed after 1.000 s: expected board 0 opened, got closed; no host opened "
        "board 0 since the run began",
        "*the last step is not run: the host never opened board 0",
        "usbuart-emu: ended by the end of the test; every board unplugged", "0 passed, 1 failed"}},
  };
  for (const auto& k : cases) {
    winetest::Context context("%s", k.name);
    Child c;
    if (!ok(winetest::Start(winetest::BesideThis("usbuart-emu.exe"), k.args, &c, false, true),
            "starting: error %lu", GetLastError())) {
      continue;
    }
    const DWORD code = winetest::Finish(&c, kRunMs);
    ok(code == k.code, "exit code %lu, expected %lu: %s %s", code, k.code, c.out_text.c_str(),
       c.err_text.c_str());
    const std::vector<std::string> lines = winetest::Lines(c.err_text + c.out_text);
    size_t at = 0;
    for (const std::string& want : k.said) {
      while (at < lines.size() && !winetest::Matches(lines[at].c_str(), want.c_str()))
        ++at;
      ok(at < lines.size(), "no line \"%s\" (in order) in: %s%s", want.c_str(), c.err_text.c_str(),
         c.out_text.c_str());
    }
    if (k.code == 2) {
      ok(c.out_text.find("plugged, as") == std::string::npos, "something was plugged: %s",
         c.out_text.c_str());
      ok(GetFileAttributesA(winetest::BesideThis("junit\\never.xml").c_str()) ==
             INVALID_FILE_ATTRIBUTES,
         "a report of a test that never ran");
    }
    NothingPlugged(k.name);
  }
  ok(winetest::ReadWhole("reaction-tests\\alone.txt").find("wait until board 0 opened") !=
         std::string::npos,
     "the test file was overwritten");
}

// 4: the virtual board could not run. Here its driver is not installed and cannot be, since no
// driver stands beside the program; installing the right one mends the prefix again.
void TestCouldNotRun() {
  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  const std::string folder = std::string(temp) + "usbuart-emu-no-driver";
  CreateDirectoryA(folder.c_str(), nullptr);
  const std::string copy = folder + "\\usbuart-emu.exe";
  CopyFileA(winetest::BesideThis("usbuart-emu.exe").c_str(), copy.c_str(), FALSE);
  const std::string test = OwnTest("any.txt", "wait until board 0 opened within 1 s\n");
  for (const char* program : {"uninstall", "test", "install"}) {
    winetest::Context context("%s", program);
    Child c;
    const bool testing = std::string(program) == "test";
    if (!ok(winetest::Start(testing ? copy : winetest::BesideThis("usbuart-emu.exe"),
                            testing ? std::vector<std::string>{"--test", test}
                                    : std::vector<std::string>{program},
                            &c, false, true),
            "starting: error %lu", GetLastError())) {
      continue;
    }
    const DWORD code = winetest::Finish(&c, kRunMs);
    ok(code == (testing ? 4u : 0u), "exit code %lu: %s %s", code, c.out_text.c_str(),
       c.err_text.c_str());
    if (testing) {
      ok(c.err_text.find("usbuart-emu: cannot read ") != std::string::npos, "it said: %s",
         c.err_text.c_str());
    }
  }
  DeleteFileA(copy.c_str());
  RemoveDirectoryA(folder.c_str());
  NothingPlugged("a driver that could not run");
}

// --- reactions against the real DLL

struct Component {
  Value inputs[model::kInputs];
  Value outputs[model::kOutputs];
  Value area[model::kAreaSlots];
};

void Set(Component* c, int first, int count, int pattern) {
  for (int i = 0; i < count; ++i)
    c->inputs[first + i] = model::Store((pattern >> i & 1) ? 5.0L : 0.0L);
}

uint8_t R1(const Component& c) {
  uint8_t byte = 0;
  for (int i = 0; i < 4; ++i)
    byte |= (model::Load(c.outputs[8 + i]) == 5.0L) << i;
  return byte;
}

void Step(Component* c) {
  CallEntry(plugin.Calculate(), Arg(c->inputs), Arg(c->outputs), Arg(c->area));
}

// Steps until R1 reads `r1` or `ms` pass; the milliseconds it took, or -1.
long StepUntil(Component* c, uint8_t r1, DWORD ms) {
  const DWORD t0 = GetTickCount();
  do {
    Step(c);
    if (R1(*c) == r1) return static_cast<long>(GetTickCount() - t0);
    Sleep(2);
  } while (GetTickCount() - t0 < ms);
  return -1;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size())
    ++n;
  return n;
}

// `when W03 is 1 after 200 ms`: once for each time W03 becomes 1, however many requests follow
// while it stays 1, and not before 200 ms have passed since the request that set it.
void TestOncePerEdgeAfterItsDelay() {
  Emu e;
  if (!emu_child::Start(&e, {"0"})) return;
  Tell(&e, "when W03 is 1 after 200 ms board 0 port 1 reads 0x01",
       "reaction 1 set: when W03 is 1 after 200 ms board 0 port 1 reads 0x01");
  Tell(&e, "when W03 is 0 board 0 port 1 reads 0x00",
       "reaction 2 set: when W03 is 0 board 0 port 1 reads 0x00");
  Component c = {};
  c.area[model::kDeviceNumber] = model::Store(0);
  CallEntry(plugin.SimStart(), 0, 0, Arg(c.area));
  for (int round = 0; round < 2; ++round) {
    winetest::Context context("edge %d", round + 1);
    Set(&c, 0, 8, 0x00);
    ok(StepUntil(&c, 0x0, 5000) >= 0, "R1 never read 0 with W03 at 0");
    Set(&c, 0, 8, 0x08);
    const DWORD t0 = GetTickCount();
    const long took = StepUntil(&c, 0x1, 5000);
    ok(took >= 0, "the end switch never closed");
    // GetTickCount moves in steps of its own: a margin of one.
    ok(GetTickCount() - t0 + 16 >= 200, "it closed %lu ms after W03 became 1", GetTickCount() - t0);
    for (int i = 0; i < 50; ++i)
      Step(&c);  // W03 stays 1: no edge
  }
  CallEntry(plugin.SimStop(), 0, 0, Arg(c.area));
  WaitFor(&e, "close");
  Tell(&e, "reactions", "reaction 2: when W03 is 0 board 0 port 1 reads 0x00 (fired 2 times)");
  const DWORD code = winetest::Finish(&e.child, kRunMs);
  ok(code == 0, "exit code %lu: %s", code, e.child.err_text.c_str());
  const std::string& out = e.child.out_text;
  ok(Count(out, "board 0: port 1 reads 01  (reaction 1)") == 2 &&
         out.find("reaction 1: when W03 is 1 after 200 ms board 0 port 1 reads 0x01 (fired 2 "
                  "times)") != std::string::npos,
     "reaction 1 did not fire exactly twice: %s", out.c_str());
  NothingPlugged("reactions");
}

// A reaction is usbuart-emu's own: the driver stopped under it and started anew, the reaction
// still fires on the boards put back.
void TestKeptAcrossARestart() {
  Emu e;
  if (!emu_child::Start(&e, {"0"})) return;
  Tell(&e, "when W0 is 0x5A board 0 port 1 reads 0x0C",
       "reaction 1 set: when W0 is 0x5A board 0 port 1 reads 0x0C");
  ok(emu::StopDriver(), "stopping the driver: error %lu", GetLastError());
  WaitFor(&e, "putting the boards back as they were");
  WaitFor(&e, "board 0 plugged");
  Component c = {};
  c.area[model::kDeviceNumber] = model::Store(0);
  CallEntry(plugin.SimStart(), 0, 0, Arg(c.area));
  Set(&c, 0, 8, 0x5A);
  ok(StepUntil(&c, 0xC, 5000) >= 0, "the reaction did not fire after the restart: R1 %X", R1(c));
  CallEntry(plugin.SimStop(), 0, 0, Arg(c.area));
  WaitFor(&e, "close");
  const DWORD code = winetest::Finish(&e.child, kRunMs);
  ok(code == 0 &&
         e.child.out_text.find("board 0: port 1 reads 0C  (reaction 1)") != std::string::npos,
     "exit code %lu: %s", code, e.child.out_text.c_str());
  NothingPlugged("a restart");
}

// Lines typed during a test are carried out as in any run, and the test goes on to its end.
void TestTypedDuringATest() {
  const std::string test = OwnTest("typed.txt",
                                   "wait until board 3 opened within 20 s\n"
                                   "wait until board 3 closed within 20 s\n");
  Child c;
  if (!StartTest(&c, test)) return;
  if (!WaitFor(&c, "time  board  handle")) return;
  Tell(&c, "board 3 plugged", "board 3 plugged");
  Tell(&c, "when board 3 opened board 3 port 0 reads 0xA5",
       "reaction 1 set: when board 3 opened board 3 port 0 reads 0xA5");
  winetest::WriteLine(&c, "expect W0 is 1");
  WaitFor(&c, "expect is a step of a test file", true);
  HANDLE board = winetest::OpenBoard(3);
  ok(board != INVALID_HANDLE_VALUE, "opening board 3: error %lu", GetLastError());
  WaitFor(&c, "board 3: port 0 reads A5  (reaction 1)");
  CloseHandle(board);
  const DWORD code = winetest::Finish(&c, kRunMs);
  ok(code == 0 && LastLine(c.out_text) == "2 passed, 0 failed", "exit code %lu: %s", code,
     c.out_text.c_str());
  NothingPlugged("typed during a test");
}

}  // namespace

int main(int argc, char** argv) {
  // Files are named to usbuart-emu as a user names them, from the folder they lie in: this one.
  const std::string here = winetest::BesideThis("");
  SetCurrentDirectoryA(here.c_str());
  const char* missing = nullptr;
  if (!ok(LoadPlugin(kPluginFile, &plugin, &missing), "loading: %s is missing",
          missing ? missing : "nothing")) {
    return winetest::Finish("reactions");
  }
  return winetest::Run("reactions", argc, argv,
                       {{"examples", TestExamples},
                        {"exit_codes", TestExitCodes},
                        {"could_not_run", TestCouldNotRun},
                        {"once_per_edge", TestOncePerEdgeAfterItsDelay},
                        {"kept_across_a_restart", TestKeptAcrossARestart},
                        {"typed_during_a_test", TestTypedDuringATest}});
}
