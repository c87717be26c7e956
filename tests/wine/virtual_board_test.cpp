// usbuart-emu, the virtual board, run as a user runs it (a child process, its input and output on
// pipes) while this program plays the host in another process of the prefix: it loads the real
// DLL and steps it, and the model of a step says what the monitor must show, line for line. The
// commands on its input steer the ports, a pulled board shows its failures, bad lines and bad
// command lines are refused, and each way of ending leaves nothing plugged.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "emulator/emu_client.h"
#include "model/step.h"
#include "tests/wine/board_steps.h"
#include "tests/wine/child_process.h"
#include "tests/wine/wine_test.h"
#include "tools/host/error_text.h"
#include "tools/host/plugin_host.h"
#include "notation/request_text.h"

namespace {

using model::Value;
using winetest::Child;

constexpr DWORD kLineMs = 10000;  // what the tool may take to show a line, at the most
constexpr DWORD kRunMs = 30000;   // and to end

Plugin plugin;

// --- the tool

struct Emu {
  Child child;
  bool started;
};

// Starts usbuart-emu with `args` and waits for its header line.
bool StartEmu(Emu* e, const std::vector<std::string>& args, bool console = false) {
  e->started =
      winetest::Start(winetest::BesideThis("usbuart-emu.exe"), args, &e->child, console, true);
  if (!ok(e->started, "starting usbuart-emu: error %lu", GetLastError())) return false;
  std::string line;
  while (winetest::NextLine(&e->child, &line, kLineMs)) {
    if (line.find("time  board  handle") != std::string::npos) return true;
  }
  ok(false, "usbuart-emu showed no header; its output: %s %s", e->child.out_text.c_str(),
     e->child.err_text.c_str());
  return false;
}

// The next line of its output that contains `text`, or false after kLineMs.
bool WaitFor(Emu* e, const std::string& text, bool from_err = false) {
  std::string line;
  while (winetest::NextLine(&e->child, &line, kLineMs, from_err)) {
    if (line.find(text) != std::string::npos) return true;
  }
  return ok(false, "usbuart-emu never said \"%s\"", text.c_str());
}

// A board command on its input, and its acknowledgement.
void Tell(Emu* e, const std::string& command, const std::string& said) {
  ok(winetest::WriteLine(&e->child, command), "writing \"%s\"", command.c_str());
  WaitFor(e, said);
}

// The monitor's lines of one board: what follows its time, board and handle columns.
std::vector<std::string> Shown(const std::string& out, int board) {
  std::vector<std::string> shown;
  for (const std::string& line : winetest::Lines(out)) {
    double time = 0;
    int b = -1, consumed = 0;
    unsigned handle = 0;
    if (std::sscanf(line.c_str(), "%lf %d #%u %n", &time, &b, &handle, &consumed) == 3 &&
        b == board) {
      shown.push_back(line.substr(static_cast<size_t>(consumed)));
    }
  }
  return shown;
}

// --- the host

struct Component {
  Value inputs[model::kInputs];
  Value outputs[model::kOutputs];
  Value area[model::kAreaSlots];
  std::vector<std::string> expected;  // the monitor's lines the model predicts, in order ('*'
                                      // stands for any text)
};

uint8_t value_byte;  // what the library's reads carry, as the model follows it

void Start(Component* c, int board) {
  c->area[model::kDeviceNumber] = model::Store(board);
  CallEntry(plugin.SimStart(), 0, 0, Arg(c->area));
  c->expected.push_back("open");
}

uint8_t Byte(const Value* outputs, int first, int count) {
  uint8_t byte = 0;
  for (int i = 0; i < count; ++i)
    byte |= (model::Load(outputs[first + i]) == 5.0L) << i;
  return byte;
}

// One Calculate; the lines the model predicts for it, reads with the byte the outputs show, or
// as failed with `error`. Returns how long it took, in ms.
DWORD Step(Component* c, DWORD error = 0) {
  model::Step predicted = model::Calculate(c->inputs, c->area, &value_byte);
  DWORD t0 = GetTickCount();
  CallEntry(plugin.Calculate(), Arg(c->inputs), Arg(c->outputs), Arg(c->area));
  DWORD ms = GetTickCount() - t0;
  const uint8_t answers[2] = {Byte(c->outputs, 0, 8), Byte(c->outputs, 8, 4)};
  for (const model::Request& r : predicted.requests) {
    std::string line = notation::RequestText(r.bytes);
    if (error) {
      line += "  failed: " + host::ErrorText(error);
    } else if (r.bytes[0] == model::kReadPort) {
      line += notation::HexByte(answers[r.bytes[1]]);
    }
    c->expected.push_back(line);
  }
  return ms;
}

void Stop(Component* c) {
  CallEntry(plugin.SimStop(), 0, 0, Arg(c->area));
  c->expected.push_back("close");
}

void Set(Component* c, int first, int count, int pattern) {
  for (int i = 0; i < count; ++i)
    c->inputs[first + i] = model::Store((pattern >> i & 1) ? 5.0L : 0.0L);
}

// Ends the tool by the end of its input; its lines for `board` must be what the model predicted.
void EndAndCompare(Emu* e, const Component& c, int board) {
  WaitFor(e, "close");  // the driver hears of a close a little after SimStop
  DWORD code = winetest::Finish(&e->child, kRunMs);
  ok(code == 0, "usbuart-emu ended with %lu: %s", code, e->child.err_text.c_str());
  std::vector<std::string> shown = Shown(e->child.out_text, board);
  ok(shown.size() == c.expected.size(), "%u lines shown for board %d, %u predicted",
     static_cast<unsigned>(shown.size()), board, static_cast<unsigned>(c.expected.size()));
  for (size_t i = 0; i < shown.size() && i < c.expected.size(); ++i) {
    if (!ok(winetest::Matches(shown[i].c_str(), c.expected[i].c_str()),
            "line %u: \"%s\", predicted \"%s\"", static_cast<unsigned>(i + 1), shown[i].c_str(),
            c.expected[i].c_str())) {
      break;
    }
  }
  ok(e->child.out_text.find("lost") == std::string::npos, "records lost: %s",
     e->child.out_text.c_str());
}

// After the tool has ended: no board is left plugged.
void NothingPlugged(const char* after) {
  if (!ok(emu::Connect(), "%s: reaching the driver: error %lu", after, GetLastError())) return;
  for (int b = 0; b < EMU_BOARD_COUNT; ++b) {
    EmuBoardState s = {};
    ok(emu::GetBoard(b, &s) && !s.plugged && !s.held, "%s: board %d left plugged (%u held)", after,
       b, s.held);
  }
  emu::Disconnect();
}

struct Rng {
  uint64_t state;
  uint32_t Below(uint32_t n) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>((state >> 33) % n);
  }
};

