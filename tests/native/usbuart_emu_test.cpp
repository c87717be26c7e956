// usbuart-emu's portable parts: its command line and how it becomes the run's session, the
// words it shows for each record of the driver's log and at the end, what reaches the screen and
// the --log file, the screen's queue, and its input's lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "virtual-board/usbuart-emu/arguments.h"
#include "virtual-board/usbuart-emu/input.h"
#include "virtual-board/usbuart-emu/monitor.h"
#include "virtual-board/usbuart-emu/screen.h"
#include "virtual-board/usbuart-emu/session.h"

namespace {

using virtual_board::Arguments;
using virtual_board::Mode;

TEST(VirtualBoardArguments, TakesTheFormsOfTheUsage) {
  const struct {
    std::vector<std::string> args;
    Mode mode;
    std::vector<int> boards;
    long seconds;
    uint32_t shown;
    const char* log;
    bool record = false, force = false, numbers = false, panel = false;
  } cases[] = {
      {{}, Mode::kRun, {0}, 0, 0, ""},
      {{"3"}, Mode::kRun, {3}, 0, 0, ""},
      {{"0", "15", "2"}, Mode::kRun, {0, 15, 2}, 0, 0, ""},
      {{"0x0A"}, Mode::kRun, {10}, 0, 0, ""},
      {{"1", "--for", "60"}, Mode::kRun, {1}, 60, 0, ""},
      {{"--for", "5"}, Mode::kRun, {0}, 5, 0, ""},
      {{"0", "1", "--board", "1"}, Mode::kRun, {0, 1}, 0, 0x2, ""},
      {{"--board", "15", "--board", "0", "3"}, Mode::kRun, {3}, 0, 0x8001, ""},
      {{"0", "--log", "run.log"}, Mode::kRun, {0}, 0, 0, "run.log"},
      {{"0", "--record"}, Mode::kRun, {0}, 0, 0, "", true},
      {{"--record", "--force", "1"}, Mode::kRun, {1}, 0, 0, "", true, true},
      {{"--numbers", "--record"}, Mode::kRun, {0}, 0, 0, "", true, false, true},
      {{"--panel"}, Mode::kRun, {0}, 0, 0, "", false, false, false, true},
      {{"2", "--panel", "1", "--for", "9"},
       Mode::kRun,
       {2, 1},
       9,
       0,
       "",
       false,
       false,
       false,
       true},
      {{"install"}, Mode::kInstall, {}, 0, 0, ""},
      {{"uninstall"}, Mode::kUninstall, {}, 0, 0, ""},
      {{"--help"}, Mode::kHelp, {}, 0, 0, ""},
      {{"-h"}, Mode::kHelp, {}, 0, 0, ""},
      {{"/?"}, Mode::kHelp, {}, 0, 0, ""},
      {{"0", "--nonsense", "-h"}, Mode::kHelp, {}, 0, 0, ""},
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
    EXPECT_EQ(got.shown, c.shown) << text;
    EXPECT_EQ(got.log, c.log) << text;
    EXPECT_EQ(got.record, c.record) << text;
    EXPECT_EQ(got.force, c.force) << text;
    EXPECT_EQ(got.numbers, c.numbers) << text;
    EXPECT_EQ(got.panel, c.panel) << text;
  }
}

// --record's FILE comes out of the wide arguments as it is, so that a name in any language
// reaches the file; the rest stays to be checked as plain ASCII.
TEST(VirtualBoardArguments, TakesTheRecordingsFileOutWhole) {
  const struct {
    std::vector<std::u16string> split;
    const char16_t* file;  // null: refused
    std::vector<std::u16string> rest;
    const char* error;
  } cases[] = {
      {{u"emu", u"0", u"--record", u"\u0437\u0430\u043f\u0438\u0441\u044c \u8a18\u9332.vcd",
        u"--force"},
       u"\u0437\u0430\u043f\u0438\u0441\u044c \u8a18\u9332.vcd",
       {u"emu", u"0", u"--record", u"--force"},
       ""},
      {{u"emu", u"--record", u"--record"},
       nullptr,
       {},
       "usbuart-emu: --record: --record takes a file"},
      {{u"emu", u"--record", u"-x.vcd"},
       nullptr,
       {},
       "usbuart-emu: --record: --record takes a file"},
      {{u"emu", u"0"}, u"", {u"emu", u"0"}, ""},
      {{u"emu", u"--record"}, nullptr, {}, "usbuart-emu: --record: --record takes a file to write"},
      {{u"emu", u"--record", u""}, nullptr, {}, "usbuart-emu: --record: --record takes a file"},
      {{u"emu", u"--record", u"a", u"--record", u"b"},
       nullptr,
       {},
       "usbuart-emu: --record: --record is given once at most"},
  };
  for (const auto& c : cases) {
    std::vector<std::u16string> split = c.split;
    std::u16string file;
    std::string error;
    const bool taken = virtual_board::TakeRecordFile(&split, &file, &error);
    EXPECT_EQ(taken, c.file != nullptr) << error;
    if (!taken) {
      EXPECT_EQ(error.compare(0, std::string(c.error).size(), c.error), 0) << error;
      continue;
    }
    EXPECT_TRUE(file == c.file);
    EXPECT_TRUE(split == c.rest);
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
      {{"uninstall", "--for", "5"}, "usbuart-emu: uninstall: uninstalls alone"},
      {{"install", "uninstall"}, "usbuart-emu: install: installs alone"},
      {{"--board"}, "usbuart-emu: --board: --board takes the number of a board to show, 0 to 15"},
      {{"--board", "16"}, "usbuart-emu: --board 16: --board takes the number of a board to show"},
      {{"--board", "2", "--board", "0x2"}, "usbuart-emu: --board 0x2: board 2 is shown already"},
      {{"--log"}, "usbuart-emu: --log: --log takes the file to write every line into"},
      {{"--log", "--board", "1"}, "usbuart-emu: --log: --log takes the file"},
      {{"--log", "a", "--log", "b"}, "usbuart-emu: --log: --log is given once at most"},
      {{"--for", long_argument},
       "usbuart-emu: --for 77777777777777777777777777777777... (5000 characters): --for takes"},
      {{"--for"}, "usbuart-emu: --for: --for takes a number of seconds from 1 to 86400"},
      {{"--for", "0"}, "usbuart-emu: --for 0: --for takes a number of seconds from 1 to 86400"},
      {{"--for", "1.5"}, "usbuart-emu: --for 1.5: --for takes a number of seconds"},
      {{"--for", "5", "--for", "6"}, "usbuart-emu: --for: --for is given once at most"},
      {{"--fast"}, "usbuart-emu: --fast: unknown option; accepted: install, uninstall, board"},
      {{"0", "--force"}, "usbuart-emu: --force: --force goes with --record FILE"},
      {{"--record", "--force", "--force"}, "usbuart-emu: --force: --force is given once at most"},
      {{"--numbers"}, "usbuart-emu: --numbers: --numbers goes with --record FILE"},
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
constexpr int32_t kInvalidParameter = static_cast<int32_t>(0xC000000D);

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
  EmuRecord failed_as_armed = Request(0, 1, 510, 21, 0, 7, 0, 0, kInvalidParameter);
  failed_as_armed.faults = EMU_FAULT_FAIL;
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
       "       0.500      0      #1  control code 5, 3 bytes in, 3 out  refused: status C0000010"},
      {Request(0, 1, 501, 20, 2, 0, 0, 0, kInvalidParameter),
       "       0.501      0      #1  port2->  refused: status C000000D"},
      {Request(0, 1, 502, 23, 12, 0, 0, 0, kInvalidParameter),
       "       0.502      0      #1  reg12<-00  refused: status C000000D"},
      {failed_as_armed, "       0.510      0      #1  port0<-07  failed: status C000000D"},
      {write_file, "       0.600      0      #1  WriteFile, which a board does not take: refused"},
      {failed_open, "       0.700      3      #2  open failed: status C000009D"},
      {Record(EMU_RECORD_CLOSE, 15, 3, 3600000), "    3600.000     15      #3  close"},
  };
  for (const auto& c : cases) {
    virtual_board::Monitor m = {kStart, StatusText, {}, 0, 0};
    EXPECT_EQ(virtual_board::Line(&m, c.record), c.line);
  }
}

