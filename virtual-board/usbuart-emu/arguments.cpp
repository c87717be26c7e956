/*
 * Turns usbuart-emu's command line into an Arguments, or into one line of error that says what is
 * accepted. ReadCommandLine drives it: the line is split, TakeFiles and TakeTestFiles lift the
 * file names out of the wide words, the rest is checked to be ASCII, and Parse reads what is left.
 * The steps depend on that order, since Parse expects no FILE behind --record, --log, --test or
 * --junit. The options' own words stay in the list, so Parse still sees that they were given.
 */
#include "virtual-board/usbuart-emu/arguments.h"

#include <initializer_list>

#include "common/command_line.h"
#include "notation/pin_values.h"
#include "virtual-board/driver/protocol.h"
#include "virtual-board/usbuart-emu/file_name.h"

namespace virtual_board {

// The limits in this text are typed by hand: boards 0 to 15, and 1 to 1024 and 64 for --backlog.
// They have to change together with EMU_BOARD_COUNT, kMaxBacklogMb and kDefaultBacklogMb, whereas
// the messages in Parse build theirs from the constants.
const char kUsage[] =
    "usage:\n"
    "  usbuart-emu install\n"
    "      puts the virtual board's driver (usbuart_emu.sys, beside usbuart-emu.exe) into this\n"
    "      Wine prefix; running it again is harmless, and replaces a driver of another release\n"
    "  usbuart-emu uninstall\n"
    "      stops the driver and takes it and its service out of this Wine prefix again\n"
    "  usbuart-emu [N ...] [--for S] [--board N ...] [--log FILE] [--panel]\n"
    "              [--record FILE [--force] [--numbers]] [--json [--backlog MB]]\n"
    "      installs the driver when needed, plugs boards N (0 to 15; board 0 when none is\n"
    "      named) and shows every open, request and close they get, as it happens; reads board\n"
    "      commands from its input meanwhile, one a line:\n"
    "        board N port P reads B      board N port P loops back\n"
    "        board N absent              board N plugged\n"
    "        board N fails next K        board N answers next K with L bytes\n"
    "        board N answers next K late by M ms\n"
    "        board N port P reads port Q ...   (at once: a wire, a gate or a decoder)\n"
    "          with up to 4 of: inverted, masked with B, xor B, shifted left by K,\n"
    "          shifted right by K, plus K, minus K, through FILE (a table of 256 bytes)\n"
    "        board N port P reads port Q through FILE\n"
    "      and reactions: a board command carried out whenever a condition becomes true, T\n"
    "      after the request that made it true (at once without after T), numbered from 1:\n"
    "        when CONDITION [after T] COMMAND    reactions (lists them)\n"
    "        remove reaction N                   clear reactions\n"
    "      a CONDITION names what the host did, in the component's pin names, for the command's\n"
    "      board (or for board N first: board 1 W03 is 1); a value the host has not written (or\n"
    "      a port it has not read) since the board was plugged makes it false:\n"
    "        W03 is 1   R10 is not 0   W0 is 0x5A   W0 is 0b0101xxxx   IS02 above 128\n"
    "        IS02 below 10   IS02 is 128   board 0 opened   board 0 closed\n"
    "        board 0 request failed (the latest request failed or answered short)\n"
    "      T is a time: 200 ms, 200ms, 1.5 s, 30 s\n"
    "      ends at the end of its input, on Ctrl+C, or after S seconds (then whether or not its\n"
    "      input ends), unplugs its boards and sums up what each got. In a terminal the line\n"
    "      being typed stays on the bottom line (Up and Down bring back earlier ones), Ctrl+S\n"
    "      holds the screen still and Ctrl+Q lets it go on, and Ctrl+D on an empty line ends\n"
    "      the input\n"
    "      --board N   shows board N's lines only (given again, more boards); the summary\n"
    "                  sums up every board\n"
    "      --log FILE  writes every line into FILE (named in any language, as --record's; not\n"
    "                  a device such as COM1 or nul.log); the screen then shows only opens,\n"
    "                  closes, commands and the requests that did not simply succeed\n"
    "      --panel     besides, a window for each board, with lights for what the host\n"
    "                  writes (W, PU), meters for its levels (IS) and switches for what it\n"
    "                  reads (R); touching one is the board command it stands for. Closing a\n"
    "                  window, the last one too, unplugs nothing and ends nothing: the run goes\n"
    "                  on in the console and ends as above, which closes the windows; typing\n"
    "                  board N window shows board N's again. It needs a display (X); without\n"
    "                  one it says so and plugs nothing\n"
    "      --record FILE\n"
    "                  writes what boards N get into FILE as it happens, a value change dump\n"
    "                  (VCD), in microseconds from the start: a scope for each board, in it\n"
    "                  plugged, open, failed and the pins W00 to R13 by the component's names,\n"
    "                  x until written (R: until read), and beside it GTKWave's view of it,\n"
    "                  FILE with .gtkw (gtkwave run.vcd run.gtkw). PulseView (Import Value\n"
    "                  Change Dump data) takes one board without numbers: with two boards or\n"
    "                  more, or --numbers, each board also goes alone into a file of its own,\n"
    "                  run-board0.vcd and so on. For a run longer than a few seconds, set its\n"
    "                  Downsampling factor to 1000 (a sample a millisecond). A FILE that exists\n"
    "                  is left alone; --force replaces it.\n"
    "                  --numbers adds the levels IS00 to IS13 and the raw port bytes\n"
    "                  port0_written to port1_read as numbers, for GTKWave\n"
    "      --json      for a program that drives the boards: every event (each open,\n"
    "                  request with the pins it set, close, command, the answer to each\n"
    "                  line of the input, note and the summary) as a JSON object a line on\n"
    "                  the output instead of the lines above; the README lists the kinds.\n"
    "                  A reader that falls behind holds up nothing: once MB megabytes\n"
    "                  (--backlog, 1 to 1024, 64 unless given) wait for it, records are left\n"
    "                  out, and an event says how many\n"
    "  usbuart-emu --test FILE [--junit REPORT] [N ...] [the options above]\n"
    "      runs the test in FILE (named in any language, as --record's): its steps in\n"
    "      order, one a line, each a board command, a reaction's line, or:\n"
    "        wait until CONDITION within T   passes once CONDITION holds, fails when T passes\n"
    "                                        first (wait until board 0 opened within 30 s)\n"
    "        expect CONDITION                passes when CONDITION holds now\n"
    "        delay T                         goes on after T\n"
    "      '#' starts a comment. A condition without board N is the first board's (N, or 0).\n"
    "      The whole file is read first: a mistake is refused with its line and column, and\n"
    "      nothing is plugged. Each step says its outcome as it ends; the last line says\n"
    "      \"N passed, M failed\". It ends after the last step (the end of the input does not\n"
    "      end it), on Ctrl+C, or after --for S. The screen is as quiet as with --log: opens,\n"
    "      closes, commands, the steps and what did not simply succeed. Times are the prefix's\n"
    "      wall-clock time, not the host's simulated time.\n"
    "      --junit REPORT  writes a JUnit XML report into REPORT: a test case for each wait\n"
    "                  and expect. One that cannot be written is refused before anything is\n"
    "                  plugged\n"
    "      exit codes: 0 every step passed; 1 a step failed; 2 the command line or the test\n"
    "      file was refused (nothing was plugged); 3 the host never opened the board in time\n"
    "      (a wait until board N opened ran out); 4 the virtual board could not run (its\n"
    "      driver could not be installed, started or reached, or the report not written)\n"
    "examples:\n"
    "  usbuart-emu install\n"
    "  usbuart-emu\n"
    "  usbuart-emu 0 1\n"
    "  usbuart-emu 0 --for 60\n"
    "  usbuart-emu 0 1 --board 1 --log usbuart-emu.log\n"
    "  usbuart-emu --panel 0 1\n"
    "  usbuart-emu 0 --record run.vcd\n"
    "  usbuart-emu 0 --record run.vcd --numbers --force\n"
    "  usbuart-emu 0 --json\n"
    "  usbuart-emu --test counter.txt\n"
    "  usbuart-emu --test motor.txt --junit report.xml 0 --log motor.log\n"
    "  usbuart-emu uninstall\n";

namespace {

// Largest S that --for takes: one day, 24 * 60 * 60 seconds. Zero is refused as well, which leaves
// 0 free to mean that --for was not given.
constexpr long kMaxSeconds = 86400;

// `quoted`: the argument as the message names it (command_line::Quoted).
bool Fail(const std::string& quoted, const std::string& message, std::string* error) {
  *error = "usbuart-emu: " + quoted + ": " + message;
  return false;
}

}  // namespace

// Works in passes: empty arguments first, then --help, then each argument in turn, and last the
// rules between options, which need the whole line read. `a` is reset up front by position, so the
// values in the braces must follow the order of the members of Arguments. On a refusal it may be
// left partly filled.
bool Parse(const std::vector<std::string>& args, Arguments* a, std::string* error) {
  *a = Arguments{Mode::kRun, {},    0,   0,   u"",   false, u"",   false,
                 false,      false, u"", u"", false, false, false, 0};
  const std::string boards =
      "a board number is a whole number from 0 to " + std::to_string(EMU_BOARD_COUNT - 1);
  // Empty arguments go first, even before --help, so the later passes can look at arg[0]. The
  // message is made from the index, as there is no text to quote.
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i].empty()) {
      *error = "usbuart-emu: " + command_line::Empty(i);
      return false;
    }
  }
  // Help wins over mistakes elsewhere: `99 --help` sets kHelp and is not refused for the board
  // number. The defaults for boards and backlog_mb at the end are then not filled in.
  for (const std::string& arg : args) {
    if (arg == "--help" || arg == "-h" || arg == "/?") {
      a->mode = Mode::kHelp;
      return true;
    }
  }
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool has_value = i + 1 < args.size();
    const std::string quoted = command_line::Quoted(arg);
    const std::string with_value = has_value ? arg + " " + command_line::Quoted(args[i + 1]) : arg;
    long n = 0;
    if (arg == "install" || arg == "uninstall") {
      // The single word has to be the whole line. `install --log x` is refused too: only x was
      // taken out, while --log is still in args and makes its size 2.
      if (i != 0 || args.size() != 1) {
        return Fail(quoted,
                    (arg == "install" ? "installs" : "uninstalls") +
                        std::string(" alone: usbuart-emu ") + arg +
                        ", with nothing before or after it",
                    error);
      }
      a->mode = arg == "install" ? Mode::kInstall : Mode::kUninstall;
    } else if (arg == "--for") {
      if (!has_value || !pin_values::Integer(args[i + 1], 1, kMaxSeconds, &n)) {
        return Fail(with_value,
                    "--for takes a number of seconds from 1 to " + std::to_string(kMaxSeconds),
                    error);
      }
      if (a->seconds) return Fail(arg, "--for is given once at most", error);
      a->seconds = n;
      // Steps over the value just read. Without this the next round would take it for a board to
      // plug: `--for 5` would run for 5 seconds and add board 5.
      ++i;
    } else if (arg == "--board") {
      if (!has_value || !pin_values::Integer(args[i + 1], 0, EMU_BOARD_COUNT - 1, &n)) {
        return Fail(with_value,
                    "--board takes the number of a board to show, 0 to " +
                        std::to_string(EMU_BOARD_COUNT - 1),
                    error);
      }
      // One bit per board: `--board 1 --board 3` gives 2 and then 2 | 8 = 10. A bit already set
      // means the same board was named before.
      if (a->shown & (1u << n))
        return Fail(with_value, "board " + std::to_string(n) + " is shown already", error);
      a->shown |= 1u << n;
      ++i;
    } else if (arg == "--log") {
      // its FILE was taken out before, and given once at most
    } else if (arg == "--test" || arg == "--junit") {
      bool& given = arg == "--test" ? a->testing : a->reporting;  // likewise
      if (given) return Fail(arg, arg + " is given once at most", error);
      given = true;
    } else if (arg == "--backlog") {
      if (!has_value || !pin_values::Integer(args[i + 1], 1, kMaxBacklogMb, &n)) {
        return Fail(with_value,
                    "--backlog takes the megabytes that may wait for a reader, 1 to " +
                        std::to_string(kMaxBacklogMb),
                    error);
      }
      if (a->backlog_mb) return Fail(arg, "--backlog is given once at most", error);
      a->backlog_mb = static_cast<uint32_t>(n);
      ++i;
    } else if (arg == "--record") {
      // A second --record needs no check here, because TakeEach has refused it by the time
      // ReadCommandLine calls Parse.
      a->record = true;
    } else if (arg == "--force" || arg == "--numbers" || arg == "--panel" || arg == "--json") {
      // The four options take no value and share one rule: a flag that is already true means a
      // repeat. The last branch stands for --json, so a further option in the condition above
      // needs a branch of its own here.
      bool& flag = arg == "--force"     ? a->force
                   : arg == "--numbers" ? a->numbers
                   : arg == "--panel"   ? a->panel
                                        : a->json;
      if (flag) return Fail(arg, arg + " is given once at most", error);
      flag = true;
    } else if (arg[0] == '-' && (arg.size() < 2 || arg[1] < '0' || arg[1] > '9')) {
      // Reached for a lone `-` and for a dash followed by anything but a digit. `-1` passes on to
      // the board number check instead, so it is answered with the range of board numbers.
      return Fail(quoted,
                  "unknown option; accepted: install, uninstall, boards N, --for S, "
                  "--board N, --log FILE, --panel, --record FILE, --force, --numbers, "
                  "--test FILE, --junit REPORT, --json, --help",
                  error);
    } else if (!pin_values::Integer(arg, 0, EMU_BOARD_COUNT - 1, &n)) {
      return Fail(quoted, boards, error);
    } else {
      for (int b : a->boards) {
        if (b == n) return Fail(quoted, "board " + std::to_string(n) + " is named twice", error);
      }
      a->boards.push_back(static_cast<int>(n));
    }
  }
  // Pairs are checked after the loop so that their order on the line does not matter: `--force
  // --record run.vcd` is as good as the reverse.
  if (a->force && !a->record) return Fail("--force", "--force goes with --record FILE", error);
  if (a->numbers && !a->record) {
    return Fail("--numbers", "--numbers goes with --record FILE", error);
  }
  if (a->reporting && !a->testing) return Fail("--junit", "--junit goes with --test FILE", error);
  if (a->backlog_mb && !a->json) {
    return Fail("--backlog", "--backlog goes with --json", error);
  }
  if (a->mode == Mode::kRun && a->boards.empty()) a->boards.push_back(0);
  // Has to come after the check that --backlog goes with --json: filled in earlier, the default
  // would look like a --backlog that was given, and a run without --json would be refused.
  if (!a->backlog_mb) a->backlog_mb = kDefaultBacklogMb;
  return true;
}

