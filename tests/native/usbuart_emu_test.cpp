// usbuart-emu's portable parts: its command line and how it becomes the run's session, the
// words it shows for each record of the driver's log and at the end, what reaches the screen and
// the --log file, the screen's queue, its input's lines, and the line typed on a console.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/native/run_clock.h"
#include "virtual-board/usbuart-emu/arguments.h"
#include "virtual-board/usbuart-emu/board_view.h"
#include "virtual-board/usbuart-emu/file_name.h"
#include "virtual-board/usbuart-emu/input.h"
#include "virtual-board/usbuart-emu/line_editor.h"
#include "virtual-board/usbuart-emu/monitor.h"
#include "virtual-board/usbuart-emu/screen.h"
#include "virtual-board/usbuart-emu/session.h"

namespace {

using virtual_board::Arguments;
using virtual_board::Mode;

// Where a name would be under Wine: Windows takes some names for devices wherever they stand.
std::u16string FullPath(const std::u16string& name) {
  // When the name has no separator, find_last_of returns npos, the largest size_t, and adding 1
  // wraps it to 0, so the whole name counts as its last part.
  const size_t last = name.find_last_of(u"\\/") + 1;  // 0 when none
  // The last part is cut at its first dot, because a device name with an extension is still taken
  // for the device. For "runs\nul.vcd" last is 5 and the dot is at 8, which leaves the three
  // characters "nul". Without a dot the count is npos - last, far more than is left, and substr
  // stops at the end of the string.
  std::u16string base = name.substr(last, name.find(u'.', last) - last);
  for (char16_t& c : base)
    c = c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
  // The folder and the extension are dropped, so "runs\nul.vcd" becomes "\\.\NUL". Just the two
  // device names that the tables below send through this function are mapped; a new row with
  // another device needs its name added here, or it gets an ordinary path.
  if (base == u"NUL" || base == u"COM1") return u"\\\\.\\" + base;
  // The size is tested before name[1] is read, so an empty name is not indexed past its end. A
  // name with a drive keeps its own path and the rest is put under one made-up folder; nothing
  // here asks the real file system, so the results do not depend on the machine.
  return name.size() > 1 && name[1] == u':' ? name : u"Z:\\here\\" + name;
}

// Each char is widened by itself, which gives the right UTF-16 for ASCII alone. Text beyond it
// must be written as a u"" literal, as the tests of file names do.
std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// The arguments of a command line that is taken.
Arguments Read(const std::vector<std::string>& args) {
  // The program's name goes first because ReadCommandLine takes a whole command line. The
  // arguments are joined by blanks without quoting, so an empty argument or one that holds a blank
  // would not come through as one; such lines have to be written out by the test itself.
  std::string line = "usbuart-emu.exe";
  for (const std::string& a : args)
    line += " " + a;
  Arguments got;
  std::string error;
  // EXPECT rather than ASSERT, since gtest's ASSERT macros return without a value and cannot stand
  // in a function that returns one. After a refusal the caller goes on with whatever `got` holds,
  // and the failure is reported with the error's words.
  EXPECT_TRUE(virtual_board::ReadCommandLine(Wide(line), FullPath, &got, &error)) << error;
  return got;
}

// Each row gives a command line and the complete Arguments it must become. The last five fields
// have defaults, so a row names them only up to the last one it changes. In "--log 1 --record 2 3"
// the 1 and the 2 are file names although they look like boards, and 3 alone is plugged.
TEST(VirtualBoardArguments, TakesTheFormsOfTheUsage) {
  const struct {
    const char* line;  // after the program's name
    Mode mode;
    // The boards stay in the order they were typed, so "0 15 2" must give {0, 15, 2} and not a
    // sorted list. A command line without a board number runs board 0, while install, uninstall
    // and help leave the list empty.
    std::vector<int> boards;
    // 0 stands for a run without --for; the option itself refuses 0, so the two cannot be mixed
    // up.
    long seconds;
    // One bit for each board named by --board, and 0 when the option is not given. "--board 15
    // --board 0 3" sets bit 15 and bit 0, 0x8000 + 0x1 = 0x8001, and does not plug those boards:
    // the list of boards is {3}.
    uint32_t shown;
    std::u16string log;
    bool record = false;
    std::u16string record_file = u"";
    bool force = false, numbers = false, panel = false;
  } cases[] = {
      {"", Mode::kRun, {0}, 0, 0, u""},
      {"3", Mode::kRun, {3}, 0, 0, u""},
      {"0 15 2", Mode::kRun, {0, 15, 2}, 0, 0, u""},
      {"0x0A", Mode::kRun, {10}, 0, 0, u""},
      {"1 --for 60", Mode::kRun, {1}, 60, 0, u""},
      {"--for 5", Mode::kRun, {0}, 5, 0, u""},
      {"0 1 --board 1", Mode::kRun, {0, 1}, 0, 0x2, u""},
      {"--board 15 --board 0 3", Mode::kRun, {3}, 0, 0x8001, u""},
      {"0 --log run.log", Mode::kRun, {0}, 0, 0, u"run.log"},
      {"0 --record run.vcd", Mode::kRun, {0}, 0, 0, u"", true, u"run.vcd"},
      {"--record \"a b.vcd\" --force 1", Mode::kRun, {1}, 0, 0, u"", true, u"a b.vcd", true},
      {"--numbers --record x.vcd", Mode::kRun, {0}, 0, 0, u"", true, u"x.vcd", false, true},
      {"--log 1 --record 2 3", Mode::kRun, {3}, 0, 0, u"1", true, u"2"},
      {"--panel", Mode::kRun, {0}, 0, 0, u"", false, u"", false, false, true},
      {"2 --panel 1 --for 9", Mode::kRun, {2, 1}, 9, 0, u"", false, u"", false, false, true},
      {"install", Mode::kInstall, {}, 0, 0, u""},
      {"uninstall", Mode::kUninstall, {}, 0, 0, u""},
      {"--help", Mode::kHelp, {}, 0, 0, u""},
      {"-h", Mode::kHelp, {}, 0, 0, u""},
      {"/?", Mode::kHelp, {}, 0, 0, u""},
      {"0 --nonsense -h", Mode::kHelp, {}, 0, 0, u""},
  };
  for (const auto& c : cases) {
    // A new Arguments for each row, so that a value set by one command line cannot make the next
    // row pass.
    Arguments got;
    std::string error;
    ASSERT_TRUE(
        virtual_board::ReadCommandLine(u"usbuart-emu.exe " + Wide(c.line), FullPath, &got, &error))
        << c.line << ": " << error;
    EXPECT_EQ(got.mode, c.mode) << c.line;
    EXPECT_EQ(got.boards, c.boards) << c.line;
    EXPECT_EQ(got.seconds, c.seconds) << c.line;
    EXPECT_EQ(got.shown, c.shown) << c.line;
    // The two names are compared inside EXPECT_TRUE, so a failure prints the row's command line
    // and not the names themselves.
    EXPECT_TRUE(got.log == c.log) << c.line;
    EXPECT_EQ(got.record, c.record) << c.line;
    EXPECT_TRUE(got.record_file == c.record_file) << c.line;
    EXPECT_EQ(got.force, c.force) << c.line;
    EXPECT_EQ(got.numbers, c.numbers) << c.line;
    EXPECT_EQ(got.panel, c.panel) << c.line;
  }
}

// The files' names come out of the wide arguments whole, so that a name in any language reaches
// the file; each is checked as a file's name before anything is shown, and a refusal shows it
// safely; the rest stays to be checked as plain ASCII.
TEST(VirtualBoardArguments, TakesTheFilesNamesOutWholeAndChecksThem) {
  // Cyrillic letters, a blank and two CJK characters in one name: it compares equal at the end
  // only if no unit was replaced on the way and the blank did not split the name.
  const std::u16string russian = u"\u0437\u0430\u043f\u0438\u0441\u044c \u8a18\u9332.vcd";
  const struct {
    // The command line already split into words, the program's name first. TakeFiles works on this
    // list in place, taking the file names out and leaving the words around them.
    std::vector<std::u16string> split;
    std::u16string record, log;
    // What stays in the list after the names are gone. The option's own word stays, so {"emu",
    // "0", "--record", name, "--force"} becomes {"emu", "0", "--record", "--force"}. Parse then
    // sees that --record was given without ever meeting the name, which may hold characters that
    // are not ASCII.
    std::vector<std::u16string> rest;
    const char* error;  // the start of the refusal, or null
  } cases[] = {
      {{u"emu", u"0", u"--record", russian, u"--force"},
       russian,
       u"",
       {u"emu", u"0", u"--record", u"--force"},
       nullptr},
      {{u"emu", u"--log", u"\u65e5\u5fd7.log", u"--record", u"r.vcd"},
       u"r.vcd",
       u"\u65e5\u5fd7.log",
       {u"emu", u"--log", u"--record"},
       nullptr},
      {{u"emu", u"0"}, u"", u"", {u"emu", u"0"}, nullptr},
      {{u"emu", u"--record", u"--record"},
       u"",
       u"",
       {},
       "usbuart-emu: --record: --record takes a file"},
      {{u"emu", u"--record", u"-x.vcd"},
       u"",
       u"",
       {},
       "usbuart-emu: --record: --record takes a file"},
      {{u"emu", u"--record"},
       u"",
       u"",
       {},
       "usbuart-emu: --record: --record takes a file to write"},
      {{u"emu", u"--record", u""}, u"", u"", {}, "usbuart-emu: --record: --record takes a file"},
      {{u"emu", u"--record", u"a", u"--record", u"b"},
       u"",
       u"",
       {},
       "usbuart-emu: --record: --record is given once at most"},
      {{u"emu", u"--log"},
       u"",
       u"",
       {},
       "usbuart-emu: --log: --log takes the file to write every line into"},
      {{u"emu", u"--log", u"--board", u"1"},
       u"",
       u"",
       {},
       "usbuart-emu: --log: --log takes the file"},
      {{u"emu", u"--log", u"a", u"--log", u"b"},
       u"",
       u"",
       {},
       "usbuart-emu: --log: --log is given once at most"},
      // What a terminal would act on is named, never printed.
      {{u"emu", u"--record", u"x\x1b]2;PWNED\a\x1b[41m.vcd"},
       u"",
       u"",
       {},
       "usbuart-emu: --record x<U+001B>]2;PWNED<U+0007><U+001B>[41m.vcd: a file name cannot hold "
       "the control character U+001B (character 2)"},
      {{u"emu", u"--log", u"COM1"},
       u"",
       u"",
       {},
       "usbuart-emu: --log COM1: COM1 names a device, not a file"},
      {{u"emu", u"--record", u"runs\\nul.vcd"},
       u"",
       u"",
       {},
       "usbuart-emu: --record runs\\nul.vcd: nul.vcd names a device, not a file"},
      {{u"emu", u"--record", std::u16string(300, u'a') + u".vcd"},
       u"",
       u"",
       {},
       "usbuart-emu: --record aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa... (304 characters): a file's or "
       "folder's name takes at most 255 characters, and one here has 304"},
  };
  for (const auto& c : cases) {
    // The rows are const and TakeFiles changes the list it is given, so it works on a copy.
    std::vector<std::u16string> split = c.split;
    std::u16string record, log;
    std::string error;
    const bool taken = virtual_board::TakeFiles(&split, FullPath, &record, &log, &error);
    EXPECT_EQ(taken, c.error == nullptr) << error;
    if (!taken) {
      // Only the start of the refusal is compared, as long as the row's text is. A row can thus
      // stop after the part that matters, and the wording behind it may change without touching
      // the table.
      EXPECT_EQ(error.compare(0, std::string(c.error).size(), c.error), 0) << error;
      // The refusal must be printable ASCII from 0x20 to 0x7E throughout. Both bounds are needed:
      // where char is signed a byte of 0x80 or more is negative and fails the first, and where it
      // is unsigned it fails the second.
      for (char ch : error)
        EXPECT_TRUE(ch >= 0x20 && ch <= 0x7E) << "shown raw: " << error;
      // After a refusal the names and the list are not compared; the rows leave those fields
      // empty, which says nothing of what TakeFiles put there.
      continue;
    }
    EXPECT_TRUE(record == c.record);
    EXPECT_TRUE(log == c.log);
    EXPECT_TRUE(split == c.rest);
  }
}

// A name is shown as it is, but for what a terminal would act on or what would make it read
// other than it is.
TEST(VirtualBoardFileName, IsShownSafelyWhateverItHolds) {
  const struct {
    // The name in UTF-16 units, in which a surrogate pair must be joined before it is judged. For
    // "\xDB40\xDC41" that is 0x10000 + 0x340 * 0x400 + 0x41 = 0xE0041, shown as one mark. Halves
    // that form no pair, or stand in the wrong order, are marked one by one.
    std::u16string name;
    // UTF-8, so letters of other scripts appear as their bytes. Control characters, direction
    // marks, invisible characters and lone surrogates appear as <U+XXXX>, which keeps them visible
    // and without effect on a terminal.
    const char* shown;
  } cases[] = {
      {u"run.vcd", "run.vcd"},
      {u"Z:\\home\\me\\\u0437\u0430\u043f\u0438\u0441\u044c \u8a18\u9332.vcd",
       "Z:\\home\\me\\\xD0\xB7\xD0\xB0\xD0\xBF\xD0\xB8\xD1\x81\xD1\x8C "
       "\xE8\xA8\x98\xE9\x8C\xB2.vcd"},
      {u"x\x1b]2;PWNED\a\x1b[41m.vcd", "x<U+001B>]2;PWNED<U+0007><U+001B>[41m.vcd"},
      {u"a\nb\rc\td", "a<U+000A>b<U+000D>c<U+0009>d"},
      {u"a\x7f\x85\x9b.vcd", "a<U+007F><U+0085><U+009B>.vcd"},
      {u"gnp.\u202Evcd", "gnp.<U+202E>vcd"},
      {u"a\u2028b\u2029c\u200Bd\u200Fe\u2066f\uFEFFg\u00ADh",
       "a<U+2028>b<U+2029>c<U+200B>d<U+200F>e"
       "<U+2066>f<U+FEFF>g<U+00AD>h"},
      {u"\xD83D\xDE00.vcd", "\xF0\x9F\x98\x80.vcd"},
      {u"a\xD83D.vcd", "a<U+D83D>.vcd"},
      {u"a\xDE00\xD83D", "a<U+DE00><U+D83D>"},
      {u"tag\xDB40\xDC41", "tag<U+E0041>"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(virtual_board::ShownName(c.name), c.shown) << c.shown;
  // A long one, quoted in part, is cut between characters.
  std::string start;
  // The expected start is 32 copies of one character that takes three bytes in UTF-8, 96 bytes in
  // all. A cut made after 32 bytes would land inside the eleventh character and not match.
  for (int i = 0; i < 32; ++i)
    start += "\xE8\xA8\x98";
  // 50 characters and an escape make the 51 that are reported. The escape lies beyond the 32
  // shown, so it is counted but needs no mark.
  EXPECT_EQ(virtual_board::QuotedName(std::u16string(50, u'\u8a18') + u"\x1b"),
            start + "... (51 characters)");
}

// A name can be refused for its own text or for the full path that Windows would give it.
// "com9.vcd" gets an ordinary path here and is refused by its text, while "odd.vcd" is harmless as
// text and is refused because its full path is in the device namespace. Positions count from 1 and
// in characters, so after a surrogate pair, two units but one character, the next one is character
// 2.
TEST(VirtualBoardFileName, NamesADeviceOrWhatWindowsCannotMakeAreRefused) {
  const struct {
    std::u16string name;
    std::u16string full;  // where Windows would put it; empty: Z:\here\NAME
    // The colon of a drive is allowed and a later one is not: in "C:\a:b" the refused one is
    // character 5. The limit of 255 holds for one folder or file name and not for the path, so a
    // folder of 300 letters is reported as 300 although a short file name follows it.
    const char* why;      // null: taken
  } cases[] = {
      {u"run.vcd", u"", nullptr},
      {u"C:\\runs\\run.vcd", u"", nullptr},
      {u"a b\\..\\c d.vcd", u"", nullptr},
      {u"\\\\?\\C:\\runs\\run.vcd", u"\\\\?\\C:\\runs\\run.vcd", nullptr},
      {u"\\\\?\\UNC\\server\\share\\run.vcd", u"\\\\?\\UNC\\server\\share\\run.vcd", nullptr},
      {u"\\\\server\\share\\run.vcd", u"\\\\server\\share\\run.vcd", nullptr},
      {u"\u0437\u0430\u043f\u0438\u0441\u044c.vcd", u"", nullptr},
      {u"gnp.\u202Evcd", u"", nullptr},  // taken, and shown marked
      {u"com0.vcd", u"", nullptr},
      {u"COM10", u"", nullptr},
      {u"lpt0.log", u"", nullptr},
      {u"console.log", u"", nullptr},
      {u"nul_1.vcd", u"", nullptr},
      {std::u16string(255, u'a'), u"", nullptr},
      {u"", u"", "it names a folder, not a file in it"},
      {u"runs\\", u"", "it names a folder, not a file in it"},
      {u"C:", u"", "it names a folder, not a file in it"},
      {u"x\ny.vcd", u"", "a file name cannot hold the control character U+000A (character 2)"},
      {u"x\x1b.vcd", u"", "a file name cannot hold the control character U+001B (character 2)"},
      {u"x\x9b.vcd", u"", "a file name cannot hold the control character U+009B (character 2)"},
      {u"x\x7f.vcd", u"", "a file name cannot hold the control character U+007F (character 2)"},
      {u"\xD83D\xDE00\x01", u"",
       "a file name cannot hold the control character U+0001 (character 2)"},
      {u"a\xDE00.vcd", u"",
       "it holds half of a UTF-16 surrogate pair, U+DE00 (character 2), which is no character"},
      {u"a?.vcd", u"", "a file name cannot hold '?' (character 2)"},
      {u"a*.vcd", u"", "a file name cannot hold '*' (character 2)"},
      {u"a|b", u"", "a file name cannot hold '|' (character 2)"},
      {u"a\"b", u"", "a file name cannot hold '\"' (character 2)"},
      {u"a<b", u"", "a file name cannot hold '<' (character 2)"},
      {u"a>b", u"", "a file name cannot hold '>' (character 2)"},
      {u"ab:c.vcd", u"", "a file name cannot hold ':' (character 3)"},
      {u"C:\\a:b", u"", "a file name cannot hold ':' (character 5)"},
      {u"COM1", u"\\\\.\\COM1", "COM1 names a device, not a file"},
      {u"com9.vcd", u"", "com9.vcd names a device, not a file"},
      {u"LPT1", u"", "LPT1 names a device, not a file"},
      {u"runs\\nul.vcd", u"", "nul.vcd names a device, not a file"},
      {u"NUL .txt", u"", "NUL .txt names a device, not a file"},
      {u"aux", u"", "aux names a device, not a file"},
      {u"Prn.log", u"", "Prn.log names a device, not a file"},
      {u"CONIN$", u"", "CONIN$ names a device, not a file"},
      {u"conout$.txt", u"", "conout$.txt names a device, not a file"},
      {u"con\\run.vcd", u"", "con names a device, not a file"},
      {u"\\\\.\\pipe\\run", u"", "it names a device, not a file"},
      {u"\\\\?\\GLOBALROOT\\Device\\Null", u"", "it names a device, not a file"},
      {u"odd.vcd", u"\\\\.\\odd", "it names a device, not a file"},
      {std::u16string(256, u'a'), u"",
       "a file's or folder's name takes at most 255 characters, and one here has 256"},
      {u"C:\\" + std::u16string(300, u'b') + u"\\run.vcd", u"",
       "a file's or folder's name takes at most 255 characters, and one here has 300"},
  };
  for (const auto& c : cases) {
    std::string why;
    // The default is plain joining, so "C:\runs\run.vcd" is checked with the full path
    // "Z:\here\C:\runs\run.vcd" and must still be taken. Colons are therefore judged in the name
    // as it was typed and not in the full path.
    const std::u16string full = c.full.empty() ? u"Z:\\here\\" + c.name : c.full;
    const bool taken = virtual_board::CheckFileName(c.name, full, &why);
    // The messages of this test use the quoted form, since many of the names hold control
    // characters that would otherwise go raw into the test's output.
    const std::string name = virtual_board::QuotedName(c.name);
    EXPECT_EQ(taken, c.why == nullptr) << name << ": " << why;
    // The reason is looked at only where the row expects a refusal. A name wrongly taken leaves
    // `why` without the expected start, so that row fails here as well as on `taken`.
    if (c.why) {
      EXPECT_EQ(why.compare(0, std::string(c.why).size(), c.why), 0) << name << ": " << why;
    }
  }
}

// Each refusal begins with the program's name and the argument it is about, then says what would
// be accepted. An empty argument cannot be quoted usefully, so it is named by its place, counted
// from 1. It is refused even beside --help, whereas an unknown option gives way to help, as "0
// --nonsense -h" does in the test of the usage.
TEST(VirtualBoardArguments, RefusesTheRestNamingTheArgument) {
  // Longer than any message may be: it shows that a refusal quotes 32 characters of an argument
  // and gives the length of the rest as a number.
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
    // The messages of this test cut each argument to 20 characters, so that a failure on the 5000
    // digits stays readable.
    for (const std::string& a : c.args)
      text += " " + a.substr(0, 20);
    Arguments got;
    std::string error;
    // Parse takes the words after the program's name, already split, so empty and very long
    // arguments need no quoting to get here. File names are out of the list by then, which is why
    // a row can say "--record", "--force", "--force" without a name in between.
    EXPECT_FALSE(virtual_board::Parse(c.args, &got, &error)) << text;
    EXPECT_EQ(error.compare(0, std::string(c.error).size(), c.error), 0)
        << text << " gave: " << error;
    // Bounds the whole message, not just its compared start: quoting the 5000 digits anywhere in
    // it would break this.
    EXPECT_LT(error.size(), 200u) << text;
  }
}

using run_test::kInvalidParameter;
using run_test::kMs;
using run_test::kStart;
using run_test::StatusText;

// A record with everything but its kind, board, handle and time set to zero, which stands for
// success, no armed fault and no delay. Callers set what differs afterwards. The time is `ms`
// milliseconds after kStart, and since each monitor here starts at kStart, 1234 is shown as 1.234.
EmuRecord Record(uint16_t kind, uint16_t board, uint32_t file, uint64_t ms) {
  EmuRecord r = {};
  r.kind = kind;
  r.board = board;
  r.file_id = file;
  r.time = kStart + ms * kMs;
  return r;
}

// A board request of three bytes with the answer a board would give. Command 20 reads a port, 21
// writes a port and 23 writes a register, as the expected lines show. `answer` is the byte read
// and matters to command 20 alone; `information` is the number of bytes answered.
EmuRecord Request(uint16_t board, uint32_t file, uint64_t ms, uint8_t command, uint8_t address,
                  uint8_t value, uint8_t answer, uint32_t information, int32_t status = 0) {
  EmuRecord r = Record(EMU_RECORD_REQUEST, board, file, ms);
  r.code = EMU_BOARD_REQUEST_CODE;
  r.in_size = r.out_size = 3;
  r.request[0] = command;
  r.request[1] = address;
  r.request[2] = value;
  // The answer repeats the request, except that a read has the byte read in place of the address.
  // Reading port 1 as 0C gives {20, 0x0C, 0}, so the value is already there when two of the three
  // bytes arrive.
  const uint8_t full[3] = {command, command == 20 ? answer : address, value};
  // Only the bytes said to be answered are filled in and the others stay 0. With `information` 1
  // the value of a read is therefore absent, which the monitor must notice from the count, since a
  // 0 there looks like a byte that was read. The second bound keeps the index inside both arrays.
  for (uint32_t i = 0; i < information && i < 3; ++i)
    r.response[i] = full[i];
  r.information = information;
  r.status = status;
  return r;
}

// The expected lines fix the columns too: seconds with three decimals, the board, the handle, then
// what happened. An arrow to the right is a read and one to the left a write. A short read shows
// its value only if the second byte arrived, so 2 of 3 bytes give port1->0C and 1 of 3 gives
// port1-> alone.
TEST(VirtualBoardMonitor, SaysEachRecordInTheNotationOfTheTraces) {
  EmuRecord late = Request(0, 1, 400, 20, 1, 0, 0x0C, 3);
  late.faults = EMU_FAULT_LATE;
  // 49700 microseconds must be shown as 50 ms, so the delay is rounded and not cut.
  late.elapsed_us = 49700;
  EmuRecord refused = Request(0, 1, 500, 20, 0, 0, 0, 0, static_cast<int32_t>(0xC0000010));
  // A code that is no board request cannot be read as a command, port and value. The line gives
  // the code and the two sizes instead, and leaves the bytes alone.
  refused.code = 5;
  EmuRecord failed_as_armed = Request(0, 1, 510, 21, 0, 7, 0, 0, kInvalidParameter);
  // The status is the same as in the rows that say "refused". This flag alone tells that the
  // failure was armed by a command and was not the board's answer to a bad request, so the line
  // must say "failed".
  failed_as_armed.faults = EMU_FAULT_FAIL;
  EmuRecord write_file = Record(EMU_RECORD_OTHER, 0, 1, 600);
  // Major 4 is a write of the file and 3 a read of it, the two calls that reach the driver without
  // being a control code.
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
    // A monitor adds up what it is shown, so each row gets its own; the counts of one row have no
    // part in another's line.
    virtual_board::Monitor m = {kStart, StatusText, {}, 0, 0};
    EXPECT_EQ(virtual_board::Line(&m, c.record), c.line);
  }
}

TEST(VirtualBoardMonitor, SumsUpEachBoardAndWhatWasLost) {
  virtual_board::Monitor m = {kStart, StatusText, {}, 0, 0};
  // Board 0 gets eight requests: four port reads, one port write, one register write and two
  // refused. The read that failed and the one answered short are still counted among the four
  // reads, and again as failed and as short. Refused requests are counted apart, neither as reads
  // or writes nor as failed.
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
  // One lost record takes the singular. The call also adds to the monitor's total, so this 1 and
  // the 40 below end up as the 41 of the summary.
  EXPECT_EQ(virtual_board::Lost(&m, 1),
            "        ...  1 record lost: the driver's log overwrote them before they were read");
  virtual_board::Lost(&m, 40);
  // The list names the boards plugged at the start, and a board in it is summed up even if nothing
  // happened on it, as board 5 is. Board 7 is not in the list and appears because the monitor saw
  // it opened.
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
  // Splits text into the lines that are complete. Empty lines are kept, since the opening and the
  // closing hold some, and text after the last line end is dropped: "a\r\n\r\nb" gives "a" and "".
  std::vector<std::string> lines;
  // `end` is set within the condition, so the loop stops at the first search that finds no line
  // end. The step of 2 passes over both characters of the line end.
  for (size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
    lines.push_back(text.substr(at, end - at));
  return lines;
}

// The pieces are joined in the order they were queued, whatever stream each one is for, so a
// comparison checks their order and text but not where they go.
std::string ScreenText(const virtual_board::Session& s) {
  std::string text;
  for (const virtual_board::Piece& p : s.screen)
    text += p.text;
  return text;
}

virtual_board::Event RecordEvent(const EmuRecord& r) {
  // The event's own time stays 0: a record carries the time the driver gave it, and the line is
  // made from that. Events for commands and restarts have no record and must set their time.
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
  // The words go through the same parser that typed commands do, so the event holds a command as a
  // run would have it and not one put together by hand.
  EXPECT_TRUE(emu::ParseBoardCommand(words, &e.command, &error)) << error;
  return e;
}

// The command line, through the session main.cpp makes of it, to the lines of the records that
// reach the screen and the file: every option must reach what it changes.
TEST(VirtualBoardSession, TheArgumentsDecideWhatTheScreenAndTheFileShow) {
  // Two boards, each with a handle of its own, and one request that fails: enough to tell the
  // choice of boards made by --board from the choice of lines made by --log.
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
    // The two options work one after the other on the screen and not at all on the file. With both
    // given, --board 1 leaves the write and the failed read, and --log then drops the write
    // because it simply succeeded, so one line is left while the file holds all five. Without
    // --log the file's text stays empty.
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
    const virtual_board::Arguments args = Read(c.args);
    virtual_board::Session s = virtual_board::Begin(args, kStart, StatusText);
    for (const EmuRecord& r : records)
      virtual_board::Deliver(&s, RecordEvent(r));
    EXPECT_EQ(LinesOf(ScreenText(s)), c.screen) << text;
    EXPECT_EQ(LinesOf(s.file), c.file) << text;
    // Whatever is shown, the summary counts every record.
    virtual_board::Close(&s, "the end of the input", true);
    // The screen was not cleared after the records, so this text holds their lines too; the
    // summary is therefore searched for and not compared as a whole.
    const std::string end = ScreenText(s);
    // The same counts are expected for each row, also where --board hid one of the two boards. The
    // read of board 1 that failed is counted as a port read and as failed.
    EXPECT_NE(end.find("board 0: 1 open, 1 request (1 port read, 0 port writes, 0 register "
                       "writes), 1 close, 0 failed\r\n"
                       "board 1: 0 opens, 2 requests (1 port read, 1 port write, 0 register "
                       "writes), 0 closes, 1 failed\r\n"),
              std::string::npos)
        << text << ":\n"
        << end;
  }
}

// The second row shows which order each line follows. The boards plugged are listed as typed, 2, 0
// and 5, and the example command uses the first of them. The boards shown come out as 2 and 5
// although they were typed as 5 and 2, since Arguments keeps them as bits and not as a list.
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
    const virtual_board::Arguments args = Read(c.args);
    virtual_board::Session s = virtual_board::Begin(args, kStart, StatusText);
    virtual_board::Open(&s, args);
    // The whole opening is compared, the empty line before the column heads included, so a line
    // added or left out by an option shows at once.
    EXPECT_EQ(LinesOf(ScreenText(s)), c.lines);
  }
  // The --log file's name, in any language, shown safely.
  virtual_board::Arguments args;
  std::string error;
  // The quotes belong to the command line and must not end up in the name. The name holds U+202E,
  // which would turn the direction of the text after it, so the opening has to show it as a mark.
  ASSERT_TRUE(virtual_board::ReadCommandLine(u"emu 0 --log \"\u65e5\u5fd7\u202Egol.log\"", FullPath,
                                             &args, &error))
      << error;
  virtual_board::Session s = virtual_board::Begin(args, kStart, StatusText);
  virtual_board::Open(&s, args);
  // With neither --for nor --board given, the line about the file is the fourth: it follows the
  // boards, the hint about commands and the way to end the run.
  EXPECT_EQ(LinesOf(ScreenText(s))[3],
            "Every line goes into \xE6\x97\xA5\xE5\xBF\x97<U+202E>gol.log; shown here: opens, "
            "closes, commands and the requests that did not simply succeed.");
}

