// The board commands: each form read into its fields and said back in words, and the lines that
// are none, each refused with what is wrong.
#include "virtual-board/client/board_command.h"

#include <gtest/gtest.h>

#include <sstream>

#include "virtual-board/usbuart-emu/arguments.h"

namespace {

using emu::BoardCommand;

// Splits at whitespace and knows nothing of quotes, so a quoted name with a blank in it reaches
// ParseBoardCommand in pieces: "seven segments.txt" arrives as two words, the first with the
// opening quote and the second with the closing one, and the parser has to join them. Runs of
// blanks collapse into one separator.
std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  // The extraction itself ends the loop: it fails once no word is left, so an empty line gives an
  // empty list and no empty word is ever pushed.
  for (std::string w; in >> w;)
    words.push_back(w);
  return words;
}

TEST(BoardCommand, EachFormReadsIntoItsFieldsAndSaysWhatItDoes) {
  // After the kind, a wanted command lists board, port, byte, count and value, with 0 wherever the
  // form has no such field. The rows also fix what the parser tolerates and Describe tidies: "1
  // bytes" and "0 byte" are both accepted, yet said back as "1 byte" and "0 bytes", and a byte
  // typed as decimal 12 is said back as 0C.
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
    // An assertion, since the fields of a refused command would tell nothing; it ends the test at
    // the first line refused, with the parser's reason in the message.
    ASSERT_TRUE(emu::ParseBoardCommand(Words(c.line), &got, &error)) << c.line << ": " << error;
    // The fields are compared one at a time so that a failure shows which one is off. The zeros
    // count too: a form must leave 0 in the fields it doesn't use.
    EXPECT_EQ(got.kind, c.want.kind) << c.line;
    EXPECT_EQ(got.board, c.want.board) << c.line;
    EXPECT_EQ(got.port, c.want.port) << c.line;
    EXPECT_EQ(got.byte, c.want.byte) << c.line;
    EXPECT_EQ(got.count, c.want.count) << c.line;
    EXPECT_EQ(got.value, c.want.value) << c.line;
    // Describe sees only the parsed command, not the typed line, so the fields alone must be
    // enough to rebuild the sentence, singular or plural included.
    EXPECT_EQ(emu::Describe(got), c.words) << c.line;
  }
}

TEST(BoardCommand, RefusesWhatIsNoneAndSaysWhy) {
  // Rows come in pairs around the limits where they can: 1000001 is one past the highest count and
  // 0 one below the lowest. A late answer has two limits: 11 and 60000 are each in range, but
  // their product, 660000 ms, is over the 600000 ms allowed in all, while 10 x 60000 in the test
  // above just fits. Extra words after a complete form are refused as well, as in "plugged now".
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
      {"board 0 port 1 reads port", "reads port takes the port it reads, 0 or 1"},
      {"board 0 port 1 reads port 2", "a port takes a whole number from 0 to 1, not 2"},
      {"board 0 port 2 reads port 0", "a port takes a whole number from 0 to 1, not 2"},
      {"board 0 port 1 reads port 0 backwards",
       "after reads port 0: expected inverted, masked with B, xor B, shifted left by K, shifted "
       "right by K, plus K, minus K or through FILE, not backwards"},
      {"board 0 port 1 reads port 0 masked 0x0F", "after reads port 0: expected inverted"},
      {"board 0 port 1 reads port 0 masked with",
       "masked with takes a whole number from 0 to 255 after it"},
      {"board 0 port 1 reads port 0 masked with 256",
       "masked with takes a whole number from 0 to 255, not 256"},
      {"board 0 port 1 reads port 0 xor x", "xor takes a whole number from 0 to 255, not x"},
      {"board 0 port 1 reads port 0 shifted right by 8",
       "shifted right by takes a whole number from 1 to 7, not 8"},
      {"board 0 port 1 reads port 0 shifted left by 0",
       "shifted left by takes a whole number from 1 to 7, not 0"},
      {"board 0 port 1 reads port 0 shifted up by 1", "after reads port 0: expected inverted"},
      {"board 0 port 1 reads port 0 plus 0", "plus takes a whole number from 1 to 255, not 0"},
      {"board 0 port 1 reads port 0 minus 256",
       "minus takes a whole number from 1 to 255, not 256"},
      {"board 0 port 1 reads port 0 plus", "plus takes a whole number from 1 to 255 after it"},
      {"board 0 port 1 reads port 0 inverted inverted inverted inverted inverted",
       "a port reads through 4 operations at most; inverted would be one more"},
      {"board 0 port 1 reads port 0 through a.txt through b.txt",
       "a port reads through one table at most"},
      {"board 0 port 1 reads port 0 through", "through takes a file's name"},
      {"board 0 port 1 reads port 0 through \"my table.txt",
       "a file's name that begins with a double quote ends with one"},
      {"board 0 port 1 reads port 0 through \"\"", "through takes a file's name"},
  };
  for (const auto& c : cases) {
    // A new command and message for each line, so nothing left by one refusal can make the next
    // one pass.
    BoardCommand got;
    std::string error;
    EXPECT_FALSE(emu::ParseBoardCommand(Words(c.line), &got, &error)) << c.line;
    // Compares only as many characters as the row gives, so a row may stop before the offending
    // value or the rest of a long list of forms. A message shorter than the row's text still
    // fails, because compare then returns nonzero.
    EXPECT_EQ(error.compare(0, std::string(c.error).size(), c.error), 0)
        << "\"" << c.line << "\" gave: " << error;
  }
}

