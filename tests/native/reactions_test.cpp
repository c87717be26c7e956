// usbuart-emu's own language and what it does: conditions read (taken, or refused with the
// column and what was expected there) and judged against a board as its log leaves it, times,
// the lines of reactions and of a test file, the `when` reactions' edges and the commands they
// make due, a test's run against streams of records (pass, fail, a wait that runs out, the host
// that never opened the board, the messages), the session that carries them, and the JUnit
// report.
#include "virtual-board/usbuart-emu/reactions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/native/run_clock.h"
#include "virtual-board/usbuart-emu/condition.h"
#include "virtual-board/usbuart-emu/junit.h"
#include "virtual-board/usbuart-emu/session.h"
#include "virtual-board/usbuart-emu/step_words.h"
#include "virtual-board/usbuart-emu/steps.h"
#include "virtual-board/usbuart-emu/test_runner.h"

namespace {

using virtual_board::BoardNow;
using virtual_board::Condition;
using virtual_board::Instruction;
using virtual_board::Refusal;

using run_test::kMs;
using run_test::kNotConnected;
using run_test::kStart;

// The tests count in milliseconds from kStart, while records, deadlines and due times are
// absolute. Expected texts such as "0.100" are therefore At(100) seen from the start of the run.
uint64_t At(uint64_t ms) { return kStart + ms * kMs; }

// --- records as the driver logs them

EmuRecord Record(uint16_t kind, uint16_t board, uint64_t ms, uint32_t file = 1) {
  // The record starts zeroed, so a field that a builder does not set is 0 and not left to chance.
  // Builders that pass no `file` get id 1, which puts a test's opens, requests and closes on the
  // same handle.
  EmuRecord r = {};
  r.kind = kind;
  r.board = board;
  r.file_id = file;
  r.time = At(ms);
  return r;
}

// Builds the record of a three-byte request: command, address, value. A status other than 0 leaves
// `information` and the response at zero, since a failed request brings nothing back; `answer`
// counts for command 20 alone.
EmuRecord Request(uint16_t board, uint64_t ms, uint8_t command, uint8_t address, uint8_t value,
                  uint8_t answer = 0, int32_t status = 0) {
  EmuRecord r = Record(EMU_RECORD_REQUEST, board, ms);
  r.code = EMU_BOARD_REQUEST_CODE;
  r.in_size = r.out_size = 3;
  r.request[0] = command;
  r.request[1] = address;
  r.request[2] = value;
  r.status = status;
  if (status == 0) {
    r.information = 3;
    r.response[0] = command;
    // A port read (command 20) puts the byte it read in the place of the address; the other
    // commands get their address back. Read(0, 60, 0, 0x58) thus has the request 20, 0, 0 and the
    // response 20, 0x58, 0.
    r.response[1] = command == 20 ? answer : address;
    r.response[2] = value;
  }
  return r;
}

// Command 21 writes `byte` to a port, which is how the W pins get their values: port 0 carries W0
// and port 1 carries W1.
EmuRecord Write(uint16_t board, uint64_t ms, int port, uint8_t byte) {
  return Request(board, ms, 21, static_cast<uint8_t>(port), byte);
}
// Command 20 reads a port. The value byte is sent as 0, and `answer` is what a condition on R0 or
// R1 then sees.
EmuRecord Read(uint16_t board, uint64_t ms, int port, uint8_t answer) {
  return Request(board, ms, 20, static_cast<uint8_t>(port), 0, answer);
}
// Command 23 sets register `n`. In Sample, register 2 takes the level of IS02 as it is, and
// register 16 takes the complement of PU0.
EmuRecord Register(uint16_t board, uint64_t ms, int n, uint8_t byte) {
  return Request(board, ms, 23, static_cast<uint8_t>(n), byte);
}
// A read of port 0 that fails. Its response bytes stay 0, so a fold that took them for an answer
// would turn R0 into 0, which the conditions below would notice.
EmuRecord Failed(uint16_t board, uint64_t ms) {
  return Request(board, ms, 20, 0, 0, 0, kNotConnected);
}
EmuRecord Opened(uint16_t board, uint64_t ms) { return Record(EMU_RECORD_OPEN, board, ms); }
EmuRecord Closed(uint16_t board, uint64_t ms) { return Record(EMU_RECORD_CLOSE, board, ms); }

// Boards 0 and 1 plugged; on board 0 a host has written W0=5A W1=3, PU0=F0 (register 16 takes
// its complement), IS02=100, read R0=58, and holds the board open.
void Sample(BoardNow* boards) {
  // Resetting the whole array leaves the boards from 2 up unplugged, which the case "board 2 is
  // not plugged" relies on.
  for (int b = 0; b < EMU_BOARD_COUNT; ++b)
    boards[b] = BoardNow();
  // Plugging must come before the records: it makes everything about a board unknown, so it would
  // wipe what was folded earlier.
  virtual_board::Plugged(&boards[0]);
  virtual_board::Plugged(&boards[1]);
  // Register 16 gets 0x0F, so PU0 is its complement 0xF0: PU04 is 1 and PU03 is 0. PU1, IS13 and
  // port 1's reads are left out on purpose of the list, so conditions on them have no value to
  // look at.
  for (const EmuRecord& r : {Opened(0, 10), Register(0, 20, 16, 0x0F), Register(0, 30, 2, 100),
                             Write(0, 40, 0, 0x5A), Write(0, 50, 1, 0x3), Read(0, 60, 0, 0x58)}) {
    virtual_board::Fold(&boards[0], r);
  }
}

// A condition read whole from `text`, or why not.
bool ReadWhole(const std::string& text, Condition* c, std::string* why) {
  // `at` counts words and is moved on by ReadCondition past those it used. The size plus 1 is the
  // column just after the text, where a missing word is reported: "W03 is" has six characters, so
  // its refusal names column 7.
  const std::vector<virtual_board::Word> words = virtual_board::Split(text);
  size_t at = 0;
  Refusal refusal;
  if (!virtual_board::ReadCondition(words, &at, text.size() + 1, c, &refusal)) {
    *why = virtual_board::Explained(refusal);
    return false;
  }
  // ReadCondition may stop before the last word, because in a step a condition is followed by
  // others, such as `within 1 s`. A text that should be a condition and nothing more needs this
  // check of its own.
  if (at != words.size()) {
    *why = "words left after the condition";
    return false;
  }
  // A condition that names no board has -1 there until it is resolved, here to board 0; "board 1
  // W0 is 0" keeps its 1. Callers index the boards with the result, so this has to come first.
  virtual_board::Resolve(c, 0);
  return true;
}

// --- conditions

// Each form against the sample board: whether it holds, and when it does not, what it says.
TEST(Conditions, EachFormHoldsOrSaysWhatTheBoardHadInPinNames) {
  BoardNow boards[EMU_BOARD_COUNT];
  Sample(boards);
  // A mismatch names the pins that differ. W0 is 5A, 0b01011010; against FA, 0b11111010, bits 5
  // and 7 differ, hence "W05 is 0, W07 is 0". An x in a pattern leaves its bit out of the
  // comparison. `above` and `below` are strict: a level of 100 is neither above nor below 100. A
  // board that is plugged and has no open on record counts as closed, while a pin without a record
  // has no value at all.
  const struct {
    const char* condition;
    const char* mismatch;  // null: it holds
  } cases[] = {
      {"W0 is 0x5A", nullptr},
      {"W0 is 90", nullptr},
      {"W0 is 0b0101xxxx", nullptr},
      {"W0 is 0b01011010", nullptr},
      {"W0 is 0b1xxxxxxx", "expected W0 = 0b1xxxxxxx, got 5A: W07 is 0"},
      {"W0 is 0xFA", "expected W0 = FA, got 5A: W05 is 0, W07 is 0"},
      {"W0 is not 0x5A", "expected W0 other than 5A, got 5A"},
      {"W0 is not 0x5B", nullptr},
      {"W03 is 1", nullptr},
      {"W03 is 0", "expected W03 = 0, got 1"},
      {"W02 is not 1", nullptr},
      {"W02 is not 0", "expected W02 other than 0, got 0"},
      {"W1 is 3", nullptr},
      {"W1 is 0xF", "expected W1 = F, got 3: W12 is 0, W13 is 0"},
      {"W11 is 1", nullptr},
      {"PU0 is 0xF0", nullptr},
      {"PU04 is 1", nullptr},
      {"PU03 is 1", "expected PU03 = 1, got 0"},
      {"PU1 is 0",
       "expected PU1 = 0, got nothing: the host has not set PU1 since board 0 was "
       "plugged"},
      {"IS02 above 99", nullptr},
      {"IS02 above 100", "expected IS02 above 100, got 100"},
      {"IS02 below 101", nullptr},
      {"IS02 below 100", "expected IS02 below 100, got 100"},
      {"IS02 is 100", nullptr},
      {"IS02 is not 100", "expected IS02 other than 100, got 100"},
      {"IS13 is 0",
       "expected IS13 = 0, got nothing: the host has not set IS13 since board 0 was "
       "plugged"},
      {"R0 is 0x58", nullptr},
      {"R0 is 0x5A", "expected R0 = 5A, got 58: R01 is 0"},
      {"R10 is 1",
       "expected R10 = 1, got nothing: the host has not read port 1 since board 0 "
       "was plugged"},
      // Not known is not 0 either: "is not" does not hold.
      {"R10 is not 1",
       "expected R10 other than 1, got nothing: the host has not read port 1 "
       "since board 0 was plugged"},
      {"board 0 opened", nullptr},
      {"board 0 closed", "expected board 0 closed, got opened (1 handle open)"},
      {"board 0 request failed",
       "expected board 0 request failed, got a latest request that "
       "succeeded"},
      {"board 0 W0 is 0x5A", nullptr},
      {"board 1 W0 is 0",
       "expected board 1 W0 = 00, got nothing: the host has not written port "
       "0 since board 1 was plugged"},
      {"board 1 closed", nullptr},
      {"board 2 W03 is 1", "expected board 2 W03 = 1, got nothing: board 2 is not plugged"},
  };
  for (const auto& k : cases) {
    Condition c;
    std::string why;
    // The test stops here on a refusal, because the next lines use c.board as an index and a
    // condition that was not read has none resolved.
    ASSERT_TRUE(ReadWhole(k.condition, &c, &why)) << k.condition << ": " << why;
    const bool holds = virtual_board::Holds(c, boards[c.board]);
    EXPECT_EQ(holds, k.mismatch == nullptr) << k.condition;
    // Mismatch explains a condition that does not hold, so it is asked for in those rows alone.
    if (k.mismatch) {
      EXPECT_EQ(virtual_board::Mismatch(c, boards[c.board]), k.mismatch);
    }
  }
}

// A failed request, a close, a board plugged again and records lost each move what a condition
// sees.
TEST(Conditions, FollowTheBoardRecordByRecord) {
  // The rows below form one story and cannot be reordered: each starts from the board as the
  // previous one left it. A null `change` looks at that same state again through another
  // condition.
  BoardNow boards[EMU_BOARD_COUNT];
  Sample(boards);
  // The conditions are judged against this one board, whichever board they name, so a new row has
  // to be about board 0.
  BoardNow& b = boards[0];
  const struct {
    const char* step;
    // The steps are lambdas without captures, which convert to plain function pointers; they reach
    // the board through the argument alone.
    void (*change)(BoardNow*);
    const char* condition;
    bool holds;
  } cases[] = {
      {"a read that fails", [](BoardNow* n) { virtual_board::Fold(n, Failed(0, 100)); },
       "board 0 request failed", true},
      {"keeps the byte it did not read", nullptr, "R0 is 0x58", true},
      {"a request that succeeds", [](BoardNow* n) { virtual_board::Fold(n, Read(0, 110, 1, 9)); },
       "board 0 request failed", false},
      {"R1 reads the low four bits", nullptr, "R1 is 9", true},
      {"a close", [](BoardNow* n) { virtual_board::Fold(n, Closed(0, 120)); }, "board 0 closed",
       true},
      {"what was written stays known", nullptr, "W0 is 0x5A", true},
      {"plugged again", [](BoardNow* n) { virtual_board::Plugged(n); }, "W0 is 0x5A", false},
      {"and written again", [](BoardNow* n) { virtual_board::Fold(n, Write(0, 130, 0, 0x5A)); },
       "W0 is 0x5A", true},
      {"records lost", [](BoardNow* n) { virtual_board::Forget(n); }, "W0 is not 0x5A", false},
  };
  for (const auto& k : cases) {
    // After Plugged and after Forget the earlier 0x5A is gone. The last row asks for "is not 0x5A"
    // and still expects false, because an unknown value satisfies neither form.
    if (k.change) k.change(&b);
    Condition c;
    std::string why;
    ASSERT_TRUE(ReadWhole(k.condition, &c, &why)) << why;
    EXPECT_EQ(virtual_board::Holds(c, b), k.holds) << k.step << ": " << k.condition;
  }
  // The board still stands as Forget left it. The text must give lost records as the reason, not
  // the plugging, so the state has to remember why it knows nothing.
  Condition c;
  std::string why;
  ASSERT_TRUE(ReadWhole("W0 is 1", &c, &why));
  EXPECT_EQ(virtual_board::Mismatch(c, b),
            "expected W0 = 01, got nothing: the host has not written port 0 since the driver's "
            "log lost records");
}

// What is not a condition is refused where it goes wrong, saying what would be taken there.
TEST(Conditions, AMistakeIsRefusedAtItsColumnSayingWhatWasExpected) {
  // Two rows share this list, as both fail before anything is read: one at a name that does not
  // exist, the other on an empty text.
  const char kNames[] =
      "a pin's name as the pin table gives it (W03, PU05, IS02, R10), a group's (W0, PU1, R0), or "
      "board N";
  // Columns count from 1 and point at the word that was not accepted, or just past the text when
  // one is missing: "board" has five characters, so its missing number is at column 6. The limits
  // follow from levels of 0 to 255: nothing is above 255 or below 0, so `above` stops at 254 and
  // `below` starts at 1. A pattern needs as many digits as its group has pins, which is why eight
  // digits are refused for W1.
  const struct {
    const char* text;
    std::string said;
  } cases[] = {
      {"W9 is 1", std::string("column 1: expected ") + kNames + ", found \"W9\""},
      {"", std::string("column 1: expected ") + kNames + ", found the end of the line"},
      {"w03 is 1",
       "column 1: expected a pin's name in capitals, as the pin table gives it: W03, found "
       "\"w03\""},
      {"W03 is 2", "column 8: expected 0 or 1 for the pin W03, found \"2\""},
      {"W03 is", "column 7: expected 0 or 1 for the pin W03, found the end of the line"},
      {"W03 1", "column 5: expected is or is not after W03, found \"1\""},
      {"W0 is 0x1FF",
       "column 7: expected a number for the 8 pins of W0, 0 to 255 (0xFF), or a pattern of 8 "
       "bits, highest first (0b1111xxxx), found \"0x1FF\""},
      {"W1 is 0b0101xxxx",
       "column 7: expected a number for the 4 pins of W1, 0 to 15 (0xF), or a pattern of 4 bits, "
       "highest first (0b11xx), found \"0b0101xxxx\""},
      {"R0 is 0b0101xxx2",
       "column 7: expected a number for the 8 pins of R0, 0 to 255 (0xFF), or a pattern of 8 "
       "bits, highest first (0b1111xxxx), found \"0b0101xxx2\""},
      {"IS0 above 3",
       "column 1: expected one level: IS00 to IS07 (IS0 is a group of levels), "
       "found \"IS0\""},
      {"IS02 above 255", "column 12: expected a level from 0 to 254, found \"255\""},
      {"IS02 below 0", "column 12: expected a level from 1 to 255, found \"0\""},
      {"IS02 is -1", "column 9: expected a level from 0 to 255, found \"-1\""},
      {"IS02 over 3", "column 6: expected above, below, is or is not after IS02, found \"over\""},
      {"board 16 opened", "column 7: expected a board's number, 0 to 15, found \"16\""},
      {"board", "column 6: expected a board's number, 0 to 15, found the end of the line"},
      {"board 0 request", "column 16: expected failed after request, found the end of the line"},
      {"board 0 port 1",
       "column 9: expected opened, closed, request failed, or a pin's name as the pin table "
       "gives it (W03, W0, IS02, R10), found \"port\""},
      {"board 0 W3 is 1",
       "column 9: expected opened, closed, request failed, or a pin's name as the pin table "
       "gives it (W03, W0, IS02, R10), found \"W3\""},
  };
  for (const auto& k : cases) {
    Condition c;
    std::string why;
    EXPECT_FALSE(ReadWhole(k.text, &c, &why)) << k.text;
    EXPECT_EQ(why, k.said) << k.text;
  }
}

// --- times

TEST(Times, AreANumberAndMsOrSWithOrWithoutASpace) {
  // The limits are tried from both sides: 86400 s is exactly 24 hours and is taken, one
  // microsecond more is refused. Times are whole microseconds, so 0.001 ms gives 1 and 0.0001 ms
  // is refused. The refusal's column tells what was wrong: 1 for the number or the whole time, and
  // the unit's own place otherwise, as in "2.5min", where the number takes three characters and
  // the unit starts at column 4.
  const struct {
    const char* text;
    uint64_t us;       // when taken
    const char* said;  // when refused
  } cases[] = {
      {"200 ms", 200000, nullptr},
      {"200ms", 200000, nullptr},
      {"1.5 s", 1500000, nullptr},
      {"1.5s", 1500000, nullptr},
      {"30 s", 30000000, nullptr},
      {"0 ms", 0, nullptr},
      {"0.001 ms", 1, nullptr},
      {"0.000001 s", 1, nullptr},
      {"86400 s", 86400000000ull, nullptr},
      {"86400000 ms", 86400000000ull, nullptr},
      {"86400.000001 s", 0,
       "column 1: expected a time of 24 hours at most, found \"86400.000001 s\""},
      {"99999999999999999999 s", 0,
       "column 1: expected a time: a number followed by ms or s (200 ms, 1.5 s) of 24 hours at "
       "most, found \"99999999999999999999\""},
      {"0.0001 ms", 0, "column 1: expected a time to the microsecond at most, found \"0.0001\""},
      {"200", 0, "column 4: expected ms or s after the number, found the end of the line"},
      {"24 h", 0, "column 4: expected ms or s after the number, found \"h\""},
      {"2.5min", 0, "column 4: expected ms or s after the number, found \"min\""},
      {"soon", 0,
       "column 1: expected a time: a number followed by ms or s (200 ms, 1.5 s), found \"soon\""},
      {"-1 s", 0,
       "column 1: expected a time: a number followed by ms or s (200 ms, 1.5 s), found \"-1\""},
  };
  for (const auto& k : cases) {
    // "200 ms" splits into two words and "200ms" is one, so ReadTime has to find the unit in
    // either place.
    const std::vector<virtual_board::Word> words = virtual_board::Split(k.text);
    size_t at = 0;
    uint64_t us = 0;
    Refusal why;
    const bool taken =
        virtual_board::ReadTime(words, &at, std::string(k.text).size() + 1, &us, &why);
    EXPECT_EQ(taken, k.said == nullptr) << k.text;
    if (taken) {
      EXPECT_EQ(us, k.us) << k.text;
      // `at` must stand behind the unit too, or the caller would go on reading at `ms`.
      EXPECT_EQ(at, words.size()) << k.text;
    } else {
      EXPECT_EQ(virtual_board::Explained(why), k.said) << k.text;
    }
  }
  // 30000000 microseconds are whole seconds and are said in s, while 1500000 comes out as 1500 ms
  // and 250 as a fraction of one. SecondsText rounds to three places: 1.234567 becomes 1.235.
  EXPECT_EQ(virtual_board::TimeText(200000), "200 ms");
  EXPECT_EQ(virtual_board::TimeText(1500000), "1500 ms");
  EXPECT_EQ(virtual_board::TimeText(30000000), "30 s");
  EXPECT_EQ(virtual_board::TimeText(250), "0.25 ms");
  EXPECT_EQ(virtual_board::SecondsText(1234567), "1.235 s");
}

// --- the lines of reactions and of a test file

TEST(Steps, EachFormIsReadOrRefusedAtItsColumn) {
  using Kind = Instruction::Kind;
  using virtual_board::Language;
  // A row gives the language, the line and what must come out of it. The same words can be read
  // differently by language: `wait` and `expect` are steps in a test file and are refused when
  // typed, with a hint to --test. In refused rows `kind` is a placeholder that is not compared.
  const struct {
    Language language;
    const char* line;
    Kind kind;
    const char* refused;  // null: taken
    // The defaults are checked as well: a taken row that leaves `us` out states that the line
    // carries no time.
    uint64_t us = 0;
    // -1 says that the line named no board. A wait may leave it so, but a reaction takes the board
    // of its command: "when W03 is 1 board 2 absent" watches board 2.
    int condition_board = -1;
    const char* command = "";  // what its board command says, when it has one
  } cases[] = {
      {Language::kTest, "when W03 is 1 after 200 ms board 0 port 1 reads 0x80", Kind::kWhen,
       nullptr, 200000, 0, "board 0: port 1 reads 80"},
      {Language::kTyped, "when W03 is 1 after 200ms board 0 port 1 reads 0x80", Kind::kWhen,
       nullptr, 200000, 0, "board 0: port 1 reads 80"},
      // Without board N, a reaction watches its command's board.
      {Language::kTyped, "when W03 is 1 board 2 absent", Kind::kWhen, nullptr, 0, 2,
       "board 2 absent"},
      {Language::kTyped, "when board 1 opened board 0 port 0 reads 1  # a comment", Kind::kWhen,
       nullptr, 0, 1, "board 0: port 0 reads 01"},
      {Language::kTyped, "when W03 is 1 after 200 ms", Kind::kNothing,
       "column 27: expected a board command (board N ...), found the end of the line"},
      {Language::kTyped, "when W03 is 1 port 1 reads 0x80", Kind::kNothing,
       "column 15: expected after T, or the board command to carry out, found \"port\""},
      {Language::kTyped, "when W03 is 1 board 0 port 1 reads 0x100", Kind::kNothing,
       "column 36: a port's byte takes a whole number from 0 to 255, not 0x100"},
      {Language::kTyped, "when W03 is 1 board 0 flies", Kind::kNothing,
       "column 15: expected: board N plugged, board N absent, board N port P reads B, board N "
       "port P loops back, board N port P reads port Q ..., board N port P reads port Q through "
       "FILE, board N fails next K, board N answers next K with L bytes, or board N answers next "
       "K late by M ms"},
      {Language::kTest, "board 0 port 1 reads 0x0C", Kind::kCommand, nullptr, 0, -1,
       "board 0: port 1 reads 0C"},
      {Language::kTest, "board 0 fails next x", Kind::kNothing,
       "column 20: next takes a whole number from 1 to 1000000, not x"},
      {Language::kTest, "wait until board 0 opened within 30 s", Kind::kWait, nullptr, 30000000, 0},
      {Language::kTest, "wait until W0 is 0x5A within 10 s", Kind::kWait, nullptr, 10000000},
      {Language::kTest, "\twait  until W0 is 0x5A\twithin 10s", Kind::kWait, nullptr, 10000000},
      {Language::kTest, "wait until W0 is 0x5A", Kind::kNothing,
       "column 22: expected within T, the longest the wait may take, found the end of the line"},
      {Language::kTest, "wait until W0 is 0x5A within 1 s or so", Kind::kNothing,
       "column 34: expected the end of the line after the wait's time, found \"or\""},
      {Language::kTest, "wait W0 is 1 within 1 s", Kind::kNothing,
       "column 6: expected until after wait (wait until CONDITION within T), found \"W0\""},
      {Language::kTest, "expect W0 is 0x3C", Kind::kExpect, nullptr},
      {Language::kTest, "expect W0 is 0x3C now", Kind::kNothing,
       "column 19: expected the end of the line after the condition, found \"now\""},
      {Language::kTest, "delay 200 ms", Kind::kDelay, nullptr, 200000},
      {Language::kTest, "delay", Kind::kNothing,
       "column 6: expected a time: a number followed by ms or s (200 ms, 1.5 s), found the end "
       "of the line"},
      {Language::kTest, "reactions", Kind::kList, nullptr},
      {Language::kTest, "reactions please", Kind::kNothing,
       "column 11: expected the end of the line after reactions, found \"please\""},
      {Language::kTest, "clear reactions", Kind::kClear, nullptr},
      {Language::kTest, "clear", Kind::kNothing,
       "column 6: expected reactions after clear, found the end of the line"},
      {Language::kTest, "remove reaction 2", Kind::kRemove, nullptr},
      {Language::kTest, "remove reaction", Kind::kNothing,
       "column 16: expected the number of a reaction (reactions lists them), found the end of "
       "the line"},
      {Language::kTest, "remove 2", Kind::kNothing,
       "column 8: expected reaction N after remove, found \"2\""},
      {Language::kTest, "sleep 2 s", Kind::kNothing,
       "column 1: expected a board command (board N ...), when, reactions, remove reaction N, "
       "clear reactions, wait until, expect, or delay, found \"sleep\""},
      {Language::kTest, "   # only a comment", Kind::kNothing, nullptr},
      {Language::kTyped, "wait until W0 is 1 within 1 s", Kind::kNothing,
       "column 1: wait is a step of a test file (usbuart-emu --test FILE); typed lines take "
       "board commands and reactions"},
      {Language::kTyped, "  expect W0 is 1", Kind::kNothing,
       "column 3: expect is a step of a test file (usbuart-emu --test FILE); typed lines take "
       "board commands and reactions"},
  };
  for (const auto& k : cases) {
    Instruction in;
    Refusal why;
    const bool taken = virtual_board::ReadInstruction(k.line, k.language, &in, &why);
    EXPECT_EQ(taken, k.refused == nullptr) << k.line << ": " << virtual_board::Explained(why);
    // A line that holds nothing but a comment counts as taken, with kNothing, so `taken` alone
    // does not mean there is something to carry out.
    if (!taken) {
      EXPECT_EQ(virtual_board::Explained(why), k.refused) << k.line;
      continue;
    }
    EXPECT_EQ(in.kind, k.kind) << k.line;
    EXPECT_EQ(in.us, k.us) << k.line;
    // The other kinds skip this comparison, so an `expect` row does not state which board its
    // condition has.
    if (k.kind == Kind::kWhen || k.kind == Kind::kWait) {
      EXPECT_EQ(in.condition.board, k.condition_board) << k.line;
    }
    // The command is compared through its description, in which bytes are in hex without a prefix:
    // 0x80 becomes "reads 80".
    if (k.kind == Kind::kWhen || k.kind == Kind::kCommand) {
      EXPECT_EQ(emu::Describe(in.command), k.command) << k.line;
    }
  }
  // The first word decides, after leading spaces. A board command and a comment are not claimed,
  // even when the comment goes on with `when`.
  EXPECT_TRUE(virtual_board::BeginsOurs("  when W0 is 1 board 0 absent"));
  EXPECT_TRUE(virtual_board::BeginsOurs("reactions"));
  EXPECT_FALSE(virtual_board::BeginsOurs("board 0 port 0 reads 1"));
  EXPECT_FALSE(virtual_board::BeginsOurs("# when"));
}

// A file is read whole: each line's mistake with its line, steps in plain ASCII, comments in
// anything, and one that holds no step refused.
TEST(Steps, AFileIsReadWholeAndEveryMistakeNamedByLine) {
  const struct {
    const char* name;
    std::string bytes;
    size_t steps;
    std::vector<std::string> mistakes;
  } cases[] = {
      {"steps, comments and blank lines, CRLF, a byte-order mark",
       "\xEF\xBB\xBF# The counter's test \xE2\x80\x94 written by Ren\xC3\xA9\r\n"
       "board 0 port 1 reads 0x0C\r\n\r\n"
       "wait until board 0 opened within 30 s   # the host starts\r\n"
       "expect R1 is 0xC",
       3,
       {}},
      {"two mistakes",
       "wait until board 0 opened within 30 s\n"
       "expect W0 is 0x1FF\n"
       "expect W0 is 1\n"
       "delay 2 h\n",
       0,
       {"line 2, column 14: expected a number for the 8 pins of W0, 0 to 255 (0xFF), or a pattern "
        "of 8 bits, highest first (0b1111xxxx), found \"0x1FF\"",
        "line 4, column 9: expected ms or s after the number, found \"h\""}},
      {"a letter beyond ASCII in a step",
       "expect W0 is 0x5A\nexpect R\xC3\xA9 is 1\n",
       0,
       {"line 2, column 9: holds U+00E9; steps are written in plain ASCII (comments may hold any "
        "text)"}},
      {"a byte that is not UTF-8",
       "expect W0 is \xFF\n",
       0,
       {"line 1, column 14: holds the byte FF, which is not UTF-8"}},
      {"no step", "# nothing yet\n\n", 0, {"it holds no step (usbuart-emu --help lists them)"}},
      {"empty", "", 0, {"it holds no step (usbuart-emu --help lists them)"}},
      {"a line too long",
       "expect W0 is 1 " + std::string(5000, 'x') + "\n",
       0,
       {"line 1, column 4097: longer than 4096 characters, which no step comes near"}},
  };
  for (const auto& k : cases) {
    virtual_board::TestFile file;
    std::vector<std::string> mistakes;
    const bool read = virtual_board::ReadTestFile(k.bytes, &file, &mistakes);
    // A file is taken as a whole or not at all: one mistake is enough for ReadTestFile to return
    // false, whatever the other lines hold.
    EXPECT_EQ(read, k.mistakes.empty()) << k.name;
    EXPECT_EQ(mistakes, k.mistakes) << k.name;
    if (read) {
      EXPECT_EQ(file.steps.size(), k.steps) << k.name;
    }
  }
  // The first kMaxMistakes are named, and how many more there are.
  std::string many;
  // Thirteen bad lines give kMaxMistakes entries and one closing entry. That entry says "and 3
  // more", so the limit is 10, and a change to kMaxMistakes needs another text here.
  for (int i = 0; i < 13; ++i)
    many += "expect nothing\n";
  virtual_board::TestFile file;
  std::vector<std::string> mistakes;
  EXPECT_FALSE(virtual_board::ReadTestFile(many, &file, &mistakes));
  ASSERT_EQ(mistakes.size(), virtual_board::kMaxMistakes + 1);
  EXPECT_EQ(mistakes.back(), "and 3 more");
  // A long file is read whole, each step with its line.
  std::string long_file;
  for (int i = 0; i < 10000; ++i)
    long_file += i % 2 ? "expect W0 is " + std::to_string(i % 256) + "\n" : "delay 1 ms\n";
  ASSERT_TRUE(virtual_board::ReadTestFile(long_file, &file, &mistakes));
  ASSERT_EQ(file.steps.size(), 10000u);
  EXPECT_EQ(file.steps[9999].line, 10000u);
  EXPECT_EQ(file.steps[9999].instruction.text, "expect W0 is 15");
}

// --- the `when` reactions

// Boards 0 and 1 plugged, nothing known.
void Fresh(BoardNow* boards) {
  // Unlike Sample, this folds no record. The pins have no value yet, so neither `is 0` nor `is 1`
  // holds, and the first write that satisfies a condition is an edge.
  for (int b = 0; b < EMU_BOARD_COUNT; ++b)
    boards[b] = BoardNow();
  virtual_board::Plugged(&boards[0]);
  virtual_board::Plugged(&boards[1]);
}

// Shares its name with the builder of a port-read record; the arguments tell them apart. A refused
// line is reported as a failure, but the function still returns, with an instruction that should
// not be relied on.
Instruction Read(const std::string& line) {
  Instruction in;
  Refusal why;
  EXPECT_TRUE(virtual_board::ReadInstruction(line, virtual_board::Language::kTest, &in, &why))
      << line << ": " << virtual_board::Explained(why);
  return in;
}

// Reads a line as a reaction and adds it, returning its number. The boards go along because Add
// must know whether the condition holds already: if it does, the reaction waits for the next edge.
// The text is kept for the list of reactions.
int Set(virtual_board::Reactions* r, const std::string& line, const BoardNow* boards) {
  const Instruction in = Read(line);
  return virtual_board::Add(r, in.condition, in.us, in.command, in.text, boards);
}

// A record folded, and the reactions on its board looked at: the reactions that fired.
std::vector<int> Feed(virtual_board::Reactions* r, BoardNow* boards, const EmuRecord& record) {
  std::vector<virtual_board::Due> fired;
  // Look runs only when Fold returns true, and with the record's own time, so a delay counts from
  // the request and not from when it was looked at. The numbers returned are those that fired;
  // their commands stay pending in `r` until TakeDue hands them out.
  if (virtual_board::Fold(&boards[record.board], record)) {
    virtual_board::Look(r, record.board, boards, record.time, &fired);
  }
  std::vector<int> numbers;
  for (const virtual_board::Due& d : fired)
    numbers.push_back(d.reaction);
  return numbers;
}

// A reaction fires on each edge of its condition, from not holding to holding, and not again
// while it goes on holding, however often the host writes; its command falls due its delay after
// the request that made the condition true.
TEST(Reactions, FireOncePerEdgeTheirDelayAfterTheRequest) {
  BoardNow boards[EMU_BOARD_COUNT];
  Fresh(boards);
  virtual_board::Reactions r = {};
  // Reactions 1 and 2 watch opposite values of one pin, so a write that moves W03 fires one of
  // them. At this point W03 is unknown and neither condition holds, which is why the first write,
  // 0x08, fires reaction 1 alone.
  EXPECT_EQ(Set(&r, "when W03 is 1 after 200 ms board 0 port 1 reads 0x01", boards), 1);
  EXPECT_EQ(Set(&r, "when W03 is 0 board 0 port 1 loops back", boards), 2);
  EXPECT_EQ(Set(&r, "when board 1 W0 is 0b1xxxxxxx board 1 absent", boards), 3);
  const struct {
    EmuRecord record;
    std::vector<int> fired;
  } stream[] = {
      {Write(0, 100, 0, 0x08), {1}},  // W03 becomes 1
      {Write(0, 110, 0, 0x08), {}},   // still 1: no edge
      {Read(0, 115, 0, 0x08), {}},    // a read changes what R0 is, not W03
      {Write(0, 120, 0, 0x0C), {}},   // W03 still 1
      {Write(0, 130, 0, 0x04), {2}},  // W03 becomes 0
      {Write(0, 140, 0, 0x00), {}},   // still 0
      {Write(0, 150, 0, 0x08), {1}},  // 1 again: a second edge
      {Write(1, 160, 0, 0x80), {3}},  // another board's reaction
      {Write(1, 170, 0, 0x08), {}},   // W07 0 on board 1: board 0's reaction is not its
  };
  // The rows depend on their order, since an edge is the difference from the row before. W03 is
  // bit 3: 0x08 and 0x0C have it set, so going from one to the other changes W0 without an edge,
  // and 0x04 clears it.
  for (const auto& k : stream) {
    EXPECT_EQ(Feed(&r, boards, k.record), k.fired)
        << "the record at " << (k.record.time - kStart) / kMs << " ms";
  }
  // What fell due, in the order of their times: reaction 2 at once, reaction 1 200 ms after
  // each of its edges.
  const struct {
    // The edges at 100 and 150 ms plus the delay of 200 ms make reaction 1 due at 300 and at 350.
    // The rows go forward in time and what was taken is gone, so a row lists just what fell due
    // since the one before.
    uint64_t now_ms;
    std::vector<std::pair<int, uint64_t>> due;  // reaction, when (ms)
  } takes[] = {
      {129, {}}, {160, {{2, 130}, {3, 160}}}, {299, {}}, {300, {{1, 300}}}, {10000, {{1, 350}}},
  };
  // Reaction 1 fired first, at 100 ms, but reaction 2 has no delay and so comes first here:
  // pending commands are ordered by when they fall due, not by when they fired.
  EXPECT_EQ(virtual_board::NextDue(r), At(130));
  for (const auto& t : takes) {
    std::vector<std::pair<int, uint64_t>> got;
    virtual_board::Due d;
    // TakeDue hands out one command at a time, the earliest first, and includes one due exactly
    // now. Its time is the due time: asked at 10000 ms, the last one still says 350.
    while (virtual_board::TakeDue(&r, At(t.now_ms), &d))
      got.push_back({d.reaction, (d.time - kStart) / kMs});
    EXPECT_EQ(got, t.due) << "at " << t.now_ms << " ms";
  }
  // With nothing pending, NextDue gives the largest value, so a caller can take the smaller of
  // several times without a special case.
  EXPECT_EQ(virtual_board::NextDue(r), UINT64_MAX);
  EXPECT_EQ(virtual_board::Listed(r),
            (std::vector<std::string>{
                "reaction 1: when W03 is 1 after 200 ms board 0 port 1 reads 0x01 (fired 2 times)",
                "reaction 2: when W03 is 0 board 0 port 1 loops back (fired once)",
                "reaction 3: when board 1 W0 is 0b1xxxxxxx board 1 absent (fired once)"}));
}

// A reaction set while its condition holds waits for it to become true again; one that is
// removed carries out nothing it had pending; numbers are not given twice; a board plugged again
// knows nothing, so a condition on it becomes true again when the host writes again.
TEST(Reactions, StartFromTheStateNowAndLeaveNothingBehindWhenRemoved) {
  BoardNow boards[EMU_BOARD_COUNT];
  Fresh(boards);
  virtual_board::Reactions r = {};
  // W0 becomes 0x5A before reaction 1 is set, so the same write at 20 ms is no edge. The write of
  // 0x00 has to come between before 0x5A can fire it at 40 ms.
  EXPECT_TRUE(Feed(&r, boards, Write(0, 10, 0, 0x5A)).empty());
  EXPECT_EQ(Set(&r, "when W0 is 0x5A board 0 port 0 reads 1", boards), 1);
  EXPECT_TRUE(Feed(&r, boards, Write(0, 20, 0, 0x5A)).empty()) << "it held when it was set";
  EXPECT_TRUE(Feed(&r, boards, Write(0, 30, 0, 0x00)).empty());
  EXPECT_EQ(Feed(&r, boards, Write(0, 40, 0, 0x5A)), std::vector<int>{1});
  // W0 is 0x5A at this moment, so reaction 2 starts from not holding and fires at 50 ms, due at
  // 1050. It is removed before then, with its command still waiting.
  EXPECT_EQ(Set(&r, "when W0 is 0x00 after 1 s board 0 port 0 reads 2", boards), 2);
  EXPECT_EQ(Feed(&r, boards, Write(0, 50, 0, 0x00)), std::vector<int>{2});
  EXPECT_TRUE(virtual_board::Remove(&r, 2));
  // Removing the same number twice is answered with false, which lets a caller tell the user that
  // there is no such reaction.
  EXPECT_FALSE(virtual_board::Remove(&r, 2));
  virtual_board::Due d;
  std::vector<int> due;
  // 5000 ms is well past the 1050 at which reaction 2's command would have been due. Reaction 1's
  // command from 40 ms is still there, because nobody has taken it so far.
  while (virtual_board::TakeDue(&r, At(5000), &d))
    due.push_back(d.reaction);
  EXPECT_EQ(due, std::vector<int>{1}) << "reaction 2's command went with it";
  // The number is 3 although 2 is free again, so a number seen earlier on the screen cannot come
  // to mean another reaction.
  EXPECT_EQ(Set(&r, "when W0 is 0x5A board 0 port 0 reads 3", boards), 3);
  // Plugged again: nothing is known, so the next write is an edge.
  virtual_board::Plugged(&boards[0]);
  std::vector<virtual_board::Due> fired;
  // Plugging is not a record, so Feed cannot carry it and Look is called directly. With nothing
  // known, no condition holds and nothing fires; the write at 70 ms is then an edge for both
  // reactions.
  virtual_board::Look(&r, 0, boards, At(60), &fired);
  EXPECT_TRUE(fired.empty());
  EXPECT_EQ(Feed(&r, boards, Write(0, 70, 0, 0x5A)), (std::vector<int>{1, 3}));
  // Reactions 1 and 3 are left and are counted. The commands they put in line at 70 ms go with
  // them, which is why NextDue has nothing afterwards, and the numbering goes on at 4.
  EXPECT_EQ(virtual_board::Clear(&r), 2u);
  EXPECT_EQ(virtual_board::NextDue(r), UINT64_MAX);
  EXPECT_EQ(Set(&r, "when W0 is 0 board 0 absent", boards), 4);
}

// --- the session, which carries reactions and a test through the run's events

std::string StatusText(int32_t status) { return "status " + std::to_string(status); }

// The screen is a list of pieces, each marked with its stream. The tests find the running lines on
// stream 1 and the refusal of a typed line on stream 2; joining one stream keeps the order of its
// pieces.
std::string ScreenOf(virtual_board::Session* s, int stream = 1) {
  std::string text;
  for (const virtual_board::Piece& p : s->screen) {
    if (p.stream == stream) text += p.text;
  }
  return text;
}

// Cuts at CRLF and keeps empty lines as empty strings. Text after the last CRLF is dropped, so a
// line that was not ended would show up as missing.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
    lines.push_back(text.substr(at, end - at));
  return lines;
}

