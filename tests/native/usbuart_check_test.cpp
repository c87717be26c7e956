// usbuart-check's portable code, natively: its command line (split as the C runtime splits it,
// plain ASCII only, each form, each refusal), the boards of its default scan from the dialog's
// form, what the plug-in's open and reads say about a board, the lines of a scan, of a board in
// detail and of --set, the step that --set sends, and what a watch shows reading by reading. The
// tool's Windows side only gathers what these take; tests/wine/usbuart_check_test.cpp runs the
// program itself against the emulated board.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/command_line.h"
#include "tests/native/device_fixture.h"
#include "tests/native/fake_kernel32.h"
#include "usbuart-check/arguments.h"
#include "usbuart-check/board.h"
#include "usbuart-check/dialog_range.h"
#include "usbuart-check/one_step.h"
#include "usbuart-check/report.h"
#include "usbuart-check/watch.h"
#include "usbuart-check/words.h"

// Windows words its errors; here a stand-in that names the number.
std::string words::Error(uint32_t error) {
  // The number stands in the text twice, so an expected line such as "text of 1117 (error 1117)"
  // shows which error reached the message, and the comparisons depend on no system's language or
  // wording.
  return "text of " + std::to_string(error) + " (error " + std::to_string(error) + ")";
}

namespace {

using board::Verdict;

// --- the range of the default scan

// The number field's range as the dialog's form description (the DLL's resource) sets it.
dialog_range::Range FormFileRange() {
  // Binary mode hands the parser the bytes as they are stored, with no translation of line ends on
  // a platform that does one.
  std::ifstream file(BROVANT_FORM_DESCRIPTION, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  const std::string form = text.str();
  dialog_range::Range range = {-1, -1};
  // EXPECT and not ASSERT: gtest's ASSERT macros return from the function without a value, which
  // does not compile in a function that returns a Range. A failure is therefore recorded and the
  // range is still returned.
  EXPECT_TRUE(dialog_range::FromForm(form.data(), form.size(), &range)) << BROVANT_FORM_DESCRIPTION;
  return range;
}

// Filled during static initialisation, before main runs, so the file named by the macro must be
// readable at program start. Nearly every parse below takes this range as the default, and
// expected texts are built from it instead of from fixed numbers.
const dialog_range::Range kDialog = FormFileRange();
const dialog_range::Range kWider = {0, 15};  // what the form might offer one day

// Lives in this unnamed namespace, where gtest's own templates cannot look it up, so the tests
// write EXPECT_TRUE(a == b) and print the two bounds themselves. EXPECT_EQ on two ranges would
// need the operator in namespace dialog_range.
bool operator==(const dialog_range::Range& a, const dialog_range::Range& b) {
  return a.first == b.first && a.last == b.last;
}

// Works in two halves: first the range built into the tool must equal the one read from the form
// file, so that a change to the form without a rebuilt tool is noticed; then FromForm is tried on
// small forms written here.
TEST(UsbuartCheckRange, IsTheNumberFieldsMinValueToMaxValue) {
  dialog_range::Range built = {-1, -1};
  ASSERT_TRUE(dialog_range::Dialog(&built));
  EXPECT_TRUE(built == kDialog) << "the form compiled into the tool is not the dialog's form: "
                                << built.first << "-" << built.last;
  struct Case {
    std::string form;
    bool reads;
    // Compared only when reads is true; the refused forms leave it empty.
    dialog_range::Range range;
  };
  const std::string head = "ConfigDlg TConfigDlg  Caption=\"x\"\n";
  // Only SpinEdit1 counts: the MinValue=0 MaxValue=3 of another TSpinEdit in front of it changes
  // nothing, and SpinEdit2 alone is refused. Properties may follow on indented lines. A missing
  // MinValue or MaxValue reads as 0, so MaxValue=4 alone gives 0-4. Equal bounds (3-3) pass; 5
  // above 2, a negative bound and a word in place of a number are refused.
  const Case cases[] = {
      {head + "SpinEdit1 TSpinEdit  Parent=ConfigDlg MinValue=0 MaxValue=15 Value=0\n",
       true,
       {0, 15}},
      {head + "SpinEdit1 TSpinEdit  Parent=ConfigDlg\n  MinValue=2\n  MaxValue=7\n", true, {2, 7}},
      {head + "Other TSpinEdit  MinValue=0 MaxValue=3\nSpinEdit1 TSpinEdit  MaxValue=4\n",
       true,
       {0, 4}},
      {head + "SpinEdit1 TSpinEdit  MinValue=3 MaxValue=3\n", true, {3, 3}},
      {head + "SpinEdit1 TSpinEdit  MinValue=5 MaxValue=2\n", false, {}},
      {head + "SpinEdit1 TSpinEdit  MinValue=-1 MaxValue=9\n", false, {}},
      {head + "SpinEdit1 TSpinEdit  MinValue=0 MaxValue=nine\n", false, {}},
      {head + "SpinEdit2 TSpinEdit  MinValue=0 MaxValue=9\n", false, {}},
  };
  for (const Case& c : cases) {
    dialog_range::Range got = {-1, -1};
    EXPECT_EQ(dialog_range::FromForm(c.form.data(), c.form.size(), &got), c.reads) << c.form;
    if (c.reads) {
      EXPECT_TRUE(got == c.range) << c.form << " gives " << got.first << "-" << got.last;
    }
  }
}

// --- the command line

// The arguments as a line: "scan 0-9", "board 3 watch count 5 set W00=5 W01=0".
std::string Described(const arguments::Arguments& a) {
  // Help and scan are complete here and return at once; only a board's form goes on to the options
  // below. There is no default label, so a compiler that warns about unhandled enumerators can
  // point out a new mode.
  switch (a.mode) {
    case arguments::Mode::kHelp:
      return "help";
    case arguments::Mode::kScan:
      return "scan " + std::to_string(a.boards.first) + "-" + std::to_string(a.boards.last);
    case arguments::Mode::kBoard:
      break;
  }
  std::string text = "board " + std::to_string(a.board);
  if (a.watch) text += " watch";
  // A count of 0 stands for no --count given, which is why it is left out of the text; the parser
  // refuses an explicit 0, so the two cannot be mixed up.
  if (a.count) text += " count " + std::to_string(a.count);
  if (a.set) text += " set";
  const std::vector<std::string> names = arguments::InputNames();
  // Walks the assignments in the order the parser stored them, so the expected texts also pin that
  // order and any repeated pin.
  for (const pin_values::Assigned& v : a.values) {
    std::ostringstream value;
    // A stream prints a double without trailing zeros, 5 as "5" and 2.5 as "2.5", where
    // std::to_string would give "5.000000".
    value << static_cast<double>(v.value);
    text += " " + names[v.channel] + "=" + value.str();
  }
  return text;
}

std::string Scan(const dialog_range::Range& r) {
  return "scan " + std::to_string(r.first) + "-" + std::to_string(r.last);
}

// Parses each argument list and compares the result as one line of text, so that a single string
// checks mode, board, options and values together.
TEST(UsbuartCheckArguments, TakeEachForm) {
  struct Case {
    std::vector<std::string> args;
    std::string parsed;
  };
  // A leading 0x means hexadecimal but a leading 0 does not mean octal: 0x10-020 is 16-20. A
  // group's pattern is spread over its pins from bit 0 up, 5 for a set bit and 0 for a clear one:
  // PU1=0x5 is binary 0101, so PU10 and PU12 get 5. A list shorter than its group fills up with 0.
  // W00=0 followed by W0=0x1 keeps both entries for W00, in that order. A request for help wins
  // even after an unknown option.
  const Case cases[] = {
      {{}, Scan(kDialog)},
      {{"--boards", "3-7"}, "scan 3-7"},
      {{"--boards", "0x10-020"}, "scan 16-20"},
      {{"--boards", "9999-9999"}, "scan 9999-9999"},
      {{"0"}, "board 0"},
      {{"0x1F"}, "board 31"},
      {{"007"}, "board 7"},
      {{"9999"}, "board 9999"},
      {{"3", "--watch"}, "board 3 watch"},
      {{"3", "--watch", "--count", "5"}, "board 3 watch count 5"},
      {{"3", "--count", "5", "--watch"}, "board 3 watch count 5"},
      {{"0", "--set", "W03=5", "IS13=128"}, "board 0 set W03=5 IS13=128"},
      {{"0", "--set", "PU1=0x5"}, "board 0 set PU10=5 PU11=0 PU12=5 PU13=0"},
      {{"0", "--set", "IS1=1,2.5"}, "board 0 set IS10=1 IS11=2.5 IS12=0 IS13=0"},
      {{"0", "--set", "W00=0", "W0=0x1", "--watch"},
       "board 0 watch set W00=0 W00=5 W01=0 W02=0 W03=0 W04=0 W05=0 W06=0 W07=0"},
      {{"0", "--set", "IS00=255", "W10=5", "W11=0"}, "board 0 set IS00=255 W10=5 W11=0"},
      {{"--help"}, "help"},
      {{"-h"}, "help"},
      {{"/?"}, "help"},
      {{"0", "--frobnicate", "/?"}, "help"},
  };
  for (const Case& c : cases) {
    arguments::Arguments parsed;
    std::string error;
    std::string line;
    for (const std::string& a : c.args)
      line += " " + a;
    // ASSERT, because a failed parse leaves nothing worth describing; the error text in the trace
    // says why it failed.
    ASSERT_TRUE(arguments::Parse(c.args, kDialog, &parsed, &error)) << line << ": " << error;
    EXPECT_EQ(Described(parsed), c.parsed) << line;
  }
  arguments::Arguments parsed;
  std::string error;
  // The same empty command line with another default range must scan that range, which shows that
  // the default comes from the parameter and not from a number inside the parser.
  ASSERT_TRUE(arguments::Parse({}, kWider, &parsed, &error));
  EXPECT_EQ(Described(parsed), "scan 0-15") << "the default scan is the dialog's range";
}

// Compares the whole message, not a part of it, so a reworded refusal needs its line here changed
// too. The tails shared by several messages are kept in the strings below.
TEST(UsbuartCheckArguments, RefuseWithOneLineThatNamesTheArgument) {
  const std::string inputs =
      "inputs are W00-W07, W10-W13, PU00-PU07, PU10-PU13, IS00-IS07, IS10-IS13, or the groups "
      "W0, W1, PU0, PU1, IS0, IS1";
  const std::string board = ": a board number is a whole number from 0 to 9999";
  const std::string range =
      ": --boards takes A-B, two board numbers from 0 to 9999 with A not above B, as in 0-15";
  const std::string empty = " is empty (\"\")";
  const std::string level = " is a level: a number from 0 to 255";
  const std::string digital = " is a digital input: a number from 0 to 5 (above 2.5 is high)";
  const std::string pattern = " takes a bit pattern from 0 to ", list = ", or a list of values";
  // Far above the 32 characters that a message quotes of a long argument. The prefix counts
  // towards the 32: "IS00=" is 5 characters, so 27 sevens follow, and the length given is 5 + 5000
  // = 5005.
  const std::string long_value(5000, '7');
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // An empty argument is named by its position, counted from 1, as there is no text to quote. In a
  // list the message names the pin at fault: the nan in IS1=1,nan is the second value, so IS11. A
  // group's pattern is bounded by its pins: 0x100 is 256, above the 255 of eight pins, and 16 is
  // above the 15 of four. "-3" is refused as a board number, "-help" as an option. An option right
  // after --set leaves --set without values.
  const Case cases[] = {
      {{"--frobnicate"},
       "usbuart-check: --frobnicate: unknown option; accepted: --boards A-B, --watch, --count K, "
       "--set PIN=VALUE ..., --help"},
      {{"-help"},
       "usbuart-check: -help: unknown option; accepted: --boards A-B, --watch, "
       "--count K, --set PIN=VALUE ..., --help"},
      {{"x"}, "usbuart-check: x" + board},
      {{"1.5"}, "usbuart-check: 1.5" + board},
      {{"-3"}, "usbuart-check: -3" + board},
      {{"10000"}, "usbuart-check: 10000" + board},
      {{"0", "1"},
       "usbuart-check: 1: one board number at most, before the options; accepted: --boards A-B, "
       "--watch, --count K, --set PIN=VALUE ..., --help"},
      {{""}, "usbuart-check: argument 1" + empty},
      {{"0", ""}, "usbuart-check: argument 2" + empty},
      {{"0", "--set", "W0=1", ""}, "usbuart-check: argument 4" + empty},
      {{"0", "--set", "W08=1"}, "usbuart-check: W08=1: no input or group is called W08; " + inputs},
      {{"0", "--set", "R00=1"}, "usbuart-check: R00=1: no input or group is called R00; " + inputs},
      {{"0", "--set", "IS03=256"}, "usbuart-check: IS03=256: IS03" + level},
      {{"0", "--set", "IS03=-1"}, "usbuart-check: IS03=-1: IS03" + level},
      {{"0", "--set", "IS1=1,nan"}, "usbuart-check: IS1=1,nan: IS11" + level},
      {{"0", "--set", "W00=7"}, "usbuart-check: W00=7: W00" + digital},
      {{"0", "--set", "W13=-0.5"}, "usbuart-check: W13=-0.5: W13" + digital},
      {{"0", "--set", "W0=0x100"}, "usbuart-check: W0=0x100: W0" + pattern + "255" + list},
      {{"0", "--set", "PU1=16"}, "usbuart-check: PU1=16: PU1" + pattern + "15" + list},
      {{"0", "--set", "IS0=1,2,3,4,5,6,7,8,9"},
       "usbuart-check: IS0=1,2,3,4,5,6,7,8,9: IS0 has only 8 pins"},
      {{"0", "--set", "IS00=ten"}, "usbuart-check: IS00=ten: not a number: 'ten' in IS00=ten"},
      {{"0", "--set", "W0"}, "usbuart-check: W0: expected PIN=VALUE, got W0"},
      {{"0", "--set"},
       "usbuart-check: --set: takes one or more PIN=VALUE, as in --set W0=0x5A IS03=128"},
      {{"0", "--set", "--watch"},
       "usbuart-check: --set: takes one or more PIN=VALUE, as in --set W0=0x5A IS03=128"},
      {{"0", "--set", "W0=1", "--watch", "--count", "0"},
       "usbuart-check: --count 0: --count takes a number of readings from 1 to 1000000000"},
      {{"0", "--watch", "--count"},
       "usbuart-check: --count: --count takes a number of readings from 1 to 1000000000"},
      {{"0", "--count", "5"},
       "usbuart-check: --count: counts the readings of --watch, as in usbuart-check 0 --watch "
       "--count 20"},
      {{"--watch"},
       "usbuart-check: --watch: needs the board's number first, as in usbuart-check 0 --watch"},
      {{"--set", "W0=1"},
       "usbuart-check: --set: needs the board's number first, as in usbuart-check 0 --set "
       "W0=0x5A"},
      {{"--boards", "5-3"}, "usbuart-check: 5-3" + range},
      {{"--boards", "3"}, "usbuart-check: 3" + range},
      {{"--boards", "-3-5"}, "usbuart-check: -3-5" + range},
      {{"--boards", "0-10000"}, "usbuart-check: 0-10000" + range},
      {{"--boards"}, "usbuart-check: --boards: takes A-B, as in --boards 0-15"},
      {{"0", "--boards", "0-3"},
       "usbuart-check: --boards: scans a range of boards, so it takes no board number before it"},
      // Long arguments are quoted in part, also where the message repeats them.
      {{long_value},
       "usbuart-check: " + long_value.substr(0, 32) + "... (5000 characters)" + board},
      {{"0", "--set", "IS00=" + long_value},
       "usbuart-check: IS00=" + long_value.substr(0, 27) + "... (5005 characters): IS00" + level},
      {{"0", "--set", "IS00=x" + long_value},
       "usbuart-check: IS00=x" + long_value.substr(0, 26) +
           "... (5006 characters): not a number: 'x" + long_value.substr(0, 31) +
           "... (5001 characters)' in IS00=x" + long_value.substr(0, 26) + "... (5006 characters)"},
      // The punctuation after a long word stays outside the part quoted.
      {{"0", "--set", std::string(78, 'Q') + "=1"},
       "usbuart-check: " + std::string(32, 'Q') +
           "... (80 characters): no input or group is "
           "called " +
           std::string(32, 'Q') + "... (78 characters); " + inputs},
  };
  for (const Case& c : cases) {
    std::string line;
    // Quoted shortens the 5000-character arguments in the trace and keeps an empty one visible.
    for (const std::string& a : c.args)
      line += " " + command_line::Quoted(a);
    arguments::Arguments parsed;
    std::string error;
    // EXPECT lets the loop go on, so the message is compared even when the parser wrongly accepts
    // the line.
    EXPECT_FALSE(arguments::Parse(c.args, kDialog, &parsed, &error)) << line;
    EXPECT_EQ(error, c.message) << line;
  }
}

TEST(UsbuartCheckArguments, TheUsageNamesTheDialogsRange) {
  // Two different ranges go through the same check, so a usage text with fixed board numbers would
  // fail for at least one of them.
  for (const dialog_range::Range& r : {kDialog, kWider}) {
    const std::string usage = arguments::Usage(r);
    const std::string boards = "opens boards " + dialog_range::Words(r) + ", those the component's";
    EXPECT_NE(usage.find(boards), std::string::npos) << usage;
    // Seven characters are "usage:" and its line break, which must come first.
    EXPECT_EQ(usage.compare(0, 7, "usage:\n"), 0) << usage;
  }
}

// --- what a board's open and reads say

seen::Open Opened() { return {true, 0, 0x38}; }
seen::Open NotOpened(uint32_t error) { return {false, error, kernel32::kInvalidHandle}; }

// A read of `port` that brought `returned` answer bytes, the port's byte in the middle.
seen::Exchange Read(int port, uint8_t byte, uint32_t returned = 3) {
  // A smaller `returned` shortens only the count and leaves the byte in the answer array. Code
  // that looked at the array without checking the count would thus show a byte the driver never
  // delivered, and the short-read cases would catch it.
  return {{20, static_cast<uint8_t>(port), 0}, true, 0, returned, {20, byte, 0}};
}
seen::Exchange FailedRead(int port, uint32_t error) {
  // The request is the same as in Read, so a report can still name the port; the answer is empty,
  // with 0 bytes returned and the given error.
  return {{20, static_cast<uint8_t>(port), 0}, false, error, 0, {}};
}
// Both ports get the same time in microseconds; the default of 150 is far below the 10000 above
// which a board counts as slow.
board::Reading Both(seen::Exchange port0, seen::Exchange port1, double us = 150) {
  return {port0, port1, {us, us}};
}
board::Reading Answers(uint8_t port0, uint8_t port1) {
  return Both(Read(0, port0), Read(1, port1));
}

// Feeds Judge pairs of reads and OpenFailed failed opens, and checks both the verdict, which other
// code branches on, and the words shown to the user.
TEST(UsbuartCheckBoard, SaysWhatTheOpenAndTheReadsShow) {
  struct Case {
    board::Look look;
    Verdict verdict;
    std::string words;
  };
  // Slow means strictly above 10000 us: 10001 is called slow, though it prints as 10.00 ms, and
  // 10000 is not. A failed read decides over a short one, as 1 byte from port 0 together with
  // error 1117 or 1167 on port 1 gives kFails. Two of three bytes are enough, since the port's
  // byte is the second; one or none is short. Opens that failed with 2 or 3 are "not there", with
  // 5 "cannot be opened".
  const Case cases[] = {
      {board::Judge(Answers(0xA5, 0x0C)), Verdict::kAnswers,
       "answers: port 0 reads A5, port 1 reads 0C"},
      {board::Judge(Both(Read(0, 0x01), Read(1, 0x02), 10001)), Verdict::kAnswers,
       "answers, slowly: port 0 reads 01, port 1 reads 02; a read took 10.00 ms"},
      {board::Judge(Both(Read(0, 0x01), Read(1, 0x02), 10000)), Verdict::kAnswers,
       "answers: port 0 reads 01, port 1 reads 02"},
      {board::Judge(Both(Read(0, 0), FailedRead(1, 1117))), Verdict::kFails,
       "does not answer: text of 1117 (error 1117)"},
      {board::Judge(Both(Read(0, 0, 1), FailedRead(1, 1167))), Verdict::kFails,
       "does not answer: text of 1167 (error 1167)"},
      {board::Judge(Both(Read(0, 0), Read(1, 0, 1))), Verdict::kShort,
       "answers short: a read brought 1 of 3 answer bytes, without the port's byte"},
      {board::Judge(Both(Read(0, 0, 0), Read(1, 0))), Verdict::kShort,
       "answers short: a read brought 0 of 3 answer bytes, without the port's byte"},
      {board::Judge(Both(Read(0, 0x33, 2), Read(1, 0x0C, 2))), Verdict::kAnswers,
       "answers: port 0 reads 33, port 1 reads 0C"},
      {board::OpenFailed(NotOpened(2)), Verdict::kNotThere, "not there: text of 2 (error 2)"},
      {board::OpenFailed(NotOpened(3)), Verdict::kNotThere, "not there: text of 3 (error 3)"},
      {board::OpenFailed(NotOpened(5)), Verdict::kNoOpen, "cannot be opened: text of 5 (error 5)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.look.words, c.words);
    EXPECT_EQ(c.look.verdict, c.verdict) << c.words;
  }
}

// Summarise counts all reads but takes its times from those that answered; failed and short reads
// count as failed.
TEST(UsbuartCheckBoard, TheRoundTripIsTakenOverTheReadsThatAnswered) {
  struct Case {
    std::vector<board::Timed> reads;
    int failed;
    uint32_t first_error;  // of the first read that did not answer
    double min, median, max;
  };
  // Their 5 us, and the 7 us of the short read, lie below every answered time, so a minimum that
  // took them in would show at once.
  const board::Timed fails = {FailedRead(0, 1117), 5}, gone = {FailedRead(0, 1167), 5};
  const board::Timed short_read = {Read(0, 0, 1), 7};
  auto answered = [](double us) { return board::Timed{Read(0, 0), us}; };
  // With an even number of times the median is the mean of the middle two: 100, 200, 300, 400
  // gives 250, and 120, 180 gives 150. The times are given unsorted, so the code has to order
  // them. The first failure is the first in reading order, not the smallest number: 1117 in the
  // third case, 1167 in the last. Without an answer all three times are 0.
  const Case cases[] = {
      {{answered(300), answered(100), answered(200)}, 0, 0, 100, 200, 300},
      {{answered(400), answered(100), answered(300), answered(200)}, 0, 0, 100, 250, 400},
      {{fails, answered(120), gone, short_read, answered(180)}, 3, 1117, 120, 150, 180},
      {{gone, fails}, 2, 1167, 0, 0, 0},
  };
  for (const Case& c : cases) {
    board::RoundTrip t = board::Summarise(c.reads);
    EXPECT_EQ(t.reads, static_cast<int>(c.reads.size()));
    EXPECT_EQ(t.failed, c.failed);
    EXPECT_EQ(t.min_us, c.min);
    EXPECT_EQ(t.median_us, c.median);
    EXPECT_EQ(t.max_us, c.max);
    // When no read failed the error stays 0, as the first two cases expect.
    EXPECT_EQ(t.first_failure.error, c.first_error);
  }
}

// --- the lines of a scan, a board in detail, and --set

TEST(UsbuartCheckReport, AScanNamesEachBoardThenThoseThatAnswer) {
  const board::Look answers = board::Judge(Answers(0, 0));
  const board::Look absent = board::OpenFailed(NotOpened(2));
  const board::Look fails = board::Judge(Both(FailedRead(0, 1117), Read(1, 0)));
  struct Case {
    dialog_range::Range boards;
    std::vector<report::Scanned> scanned;
    std::string summary;
    int exit_code;
  };
  // A board that opens but refuses its reads is not counted as answering: board 5 is missing from
  // "4, 7". One board "answers", two "answer". The exit code is 0 as soon as one board answers and
  // 1 when none does.
  const Case cases[] = {
      {{0, 2}, {{0, answers}, {1, absent}, {2, absent}}, "1 of boards 0-2 answers: 0", 0},
      {{3, 7},
       {{3, absent}, {4, answers}, {5, fails}, {6, absent}, {7, answers}},
       "2 of boards 3-7 answer: 4, 7",
       0},
      {{2, 2}, {{2, fails}}, "none of boards 2-2 answers", 1},
      {{0, 1}, {{0, absent}, {1, absent}}, "none of boards 0-1 answers", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(report::ScanSummary(c.boards, c.scanned), c.summary);
    EXPECT_EQ(report::ScanExitCode(c.scanned), c.exit_code) << c.summary;
  }
  EXPECT_EQ(report::ScanLine({4, answers}), "board 4: answers: port 0 reads 00, port 1 reads 00");
  EXPECT_EQ(report::ScanLine({1, absent}), "board 1: not there: text of 2 (error 2)");
}

TEST(UsbuartCheckReport, ABoardInDetailShowsEachCallAndWhatToDoNext) {
  const std::string head =
      "board 0: \\\\.\\usbuart_0, opened as the plug-in opens it (write only, shared for writing)";
  // The fields are the board's number, its open, the reading, the look and the round trip. The
  // look is filled in afterwards by Judge from that same reading, so the two cannot contradict
  // each other.
  report::Detail present = {0, Opened(), Both(Read(0, 0xA5), Read(1, 0x0C), 626), {}, {}};
  present.look = board::Judge(present.reading);
  // 150.4 is shown as 150, and the steps are worked out from the rounded figure so that a reader
  // can check them: 1000000 / (2 x 150) = 3333 and 1000000 / (18 x 150) = 370. The unrounded
  // median would give 3324 and 369.
  present.round_trip = {300, 0, {}, 122, 150.4, 382};  // the steps come from "150 us"
  report::Detail some_fail = present;
  // Here the median is 200: 1000000 / 400 = 2500, and 1000000 / 3600 = 277.8 is shown as 278, so
  // the result is rounded and not cut off.
  some_fail.round_trip = {300, 2, FailedRead(0, 1117), 122, 200, 382};
  report::Detail none_answer = present;
  // All 7 reads failed, so the times are 0. The report must then leave out the steps per second,
  // which would divide by that median.
  none_answer.round_trip = {7, 7, FailedRead(0, 1167), 0, 0, 0};
  // The board could not be opened, so there is no reading to judge and the look comes from
  // OpenFailed.
  report::Detail absent = {3, NotOpened(2), {}, board::OpenFailed(NotOpened(2)), {}};
  report::Detail failing = {
      0, Opened(), Both(FailedRead(0, 1117), FailedRead(1, 1117), 40), {}, {}};
  failing.look = board::Judge(failing.reading);
  struct Case {
    std::string name;
    report::Detail detail;
    dialog_range::Range dialog;
    std::vector<std::string> lines;
    int exit_code;
  };
  // The last line judges the single read of each port, and so does the exit code: even with no
  // answer in the round trip it stays 0. The two boards that fail get advice after that line and
  // no round trip. The absent board is given kWider, so that "boards 0 to 15" in its advice has to
  // come from the range passed in.
  const Case cases[] = {
      {"present",
       present,
       kDialog,
       {head, "  open      done, handle 0x00000038", "  port0->   answers A5, 3 bytes, in 626 us",
        "  port1->   answers 0C, 3 bytes, in 626 us",
        "  round trip over 300 reads of port 0: min 122 us, median 150 us, max 382 us",
        "  steps per second in the host at that median: 3333 when no input changes (2 round "
        "trips),",
        "  370 when every input changes (18)",
        "board 0: answers: port 0 reads A5, port 1 reads 0C"},
       0},
      {"some reads of the round trip fail",
       some_fail,
       kDialog,
       {head, "  open      done, handle 0x00000038", "  port0->   answers A5, 3 bytes, in 626 us",
        "  port1->   answers 0C, 3 bytes, in 626 us",
        "  round trip over 300 reads of port 0: 2 did not answer (the first failed: text of 1117 "
        "(error 1117)); of the others min 122 us, median 200 us, max 382 us",
        "  steps per second in the host at that median: 2500 when no input changes (2 round "
        "trips),",
        "  278 when every input changes (18)",
        "board 0: answers: port 0 reads A5, port 1 reads 0C"},
       0},
      {"no read of the round trip answers",
       none_answer,
       kDialog,
       {head, "  open      done, handle 0x00000038", "  port0->   answers A5, 3 bytes, in 626 us",
        "  port1->   answers 0C, 3 bytes, in 626 us",
        "  round trip over 7 reads of port 0: none answered (the first failed: text of 1167 (error "
        "1167))",
        "board 0: answers: port 0 reads A5, port 1 reads 0C"},
       0},
      {"absent",
       absent,
       kWider,
       {"board 3: \\\\.\\usbuart_3, opened as the plug-in opens it (write only, shared for "
        "writing)",
        "  open      failed: text of 2 (error 2)", "board 3: not there: text of 2 (error 2)",
        "Windows has no \\\\.\\usbuart_3: the board is not plugged in, its driver is not "
        "installed,",
        "or the board has another number (usbuart-check alone looks at boards 0 to 15)"},
       1},
      {"failing",
       failing,
       kDialog,
       {head, "  open      done, handle 0x00000038",
        "  port0->   failed: text of 1117 (error 1117), in 40 us",
        "  port1->   failed: text of 1117 (error 1117), in 40 us",
        "board 0: does not answer: text of 1117 (error 1117)",
        "the board's driver refuses the requests: unplug the board and plug it in again"},
       1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(report::DetailLines(c.detail, c.dialog), c.lines) << c.name;
    EXPECT_EQ(report::DetailExitCode(c.detail), c.exit_code) << c.name;
  }
}

// Builds one successful step and changes copies of it in a single place each, so that a difference
// in the lines has only one possible cause.
TEST(UsbuartCheckReport, SetListsEachRequestThenThePins) {
  // A request that got through has its own three bytes as the answer here. The report shows {21,
  // 0, 0x5A} as port0<-5A and {23, 3, 0x80} as reg3<-80.
  const seen::Exchange write = {{21, 0, 0x5A}, true, 0, 3, {21, 0, 0x5A}};
  const seen::Exchange level = {{23, 3, 0x80}, true, 0, 3, {23, 3, 0x80}};
  // The fields are the board, its open, the inputs named, the exchanges in the order sent, and the
  // two bytes shown as pins. Index 1 of the exchanges is the write to port 0 and index 3 the read
  // of port 1; the changes below rely on these positions.
  report::Sent sent = {
      0, Opened(), {"IS03", "W0"}, {level, write, Read(0, 0x5A), Read(1, 0x0C)}, {0x5A, 0x0C}};
  report::Sent failed = sent;
  failed.exchanges[1] = {{21, 0, 0x5A}, false, 1117, 0, {}};
  failed.shown[0] = 0;
  // Only the count of returned bytes differs from the good step. Two bytes are too few for a
  // write, which needs all three, while a read becomes short only at one.
  report::Sent short_write = sent, short_read = sent;
  short_write.exchanges[1].returned = 2;
  short_read.exchanges[3] = Read(1, 0x0C, 1);
  report::Sent port_byte_only = sent;  // a read needs its answer's first two bytes
  port_byte_only.exchanges[3] = Read(1, 0x0C, 2);
  report::Sent absent = {3, NotOpened(2), {}, {}, {}};
  const std::string names = "R07 R06 R05 R04 R03 R02 R01 R00  R13 R12 R11 R10";
  EXPECT_EQ(
      report::SentLines(sent),
      (std::vector<std::string>{
          "board 0: opened \\\\.\\usbuart_0",
          "sent as the plug-in sends it for IS03, W0, then both ports read:", "  reg3<-80    done",
          "  port0<-5A   done", "  port0->     answers 5A", "  port1->     answers 0C", names,
          "  0   1   0   1   1   0   1   0    1   1   0   0"}));
  EXPECT_EQ(report::SentExitCode(sent), 0);
  std::vector<std::string> lines = report::SentLines(failed);
  // Two opening lines, four requests and two pin rows make eight; the ninth is the closing remark
  // that appears when a request failed. ASSERT guards the fixed indices used next.
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[3], "  port0<-5A   failed: text of 1117 (error 1117)");
  EXPECT_EQ(lines[8], "board 0: not every request got through (see above)");
  EXPECT_EQ(report::SentExitCode(failed), 1);
  for (const auto& [shortened, line] :
       {std::pair(short_write, "  port0<-5A   answered 2 of 3 bytes"),
        std::pair(short_read, "  port1->     answered 1 of 3 bytes")}) {
    lines = report::SentLines(shortened);
    ASSERT_EQ(lines.size(), 9u) << line;
    // Searched for and not indexed, because the write stands at index 3 and the read at index 5.
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
    EXPECT_EQ(lines[8], "board 0: not every request got through (see above)");
    EXPECT_EQ(report::SentExitCode(shortened), 1) << line;
  }
  // Two bytes in a read's answer must give the same report as three, with no "answered 2 of 3" and
  // no closing remark.
  EXPECT_EQ(report::SentLines(port_byte_only), report::SentLines(sent));
  EXPECT_EQ(report::SentExitCode(port_byte_only), 0);
  EXPECT_EQ(report::SentLines(absent),
            (std::vector<std::string>{"board 3: not there: text of 2 (error 2); nothing sent"}));
  EXPECT_EQ(report::SentExitCode(absent), 1);
}

TEST(UsbuartCheckWords, PinRowsShowEachPortsBitsUnderTheirNames) {
  EXPECT_EQ(words::PinNames(), "R07 R06 R05 R04 R03 R02 R01 R00  R13 R12 R11 R10");
  struct Case {
    uint8_t port0, port1;
    std::string row;
  };
  // The highest bit stands on the left, matching R07 to R00: 0x5A is 0101 1010. Port 1 has only
  // four pins, so its upper half is dropped and 0xF0 shows four zeros.
  const Case cases[] = {
      {0x5A, 0x0C, "  0   1   0   1   1   0   1   0    1   1   0   0"},
      {0x01, 0x08, "  0   0   0   0   0   0   0   1    1   0   0   0"},
      {0x80, 0x01, "  1   0   0   0   0   0   0   0    0   0   0   1"},
      {0xFF, 0xF0, "  1   1   1   1   1   1   1   1    0   0   0   0"},
  };
  // int{} makes the trace print numbers; a uint8_t would be streamed as a character.
  for (const Case& c : cases)
    EXPECT_EQ(words::PinBits(c.port0, c.port1), c.row) << int{c.port0} << " " << int{c.port1};
}

// --- the step --set sends

class UsbuartCheckSet : public DeviceTest {};

// Takes the whole path of --set: the line is parsed, the values go to Prepare, Run sends the step,
// and the requests are read back from the fake kernel's log and compared in order. An extra,
// missing or reordered request fails the case.
TEST_F(UsbuartCheckSet, SendsWhatThePluginSendsForTheInputsNamed) {
  struct Case {
    std::vector<std::string> values;    // after --set
    std::vector<std::string> requests;  // to the board, the two reads last
    // W and PU inputs are named by their group even when a single pin was set, IS inputs one by
    // one, in the order of the command line.
    std::vector<std::string> named;     // as the tool names them
    uint8_t shown0, shown1;             // what the outputs show afterwards
  };
  const std::vector<std::string> reads = {"port0->", "port1->"};
  // Takes the list by value, so appending the two reads does not touch the caller's.
  auto then_reads = [&](std::vector<std::string> r) {
    r.insert(r.end(), reads.begin(), reads.end());
    return r;
  };
  // The order sent does not follow the command line: reg16 and reg17 go first, then the level
  // registers in rising order, then the ports. PU bits go out inverted within their width: 0x3 of
  // four becomes 0C, 0xF0 becomes 0F, 0 becomes FF. Levels are rounded: 2.5 goes out as 02, 254.5
  // as FE, 254.6 as FF. A W pin is high only above 2.5, so 2.5 and 2.6 give port0<-02. For a pin
  // named twice the later value counts.
  const Case cases[] = {
      {{"W0=0x5A"}, then_reads({"port0<-5A"}), {"W0"}, 0x5A, 0},
      {{"IS03=128"}, then_reads({"reg3<-80"}), {"IS03"}, 0, 0},
      {{"PU1=0x3"}, then_reads({"reg17<-0C"}), {"PU1"}, 0, 0},
      {{"W13=5"}, then_reads({"port1<-08"}), {"W1"}, 0, 0x8},
      {{"W1=0x9", "IS1=200,100", "PU0=0xF0"},
       then_reads({"reg16<-0F", "reg8<-C8", "reg9<-64", "reg10<-00", "reg11<-00", "port1<-09"}),
       {"W1", "IS10", "IS11", "IS12", "IS13", "PU0"},
       0,
       0x9},
      {{"IS07=3", "IS00=2.5", "IS13=254.5", "IS12=254.6"},
       then_reads({"reg0<-02", "reg7<-03", "reg10<-FF", "reg11<-FE"}),
       {"IS07", "IS00", "IS13", "IS12"},
       0,
       0},
      {{"W00=2.5", "W01=2.6"}, then_reads({"port0<-02"}), {"W0"}, 0x02, 0},
      {{"W00=5", "W0=0x2"}, then_reads({"port0<-02"}), {"W0"}, 0x02, 0},
      {{"W0=0", "W1=0", "PU0=0", "PU1=0"},
       then_reads({"reg16<-FF", "reg17<-0F", "port0<-00", "port1<-00"}),
       {"W0", "W1", "PU0", "PU1"},
       0,
       0},
  };
  for (const Case& c : cases) {
    std::string line = "--set";
    for (const std::string& v : c.values)
      line += " " + v;
    std::vector<std::string> args = {"0", "--set"};
    args.insert(args.end(), c.values.begin(), c.values.end());
    arguments::Arguments parsed;
    std::string error;
    // Stops before anything is opened; a step prepared from values that did not parse would prove
    // nothing.
    ASSERT_TRUE(arguments::Parse(args, kDialog, &parsed, &error)) << line << ": " << error;

    // Called for each case, since the loop runs them all inside one test and the fixture's own
    // set-up runs only once. The board has to be added before OpenDevice can find it.
    BackToLoadState();
    fake_kernel32::AddBoard(0);
    const kernel32::Handle h = USB_In_Out::OpenDevice(0);
    one_step::Step step;
    one_step::Prepare(parsed.values, h, &step);
    // Taken after the open and Prepare and just before Run, so the list compared below holds only
    // what Run itself sent.
    const size_t from = fake_kernel32::Calls().size();
    one_step::Run(&step);
    std::vector<std::string> sent;
    for (const auto& call :
         fake_kernel32::CallsOf(fake_kernel32::CallKind::DeviceIoControl, from)) {
      // Each request must go through the handle given to Prepare.
      EXPECT_EQ(call.handle, h) << line;
      sent.push_back(words::Request(call.request));
    }
    EXPECT_EQ(sent, c.requests) << line;
    EXPECT_EQ(step.named, c.named) << line;
    // Both ports are compared for every case, so a write to one that showed up on the other would
    // be noticed.
    EXPECT_EQ(one_step::Shown(step, pins::R0), c.shown0) << line;
    EXPECT_EQ(one_step::Shown(step, pins::R1), c.shown1) << line;
    USB_In_Out::CloseDevice(h);
  }
}

// --- a watch, reading by reading

// A reading, as the tool's Windows side takes it: "5A 0C" (both ports answer these bytes),
// "absent" (the open fails: no such board), "fails" (the board's driver refuses the reads).
std::pair<board::Look, board::Reading> Reading(const std::string& what) {
  // There is no reading when the open failed; the empty one only fills the pair.
  if (what == "absent") return {board::OpenFailed(NotOpened(2)), {}};
  if (what == "fails") {
    board::Reading r = Both(FailedRead(0, 1167), FailedRead(1, 1167));
    return {board::Judge(r), r};
  }
  // The two hexadecimal digits at position 0 are port 0 and those at position 3 are port 1, with
  // the space between them skipped. The text must have exactly this form.
  board::Reading r = Answers(static_cast<uint8_t>(std::stoul(what.substr(0, 2), nullptr, 16)),
                             static_cast<uint8_t>(std::stoul(what.substr(3, 2), nullptr, 16)));
  return {board::Judge(r), r};
}

// What a reading shows: its message, then "row N 5A 0C" for a row that differs from the one
// before, "same N" for one that does not, or "nothing".
std::string Described(const watch::Shown& s) {
  // The row's bytes are added only when it changed, and " / " only when a message stands before
  // it, so "board 0 answers again / row 5 5A 00" is a reading that showed both.
  std::string text = s.message;
  if (s.row) {
    text += (text.empty() ? "" : " / ") + std::string(s.changed ? "row " : "same ") +
            std::to_string(s.reading) +
            (s.changed ? " " + words::Hex(s.ports[0]) + " " + words::Hex(s.ports[1]) : "");
  }
  return text.empty() ? "nothing" : text;
}

// Feeds readings one at a time as the tool's loop would, with no clock, and checks what each one
// shows, when the watch is done and how it sums up.
TEST(UsbuartCheckWatch, ShowsEachChangeAndEndsAfterTheReadingsCounted) {
  const std::string again = "; trying again every 50 ms";
  struct Case {
    std::string name;
    // 0 means no limit; the watch then goes on until it is stopped from outside.
    long count;
    std::vector<std::string> readings;
    std::vector<std::string> shown;
    std::string end;
    int exit_code;
  };
  // A loss is reported once: going on from error 1167 to "absent" shows nothing more. Readings
  // without an answer still take a number, so the board comes back at row 5, and 5A 00 is shown
  // again there although row 1 had the same bytes. "Again" and "stopped answering" appear only if
  // the board had answered before. One answered reading is enough for exit code 0.
  const Case cases[] = {
      {"steady, then a change",
       3,
       {"5A 0C", "5A 0C", "A5 0C"},
       {"row 1 5A 0C", "same 2", "row 3 A5 0C"},
       "watched board 0 for 3 readings, all answered",
       0},
      {"pulled and plugged back",
       0,
       {"5A 00", "fails", "absent", "absent", "5A 00", "5A 01"},
       {"row 1 5A 00", "board 0 stopped answering: text of 1167 (error 1167)" + again, "nothing",
        "nothing", "board 0 answers again / row 5 5A 00", "row 6 5A 01"},
       "watched board 0 for 6 readings, 3 answered",
       0},
      {"absent at first",
       4,
       {"absent", "absent", "00 00", "00 00"},
       {"board 0: not there: text of 2 (error 2)" + again, "nothing",
        "board 0 answers / row 3 00 00", "same 4"},
       "watched board 0 for 4 readings, 2 answered",
       0},
      {"absent throughout: the count still ends it",
       2,
       {"absent", "absent"},
       {"board 0: not there: text of 2 (error 2)" + again, "nothing"},
       "watched board 0 for 2 readings, none answered",
       1},
      {"Ctrl+C before the first reading",
       0,
       {},
       {},
       "watched board 0 for 0 readings, none answered",
       1},
      {"failing from the start",
       1,
       {"fails"},
       {"board 0: does not answer: text of 1167 (error 1167)" + again},
       "watched board 0 for 1 reading, none answered",
       1},
  };
  for (const Case& c : cases) {
    watch::Watch w = watch::Start(0, c.count);
    std::vector<std::string> shown;
    for (size_t i = 0; i < c.readings.size(); ++i) {
      // Asked before each reading, the last one included, so a watch that stopped one reading
      // early would fail here.
      EXPECT_FALSE(watch::Done(w)) << c.name << ": done before reading " << i + 1;
      auto [look, reading] = Reading(c.readings[i]);
      shown.push_back(Described(watch::Take(&w, look, reading)));
    }
    EXPECT_EQ(shown, c.shown) << c.name;
    // The counted cases list exactly as many readings as their count, so the watch must be done by
    // now; without a count it must not be, however many readings it took.
    EXPECT_EQ(watch::Done(w), c.count != 0) << c.name;
    EXPECT_EQ(watch::End(w), c.end) << c.name;
    EXPECT_EQ(watch::ExitCode(w), c.exit_code) << c.name;
  }
}

// Sends the same four readings to both kinds of output and compares the complete text, including
// line ends and carriage returns.
TEST(UsbuartCheckWatch, AConsoleRedrawsTheLatestRowAFileGetsEachChange) {
  const std::vector<std::string> readings = {"5A 0C", "5A 0C", "fails", "5A 0C"};
  // The reading's number is set to the right in 7 columns, then come two spaces and the pin row,
  // which places the bits under the names after "reading  " in the heading.
  const std::string row1 = "      1    0   1   0   1   1   0   1   0    1   1   0   0";
  const std::string row2 = "      2    0   1   0   1   1   0   1   0    1   1   0   0";
  const std::string row4 = "      4    0   1   0   1   1   0   1   0    1   1   0   0";
  const std::string lost =
      "board 0 stopped answering: text of 1167 (error 1167); trying again every 50 ms";
  struct Case {
    bool console;
    std::string text;
  };
  // In a file each row ends with a line break and the unchanged reading 2 is left out. On a
  // console a row begins with a carriage return and has no line break, so row 2 overwrites row 1;
  // whatever follows, a message or the closing line, must first break the line or it would be
  // written over the row.
  const Case cases[] = {
      {false, "watching board 0: both ports every 50 ms, until Ctrl+C or 4 readings\nreading  " +
                  words::PinNames() + "\n" + row1 + "\n" + lost + "\nboard 0 answers again\n" +
                  row4 + "\nwatched board 0 for 4 readings, 3 answered\n"},
      {true, "watching board 0: both ports every 50 ms, until Ctrl+C or 4 readings\nreading  " +
                 words::PinNames() + "\n\r" + row1 + "\r" + row2 + "\n" + lost +
                 "\nboard 0 answers again\n\r" + row4 +
                 "\nwatched board 0 for 4 readings, 3 answered\n"},
  };
  for (const Case& c : cases) {
    // One Screen serves the whole watch and is passed by pointer to each call of Text, because
    // whether a line break is still owed depends on what the call before wrote. A new Screen for
    // each reading would lose that.
    watch::Screen screen = {c.console, false};
    watch::Watch w = watch::Start(0, 4);
    std::string text = watch::Text(&screen, watch::Head(w));
    for (const std::string& r : readings) {
      auto [look, reading] = Reading(r);
      text += watch::Text(&screen, watch::Take(&w, look, reading));
    }
    text += watch::Text(&screen, watch::End(w));
    EXPECT_EQ(text, c.text) << (c.console ? "console" : "file");
  }
}

}  // namespace