TEST(VirtualBoardMonitor, SumsUpEachBoardAndWhatWasLost) {
  virtual_board::Monitor m = {kStart, StatusText, {}, 0, 0};
  const EmuRecord records[] = {
      Record(EMU_RECORD_OPEN, 0, 1, 0),
      Request(0, 1, 1, 21, 0, 1, 0, 3),
      Request(0, 1, 2, 20, 0, 0, 1, 3),
      Request(0, 1, 3, 20, 1, 0, 0, 3),
      Request(0, 1, 4, 23, 16, 0, 0, 3),
      Request(0, 1, 5, 20, 0, 0, 0, 0, static_cast<int32_t>(0xC0000185)),
      Request(0, 1, 6, 20, 1, 0, 0, 1),
      Request(0, 1, 6, 20, 2, 0, 0, 0, kInvalidParameter),   // port2->
      Request(0, 1, 6, 23, 12, 0, 0, 0, kInvalidParameter),  // reg12<-00
      Record(EMU_RECORD_CLOSE, 0, 1, 7),
      Record(EMU_RECORD_OPEN, 2, 2, 8),
      Record(EMU_RECORD_OPEN, 7, 3, 9),  // a board plugged along the way
  };
  for (const EmuRecord& r : records)
    virtual_board::Line(&m, r);
  EXPECT_EQ(virtual_board::Lost(&m, 1),
            "        ...  1 record lost: the driver's log overwrote them before they were read");
  virtual_board::Lost(&m, 40);
  EXPECT_EQ(virtual_board::Summary(m, {0, 2, 5}),
            (std::vector<std::string>{
                "board 0: 1 open, 8 requests (4 port reads, 1 port write, 1 register write, "
                "2 refused), 1 close, 1 failed, 1 answered short",
                "board 2: 1 open, 0 requests, 0 closes, 0 failed",
                "board 5: 0 opens, 0 requests, 0 closes, 0 failed",
                "board 7: 1 open, 0 requests, 0 closes, 0 failed",
                "41 records lost in all: counted above only as far as they were read",
            }));
  EXPECT_EQ(virtual_board::Note(m, kStart + 2500 * kMs, "board 0: port 0 reads A5"),
            "       2.500  board 0: port 0 reads A5");
}