// Also adds to this list and SessionOf empties it, so it holds the events of the session set up
// last. Two sessions used side by side would mix in it.
std::vector<virtual_board::Event> also;  // what the session's other consumers got
void Also(const virtual_board::Event& e) { also.push_back(e); }

// Where a name would be under Wine: COM1 and nul are devices wherever they stand.
std::u16string FullPath(const std::u16string& name) {
  const size_t last = name.find_last_of(u"\\/") + 1;  // 0 when none
  // The base name ends at the first dot after the last separator: "nul.xml" gives "nul". Without a
  // dot the count is far too large, and substr stops at the end of the string by itself.
  std::u16string base = name.substr(last, name.find(u'.', last) - last);
  for (char16_t& c : base)
    c = c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
  // The capitals made above let "nul" and "NUL" meet here. The device path that results is what
  // the rows for `--junit nul.xml` and `--test COM1` need in order to be refused.
  if (base == u"NUL" || base == u"COM1") return u"\\\\.\\" + base;
  return u"Z:\\here\\" + name;
}

// A command line read as main.cpp reads it, the program's name first.
bool ReadLine(const std::vector<std::string>& words, virtual_board::Arguments* args,
              std::string* error) {
  // The words are joined by single spaces and not quoted, so a name with a space in it has to
  // bring its own quotes. That way the program's own splitting of the line is tested too.
  std::string line = "usbuart-emu.exe";
  for (const std::string& w : words)
    line += " " + w;
  std::u16string wide;
  for (size_t i = 0; i < line.size();) {  // UTF-8 to UTF-16, for the names in any language
    const unsigned char c = static_cast<unsigned char>(line[i]);
    // The lead byte tells the length: below 0x80 one byte, then two, three or four. The loop
    // trusts its input to be whole UTF-8, as the literals in these tests are; a sequence cut short
    // would read past the end of its bytes.
    const size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    // The mask drops the length marks of the lead byte. For ü, C3 BC, n is 2 and the mask 0x1F, so
    // C3 leaves 3; shifted by six and joined with 0x3C it makes 0xFC.
    char32_t code = n == 1 ? c : c & (0xFF >> (n + 1));
    for (size_t k = 1; k < n; ++k)
      code = code << 6 | (static_cast<unsigned char>(line[i + k]) & 0x3F);
    // UTF-16 needs two units beyond 0xFFFF: 0x10000 is taken off, the upper ten bits go onto D800
    // and the lower ten onto DC00. U+1F600 becomes D83D DE00.
    if (code >= 0x10000) {
      wide += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
      wide += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      wide += static_cast<char16_t>(code);
    }
    i += n;
  }
  return virtual_board::ReadCommandLine(wide, FullPath, args, error);
}

