// usbuart-check, the users' board check, run as a user runs it (a child process with a wide
// command line, its output on pipes) against the emulated board. A table of board states
// (present, absent, failing, answering short or late, pulled and plugged back during --watch)
// checks the output lines, the exit code and what reached the driver; for --set, the driver's
// log is compared request for request with what the model of a step predicts; command lines it
// does not take (not plain ASCII, empty arguments, long ones) get their message and exit code 2
// and reach no board. What the tool decides and says is tested natively
// (tests/native/usbuart_check_test.cpp); here the program as a whole.
#include <windows.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/error_text.h"
#include "model/step.h"
#include "tests/wine/board_steps.h"
#include "tests/wine/child_process.h"
#include "tests/wine/wine_test.h"
#include "usbuart-check/dialog_range.h"
#include "virtual-board/client/emu_client.h"

namespace {

using winetest::Did;
using winetest::Fresh;
using winetest::Mark;
using winetest::Since;

constexpr DWORD kRunMs = 60000;  // what one run of the tool may take at the most
constexpr uint8_t kRead = 20;

// --- the tool as a child process

using winetest::Child;
using winetest::CtrlC;
using winetest::Lines;
using winetest::Matches;
using winetest::NextLine;

std::string ToolPath() { return winetest::BesideThis("usbuart-check.exe"); }

// `args` as typed after the program's name, in UTF-8; they reach the child as a wide command
// line, as from a console. `console`: the child gets a console of its own, so that Ctrl+C can
// reach it there.
bool Start(const std::vector<std::string>& args, Child* c, bool console = false) {
  return winetest::Start(ToolPath(), args, c, console);
}

// Waits for the child to end and takes in the rest of its output; its exit code.
DWORD Finish(Child* c) { return winetest::Finish(c, kRunMs); }

// The lines against their patterns; a last pattern of "..." takes any further lines.
void CheckLines(const std::string& name, const std::vector<std::string>& lines,
                const std::vector<std::string>& want) {
  bool rest = !want.empty() && want.back() == "...";
  size_t count = want.size() - (rest ? 1 : 0);
  for (size_t i = 0; i < count || i < lines.size(); ++i) {
    if (rest && i >= count) break;
    const char* got = i < lines.size() ? lines[i].c_str() : "(no line)";
    const char* expected = i < count ? want[i].c_str() : "(no line)";
    ok(i < lines.size() && i < count && Matches(got, expected),
       "%s: line %u is \"%s\", expected \"%s\"", name.c_str(), static_cast<unsigned>(i + 1), got,
       expected);
  }
}

// --- what the driver saw

struct Seen {
  int opens, closes, requests, writes;
};

Seen Count(const std::vector<EmuRecord>& log) {
  Seen s = {};
  for (const EmuRecord& r : log) {
    s.opens += r.kind == EMU_RECORD_OPEN;
    s.closes += r.kind == EMU_RECORD_CLOSE;
    if (r.kind != EMU_RECORD_REQUEST) continue;
    ++s.requests;
    s.writes += r.request[0] != kRead;
  }
  return s;
}

// Every handle the tool opened is closed by the time it has ended (the driver hears of a close
// a little after it happens).
std::vector<EmuRecord> LogAfterRun(uint64_t mark) {
  for (int tries = 0; tries < 100; ++tries) {
    std::vector<EmuRecord> log = Since(mark);
    Seen s = Count(log);
    if (s.closes >= s.opens) return log;
    Sleep(10);
  }
  return Since(mark);
}

// --- board states

enum Do { kPlug, kUnplug, kReadByte, kFail, kShort, kLate, kCtrlC };

struct Act {
  Do what;
  int board;
  uint32_t a, b;  // kReadByte: port, byte; faults: count, and length or delay
};

void Perform(const std::string& name, const Act& act) {
  bool done = false;
  switch (act.what) {
    case kPlug:
      done = emu::Plug(act.board);
      break;
    case kUnplug:
      done = emu::Unplug(act.board);
      break;
    case kReadByte:
      done = emu::SetReadByte(act.board, static_cast<int>(act.a), static_cast<uint8_t>(act.b));
      break;
    case kFail:
      done = emu::FailNext(act.board, act.a);
      break;
    case kShort:
      done = emu::ShortNext(act.board, act.a, act.b);
      break;
    case kLate:
      done = emu::LateNext(act.board, act.a, act.b);
      break;
    case kCtrlC:
      return;  // to the child, not the board: RunStateCase sends it
  }
  Did(done, name + ": steering the emulated board");
}

// When a line of the tool's output matches `when`, the board does `act`.
struct Trigger {
  std::string when;
  Act act;
};

// A field a case leaves out keeps the value given here.
struct StateCase {
  std::string name;
  std::vector<Act> before = {};  // the boards, before the tool starts
  std::vector<std::string> args = {};
  std::vector<Trigger> during = {};
  DWORD exit_code = 0;
  std::vector<std::string> lines = {};  // its stdout, line by line
  int opens = 0;                        // opens that reach the driver
  int requests = 0;                     // board requests; -1: any number
  int writes = 0;                       // of them, writes: none without --set
};

// The boards the scan without arguments covers: those the component's dialog offers.
dialog_range::Range DialogRange() {
  dialog_range::Range range = {0, -1};
  Did(dialog_range::Dialog(&range), "reading the dialog's range from its form");
  return range;
}

// Windows' words for an error, as the tool gives them: exactly, from the system's own messages.
std::string Error(DWORD error) { return host::ErrorText(error); }

std::string NotThere(int board) {
  return "board " + std::to_string(board) + ": not there: " + Error(ERROR_FILE_NOT_FOUND);
}

// A board's answer in a scan's line, with the bytes its ports read. A read that took more than
// 10 ms says "answers, slowly", which a loaded machine can make of any read: only the case that
// makes the board late expects it, and the words themselves are checked natively.
std::string Answers(const std::string& ports) { return "answers*: " + ports + "*"; }

// The lines of a scan of `range` in which only `board` answers, with `answer`; none when it is -1.
std::vector<std::string> ScanLines(const dialog_range::Range& range, int board = -1,
                                   const std::string& answer = "") {
  std::vector<std::string> lines;
  for (int n = range.first; n <= range.last; ++n)
    lines.push_back(n == board ? "board " + std::to_string(n) + ": " + answer : NotThere(n));
  const std::string boards =
      "boards " + std::to_string(range.first) + "-" + std::to_string(range.last);
  lines.push_back(board < 0 ? "none of " + boards + " answers"
                            : "1 of " + boards + " answers: " + std::to_string(board));
  return lines;
}

std::vector<StateCase> StateCases() {
  const Act plug0 = {kPlug, 0, 0, 0}, plug2 = {kPlug, 2, 0, 0};
  const Act a5 = {kReadByte, 0, 0, 0xA5}, c = {kReadByte, 0, 1, 0x0C};
  const dialog_range::Range dialog = DialogRange();
  const std::string detail_head =
      "board 0: \\\\.\\usbuart_0, opened as the plug-in opens it (write only, shared for "
      "writing)";
  const std::string again = "; trying again every 50 ms";
  const std::string reading = "reading  R07 R06 R05 R04 R03 R02 R01 R00  R13 R12 R11 R10";
  const std::string every = ": both ports every 50 ms, until Ctrl+C";
  const std::string quiet = "    0   0   0   0   0   0   0   0    0   0   0   0";  // both ports 00
  const std::string io_error = Error(ERROR_IO_DEVICE), gone = Error(ERROR_DEVICE_NOT_CONNECTED);
  return {
      {.name = "present",
       .before = {plug0, a5, c},
       .lines = ScanLines(dialog, 0, Answers("port 0 reads A5, port 1 reads 0C")),
       .opens = 1,
       .requests = 2},
      {.name = "absent", .exit_code = 1, .lines = ScanLines(dialog)},
      {.name = "failing",
       .before = {plug2, {kFail, 2, 2, 0}},
       .args = {"--boards", "2-2"},
       .exit_code = 1,
       .lines = {"board 2: does not answer: " + io_error, "none of boards 2-2 answers"},
       .opens = 1,
       .requests = 2},
      {.name = "answering short",
       .before = {plug2, {kShort, 2, 2, 1}},
       .args = {"--boards", "2-2"},
       .exit_code = 1,
       .lines = {"board 2: answers short: a read brought 1 of 3 answer bytes, without the port's "
                 "byte",
                 "none of boards 2-2 answers"},
       .opens = 1,
       .requests = 2},
      {.name = "answering late",
       .before = {plug2, {kLate, 2, 1, 150}},
       .args = {"--boards", "2-2"},
       .lines = {"board 2: answers, slowly: port 0 reads 00, port 1 reads 00; a read took *ms",
                 "1 of boards 2-2 answers: 2"},
       .opens = 1,
       .requests = 2},
      {.name = "another range",
       .before = {{kPlug, 4, 0, 0}, {kPlug, 7, 0, 0}},
       .args = {"--boards", "3-7"},
       .lines = {NotThere(3), "board 4: " + Answers("port 0 reads 00, port 1 reads 00"),
                 NotThere(5), NotThere(6),
                 "board 7: " + Answers("port 0 reads 00, port 1 reads 00"),
                 "2 of boards 3-7 answer: 4, 7"},
       .opens = 2,
       .requests = 4},
      {.name = "present, in detail",
       .before = {plug0, a5, c},
       .args = {"0"},
       .lines = {detail_head, "  open      done, handle 0x*",
                 "  port0->   answers A5, 3 bytes, in *", "  port1->   answers 0C, 3 bytes, in *",
                 "  round trip over 300 reads of port 0: min *, median *, max *",
                 "  steps per second in the host at that median: * when no input changes (2 round "
                 "trips),",
                 "  * when every input changes (18)",
                 "board 0: " + Answers("port 0 reads A5, port 1 reads 0C")},
       .opens = 1,
       .requests = 302},
      // Wine's words for the error, as the READMEs show them.
      {.name = "absent, in detail",
       .args = {"0"},
       .exit_code = 1,
       .lines = {detail_head, "  open      failed: File not found. (error 2)",
                 "board 0: not there: File not found. (error 2)",
                 "Windows has no \\\\.\\usbuart_0: the board is not plugged in, its driver is not "
                 "installed,",
                 "or the board has another number (usbuart-check alone looks at boards " +
                     dialog_range::Words(dialog) + ")"}},
      {.name = "failing, in detail",
       .before = {plug0, {kFail, 0, 1000, 0}},
       .args = {"0"},
       .exit_code = 1,
       .lines = {detail_head, "  open      done, handle 0x*",
                 "  port0->   failed: " + io_error + ", in *",
                 "  port1->   failed: " + io_error + ", in *",
                 "board 0: does not answer: " + io_error,
                 "the board's driver refuses the requests: unplug the board and plug it in again"},
       .opens = 1,
       .requests = 2},
      {.name = "pulled and plugged back during --watch",
       .before = {plug0, {kReadByte, 0, 0, 0x5A}},
       .args = {"0", "--watch", "--count", "60"},
       .during = {{"      1    0   1   0   1   1   0   1   0    0   0   0   0", a5},
                  {"*    1   0   1   0   0   1   0   1    0   0   0   0", {kUnplug, 0, 0, 0}},
                  {"board 0 stopped answering: *", plug0}},
       .lines = {"watching board 0" + every + " or 60 readings", reading,
                 "      1    0   1   0   1   1   0   1   0    0   0   0   0",
                 "      *    1   0   1   0   0   1   0   1    0   0   0   0",
                 "board 0 stopped answering: " + gone + again, "board 0 answers again", "      *",
                 "watched board 0 for 60 readings, * answered"},
       .opens = 2,
       .requests = -1},
      {.name = "Ctrl+C during --watch",
       .before = {plug0},
       .args = {"0", "--watch"},
       .during = {{"      1 *", {kCtrlC, 0, 0, 0}}},
       .lines = {"watching board 0" + every, reading, "      1" + quiet,
                 "watched board 0 for *, all answered"},
       .opens = 1,
       .requests = -1},
      {.name = "absent at first during --watch",
       .args = {"0", "--watch", "--count", "20"},
       .during = {{"board 0: not there: *", plug0}},
       .lines = {"watching board 0" + every + " or 20 readings", reading, NotThere(0) + again,
                 "board 0 answers", "      *" + quiet,
                 "watched board 0 for 20 readings, * answered"},
       .opens = 1,
       .requests = -1},
      {.name = "absent throughout --watch --count",
       .args = {"3", "--watch", "--count", "5"},
       .exit_code = 1,
       .lines = {"watching board 3" + every + " or 5 readings", reading, NotThere(3) + again,
                 "watched board 3 for 5 readings, none answered"}},
      {.name = "--set on a board that is not there",
       .args = {"3", "--set", "W0=0x5A"},
       .exit_code = 1,
       .lines = {NotThere(3) + "; nothing sent"}},
      {.name = "--set",
       .before = {plug0, c},
       .args = {"0", "--set", "W0=0x5A"},
       .lines = {"board 0: opened \\\\.\\usbuart_0",
                 "sent as the plug-in sends it for W0, then both ports read:", "  port0<-5A   done",
                 "  port0->     answers 5A", "  port1->     answers 0C",
                 "R07 R06 R05 R04 R03 R02 R01 R00  R13 R12 R11 R10",
                 "  0   1   0   1   1   0   1   0    1   1   0   0"},
       .opens = 1,
       .requests = 3,
       .writes = 1},
  };
}

// "189 us", "1.25 ms" in microseconds; -1 when the text is neither.
double Microseconds(const std::string& text) {
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  if (std::strncmp(end, " us", 3) == 0) return value;
  if (std::strncmp(end, " ms", 3) == 0) return value * 1000;
  return -1;
}

// The round-trip figures agree with each other: min <= median <= max, and the steps per second
// are 1 / (2 x median) and 1 / (18 x median), to the rounding of the printed median.
void CheckFigures(const std::string& name, const std::vector<std::string>& lines) {
  double min = -1, median = -1, max = -1, few = -1, all = -1;
  for (const std::string& line : lines) {
    size_t at = line.find("min ");
    if (line.find("round trip") != std::string::npos && at != std::string::npos) {
      min = Microseconds(line.substr(at + 4));
      median = Microseconds(line.substr(line.find("median ") + 7));
      max = Microseconds(line.substr(line.find("max ") + 4));
    }
    at = line.find("at that median: ");
    if (at != std::string::npos) few = std::strtod(line.c_str() + at + 16, nullptr);
    if (line.find("when every input changes") != std::string::npos) {
      all = std::strtod(line.c_str(), nullptr);
    }
  }
  ok(min > 0 && min <= median && median <= max, "%s: round trip min %g, median %g, max %g us",
     name.c_str(), min, median, max);
  // The median is printed to 1 us (or 10 us above 1 ms): allow for that and for rounding.
  for (auto [steps, trips] : {std::pair(few, 2), std::pair(all, 18)}) {
    double want = 1e6 / (trips * median);
    ok(steps > 0 && std::abs(steps - want) <= want * 0.01 + 1,
       "%s: %g steps per second at %d round trips of %g us, expected about %g", name.c_str(), steps,
       trips, median, want);
  }
}

void RunStateCase(const StateCase& c) {
  Fresh();
  for (const Act& act : c.before)
    Perform(c.name, act);
  uint64_t mark = Mark();
  bool console = false;
  for (const Trigger& t : c.during)
    console = console || t.act.what == kCtrlC;
  Child child;
  if (!ok(Start(c.args, &child, console), "%s: starting %s: error %lu", c.name.c_str(),
          ToolPath().c_str(), GetLastError())) {
    return;
  }
  for (const Trigger& t : c.during) {
    std::string line;
    bool seen = false;
    while (!seen && NextLine(&child, &line, kRunMs))
      seen = Matches(line.c_str(), t.when.c_str());
    if (!ok(seen, "%s: no line like \"%s\"", c.name.c_str(), t.when.c_str())) break;
    if (t.act.what == kCtrlC) {
      ok(CtrlC(child), "%s: Ctrl+C: error %lu", c.name.c_str(), GetLastError());
    } else {
      Perform(c.name, t.act);
    }
  }
  DWORD code = Finish(&child);
  ok(code == c.exit_code, "%s: exit code %lu, expected %lu", c.name.c_str(), code, c.exit_code);
  std::vector<std::string> lines = Lines(child.out_text);
  CheckLines(c.name, lines, c.lines);
  ok(child.err_text.empty(), "%s: wrote to stderr: %s", c.name.c_str(), child.err_text.c_str());
  if (c.name == "present, in detail") CheckFigures(c.name, lines);

  Seen s = Count(LogAfterRun(mark));
  ok(s.opens == c.opens && s.closes == c.opens, "%s: %d opens and %d closes, expected %d of each",
     c.name.c_str(), s.opens, s.closes, c.opens);
  ok(c.requests < 0 || s.requests == c.requests, "%s: %d requests, expected %d", c.name.c_str(),
     s.requests, c.requests);
  ok(s.writes == c.writes, "%s: %d writes, expected %d", c.name.c_str(), s.writes, c.writes);
}

// --- --set, against the model of a step

using model::Value;
using Pins = std::vector<std::pair<int, long double>>;

Pins Pattern(int first, int count, unsigned bits) {
  Pins pins;
  for (int i = 0; i < count; ++i)
    pins.push_back({first + i, (bits >> i & 1) ? 5.0L : 0.0L});
  return pins;
}

Pins Levels(int first, std::vector<long double> levels) {
  Pins pins;
  for (size_t i = 0; i < levels.size(); ++i)
    pins.push_back({first + static_cast<int>(i), levels[i]});
  return pins;
}

Pins Join(std::vector<Pins> parts) {
  Pins all;
  for (const Pins& p : parts)
    all.insert(all.end(), p.begin(), p.end());
  return all;
}

struct SetCase {
  std::string name;
  std::vector<std::string> values;  // after --set
  Pins pins;                        // the inputs they set, by channel; the rest stay 0.0
  std::vector<int> named;           // shadow slots of the groups and levels they name
  uint32_t failing = 0;             // requests the board fails, from the first on
  DWORD exit_code = 0;
};

std::vector<int> LevelSlots(int first, int count) {
  std::vector<int> slots;
  for (int i = 0; i < count; ++i)
    slots.push_back(first + i);
  return slots;
}

std::vector<SetCase> SetCases() {
  using namespace model;
  std::vector<int> every = {kLastW0, kLastW1, kLastPU0, kLastPU1};
  for (int slot : LevelSlots(kLastIS0, 8))
    every.push_back(slot);
  for (int slot : LevelSlots(kLastIS1, 4))
    every.push_back(slot);
  std::vector<int> is1_and_more = LevelSlots(kLastIS1, 4);
  is1_and_more.push_back(kLastW1);
  is1_and_more.push_back(kLastPU0);
  return {
      {.name = "one port", .values = {"W0=0x5A"}, .pins = Pattern(0, 8, 0x5A), .named = {kLastW0}},
      {.name = "one level", .values = {"IS03=128"}, .pins = {{27, 128}}, .named = {kLastIS0 + 3}},
      {.name = "pull-ups of port 1",
       .values = {"PU1=0x3"},
       .pins = Pattern(20, 4, 0x3),
       .named = {kLastPU1}},
      {.name = "a pin names its group", .values = {"W13=5"}, .pins = {{11, 5}}, .named = {kLastW1}},
      {.name = "the plug-in's order, not the command line's",
       .values = {"W1=0x9", "IS1=200,100", "PU0=0xF0"},
       .pins = Join({Pattern(8, 4, 0x9), Levels(32, {200, 100}), Pattern(12, 8, 0xF0)}),
       .named = is1_and_more},
      {.name = "every group and level",
       .values = {"W0=0xFF", "W1=0xF", "PU0=0x0F", "PU1=0xA", "IS0=1,2,3,4,5,6,7,8",
                  "IS1=10,20,30,40"},
       .pins =
           Join({Pattern(0, 8, 0xFF), Pattern(8, 4, 0xF), Pattern(12, 8, 0x0F), Pattern(20, 4, 0xA),
                 Levels(24, {1, 2, 3, 4, 5, 6, 7, 8}), Levels(32, {10, 20, 30, 40})}),
       .named = every},
      {.name = "levels rounded as the plug-in rounds them",
       .values = {"IS00=2.5", "IS01=3.5", "IS02=254.5", "IS13=0.6"},
       .pins = Join({Levels(24, {2.5, 3.5, 254.5}), {{35, 0.6}}}),
       .named = {kLastIS0, kLastIS0 + 1, kLastIS0 + 2, kLastIS1 + 3}},
      {.name = "digital pins at their threshold",
       .values = {"W00=2.5", "W01=2.6"},
       .pins = {{0, 2.5}, {1, 2.6}},
       .named = {kLastW0}},
      {.name = "a later value wins",
       .values = {"W00=5", "W0=0x2"},
       .pins = Pattern(0, 8, 0x2),
       .named = {kLastW0}},
      {.name = "a write that fails",
       .values = {"W0=0x5A"},
       .pins = Pattern(0, 8, 0x5A),
       .named = {kLastW0},
       .failing = 1,
       .exit_code = 1},
  };
}

void RunSetCase(const SetCase& c) {
  const char* name = c.name.c_str();
  Fresh();
  Perform(c.name, {kPlug, 0, 0, 0});
  if (c.failing) Perform(c.name, {kFail, 0, c.failing, 0});
  uint64_t mark = Mark();
  std::vector<std::string> args = {"0", "--set"};
  args.insert(args.end(), c.values.begin(), c.values.end());
  Child child;
  if (!ok(Start(args, &child), "%s: starting the tool: error %lu", name, GetLastError())) return;
  DWORD code = Finish(&child);
  ok(code == c.exit_code, "%s: exit code %lu, expected %lu", name, code, c.exit_code);

  Value inputs[model::kInputs];
  for (Value& v : inputs)
    v = model::kZero;
  for (const auto& [channel, value] : c.pins)
    inputs[channel] = model::Store(value);
  Value area[model::kAreaSlots];
  for (Value& v : area)
    v = model::kZero;
  for (int slot : model::kShadowSlots)
    area[slot] = model::Make(0x7FFF, 0xC000000000000000);  // a quiet NaN: never sends
  for (int slot : c.named)
    area[slot] = model::kMinusOne;
  uint8_t value_byte = 0;  // a fresh process has written nothing yet
  model::Step want = model::Calculate(inputs, area, &value_byte);

  std::vector<EmuRecord> log = LogAfterRun(mark);
  std::vector<EmuRecord> requests;
  for (const EmuRecord& r : log) {
    if (r.kind == EMU_RECORD_REQUEST) requests.push_back(r);
  }
  Seen s = Count(log);
  ok(s.opens == 1 && s.closes == 1, "%s: %d opens and %d closes", name, s.opens, s.closes);
  ok(requests.size() == want.requests.size(), "%s: %u requests, the model sends %u", name,
     static_cast<unsigned>(requests.size()), static_cast<unsigned>(want.requests.size()));
  for (size_t i = 0; i < requests.size() && i < want.requests.size(); ++i) {
    const uint8_t* w = want.requests[i].bytes;
    ok(std::memcmp(requests[i].request, w, 3) == 0 && requests[i].board == 0,
       "%s: request %u is %s, the model sends %u %u %u", name, static_cast<unsigned>(i + 1),
       emu::Describe(requests[i]).c_str(), w[0], w[1], w[2]);
  }
  // One line for each request.
  size_t shown = 0;
  for (const std::string& line : Lines(child.out_text))
    shown += line.compare(0, 6, "  port") == 0 || line.compare(0, 5, "  reg") == 0;
  ok(shown == want.requests.size(), "%s: %u requests shown, %u sent", name,
     static_cast<unsigned>(shown), static_cast<unsigned>(want.requests.size()));
}

// --- command lines, as a console hands them over

struct CommandLineCase {
  std::string typed;  // after the program's name, in UTF-8
  DWORD exit_code;    // 2, or 0 for the usage
  std::string first;  // the first line: of stderr for exit code 2, else of stdout
};

std::vector<CommandLineCase> CommandLineCases() {
  const std::string ascii = ": type the arguments in plain ASCII";
  return {
      {"0 --set W\uFF10=1", 2, "usbuart-check: argument 3 holds U+FF10 (character 2)" + ascii},
      {"0 --set IS00=\uFF11\uFF12\uFF18", 2,
       "usbuart-check: argument 3 holds U+FF11 (character 6)" + ascii},
      {"\uFF10", 2, "usbuart-check: argument 1 holds U+FF10 (character 1)" + ascii},
      {"\u30DC\u30FC\u30C9", 2, "usbuart-check: argument 1 holds U+30DC (character 1)" + ascii},
      {"\"\"", 2, "usbuart-check: argument 1 is empty (\"\")"},
      {"0 \"\"", 2, "usbuart-check: argument 2 is empty (\"\")"},
      {"0 --set \"W0=1 2\"", 2,
       "usbuart-check: W0=1 2: W0 takes a bit pattern from 0 to 255, or a list of values"},
      {"0 --set W0=" + std::string(5000, '5'), 2,
       "usbuart-check: W0=" + std::string(29, '5') +
           "... (5003 characters): W0 takes a bit pattern from 0 to 255, or a list of values"},
      {"--frobnicate", 2,
       "usbuart-check: --frobnicate: unknown option; accepted: --boards A-B, --watch, --count K, "
       "--set PIN=VALUE ..., --help"},
      {"0 --count 5", 2, "usbuart-check: --count: counts the readings of --watch, *"},
      {"/?", 0, "usage:"},
      {"-h", 0, "usage:"},
      {"0 --watch --help", 0, "usage:"},
  };
}

void RunCommandLineCase(const CommandLineCase& c) {
  const std::string name =
      "usbuart-check " + (c.typed.size() > 60 ? c.typed.substr(0, 60) + "..." : c.typed);
  Fresh();
  Perform(name, {kPlug, 0, 0, 0});  // so that an open would show in the log
  uint64_t mark = Mark();
  Child child;
  if (!ok(Start({c.typed}, &child), "%s: starting the tool", name.c_str())) return;
  DWORD code = Finish(&child);
  ok(code == c.exit_code, "%s: exit code %lu, expected %lu", name.c_str(), code, c.exit_code);
  const bool refused = c.exit_code != 0;
  CheckLines(name, Lines(refused ? child.err_text : child.out_text),
             refused ? std::vector<std::string>{c.first, "usage:", "..."}
                     : std::vector<std::string>{c.first, "..."});
  const std::string& other = refused ? child.out_text : child.err_text;
  ok(other.empty(), "%s: wrote to std%s: %s", name.c_str(), refused ? "out" : "err", other.c_str());
  Sleep(20);  // an open would be logged at once; give a stray close time to arrive
  std::vector<EmuRecord> log = Since(mark);
  ok(log.empty(), "%s: the driver logged %u records, the first %s", name.c_str(),
     static_cast<unsigned>(log.size()), log.empty() ? "" : emu::Describe(log[0]).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (!ok(emu::Connect(), "reaching the emulated board's driver: error %lu", GetLastError())) {
    return winetest::Finish("usbuart_check");
  }
  if (!ok(GetFileAttributesA(ToolPath().c_str()) != INVALID_FILE_ATTRIBUTES, "%s is missing",
          ToolPath().c_str())) {
    return winetest::Finish("usbuart_check");
  }
  int status = winetest::Run("usbuart_check", argc, argv,
                             {{"board_states",
                               [] {
                                 for (const StateCase& c : StateCases())
                                   RunStateCase(c);
                               }},
                              {"set",
                               [] {
                                 for (const SetCase& c : SetCases())
                                   RunSetCase(c);
                               }},
                              {"command_lines", [] {
                                 for (const CommandLineCase& c : CommandLineCases())
                                   RunCommandLineCase(c);
                               }}});
  emu::Reset();
  return status;
}