// Every open, request and close of a run of random steps, in order, as the model predicts.
void TestMonitorShowsWhatTheHostSends() {
  Emu e;
  if (!StartEmu(&e, {"2"})) return;
  Component c = {};
  Start(&c, 2);
  Rng rng = {20261224};
  for (int step = 0; step < 300; ++step) {
    for (int k = 0; k < 3; ++k) {
      int channel = static_cast<int>(rng.Below(model::kInputs));
      c.inputs[channel] = model::Store(channel >= 24 ? rng.Below(300) : rng.Below(2) * 5.0L);
    }
    Step(&c);
  }
  Stop(&c);
  EndAndCompare(&e, c, 2);
  ok(e.child.out_text.find("board 2: 1 open, ") != std::string::npos &&
         e.child.out_text.find(", 1 close, 0 failed") != std::string::npos,
     "summary: %s", e.child.out_text.c_str());
  NothingPlugged("the end of the input");
}

// Commands on the input take effect before the next request: the outputs follow.
void TestCommandsSteerThePorts() {
  Emu e;
  if (!StartEmu(&e, {"0"})) return;
  Component c = {};
  Start(&c, 0);
  Set(&c, 0, 8, 0x0F);
  Set(&c, 8, 4, 0x3);
  const struct {
    const char* command;
    const char* said;
    uint8_t r0, r1;
  } cases[] = {
      {nullptr, nullptr, 0x0F, 0x3},
      {"board 0 port 0 reads 0xA5", "board 0: port 0 reads A5", 0xA5, 0x3},
      {"board 0 port 1 reads 12", "board 0: port 1 reads 0C", 0xA5, 0xC},
      {"board 0 port 0 loops back", "board 0: port 0 reads back what is written", 0x0F, 0xC},
      {"board 0 port 1 loops back  # comments are left out", "board 0: port 1 reads back", 0x0F,
       0x3},
  };
  for (const auto& k : cases) {
    if (k.command) Tell(&e, k.command, k.said);
    Step(&c);
    uint8_t r0 = Byte(c.outputs, 0, 8), r1 = Byte(c.outputs, 8, 4);
    ok(r0 == k.r0 && r1 == k.r1, "after \"%s\": R0 %02X R1 %X, expected %02X %X",
       k.command ? k.command : "the start", r0, r1, k.r0, k.r1);
  }
  Tell(&e, "board 0 answers next 2 late by 150 ms",
       "board 0: the next 2 requests answer 150 ms late");
  DWORD ms = Step(&c);
  ok(ms + 20 >= 300, "two reads held 150 ms each took %lu ms", ms);
  c.expected[c.expected.size() - 2] += "  (held 15* ms)";
  c.expected[c.expected.size() - 1] += "  (held 15* ms)";
  Stop(&c);
  EndAndCompare(&e, c, 0);
}