// Sets up a session as a command line would, starting at kStart, so the times on its screen equal
// the milliseconds given to At. The list of events is emptied here, or those of an earlier test
// would be compared as well.
virtual_board::Session SessionOf(const std::vector<std::string>& words) {
  virtual_board::Arguments args;
  std::string error;
  EXPECT_TRUE(ReadLine(words, &args, &error)) << error;
  virtual_board::Session s = virtual_board::Begin(args, kStart, StatusText);
  s.also = Also;
  also.clear();
  return s;
}

// Wraps a record in an event with the record's own time. Deadlines are judged by that time, so a
// test can deliver a record late without changing the result.
void Deliver(virtual_board::Session* s, const EmuRecord& r) {
  virtual_board::Event e = {};
  e.kind = virtual_board::Event::kRecord;
  e.time = r.time;
  e.record = r;
  virtual_board::Deliver(s, e);
}

// What main.cpp does with a command that fell due: carried out, and delivered with its origin.
void CarryDue(virtual_board::Session* s, uint64_t ms) {
  virtual_board::Work w;
  while (virtual_board::Next(s, At(ms), &w)) {
    virtual_board::Event e = {};
    e.kind = virtual_board::Event::kCommand;
    e.time = At(ms);
    e.command = w.command;
    e.origin = w.origin;
    e.number = w.number;
    virtual_board::Deliver(s, e);
  }
}