// --- the session: what the arguments make of the screen and the --log file

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
    lines.push_back(text.substr(at, end - at));
  return lines;
}

std::string ScreenText(const virtual_board::Session& s) {
  std::string text;
  for (const virtual_board::Piece& p : s.screen)
    text += p.text;
  return text;
}

virtual_board::Event RecordEvent(const EmuRecord& r) {
  virtual_board::Event e = {};
  e.kind = virtual_board::Event::kRecord;
  e.record = r;
  return e;
}

virtual_board::Event CommandEvent(const std::vector<std::string>& words, uint64_t ms) {
  virtual_board::Event e = {};
  e.kind = virtual_board::Event::kCommand;
  e.time = kStart + ms * kMs;
  std::string error;
  EXPECT_TRUE(emu::ParseBoardCommand(words, &e.command, &error)) << error;
  return e;
}

// The command line, through the session main.cpp makes of it, to the lines of the records that
// reach the screen and the file: every option must reach what it changes.
TEST(VirtualBoardSession, TheArgumentsDecideWhatTheScreenAndTheFileShow) {
  const EmuRecord records[] = {
      Record(EMU_RECORD_OPEN, 0, 1, 1),
      Request(0, 1, 2, 20, 0, 0, 0x5A, 3),
      Request(1, 2, 3, 21, 1, 3, 0, 3),
      Request(1, 2, 4, 20, 1, 0, 0, 0, static_cast<int32_t>(0xC000009D)),
      Record(EMU_RECORD_CLOSE, 0, 1, 5),
  };
  const std::string open = "       0.001      0      #1  open",
                    read = "       0.002      0      #1  port0->5A",
                    write = "       0.003      1      #2  port1<-03",
                    failed = "       0.004      1      #2  port1->  failed: status C000009D",
                    close = "       0.005      0      #1  close";
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> screen, file;
  } cases[] = {
      {{"0", "1"}, {open, read, write, failed, close}, {}},
      {{"0", "1", "--board", "1"}, {write, failed}, {}},
      {{"0", "1", "--board", "0"}, {open, read, close}, {}},
      {{"0", "1", "--log", "run.log"}, {open, failed, close}, {open, read, write, failed, close}},
      {{"0", "1", "--board", "1", "--log", "run.log"},
       {failed},
       {open, read, write, failed, close}},
      {{"0", "1", "--panel"}, {open, read, write, failed, close}, {}},
  };
  for (const auto& c : cases) {
    std::string text;
    for (const std::string& a : c.args)
      text += " " + a;
    virtual_board::Arguments args;
    std::string error;
    ASSERT_TRUE(virtual_board::Parse(c.args, &args, &error)) << error;
    virtual_board::Session s = virtual_board::Begin(args, kStart, StatusText);
    for (const EmuRecord& r : records)
      virtual_board::Deliver(&s, RecordEvent(r));
    EXPECT_EQ(LinesOf(ScreenText(s)), c.screen) << text;
    EXPECT_EQ(LinesOf(s.file), c.file) << text;
    // Whatever is shown, the summary counts every record.
    virtual_board::Close(&s, "the end of the input", true);
    const std::string end = ScreenText(s);
    EXPECT_NE(end.find("board 0: 1 open, 1 request (1 port read, 0 port writes, 0 register "
                       "writes), 1 close, 0 failed\r\n"
                       "board 1: 0 opens, 2 requests (1 port read, 1 port write, 0 register "
                       "writes), 0 closes, 1 failed\r\n"),
              std::string::npos)
        << text << ":\n"
        << end;
  }
}

