// usbuart-emu's portable parts: its command line, and the words it shows for each record of the
// driver's log and at the end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/usbuart-emu/arguments.h"
#include "tools/usbuart-emu/monitor.h"

namespace {

using virtual_board::Arguments;
using virtual_board::Mode;

TEST(VirtualBoardArguments, TakesTheFormsOfTheUsage) {
  const struct {
    std::vector<std::string> args;
    Mode mode;
    std::vector<int> boards;
    long seconds;
    bool panel = false;
  } cases[] = {
      {{}, Mode::kRun, {0}, 0},
      {{"3"}, Mode::kRun, {3}, 0},
      {{"0", "15", "2"}, Mode::kRun, {0, 15, 2}, 0},
      {{"0x0A"}, Mode::kRun, {10}, 0},
      {{"1", "--for", "60"}, Mode::kRun, {1}, 60},
      {{"--for", "5"}, Mode::kRun, {0}, 5},
      {{"--panel"}, Mode::kRun, {0}, 0, true},
      {{"2", "--panel", "1", "--for", "9"}, Mode::kRun, {2, 1}, 9, true},
      {{"install"}, Mode::kInstall, {}, 0},
      {{"--help"}, Mode::kHelp, {}, 0},
      {{"-h"}, Mode::kHelp, {}, 0},
      {{"/?"}, Mode::kHelp, {}, 0},
      {{"0", "--nonsense", "-h"}, Mode::kHelp, {}, 0},
  };
  for (const auto& c : cases) {
    std::string text;
    for (const std::string& a : c.args)
      text += " " + a;
    Arguments got;
    std::string error;
    ASSERT_TRUE(virtual_board::Parse(c.args, &got, &error)) << text << ": " << error;
    EXPECT_EQ(got.mode, c.mode) << text;
    EXPECT_EQ(got.boards, c.boards) << text;
    EXPECT_EQ(got.seconds, c.seconds) << text;
    EXPECT_EQ(got.panel, c.panel) << text;
  }
}

TEST(VirtualBoardArguments, RefusesTheRestNamingTheArgument) {
  const std::string long_argument(5000, '7');
  const struct {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"16"}, "usbuart-emu: 16: a board number is a whole number from 0 to 15"},
      {{"-1"}, "usbuart-emu: -1: a board number is a whole number from 0 to 15"},
      {{"board"}, "usbuart-emu: board: a board number is a whole number from 0 to 15"},
      {{"0", "0"}, "usbuart-emu: 0: board 0 is named twice"},
      {{"install", "0"}, "usbuart-emu: install: installs alone"},
      {{"install", "--panel"}, "usbuart-emu: install: installs alone"},
      {{"0", "install"}, "usbuart-emu: install: installs alone"},
      {{"--for"}, "usbuart-emu: --for: --for takes a number of seconds from 1 to 86400"},
      {{"--for", "0"}, "usbuart-emu: --for 0: --for takes a number of seconds from 1 to 86400"},
      {{"--for", "1.5"}, "usbuart-emu: --for 1.5: --for takes a number of seconds"},
      {{"--for", "5", "--for", "6"}, "usbuart-emu: --for: --for is given once at most"},
      {{"--fast"}, "usbuart-emu: --fast: unknown option; accepted: install, board numbers"},
      {{"0", ""}, "usbuart-emu: argument 2 is empty (\"\")"},
      {{"", "--help"}, "usbuart-emu: argument 1 is empty (\"\")"},
      {{long_argument},
       "usbuart-emu: 77777777777777777777777777777777... (5000 characters): a board number is"},
  };
  for (const auto& c : cases) {
    std::string text;
    for (const std::string& a : c.args)
      text += " " + a.substr(0, 20);
    Arguments got;
    std::string error;
    EXPECT_FALSE(virtual_board::Parse(c.args, &got, &error)) << text;
    EXPECT_EQ(error.compare(0, std::string(c.error).size(), c.error), 0)
        << text << " gave: " << error;
    EXPECT_LT(error.size(), 200u) << text;
  }
}

std::string StatusText(int32_t status) {
  char text[32];
  std::snprintf(text, sizeof text, "status %08X", static_cast<unsigned>(status));
  return text;
}

constexpr uint64_t kStart = 133000000000000000ull;  // a system time, 100 ns units
constexpr uint64_t kMs = 10000;

EmuRecord Record(uint16_t kind, uint16_t board, uint32_t file, uint64_t ms) {
  EmuRecord r = {};
  r.kind = kind;
  r.board = board;
  r.file_id = file;
  r.time = kStart + ms * kMs;
  return r;
}