// A board pulled in the middle of a run: the monitor shows each request fail, in words, until
// the host opens the board anew.
void TestPulledBoardShowsItsFailures() {
  Emu e;
  if (!StartEmu(&e, {"1"})) return;
  Component c = {};
  Start(&c, 1);
  Step(&c);
  Tell(&e, "board 1 absent", "board 1 absent");
  Step(&c, ERROR_DEVICE_NOT_CONNECTED);
  Tell(&e, "board 1 plugged", "board 1 plugged");
  Step(&c, ERROR_DEVICE_NOT_CONNECTED);  // the old handle stays dead, as after a USB removal
  Stop(&c);
  Start(&c, 1);
  Step(&c);
  Stop(&c);
  WaitFor(&e, "close");
  EndAndCompare(&e, c, 1);
  ok(e.child.out_text.find("port0->  failed: The device is not connected. (error 1167)") !=
         std::string::npos,
     "the failure's words: %s", e.child.out_text.c_str());
  ok(e.child.out_text.find(", 2 closes, 4 failed") != std::string::npos, "summary: %s",
     e.child.out_text.c_str());
}

// A line that is no board command is answered on the error output, naming it, and changes
// nothing; the board goes on.
void TestBadLinesChangeNothing() {
  Emu e;
  if (!StartEmu(&e, {"0"})) return;
  const struct {
    const char* line;
    const char* said;
  } cases[] = {
      {"board 0 fails next x",
       "line 1, \"board 0 fails next x\": next takes a whole number from 1 "
       "to 1000000, not x; nothing changed"},
      {"fly away", "line 2, \"fly away\": expected: board N plugged, board N absent"},
      {"board 16 plugged",
       "line 3, \"board 16 plugged\": a board takes a whole number from 0 to 15"},
      {"board 0 answers next 11 late by 60000 ms",
       "line 4, \"board 0 answers next 11 late by 60000 ms\": late answers hold 600000 ms at most"},
  };
  for (const auto& k : cases) {
    winetest::WriteLine(&e.child, k.line);
    WaitFor(&e, k.said, true);
  }
  Component c = {};
  Start(&c, 0);
  Set(&c, 0, 8, 0x5A);
  Step(&c);
  ok(Byte(c.outputs, 0, 8) == 0x5A, "R0 %02X after the bad lines", Byte(c.outputs, 0, 8));
  Stop(&c);
  EndAndCompare(&e, c, 0);
}