// A port that reads a port: the port it reads and each operation in order with its operand, and
// what it says it does, in the words that were typed (bytes as the monitor writes them).
TEST(BoardCommand, AReadFromAPortTakesItsOperationsInOrder) {
  // One expected step of a port's read. The operand is 0 for the operations that take none, the
  // inversion and the table.
  struct Op {
    uint8_t op, operand;
  };
  // Numbers may be typed in either notation, but how they are said back depends on the operation:
  // masks and xor operands as two hexadecimal digits (85 becomes 55), shifts, plus and minus in
  // decimal (0xFF becomes 255).
  const struct {
    const char* line;
    int port, from;
    // In the order typed, which changes the result: 5A shifted right by 4 and then masked with 0F
    // gives 05, while masking first gives 0A and the shift then leaves 00.
    std::vector<Op> ops;
    const char* table;  // the file named, if any
    const char* words;
  } cases[] = {
      {"board 0 port 1 reads port 0", 1, 0, {}, "", "board 0: port 1 reads port 0"},
      {"board 3 port 0 reads port 0 inverted",
       0,
       0,
       {{EMU_OP_INVERT, 0}},
       "",
       "board 3: port 0 reads port 0 inverted"},
      {"board 0 port 0 reads port 1 masked with 0x0F",
       0,
       1,
       {{EMU_OP_AND, 0x0F}},
       "",
       "board 0: port 0 reads port 1 masked with 0F"},
      {"board 0 port 1 reads port 0 xor 85",
       1,
       0,
       {{EMU_OP_XOR, 0x55}},
       "",
       "board 0: port 1 reads port 0 xor 55"},
      {"board 0 port 1 reads port 0 shifted left by 7",
       1,
       0,
       {{EMU_OP_SHIFT_LEFT, 7}},
       "",
       "board 0: port 1 reads port 0 shifted left by 7"},
      {"board 0 port 1 reads port 0 plus 1",
       1,
       0,
       {{EMU_OP_PLUS, 1}},
       "",
       "board 0: port 1 reads port 0 plus 1"},
      {"board 0 port 1 reads port 0 minus 0xFF",
       1,
       0,
       {{EMU_OP_MINUS, 255}},
       "",
       "board 0: port 1 reads port 0 minus 255"},
      {"board 0 port 1 reads port 0 shifted right by 4 masked with 0x0F",
       1,
       0,
       {{EMU_OP_SHIFT_RIGHT, 4}, {EMU_OP_AND, 0x0F}},
       "",
       "board 0: port 1 reads port 0 shifted right by 4 masked with 0F"},
      {"board 0 port 1 reads port 0 through decoder.txt",
       1,
       0,
       {{EMU_OP_TABLE, 0}},
       "decoder.txt",
       "board 0: port 1 reads port 0 through decoder.txt"},
      {"board 2 port 1 reads port 0 inverted xor 0x0F plus 2 through \"seven segments.txt\"",
       1,
       0,
       {{EMU_OP_INVERT, 0}, {EMU_OP_XOR, 0x0F}, {EMU_OP_PLUS, 2}, {EMU_OP_TABLE, 0}},
       "seven segments.txt",
       "board 2: port 1 reads port 0 inverted xor 0F plus 2 through \"seven segments.txt\""},
  };
  for (const auto& c : cases) {
    BoardCommand got;
    std::string error;
    ASSERT_TRUE(emu::ParseBoardCommand(Words(c.line), &got, &error)) << c.line << ": " << error;
    EXPECT_EQ(got.kind, BoardCommand::kReadPort) << c.line;
    EXPECT_EQ(got.port, c.port) << c.line;
    EXPECT_EQ(got.source.kind, EMU_READ_PORT) << c.line;
    EXPECT_EQ(got.source.port, c.from) << c.line;
    // Must hold before the loop below: with fewer operations parsed than expected, the loop would
    // compare entries the command doesn't count as its own.
    ASSERT_EQ(got.source.count, c.ops.size()) << c.line;
    for (size_t i = 0; i < c.ops.size(); ++i) {
      EXPECT_EQ(got.source.ops[i], c.ops[i].op) << c.line << ", operation " << i;
      EXPECT_EQ(got.source.operands[i], c.ops[i].operand) << c.line << ", operation " << i;
    }
    // The name is kept without its quotes. Describe puts them back for the name with a blank in it
    // and leaves decoder.txt bare, so the sentence can be typed again as a command.
    EXPECT_EQ(got.table_file, c.table) << c.line;
    // Parsing only notes the file's name and reads no file, so a command that names one still
    // needs its table here. The first character of the expected name tells the two cases apart,
    // being the terminating zero when no file is named.
    EXPECT_EQ(emu::NeedsTable(got), *c.table != 0) << c.line;
    EXPECT_EQ(emu::Describe(got), c.words) << c.line;
  }
}