TEST(VirtualBoardSession, OpensSayingWhatIsPluggedAndWhereLinesGo) {
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> lines;
  } cases[] = {
      {{"0"},
       {"usbuart-emu: board 0 plugged, as \\\\.\\usbuart_0; its ports read back what is "
        "written to them.",
        "Type board commands, one a line (board 0 port 0 reads 0xA5; usbuart-emu --help lists "
        "them).",
        "Ctrl+C, or Ctrl+D and Enter, ends it.", "", "        time  board  handle  what"}},
      {{"2", "0", "5", "--for", "9", "--board", "5", "--board", "2", "--log", "a.log"},
       {"usbuart-emu: boards 2, 0 and 5 plugged, as \\\\.\\usbuart_2, \\\\.\\usbuart_0 and "
        "\\\\.\\usbuart_5; their ports read back what is written to them.",
        "Type board commands, one a line (board 2 port 0 reads 0xA5; usbuart-emu --help lists "
        "them).",
        "It ends after 9 s, or on Ctrl+C.",
        "Showing boards 2 and 5 alone; the summary counts every board.",
        "Every line goes into a.log; shown here: opens, closes, commands and the requests that "
        "did not simply succeed.",
        "", "        time  board  handle  what"}},
  };
  for (const auto& c : cases) {
    virtual_board::Arguments args;
    std::string error;
    ASSERT_TRUE(virtual_board::Parse(c.args, &args, &error)) << error;
    virtual_board::Session s = virtual_board::Begin(args, kStart, StatusText);
    virtual_board::Open(&s, args);
    EXPECT_EQ(LinesOf(ScreenText(s)), c.lines);
  }
}