// Commands are said and kept: a board plugged by one is summed up at the end, and a driver that
// started anew gets back the boards and bytes usbuart-emu had set.
TEST(VirtualBoardSession, CommandsAreSaidSummedAndPutBackAfterARestart) {
  const virtual_board::Arguments args = Read({"0", "1", "--log", "x"});
  virtual_board::Session s = virtual_board::Begin(args, kStart, StatusText);
  // Several of these undo or replace an earlier one on purpose. Port 0 of board 3 is set to a byte
  // and then back to reading what is written, board 5 is plugged and unplugged again, and board 1
  // goes absent after having been plugged at the start.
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
  // The lines are the same on the screen and in the file although --log makes the screen quiet:
  // commands and opens are not among what a quiet screen leaves out.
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
  // Each command is turned back into words, which makes the order and the content of the list easy
  // to compare.
  for (const emu::BoardCommand& c : virtual_board::PutBack(s))
    put_back.push_back(emu::Describe(c));
  // What is put back is the state that the commands led to, not their history. Port 0 of board 3
  // reads back what is written, as a plugged board does anyway, so it needs no command; boards 1
  // and 5 are absent and get none. The two armed failures of board 0 are not armed again.
  EXPECT_EQ(put_back,
            (std::vector<std::string>{"board 0 plugged", "board 0: port 1 reads 0C",
                                      "board 3 plugged", "board 3: port 1 reads port 0 inverted"}));
  // Empties the screen so that the next comparison sees the closing alone.
  s.screen.clear();
  virtual_board::Close(&s, "Ctrl+C", true);
  // Each board that was plugged at some time in the run has its line, boards 1 and 5 too although
  // they are absent at the end. The empty line first sets the closing apart from the lines before
  // it.
  EXPECT_EQ(LinesOf(ScreenText(s)),
            (std::vector<std::string>{"", "usbuart-emu: ended by Ctrl+C; every board unplugged",
                                      "board 0: 0 opens, 0 requests, 0 closes, 0 failed",
                                      "board 1: 0 opens, 0 requests, 0 closes, 0 failed",
                                      "board 3: 1 open, 0 requests, 0 closes, 0 failed",
                                      "board 5: 0 opens, 0 requests, 0 closes, 0 failed"}));
}