// A table file: up to 256 bytes in either notation, apart by blanks, commas or line ends, with
// comments; the bytes past the last value read 00. A text that is none is refused with its line.
TEST(BoardCommand, ATableFileIsItsBytesInOrder) {
  // Each row has either the bytes it starts with or a refusal. The text after the byte-order mark
  // is a separate literal because a hexadecimal escape takes as many digits as follow it: joined
  // to the mark, the 1 would become part of the last escape.
  const struct {
    const char* name;
    std::string text;
    std::vector<uint8_t> starts;  // the table's first bytes; the rest is 00
    const char* error;            // the start of the refusal, or null
  } cases[] = {
      {"an empty file", "", {}, nullptr},
      {"hexadecimal and decimal", "0x3F 6 0x5B 79", {0x3F, 6, 0x5B, 79}, nullptr},
      {"commas and line ends",
       "0x3F,0x06,\r\n0x5B, 0x4F,\n\n102",
       {0x3F, 6, 0x5B, 0x4F, 102},
       nullptr},
      {"comments", "# a seven-segment decoder\n0x3F  # 0\n0x06  # 1\n#0x5B\n", {0x3F, 6}, nullptr},
      {"a byte-order mark",
       "\xEF\xBB\xBF"
       "1 2",
       {1, 2},
       nullptr},
      {"tabs", "\t1\t2\t", {1, 2}, nullptr},
      {"256 values", std::string(255 * 2, ' ').replace(0, 0, "255 ") + "7", {255}, nullptr},
      {"a value past a byte",
       "1 2\n256",
       {},
       "line 2: a table holds bytes (0x3F or 63, 0 to 255), not 256"},
      {"a negative value", "-1", {}, "line 1: a table holds bytes (0x3F or 63, 0 to 255), not -1"},
      {"a word", "1\n\nseven", {}, "line 3: a table holds bytes (0x3F or 63, 0 to 255), not seven"},
      {"a control character",
       "1 \x1b[2J",
       {},
       "line 1: a table holds bytes (0x3F or 63, 0 to 255), not a word with the byte 1B in it"},
      {"two commas", "1,,2", {}, "line 1: a comma with no value before it"},
      {"a comma first", ",1", {}, "line 1: a comma with no value before it"},
  };
  for (const auto& c : cases) {
    // Left unset on purpose of the check below: the bytes past the last value can only be relied
    // on to read 00 if ReadTable writes them itself.
    uint8_t table[256];
    std::string error;
    const bool read = emu::ReadTable(c.text, table, &error);
    EXPECT_EQ(read, c.error == nullptr) << c.name << ": " << error;
    if (c.error) {
      EXPECT_EQ(error.compare(0, std::string(c.error).size(), c.error), 0)
          << c.name << " gave: " << error;
      // After a refusal only the message matters; what the table then holds is not checked.
      continue;
    }
    for (int i = 0; i < 256; ++i) {
      // Past the listed bytes the table must read 00: for "0x3F 6 0x5B 79", bytes 0 to 3 come from
      // the row and bytes 4 to 255 are 0. The size is tested first so that the row's vector is
      // never indexed past its end.
      const uint8_t want = static_cast<size_t>(i) < c.starts.size() ? c.starts[i] : 0;
      if (std::string(c.name) == "256 values" && i > 0) continue;  // checked below
      EXPECT_EQ(table[i], want) << c.name << ", byte " << i;
    }
  }
  std::string all;
  for (int i = 0; i < 256; ++i)
    all += std::to_string(255 - i) + (i % 16 == 15 ? "\n" : ", ");
  uint8_t table[256];
  std::string error;
  ASSERT_TRUE(emu::ReadTable(all, table, &error)) << error;
  for (int i = 0; i < 256; ++i)
    EXPECT_EQ(table[i], 255 - i) << "byte " << i;
  // The 257th value is a valid byte in itself, so only the count can refuse it.
  EXPECT_FALSE(emu::ReadTable(all + "0", table, &error));
  EXPECT_EQ(error, "line 17: a table holds 256 values at most; 0 is one more");

  // Into a command: said with the file's name; until then the command asks the driver nothing.
  BoardCommand c;
  // The command parses though its file has not been read; the text is handed over separately by
  // TakeTable.
  ASSERT_TRUE(
      emu::ParseBoardCommand(Words("board 0 port 1 reads port 0 through d.txt"), &c, &error));
  // 0x100 is 256, one past a byte. TakeTable puts the file's name before the line number that
  // ReadTable's own messages start with.
  EXPECT_FALSE(emu::TakeTable("0x100", &c, &error));
  EXPECT_EQ(error, "d.txt, line 1: a table holds bytes (0x3F or 63, 0 to 255), not 0x100");
  // A refused text leaves the command still waiting, so a corrected one can be given to the same
  // command, as the next call does.
  EXPECT_TRUE(emu::NeedsTable(c));
  ASSERT_TRUE(emu::TakeTable("9 8 7", &c, &error)) << error;
  EXPECT_FALSE(emu::NeedsTable(c));
  // The second of the values 9 8 7, at index 1: the bytes landed in the command's own source, in
  // order.
  EXPECT_EQ(c.source.table[1], 8);
}

// The list of forms is the one the reader refuses with; usbuart-emu's help must offer each.
TEST(BoardCommand, UsbuartEmusHelpOffersEveryForm) {
  const std::string usage = virtual_board::kUsage;
  // Walks the parser's own list, so a form added there is checked against the help with no change
  // here.
  for (const emu::BoardCommandForm& f : emu::kBoardCommandForms) {
    EXPECT_NE(usage.find(f.form), std::string::npos) << f.form;
    std::string error;
    emu::BoardCommand c;
    // The board number is valid, so the parser gets past its range check and fails on the form,
    // the refusal that lists the forms. The result is ignored because only the message is of
    // interest.
    emu::ParseBoardCommand(Words("board 0 fly"), &c, &error);
    EXPECT_NE(error.find(f.form), std::string::npos) << f.form << " in: " << error;
  }
}

}  // namespace
