// usbuart-emu --record, run as a user runs it (a child process, its input and output on pipes)
// while this program plays the host: it loads the real DLL and steps it, and the model of a step
// with the board's rule says what the recording must show at the times of the driver's records.
// The file is whole after every way of ending and to its last write after a kill; a file that
// cannot be written is refused in words before any board is plugged, a disk that fills in the
// middle of a run ends the recording and not the run, and a name in any language works.
//
// The recordings stay in the folder "recordings" beside this program, with what the random run
// expects, for tests/wine/recording-viewers, which reads them with sigrok and GTKWave's tools.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "model/step.h"
#include "tests/vcd_reader.h"
#include "tests/wine/board_steps.h"
#include "tests/wine/child_process.h"
#include "tests/wine/usbuart_emu_child.h"
#include "tests/wine/wine_test.h"
#include "tools/host/plugin_host.h"
#include "virtual-board/client/control_calls.h"
#include "virtual-board/client/emu_client.h"
#include "virtual-board/driver/board_rules.h"

namespace {

using emu_child::Emu;
using emu_child::kLineMs;
using emu_child::kRunMs;
using emu_child::NothingPlugged;
using emu_child::Tell;
using emu_child::WaitFor;
using model::Value;
using winetest::Child;
using winetest::ReadWhole;
using winetest::Wide;

constexpr DWORD kWrittenMs = 1200;  // the file holds what happened this long ago

Plugin plugin;

std::string Folder() { return winetest::BesideThis("recordings"); }

// A small disk and a read-only one, mounted for this test by tests/wine/small-disks where the
// machine lets it; empty when not.
std::string Disk(const char* name) {
  const std::string path = winetest::BesideThis("wine\\disks\\") + name;
  ULARGE_INTEGER total = {};
  if (!GetDiskFreeSpaceExA((path + "\\").c_str(), nullptr, &total, nullptr)) return "";
  return total.QuadPart < (1u << 20) ? path : "";
}

bool Exists(const std::string& path) {
  return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

void WriteWhole(const std::string& path, const std::string& text) {
  HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD n = 0;
  ok(h != INVALID_HANDLE_VALUE &&
         WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &n, nullptr) &&
         n == text.size(),
     "writing %s: error %lu", path.c_str(), GetLastError());
  CloseHandle(h);
}

uint64_t Now() {
  FILETIME t;
  GetSystemTimeAsFileTime(&t);
  return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

vcd::Dump ReadRecording(const std::string& path) {
  vcd::Dump d = vcd::Read(ReadWhole(path));
  ok(d.error.empty(), "%s: %s", path.c_str(), d.error.c_str());
  return d;
}

// Time 0 of a recording, as its $date says: "2026-12-25 21:41:13.123456 UTC".
uint64_t StartOf(const vcd::Dump& d) {
  SYSTEMTIME s = {};
  unsigned year, month, day, hour, minute, second, us;
  auto date = d.header.find("date");
  if (!ok(date != d.header.end() &&
              std::sscanf(date->second.c_str(), "%u-%u-%u %u:%u:%u.%u UTC", &year, &month, &day,
                          &hour, &minute, &second, &us) == 7,
          "no date of time 0 in the recording")) {
    return 0;
  }
  s.wYear = static_cast<WORD>(year);
  s.wMonth = static_cast<WORD>(month);
  s.wDay = static_cast<WORD>(day);
  s.wHour = static_cast<WORD>(hour);
  s.wMinute = static_cast<WORD>(minute);
  s.wSecond = static_cast<WORD>(second);
  FILETIME t;
  SystemTimeToFileTime(&s, &t);
  return ((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime) + us * 10ull;
}

uint64_t Micros(uint64_t time, uint64_t start) { return time > start ? (time - start) / 10 : 0; }

// --- the tool

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

// What a recording into `file` leaves: the file, GTKWave's view, each board's own file.
std::string ViewOf(const std::string& file) { return file.substr(0, file.rfind('.')) + ".gtkw"; }
std::string OwnFile(const std::string& file, int board) {
  return file.substr(0, file.rfind('.')) + "-board" + std::to_string(board) + ".vcd";
}

// --- what the recording must show

// The signals of a board's scope, named as the component names its pins.
std::vector<std::string> Numbers() {
  std::vector<std::string> names;
  for (int i = 0; i < 12; ++i)
    names.push_back("IS" + std::to_string(i / 8) + std::to_string(i % 8));
  for (const char* raw : {"port0_written", "port1_written", "port0_read", "port1_read"})
    names.push_back(raw);
  return names;
}

std::string Pin(const char* group, int i) {
  return group + std::to_string(i / 8) + std::to_string(i % 8);
}

// The changes the model of a step and the board's rule predict, at the driver's times, and the
// windows within which usbuart-emu plugged or unplugged the board (where only the window is known).
struct Expected {
  std::string scope;  // "board2."
  bool numbers;       // the levels and raw bytes are recorded
  std::map<std::string, std::string> now;
  std::vector<vcd::Change> changes;  // system times
  std::vector<std::pair<uint64_t, uint64_t>> windows;

  void Set(uint64_t time, const std::string& name, const std::string& value) {
    std::string& v = now[scope + name];
    if (v == value) return;
    v = value;
    changes.push_back({time, scope + name, value});
  }
  void Pins(uint64_t time, const char* group, int port, int pattern) {
    for (int i = 0; i < (port ? 4 : 8); ++i)
      Set(time, Pin(group, port * 8 + i), pattern < 0 ? "x" : (pattern >> i & 1) ? "1" : "0");
  }
  void Byte(uint64_t time, const std::string& name, int byte) {
    if (!numbers) return;
    std::string bits(8, 'x');
    for (int bit = 7; bit >= 0 && byte >= 0; --bit)
      bits[7 - bit] = (byte >> bit & 1) ? '1' : '0';
    Set(time, name + " [7:0]", bits);
  }
  // Nothing written is known: at time 0, and once the board is plugged again.
  void Unknown(uint64_t time) {
    for (const char* group : {"W", "PU", "R"}) {
      Pins(time, group, 0, -1);
      Pins(time, group, 1, -1);
    }
    for (const std::string& n : Numbers())
      Byte(time, n, -1);
  }
  void Plugged(uint64_t time, bool plugged) {
    Set(time, "plugged", plugged ? "1" : "0");
    if (plugged) Unknown(time);
  }
};

// What a recording of `board` starts with, once usbuart-emu has shown its header: nothing known
// at time 0, and the board plugged before the header.
// `shown`: when it had shown it, if not now.
Expected NewExpected(int board, bool numbers = false, uint64_t shown = 0) {
  Expected x;
  x.scope = "board" + std::to_string(board) + ".";
  x.numbers = numbers;
  x.Set(0, "plugged", "0");
  x.Set(0, "open", "0");
  x.Set(0, "failed", "0");
  x.Unknown(0);
  if (!shown) shown = Now();
  x.windows.push_back({0, shown});
  x.Plugged(shown, true);
  return x;
}

// usbuart-emu ended between `ending` and `ended` (now, unless given), and unplugged the board.
void Ended(Expected* x, uint64_t ending, uint64_t ended = 0) {
  if (!ended) ended = Now();
  x->windows.push_back({ending, ended});
  x->Plugged(ended, false);
}

// --- the host

struct Host {
  int board;
  Value inputs[model::kInputs];
  Value outputs[model::kOutputs];
  Value area[model::kAreaSlots];
  uint8_t value_byte;  // what the library's reads carry, as the model follows it
  // The board's ports as this test sets them and the host writes them.
  uint8_t latches[2];
  EmuReadSource sources[2];
  uint64_t mark;  // the next record of the driver's log to read
  uint32_t file;  // the driver's id of the host's open handle
};

uint8_t Byte(const Value* outputs, int first, int count) {
  uint8_t byte = 0;
  for (int i = 0; i < count; ++i)
    byte |= (model::Load(outputs[first + i]) == 5.0L) << i;
  return byte;
}

std::vector<EmuRecord> NewRecords(Host* h) {
  std::vector<EmuRecord> all = winetest::Since(h->mark), own;
  for (const EmuRecord& r : all) {
    h->mark = r.sequence + 1;
    if (r.board == h->board) own.push_back(r);
  }
  return own;
}

// What the records of one call set, its requests paired with those the model predicted.
void Follow(Host* h, Expected* x, const std::vector<model::Request>& predicted,
            const std::vector<EmuRecord>& records) {
  size_t k = 0;
  for (const EmuRecord& r : records) {
    if (r.kind == EMU_RECORD_OPEN && r.status == 0) {
      h->file = r.file_id;
      x->Set(r.time, "open", "1");
    }
    if (r.kind == EMU_RECORD_CLOSE) x->Set(r.time, "open", "0");
    if (r.kind != EMU_RECORD_REQUEST) continue;
    if (!ok(k < predicted.size() && std::memcmp(r.request, predicted[k].bytes, 3) == 0,
            "request %u of the call is %s, not what the model predicts", static_cast<unsigned>(k),
            emu::Describe(r).c_str())) {
      return;
    }
    const uint8_t* b = predicted[k++].bytes;
    x->Set(r.time, "failed", r.status == 0 && r.information == 3 ? "0" : "1");
    if (r.status != 0) continue;  // no effect
    const Value* in = h->inputs;
    if (b[0] == model::kWriteRegister && b[1] == 16)
      x->Pins(r.time, "PU", 0, model::Pattern(in, 12, 8));
    if (b[0] == model::kWriteRegister && b[1] == 17)
      x->Pins(r.time, "PU", 1, model::Pattern(in, 20, 4));
    if (b[0] == model::kWriteRegister && b[1] < 12) {
      x->Byte(r.time, Numbers()[b[1]], model::Level(in[b[1] < 8 ? 24 + b[1] : 32 + b[1] - 8]));
    }
    if (b[0] == model::kWritePort) {
      const int pattern = b[1] == 0 ? model::Pattern(in, 0, 8) : model::Pattern(in, 8, 4);
      h->latches[b[1]] = static_cast<uint8_t>(pattern);
      x->Pins(r.time, "W", b[1], pattern);
      x->Byte(r.time, "port" + std::to_string(b[1]) + "_written", pattern);
    }
    if (b[0] == model::kReadPort && r.information >= 2) {
      const uint8_t reads = EmuPortReads(h->sources, h->latches, b[1]);
      x->Pins(r.time, "R", b[1], reads & (b[1] ? 0xF : 0xFF));
      x->Byte(r.time, "port" + std::to_string(b[1]) + "_read", reads);
      if (r.information == 3) {
        ok(Byte(h->outputs, b[1] ? 8 : 0, b[1] ? 4 : 8) == (reads & (b[1] ? 0xF : 0xFF)),
           "the host's R%u pins show %02X, the board read %02X", b[1],
           Byte(h->outputs, b[1] ? 8 : 0, b[1] ? 4 : 8), reads);
      }
    }
  }
  ok(k == predicted.size(), "%u requests logged, %u predicted", static_cast<unsigned>(k),
     static_cast<unsigned>(predicted.size()));
}

void Start(Host* h, Expected* x) {
  h->area[model::kDeviceNumber] = model::Store(h->board);
  CallEntry(plugin.SimStart(), 0, 0, Arg(h->area));
  Follow(h, x, {}, NewRecords(h));
}

void Step(Host* h, Expected* x) {
  model::Step predicted = model::Calculate(h->inputs, h->area, &h->value_byte);
  CallEntry(plugin.Calculate(), Arg(h->inputs), Arg(h->outputs), Arg(h->area));
  Follow(h, x, predicted.requests, NewRecords(h));
}

void Stop(Host* h, Expected* x) {
  const uint64_t mark = h->mark;
  CallEntry(plugin.SimStop(), 0, 0, Arg(h->area));
  ok(emu::WaitForClose(h->board, mark, h->file), "board %d saw no close", h->board);
  Follow(h, x, {}, NewRecords(h));
}

void Set(Host* h, int first, int count, int pattern) {
  for (int i = 0; i < count; ++i)
    h->inputs[first + i] = model::Store((pattern >> i & 1) ? 5.0L : 0.0L);
}

// A board command on usbuart-emu's input, in a window of its own: no request is in flight.
void Command(Emu* e, Expected* x, const std::string& command, const std::string& said) {
  const uint64_t before = Now();
  Tell(e, command, said);
  x->windows.push_back({before, Now()});
}

// What each run begins with: usbuart-emu started with `args`, recording `board`, and the host's
// simulation started on the board.
struct Run {
  Emu e;
  Expected x;
  Host h;
};

bool StartRun(Run* r, int board, const std::vector<std::string>& args, bool console = false) {
  if (!emu_child::Start(&r->e, args, console)) return false;
  r->x = NewExpected(board, std::find(args.begin(), args.end(), "--numbers") != args.end());
  r->h = Host{};
  r->h.board = board;
  if (!ok(emu::Connect(), "reaching the driver: error %lu", GetLastError())) {
    winetest::Finish(&r->e.child, kRunMs);
    return false;
  }
  r->h.mark = winetest::Mark();
  Start(&r->h, &r->x);
  return true;
}

// One step with `count` inputs from `first` set to `pattern`'s bits, then the simulation's stop.
void StepAndStop(Run* r, int first, int count, int pattern) {
  Set(&r->h, first, count, pattern);
  Step(&r->h, &r->x);
  Stop(&r->h, &r->x);
  emu::Disconnect();
}

// The recording, at every time the model predicts a change, shows what it predicts; and it
// changes nowhere else but where a plug or unplug took place.
void Compare(const vcd::Dump& d, const Expected& x, uint64_t start) {
  std::map<std::string, std::string> expected;
  size_t next = 0;
  int failures = 0;
  while (next < x.changes.size() && failures < 5) {
    const uint64_t us = Micros(x.changes[next].time, start);
    for (; next < x.changes.size() && Micros(x.changes[next].time, start) == us; ++next)
      expected[x.changes[next].signal] = x.changes[next].value;
    const auto got = vcd::At(d, us);
    for (const auto& [signal, value] : expected) {
      auto g = got.find(signal);
      if (!ok(g != got.end() && g->second == value, "at %llu us, %s is %s, predicted %s",
              static_cast<unsigned long long>(us), signal.c_str(),
              g == got.end() ? "missing" : g->second.c_str(), value.c_str())) {
        ++failures;
      }
    }
  }
  std::vector<uint64_t> times;
  for (const vcd::Change& c : x.changes)
    times.push_back(Micros(c.time, start));
  for (const vcd::Change& c : d.changes) {
    if (failures >= 5 || c.signal.compare(0, x.scope.size(), x.scope) != 0) continue;
    bool made = std::find(times.begin(), times.end(), c.time) != times.end();
    for (const auto& [from, to] : x.windows)
      made = made || (c.time >= Micros(from, start) && c.time <= Micros(to, start));
    if (!ok(made, "%s changed to %s at %llu us, where no record and no plug was", c.signal.c_str(),
            c.value.c_str(), static_cast<unsigned long long>(c.time))) {
      ++failures;
    }
  }
}

// What a board's own file must show: what the recording of all shows of its 1-bit signals.
Expected WithoutNumbers(const Expected& x) {
  Expected bits = x;
  bits.numbers = false;
  bits.changes.clear();
  for (const vcd::Change& c : x.changes) {
    if (c.signal.find("[7:0]") == std::string::npos) bits.changes.push_back(c);
  }
  return bits;
}

// For tests/wine/recording-viewers: the windows, then every change, in microseconds, of the
// boards a file holds.
void WriteExpected(const std::string& path, const std::vector<const Expected*>& boards,
                   uint64_t start) {
  std::string text;
  std::vector<vcd::Change> changes;
  for (const Expected* x : boards) {
    for (const auto& [from, to] : x->windows) {
      text += "window " + std::to_string(Micros(from, start)) + " " +
              std::to_string(Micros(to, start)) + "\n";
    }
    changes.insert(changes.end(), x->changes.begin(), x->changes.end());
  }
  std::stable_sort(changes.begin(), changes.end(),
                   [](const vcd::Change& a, const vcd::Change& b) { return a.time < b.time; });
  for (const vcd::Change& c : changes)
    text += std::to_string(Micros(c.time, start)) + " " + c.value + " " + c.signal + "\n";
  WriteWhole(path, text);
}

struct Rng {
  uint64_t state;
  uint32_t Below(uint32_t n) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>((state >> 33) % n);
  }
};

// A seeded random run of the real DLL on board 2, with the board's commands among the steps:
// ports told what to read and back to loop-back, failures and short answers, the board pulled
// and plugged back. Left for the viewers in recordings\NAME.vcd and NAME-expected.txt.
void RandomRun(const char* name, bool numbers) {
  winetest::Context context("%s", name);
  const std::string file = Folder() + "\\" + name + ".vcd";
  std::vector<std::string> args = {"2", "--record", Quoted(file), "--force"};
  if (numbers) args.push_back("--numbers");
  Run run;
  if (!StartRun(&run, 2, args)) return;
  Emu& e = run.e;
  Expected& x = run.x;
  Host& h = run.h;
  Rng rng = {20261225};
  for (int step = 0; step < 400; ++step) {
    for (uint32_t n = rng.Below(8) == 0 ? model::kInputs : 1 + rng.Below(3); n; --n) {
      int channel = static_cast<int>(rng.Below(model::kInputs));
      h.inputs[channel] = model::Store(channel >= 24 ? rng.Below(300) : rng.Below(2) * 5.0L);
    }
    Step(&h, &x);
    if (step % 40 != 39) continue;
    const int port = static_cast<int>(rng.Below(2));
    const std::string p = std::to_string(port);
    switch (rng.Below(4)) {
      case 0: {
        const uint8_t byte = static_cast<uint8_t>(rng.Below(256));
        char text[64];
        std::snprintf(text, sizeof text, "board 2: port %d reads %02X", port, byte);
        Command(&e, &x, "board 2 port " + p + " reads " + std::to_string(byte), text);
        h.sources[port] = emu::FixedSource(byte);
        break;
      }
      case 1:
        Command(&e, &x, "board 2 port " + p + " loops back", "board 2: port " + p + " reads back");
        h.sources[port] = emu::LoopBackSource();
        break;
      case 2:
        Command(&e, &x, "board 2 fails next " + std::to_string(1 + rng.Below(3)),
                "board 2: the next");
        break;
      default: {
        const std::string length = std::to_string(rng.Below(3));
        Command(&e, &x,
                "board 2 answers next " + std::to_string(1 + rng.Below(3)) + " with " + length +
                    " bytes",
                "board 2: the next");
        break;
      }
    }
  }
  // Pulled: the requests fail; plugged back: the old handle stays dead, and a new start opens it.
  Command(&e, &x, "board 2 absent", "board 2 absent");
  x.Plugged(x.windows.back().second, false);
  Step(&h, &x);
  Command(&e, &x, "board 2 plugged", "board 2 plugged");
  x.Plugged(x.windows.back().second, true);
  Step(&h, &x);
  Stop(&h, &x);
  Start(&h, &x);
  Step(&h, &x);
  Stop(&h, &x);
  emu::Disconnect();
  const uint64_t ending = Now();
  DWORD code = winetest::Finish(&e.child, kRunMs);
  Ended(&x, ending);
  ok(code == 0, "usbuart-emu ended with %lu: %s", code, e.child.err_text.c_str());
  ok(e.child.out_text.find("lost") == std::string::npos, "records lost: %s",
     e.child.out_text.c_str());
  const vcd::Dump d = ReadRecording(file);
  const uint64_t start = StartOf(d);
  Compare(d, x, start);
  WriteExpected(Folder() + "\\" + name + "-expected.txt", {&x}, start);
  // With the numbers, the board alone without them, for PulseView.
  const std::string own = OwnFile(file, 2);
  ok(numbers == Exists(own), "%s: %s", own.c_str(), numbers ? "missing" : "made without numbers");
  if (!numbers) return;
  const Expected bits = WithoutNumbers(x);
  const vcd::Dump o = ReadRecording(own);
  ok(o.signals.size() == 39, "%u signals in %s", static_cast<unsigned>(o.signals.size()),
     own.c_str());
  Compare(o, bits, StartOf(o));
  WriteExpected(own.substr(0, own.size() - 4) + "-expected.txt", {&bits}, StartOf(o));
}

// Two boards, each stepped by a host of its own: the recording of both shows each in its scope,
// and each board's own file shows it alone, for PulseView; all three stay for the viewers.
void TestTwoBoards() {
  const std::string file = Folder() + "\\two.vcd";
  Run run;
  if (!StartRun(&run, 0, {"0", "1", "--record", Quoted(file), "--force"})) return;
  Expected second = NewExpected(1, false, run.x.windows[0].second);
  Host other = {};
  other.board = 1;
  other.mark = run.h.mark;
  Start(&other, &second);
  for (int step = 0; step < 40; ++step) {
    Set(&run.h, 0, 12, 0x5A3 ^ step);
    Step(&run.h, &run.x);
    Set(&other, 0, 24, 0xC3A5F ^ (step << 3));
    Step(&other, &second);
  }
  Stop(&run.h, &run.x);
  Stop(&other, &second);
  emu::Disconnect();
  const uint64_t ending = Now();
  const DWORD code = winetest::Finish(&run.e.child, kRunMs);
  const uint64_t ended = Now();
  Ended(&run.x, ending, ended);
  Ended(&second, ending, ended);
  ok(code == 0, "usbuart-emu ended with %lu: %s", code, run.e.child.err_text.c_str());
  const vcd::Dump d = ReadRecording(file);
  const uint64_t start = StartOf(d);
  ok(d.signals.size() == 78, "%u signals in the recording of both",
     static_cast<unsigned>(d.signals.size()));
  Compare(d, run.x, start);
  Compare(d, second, start);
  WriteExpected(Folder() + "\\two-expected.txt", {&run.x, &second}, start);
  const Expected* boards[] = {&run.x, &second};
  for (int b = 0; b < 2; ++b) {
    winetest::Context context("board %d's own file", b);
    const vcd::Dump own = ReadRecording(OwnFile(file, b));
    ok(own.signals.size() == 39 && own.signals[0] == "board" + std::to_string(b) + ".plugged",
       "%u signals, the first %s", static_cast<unsigned>(own.signals.size()),
       own.signals.empty() ? "none" : own.signals[0].c_str());
    Compare(own, *boards[b], StartOf(own));
    WriteExpected(Folder() + "\\two-board" + std::to_string(b) + "-expected.txt", {boards[b]},
                  StartOf(own));
  }
  const std::string view = ReadWhole(ViewOf(file));
  ok(view.find("board0.R13\n") != std::string::npos &&
         view.find("board1.R13\n") != std::string::npos,
     "GTKWave's view lacks a board: %s", view.c_str());
}

// Every viewer reads the 1-bit signals; the numbers are for those that take vectors.
void TestRandomRuns() {
  RandomRun("random", false);
  RandomRun("random-numbers", true);
}

void Remove(const std::string& path) { DeleteFileW(Wide(path).c_str()); }

void RemoveRecording(const std::string& file) {
  Remove(file);
  Remove(ViewOf(file));
  for (int b = 0; b < EMU_BOARD_COUNT; ++b)
    Remove(OwnFile(file, b));
}

// Each way of ending leaves the file whole: what the run got, the boards unplugged at the end.
// A kill leaves it whole to its last write, which is at most a second old. Every file stays for
// the viewers.
void TestEnds() {
  enum How { kEndOfInput, kCtrlC, kTime, kConsoleClosed, kKill };
  const struct {
    const char* name;
    How how;
    const char* file;
    const char* said;  // what it says of its end, where its output survives it
  } cases[] = {
      {"end of input", kEndOfInput, "end-of-input.vcd", "ended by the end of the input"},
      {"Ctrl+C", kCtrlC, "ctrl-c.vcd", "ended by Ctrl+C"},
      {"--for", kTime, "for.vcd", "ended by the time given"},
      // On Windows its handler ends the run as Ctrl+C does; Wine 8 ends the program at once,
      // as a kill does.
      {"console closed", kConsoleClosed, "console-closed.vcd", nullptr},
      {"killed", kKill, "killed.vcd", nullptr},
  };
  for (const auto& k : cases) {
    winetest::Context context("%s", k.name);
    const std::string file = Folder() + "\\" + k.file;
    std::vector<std::string> args = {"0", "--record", Quoted(file), "--force"};
    if (k.how == kTime) args.insert(args.end(), {"--for", "4"});
    Run run;
    if (!StartRun(&run, 0, args, k.how == kCtrlC || k.how == kConsoleClosed)) continue;
    StepAndStop(&run, 0, 8, 0x5A);
    Emu& e = run.e;
    Expected& x = run.x;
    // Read while it runs: what happened a second ago is there.
    Sleep(kWrittenMs);
    const vcd::Dump live = ReadRecording(file);
    ok(vcd::Pattern(vcd::At(live, UINT64_MAX), "board0.W0", 8) == 0x5A &&
           vcd::At(live, UINT64_MAX)["board0.open"] == "0",
       "while it runs, the file lacks the steps of %lu ms ago", kWrittenMs);
    const uint64_t ending = Now(), last = x.changes.back().time;
    if (k.how == kEndOfInput) winetest::CloseInput(&e.child);
    if (k.how == kCtrlC) ok(winetest::CtrlC(e.child), "Ctrl+C: error %lu", GetLastError());
    if (k.how == kKill) TerminateProcess(e.child.process.hProcess, 9);
    if (k.how == kConsoleClosed) {
      FreeConsole();
      HWND window = AttachConsole(e.child.process.dwProcessId) ? GetConsoleWindow() : nullptr;
      ok(window && PostMessageA(window, WM_CLOSE, 0, 0), "closing its console: error %lu",
         GetLastError());
      FreeConsole();
    }
    // As a user ends it: the input stays open (which --for needs), and the end comes first.
    ok(WaitForSingleObject(e.child.process.hProcess, kRunMs) == WAIT_OBJECT_0, "it did not end");
    const DWORD code = winetest::Finish(&e.child, kRunMs);
    const vcd::Dump d = ReadRecording(file);
    const uint64_t start = StartOf(d);
    const std::string end = vcd::At(d, UINT64_MAX)["board0.plugged"];
    const bool killed = k.how == kKill || (k.how == kConsoleClosed && end == "1");
    if (!killed) {
      Ended(&x, ending);
      NothingPlugged(k.name);
    } else if (ok(emu::Connect(), "reaching the driver: error %lu", GetLastError())) {
      winetest::Fresh();  // what a kill leaves plugged
      emu::Disconnect();
    }
    Compare(d, x, start);
    ok(!d.times.empty() && d.times.back() >= Micros(last, start),
       "the file ends before the last record");
    if (killed) {
      ok(d.times.back() >= live.times.back(), "the file lost what it held before the end");
      continue;
    }
    ok(end == "0", "the board's unplugging is not in the file");
    if (k.said) {
      ok(code == 0 && e.child.out_text.find(k.said) != std::string::npos &&
             e.child.out_text.find("usbuart-emu: the recording holds ") != std::string::npos,
         "exit code %lu: %s", code, e.child.out_text.c_str());
    }
  }
}

// A file that cannot be written is refused in words, with exit code 1 and nothing plugged; one
// that exists is left alone, unless --force replaces it.
void TestFilesThatCannotBeWritten() {
  const std::string small = Disk("small"), read_only = Disk("read-only");
  const std::string folder = Folder(), kept = folder + "\\kept.vcd";
  const std::string fresh = folder + "\\fresh.vcd";
  const std::string filler = small.empty() ? "" : small + "\\filler";
  const struct {
    const char* name;
    std::string file;
    bool force;
    const std::string* disk;  // the disk the case needs, if any
    std::string said;         // the first line of the error output; empty: it records
  } cases[] = {
      {"no such folder", folder + "\\no such folder\\run.vcd", false, nullptr,
       "usbuart-emu: cannot record into " + folder +
           "\\no such folder\\run.vcd: Path not found. "
           "(error 3)"},
      {"a folder", folder, false, nullptr,
       "usbuart-emu: cannot record into " + folder + ": it is a folder"},
      {"a file that exists", kept, false, nullptr,
       "usbuart-emu: " + kept + " exists already: give --force to replace it"},
      {"a file that exists, with --force", kept, true, nullptr, ""},
      {"GTKWave's view of it exists", fresh, false, nullptr,
       "usbuart-emu: " + ViewOf(fresh) + " exists already: give --force to replace it"},
      {"a read-only disk", read_only + "\\run.vcd", false, &read_only,
       "usbuart-emu: cannot record into " + read_only + "\\run.vcd: Access denied. (error 5)"},
      {"a full disk", small + "\\run.vcd", false, &small,
       "usbuart-emu: cannot record into " + small + "\\run.vcd: Disk full. (error 112)"},
  };
  for (const auto& k : cases) {
    winetest::Context context("%s", k.name);
    if (k.disk && k.disk->empty()) {
      skip("no small disks here: tests/wine/small-disks mounts them for root");
      continue;
    }
    WriteWhole(kept, "kept\n");
    Remove(ViewOf(kept));
    RemoveRecording(fresh);
    WriteWhole(ViewOf(fresh), "kept\n");
    if (k.disk == &small) {
      std::string fill(0x100000, 'f');  // more than the disk holds: it is full
      HANDLE h =
          CreateFileW(Wide(filler).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
      DWORD n = 0;
      WriteFile(h, fill.data(), static_cast<DWORD>(fill.size()), &n, nullptr);
      CloseHandle(h);
    }
    std::vector<std::string> args = {"0", "--record", Quoted(k.file)};
    if (k.force) args.push_back("--force");
    Child child;
    if (!ok(winetest::Start(winetest::BesideThis("usbuart-emu.exe"), args, &child, false, true),
            "starting: error %lu", GetLastError())) {
      continue;
    }
    const DWORD code = winetest::Finish(&child, kRunMs);
    if (k.said.empty()) {
      ok(code == 0 && ReadWhole(k.file).rfind("$date", 0) == 0, "exit code %lu, the file: %s", code,
         ReadWhole(k.file).substr(0, 40).c_str());
    } else {
      ok(code == 1, "exit code %lu", code);
      ok(child.err_text.rfind(k.said, 0) == 0, "said: %s", child.err_text.c_str());
      ok(child.out_text.find("plugged") == std::string::npos, "it plugged: %s",
         child.out_text.c_str());
      ok(ReadWhole(kept) == "kept\n" && ReadWhole(ViewOf(fresh)) == "kept\n",
         "a file that exists was changed");
      if (k.file != kept && k.file != folder) ok(!Exists(k.file), "it left %s", k.file.c_str());
      if (k.file != fresh) ok(!Exists(ViewOf(k.file)), "it left %s", ViewOf(k.file).c_str());
    }
    NothingPlugged(k.name);
  }
  if (!filler.empty()) Remove(filler);
  RemoveRecording(kept);
  RemoveRecording(fresh);
}

// A name in any language: the file has exactly that name, and usbuart-emu names it so.
void TestWideName() {
  const std::string file = Folder() +
                           "\\\xD0\xB7\xD0\xB0\xD0\xBF\xD0\xB8\xD1\x81\xD1\x8C \xC3\xA9t\xC3\xA9 "
                           "\xE8\xA8\x98\xE9\x8C\xB2 \xF0\x9F\x98\x80.vcd";  // запись été 記録 😀
  RemoveRecording(file);
  Run run;
  if (!StartRun(&run, 0, {"0", "--record", Quoted(file)})) return;
  StepAndStop(&run, 8, 4, 0x9);
  const DWORD code = winetest::Finish(&run.e.child, kRunMs);
  const std::string& out = run.e.child.out_text;
  ok(code == 0 && out.find("the recording holds ") != std::string::npos &&
         out.find(file) != std::string::npos,
     "exit code %lu: %s", code, out.c_str());
  const vcd::Dump d = ReadRecording(file);
  ok(vcd::Pattern(vcd::At(d, UINT64_MAX), "board0.W1", 4) == 0x9, "W1 in %s", file.c_str());
  // GTKWave's view beside it opens it by its Linux path.
  const std::string view = ReadWhole(ViewOf(file));
  ok(view.rfind("[dumpfile] \"/", 0) == 0 &&
         view.find(file.substr(file.rfind('\\') + 1) + "\"\n") != std::string::npos,
     "GTKWave's view: %s", view.substr(0, 200).c_str());
}

// The disk fills in the middle of a run: a line says so, once; the file ends at a time, holding
// what came to within a piece of what the disk holds, however fast the run went; the run goes on
// to its end, whose summary says where the recording stopped.
void TestDiskFillsDuringTheRun() {
  const std::string small = Disk("small");
  if (small.empty()) {
    skip("no small disk here: tests/wine/small-disks mounts it for root");
    return;
  }
  const std::string file = small + "\\run.vcd";
  RemoveRecording(file);
  Run run;
  if (!StartRun(&run, 0, {"0", "--record", Quoted(file)})) return;
  Emu& e = run.e;
  Expected& x = run.x;
  Host& h = run.h;
  bool said = false;
  std::string line;
  for (int step = 0; step < 5000 && !said; ++step) {
    Set(&h, 0, 12, step & 1 ? 0xFFF : 0);  // every W and PU pin changes, and every R with them
    Set(&h, 12, 12, step & 1 ? 0 : 0xFFF);
    Step(&h, &x);
    said = step % 50 == 0 && winetest::NextLine(&e.child, &line, 0, true);
  }
  const std::string stopped = "usbuart-emu: the recording stopped at ";
  ok(said && line.rfind(stopped, 0) == 0 &&
         line.find(" s: writing " + file + ": Disk full. (error 112); the run goes on") !=
             std::string::npos,
     "said: %s", line.c_str());
  Step(&h, &x);
  Stop(&h, &x);
  emu::Disconnect();
  WaitFor(&e, "close");
  const DWORD code = winetest::Finish(&e.child, kRunMs);
  const std::string& out = e.child.out_text;
  ok(code == 0 && out.find("ended by the end of the input") != std::string::npos,
     "exit code %lu: %s", code, out.c_str());
  const std::string at = line.substr(0, line.find(" s: ") + 4);
  ok(out.find(at + "writing " + file +
              ": Disk full. (error 112); its files hold the run until then") != std::string::npos &&
         out.find("could not be written") == std::string::npos,
     "the summary: %s", out.c_str());
  ok(e.child.err_text.find(stopped) == e.child.err_text.rfind(stopped), "said twice: %s",
     e.child.err_text.c_str());
  // The disk's 64 KiB, but for a piece and GTKWave's view beside the file.
  const std::string text = ReadWhole(file);
  ok(text.size() >= 56 * 1024, "the file holds %u bytes", static_cast<unsigned>(text.size()));
  const vcd::Dump d = ReadRecording(file);
  ok(d.changes.size() > 1000, "%u changes recorded", static_cast<unsigned>(d.changes.size()));
  // What happened before the file's last time is in it (what happened at that time is what the
  // write that failed held).
  const uint64_t start = StartOf(d), end = d.times.empty() ? 0 : d.times.back();
  Expected until = x;
  until.changes.clear();
  for (const vcd::Change& c : x.changes) {
    if (Micros(c.time, start) < end) until.changes.push_back(c);
  }
  Compare(d, until, start);
  // For the viewers, which read it once the disk is gone.
  CopyFileW(Wide(file).c_str(), Wide(Folder() + "\\disk-full.vcd").c_str(), FALSE);
  RemoveRecording(file);
}

}  // namespace

int main(int argc, char** argv) {
  const char* missing = nullptr;
  if (!ok(LoadPlugin(kPluginFile, &plugin, &missing), "loading: %s is missing",
          missing ? missing : "nothing")) {
    return winetest::Finish("record");
  }
  CreateDirectoryA(Folder().c_str(), nullptr);
  return winetest::Run("record", argc, argv,
                       {{"random_runs", TestRandomRuns},
                        {"ends", TestEnds},
                        {"files", TestFilesThatCannotBeWritten},
                        {"wide_name", TestWideName},
                        {"two_boards", TestTwoBoards},
                        {"disk_fills", TestDiskFillsDuringTheRun}});
}