// The end of the input, Ctrl+C and --for each end the run the same way: every board unplugged,
// a summary, exit code 0.
void TestEnds() {
  enum How { kEndOfInput, kCtrlD, kCtrlC, kTime };
  const struct {
    const char* name;
    How how;
    std::vector<std::string> args;
    const char* said;
  } cases[] = {
      {"end of input", kEndOfInput, {"0", "3"}, "ended by the end of the input"},
      // What a Linux terminal hands a console program under Wine for Ctrl+D, then Enter.
      {"Ctrl+D", kCtrlD, {"0", "3"}, "ended by the end of the input"},
      {"Ctrl+C", kCtrlC, {"0", "3"}, "ended by Ctrl+C"},
      {"--for", kTime, {"0", "3", "--for", "2"}, "ended by the time given"},
  };
  for (const auto& k : cases) {
    winetest::Context context("%s", k.name);
    Emu e;
    if (!StartEmu(&e, k.args, k.how == kCtrlC)) continue;
    DWORD t0 = GetTickCount();
    if (k.how == kEndOfInput) winetest::CloseInput(&e.child);
    if (k.how == kCtrlD) winetest::WriteLine(&e.child, "\x04\r");
    if (k.how == kCtrlC) ok(winetest::CtrlC(e.child), "Ctrl+C: error %lu", GetLastError());
    // --for: the input stays open, and the time ends the run.
    DWORD code = WaitForSingleObject(e.child.process.hProcess, kRunMs) == WAIT_OBJECT_0 ? 0 : 1;
    DWORD ms = GetTickCount() - t0;
    code = winetest::Finish(&e.child, kRunMs) | code;
    ok(code == 0, "exit code %lu: %s", code, e.child.err_text.c_str());
    ok(e.child.out_text.find(k.said) != std::string::npos &&
           e.child.out_text.find("board 3: 0 opens, 0 requests, 0 closes, 0 failed") !=
               std::string::npos,
       "its last lines: %s", e.child.out_text.c_str());
    if (k.how == kTime) ok(ms + 100 >= 2000, "--for 2 ended after %lu ms", ms);
    NothingPlugged(k.name);
  }
}

// Command lines it does not take: exit code 2, the reason and the usage, nothing plugged.
void TestCommandLines() {
  const struct {
    std::vector<std::string> args;
    DWORD code;
    const char* said;  // the first line of its error output, or of its output for code 0
  } cases[] = {
      {{"16"}, 2, "usbuart-emu: 16: a board number is a whole number from 0 to 15"},
      {{"0", "0"}, 2, "usbuart-emu: 0: board 0 is named twice"},
      {{"0", "--for", "0"}, 2, "usbuart-emu: --for 0: --for takes a number of seconds"},
      {{"install", "0"}, 2, "usbuart-emu: install: installs alone"},
      {{"--fast"}, 2, "usbuart-emu: --fast: unknown option"},
      {{"0", "\"\""}, 2, "usbuart-emu: argument 2 is empty (\"\")"},
      {{"0", "\xEF\xBC\x90"}, 2, "usbuart-emu: argument 2 holds U+FF10 (character 1)"},
      {{"--help"}, 0, "usage:"},
      {{"-h"}, 0, "usage:"},
      {{"/?"}, 0, "usage:"},
  };
  for (const auto& k : cases) {
    std::string text;
    for (const std::string& a : k.args)
      text += " " + a;
    winetest::Context context("usbuart-emu%s", text.c_str());
    Child child;
    if (!ok(winetest::Start(winetest::BesideThis("usbuart-emu.exe"), k.args, &child, false, true),
            "starting: error %lu", GetLastError())) {
      continue;
    }
    DWORD code = winetest::Finish(&child, kRunMs);
    const std::string& said = k.code ? child.err_text : child.out_text;
    ok(code == k.code, "exit code %lu, expected %lu", code, k.code);
    ok(said.compare(0, std::string(k.said).size(), k.said) == 0, "said: %s", said.c_str());
    NothingPlugged("a refused command line");
  }
}