// --- a test's run

// A stream fed to a test's run through the session, as main.cpp feeds it: each record delivered,
// then what fell due carried out; a tick tells the time alone. Returns each outcome's line,
// after the ms it ended at.
struct Fed {
  uint64_t ms;
  bool tick;
  EmuRecord record;
};
// A moment without a record, for waits and delays that end while the host is silent. The empty
// record is not looked at.
Fed Tick(uint64_t ms) { return Fed{ms, true, {}}; }
// Takes the time from the record itself, so that delivering it and carrying out what is due happen
// at one and the same moment.
Fed Rec(const EmuRecord& r) { return Fed{(r.time - kStart) / kMs, false, r}; }

std::vector<std::string> RunTest(const std::string& text, const std::vector<Fed>& stream,
                                 virtual_board::TestRun* run) {
  virtual_board::Session s = SessionOf({"--test", "t.txt", "0", "1"});
  virtual_board::TestFile file;
  std::vector<std::string> mistakes;
  // The message is evaluated only when the read has failed, and then the list holds at least one
  // mistake, so index 0 exists.
  EXPECT_TRUE(virtual_board::ReadTestFile(text, &file, &mistakes)) << mistakes[0];
  virtual_board::StartTest(&s, file, At(0));
  CarryDue(&s, 0);
  for (const Fed& f : stream) {
    // The record goes first and what is due follows. A record later than a deadline must still not
    // save the wait: the run ends the wait at its deadline before it looks at that record.
    if (!f.tick) Deliver(&s, f.record);
    CarryDue(&s, f.ms);
  }
  *run = s.test;
  std::vector<std::string> lines;
  for (const virtual_board::Outcome& o : run->outcomes) {
    // Outcomes without a line are left out, such as that of a board command that was carried out.
    // The time in front is when the step ended, which can be earlier than the moment that was fed.
    if (!o.line.empty()) lines.push_back(std::to_string((o.ended - kStart) / kMs) + ": " + o.line);
  }
  return lines;
}

