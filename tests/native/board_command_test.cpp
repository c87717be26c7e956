// The board commands: each form read into its fields and said back in words, and the lines that
// are none, each refused with what is wrong.
#include "virtual-board/client/board_command.h"

#include <gtest/gtest.h>

#include <sstream>

#include "virtual-board/usbuart-emu/arguments.h"

namespace {

using emu::BoardCommand;

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;)
    words.push_back(w);
  return words;
}

TEST(BoardCommand, EachFormReadsIntoItsFieldsAndSaysWhatItDoes) {
  const struct {
    const char* line;
    BoardCommand want;
    const char* words;
  } cases[] = {
      {"board 0 plugged", {BoardCommand::kPlug, 0, 0, 0, 0, 0}, "board 0 plugged"},
      {"board 15 absent", {BoardCommand::kUnplug, 15, 0, 0, 0, 0}, "board 15 absent"},
      {"board 1 port 0 reads 0xA5",
       {BoardCommand::kReadByte, 1, 0, 0xA5, 0, 0},
       "board 1: port 0 reads A5"},
      {"board 1 port 1 reads 12",
       {BoardCommand::kReadByte, 1, 1, 12, 0, 0},
       "board 1: port 1 reads 0C"},
      {"board 2 port 1 loops back",
       {BoardCommand::kLoopBack, 2, 1, 0, 0, 0},
       "board 2: port 1 reads back what is written"},
      {"board 0 fails next 1",
       {BoardCommand::kFail, 0, 0, 0, 1, 0},
       "board 0: the next request fails"},
      {"board 0 fails next 5",
       {BoardCommand::kFail, 0, 0, 0, 5, 0},
       "board 0: the next 5 requests fail"},
      {"board 0 answers next 3 with 1 bytes",
       {BoardCommand::kShort, 0, 0, 0, 3, 1},
       "board 0: the next 3 requests answer with 1 byte"},
      {"board 0 answers next 1 with 0 byte",
       {BoardCommand::kShort, 0, 0, 0, 1, 0},
       "board 0: the next request answers with 0 bytes"},
      {"board 0 answers next 2 late by 50 ms",
       {BoardCommand::kLate, 0, 0, 0, 2, 50},
       "board 0: the next 2 requests answer 50 ms late"},
      {"board 0 answers next 10 late by 60000 ms",
       {BoardCommand::kLate, 0, 0, 0, 10, 60000},
       "board 0: the next 10 requests answer 60000 ms late"},
  };
  for (const auto& c : cases) {
    BoardCommand got;
    std::string error;
    ASSERT_TRUE(emu::ParseBoardCommand(Words(c.line), &got, &error)) << c.line << ": " << error;
    EXPECT_EQ(got.kind, c.want.kind) << c.line;
    EXPECT_EQ(got.board, c.want.board) << c.line;
    EXPECT_EQ(got.port, c.want.port) << c.line;
    EXPECT_EQ(got.byte, c.want.byte) << c.line;
    EXPECT_EQ(got.count, c.want.count) << c.line;
    EXPECT_EQ(got.value, c.want.value) << c.line;
    EXPECT_EQ(emu::Describe(got), c.words) << c.line;
  }
}

TEST(BoardCommand, RefusesWhatIsNoneAndSaysWhy) {
  const struct {
    const char* line;
    const char* error;  // the start of the message
  } cases[] = {
      {"board 16 plugged", "a board takes a whole number from 0 to 15, not 16"},
      {"board -1 plugged", "a board takes a whole number from 0 to 15"},
      {"board x plugged", "a board takes a whole number from 0 to 15, not x"},
      {"board 0 plugged now", "expected: board N plugged, board N absent, board N port P reads B"},
      {"board 0 sings", "expected: board N plugged, board N absent, board N port P reads B"},
      {"board 0", "expected: board N plugged, board N absent, board N port P reads B"},
      {"board 1 port 2 reads 1", "a port takes a whole number from 0 to 1, not 2"},
      {"board 1 port 0 reads 256", "a port's byte takes a whole number from 0 to 255"},
      {"board 1 port 0 loops", "expected: board N plugged, board N absent, board N port P reads B"},
      {"board 1 fails next 0", "next takes a whole number from 1 to 1000000, not 0"},
      {"board 1 fails next 1000001", "next takes a whole number from 1 to 1000000"},
      {"board 1 answers next 2 with 3 bytes", "an answer takes a whole number from 0 to 2"},
      {"board 1 answers next 2 late by 0 ms", "a delay takes a whole number from 1 to 60000"},
      {"board 1 answers next 2 late by 60001 ms", "a delay takes a whole number from 1 to 60000"},
      {"board 1 answers next 11 late by 60000 ms",
       "late answers hold 600000 ms at most in all, not 11 x 60000"},
      {"board 1 answers next 2 late by 5 s",
       "expected: board N plugged, board N absent, board N port P reads B"},
  };
  for (const auto& c : cases) {
    BoardCommand got;
    std::string error;
    EXPECT_FALSE(emu::ParseBoardCommand(Words(c.line), &got, &error)) << c.line;
    EXPECT_EQ(error.compare(0, std::string(c.error).size(), c.error), 0)
        << "\"" << c.line << "\" gave: " << error;
  }
}

// The list of forms is the one the reader refuses with; usbuart-emu's help must offer each.
TEST(BoardCommand, UsbuartEmusHelpOffersEveryForm) {
  const std::string usage = virtual_board::kUsage;
  for (const emu::BoardCommandForm& f : emu::kBoardCommandForms) {
    EXPECT_NE(usage.find(f.form), std::string::npos) << f.form;
    std::string error;
    emu::BoardCommand c;
    emu::ParseBoardCommand(Words("board 0 fly"), &c, &error);
    EXPECT_NE(error.find(f.form), std::string::npos) << f.form << " in: " << error;
  }
}

}  // namespace
