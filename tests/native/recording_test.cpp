// The recording's text, read back by the tests' reader of a value change dump: the library's own
// requests for a table of input patterns show as the component's pins at their times, what
// failed or answered short changes no answer, plugs take their place among the records by
// time, only changes are written, and what the ring lost is no longer known.
#include "virtual-board/usbuart-emu/recording.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin/pin_map.h"
#include "plugin/sim_cycle.h"
#include "tests/native/board_records.h"
#include "tests/native/device_fixture.h"
#include "tests/vcd_reader.h"

namespace {

using virtual_board::Recording;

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

vcd::Dump Read(const Recording& r) {
  vcd::Dump d = vcd::Read(r.text);
  EXPECT_EQ(d.error, "") << r.text;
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
    ASSERT_EQ(d.signals.size(), 2 * names.size()) << with_numbers;
    for (size_t i = 0; i < names.size(); ++i) {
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
  const vcd::Dump held = Read(rec);
  EXPECT_EQ(held.times.back(), 250u);
  virtual_board::Mark(&rec, Time(400));
  const vcd::Dump d = Read(rec);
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
  virtual_board::Mark(&rec, Time(40000));
  EXPECT_EQ(rec.text.substr(after), "#40000\n");
  virtual_board::Mark(&rec, Time(40000));
  EXPECT_EQ(rec.text.substr(after), "#40000\n") << "no time twice";
  Read(rec);
}

TEST(Recording, TimeNeverGoesBack) {
  Recording rec;
  virtual_board::Begin(&rec, {0}, true, kStart, "1.2.3");
  virtual_board::Record(&rec, Request(500, 21, 0, 0x01, 0));
  virtual_board::Record(&rec, Request(300, 21, 0, 0x02, 0));  // the clock set back
  virtual_board::Mark(&rec, Time(100));
  EmuRecord before = Request(0, 21, 0, 0x03, 0);
  before.time = kStart - 5 * kUs;  // before time 0
  virtual_board::Record(&rec, before);
  const vcd::Dump d = Read(rec);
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
  virtual_board::Lost(&rec);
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
  EXPECT_EQ(rec.text.substr(size), "#1\n");
  EXPECT_FALSE(virtual_board::Recorded(rec, 3));
}

TEST(Recording, DatesAreInUtcWithMicroseconds) {
  const struct {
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

}  // namespace