TEST(TestRun, WaitsPassAtTheChangeThatMakesThemTrueAndFailByTheirOwnTime) {
  // The row "a record after its time" shows how deadlines and records mix: the wait ends at 1000
  // ms although the record at 1001 arrives first, and the `expect` after it sees W0 as it was at
  // 1000, still 58. The delay row works alike: it ends at 200 ms, so its checks see the write of
  // 150 and not that of 250. In the `expect looks at` row a check fails at 10 ms because the read
  // comes 1 ms later.
  const struct {
    const char* name;
    std::string file;
    std::vector<Fed> stream;
    std::vector<std::string> lines;
    // 0 when the checks passed and 1 when one failed. 3 belongs to a failed wait for a board to be
    // opened; a wait for a pin that fails with no host around still gives 1.
    int exit_code;
    // Counts the checks, meaning waits and expects that ran. A delay, a command that succeeded and
    // steps not run add nothing, so the delay row has three steps and two results.
    std::string closing;
  } cases[] = {
      {"a wait passes at the record that makes it hold, though read later",
       "wait until W0 is 0x5A within 1 s\n",
       {Rec(Write(0, 300, 0, 0x58)), Rec(Write(0, 900, 0, 0x5A)), Tick(1100)},
       {"900: line 1: passed: wait until W0 is 0x5A within 1 s (after 0.900 s)"},
       0,
       "1 passed, 0 failed"},
      {"one that holds as it begins passes at once",
       "wait until W0 is 0x5A within 1 s\nwait until W0 is 0x5A within 1 s\n",
       {Rec(Write(0, 200, 0, 0x5A))},
       {"200: line 1: passed: wait until W0 is 0x5A within 1 s (after 0.200 s)",
        "200: line 2: passed: wait until W0 is 0x5A within 1 s (after 0.000 s)"},
       0,
       "2 passed, 0 failed"},
      {"a record after its time fails it at its time, with the last change it saw",
       "wait until W0 is 0x5A within 1 s\nexpect W0 is 0x58\n",
       {Rec(Write(0, 500, 0, 0x58)), Rec(Write(0, 1001, 0, 0x5A))},
       {"1000: line 1: failed after 1.000 s: expected W0 = 5A, got 58: W01 is 0; the last change "
        "it saw: W0 = 58, at 0.500 s",
        "1000: line 2: passed: expect W0 is 0x58"},
       1,
       "1 passed, 1 failed"},
      {"a wait that sees nothing fails when its time passes",
       "wait until R1 is 0xC within 250 ms\n",
       {Tick(100), Tick(260)},
       {"250: line 1: failed after 0.250 s: expected R1 = C, got nothing: the host has not read "
        "port 1 since board 0 was plugged"},
       1,
       "0 passed, 1 failed"},
      {"a condition true between two looks passes the wait: it looks at every record",
       "wait until W03 is 1 within 1 s\n",
       {Rec(Write(0, 10, 0, 0x08)), Rec(Write(0, 11, 0, 0x00)), Tick(500)},
       {"10: line 1: passed: wait until W03 is 1 within 1 s (after 0.010 s)"},
       0,
       "1 passed, 0 failed"},
      {"expect looks at the boards as the log leaves them at that point",
       "wait until W0 is 0x01 within 1 s\nexpect R0 is 0x01\nwait until R0 is 0x01 within 1 s\n",
       {Rec(Write(0, 10, 0, 0x01)), Rec(Read(0, 11, 0, 0x01)), Tick(500)},
       {"10: line 1: passed: wait until W0 is 0x01 within 1 s (after 0.010 s)",
        "10: line 2: failed: expected R0 = 01, got nothing: the host has not read port 0 since "
        "board 0 was plugged",
        "11: line 3: passed: wait until R0 is 0x01 within 1 s (after 0.001 s)"},
       1,
       "2 passed, 1 failed"},
      {"a delay ends at its time: what came after it is not yet seen",
       "delay 200 ms\nexpect W0 is 0x01\nexpect W0 is 0x02\n",
       {Rec(Write(0, 150, 0, 0x01)), Rec(Write(0, 250, 0, 0x02))},
       {"200: line 1: delay 200 ms: done", "200: line 2: passed: expect W0 is 0x01",
        "200: line 3: failed: expected W0 = 02, got 01: W00 is 1, W01 is 0"},
       1,
       "1 passed, 1 failed"},
      {"the host never opened the board: exit code 3, the rest not run",
       "board 0 port 1 reads 0x0C\nwait until board 0 opened within 2 s\nexpect W0 is 1\n"
       "expect W1 is 1\n",
       {Tick(1000), Tick(2500)},
       {"2000: line 2: failed after 2.000 s: expected board 0 opened, got closed; no host opened "
        "board 0 since the run began",
        "2000: the last 2 steps are not run: the host never opened board 0"},
       3,
       "0 passed, 1 failed"},
      {"a host that opens, then closes",
       "wait until board 0 opened within 2 s\nwait until board 0 closed within 2 s\n",
       {Rec(Opened(0, 700)), Rec(Write(0, 710, 0, 1)), Tick(1500), Rec(Closed(0, 1800))},
       {"700: line 1: passed: wait until board 0 opened within 2 s (after 0.700 s)",
        "1800: line 2: passed: wait until board 0 closed within 2 s (after 1.100 s)"},
       0,
       "2 passed, 0 failed"},
      {"a wait for a closed board that stays open says when it was opened",
       "wait until board 0 opened within 1 s\nwait until board 0 closed within 1 s\n",
       {Rec(Opened(0, 100)), Tick(1200)},
       {"100: line 1: passed: wait until board 0 opened within 1 s (after 0.100 s)",
        "1100: line 2: failed after 1.000 s: expected board 0 closed, got opened (1 handle open); "
        "the last change it saw: board 0 opened (1 handle open), at 0.100 s"},
       1,
       "1 passed, 1 failed"},
  };
  for (const auto& k : cases) {
    virtual_board::TestRun run;
    EXPECT_EQ(RunTest(k.file, k.stream, &run), k.lines) << k.name;
    // The streams are long enough for their tests: a run that is not over points to a step that
    // did not end when it should.
    EXPECT_TRUE(run.over) << k.name;
    EXPECT_EQ(virtual_board::ExitCode(run), k.exit_code) << k.name;
    EXPECT_EQ(virtual_board::Closing(run), k.closing) << k.name;
  }
}