namespace {

// One row for TakeEach. The option's name is held twice, wide to compare with the split words and
// narrow for messages; `takes` is the message for a missing FILE, and `file` points at the
// caller's string that receives the name.
struct FileOption {
  const char16_t* option;
  const char* name;
  const char* takes;
  std::u16string* file;
};

// Takes each option's FILE out of `split`, checked.
bool TakeEach(std::vector<std::u16string>* split, FullPath full_path,
              std::initializer_list<FileOption> options, std::string* error) {
  // Each option makes its own pass over what the passes before it left. With `--log --record
  // run.vcd` the pass for --record takes run.vcd, then the pass for --log finds `--record` where
  // its FILE should be and refuses it.
  for (const FileOption& o : options) {
    bool taken = false;
    o.file->clear();
    // Starts at 1 because word 0 is the program's name. From {program, 0, --record, run.vcd,
    // --numbers}, i = 2 takes word 3 and erases it, so i = 3 then looks at --numbers.
    for (size_t i = 1; i < split->size(); ++i) {
      if ((*split)[i] != o.option) continue;
      if (taken) return Fail(o.name, std::string(o.name) + " is given once at most", error);
      const std::u16string* file = i + 1 < split->size() ? &(*split)[i + 1] : nullptr;
      // A leading dash is taken for the next option, so `--record --numbers` is refused as lacking
      // its FILE and does not write to a file called --numbers.
      if (!file || file->empty() || (*file)[0] == u'-') return Fail(o.name, o.takes, error);
      std::string why;
      if (!CheckFileName(*file, full_path(*file), &why)) {
        return Fail(std::string(o.name) + " " + QuotedName(*file), why, error);
      }
      *o.file = *file;
      // `file` points into the vector, so the name has to be copied out before this erase moves
      // the words after it.
      split->erase(split->begin() + static_cast<long>(i) + 1);
      taken = true;
    }
  }
  return true;
}

}  // namespace

