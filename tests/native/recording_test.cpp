// The recording's text, read back by the tests' reader of a value change dump: the library's own
// requests for a table of input patterns show as the component's pins at their times, what
// failed or answered short changes no answer, plugs take their place among the records by
// time, only changes are written, and what the ring lost is no longer known. The one list of
// signals names what the file declares, GTKWave's view and the help text. How the text reaches
// its files: a disk that fills leaves each file whole to within a piece of what it holds, however
// the writes fell, the recording stops once and its end says so; each board's own file is its
// part of the recording of all.
#include "virtual-board/usbuart-emu/recording.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "plugin/pin_map.h"
#include "plugin/sim_cycle.h"
#include "tests/native/board_records.h"
#include "tests/native/device_fixture.h"
#include "tests/vcd_reader.h"
#include "virtual-board/usbuart-emu/arguments.h"
#include "virtual-board/usbuart-emu/recording_writer.h"

namespace {

using virtual_board::Recording;

// One microsecond short of a new year, so Time(1) already lies in the next second, day and year.
constexpr uint64_t kStart = 134432351999999990;  // 2026-12-31 23:59:59.999999 UTC
constexpr uint64_t kUs = 10;                     // a microsecond in system time
constexpr int32_t kFailed = static_cast<int32_t>(0xC0000185);

uint64_t Time(uint64_t us) { return kStart + us * kUs; }

EmuRecord Request(uint64_t us, uint8_t command, uint8_t address, uint8_t value, uint8_t answer,
                  int32_t status = 0, uint32_t information = 3) {
  EmuRecord r = {};
  r.kind = EMU_RECORD_REQUEST;
  r.time = Time(us);
  r.code = EMU_BOARD_REQUEST_CODE;
  r.in_size = r.out_size = 3;
  // The answer echoes the request, except that for command 20, the port read, its second byte is
  // what the port read: Request(10, 20, 0, 0, 0x33) answers {20, 0x33, 0}. The board stays 0
  // unless a test sets it.
  r.request[0] = r.response[0] = command;
  r.request[1] = address;
  r.request[2] = r.response[2] = value;
  r.response[1] = command == 20 ? answer : address;
  r.status = status;
  r.information = information;
  return r;
}

EmuRecord Call(uint64_t us, uint16_t kind, uint32_t file) {
  EmuRecord r = {};
  r.kind = kind;
  r.time = Time(us);
  r.file_id = file;
  return r;
}

// The text so far, ended as a write at `end` (system time) ends the file, if given.
vcd::Dump Read(const Recording& r, uint64_t end = 0) {
  const std::string text = r.text + (end ? virtual_board::EndLine(r, end) : "");
  vcd::Dump d = vcd::Read(text);
  EXPECT_EQ(d.error, "") << text;
  return d;
}

class RecordingTest : public DeviceTest {};

TEST_F(RecordingTest, ShowsThePinsAsTheComponentsInputsSetThem) {
  fake_kernel32::AddBoard(0);
  ExtendedValue area[cycle::kInstanceAreaSlots] = {};
  ExtendedValue inputs[pins::kInputCount], outputs[pins::kOutputCount];
  cycle::SimStart(area);
  Recording rec;
  virtual_board::Begin(&rec, {0}, true, kStart, "1.2.3");
  virtual_board::Plugged(&rec, 0, true, Time(1));
  // Each request is 7 us after the one before, so the times rise strictly, and ends keeps the time
  // of each pattern's last request. The dump is read once at the end, and each pattern is looked
  // up at its own time.
  uint64_t us = 10;
  std::vector<uint64_t> ends;
  for (const pin_patterns::Pattern& p : pin_patterns::kPatterns) {
    pin_patterns::SetInputs(p, inputs, [](int v) { return X(v); });
    const size_t from = fake_kernel32::Calls().size();
    cycle::Calculate(inputs, outputs, area);
    for (const auto& c : fake_kernel32::CallsOf(fake_kernel32::CallKind::DeviceIoControl, from))
      virtual_board::Record(&rec, RequestRecord(c, Time(us += 7)));
    ends.push_back(us);
  }
  cycle::SimStop(area);
  const vcd::Dump d = Read(rec);
  for (size_t k = 0; k < ends.size(); ++k) {
    const pin_patterns::Pattern& p = pin_patterns::kPatterns[k];
    const auto v = vcd::At(d, ends[k]);
    const int widths[] = {8, 4};
    for (int g = 0; g < 2; ++g) {
      const std::string n = std::to_string(g);
      EXPECT_EQ(vcd::Pattern(v, "board0.W" + n, widths[g]), p.w[g]) << p.name << ": W" << g;
      EXPECT_EQ(vcd::Pattern(v, "board0.PU" + n, widths[g]), p.pu[g]) << p.name << ": PU" << g;
      EXPECT_EQ(vcd::Pattern(v, "board0.R" + n, widths[g]), p.w[g])
          << p.name << ": R" << g << " loops back";
      EXPECT_EQ(vcd::Number(v, "board0.port" + n + "_written"), p.w[g]) << p.name;
      EXPECT_EQ(vcd::Number(v, "board0.port" + n + "_read"), p.w[g]) << p.name;
    }
    for (int i = 0; i < 12; ++i) {
      const std::string name = "board0.IS" + std::to_string(i / 8) + std::to_string(i % 8);
      EXPECT_EQ(vcd::Number(v, name), p.is[i]) << p.name << ": " << name;
    }
    EXPECT_EQ(v.at("board0.plugged"), "1") << p.name;
    EXPECT_EQ(v.at("board0.failed"), "0") << p.name;
  }
}

TEST(Recording, AFailedOrShortRequestChangesNoAnswerAndShowsAsFailed) {
  const struct {
    const char* name;
    EmuRecord record;
    // What must show after the step, -1 while not known. A read counts once its second byte came:
    // 0x66 with 2 bytes is taken, 0x55 with 1 is not. A write counts when its status is success,
    // even with no answer bytes. The failed signal is about the latest request only: 1 for a
    // failed status or a short answer, 0 again after the next whole one.
    int r0, w0;
    const char* failed;
  } steps[] = {
      {"a read answered whole", Request(10, 20, 0, 0, 0x33), 0x33, -1, "0"},
      {"a read that failed", Request(20, 20, 0, 0, 0x44, kFailed, 0), 0x33, -1, "1"},
      {"a write answered whole", Request(30, 21, 0, 0x5A, 0), 0x33, 0x5A, "0"},
      {"a read answered with 1 byte", Request(40, 20, 0, 0, 0x55, 0, 1), 0x33, 0x5A, "1"},
      {"a read answered with 2 bytes: its byte came", Request(50, 20, 0, 0, 0x66, 0, 2), 0x66, 0x5A,
       "1"},
      {"a write that failed", Request(60, 21, 0, 0x0F, 0, kFailed, 0), 0x66, 0x5A, "1"},
      {"a write answered short: it took effect", Request(70, 21, 0, 0x0E, 0, 0, 0), 0x66, 0x0E,
       "1"},
      {"a read answered whole again", Request(80, 20, 0, 0, 0x77), 0x77, 0x0E, "0"},
  };
  Recording rec;
  virtual_board::Begin(&rec, {5}, true, kStart, "1.2.3");
  virtual_board::Plugged(&rec, 5, true, Time(1));
  for (const auto& s : steps) {
    EmuRecord r = s.record;
    // Request leaves the board at 0, and only board 5 is recorded, so without this each step would
    // be left out.
    r.board = 5;
    virtual_board::Record(&rec, r);
  }
  const vcd::Dump d = Read(rec);
  for (const auto& s : steps) {
    const auto v = vcd::At(d, (s.record.time - kStart) / kUs);
    EXPECT_EQ(vcd::Pattern(v, "board5.R0", 8), s.r0) << s.name;
    EXPECT_EQ(vcd::Number(v, "board5.port0_read"), s.r0) << s.name;
    EXPECT_EQ(vcd::Pattern(v, "board5.W0", 8), s.w0) << s.name;
    EXPECT_EQ(v.at("board5.failed"), s.failed) << s.name;
  }
}

// Every viewer takes the 1-bit signals; the numbers are vectors, for those that take vectors.
TEST(Recording, DeclaresAScopeForEachBoardAndTheNumbersWhenAsked) {
  // The order matters, since the names are compared one by one: the flags, then W, PU and R by
  // pin, then the numbers. That is 3 + 36 = 39 signals a board, and 12 + 4 = 16 more with numbers.
  std::vector<std::string> bits = {"plugged", "open", "failed"}, numbers;
  for (const char* group : {"W", "PU", "R"}) {
    for (int i = 0; i < 12; ++i)
      bits.push_back(group + std::to_string(i / 8) + std::to_string(i % 8));
  }
  for (int i = 0; i < 12; ++i)
    numbers.push_back("IS" + std::to_string(i / 8) + std::to_string(i % 8) + " [7:0]");
  for (const char* raw : {"port0_written", "port1_written", "port0_read", "port1_read"})
    numbers.push_back(std::string(raw) + " [7:0]");
  for (bool with_numbers : {false, true}) {
    std::vector<std::string> names = bits;
    if (with_numbers) names.insert(names.end(), numbers.begin(), numbers.end());
    Recording rec;
    virtual_board::Begin(&rec, {3, 0}, with_numbers, kStart, "1.2.3");
    const vcd::Dump d = Read(rec);  // every $var a wire of its own identifier
    // An ASSERT, because the loop below indexes d.signals up to this size: 78 for two boards
    // without numbers, 110 with them.
    ASSERT_EQ(d.signals.size(), 2 * names.size()) << with_numbers;
    for (size_t i = 0; i < names.size(); ++i) {
      // The scopes follow the order given to Begin, 3 before 0, not the boards' numbers.
      EXPECT_EQ(d.signals[i], "board3." + names[i]);
      EXPECT_EQ(d.signals[names.size() + i], "board0." + names[i]);
    }
    EXPECT_EQ(rec.text.find("$var wire 8") != std::string::npos, with_numbers);
    EXPECT_EQ(d.header.at("date"), "2026-12-31 23:59:59.999999 UTC");
    EXPECT_EQ(d.header.at("version"), "usbuart-emu 1.2.3");
    EXPECT_EQ(d.header.at("timescale"), "1 us");
    // At time 0 nothing is plugged, open or failed, and nothing written is known.
    for (const auto& [signal, value] : vcd::At(d, 0)) {
      const bool flag = signal.find(".plugged") != std::string::npos ||
                        signal.find(".open") != std::string::npos ||
                        signal.find(".failed") != std::string::npos;
      const bool number = signal.find("[7:0]") != std::string::npos;
      EXPECT_EQ(value, flag ? "0" : number ? "xxxxxxxx" : "x") << signal;
    }
  }
}

TEST(Recording, PlugsTakeTheirPlaceAmongTheRecordsByTime) {
  Recording rec;
  virtual_board::Begin(&rec, {0}, true, kStart, "1.2.3");
  virtual_board::Plugged(&rec, 0, true, Time(100));
  virtual_board::Record(&rec, Call(90, EMU_RECORD_OPEN, 1));  // read after the plug, made before
  virtual_board::Record(&rec, Call(150, EMU_RECORD_OPEN, 2));
  virtual_board::Record(&rec, Request(160, 21, 0, 0x5A, 0));
  virtual_board::Plugged(&rec, 0, false, Time(200));
  virtual_board::Plugged(&rec, 0, true, Time(300));
  virtual_board::Mark(&rec, Time(250));  // the log read up to 250: the plug at 300 is held
  const vcd::Dump held = Read(rec, Time(250));
  EXPECT_EQ(held.times.back(), 250u);
  EXPECT_EQ(vcd::At(held, 250).at("board0.plugged"), "0");
  virtual_board::Mark(&rec, Time(400));
  const vcd::Dump d = Read(rec, Time(400));
  const struct {
    uint64_t us;
    const char *plugged, *open, *w01;
  } at[] = {
      {95, "0", "1", "x"},  {100, "1", "1", "x"}, {160, "1", "1", "1"},
      {200, "0", "1", "1"}, {300, "1", "1", "x"},  // plugged again: nothing known
  };
  for (const auto& a : at) {
    const auto v = vcd::At(d, a.us);
    EXPECT_EQ(v.at("board0.plugged"), a.plugged) << a.us;
    EXPECT_EQ(v.at("board0.open"), a.open) << a.us;
    EXPECT_EQ(v.at("board0.W01"), a.w01) << a.us;
  }
  EXPECT_EQ(d.times.back(), 400u) << "the time of the last mark";
}

TEST(Recording, WritesOnlyWhatChanges) {
  Recording rec;
  virtual_board::Begin(&rec, {0}, true, kStart, "1.2.3");
  virtual_board::Plugged(&rec, 0, true, Time(1));
  virtual_board::Record(&rec, Request(10, 21, 0, 0x5A, 0));
  virtual_board::Record(&rec, Request(11, 20, 0, 0, 0x5A));
  const size_t size = rec.text.size();
  // Steps that change nothing: the same reads bringing the same bytes, again and again.
  for (uint64_t us = 20; us < 20 + 10000; us += 2) {
    virtual_board::Record(&rec, Request(us, 20, 0, 0, 0x5A));
    virtual_board::Record(&rec, Request(us + 1, 20, 1, 0, 0x00));
  }
  const std::string port1 = rec.text.substr(size);
  EXPECT_LT(port1.size(), 200u) << "only port 1's first answer adds anything:\n" << port1;
  const size_t after = rec.text.size();
  for (uint64_t us = 20000; us < 30000; us += 2)
    virtual_board::Record(&rec, Request(us, 20, 0, 0, 0x5A));
  EXPECT_EQ(rec.text.size(), after) << rec.text.substr(after);
  // The log read on and on, and nothing changed: no time is written, and the end says the last.
  for (uint64_t us = 40000; us <= 41000; us += 500)
    virtual_board::Mark(&rec, Time(us));
  EXPECT_EQ(rec.text.size(), after) << rec.text.substr(after);
  EXPECT_EQ(virtual_board::EndLine(rec, Time(41000)), "#41000\n");
  EXPECT_EQ(virtual_board::EndLine(rec, Time(15)), "#22\n")
      << "a read earlier than the last change";
  // A change at the end's time writes a time of its own: the end was none.
  virtual_board::Record(&rec, Request(41000, 21, 1, 0x05, 0));
  EXPECT_EQ(rec.text.substr(after, 7), "#41000\n");
  Read(rec);
}

TEST(Recording, TimeNeverGoesBack) {
  Recording rec;
  virtual_board::Begin(&rec, {0}, true, kStart, "1.2.3");
  virtual_board::Record(&rec, Request(500, 21, 0, 0x01, 0));
  virtual_board::Record(&rec, Request(300, 21, 0, 0x02, 0));  // the clock set back
  virtual_board::Mark(&rec, Time(100));
  EmuRecord before = Request(0, 21, 0, 0x03, 0);
  // Earlier than the start, so the unsigned difference from kStart would wrap to a huge time. The
  // record must take the last time written.
  before.time = kStart - 5 * kUs;  // before time 0
  virtual_board::Record(&rec, before);
  const vcd::Dump d = Read(rec);
  // Late records share the time 500 and no time is added for them, but their bytes still count in
  // the order they came, so W0 ends at 0x03.
  EXPECT_EQ(d.times, (std::vector<uint64_t>{0, 500}));
  EXPECT_EQ(vcd::Pattern(vcd::At(d, 500), "board0.W0", 8), 0x03);
}

TEST(Recording, WhatTheRingLostIsNoLongerKnown) {
  Recording rec;
  virtual_board::Begin(&rec, {0, 1}, true, kStart, "1.2.3");
  virtual_board::Plugged(&rec, 0, true, Time(1));
  virtual_board::Plugged(&rec, 1, true, Time(1));
  virtual_board::Record(&rec, Call(5, EMU_RECORD_OPEN, 1));
  virtual_board::Record(&rec, Request(10, 21, 0, 0x5A, 0));
  virtual_board::Record(&rec, Request(11, 21, 1, 0x05, 0));
  EmuRecord other = Request(12, 21, 0, 0xA5, 0);
  other.board = 1;
  virtual_board::Record(&rec, other);
  // Lost names no board: the missing records could have written to any of them, so what was
  // written is dropped for all. Whether a board is plugged or open is kept.
  virtual_board::Lost(&rec);
  // Command 23 writes a register and register 3 is IS03's level, so this one signal is known
  // again.
  virtual_board::Record(&rec, Request(50, 23, 3, 0x80, 0));
  const auto v = vcd::At(Read(rec), 50);
  EXPECT_EQ(vcd::Number(v, "board0.IS03"), 0x80) << "what the record after the loss wrote";
  EXPECT_EQ(vcd::Pattern(v, "board0.W0", 8), -1);
  EXPECT_EQ(vcd::Pattern(v, "board0.W1", 4), -1);
  EXPECT_EQ(vcd::Pattern(v, "board1.W0", 8), -1) << "every board";
  EXPECT_EQ(v.at("board0.plugged"), "1");
  EXPECT_EQ(v.at("board0.open"), "1");
}

TEST(Recording, LeavesOutBoardsNotRecorded) {
  Recording rec;
  virtual_board::Begin(&rec, {2}, true, kStart, "1.2.3");
  const size_t size = rec.text.size();
  virtual_board::Plugged(&rec, 3, true, Time(1));
  EmuRecord r = Request(10, 21, 0, 0x5A, 0);
  r.board = 3;
  virtual_board::Record(&rec, r);
  virtual_board::Mark(&rec, Time(1));
  EXPECT_EQ(rec.text.substr(size), "");
  EXPECT_FALSE(virtual_board::Recorded(rec, 3));
}

TEST(Recording, DatesAreInUtcWithMicroseconds) {
  const struct {
    // Counts of 100 ns since 1601: the last seven digits are the fraction of a second, 7890120
    // giving .789012. The rows take in the leap day of 2000 and the year 2100, which has none, so
    // that March 1 follows February 28.
    uint64_t time;
    const char* date;
  } cases[] = {
      {0, "1601-01-01 00:00:00.000000 UTC"},
      {116444736000000000, "1970-01-01 00:00:00.000000 UTC"},
      {125963012967890120, "2000-02-29 12:34:56.789012 UTC"},
      {134432351999999990, "2026-12-31 23:59:59.999999 UTC"},
      {157520160000000000, "2100-03-01 00:00:00.000000 UTC"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(virtual_board::DateOf(c.time), c.date) << c.time;
}

// What the file declares, GTKWave's view and the help text are all made from the one list.
TEST(Recording, TheListNamesTheFilesSignalsGtkwavesViewAndTheHelpText) {
  EXPECT_EQ(virtual_board::SignalsInWords(false), "plugged, open, failed and the pins W00 to R13");
  EXPECT_EQ(virtual_board::SignalsInWords(true),
            "the levels IS00 to IS13 and the raw port bytes port0_written to port1_read");
  // The help text, its lines joined.
  std::string usage;
  for (const char* c = virtual_board::kUsage; *c; ++c) {
    if (*c == ' ' || *c == '\n') {
      if (!usage.empty() && usage.back() != ' ') usage += ' ';
    } else {
      usage += *c;
    }
  }
  for (bool numbers : {false, true}) {
    EXPECT_NE(usage.find(virtual_board::SignalsInWords(numbers)), std::string::npos)
        << "the help text does not name " << virtual_board::SignalsInWords(numbers);
  }
  for (bool numbers : {false, true}) {
    Recording rec;
    virtual_board::Begin(&rec, {3, 0}, numbers, kStart, "1.2.3");
    const vcd::Dump d = Read(rec);
    const std::string view = virtual_board::SaveFile({3, 0}, numbers, "/home/me/run.vcd");
    // Every trace of the view is a signal of the file, in the file's order, each inside its
    // board's group and in a group of its kind; the groups close as they open.
    std::vector<std::string> traces, open;
    std::vector<std::vector<std::string>> groups;  // the groups each trace is in
    std::string flags;
    std::istringstream lines(view);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line, "[dumpfile] \"/home/me/run.vcd\"");
    while (std::getline(lines, line)) {
      if (line[0] == '@') {
        flags = line;
        continue;
      }
      if (line[0] == '-') {
        if (flags == "@800200") open.push_back(line.substr(1));
        if (flags == "@1000200") {
          ASSERT_FALSE(open.empty()) << numbers << ": " << line << " closes no group";
          EXPECT_EQ(open.back(), line.substr(1)) << numbers;
          open.pop_back();
        }
        continue;
      }
      const size_t vector = line.find("[7:0]");
      traces.push_back(vector == std::string::npos ? line : line.substr(0, vector) + " [7:0]");
      groups.push_back(open);
      EXPECT_EQ(flags, vector == std::string::npos             ? "@28"
                       : line.find(".IS") != std::string::npos ? "@24"
                                                               : "@22")
          << line << ": its radix";
    }
    EXPECT_TRUE(open.empty()) << numbers;
    ASSERT_EQ(traces, d.signals) << numbers;
    const struct {
      const char* signal;
      std::vector<std::string> groups;
    } in[] = {
        {"board3.plugged", {"board3", "state"}},
        {"board3.W13", {"board3", "W"}},
        {"board3.PU00", {"board3", "PU"}},
        {"board0.R07", {"board0", "R"}},
        {"board0.IS13 [7:0]", {"board0", "levels"}},
        {"board0.port1_read [7:0]", {"board0", "port bytes"}},
    };
    for (const auto& c : in) {
      const auto at = std::find(traces.begin(), traces.end(), c.signal);
      if (!numbers && std::string(c.signal).find("[7:0]") != std::string::npos) {
        EXPECT_EQ(at, traces.end()) << c.signal << " without numbers";
        continue;
      }
      ASSERT_NE(at, traces.end()) << c.signal;
      EXPECT_EQ(groups[static_cast<size_t>(at - traces.begin())], c.groups) << c.signal;
    }
  }
}

// --- the files

// A disk of `capacity` bytes for every file, which takes what fits of a write and says it is full.
struct FakeDisk {
  std::vector<std::string> files;
  size_t capacity;
  int writes;
};

size_t FakeWrite(void* context, size_t file, uint64_t offset, const char* bytes, size_t size,
                 uint32_t* error) {
  FakeDisk* disk = static_cast<FakeDisk*>(context);
  ++disk->writes;
  if (disk->files.size() <= file) disk->files.resize(file + 1);
  std::string& f = disk->files[file];
  EXPECT_LE(offset, f.size()) << "a write past the file's end";
  size_t used = 0;
  for (const std::string& other : disk->files)
    used += other.size();
  const size_t over = std::min<size_t>(size, f.size() - offset);  // written over: no room taken
  const size_t n = std::min(size, over + disk->capacity - used);
  f.replace(offset, std::min<size_t>(n, f.size() - offset), bytes, n);
  if (n < size) *error = 112;
  return n;
}

void FakeCut(void* context, size_t file, uint64_t size) {
  static_cast<FakeDisk*>(context)->files[file].resize(size);
}

std::string ErrorWords(uint32_t error) { return "error " + std::to_string(error); }

using virtual_board::Writer;

bool StartWriter(Writer* w, FakeDisk* disk, const std::vector<int>& boards, bool numbers = false,
                 const std::string& file = "run.vcd") {
  std::string said;
  const bool started =
      virtual_board::BeginWriting(w, {&FakeWrite, &FakeCut, disk}, &ErrorWords,
                                  virtual_board::RecordingFiles(file, boards, numbers), boards,
                                  numbers, kStart, "1.2.3", 0, &said);
  EXPECT_EQ(said, "");
  for (int b : boards)
    virtual_board::Plugged(w, b, true, Time(1));
  return started;
}

// `steps` steps of a host on `board` from `us` on, each writing port 0 and 1 with a new pattern
// and reading both back; the files written out after every `every` records (0: never), what
// they said when they stopped kept in `*said`.
uint64_t Steps(Writer* w, uint64_t us, int steps, int every, int board = 0,
               std::string* said = nullptr) {
  int records = 0;
  std::string ignored;
  if (!said) said = &ignored;
  for (int step = 0; step < steps; ++step) {
    const uint8_t pattern = static_cast<uint8_t>(step & 1 ? 0xA5 ^ step : 0x5A ^ step);
    EmuRecord r[] = {Request(us + 1, 21, 0, pattern, 0), Request(us + 2, 21, 1, pattern >> 4, 0),
                     Request(us + 3, 20, 0, 0, pattern), Request(us + 4, 20, 1, 0, pattern >> 4)};
    for (EmuRecord& record : r) {
      record.board = static_cast<uint16_t>(board);
      virtual_board::Record(w, record);
      if (every && ++records % every == 0) virtual_board::WriteOut(w, record.time + kUs, 0, said);
    }
    us += 10;
  }
  return us;
}

const std::string& File(const FakeDisk& d, size_t n = 0) { return d.files.at(n); }

// However the writes fell, a disk that fills leaves the file whole and ending at a time, holding
// what the recording of all held up to there, to within a piece of what the disk takes.
TEST(RecordingWriter, AFullDiskLeavesTheFileWholeToWithinAPieceHoweverTheWritesFell) {
  FakeDisk unbounded = {{}, SIZE_MAX, 0};
  Writer all;
  ASSERT_TRUE(StartWriter(&all, &unbounded, {0}));
  Steps(&all, 100, 2000, 0);
  std::string said;
  ASSERT_TRUE(virtual_board::WriteOut(&all, Time(30000), 0, &said));
  const vcd::Dump whole = vcd::Read(File(unbounded));
  ASSERT_EQ(whole.error, "");
  ASSERT_GT(File(unbounded).size(), 60000u);
  for (size_t capacity : {2000, 5000, 20000, 65536}) {
    for (int every : {1, 7, 100, 0}) {
      const std::string name =
          std::to_string(capacity) + " bytes, written every " + std::to_string(every) + " records";
      FakeDisk disk = {{}, capacity, 0};
      Writer w;
      ASSERT_TRUE(StartWriter(&w, &disk, {0})) << name;
      std::string stopped;
      Steps(&w, 100, 2000, every, 0, &stopped);
      if (stopped.empty()) {
        EXPECT_FALSE(virtual_board::WriteOut(&w, Time(30000), 0, &stopped)) << name;
      }
      EXPECT_EQ(stopped.rfind("usbuart-emu: the recording stopped at ", 0), 0u) << stopped;
      EXPECT_NE(stopped.find(" s: writing run.vcd: error 112; the run goes on"), std::string::npos)
          << stopped;
      const std::string& file = File(disk);
      const vcd::Dump d = vcd::Read(file);
      ASSERT_EQ(d.error, "") << name;
      EXPECT_EQ(file.back(), '\n') << name;
      // At a time, or at the header's end when the disk took nothing more.
      const std::string last = file.substr(file.rfind('\n', file.size() - 2) + 1);
      EXPECT_TRUE(last[0] == '#' || last == "$end\n") << name << " ends at " << last;
      // What was written fills the disk, whatever the writes' sizes and times.
      EXPECT_GE(file.size() + virtual_board::kPiece + 200, capacity) << name;
      ASSERT_LE(d.changes.size(), whole.changes.size()) << name;
      for (size_t i = 0; i < d.changes.size(); ++i) {
        ASSERT_EQ(d.changes[i].time, whole.changes[i].time) << name << ", change " << i;
        ASSERT_EQ(d.changes[i].signal + "=" + d.changes[i].value,
                  whole.changes[i].signal + "=" + whole.changes[i].value)
            << name << ", change " << i;
      }
    }
  }
}

// Once a write fails, nothing more is written, and the end says where the recording stopped, not
// that the end failed; an end that does fail says so.
TEST(RecordingWriter, TheRecordingStopsOnceAndItsEndSaysWhere) {
  FakeDisk disk = {{}, 3000, 0};
  Writer w;
  ASSERT_TRUE(StartWriter(&w, &disk, {0}));
  std::string said;
  bool stopped = false;
  uint64_t us = 100;
  for (int round = 0; round < 50 && !stopped; ++round) {
    us = Steps(&w, us, 5, 0);
    stopped = !virtual_board::WriteOut(&w, Time(us), 0, &said);
  }
  ASSERT_TRUE(stopped);
  const std::string file = File(disk);
  const int writes = disk.writes;
  const std::string at = said.substr(0, said.find(" s: "));
  for (int round = 0; round < 3; ++round) {
    us = Steps(&w, us, 50, 0);
    std::string again;
    EXPECT_TRUE(
        virtual_board::WriteOut(&w, Time(us), 1000u * static_cast<unsigned>(round), &again));
    EXPECT_EQ(again, "") << "said twice";
    EXPECT_FALSE(virtual_board::WriteDue(w, 100000)) << "due after it stopped";
  }
  EXPECT_EQ(w.files[0].recording.text, "") << "kept after it stopped";
  const std::string end = virtual_board::EndWriting(&w, Time(us), 5000);
  EXPECT_EQ(end, at + " s: writing run.vcd: error 112; its files hold the run until then");
  EXPECT_EQ(disk.writes, writes) << "written after it stopped";
  EXPECT_EQ(File(disk), file);
  EXPECT_EQ(virtual_board::EndWriting(&w, Time(us), 5000), "") << "ended twice";

  // No room for the headers: refused before anything is recorded.
  FakeDisk none = {{}, 600, 0};
  Writer n;
  std::string refused;
  EXPECT_FALSE(virtual_board::BeginWriting(&n, {&FakeWrite, &FakeCut, &none}, &ErrorWords,
                                           {"run.vcd"}, {0}, false, kStart, "1.2.3", 0, &refused));
  EXPECT_EQ(refused, "usbuart-emu: cannot record into run.vcd: error 112");
  EXPECT_EQ(virtual_board::EndWriting(&n, Time(10), 0), "") << "nothing was recorded";

  // Room for the run, but not for its end.
  FakeDisk tight = {{}, SIZE_MAX, 0};
  Writer t;
  ASSERT_TRUE(StartWriter(&t, &tight, {0}));
  us = Steps(&t, 100, 20, 0);
  ASSERT_TRUE(virtual_board::WriteOut(&t, Time(us), 0, &said));
  tight.capacity = File(tight).size();
  const std::string ended = virtual_board::EndWriting(&t, Time(us + 100), 1000);
  EXPECT_EQ(ended.rfind("usbuart-emu: the recording's end could not be written: writing run.vcd: "
                        "error 112; its files hold the run until ",
                        0),
            0u)
      << ended;
  EXPECT_EQ(vcd::Read(File(tight)).error, "");
}

// Written twice a second, and at once when much is waiting; never while nothing is recorded.
TEST(RecordingWriter, IsDueTwiceASecondOrWhenMuchWaits) {
  FakeDisk disk = {{}, SIZE_MAX, 0};
  Writer w;
  EXPECT_FALSE(virtual_board::WriteDue(w, 100000)) << "nothing recorded";
  ASSERT_TRUE(StartWriter(&w, &disk, {0}));
  std::string said;
  ASSERT_TRUE(virtual_board::WriteOut(&w, Time(10), 4000000000u, &said));
  const struct {
    uint32_t now_ms;
    bool due;
  } cases[] = {{4000000000u, false},
               {4000000499u, false},
               {4000000500u, true},
               {4000000000u + 70000, true},
               {3999999999u, true}};
  for (const auto& c : cases)
    EXPECT_EQ(virtual_board::WriteDue(w, c.now_ms), c.due) << c.now_ms;
  // A megabyte waiting: at once.
  uint64_t us = 100;
  while (w.files[0].recording.text.size() < virtual_board::kMostHeld)
    us = Steps(&w, us, 100, 0);
  EXPECT_TRUE(virtual_board::WriteDue(w, 4000000001u));
}

// A file holds only changes: each write ends it with the time the log was read up to, and the
// next writes over that end.
TEST(RecordingWriter, EachWriteEndsTheFileWithTheTimeReadAndTheNextWritesOverIt) {
  FakeDisk disk = {{}, SIZE_MAX, 0};
  Writer w;
  ASSERT_TRUE(StartWriter(&w, &disk, {0}));
  virtual_board::Record(&w, Request(200, 21, 0, 0x5A, 0));
  std::string said;
  const struct {
    uint64_t read_us;
    bool change;                  // port 1 written before the read, at 1.4 s
    std::vector<uint64_t> times;  // the file's time lines afterwards
  } writes[] = {
      {500000, false, {0, 1, 200, 500000}},
      {1000000, false, {0, 1, 200, 1000000}},
      {1500000, true, {0, 1, 200, 1400000, 1500000}},
      {2000000, false, {0, 1, 200, 1400000, 2000000}},
  };
  for (const auto& c : writes) {
    if (c.change) virtual_board::Record(&w, Request(1400000, 21, 1, 0x01, 0));
    ASSERT_TRUE(virtual_board::WriteOut(&w, Time(c.read_us), 0, &said));
    const vcd::Dump d = vcd::Read(File(disk));
    ASSERT_EQ(d.error, "") << c.read_us;
    EXPECT_EQ(d.times, c.times) << c.read_us;
  }
  const std::string end = virtual_board::EndWriting(&w, Time(2500000), 0);
  EXPECT_EQ(end, "usbuart-emu: the recording holds 2.500 s, in run.vcd");
  const vcd::Dump d = vcd::Read(File(disk));
  EXPECT_EQ(d.times, (std::vector<uint64_t>{0, 1, 200, 1400000, 2500000, 2500001}))
      << "a time only where something changed, and the end";
  EXPECT_EQ(vcd::At(d, UINT64_MAX).at("board0.plugged"), "0");
}

// The recording of every board goes into the file named; with two boards or the numbers, each
// board goes alone, without numbers, into a file of its own, its part of the recording of all.
TEST(RecordingWriter, EachBoardsOwnFileIsItsPartOfTheRecordingOfAll) {
  const struct {
    const char* file;
    std::vector<int> boards;
    bool numbers;
    std::vector<std::string> files;
    const char* view;
    const char* said;
  } cases[] = {
      {"Z:\\home\\me\\run.vcd",
       {0},
       false,
       {"Z:\\home\\me\\run.vcd"},
       "Z:\\home\\me\\run.gtkw",
       "Recording into Z:\\home\\me\\run.vcd, with GTKWave's view of it in run.gtkw (usbuart-emu "
       "--help says how to open them)."},
      {"run.vcd",
       {3},
       true,
       {"run.vcd", "run-board3.vcd"},
       "run.gtkw",
       "Recording into run.vcd, with GTKWave's view of it in run.gtkw, and board 3 alone for "
       "PulseView in run-board3.vcd (usbuart-emu --help says how to open them)."},
      {"Z:\\a.b\\run",
       {0, 1, 2},
       false,
       {"Z:\\a.b\\run", "Z:\\a.b\\run-board0", "Z:\\a.b\\run-board1", "Z:\\a.b\\run-board2"},
       "Z:\\a.b\\run.gtkw",
       "Recording into Z:\\a.b\\run, with GTKWave's view of it in run.gtkw, and each board alone "
       "for PulseView in run-board0, run-board1 and run-board2 (usbuart-emu --help says how to "
       "open them)."},
      {"/tmp/x.y/run.2.vcd",
       {5, 0},
       false,
       {"/tmp/x.y/run.2.vcd", "/tmp/x.y/run.2-board5.vcd", "/tmp/x.y/run.2-board0.vcd"},
       "/tmp/x.y/run.2.gtkw",
       nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(virtual_board::RecordingFiles(c.file, c.boards, c.numbers), c.files) << c.file;
    EXPECT_EQ(virtual_board::SaveFileName(c.file), c.view) << c.file;
    if (!c.said) continue;
    FakeDisk disk = {{}, SIZE_MAX, 0};
    Writer w;
    ASSERT_TRUE(StartWriter(&w, &disk, c.boards, c.numbers, c.file));
    EXPECT_EQ(virtual_board::RecordingSaid(w, c.view), c.said);
  }
  FakeDisk disk = {{}, SIZE_MAX, 0};
  Writer w;
  ASSERT_TRUE(StartWriter(&w, &disk, {4, 0}, true));
  uint64_t us = Steps(&w, 100, 30, 9, 0);
  virtual_board::Lost(&w);
  us = Steps(&w, us, 30, 5, 4);
  const std::string end = virtual_board::EndWriting(&w, Time(us), 0);
  ASSERT_EQ(disk.files.size(), 3u);
  const vcd::Dump all = vcd::Read(File(disk));
  ASSERT_EQ(all.error, "");
  for (size_t n = 1; n < 3; ++n) {
    const std::string scope = n == 1 ? "board4." : "board0.";
    const vcd::Dump own = vcd::Read(File(disk, n));
    ASSERT_EQ(own.error, "") << scope;
    EXPECT_EQ(own.signals.size(), static_cast<size_t>(virtual_board::SignalCount(false))) << scope;
    std::vector<std::string> expected, got;
    for (const vcd::Change& c : all.changes) {
      if (c.signal.rfind(scope, 0) == 0 && c.signal.find("[7:0]") == std::string::npos)
        expected.push_back(std::to_string(c.time) + " " + c.signal + "=" + c.value);
    }
    for (const vcd::Change& c : own.changes)
      got.push_back(std::to_string(c.time) + " " + c.signal + "=" + c.value);
    EXPECT_EQ(got, expected) << scope;
    EXPECT_EQ(own.times.back(), all.times.back()) << scope;
  }
}

}  // namespace