// The run asks to be told of the time at a wait's deadline and a delay's end; a step the
// session carries out is handed out, and one it could not carry out fails; an end before the
// last step fails the step that runs and leaves the rest not run.
TEST(TestRun, SaysWhenToWakeWhatToCarryOutAndEndsEarlyWhenTold) {
  // This test drives the run without a session, so the calls that a session would make are written
  // out: Begin, then Until as time passes, Waiting to see what to carry out, and Done to report
  // it.
  virtual_board::TestFile file;
  std::vector<std::string> mistakes;
  ASSERT_TRUE(
      virtual_board::ReadTestFile("delay 250 ms\nboard 0 port 1 reads 0x0C\n"
                                  "wait until W0 is 1 within 2 s\nexpect W0 is 1\n"
                                  "expect W1 is 1\n",
                                  &file, &mistakes));
  BoardNow boards[EMU_BOARD_COUNT];
  Fresh(boards);
  virtual_board::TestRun run;
  virtual_board::Begin(&run, file, 0, kStart, At(0), boards);
  // During a delay there is nothing to carry out, and the run asks to be woken at its end, 250 ms.
  EXPECT_EQ(virtual_board::Waiting(run), nullptr);
  EXPECT_EQ(virtual_board::WakeAt(run), At(250));
  virtual_board::Until(&run, boards, At(300));
  const virtual_board::Step* step = virtual_board::Waiting(run);
  ASSERT_NE(step, nullptr);
  EXPECT_EQ(step->line, 2u);
  // Until Done reports on the command, no moment in time would move the run on, so it asks for
  // none.
  EXPECT_EQ(virtual_board::WakeAt(run), UINT64_MAX);
  virtual_board::Done(&run, false, "the driver refused \"board 0: port 1 reads 0C\": no", At(310),
                      boards);
  EXPECT_EQ(run.outcomes.back().line,
            "line 2: failed: the driver refused \"board 0: port 1 reads 0C\": no");
  EXPECT_EQ(virtual_board::WakeAt(run), At(2310));
  // 1310 is exactly 1 s into the wait, which is the time its failure must state.
  virtual_board::Interrupt(&run, "Ctrl+C", At(1310));
  EXPECT_TRUE(run.over);
  // One outcome for each of the five steps, the two that did not run included. Those two share one
  // line, and it is found on the last of them.
  ASSERT_EQ(run.outcomes.size(), 5u);
  EXPECT_EQ(run.outcomes[2].line, "line 3: failed after 1.000 s: ended by Ctrl+C");
  EXPECT_EQ(run.outcomes[3].result, virtual_board::Outcome::kNotRun);
  EXPECT_EQ(run.outcomes[4].line, "the last 2 steps are not run: the run was ended by Ctrl+C");
  // The refused command and the wait that was cut short are the two failures; the delay and the
  // steps not run are in neither number.
  EXPECT_EQ(virtual_board::Closing(run), "0 passed, 2 failed");
  EXPECT_EQ(virtual_board::ExitCode(run), 1);
}