// Commands are said and kept: a board plugged by one is summed up at the end, and a driver that
// started anew gets back the boards and bytes usbuart-emu had set.
TEST(VirtualBoardSession, CommandsAreSaidSummedAndPutBackAfterARestart) {
  virtual_board::Arguments args;
  std::string error;
  ASSERT_TRUE(virtual_board::Parse({"0", "1", "--log", "x"}, &args, &error));
  virtual_board::Session s = virtual_board::Begin(args, kStart, StatusText);
  const virtual_board::Event events[] = {
      CommandEvent({"board", "3", "plugged"}, 100),
      CommandEvent({"board", "0", "port", "1", "reads", "0x0C"}, 200),
      CommandEvent({"board", "3", "port", "0", "reads", "0xA5"}, 210),
      CommandEvent({"board", "3", "port", "0", "loops", "back"}, 220),
      CommandEvent({"board", "3", "port", "1", "reads", "port", "0", "inverted"}, 230),
      CommandEvent({"board", "1", "absent"}, 300),
      CommandEvent({"board", "0", "fails", "next", "2"}, 400),
      RecordEvent(Record(EMU_RECORD_OPEN, 3, 4, 500)),
      CommandEvent({"board", "5", "plugged"}, 600),
      CommandEvent({"board", "5", "absent"}, 700),
  };
  for (const virtual_board::Event& e : events)
    virtual_board::Deliver(&s, e);
  const std::vector<std::string> said = {
      "       0.100  board 3 plugged",
      "       0.200  board 0: port 1 reads 0C",
      "       0.210  board 3: port 0 reads A5",
      "       0.220  board 3: port 0 reads back what is written",
      "       0.230  board 3: port 1 reads port 0 inverted",
      "       0.300  board 1 absent",
      "       0.400  board 0: the next 2 requests fail",
      "       0.500      3      #4  open",
      "       0.600  board 5 plugged",
      "       0.700  board 5 absent",
  };
  EXPECT_EQ(LinesOf(ScreenText(s)), said);
  EXPECT_EQ(LinesOf(s.file), said);
  std::vector<std::string> put_back;
  for (const emu::BoardCommand& c : virtual_board::PutBack(s))
    put_back.push_back(emu::Describe(c));
  EXPECT_EQ(put_back,
            (std::vector<std::string>{"board 0 plugged", "board 0: port 1 reads 0C",
                                      "board 3 plugged", "board 3: port 1 reads port 0 inverted"}));
  s.screen.clear();
  virtual_board::Close(&s, "Ctrl+C", true);
  EXPECT_EQ(LinesOf(ScreenText(s)),
            (std::vector<std::string>{"", "usbuart-emu: ended by Ctrl+C; every board unplugged",
                                      "board 0: 0 opens, 0 requests, 0 closes, 0 failed",
                                      "board 1: 0 opens, 0 requests, 0 closes, 0 failed",
                                      "board 3: 1 open, 0 requests, 0 closes, 0 failed",
                                      "board 5: 0 opens, 0 requests, 0 closes, 0 failed"}));
}

// A port that reads through a table gets the table back after a restart as it was read then,
// whatever its file holds now.
TEST(VirtualBoardSession, APortReadingThroughATableIsPutBackWithItsBytes) {
  virtual_board::Arguments args;
  std::string error;
  ASSERT_TRUE(virtual_board::Parse({"2"}, &args, &error));
  virtual_board::Session s = virtual_board::Begin(args, kStart, StatusText);
  virtual_board::Event e = CommandEvent({"board", "2", "port", "0", "reads", "port", "1", "masked",
                                         "with", "0x0F", "through", "seven.txt"},
                                        100);
  ASSERT_TRUE(emu::TakeTable("0x3F 0x06 0x5B", &e.command, &error)) << error;
  virtual_board::Deliver(&s, e);
  const std::vector<emu::BoardCommand> put_back = virtual_board::PutBack(s);
  ASSERT_EQ(put_back.size(), 2u);
  EXPECT_EQ(emu::Describe(put_back[1]),
            "board 2: port 0 reads port 1 masked with 0F through seven.txt");
  EXPECT_TRUE(put_back[1].table_read);
  EXPECT_EQ(put_back[1].source.table[2], 0x5B);
  EXPECT_FALSE(emu::NeedsTable(put_back[1]));
}