// Calls that are no board request (ReadFile, WriteFile) are the board's too: each says so, none
// changes a pin or counts as a request, and the summary sums them apart.
TEST(VirtualBoardSession, ReadsAndWritesOfTheFileAreNoRequests) {
  const virtual_board::Arguments args = Read({"0", "--log", "x"});
  virtual_board::Session s = virtual_board::Begin(args, kStart, StatusText);
  // The view is what the panel would know of one board. It is fed the same records as the session,
  // so the test can hold the two ways of counting against each other.
  virtual_board::BoardView view = {};
  virtual_board::Plugged(&view);
  auto other = [](uint8_t major, uint64_t ms) {
    // Bytes in the request's place as a write of port 0 would have them: none may count.
    EmuRecord r = Request(0, 1, ms, 21, 0, 0x5A, 0, 0, static_cast<int32_t>(0xC0000010));
    // The kind is changed after Request has filled in the bytes of a write of 5A to port 0. Code
    // that looked at the bytes before the kind would take them for a real write and set the port's
    // latch.
    r.kind = EMU_RECORD_OTHER;
    r.major = major;
    return r;
  };
  // Three calls that are no requests around one real read of port 1. The read succeeds, so it is
  // missing from the quiet screen, where the times go from 0.004 to 0.006.
  const EmuRecord records[] = {
      Record(EMU_RECORD_OPEN, 0, 1, 1),
      other(3, 2),
      other(4, 3),
      other(4, 4),
      Request(0, 1, 5, 20, 1, 0, 0x0C, 3),
      Record(EMU_RECORD_CLOSE, 0, 1, 6),
  };
  for (const EmuRecord& r : records) {
    virtual_board::Deliver(&s, RecordEvent(r));
    virtual_board::Fold(&view, r);
  }
  const std::vector<std::string> shown = {
      "       0.001      0      #1  open",
      "       0.002      0      #1  ReadFile, which a board does not take: refused",
      "       0.003      0      #1  WriteFile, which a board does not take: refused",
      "       0.004      0      #1  WriteFile, which a board does not take: refused",
      "       0.006      0      #1  close",
  };
  EXPECT_EQ(LinesOf(ScreenText(s)), shown) << "the quiet screen shows what did not simply succeed";
  // One request, the read. The other three calls carry an error status but are no failed requests
  // either, so `failed` stays 0.
  EXPECT_EQ(view.requests, 1u);
  EXPECT_EQ(view.failed, 0u);
  EXPECT_FALSE(view.latch[0].known) << "a WriteFile wrote port 0";
  EXPECT_TRUE(view.answer[1].known && view.answer[1].value == 0x0C);
  // The close takes back what the open added, so no handle is counted as open any more.
  EXPECT_EQ(view.open, 0u);
  // The three other calls have a place of their own at the end of the board's line, and the count
  // of requests stays at 1.
  EXPECT_EQ(virtual_board::Summary(s.monitor, s.boards),
            (std::vector<std::string>{"board 0: 1 open, 1 request (1 port read, 0 port writes, 0 "
                                      "register writes), 1 close, 0 failed, 3 other calls"}));
}