bool TakeFiles(std::vector<std::u16string>* split, FullPath full_path, std::u16string* record,
               std::u16string* log, std::string* error) {
  return TakeEach(split, full_path,
                  {{u"--record", "--record", "--record takes a file to write", record},
                   {u"--log", "--log", "--log takes the file to write every line into", log}},
                  error);
}

bool TakeTestFiles(std::vector<std::u16string>* split, FullPath full_path, std::u16string* test,
                   std::u16string* junit, std::string* error) {
  return TakeEach(
      split, full_path,
      {{u"--test", "--test", "--test takes the test file to run", test},
       {u"--junit", "--junit", "--junit takes the file to write the JUnit report into", junit}},
      error);
}

// Stops at the first step that refuses, with that step's message in `error`. A refusal over a file
// name or a character outside ASCII leaves `a` untouched; one from Parse does not.
bool ReadCommandLine(const std::u16string& line, FullPath full_path, Arguments* a,
                     std::string* error) {
  std::vector<std::u16string> split = command_line::Split(line);
  std::u16string record, log, test, junit;
  std::vector<std::string> words;
  // The order of the chain matters: a FILE in another language would not pass Ascii, and one left
  // behind --log would be read by Parse as a board number.
  if (!TakeFiles(&split, full_path, &record, &log, error) ||
      !TakeTestFiles(&split, full_path, &test, &junit, error) ||
      !command_line::Ascii(split, "usbuart-emu", &words, error) || !Parse(words, a, error)) {
    return false;
  }
  // Set after Parse, which starts by resetting the whole of `a`; set before, the names would be
  // lost.
  a->record_file = record;
  a->log = log;
  a->test = test;
  a->junit = junit;
  return true;
}

}  // namespace virtual_board