// What a driver that went away took with it is said when it comes back, as records lost are,
// and summed up: counted where its stop left word of it, said to be beyond counting where its
// process ended without one.
TEST(VirtualBoardSession, WhatADriverStopTookIsSaidAndSummedUp) {
  const struct {
    const char* name;
    std::vector<std::pair<uint64_t, bool>> restarts;  // records the stop took, uncounted
    std::vector<std::string> said;                    // after each restart's own line
    std::vector<std::string> summed;                  // after the boards' lines
  } cases[] = {
      {"a stop that took nothing", {{0, false}}, {}, {}},
      {"two stops",
       {{1, false}, {4321, false}},
       {"        ...  1 record lost: the driver stopped before they were read",
        "        ...  4321 records lost: the driver stopped before they were read"},
       {"4322 records lost in all: counted above only as far as they were read"}},
      {"a process ended",
       {{0, true}},
       {"        ...  records may be lost: the driver's process ended without a stop, so what it "
        "logged last cannot be counted"},
       {"records lost when the driver's process ended without a stop: how many, nothing can "
        "tell"}},
      {"both",
       {{7, false}, {0, true}},
       {"        ...  7 records lost: the driver stopped before they were read",
        "        ...  records may be lost: the driver's process ended without a stop, so what it "
        "logged last cannot be counted"},
       {"7 records lost in all: counted above only as far as they were read",
        "and more lost when the driver's process ended without a stop: how many, nothing can "
        "tell"}},
  };
  for (const auto& c : cases) {
    virtual_board::Arguments args;
    std::string error;
    ASSERT_TRUE(virtual_board::Parse({"0"}, &args, &error));
    virtual_board::Session s = virtual_board::Begin(args, kStart, StatusText);
    for (const auto& r : c.restarts) {
      virtual_board::Event e = {};
      e.kind = virtual_board::Event::kRestarted;
      e.time = kStart + kMs;
      e.count = r.first;
      e.uncounted = r.second;
      virtual_board::Deliver(&s, e);
    }
    std::vector<std::string> said;
    for (const std::string& line : LinesOf(ScreenText(s))) {
      if (line.find("started anew") == std::string::npos) said.push_back(line);
    }
    EXPECT_EQ(said, c.said) << c.name;
    s.screen.clear();
    virtual_board::Close(&s, "Ctrl+C", true);
    const std::vector<std::string> end = LinesOf(ScreenText(s));
    ASSERT_GE(end.size(), 3u) << c.name;
    EXPECT_EQ(std::vector<std::string>(end.begin() + 3, end.end()), c.summed) << c.name;
  }
}

// --- the screen's queue

virtual_board::Piece Records(const std::string& line) {
  return virtual_board::Piece{1, true, 1, line + "\r\n"};
}

