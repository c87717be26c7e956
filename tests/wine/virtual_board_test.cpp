// usbuart-emu, the virtual board, run as a user runs it (a child process, its input and output on
// pipes) while this program plays the host in another process of the prefix: it loads the real
// DLL and steps it, and the model of a step says what the monitor must show, line for line. The
// commands on its input steer the ports, a pulled board shows its failures, bad lines and bad
// command lines are refused, hostile input is named and never echoed, each way of ending leaves
// nothing plugged and sums up every board, a driver stopped under it is started again with the
// boards as they were, and it uninstalls.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/error_text.h"
#include "model/step.h"
#include "notation/request_text.h"
#include "tests/wine/board_steps.h"
#include "tests/wine/child_process.h"
#include "tests/wine/usbuart_emu_child.h"
#include "tests/wine/wine_test.h"
#include "tools/host/plugin_host.h"
#include "virtual-board/client/emu_client.h"

namespace {

using emu_child::Emu;
using emu_child::kLineMs;
using emu_child::kRunMs;
using emu_child::NothingPlugged;
using emu_child::Tell;
using emu_child::WaitFor;
using model::Value;
using winetest::Child;

Plugin plugin;

// --- the tool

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

bool WriteBytes(Emu* e, const std::string& bytes) {
  DWORD n = 0;
  return e->child.in &&
         WriteFile(e->child.in, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr) &&
         n == bytes.size();
}

// The request of a program of someone else's, on a handle of its own: `answer` gets the byte
// read, and the call's error, or 0.
struct Raw {
  HANDLE board;
  uint8_t request[3];
  DWORD error;
};

HANDLE OpenRaw(int board) {
  return CreateFileA((EMU_BOARD_PATH_PREFIX + std::to_string(board)).c_str(),
                     GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

DWORD WINAPI SendRaw(void* context) {
  Raw* r = static_cast<Raw*>(context);
  uint8_t answer[3] = {};
  DWORD n = 0;
  r->error =
      DeviceIoControl(r->board, EMU_BOARD_REQUEST_CODE, r->request, 3, answer, 3, &n, nullptr)
          ? 0
          : GetLastError();
  return 0;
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
  if (!emu_child::Start(&e, {"2"})) return;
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
  if (!emu_child::Start(&e, {"0"})) return;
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
  if (!emu_child::Start(&e, {"1"})) return;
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
  if (!emu_child::Start(&e, {"0"})) return;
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
    if (!emu_child::Start(&e, k.args, k.how == kCtrlC)) continue;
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

// The files' names (--record, --log) are checked alike before anything is shown or plugged, and
// shown safely whatever they hold: a device or a name Windows cannot make is refused with exit
// code 2, a folder when it is opened with exit code 1, in the same words for both options.
void TestFileNames() {
  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  std::string folder = temp;
  folder.pop_back();  // its backslash
  const struct {
    std::vector<std::string> args;
    DWORD code;
    std::string said;  // the start of its error output
  } cases[] = {
      {{"--record", "COM1"}, 2, "usbuart-emu: --record COM1: COM1 names a device, not a file"},
      {{"--log", "com3.log"},
       2,
       "usbuart-emu: --log com3.log: com3.log names a device, not a file"},
      {{"--record", "runs\\nul.vcd"},
       2,
       "usbuart-emu: --record runs\\nul.vcd: nul.vcd names a device, not a file"},
      {{"--record", "\"x\x1b]2;PWNED\a\x1b[41m.vcd\""},
       2,
       "usbuart-emu: --record x<U+001B>]2;PWNED<U+0007><U+001B>[41m.vcd: a file name cannot hold "
       "the control character U+001B (character 2)"},
      {{"--log", "\"a\xC2\x9B.log\""},
       2,
       "usbuart-emu: --log a<U+009B>.log: a file name cannot hold the control character U+009B"},
      {{"--record", std::string(300, 'a') + ".vcd"},
       2,
       "usbuart-emu: --record aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa... (304 characters): a file's or "
       "folder's name takes at most 255 characters, and one here has 304"},
      {{"--log", "\"" + folder + "\""},
       1,
       "usbuart-emu: cannot write the log into " + folder + ": it is a folder; name a file in it"},
      {{"--record", "\"" + folder + "\""},
       1,
       "usbuart-emu: cannot record into " + folder + ": it is a folder; name a file in it"},
  };
  for (const auto& k : cases) {
    winetest::Context context("%s %.40s", k.args[0].c_str(), k.args[1].c_str());
    Child child;
    if (!ok(winetest::Start(winetest::BesideThis("usbuart-emu.exe"), k.args, &child, false, true),
            "starting: error %lu", GetLastError())) {
      continue;
    }
    winetest::CloseInput(&child);
    DWORD code = winetest::Finish(&child, kRunMs);
    ok(code == k.code, "exit code %lu, expected %lu: %s", code, k.code, child.err_text.c_str());
    ok(child.err_text.compare(0, k.said.size(), k.said) == 0, "said: %s", child.err_text.c_str());
    for (char ch : child.out_text + child.err_text) {
      if ((ch < 0x20 || ch == 0x7F) && ch != '\r' && ch != '\n') {
        ok(false, "a raw byte %02X in: %s", static_cast<unsigned char>(ch), child.err_text.c_str());
        break;
      }
    }
    NothingPlugged("a refused file");
  }
  // A name that is taken is shown marked where it holds what would make it read otherwise.
  const std::string name = folder + "\\gnp.\xE2\x80\xAEvcd", shown = folder + "\\gnp.<U+202E>vcd";
  // GTKWave's view goes beside it, named for the part before the name's last dot.
  const std::string view = folder + "\\gnp.gtkw";
  DeleteFileA(view.c_str());
  Child child;
  if (ok(winetest::Start(winetest::BesideThis("usbuart-emu.exe"),
                         {"0", "--for", "1", "--record", "\"" + name + "\""}, &child, false, true),
         "starting: error %lu", GetLastError())) {
    DWORD code = winetest::Finish(&child, kRunMs);
    ok(code == 0 &&
           child.out_text.find("Recording into " + shown +
                               ", with GTKWave's view of it in gnp.gtkw") != std::string::npos &&
           child.out_text.find(" s, in " + shown + "\r\n") != std::string::npos &&
           child.out_text.find("\xE2\x80\xAE") == std::string::npos,
       "exit code %lu: %s%s", code, child.out_text.c_str(), child.err_text.c_str());
  }
  std::wstring wide(name.size() + 1, L'\0');
  wide.resize(static_cast<size_t>(
      MultiByteToWideChar(CP_UTF8, 0, name.c_str(), -1, &wide[0], static_cast<int>(wide.size())) -
      1));
  ok(DeleteFileW(wide.c_str()), "the recording with that name: error %lu", GetLastError());
  ok(DeleteFileA(view.c_str()), "its view: error %lu", GetLastError());
}

// Killed (TerminateProcess, as Wine ends it on SIGTERM, SIGKILL or its terminal closing), it
// says nothing, but its boards go with it: the driver unplugs them once Wine closes its hold.
void TestKilled() {
  Emu e;
  if (!emu_child::Start(&e, {"0", "5"})) return;
  Tell(&e, "board 7 plugged", "board 7 plugged");
  ok(TerminateProcess(e.child.process.hProcess, 1) &&
         WaitForSingleObject(e.child.process.hProcess, kRunMs) == WAIT_OBJECT_0,
     "ending it: error %lu", GetLastError());
  winetest::Finish(&e.child, kRunMs);
  // Wine closes a killed program's handles a moment after it ends.
  for (int i = 0; i < 100; ++i) {
    int plugged = 0;
    if (emu::Connect()) {
      for (int b = 0; b < EMU_BOARD_COUNT; ++b) {
        EmuBoardState state = {};
        plugged += emu::GetBoard(b, &state) && state.plugged;
      }
      emu::Disconnect();
    }
    if (!plugged) break;
    Sleep(50);
  }
  NothingPlugged("a kill");
  // The next one plugs them again.
  Emu next;
  if (!emu_child::Start(&next, {"0"})) return;
  Component c = {};
  Start(&c, 0);
  Step(&c);
  Stop(&c);
  EndAndCompare(&next, c, 0);
}

// One virtual board a prefix: a second usbuart-emu is refused and leaves the first alone.
void TestOneAtATime() {
  Emu first;
  if (!emu_child::Start(&first, {"0"})) return;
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

// Installing into a prefix that has the driver already changes nothing; one whose driver was
// stopped, or whose file an install that failed half-way did not put in place, is mended and
// said so; a driver that will not start, or none beside the program, is said in words with exit
// code 1; installing the right one again mends it.
void TestInstall() {
  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  const std::string folder = std::string(temp) + "usbuart-emu-install-test";
  CreateDirectoryA(folder.c_str(), nullptr);
  const std::string copy = folder + "\\usbuart-emu.exe", driver = folder + "\\usbuart_emu.sys";
  CopyFileA(winetest::BesideThis("usbuart-emu.exe").c_str(), copy.c_str(), FALSE);
  DeleteFileA(driver.c_str());
  char system[MAX_PATH];
  GetSystemDirectoryA(system, MAX_PATH);
  const std::string installed = std::string(system) + "\\drivers\\" + EMU_DRIVER_FILE;
  enum Before { kNothing, kStop, kStopAndDelete };
  const struct {
    const char* name;
    Before before;
    const char* program;
    const char* driver_text;  // what to put beside the copy; null: nothing
    DWORD code;
    const char* said;
  } cases[] = {
      {"again", kNothing, "usbuart-emu.exe", nullptr, 0,
       "usbuart-emu: the virtual board's driver was installed already"},
      {"stopped", kStop, "usbuart-emu.exe", nullptr, 0,
       "usbuart-emu: the virtual board's driver was installed but not running; it runs now"},
      {"its file gone", kStopAndDelete, "usbuart-emu.exe", nullptr, 0,
       "usbuart-emu: the virtual board's driver is installed in this prefix, finishing what an "
       "earlier install left half done"},
      {"no driver beside it", kNothing, "copy", nullptr, 1, "usbuart-emu: cannot read "},
      {"a driver that will not start", kNothing, "copy", "not a driver", 1,
       "usbuart-emu: the driver would not start: "},
      {"the right one again", kNothing, "usbuart-emu.exe", nullptr, 0,
       "usbuart-emu: the virtual board's driver is replaced by this release's"},
  };
  for (const auto& k : cases) {
    winetest::Context context("%s", k.name);
    if (k.before != kNothing)
      ok(emu::StopDriver(), "stopping the driver: error %lu", GetLastError());
    // The driver's process may hold its file a moment after the stop.
    for (int i = 0; k.before == kStopAndDelete && !DeleteFileA(installed.c_str()) && i < 100; ++i)
      Sleep(50);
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

// The summary names every board that was plugged, by the command line or by a command; a refused
// request counts as refused, not as the read or write it looks like; and a request that a late
// answer holds when the input ends is shown failing and counted, once unplugging has failed it,
// as is the close that came just before the end.
void TestSummary() {
  Emu e;
  if (!emu_child::Start(&e, {"0"})) return;
  Tell(&e, "board 3 plugged", "board 3 plugged");
  Component c = {};
  Start(&c, 3);
  Step(&c);
  Stop(&c);
  WaitFor(&e, "close");
  HANDLE board = OpenRaw(0);
  Raw refused[] = {{board, {20, 2, 0}, 0}, {board, {23, 12, 0}, 0}};
  for (Raw& r : refused) {
    SendRaw(&r);
    ok(r.error == ERROR_INVALID_PARAMETER, "%02X %02X: error %lu", r.request[0], r.request[1],
       r.error);
  }
  Tell(&e, "board 0 answers next 1 late by 60000 ms", "answers 60000 ms late");
  Raw held = {board, {20, 0, 0}, 0};
  HANDLE sending = CreateThread(nullptr, 0, SendRaw, &held, 0, nullptr);
  for (int i = 0; i < 500; ++i) {
    EmuBoardState state = {};
    if (emu::Connect() && emu::GetBoard(0, &state) && state.held) break;
    Sleep(10);
  }
  emu::Disconnect();
  // The input ends while the request is held: what unplugging makes of it is shown and counted.
  DWORD code = winetest::Finish(&e.child, kRunMs);
  ok(WaitForSingleObject(sending, kRunMs) == WAIT_OBJECT_0 &&
         held.error == ERROR_DEVICE_NOT_CONNECTED,
     "the held request: error %lu", held.error);
  CloseHandle(sending);
  CloseHandle(board);
  ok(code == 0, "exit code %lu: %s", code, e.child.err_text.c_str());
  const std::string& out = e.child.out_text;
  std::vector<std::string> shown = Shown(out, 0);
  const std::string refusal = "  refused: " + host::ErrorText(ERROR_INVALID_PARAMETER);
  const std::string lines[] = {
      "open",
      "port2->" + refusal,
      "reg12<-00" + refusal,
      "port0->  failed: " + host::ErrorText(ERROR_DEVICE_NOT_CONNECTED) + "  (held * ms)",
  };
  for (size_t i = 0; i < sizeof lines / sizeof lines[0]; ++i) {
    ok(i < shown.size() && winetest::Matches(shown[i].c_str(), lines[i].c_str()),
       "board 0's line %u: \"%s\", expected \"%s\"", static_cast<unsigned>(i + 1),
       i < shown.size() ? shown[i].c_str() : "", lines[i].c_str());
  }
  ok(out.find("board 0: 1 open, 3 requests (1 port read, 0 port writes, 0 register writes, 2 "
              "refused), 0 closes, 1 failed\r\nboard 3: 1 open, 18 requests (2 port reads, 2 port "
              "writes, 14 register writes), 1 close, 0 failed\r\n") != std::string::npos,
     "the summary: %s", out.c_str());
  NothingPlugged("a held request at the end");
}

// A close that came just before the input ended is read by the last look at the log.
void TestLastLook() {
  for (int attempt = 0; attempt < 3; ++attempt) {
    Emu e;
    if (!emu_child::Start(&e, {"1"})) return;
    HANDLE board = OpenRaw(1);
    uint64_t mark = 0;
    emu::Connect();
    emu::LogMark(&mark);
    CloseHandle(board);
    emu::WaitForClose(1, mark);
    emu::Disconnect();
    DWORD code = winetest::Finish(&e.child, kRunMs);
    ok(code == 0 && e.child.out_text.find("board 1: 1 open, 0 requests, 1 close, 0 failed") !=
                        std::string::npos,
       "try %d: exit code %lu: %s", attempt + 1, code, e.child.out_text.c_str());
  }
}

// The driver stopped under a running usbuart-emu (sc stop, or its process ended): it is started
// again, the boards are plugged again with the bytes their ports were told to read, and the run
// goes on; a host that starts anew gets its answers.
void TestDriverStoppedUnderIt() {
  Emu e;
  if (!emu_child::Start(&e, {"0", "2"})) return;
  Tell(&e, "board 0 port 1 reads 0x0C", "board 0: port 1 reads 0C");
  Component c = {};
  Start(&c, 0);
  Step(&c);
  Stop(&c);
  WaitFor(&e, "close");
  ok(emu::StopDriver(), "stopping the driver: error %lu", GetLastError());
  WaitFor(&e,
          "the driver went away (its service was stopped, or its process ended): starting it "
          "again");
  WaitFor(&e,
          "the driver started anew, with no board plugged: putting the boards back as they "
          "were");
  WaitFor(&e, "board 0 plugged");
  WaitFor(&e, "board 0: port 1 reads 0C");
  WaitFor(&e, "board 2 plugged");
  Start(&c, 0);
  Set(&c, 0, 8, 0x5A);
  Step(&c);
  ok(Byte(c.outputs, 0, 8) == 0x5A && Byte(c.outputs, 8, 4) == 0xC,
     "after the restart: R0 %02X R1 %X", Byte(c.outputs, 0, 8), Byte(c.outputs, 8, 4));
  Stop(&c);
  EndAndCompare(&e, c, 0);
  ok(e.child.out_text.find("board 0: 2 opens, ") != std::string::npos &&
         e.child.out_text.find("usbuart-emu: ended by the end of the input; every board "
                               "unplugged") != std::string::npos &&
         e.child.err_text.empty(),
     "its end: %s %s", e.child.out_text.c_str(), e.child.err_text.c_str());
  NothingPlugged("a driver stopped under it");
}

// Whatever the input holds, usbuart-emu takes it or names what it holds; it never echoes a
// control byte, and a 16 MB line costs it no more than its length.
void TestHostileInput() {
  std::string utf16 = "\xFF\xFE";
  for (char ch : std::string("board 0 port 0 reads 0xA5\r\n"))
    utf16 += std::string{ch, '\0'};
  const struct {
    const char* name;
    std::string input;
    const char* out;  // a line of its output, or null
    const char* err;  // a line of its error output, or null
  } cases[] = {
      {"NUL", std::string("board 0 plu\0gged\n", 17), nullptr,
       "usbuart-emu: line 1 holds U+0000 (character 12): type board commands in plain ASCII; "
       "nothing changed"},
      {"an escape sequence", "\x1b[2J\x1b[H\n", nullptr,
       "usbuart-emu: line 1 holds U+001B (character 1): type board commands in plain ASCII; "
       "nothing changed"},
      {"a UTF-8 byte-order mark",
       "\xEF\xBB\xBF"
       "board 0 port 0 reads 0xA5\n",
       "board 0: port 0 reads A5", nullptr},
      {"UTF-16", utf16, "board 0: port 0 reads A5", nullptr},
      {"a letter beyond ASCII", "board 0 port 0 reads \xC3\xA9\n", nullptr,
       "usbuart-emu: line 1 holds U+00E9 (character 22): type board commands in plain ASCII; "
       "nothing changed"},
      {"a long word", "board 0 fails next " + std::string(300, '7') + "\n", nullptr,
       "usbuart-emu: line 1, \"board 0 fails next 7777777777777... (319 characters)\": next "
       "takes a whole number from 1 to 1000000, not 77777777777777777777777777777777... (300 "
       "characters); nothing changed"},
      {"a line of 16 MB", std::string(16u << 20, 'x') + "\nboard 0 port 0 reads 0xA5\n",
       "board 0: port 0 reads A5",
       "usbuart-emu: line 1, \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx... (16777216 characters)\": too "
       "long for a board command; nothing changed"},
  };
  for (const auto& k : cases) {
    winetest::Context context("%s", k.name);
    Emu e;
    if (!emu_child::Start(&e, {"0"})) continue;
    ok(WriteBytes(&e, k.input), "writing the input: error %lu", GetLastError());
    DWORD code = winetest::Finish(&e.child, kRunMs);
    ok(code == 0, "exit code %lu", code);
    const std::string all = e.child.out_text + e.child.err_text;
    if (k.out) ok(all.find(k.out) != std::string::npos, "no \"%s\" in: %s", k.out, all.c_str());
    if (k.err) {
      ok(e.child.err_text.find(k.err) != std::string::npos, "no \"%s\" in: %s", k.err,
         e.child.err_text.c_str());
    }
    for (char ch : all) {
      if ((ch < 0x20 || ch > 0x7E) && ch != '\r' && ch != '\n') {
        ok(false, "a raw byte %02X in: %s", static_cast<unsigned char>(ch), all.c_str());
        break;
      }
    }
  }
}

// `usbuart-emu uninstall` takes the driver and its service out of the prefix; again, it says
// there was nothing; while a usbuart-emu runs it refuses. Installing puts it back.
void TestUninstall() {
  char system[MAX_PATH];
  GetSystemDirectoryA(system, MAX_PATH);
  const std::string driver = std::string(system) + "\\drivers\\" + EMU_DRIVER_FILE;
  const struct {
    const char* name;
    const char* command;
    bool running;  // a usbuart-emu runs meanwhile
    DWORD code;
    const char* said;
    bool installed;  // the driver's file and service afterwards
  } cases[] = {
      {"while a usbuart-emu runs", "uninstall", true, 1,
       "usbuart-emu: a usbuart-emu runs in this prefix; end it first, then uninstall", true},
      {"uninstall", "uninstall", false, 0,
       "usbuart-emu: the virtual board is removed from this prefix (its service usbuart_emu and "
       "C:\\windows\\system32\\drivers\\usbuart_emu.sys)",
       false},
      {"again", "uninstall", false, 0,
       "usbuart-emu: the virtual board was not installed in this prefix; nothing to remove", false},
      {"install again", "install", false, 0,
       "usbuart-emu: the virtual board's driver is installed in this prefix", true},
  };
  for (const auto& k : cases) {
    winetest::Context context("%s", k.name);
    Emu running;
    if (k.running && !emu_child::Start(&running, {"0"})) continue;
    Child child;
    if (!ok(winetest::Start(winetest::BesideThis("usbuart-emu.exe"), {k.command}, &child),
            "starting: error %lu", GetLastError())) {
      continue;
    }
    DWORD code = winetest::Finish(&child, kRunMs);
    const std::string& said = k.code ? child.err_text : child.out_text;
    ok(code == k.code && said.compare(0, std::string(k.said).size(), k.said) == 0,
       "exit code %lu: %s", code, said.c_str());
    if (k.running) {
      ok(winetest::Finish(&running.child, kRunMs) == 0, "the running usbuart-emu: %s",
         running.child.err_text.c_str());
    }
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = OpenServiceA(manager, EMU_SERVICE_NAME, SERVICE_QUERY_STATUS);
    const bool file = GetFileAttributesA(driver.c_str()) != INVALID_FILE_ATTRIBUTES;
    ok((service != nullptr) == k.installed && file == k.installed,
       "afterwards: service %d, file %d", service != nullptr, file);
    if (service) CloseServiceHandle(service);
    CloseServiceHandle(manager);
  }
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
                        {"file_names", TestFileNames},
                        {"killed", TestKilled},
                        {"one_at_a_time", TestOneAtATime},
                        {"install", TestInstall},
                        {"summary", TestSummary},
                        {"last_look", TestLastLook},
                        {"driver_stopped", TestDriverStoppedUnderIt},
                        {"hostile_input", TestHostileInput},
                        {"uninstall", TestUninstall}});
}