// Reactions typed on the input: set, answered, fired by the records, due when the session says,
// shown with their number when carried out, listed, removed, and kept across a driver started
// anew; what they do reaches the other consumers as events.
TEST(SessionReactions, AreSetFiredCarriedOutAndKeptAcrossARestart) {
  virtual_board::Session s = SessionOf({"0"});
  virtual_board::Take(&s, Read("when W03 is 1 after 200 ms board 0 port 1 reads 0x01"), 1, At(5));
  virtual_board::Take(&s, Read("when W03 is 0 board 0 port 1 loops back"), 2, At(6));
  Deliver(&s, Write(0, 100, 0, 0x08));
  Deliver(&s, Write(0, 110, 0, 0x08));
  // The command falls due at 300 ms, the edge at 100 plus 200. Seen from 20 that is 280 ms away,
  // more than poll_ms allows; seen from 250 it is 50 ms away, and that becomes the wait. The
  // second write at 110 is no edge and does not move it.
  EXPECT_EQ(virtual_board::WaitMs(s, At(20)), s.poll_ms) << "the longest wait comes first";
  EXPECT_EQ(virtual_board::WaitMs(s, At(250)), 50u) << "the reaction's command falls due first";
  // One millisecond early must carry out nothing. If it did, the screen would say 0.299 where
  // 0.300 is expected.
  CarryDue(&s, 299);
  CarryDue(&s, 300);
  Deliver(&s, Write(0, 400, 0, 0x00));
  // Reaction 2 has no delay and is due at 400 ms. It is carried out 2 ms later, and the screen
  // shows that moment, 0.402, while its event says due at 400.
  CarryDue(&s, 402);
  virtual_board::Take(&s, Read("reactions"), 3, At(500));
  virtual_board::Take(&s, Read("remove reaction 7"), 4, At(510));
  // The driver starts anew: the boards come back plugged, with nothing known; the reactions stay.
  virtual_board::Event restarted = {};
  restarted.kind = virtual_board::Event::kRestarted;
  restarted.time = At(600);
  virtual_board::Deliver(&s, restarted);
  // PutBack gives the commands that restore the boards, and they are delivered back as done, with
  // an origin of their own. Without this step board 0 would stay unplugged in the session, and the
  // write at 700 ms could not fire a reaction.
  for (const emu::BoardCommand& c : virtual_board::PutBack(s)) {
    virtual_board::Event e = {};
    e.kind = virtual_board::Event::kCommand;
    e.time = At(601);
    e.command = c;
    e.origin = virtual_board::Origin::kPutBack;
    virtual_board::Deliver(&s, e);
  }
  Deliver(&s, Write(0, 700, 0, 0x08));
  CarryDue(&s, 900);
  virtual_board::Take(&s, Read("remove reaction 1"), 5, At(950));
  // Reaction 1 is already gone, so the answer counts a single one, reaction 2.
  virtual_board::Take(&s, Read("clear reactions"), 6, At(960));
  EXPECT_EQ(
      Lines(ScreenOf(&s)),
      (std::vector<std::string>{
          "       0.005  reaction 1 set: when W03 is 1 after 200 ms board 0 port 1 reads 0x01",
          "       0.006  reaction 2 set: when W03 is 0 board 0 port 1 loops back",
          "       0.100      0      #1  port0<-08",
          "       0.110      0      #1  port0<-08",
          "       0.300  board 0: port 1 reads 01  (reaction 1)",
          "       0.400      0      #1  port0<-00",
          "       0.402  board 0: port 1 reads back what is written  (reaction 2)",
          "       0.500  reaction 1: when W03 is 1 after 200 ms board 0 port 1 reads 0x01 "
          "(fired once)",
          "       0.500  reaction 2: when W03 is 0 board 0 port 1 loops back (fired once)",
          "       0.600  the driver started anew, with no board plugged: putting the boards "
          "back as they were",
          "       0.601  board 0 plugged",
          "       0.700      0      #1  port0<-08",
          "       0.900  board 0: port 1 reads 01  (reaction 1)",
          "       0.950  reaction 1 removed",
          "       0.960  1 reaction removed",
      }));
  EXPECT_EQ(Lines(ScreenOf(&s, 2)),
            (std::vector<std::string>{"usbuart-emu: line 4: there is no reaction 7 (reactions "
                                      "lists those set); nothing changed"}));
  std::vector<std::string> kinds;
  // The list keeps two kinds of events in the order they came, so it also checks that a firing
  // stands between the answers where the records put it. A refused line is answered too, with
  // `taken` false.
  for (const virtual_board::Event& e : also) {
    if (e.kind == virtual_board::Event::kFired) {
      kinds.push_back("reaction " + std::to_string(e.number) + " fired at " +
                      std::to_string((e.time - kStart) / kMs) + ", due at " +
                      std::to_string((e.due - kStart) / kMs));
    } else if (e.kind == virtual_board::Event::kAnswer) {
      kinds.push_back("line " + std::to_string(e.number) + (e.taken ? " taken" : " refused"));
    }
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{
                       "line 1 taken", "line 2 taken", "reaction 1 fired at 100, due at 300",
                       "reaction 2 fired at 400, due at 400", "line 3 taken", "line 4 refused",
                       "reaction 1 fired at 700, due at 900", "line 5 taken", "line 6 taken"}));
}

// A test through the session: its commands handed to main.cpp and said with their line, its
// reactions set in the log's order, every step's outcome on a quiet screen, and its closing line
// last, after the summary.
TEST(SessionTest, CarriesTheStepsAndSaysEachOutcomeOnAQuietScreen) {
  virtual_board::Session s = SessionOf({"--test", "motor.txt", "0"});
  EXPECT_TRUE(s.quiet) << "a test's screen is as quiet as --log's";
  virtual_board::TestFile file;
  std::vector<std::string> mistakes;
  ASSERT_TRUE(virtual_board::ReadTestFile(
      "board 0 port 1 reads 0x00\n"
      "wait until board 0 opened within 30 s\n"
      "when W03 is 1 after 200 ms board 0 port 1 reads 0x01   # the end switch\n"
      "wait until W03 is 1 within 1 s\n"
      "wait until R10 is 1 within 1 s\n"
      "expect W0 is 0x5A\n"
      "remove reaction 9\n",
      &file, &mistakes));
  // ReadTestFile gets the bytes and not the path, so whoever opened the file has to fill in its
  // name.
  file.name = "motor.txt";
  virtual_board::StartTest(&s, file, At(1));
  CarryDue(&s, 2);
  Deliver(&s, Opened(0, 100));
  Deliver(&s, Write(0, 150, 0, 0x08));
  Deliver(&s, Read(0, 151, 1, 0x00));
  CarryDue(&s, 360);
  Deliver(&s, Read(0, 400, 1, 0x01));
  EXPECT_TRUE(virtual_board::TestOver(s));
  // The order matters for the end of the screen: Close writes the summary, and SayClosing adds the
  // count after it as the last line.
  virtual_board::Close(&s, "the end of the test", true, At(500));
  virtual_board::SayClosing(&s);
  const std::vector<std::string> lines = Lines(ScreenOf(&s));
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                "       0.002  board 0: port 1 reads 00  (line 1)",
                "       0.100      0      #1  open",
                "       0.100  line 2: passed: wait until board 0 opened within 30 s (after "
                "0.098 s)",
                "       0.100  reaction 1 set: when W03 is 1 after 200 ms board 0 port 1 "
                "reads 0x01  (line 3)",
                "       0.150  line 4: passed: wait until W03 is 1 within 1 s (after 0.050 s)",
                "       0.360  board 0: port 1 reads 01  (reaction 1)",
                "       0.400  line 5: passed: wait until R10 is 1 within 1 s (after 0.250 s)",
                "       0.400  line 6: failed: expected W0 = 5A, got 08: W01 is 0, W04 is 0, "
                "W06 is 0",
                "       0.400  line 7: failed: there is no reaction 9 (reactions lists those "
                "set)",
                "",
                "usbuart-emu: ended by the end of the test; every board unplugged",
                "board 0: 1 open, 3 requests (2 port reads, 1 port write, 0 register "
                "writes), 0 closes, 0 failed",
                "3 passed, 2 failed",
            }));
  EXPECT_EQ(virtual_board::ExitCode(s.test), 1);
}

TEST(SessionTest, TheCommandLineTakesATestAndItsReport) {
  const struct {
    // The words are joined into one command line, so the name with a space is quoted. Its literal
    // is split after \xBC because a hex escape takes in the hex digits that follow it, and the
    // next letter, f, is one.
    std::vector<std::string> args;
    std::u16string test;
    std::u16string junit;
    // Only the beginning of the message, so a row can stop before the part that explains the
    // refusal.
    const char* refused;
  } cases[] = {
      {{"--test", "a.txt"}, u"a.txt", u"", nullptr},
      {{"1", "--test", "a.txt", "--junit", "r.xml", "--log", "a.log"}, u"a.txt", u"r.xml", nullptr},
      {{"--test",
        "\"Pr\xC3\xBC"
        "fung 3.txt\"",
        "--junit", "\xE5\xA0\xB1\xE5\x91\x8A.xml"},
       u"Pr\u00FCfung 3.txt",
       u"\u5831\u544A.xml",
       nullptr},
      {{"--junit", "r.xml"}, u"", u"", "usbuart-emu: --junit: --junit goes with --test FILE"},
      {{"--test"}, u"", u"", "usbuart-emu: --test: --test takes the test file to run"},
      {{"--test", "--junit", "r.xml"}, u"", u"", "usbuart-emu: --test: --test takes the test file"},
      {{"--test", "a", "--test", "b"},
       u"",
       u"",
       "usbuart-emu: --test: --test is given once at most"},
      {{"--test", "a", "--junit"},
       u"",
       u"",
       "usbuart-emu: --junit: --junit takes the file to write the JUnit report into"},
      {{"--test", "a.txt", "--junit", "nul.xml"}, u"", u"", "usbuart-emu: --junit nul.xml: "},
      {{"--test", "COM1"}, u"", u"", "usbuart-emu: --test COM1: "},
      {{"install", "--test", "a"}, u"", u"", "usbuart-emu: install: installs alone"},
  };
  for (const auto& k : cases) {
    virtual_board::Arguments args;
    std::string error;
    const bool taken = ReadLine(k.args, &args, &error);
    EXPECT_EQ(taken, k.refused == nullptr) << error;
    if (!taken) {
      // Compares as many characters as the row gives. On a refusal the arguments are not looked
      // at, so the empty names in those rows state nothing.
      EXPECT_EQ(error.compare(0, std::string(k.refused).size(), k.refused), 0) << error;
      continue;
    }
    EXPECT_TRUE(args.test == k.test) << error;
    EXPECT_TRUE(args.junit == k.junit) << error;
    EXPECT_TRUE(args.testing);
  }
  // Exit code 3 is one that a script may act on, so the usage text has to name it.
  EXPECT_NE(std::string(virtual_board::kUsage).find("3 the host never opened the board in time"),
            std::string::npos);
}