TEST(VirtualBoardScreen, FallingBehindLeavesOutRecordsAndSaysHowMany) {
  virtual_board::ScreenQueue q = virtual_board::NewScreenQueue(virtual_board::kOnConsole);
  virtual_board::Queue(&q, Records("a"), 1000);
  virtual_board::Queue(&q, Records("b"), 2500);
  virtual_board::Queue(&q, virtual_board::Piece{2, false, 1, "an error\r\n"}, 2600);
  virtual_board::Queue(&q, Records("c"), 3001);  // 2001 ms after the oldest: left out
  virtual_board::Queue(&q, virtual_board::Piece{2, false, 1, "a note\r\n"}, 3100);
  virtual_board::Queue(&q, Records("d"), 3200);  // still behind
  virtual_board::Queue(&q, virtual_board::Piece{1, true, 5, "e\r\nf\r\ng\r\nh\r\ni\r\n"}, 3300);
  std::vector<virtual_board::Piece> got = virtual_board::Take(&q);
  std::vector<std::string> texts;
  for (const virtual_board::Piece& p : got)
    texts.push_back(std::to_string(p.stream) + ": " + p.text);
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "1: a\r\nb\r\n",
                       "2: an error\r\n",
                       "1:         ...  7 lines not shown: the screen fell behind (the summary "
                       "counts them, --log FILE keeps them)\r\n",
                       "2: a note\r\n",
                   }));
  // Once it caught up, lines go out again; the count is the run's too.
  virtual_board::Queue(&q, Records("j"), 9000);
  got = virtual_board::Take(&q);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].text, "j\r\n");
  EXPECT_EQ(q.left_out_in_all, 7u);
  // Into a file or a pipe, no line is too late; but only so much waits.
  virtual_board::ScreenQueue f = virtual_board::NewScreenQueue({UINT64_MAX, 6});
  virtual_board::Queue(&f, Records("k"), 0);
  virtual_board::Queue(&f, Records("l"), 1000000);
  virtual_board::Queue(&f, Records("m"), 1000001);
  got = virtual_board::Take(&f);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].text, "k\r\nl\r\n");
  EXPECT_EQ(got[1].text.find("        ...  1 line not shown"), 0u);
}

// --- the input

// The outcome of each line of `bytes`: a command said back, "nothing", "ends", or the refusal.
std::vector<std::string> Outcomes(const std::string& bytes, size_t chunk) {
  virtual_board::InputReader r = virtual_board::NewInputReader();
  std::vector<virtual_board::InputLine> lines;
  for (size_t at = 0; at < bytes.size(); at += chunk)
    virtual_board::Take(&r, bytes.data() + at, std::min(chunk, bytes.size() - at), &lines);
  virtual_board::Finish(&r, &lines);
  std::vector<std::string> outcomes;
  for (const virtual_board::InputLine& line : lines) {
    emu::BoardCommand c;
    std::string error;
    if (line.ends_input) {
      outcomes.push_back("ends");
      continue;
    }
    switch (virtual_board::Read(line, &c, &error)) {
      case virtual_board::Said::kNothing:
        outcomes.push_back("nothing");
        break;
      case virtual_board::Said::kCommand:
        outcomes.push_back(emu::Describe(c));
        break;
      case virtual_board::Said::kRefused:
        outcomes.push_back(error);
        break;
    }
  }
  return outcomes;
}

std::string Utf16(const std::string& ascii, bool little) {
  std::string bytes = little ? "\xFF\xFE" : "\xFE\xFF";
  for (char c : ascii) {
    bytes += little ? std::string{c, '\0'} : std::string{'\0', c};
  }
  return bytes;
}