// A quiet screen (--log) leaves out only the requests that simply succeeded: one answered short,
// held late, failed or refused is shown, as it is in the file.
TEST(VirtualBoardSession, AQuietScreenShowsWhatDidNotSimplySucceed) {
  // Answered whole and with a status of success, so that only the fault's flag and the delay tell
  // this record from one a quiet screen leaves out.
  EmuRecord late = Request(0, 1, 5, 20, 1, 0, 0x0C, 3);
  late.faults = EMU_FAULT_LATE;
  late.elapsed_us = 20000;
  const struct {
    const char* name;
    EmuRecord record;
    bool shown;
  } cases[] = {
      {"answered whole", Request(0, 1, 1, 20, 0, 0, 0x5A, 3), false},
      {"a write answered whole", Request(0, 1, 1, 21, 0, 0x5A, 0, 3), false},
      {"answered with 2 bytes", Request(0, 1, 2, 20, 0, 0, 0x5A, 2), true},
      {"answered with 1 byte", Request(0, 1, 2, 20, 0, 0, 0x5A, 1), true},
      {"answered with none", Request(0, 1, 2, 21, 0, 0x5A, 0, 0), true},
      {"held late", late, true},
      {"failed", Request(0, 1, 3, 20, 0, 0, 0, 0, static_cast<int32_t>(0xC000009D)), true},
      {"refused", Request(0, 1, 4, 20, 2, 0, 0, 0, kInvalidParameter), true},
      {"an open", Record(EMU_RECORD_OPEN, 0, 1, 0), true},
  };
  for (const auto& c : cases) {
    // --log is what makes the screen quiet; without it each of these records would be shown.
    const virtual_board::Arguments args = Read({"0", "--log", "x"});
    virtual_board::Session s = virtual_board::Begin(args, kStart, StatusText);
    virtual_board::Deliver(&s, RecordEvent(c.record));
    // Only the number of lines is compared here, since their wording is checked with the monitor.
    // The file must have its one line in each case, shown or not.
    EXPECT_EQ(LinesOf(ScreenText(s)).size(), c.shown ? 1u : 0u) << c.name;
    EXPECT_EQ(LinesOf(s.file).size(), 1u) << c.name;
  }
}