EmuRecord Request(uint16_t board, uint32_t file, uint64_t ms, uint8_t command, uint8_t address,
                  uint8_t value, uint8_t answer, uint32_t information, int32_t status = 0) {
  EmuRecord r = Record(EMU_RECORD_REQUEST, board, file, ms);
  r.code = EMU_BOARD_REQUEST_CODE;
  r.in_size = r.out_size = 3;
  r.request[0] = command;
  r.request[1] = address;
  r.request[2] = value;
  const uint8_t full[3] = {command, command == 20 ? answer : address, value};
  for (uint32_t i = 0; i < information && i < 3; ++i)
    r.response[i] = full[i];
  r.information = information;
  r.status = status;
  return r;
}

TEST(VirtualBoardMonitor, SaysEachRecordInTheNotationOfTheTraces) {
  EmuRecord late = Request(0, 1, 400, 20, 1, 0, 0x0C, 3);
  late.faults = EMU_FAULT_LATE;
  late.elapsed_us = 49700;
  EmuRecord refused = Request(0, 1, 500, 20, 0, 0, 0, 0, static_cast<int32_t>(0xC0000010));
  refused.code = 5;
  EmuRecord write_file = Record(EMU_RECORD_OTHER, 0, 1, 600);
  write_file.major = 4;
  write_file.status = static_cast<int32_t>(0xC0000010);
  EmuRecord failed_open = Record(EMU_RECORD_OPEN, 3, 2, 700);
  failed_open.status = static_cast<int32_t>(0xC000009D);
  const struct {
    EmuRecord record;
    const char* line;
  } cases[] = {
      {Record(EMU_RECORD_OPEN, 0, 1, 0), "       0.000      0      #1  open"},
      {Request(0, 1, 1, 21, 0, 0x5A, 0, 3), "       0.001      0      #1  port0<-5A"},
      {Request(0, 1, 2, 23, 3, 0x80, 0, 3), "       0.002      0      #1  reg3<-80"},
      {Request(0, 1, 12, 20, 0, 0, 0xA5, 3), "       0.012      0      #1  port0->A5"},
      {Request(0, 1, 1234, 20, 1, 0, 0, 0, static_cast<int32_t>(0xC000009D)),
       "       1.234      0      #1  port1->  failed: status C000009D"},
      {Request(0, 1, 100, 20, 1, 0, 0x0C, 1),
       "       0.100      0      #1  port1->  answered 1 of 3 bytes"},
      {Request(0, 1, 100, 20, 1, 0, 0x0C, 2),
       "       0.100      0      #1  port1->0C  answered 2 of 3 bytes"},
      {Request(0, 1, 100, 21, 1, 3, 0, 0),
       "       0.100      0      #1  port1<-03  answered 0 of 3 bytes"},
      {late, "       0.400      0      #1  port1->0C  (held 50 ms)"},
      {refused,
       "       0.500      0      #1  control code 5, 3 bytes in, 3 out  failed: status C0000010"},
      {write_file, "       0.600      0      #1  WriteFile, which a board does not take: refused"},
      {failed_open, "       0.700      3      #2  open failed: status C000009D"},
      {Record(EMU_RECORD_CLOSE, 15, 3, 3600000), "    3600.000     15      #3  close"},
  };
  for (const auto& c : cases) {
    virtual_board::Monitor m = {kStart, StatusText, {}, 0};
    EXPECT_EQ(virtual_board::Line(&m, c.record), c.line);
  }
}

TEST(VirtualBoardMonitor, SumsUpEachBoardAndWhatWasLost) {
  virtual_board::Monitor m = {kStart, StatusText, {}, 0};
  const EmuRecord records[] = {
      Record(EMU_RECORD_OPEN, 0, 1, 0),
      Request(0, 1, 1, 21, 0, 1, 0, 3),
      Request(0, 1, 2, 20, 0, 0, 1, 3),
      Request(0, 1, 3, 20, 1, 0, 0, 3),
      Request(0, 1, 4, 23, 16, 0, 0, 3),
      Request(0, 1, 5, 20, 0, 0, 0, 0, static_cast<int32_t>(0xC0000185)),
      Request(0, 1, 6, 20, 1, 0, 0, 1),
      Record(EMU_RECORD_CLOSE, 0, 1, 7),
      Record(EMU_RECORD_OPEN, 2, 2, 8),
  };
  for (const EmuRecord& r : records)
    virtual_board::Line(&m, r);
  EXPECT_EQ(virtual_board::Lost(&m, 1),
            "        ...  1 record lost: the driver's log overwrote them before they were read");
  virtual_board::Lost(&m, 40);
  EXPECT_EQ(virtual_board::Summary(m, {0, 2, 5}),
            (std::vector<std::string>{
                "board 0: 1 open, 6 requests (4 port reads, 1 port write, 1 register write), "
                "1 close, 1 failed, 1 answered short",
                "board 2: 1 open, 0 requests, 0 closes, 0 failed",
                "board 5: 0 opens, 0 requests, 0 closes, 0 failed",
                "41 records lost in all: counted above only as far as they were read",
            }));
  EXPECT_EQ(virtual_board::Note(m, kStart + 2500 * kMs, "board 0: port 0 reads A5"),
            "       2.500  board 0: port 0 reads A5");
}

}  // namespace