TEST(VirtualBoardInput, HostileLinesAreTakenOrRefusedInWordsNeverEchoedRaw) {
  const std::string sixteen_mb(16u << 20, '7');
  const std::string long_word(300, '7'), huge_word(100000, '7');
  const struct {
    const char* name;
    std::string bytes;
    std::vector<std::string> outcomes;
  } cases[] = {
      {"a command, a line end of either kind, a comment, a blank line",
       "board 0 plugged\nboard 1 absent\r\n  # a comment\n\n\t board 2 port 0 reads 7 # 7\n",
       {"board 0 plugged", "board 1 absent", "nothing", "nothing", "board 2: port 0 reads 07"}},
      {"the last line without its line end",
       "board 0 plugged\nboard 3 plugged",
       {"board 0 plugged", "board 3 plugged"}},
      {"a UTF-8 byte-order mark",
       "\xEF\xBB\xBF"
       "board 0 plugged\n",
       {"board 0 plugged"}},
      {"UTF-16, little-endian",
       Utf16("board 0 plugged\r\nboard 1 plugged", true),
       {"board 0 plugged", "board 1 plugged"}},
      {"UTF-16, big-endian", Utf16("board 0 plugged\n", false), {"board 0 plugged"}},
      {"NUL",
       std::string("board 0 plu\0gged\n", 17),
       {"usbuart-emu: line 1 holds U+0000 (character 12): type board commands in plain ASCII; "
        "nothing changed"}},
      {"an escape sequence",
       "fly\x1b[2J away\n",
       {"usbuart-emu: line 1 holds U+001B (character 4): type board commands in plain ASCII; "
        "nothing changed"}},
      {"a carriage return inside",
       "board 0\rplugged\n",
       {"usbuart-emu: line 1 holds U+000D (character 8): type board commands in plain ASCII; "
        "nothing changed"}},
      {"a letter beyond ASCII",
       "board 0 port 0 reads 0xA5 \xC3\xA9\n",
       {"usbuart-emu: line 1 holds U+00E9 (character 27): type board commands in plain ASCII; "
        "nothing changed"}},
      {"a character beyond 16 bits",
       "board 0 \xF0\x9F\x98\x80\n",
       {"usbuart-emu: line 1 holds U+1F600 (character 9): type board commands in plain ASCII; "
        "nothing changed"}},
      {"a byte that is not UTF-8",
       "board 0 \xE9t\xE9\n",
       {"usbuart-emu: line 1 holds the byte E9, which is not UTF-8 (character 9): type board "
        "commands in plain ASCII; nothing changed"}},
      {"UTF-8 cut short at the end",
       "board 0 plugged\n\xE2\x82",
       {"board 0 plugged",
        "usbuart-emu: line 2 holds the byte E2, which is not UTF-8 (character 1): type board "
        "commands in plain ASCII; nothing changed"}},
      {"what is beyond a comment is not looked at",
       "board 0 plugged # \x1b[2J \xFF\0\n",
       {"board 0 plugged"}},
      {"a word that is no number",
       "board 0 fails next x\n",
       {"usbuart-emu: line 1, \"board 0 fails next x\": next takes a whole number from 1 to "
        "1000000, not x; nothing changed"}},
      {"a long word",
       "board 0 fails next " + long_word + "\n",
       {"usbuart-emu: line 1, \"board 0 fails next 7777777777777... (319 characters)\": next "
        "takes a whole number from 1 to 1000000, not 77777777777777777777777777777777... (300 "
        "characters); nothing changed"}},
      {"a word of 100 KB",
       "board 0 fails next " + huge_word + "\n",
       {"usbuart-emu: line 1, \"board 0 fails next 7777777777777... (100019 characters)\": too "
        "long for a board command; nothing changed"}},
      {"a line of 16 MB",
       sixteen_mb + "\nboard 0 plugged\n",
       {"usbuart-emu: line 1, \"77777777777777777777777777777777... (16777216 characters)\": too "
        "long for a board command; nothing changed",
        "board 0 plugged"}},
      {"Ctrl+D, then Enter: the rest is not read",
       "board 0 plugged\n\x04\r\nboard 1 plugged\n",
       {"board 0 plugged", "ends"}},
      {"Ctrl+Z", "\x1A\nboard 1 plugged\n", {"ends"}},
      {"a mark alone", "\xFF\xFE", {}},
      {"bytes that only begin like a mark",
       "\xEF\xBB",
       {"usbuart-emu: line 1 holds the byte EF, which is not UTF-8 (character 1): type board "
        "commands in plain ASCII; nothing changed"}},
  };
  for (const auto& c : cases) {
    // Read whole, and a byte at a time: a read may end anywhere, in a character too.
    for (size_t chunk : {c.bytes.size() + 1, size_t{1}, size_t{512}}) {
      if (chunk == 1 && c.bytes.size() > 200000) continue;
      std::vector<std::string> got = Outcomes(c.bytes, chunk);
      EXPECT_EQ(got, c.outcomes) << c.name << ", read " << chunk << " bytes at a time";
      for (const std::string& said : got) {
        for (char ch : said)
          EXPECT_TRUE(ch >= 0x20 && ch <= 0x7E) << c.name << ": echoed raw: " << said;
      }
    }
  }
}

}  // namespace