// The pieces a session hands to the screen say how many lines they hold, which the screen counts
// when it leaves them out.
TEST(VirtualBoardSession, ThePiecesForTheScreenCountTheirLines) {
  // No --log here, so that requests which simply succeeded reach the screen and there are record
  // lines to count.
  const virtual_board::Arguments args = Read({"0", "1"});
  virtual_board::Session s = virtual_board::Begin(args, kStart, StatusText);
  virtual_board::Open(&s, args);
  // Counts the record lines by hand: 7 from the loop and 2 after the command make the 9 that the
  // screen must say it left out.
  uint64_t records = 0;
  for (int i = 0; i < 7; ++i) {
    virtual_board::Deliver(&s, RecordEvent(Request(0, 1, i, 20, 0, 0, 0, 3)));
    ++records;
  }
  // A command between the records parts them, so their lines cannot all sit in one piece; what is
  // not a record must not be put into a piece that may be left out.
  virtual_board::Deliver(&s, CommandEvent({"board", "1", "absent"}, 8));
  virtual_board::Deliver(&s, RecordEvent(Request(1, 2, 9, 21, 0, 1, 0, 3)));
  virtual_board::Deliver(&s, RecordEvent(Request(1, 2, 9, 21, 0, 2, 0, 3)));
  records += 2;
  virtual_board::Say(&s, kStart, "a note");
  ASSERT_GE(s.screen.size(), 4u);
  for (const virtual_board::Piece& p : s.screen) {
    // Counts the line ends in the text itself, to hold against the number the session wrote beside
    // it. If the two differed, the screen would announce a wrong number of lines left out.
    uint64_t ends = 0;
    for (size_t at = 0; (at = p.text.find("\r\n", at)) != std::string::npos; at += 2)
      ++ends;
    EXPECT_EQ(p.lines, ends) << p.text;
  }
  // A screen far behind leaves every line of records out, and says how many.
  virtual_board::ScreenQueue q = virtual_board::NewScreenQueue(virtual_board::kOnConsole);
  // This first piece, queued at 0, is what makes the screen late. All that follows is queued at
  // 5000, beyond the 2 seconds or so a console may be behind, while this piece still waits.
  virtual_board::Queue(&q, virtual_board::Piece{1, false, 1, "first\r\n"}, 0);
  // The pieces are moved out of the session, so their texts must not be used after this loop.
  for (virtual_board::Piece& p : s.screen)
    virtual_board::Queue(&q, std::move(p), 5000);
  // The opening, the command and the note are no records and are kept however late the screen is,
  // so they are not in this number.
  EXPECT_EQ(q.left_out_in_all, records);
}

// A port that reads through a table gets the table back after a restart as it was read then,
// whatever its file holds now.
TEST(VirtualBoardSession, APortReadingThroughATableIsPutBackWithItsBytes) {
  virtual_board::Arguments args;
  std::string error;
  ASSERT_TRUE(virtual_board::Parse({"2"}, &args, &error));
  virtual_board::Session s = virtual_board::Begin(args, kStart, StatusText);
  // The words name a file, but the parser does not need it: the table's bytes are given to the
  // command separately.
  virtual_board::Event e = CommandEvent({"board", "2", "port", "0", "reads", "port", "1", "masked",
                                         "with", "0x0F", "through", "seven.txt"},
                                        100);
  // Hands over the file's content as text, so no such file has to exist. This comes before the
  // event is delivered because the session keeps the command as it is at that moment.
  ASSERT_TRUE(emu::TakeTable("0x3F 0x06 0x5B", &e.command, &error)) << error;
  virtual_board::Deliver(&s, e);
  const std::vector<emu::BoardCommand> put_back = virtual_board::PutBack(s);
  // Plugging board 2 comes first and the port's setting second. The checks below index the second
  // entry, so a wrong size must stop the test here.
  ASSERT_EQ(put_back.size(), 2u);
  EXPECT_EQ(emu::Describe(put_back[1]),
            "board 2: port 0 reads port 1 masked with 0F through seven.txt");
  EXPECT_TRUE(put_back[1].table_read);
  // The third byte of the text is at index 2, which shows that the bytes came along and not only
  // the file's name.
  EXPECT_EQ(put_back[1].source.table[2], 0x5B);
  // A command that no longer needs its table can be sent to a driver that started anew without
  // opening the file, which may have changed or gone by then.
  EXPECT_FALSE(emu::NeedsTable(put_back[1]));
}

// What a driver that went away took with it is said when it comes back, as records lost are,
// and summed up: counted where its stop left word of it, said to be beyond counting where its
// process ended without one.
TEST(VirtualBoardSession, WhatADriverStopTookIsSaidAndSummedUp) {
  const struct {
    const char* name;
    // Each pair is one restart: the number of records the stop reported as lost, and whether the
    // process ended without being able to report any. A pair of 0 and false lost nothing and must
    // add no line.
    std::vector<std::pair<uint64_t, bool>> restarts;  // records the stop took, uncounted
    std::vector<std::string> said;                    // after each restart's own line
    // The counted losses are added up, 1 + 4321 = 4322, and the uncounted ones get a line that
    // gives no number. When there were both, the second line begins with "and more", so it reads
    // as an addition to the first.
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
      // The count and the flag travel together, so a restart can report a number and still be told
      // from one where 0 only means that nobody could count.
      e.count = r.first;
      e.uncounted = r.second;
      virtual_board::Deliver(&s, e);
    }
    std::vector<std::string> said;
    for (const std::string& line : LinesOf(ScreenText(s))) {
      // Each restart also writes a line saying that the driver started anew. It is left out here
      // by a part of its text, so the table holds only the lines about losses.
      if (line.find("started anew") == std::string::npos) said.push_back(line);
    }
    EXPECT_EQ(said, c.said) << c.name;
    s.screen.clear();
    virtual_board::Close(&s, "Ctrl+C", true);
    const std::vector<std::string> end = LinesOf(ScreenText(s));
    // The three lines are the empty one, the one that says how the run ended and the one for board
    // 0. The size has to be checked before the line below steps over them, since begin() + 3 needs
    // at least three.
    ASSERT_GE(end.size(), 3u) << c.name;
    EXPECT_EQ(std::vector<std::string>(end.begin() + 3, end.end()), c.summed) << c.name;
  }
}

// --- the screen's queue

virtual_board::Piece Records(const std::string& line) {
  // A piece as the session makes it for one record: for stream 1, marked as records and therefore
  // free to be left out, counting one line.
  return virtual_board::Piece{1, true, 1, line + "\r\n"};
}

// Age is measured from the oldest piece still waiting, here "a" at 1000. "b" is 1500 ms behind it
// and stays, "c" is 2001 ms behind and goes. Errors and notes are kept whatever their age. The
// notice stands where the first line was dropped, before "a note", and also counts what is dropped
// after that note: 1 for c, 1 for d and 5 for the last piece, 7 in all.
TEST(VirtualBoardScreen, FallingBehindLeavesOutRecordsAndSaysHowMany) {
  virtual_board::ScreenQueue q = virtual_board::NewScreenQueue(virtual_board::kOnConsole);
  virtual_board::Queue(&q, Records("a"), 1000);
  virtual_board::Queue(&q, Records("b"), 2500);
  virtual_board::Queue(&q, virtual_board::Piece{2, false, 1, "an error\r\n"}, 2600);
  virtual_board::Queue(&q, Records("c"), 3001);  // 2001 ms after the oldest: left out
  virtual_board::Queue(&q, virtual_board::Piece{2, false, 1, "a note\r\n"}, 3100);
  virtual_board::Queue(&q, Records("d"), 3200);  // still behind
  // One piece of five lines: the notice must count the lines a piece holds and not the pieces.
  virtual_board::Queue(&q, virtual_board::Piece{1, true, 5, "e\r\nf\r\ng\r\nh\r\ni\r\n"}, 3300);
  std::vector<virtual_board::Piece> got = virtual_board::Take(&q);
  std::vector<std::string> texts;
  for (const virtual_board::Piece& p : got)
    texts.push_back(std::to_string(p.stream) + ": " + p.text);
  // "a" and "b" come out as one piece because nothing for the other stream lies between them.
  // Pieces for different streams stay apart, which keeps errors in their place among the lines.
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
  // The limits are an age that is never reached and 6 bytes. Each line is 3 bytes with its line
  // end, so "k" and "l" fill the queue exactly and still fit, while "m" would make 9 and is left
  // out.
  virtual_board::Queue(&f, Records("k"), 0);
  virtual_board::Queue(&f, Records("l"), 1000000);
  virtual_board::Queue(&f, Records("m"), 1000001);
  got = virtual_board::Take(&f);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].text, "k\r\nl\r\n");
  EXPECT_EQ(got[1].text.find("        ...  1 line not shown"), 0u);
}

// Whether `text` is `pattern`, where '*' stands for any text.
bool Matches(const std::string& text, const std::string& pattern) {
  // Compares by trying each place where the star could end. For "a1b" and "a*b" the part before
  // the star agrees, then "1b" is tried against "b" and fails, then "b" is tried and matches.
  const size_t star = pattern.find('*');
  if (star == std::string::npos) return text == pattern;
  // A text shorter than the part before the star fails here, so the loop below never starts beyond
  // the end of the text.
  if (text.compare(0, star, pattern, 0, star) != 0) return false;
  // The end of the text is tried as well, with nothing left of it, so that a star at the end of a
  // pattern may also stand for no text.
  for (size_t at = star; at <= text.size(); ++at) {
    if (Matches(text.substr(at), pattern.substr(star + 1))) return true;
  }
  return false;
}

