// The tools' command line: split as the C runtime splits Windows' own, and refused, by the
// argument's place, where it is not plain ASCII.
#include "common/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each UTF-16 unit becomes one char, which keeps the text intact only for ASCII, as in the lines
// split below.
std::vector<std::string> Narrow(const std::vector<std::u16string>& wide) {
  std::vector<std::string> out;
  for (const std::u16string& w : wide)
    out.emplace_back(w.begin(), w.end());
  return out;
}

TEST(CommandLine, SplitsAsTheCRuntimeDoes) {
  struct Case {
    std::u16string line;
    std::vector<std::string> args;  // the program's name first
  };
  const Case cases[] = {
      // The runtime's own examples.
      {uR"(x "abc" d e)", {"x", "abc", "d", "e"}},
      {uR"(x a\\b d"e f"g h)", {"x", R"(a\\b)", "de fg", "h"}},
      {uR"(x a\\\"b c d)", {"x", R"(a\"b)", "c", "d"}},
      {uR"(x a\\\\"b c" d e)", {"x", R"(a\\b c)", "d", "e"}},
      {uR"(x a"b"" c d)", {"x", R"(ab" c d)"}},
      // The program's name: quotes group, backslashes are plain.
      {uR"("C:\Program Files\usbuart-check.exe" 0)",
       {R"(C:\Program Files\usbuart-check.exe)", "0"}},
      {uR"(C:\tools\check\"x" 0)", {R"(C:\tools\check\x)", "0"}},
      // Empty arguments, blanks and tabs.
      {uR"(x "" 0 "")", {"x", "", "0", ""}},
      {u"x \t 0\t--watch   ", {"x", "0", "--watch"}},
      {u"x", {"x"}},
      {u"", {""}},
      {uR"(x a\b\ "c\\")", {"x", R"(a\b\)", R"(c\)"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Narrow(command_line::Split(c.line)), c.args) << Narrow({c.line})[0];
  }
}

// Arguments are numbered with the program's name as 0, and characters from 1. Only the first
// offender is named: the emoji in argument 1 hides the wide digit in argument 2. That emoji is two
// UTF-16 units but is reported as one code point. Control characters are refused too, while a
// space inside quotes and both ends of the visible range, ! and ~, pass.
TEST(CommandLine, RefusesWhatIsNotPlainAsciiNamingTheArgument) {
  struct Case {
    std::u16string line;
    std::string error;  // empty: taken
  };
  const std::string tail = ": type the arguments in plain ASCII";
  const Case cases[] = {
      {u"x 0 --set W\uFF10=1", "usbuart-check: argument 3 holds U+FF10 (character 2)" + tail},
      {u"x 0 --set IS00=\uFF11\uFF12\uFF18",
       "usbuart-check: argument 3 holds U+FF11 (character 6)" + tail},
      {u"x \uFF10", "usbuart-check: argument 1 holds U+FF10 (character 1)" + tail},
      {u"x \u30DC\u30FC\u30C9", "usbuart-check: argument 1 holds U+30DC (character 1)" + tail},
      {u"x 0 --set W0=\u00B9", "usbuart-check: argument 3 holds U+00B9 (character 4)" + tail},
      {u"x \U0001F600 0\uFF10", "usbuart-check: argument 1 holds U+1F600 (character 1)" + tail},
      {u"x 0 \"W0=1\x01\"", "usbuart-check: argument 2 holds U+0001 (character 5)" + tail},
      {u"x 0 --set \"IS0=1, 2\" W0=0x5A ~!", ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args;
    std::string error;
    bool taken = command_line::Ascii(command_line::Split(c.line), "usbuart-check", &args, &error);
    EXPECT_EQ(taken, c.error.empty()) << c.error;
    // The error text is compared only after a refusal, so this check asks nothing of it when the
    // line is taken.
    EXPECT_EQ(taken ? "" : error, c.error);
  }
  std::vector<std::string> args;
  std::string error;
  ASSERT_TRUE(command_line::Ascii(command_line::Split(u"x 0 --set \"IS0=1, 2\""), "usbuart-check",
                                  &args, &error));
  // The quotes are gone but the blank they protected remains, so IS0=1, 2 is still one argument.
  EXPECT_EQ(args, (std::vector<std::string>{"0", "--set", "IS0=1, 2"})) << "the name is left out";
}

}  // namespace