// One virtual board a prefix: a second usbuart-emu is refused and leaves the first alone.
void TestOneAtATime() {
  Emu first;
  if (!StartEmu(&first, {"0"})) return;
  Child second;
  if (ok(winetest::Start(winetest::BesideThis("usbuart-emu.exe"), {"1"}, &second, false, true),
         "starting the second: error %lu", GetLastError())) {
    DWORD code = winetest::Finish(&second, kRunMs);
    ok(code == 1 && second.err_text.find("another usbuart-emu runs in this prefix already") !=
                        std::string::npos,
       "the second: exit code %lu, %s", code, second.err_text.c_str());
  }
  Component c = {};
  Start(&c, 0);
  Step(&c);
  Stop(&c);
  EndAndCompare(&first, c, 0);
  ok(Shown(first.child.out_text, 1).empty(), "board 1 was plugged");
}

// Installing into a prefix that has the driver already changes nothing; a driver that will not
// start, or none beside the program, is said in words with exit code 1; installing the right
// one again mends it.
void TestInstall() {
  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  const std::string folder = std::string(temp) + "usbuart-emu-install-test";
  CreateDirectoryA(folder.c_str(), nullptr);
  const std::string copy = folder + "\\usbuart-emu.exe", driver = folder + "\\usbuart_emu.sys";
  CopyFileA(winetest::BesideThis("usbuart-emu.exe").c_str(), copy.c_str(), FALSE);
  DeleteFileA(driver.c_str());
  const struct {
    const char* name;
    const char* program;
    const char* driver_text;  // what to put beside the copy; null: nothing
    DWORD code;
    const char* said;
  } cases[] = {
      {"again", "usbuart-emu.exe", nullptr, 0,
       "usbuart-emu: the virtual board's driver was installed already"},
      {"no driver beside it", "copy", nullptr, 1, "usbuart-emu: cannot read "},
      {"a driver that will not start", "copy", "not a driver", 1,
       "usbuart-emu: the driver would not start: "},
      {"the right one again", "usbuart-emu.exe", nullptr, 0,
       "usbuart-emu: the virtual board's driver is replaced by this release's"},
  };
  for (const auto& k : cases) {
    winetest::Context context("%s", k.name);
    if (k.driver_text) {
      HANDLE h = CreateFileA(driver.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
      DWORD n = 0;
      WriteFile(h, k.driver_text, static_cast<DWORD>(strlen(k.driver_text)), &n, nullptr);
      CloseHandle(h);
    }
    Child child;
    std::string program = std::string(k.program) == "copy" ? copy : winetest::BesideThis(k.program);
    if (!ok(winetest::Start(program, {"install"}, &child), "starting: error %lu", GetLastError())) {
      continue;
    }
    DWORD code = winetest::Finish(&child, kRunMs);
    const std::string& said = k.code ? child.err_text : child.out_text;
    ok(code == k.code && said.compare(0, std::string(k.said).size(), k.said) == 0,
       "exit code %lu: %s", code, said.c_str());
  }
  DeleteFileA(driver.c_str());
  DeleteFileA(copy.c_str());
  RemoveDirectoryA(folder.c_str());
  NothingPlugged("installing");
}

}  // namespace

int main(int argc, char** argv) {
  const char* missing = nullptr;
  if (!ok(LoadPlugin(kPluginFile, &plugin, &missing), "loading: %s is missing",
          missing ? missing : "nothing")) {
    return winetest::Finish("virtual_board");
  }
  return winetest::Run("virtual_board", argc, argv,
                       {{"monitor", TestMonitorShowsWhatTheHostSends},
                        {"commands", TestCommandsSteerThePorts},
                        {"pulled_board", TestPulledBoardShowsItsFailures},
                        {"bad_lines", TestBadLinesChangeNothing},
                        {"ends", TestEnds},
                        {"command_lines", TestCommandLines},
                        {"one_at_a_time", TestOneAtATime},
                        {"install", TestInstall}});
}