// Taken, the queue starts again: what waited no longer counts towards its age or its bytes, and a
// new stretch of lines left out gets a line of its own with its own count. Held still, it leaves
// out lines of records at once and keeps the rest.
TEST(VirtualBoardScreen, TakenItStartsAgainAndHeldItKeepsAllButRecords) {
  // One action on the queue. Besides the letters listed below there is n, which queues a line for
  // stream 1 that is not a record and so is kept when records are left out. The time and the
  // stream count for the queueing steps only.
  struct Step {
    char what;  // q: queue a record line (or, with stream 2, another line); t: take; p/r: hold, go
                // on
    uint64_t ms;
    int stream;
    const char* taken;  // t: what was taken, pieces joined by '|'
  };
  const struct {
    const char* name;
    virtual_board::ScreenLimits limits;
    // Each queued line gets the next letter, a line that is left out too, so a gap in the letters
    // shows what is missing. In the third case "b" and "c" are 2500 and 2600 ms behind "a" and go.
    // After the take the age runs from "d" at 10000, "f" at 12500 is left out in turn, and its
    // notice says 1 and not 3.
    std::vector<Step> steps;
  } cases[] = {
      {"its age starts again",
       virtual_board::kOnConsole,
       {{'q', 0, 1, ""},
        {'q', 1900, 1, ""},
        {'t', 0, 0, "a\r\nb\r\n"},
        {'q', 2100, 1, ""},
        {'q', 4000, 1, ""},
        {'t', 0, 0, "c\r\nd\r\n"}}},
      {"its bytes start again",
       {UINT64_MAX, 6},
       {{'q', 0, 1, ""},
        {'q', 0, 1, ""},
        {'t', 0, 0, "a\r\nb\r\n"},
        {'q', 0, 1, ""},
        {'q', 0, 1, ""},
        {'t', 0, 0, "c\r\nd\r\n"}}},
      {"a new notice with its own count",
       virtual_board::kOnConsole,
       {{'q', 0, 1, ""},
        {'q', 2500, 1, ""},
        {'q', 2600, 1, ""},
        {'t', 0, 0, "a\r\n|        ...  2 lines not shown*"},
        {'q', 10000, 1, ""},
        {'q', 10100, 2, ""},
        {'q', 12500, 1, ""},
        {'q', 12500, 2, ""},
        {'t', 0, 0, "d\r\n|e\r\n|        ...  1 line not shown*|g\r\n"}}},
      {"what comes after a notice is not put into it",
       virtual_board::kOnConsole,
       {{'q', 0, 1, ""},
        {'q', 2500, 1, ""},
        {'n', 2500, 1, ""},
        {'n', 2600, 1, ""},
        {'q', 2600, 2, ""},
        {'t', 0, 0, "a\r\n|        ...  1 line not shown*|c\r\nd\r\n|e\r\n"}}},
      {"held, it leaves out records and keeps the rest",
       virtual_board::kIntoFileOrPipe,
       {{'q', 0, 1, ""},
        {'p', 0, 0, ""},
        {'q', 1, 1, ""},
        {'q', 2, 2, ""},
        {'q', 3, 1, ""},
        {'r', 0, 0, ""},
        {'q', 4, 1, ""},
        {'t', 0, 0, "a\r\n|        ...  2 lines not shown while the screen was held*|c\r\n|e\r\n"},
        {'q', 5, 1, ""},
        {'t', 0, 0, "f\r\n"}}},
  };
  for (const auto& c : cases) {
    virtual_board::ScreenQueue q = virtual_board::NewScreenQueue(c.limits);
    char next = 'a';
    int step = 0;
    for (const Step& st : c.steps) {
      ++step;
      if (st.what == 'q' || st.what == 'n') {
        // The letter advances whether or not the queue keeps the line, which is what the expected
        // texts rely on. Each line is 3 bytes long, so a limit of 6 bytes holds two.
        const std::string text = std::string(1, next++) + "\r\n";
        // A line for stream 2 or from an n step is no record and must be kept, late or held.
        const bool records = st.what == 'q' && st.stream == 1;
        virtual_board::Queue(&q, virtual_board::Piece{st.stream, records, 1, text}, st.ms);
      } else if (st.what == 'p' || st.what == 'r') {
        virtual_board::Pause(&q, st.what == 'p');
      } else {
        std::string got;
        // The pieces are joined by a bar, so the expected text also shows where one piece ends.
        // Lines that were merged have no bar between them.
        for (const virtual_board::Piece& p : virtual_board::Take(&q))
          got += (got.empty() ? "" : "|") + p.text;
        EXPECT_TRUE(Matches(got, st.taken))
            << c.name << ", step " << step << ": took \"" << got << "\"";
        // Taking has to bring the count of waiting bytes back to 0, or a queue with a limit of
        // bytes would leave lines out for good after a while.
        EXPECT_EQ(q.bytes, 0u) << c.name << ", step " << step;
      }
    }
  }
}

// --- the input

// The outcome of each line of `bytes`: a command said back, "nothing", "ends", or the refusal.
std::vector<std::string> Outcomes(const std::string& bytes, size_t chunk) {
  // Feeds the bytes in parts of `chunk` bytes to one reader, which has to remember an unfinished
  // line, character or byte-order mark between two calls. `chunk` must not be 0, or the loop would
  // not advance.
  virtual_board::InputReader r = virtual_board::NewInputReader();
  std::vector<virtual_board::InputLine> lines;
  for (size_t at = 0; at < bytes.size(); at += chunk)
    virtual_board::Take(&r, bytes.data() + at, std::min(chunk, bytes.size() - at), &lines);
  // The last line may have no line end, and a character may be cut short by the end of the input.
  // Only here can the reader know that nothing more will come and hand over what it still holds.
  virtual_board::Finish(&r, &lines);
  std::vector<std::string> outcomes;
  for (const virtual_board::InputLine& line : lines) {
    emu::BoardCommand c;
    std::string error;
    // The line that ends the input is not a command, so it is looked at before Read.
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
    // The braces make a string of exactly these two characters, the zero byte included. With round
    // brackets the first value would be taken for a count, and a literal would end at its zero.
    bytes += little ? std::string{c, '\0'} : std::string{'\0', c};
  }
  return bytes;
}

// UTF-16 with its byte-order mark, unit by unit: surrogates may stand alone.
std::string Utf16Units(const std::u16string& units, bool little) {
  std::string bytes = little ? "\xFF\xFE" : "\xFE\xFF";
  for (char16_t u : units) {
    // A unit is split into bytes here, and the order is chosen below: 0xD83D is written as 3D D8
    // in little-endian and as D8 3D in big-endian.
    const char low = static_cast<char>(u & 0xFF), high = static_cast<char>(u >> 8);
    bytes += little ? std::string{low, high} : std::string{high, low};
  }
  return bytes;
}

// A refusal gives the line's number and, for a character it cannot take, the character's code and
// its place, counted from 1 in characters and not in bytes or units. "board 0 " has eight
// characters, so the emoji after it is character 9 both in UTF-8, where it takes four bytes, and
// in UTF-16, where it takes two units.
TEST(VirtualBoardInput, HostileLinesAreTakenOrRefusedInWordsNeverEchoedRaw) {
  // 16 * 2^20 = 16777216 characters. Behind the 18 characters of "board 0 plugged # " they make
  // the 16777234 of that row: the comment counts towards the length, so a good command with such a
  // comment is refused.
  const std::string sixteen_mb(16u << 20, '7');
  // "board 0 fails next " has 19 characters, which gives the 319 and the 100019 of the messages. A
  // quote shows 32 characters, so 13 sevens follow those 19.
  const std::string long_word(300, '7'), huge_word(100000, '7');
  const struct {
    const char* name;
    std::string bytes;
    // One entry for each line, blank ones and comments included, which checks that the count of
    // lines goes on over them. After Ctrl+D or Ctrl+Z the list ends, since the lines behind it are
    // not read.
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
      {"UTF-16, a surrogate pair",
       Utf16Units(u"board 0 \xD83D\xDE00\n", true),
       {"usbuart-emu: line 1 holds U+1F600 (character 9): type board commands in plain ASCII; "
        "nothing changed"}},
      {"UTF-16, big-endian, a surrogate pair",
       Utf16Units(u"board 0 \xD83D\xDE00\n", false),
       {"usbuart-emu: line 1 holds U+1F600 (character 9): type board commands in plain ASCII; "
        "nothing changed"}},
      {"UTF-16, a high surrogate alone",
       Utf16Units(u"board 0 plug\xD83Dged\n", true),
       {"usbuart-emu: line 1 holds U+D83D (character 13): type board commands in plain ASCII; "
        "nothing changed"}},
      {"UTF-16, a low surrogate alone",
       Utf16Units(u"board 0 plug\xDE00ged\n", false),
       {"usbuart-emu: line 1 holds U+DE00 (character 13): type board commands in plain ASCII; "
        "nothing changed"}},
      {"UTF-16, a high surrogate before the line end",
       Utf16Units(u"board 0 plugged\xD83D\nboard 1 plugged\n", true),
       {"usbuart-emu: line 1 holds U+D83D (character 16): type board commands in plain ASCII; "
        "nothing changed",
        "board 1 plugged"}},
      {"UTF-16, two high surrogates, then a low one",
       Utf16Units(u"board \xD83D\xD83D\xDE00 0\n", true),
       {"usbuart-emu: line 1 holds U+D83D (character 7): type board commands in plain ASCII; "
        "nothing changed"}},
      {"UTF-16, a high surrogate at the end of the input",
       Utf16Units(u"board 0 plugged\nboard 0 plug\xD83D", true),
       {"board 0 plugged",
        "usbuart-emu: line 2 holds U+D83D (character 13): type board commands in plain ASCII; "
        "nothing changed"}},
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
      {"UTF-16 with a byte alone at its end",
       Utf16("board 0 plugged\n", true) + "A",
       {"board 0 plugged",
        "usbuart-emu: line 2 ends in the byte 41 alone, half of a UTF-16 character (character 1): "
        "type board commands in plain ASCII; nothing changed"}},
      {"a command with a comment of 16 MB",
       "board 0 plugged # " + sixteen_mb + "\nboard 1 plugged\n",
       {"usbuart-emu: line 1, \"board 0 plugged # 77777777777777... (16777234 characters)\": too "
        "long for a board command; nothing changed",
        "board 1 plugged"}},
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
      // The rows of 16 MB are not read a byte at a time, which would take millions of calls. The
      // row of 100 KB is below the bound and is read in that way too.
      if (chunk == 1 && c.bytes.size() > 200000) continue;
      std::vector<std::string> got = Outcomes(c.bytes, chunk);
      EXPECT_EQ(got, c.outcomes) << c.name << ", read " << chunk << " bytes at a time";
      for (const std::string& said : got) {
        // Whatever the input held, the words said about it are printable ASCII, so they can go to
        // a terminal as they are.
        for (char ch : said)
          EXPECT_TRUE(ch >= 0x20 && ch <= 0x7E) << c.name << ": echoed raw: " << said;
      }
    }
  }
}