// A test's run says what it tests and what its quiet screen shows; with --log the file keeps
// every line, the requests and the steps alike.
TEST(SessionTest, OpensSayingWhatItShowsWhereAndTheLogKeepsEveryLine) {
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> lines;
  } cases[] = {
      {{"--test", "motor.txt"},
       {"usbuart-emu: board 0 plugged, as \\\\.\\usbuart_0; its ports read back what is "
        "written to them.",
        "Type board commands, one a line (board 0 port 0 reads 0xA5; usbuart-emu --help lists "
        "them).",
        "Testing motor.txt, 1 step: it ends after the last one, or on Ctrl+C.",
        "Shown here: opens, closes, commands, the steps and the requests that did not simply "
        "succeed; --log FILE keeps every line.",
        "", "        time  board  handle  what"}},
      {{"--test", "motor.txt", "2", "--for", "60", "--log", "motor.log"},
       {"usbuart-emu: board 2 plugged, as \\\\.\\usbuart_2; its ports read back what is "
        "written to them.",
        "Type board commands, one a line (board 2 port 0 reads 0xA5; usbuart-emu --help lists "
        "them).",
        "Testing motor.txt, 1 step: it ends after the last one, or on Ctrl+C, or after 60 s.",
        "Every line goes into motor.log; shown here: opens, closes, commands, the steps and the "
        "requests that did not simply succeed.",
        "", "        time  board  handle  what"}},
  };
  for (const auto& k : cases) {
    virtual_board::Arguments args;
    std::string error;
    ASSERT_TRUE(ReadLine(k.args, &args, &error)) << error;
    // Begin is called directly rather than through SessionOf, because the arguments are needed
    // again below: for Open, for the board and for the log.
    virtual_board::Session s = virtual_board::Begin(args, kStart, StatusText);
    virtual_board::TestFile file;
    std::vector<std::string> mistakes;
    ASSERT_TRUE(virtual_board::ReadTestFile("wait until W0 is 1 within 1 s\n", &file, &mistakes));
    // The test is started before Open, as the opening text says how many steps it has. file.name
    // is left empty, so the "motor.txt" on the screen comes from the arguments.
    virtual_board::StartTest(&s, file, At(0));
    virtual_board::Open(&s, args);
    EXPECT_EQ(Lines(ScreenOf(&s)), k.lines) << k.args.size();
    // The opening lines were checked above; clearing both outputs leaves just what the two records
    // bring.
    s.screen.clear();
    s.file.clear();
    // Without a number on the command line this is board 0, in the second row board 2. The step
    // names no board and must pass on this one in both rows.
    const uint16_t board = static_cast<uint16_t>(args.boards[0]);
    // Both requests succeed, so the quiet screen shows neither, just the pass that the write
    // causes. In the log that line comes after the write.
    Deliver(&s, Read(board, 5, 0, 0x00));
    Deliver(&s, Write(board, 10, 0, 0x01));
    const std::string pass =
        "       0.010  line 1: passed: wait until W0 is 1 within 1 s (after "
        "0.010 s)";
    EXPECT_EQ(Lines(ScreenOf(&s)), std::vector<std::string>{pass}) << "a quiet screen";
    if (!args.log.empty()) {
      EXPECT_EQ(Lines(s.file),
                (std::vector<std::string>{
                    "       0.005      " + std::to_string(board) + "      #1  port0->00",
                    "       0.010      " + std::to_string(board) + "      #1  port0<-01", pass}));
    }
  }
}

// What falls due is taken in the order of its times, however late usbuart-emu gets to it: a
// delay that ended before a reaction's command fell due ends first.
TEST(SessionTest, TakesWhatFellDueInTheOrderOfItsTimes) {
  // No board is named on the command line, so the steps are judged on board 0, the default.
  virtual_board::Session s = SessionOf({"--test", "t.txt"});
  virtual_board::TestFile file;
  std::vector<std::string> mistakes;
  ASSERT_TRUE(
      virtual_board::ReadTestFile("when W03 is 1 after 150 ms board 0 port 1 reads 0x01\n"
                                  "wait until W03 is 1 within 1 s\n"
                                  "delay 100 ms\n"
                                  "expect W03 is 1\n",
                                  &file, &mistakes));
  virtual_board::StartTest(&s, file, At(0));
  Deliver(&s, Write(0, 10, 0, 0x08));
  EXPECT_EQ(virtual_board::WaitMs(s, At(20)), 90u) << "the delay's end comes first";
  // At 500 ms both are long past. The delay still ends at 110, and the `expect` is judged at that
  // time; the command is shown at 500, when it was really carried out.
  CarryDue(&s, 500);
  EXPECT_EQ(Lines(ScreenOf(&s)),
            (std::vector<std::string>{
                "       0.000  reaction 1 set: when W03 is 1 after 150 ms board 0 port 1 reads "
                "0x01  (line 1)",
                "       0.010  line 2: passed: wait until W03 is 1 within 1 s (after 0.010 s)",
                "       0.110  line 3: delay 100 ms: done",
                "       0.110  line 4: passed: expect W03 is 1",
                "       0.500  board 0: port 1 reads 01  (reaction 1)",
            }));
}

// --- the JUnit report

TEST(JUnit, EscapesWhatXmlCannotHoldAsItIs) {
  // XML 1.0 has no way to hold most control characters, so they become U+FFFD, the bytes EF BF BD.
  // Tab, line feed and return are allowed but would turn into spaces inside an attribute, hence
  // the numeric references. Bytes that do not form a permitted character are replaced one by one:
  // ED A0 80 encodes half of a surrogate pair and EF BF BF is U+FFFF, so each gives three
  // replacements.
  const struct {
    std::string text, escaped;
  } cases[] = {
      {"plain", "plain"},
      {"a < b & c > \"d\" 'e'", "a &lt; b &amp; c &gt; &quot;d&quot; &apos;e&apos;"},
      {"tab\tline\nreturn\r", "tab&#9;line&#10;return&#13;"},
      {"escape \x1B[2J bell \a", "escape \xEF\xBF\xBD[2J bell \xEF\xBF\xBD"},
      {"Ren\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80", "Ren\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80"},
      {"not UTF-8: \xFF \xC3 \xED\xA0\x80 \xEF\xBF\xBF",
       "not UTF-8: \xEF\xBF\xBD \xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD "
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& k : cases)
    EXPECT_EQ(virtual_board::XmlEscaped(k.text), k.escaped) << k.text;
}

TEST(JUnit, ReportsATestCaseForEachCheckWithItsLineMessageAndTime) {
  virtual_board::TestRun run;
  RunTest(
      "board 0 port 1 reads 0x0C\nwait until W0 is 0x5A within 1 s\nexpect W0 is 0x3C\n"
      "wait until board 0 opened within 1 s\nexpect W1 is 1\n",
      {Rec(Write(0, 250, 0, 0x5A)), Tick(1500)}, &run);
  // The & in the name shows whether it is escaped in each attribute that carries it. The run
  // handed back is a copy, so the name can be set after the test has ended.
  run.file.name = "a&b.txt";
  // The suite's time is the distance between the two moments passed in, 1.600 s, and not the sum
  // of its cases. The timestamp is the start, which is fixed by kStart, so the text can be
  // compared whole.
  EXPECT_EQ(virtual_board::JUnitReport(run, At(0), At(1600)),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<testsuites name=\"usbuart-emu --test\" tests=\"4\" failures=\"2\" errors=\"0\" "
            "skipped=\"1\" time=\"1.600\">\n"
            "  <testsuite name=\"a&amp;b.txt\" tests=\"4\" failures=\"2\" errors=\"0\" "
            "skipped=\"1\" time=\"1.600\" timestamp=\"2022-06-18T04:26:40\">\n"
            "    <testcase name=\"line 2: wait until W0 is 0x5A within 1 s\" "
            "classname=\"a&amp;b.txt\" file=\"a&amp;b.txt\" line=\"2\" time=\"0.250\"/>\n"
            "    <testcase name=\"line 3: expect W0 is 0x3C\" classname=\"a&amp;b.txt\" "
            "file=\"a&amp;b.txt\" line=\"3\" time=\"0.000\">\n"
            "      <failure message=\"expected W0 = 3C, got 5A: W01 is 1, W02 is 0, W05 is 0, W06 "
            "is 1\" type=\"expect\">line 3: expected W0 = 3C, got 5A: W01 is 1, W02 is 0, W05 is "
            "0, W06 is 1</failure>\n"
            "    </testcase>\n"
            "    <testcase name=\"line 4: wait until board 0 opened within 1 s\" "
            "classname=\"a&amp;b.txt\" file=\"a&amp;b.txt\" line=\"4\" time=\"1.000\">\n"
            "      <failure message=\"expected board 0 opened, got closed; no host opened board 0 "
            "since the run began\" type=\"wait\">line 4: expected board 0 opened, got closed; no "
            "host opened board 0 since the run began</failure>\n"
            "    </testcase>\n"
            "    <testcase name=\"line 5: expect W1 is 1\" classname=\"a&amp;b.txt\" "
            "file=\"a&amp;b.txt\" line=\"5\" time=\"0.000\">\n"
            "      <skipped message=\"not run: the host never opened board 0\"/>\n"
            "    </testcase>\n"
            "  </testsuite>\n"
            "</testsuites>\n");
}

}  // namespace