// --- the line typed on a console

using virtual_board::Key;
using virtual_board::LineEditor;
using virtual_board::Typed;

// Keys as a console hands them over, written as text: a character types itself, ^X is Ctrl+X
// (the control character), {Name} a key without a character, {U+XXXX} a UTF-16 unit, {Alt-x}
// a character with Alt.
std::vector<Key> Keys(const std::string& text) {
  static const struct {
    const char* name;
    uint16_t code;
    // 0 for a key that types nothing; the editor must then go by the key's code.
    char16_t character;
  } kNamed[] = {
      {"Enter", virtual_board::kKeyReturn, u'\r'},
      {"Back", virtual_board::kKeyBack, u'\b'},
      {"Del", virtual_board::kKeyDelete, 0},
      {"Left", virtual_board::kKeyLeft, 0},
      {"Right", virtual_board::kKeyRight, 0},
      {"Home", virtual_board::kKeyHome, 0},
      {"End", virtual_board::kKeyEnd, 0},
      {"Up", virtual_board::kKeyUp, 0},
      {"Down", virtual_board::kKeyDown, 0},
      {"Esc", virtual_board::kKeyEscape, 0},
      {"Tab", 0x09, u'\t'},
      {"F1", 0x70, 0},
  };
  std::vector<Key> keys;
  for (size_t i = 0; i < text.size(); ++i) {
    // Needs a character after it, so a ^ at the very end of the text types itself.
    if (text[i] == '^' && i + 1 < text.size()) {
      // A control character is its letter less '@': for ^D that is 68 - 64 = 4. The key's code is
      // the letter itself, as a console reports it beside the control character.
      keys.push_back(
          Key{static_cast<uint16_t>(text[i + 1]), static_cast<char16_t>(text[i + 1] - '@'), false});
      ++i;
    } else if (text[i] == '{') {
      // A brace opens a name and must be closed, because the index moves on to the closing one. A
      // text can therefore not type a brace as itself.
      const size_t end = text.find('}', i);
      const std::string name = text.substr(i + 1, end - i - 1);
      // The number is one UTF-16 unit, so a character beyond 16 bits is written as its two halves,
      // {U+D83D}{U+DE00}, in the way a console delivers it.
      if (name.compare(0, 2, "U+") == 0) {
        keys.push_back(
            Key{0, static_cast<char16_t>(std::stoul(name.substr(2), nullptr, 16)), false});
      } else if (name.compare(0, 4, "Alt-") == 0) {
        keys.push_back(Key{0, static_cast<char16_t>(name[4]), true});
      } else {
        bool known = false;
        for (const auto& n : kNamed) {
          // The comma puts both actions under the one condition: the key is added and the name
          // counts as known.
          if (name == n.name) keys.push_back(Key{n.code, n.character, false}), known = true;
        }
        // A misspelt name fails the test here and is not passed over, which could otherwise let a
        // row succeed without the key it is about.
        EXPECT_TRUE(known) << name;
      }
      i = end;
    } else {
      // Code 0 marks a character without a key of its own. A line feed or a DEL written into the
      // text arrives in this way too, so the editor has to know these by the character.
      keys.push_back(Key{0, static_cast<char16_t>(text[i]), false});
    }
  }
  return keys;
}

// Writes text back in the notation that Keys reads, so rows can give input and outcome alike. What
// is not printable ASCII becomes its code in braces: U+00E9 with four digits, U+1F600 with five.
std::string Ascii(const std::u32string& text) {
  std::string ascii;
  for (char32_t c : text) {
    if (c >= 0x20 && c < 0x7F) {
      ascii += static_cast<char>(c);
    } else {
      // Enough for the longest case: three characters, eight hex digits, the brace and the closing
      // zero are 13.
      char name[16];
      std::snprintf(name, sizeof name, "{U+%04X}", static_cast<unsigned>(c));
      ascii += name;
    }
  }
  return ascii;
}

// What the keys do: the lines taken (and "end" where the input ends), then the line left with
// its cursor as "text|rest".
std::string Typing(LineEditor* e, const std::string& keys) {
  std::string said;
  for (const Key& key : Keys(keys)) {
    switch (virtual_board::Press(e, key)) {
      case Typed::kLine:
        // A taken line is put in brackets, with a plus and the number of characters that did not
        // fit, if there were such.
        said += "[" + Ascii(e->taken) +
                (e->taken_dropped ? " +" + std::to_string(e->taken_dropped) : "") + "] ";
        break;
      case Typed::kEnd:
        said += "end ";
        break;
      case Typed::kNothing:
      // Neither adds to the text; what these keys did shows in the line and cursor at the end.
      case Typed::kChanged:
        break;
    }
  }
  const std::string text = Ascii(e->text);
  // The cursor counts characters of the line, but one of them may be written as {U+1F600}. Turning
  // the part before the cursor into text by itself gives its length there, and the rest is cut
  // from that place on. A pair, Left and x thus give "x|{U+1F600}".
  const std::string before = Ascii(e->text.substr(0, e->cursor));
  return said + before + "|" + text.substr(before.size()) + (e->paused ? " (paused)" : "");
}

// Several keys depend on the line. Ctrl+D deletes at the cursor in a line and ends the input on an
// empty one; Ctrl+Z ends it there too but does nothing in a line. Ctrl+S and Ctrl+Q hold and
// release the screen, and the line can be edited meanwhile. In the history Up stops at the oldest
// line: after "one" and "two", three times Up and one Down leave "two".
TEST(VirtualBoardLineEditor, KeysEditTheLineAndItsCursor) {
  const struct {
    const char* name;
    const char* keys;
    const char* outcome;
  } cases[] = {
      {"typed and taken", "board 0 plugged{Enter}board 1", "[board 0 plugged] board 1|"},
      {"a line feed takes it too", "board 0 plugged\n", "[board 0 plugged] |"},
      {"an empty line is taken", "{Enter}{Enter}", "[] [] |"},
      {"moved within", "board 0 pluged{Left}{Left}g", "board 0 plugg|ed"},
      {"home and end", "oard{Home}b{End} 0", "board 0|"},
      {"Ctrl+A, Ctrl+E, Ctrl+B, Ctrl+F", "oard^Ab^E^B^B^F", "boar|d"},
      {"no move past either end", "ab{Left}{Left}{Left}{Right}{Right}{Right}c", "abc|"},
      {"backspace and delete", "board 0x{Back} plugged{Home}{Del}{Del}B", "B|ard 0 plugged"},
      {"DEL and Ctrl+H are backspace", "abc\x7f^Hd", "ad|"},
      {"Ctrl+D deletes at the cursor in a line", "abc{Left}{Left}^D", "a|c"},
      {"Ctrl+U, Ctrl+K", "board 0 plugged{Left}{Left}{Left}^K^U", "|"},
      {"Ctrl+U takes only what is before", "abcdef{Left}{Left}^U", "|ef"},
      {"Ctrl+W takes the word before", "board 0 port  ^W1", "board 0 1|"},
      {"escape clears", "board 0{Esc}board 1", "board 1|"},
      {"a tab is a blank", "board{Tab}0", "board 0|"},
      {"Ctrl+D on an empty line ends", "^D", "end |"},
      {"Ctrl+Z on an empty line ends", "^Z", "end |"},
      {"Ctrl+Z in a line changes nothing", "ab^Z", "ab|"},
      {"Ctrl+S pauses, Ctrl+Q goes on, neither in the line", "^Sboard^Q 0", "board 0|"},
      {"paused", "board^S", "board| (paused)"},
      {"Ctrl+S then a command: taken clean", "^S^Qboard 0 plugged{Enter}", "[board 0 plugged] |"},
      {"other control keys change nothing", "^Xa^Gb^L^Tc^V{F1}", "abc|"},
      {"a character with Alt is no character", "a{Alt-x}b", "ab|"},
      {"a character beyond ASCII", "{U+00E9}t{U+00E9}{Enter}", "[{U+00E9}t{U+00E9}] |"},
      {"a surrogate pair is one character", "{U+D83D}{U+DE00}{Left}x", "x|{U+1F600}"},
      {"a high surrogate alone", "{U+D83D}a{U+D83D}{Enter}", "[{U+D83D}a{U+D83D}] |"},
      {"a low surrogate alone", "a{U+DE00}{Left}b", "ab|{U+DE00}"},
      {"C1 and bidi controls are characters, shown as such later", "{U+009B}{U+202E}",
       "{U+009B}{U+202E}|"},
      {"history: up and down", "one{Enter}two{Enter}thr{Up}{Up}{Up}{Down}", "[one] [two] two|"},
      {"history: back to the draft", "one{Enter}dra{Up}{Down}ft", "[one] draft|"},
      {"history: Ctrl+P, Ctrl+N", "one{Enter}two{Enter}^P^P^N", "[one] [two] two|"},
      {"history: a recalled line edited and taken", "one{Enter}{Up}s{Enter}{Up}{Up}",
       "[one] [ones] one|"},
      {"history: the same line twice is kept once", "a{Enter}a{Enter}b{Enter}{Up}{Up}{Up}",
       "[a] [a] [b] a|"},
  };
  for (const auto& c : cases) {
    // The argument says that there is a screen to hold, which makes Ctrl+S pause. Each row has its
    // own editor, so no history comes from another row.
    LineEditor e = virtual_board::NewLineEditor(true);
    EXPECT_EQ(Typing(&e, c.keys), c.outcome) << c.name;
  }
  // Without a console to hold, Ctrl+S holds nothing.
  LineEditor e = virtual_board::NewLineEditor(false);
  EXPECT_EQ(Typing(&e, "^Sa"), "a|");
}

// Characters beyond the limit are counted and not stored, so a paste of any length costs a bounded
// line, and its true length can still be told.
TEST(VirtualBoardLineEditor, KeepsALineOfAtMostTheLongestInputLine) {
  LineEditor e = virtual_board::NewLineEditor(true);
  Typing(&e, std::string(virtual_board::kMaxLine + 5, '7'));
  EXPECT_EQ(e.text.size(), virtual_board::kMaxLine);
  EXPECT_EQ(e.dropped, 5u);
  // The taken line is far too long to compare, so its bracket and first seven digits stand for it.
  EXPECT_EQ(Typing(&e, "{Enter}x").substr(0, 8), "[7777777");
  // Enter moves the count along with the line and starts the new line at 0. If it stayed, the next
  // short command would be reported as too long.
  EXPECT_EQ(e.taken_dropped, 5u);
  EXPECT_EQ(e.dropped, 0u);
  // Cleared, it takes characters again.
  Typing(&e, std::string(virtual_board::kMaxLine + 2, '7') + "{Esc}ab");
  EXPECT_EQ(Ascii(e.text), "ab");
  EXPECT_EQ(e.dropped, 0u);
}

// A line typed and taken goes through the input's rules as a line read from a pipe does.
TEST(VirtualBoardLineEditor, LinesTakenAreReadAsInputLines) {
  // However many of these the editor keeps, the kept and the dropped characters together are 5000,
  // the number the refusal has to give.
  const std::string paste(5000, '7');
  const struct {
    const char* name;
    std::string keys;
    std::vector<std::string> outcomes;
  } cases[] = {
      {"a command", "board 0 port 1 reads 0x0C{Enter}", {"board 0: port 1 reads 0C"}},
      {"two in a row",
       "board 0 plugged{Enter}board 1 absent{Enter}",
       {"board 0 plugged", "board 1 absent"}},
      {"a character beyond 16 bits",
       "board 0 {U+D83D}{U+DE00}{Enter}",
       {"usbuart-emu: line 1 holds U+1F600 (character 9): type board commands in plain ASCII; "
        "nothing changed"}},
      {"half a surrogate pair",
       "board{U+DE00} 0{Enter}",
       {"usbuart-emu: line 1 holds U+DE00 (character 6): type board commands in plain ASCII; "
        "nothing changed"}},
      {"a paste too long",
       paste + "{Enter}board 0 plugged{Enter}",
       {"usbuart-emu: line 1, \"77777777777777777777777777777777... (5000 characters)\": too long "
        "for a board command; nothing changed",
        "board 0 plugged"}},
      {"Ctrl+D ends the input",
       "board 0 plugged{Enter}^Dboard 1 plugged{Enter}",
       {"board 0 plugged", "ends"}},
  };
  for (const auto& c : cases) {
    LineEditor e = virtual_board::NewLineEditor(true);
    // The encoding is set at the start, since a typed line comes without a byte-order mark to tell
    // it by.
    virtual_board::InputReader r = virtual_board::NewInputReader(virtual_board::Encoding::kUtf16Le);
    std::vector<virtual_board::InputLine> lines;
    for (const Key& key : Keys(c.keys)) {
      // The reader sets this once it is given the end of the input. The keys behind it are not
      // handed over, so "board 1 plugged" must have no outcome.
      if (r.ended) break;
      const Typed typed = virtual_board::Press(&e, key);
      // The taken line and its count are handed over at once, because the next line that is taken
      // replaces them in the editor.
      if (typed == Typed::kLine) virtual_board::TakeLine(&r, e.taken, e.taken_dropped, &lines);
      // The end of the input is passed on as a line of a single Ctrl+D, as it would arrive through
      // a pipe. The reader thus has one way of ending for both.
      if (typed == Typed::kEnd) virtual_board::TakeLine(&r, U"\x04", 0, &lines);
    }
    std::vector<std::string> got;
    for (const virtual_board::InputLine& line : lines) {
      emu::BoardCommand command;
      std::string error;
      if (line.ends_input) {
        got.push_back("ends");
      } else if (virtual_board::Read(line, &command, &error) == virtual_board::Said::kCommand) {
        got.push_back(emu::Describe(command));
      } else {
        got.push_back(error);
      }
    }
    EXPECT_EQ(got, c.outcomes) << c.name;
  }
}

// The text is at most one column shorter than the row, which leaves the cursor a place at the end.
// When a line does not fit and the cursor is beyond column 8 of a row of 10, the row begins with
// "<" and shows the line from 7 characters before the cursor. With the cursor at 9 that is from
// index 2, "<34567890", and the cursor stands in column 8.
TEST(VirtualBoardLineEditor, TheBottomRowShowsTheLineAroundItsCursor) {
  const struct {
    const char* name;
    const char* keys;
    unsigned width;
    const char* text;
    // A column of the row and not a place in the line: it includes the notice of a paused screen,
    // whose 32 characters and the two typed give 34.
    size_t cursor;
  } cases[] = {
      {"nothing typed", "", 80, "", 0},
      {"typed", "board 0", 80, "board 0", 7},
      {"the cursor inside", "board 0{Left}{Left}", 80, "board 0", 5},
      {"beyond ASCII, one column each", "{U+00E9}{U+D83D}{U+DE00}", 80, "??", 2},
      {"paused", "ab^S", 80, "[screen paused: Ctrl+Q goes on] ab", 34},
      {"a row's width less one fits", "123456789", 10, "123456789", 9},
      {"longer: the part up to the cursor, marked", "1234567890ab", 10, "<67890ab", 8},
      {"longer, the cursor at the start", "1234567890ab{Home}", 10, "123456789", 0},
      {"longer, the cursor near the start", "1234567890ab{Home}{Right}{Right}", 10, "123456789", 2},
      {"longer, the cursor just inside the row",
       "1234567890ab{Home}"
       "{Right}{Right}{Right}{Right}{Right}{Right}{Right}{Right}",
       10, "123456789", 8},
      {"longer, the cursor just past the row",
       "1234567890ab{Home}"
       "{Right}{Right}{Right}{Right}{Right}{Right}{Right}{Right}{Right}",
       10, "<34567890", 8},
      {"a console too narrow for anything", "abc", 2, "", 0},
  };
  for (const auto& c : cases) {
    LineEditor e = virtual_board::NewLineEditor(true);
    Typing(&e, c.keys);
    const virtual_board::BottomRow row = virtual_board::Look(e, c.width);
    EXPECT_EQ(row.text, c.text) << c.name;
    EXPECT_EQ(row.cursor, c.cursor) << c.name;
    // A text as wide as the row could make the terminal go on to the next one, and clearing a
    // single row would then not remove it. For a width of 2 the bound leaves room for one
    // character at most.
    EXPECT_LT(row.text.size(), std::max(c.width, 2u)) << c.name;
    EXPECT_LE(row.cursor, row.text.size()) << c.name;
  }
}

// Repaint returns what to write so that the row on the terminal becomes the wanted one. It goes to
// the start of the row, covers the old text with as many blanks, writes the lines to show and then
// draws the row again. Backspaces bring the cursor back: "board 0" with the cursor at 5 needs 7 -
// 5 = 2. If nothing changed, nothing is written, which avoids flicker.
TEST(VirtualBoardLineEditor, TheBottomRowIsDrawnAgainUnderWhatIsShown) {
  using virtual_board::BottomRow;
  const struct {
    const char* name;
    // What stands in the bottom row before the call. Its length decides how many blanks are
    // needed, so it must agree with what is really on the terminal; an empty one needs no clearing
    // at all.
    BottomRow shown;
    std::string output;
    BottomRow look;
    std::string written;
  } cases[] = {
      {"nothing typed, lines shown: the lines alone", {"", 0}, "a\r\nb\r\n", {"", 0}, "a\r\nb\r\n"},
      {"nothing changes", {"board", 5}, "", {"board", 5}, ""},
      {"a character typed", {"boar", 4}, "", {"board", 5}, "\r    \rboard"},
      {"the cursor moved", {"board", 5}, "", {"board", 3}, "\r     \rboard\b\b"},
      {"lines shown under a typed line: cleared, shown, drawn again",
       {"board 0", 5},
       "line\r\n",
       {"board 0", 5},
       "\r       \rline\r\nboard 0\b\b"},
      {"a line taken: its echo, then an empty row",
       {"board 0", 7},
       "board 0\r\n",
       {"", 0},
       "\r       \rboard 0\r\n"},
  };
  for (const auto& c : cases) {
    // A copy, as Repaint changes it to what the terminal shows afterwards. The caller passes the
    // same object the next time, which is why it must be equal to the wanted row at the end.
    BottomRow shown = c.shown;
    EXPECT_EQ(virtual_board::Repaint(&shown, c.output, c.look), c.written) << c.name;
    EXPECT_TRUE(shown == c.look) << c.name;
  }
  // The line echoed on Enter has one question mark for each character that is not printable ASCII.
  // The escape loses its effect in this way and "[2J" stays as plain text.
  EXPECT_EQ(virtual_board::Echo(U"board \u00e9\x1b[2J"), "board ??[2J\r\n");
}

}  // namespace
