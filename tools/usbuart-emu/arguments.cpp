/*
 * Checks the arguments in three passes and fills Arguments with the mode, the boards, the run time
 * and the panel flag. Empty arguments are refused first, then a help option anywhere wins over
 * other mistakes, and only then is each argument read in order. The first error ends the parse
 * with one line of text, and what was filled in by then is not to be used.
 */
#include "tools/usbuart-emu/arguments.h"

#include "emulator/protocol.h"
#include "notation/pin_values.h"
#include "tools/host/command_line.h"

namespace virtual_board {

// The board range 0 to 15 is plain text here, while Parse takes its limit from EMU_BOARD_COUNT: a
// change of that count has to be carried over by hand.
const char kUsage[] =
    "usage:\n"
    "  usbuart-emu install\n"
    "      puts the virtual board's driver (usbuart_emu.sys, beside usbuart-emu.exe) into this\n"
    "      Wine prefix; running it again is harmless, and replaces a driver of another release\n"
    "  usbuart-emu [N ...] [--for S] [--panel]\n"
    "      installs the driver when needed, plugs boards N (0 to 15; board 0 when none is\n"
    "      named) and shows every open, request and close they get, as it happens; reads board\n"
    "      commands from its input meanwhile, one a line:\n"
    "        board N port P reads B      board N port P loops back\n"
    "        board N absent              board N plugged\n"
    "        board N fails next K        board N answers next K with L bytes\n"
    "        board N answers next K late by M ms\n"
    "      ends at the end of its input, on Ctrl+C, or after S seconds (then whether or not its\n"
    "      input ends), unplugs its boards and sums up what each got\n"
    "      --panel: besides, a window for each board, with lights for what the host writes\n"
    "      (W, PU), meters for its levels (IS) and switches for what it reads (R); touching\n"
    "      one is the board command it stands for. Closing a window, the last one too,\n"
    "      unplugs nothing and ends nothing: the run goes on in the console and ends as above,\n"
    "      which closes the windows. It needs a display (X); without one it says so and plugs\n"
    "      nothing\n"
    "examples:\n"
    "  usbuart-emu install\n"
    "  usbuart-emu\n"
    "  usbuart-emu 0 1\n"
    "  usbuart-emu 0 --for 60\n"
    "  usbuart-emu --panel 0 1\n";

namespace {

// 24 hours.
constexpr long kMaxSeconds = 86400;

// Returns false in every case, so that Parse can report and leave in one statement.
bool Fail(const std::string& arg, const std::string& message, std::string* error) {
  *error = "usbuart-emu: " + command_line::Quoted(arg) + ": " + message;
  return false;
}

}  // namespace

bool Parse(const std::vector<std::string>& args, Arguments* a, std::string* error) {
  *a = Arguments{Mode::kRun, {}, 0, false};
  const std::string boards =
      "a board number is a whole number from 0 to " + std::to_string(EMU_BOARD_COUNT - 1);
  for (size_t i = 0; i < args.size(); ++i) {
    // An empty argument has no text to quote, so the message is built from its position instead.
    if (args[i].empty()) {
      *error = "usbuart-emu: " + command_line::Empty(i);
      return false;
    }
  }
  // Runs before the main loop so that "usbuart-emu 99 --help" shows the usage rather than an error
  // about 99.
  for (const std::string& arg : args) {
    if (arg == "--help" || arg == "-h" || arg == "/?") {
      a->mode = Mode::kHelp;
      return true;
    }
  }
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    long n = 0;
    if (arg == "install") {
      if (i != 0 || args.size() != 1) {
        return Fail(arg, "installs alone: usbuart-emu install, with nothing before or after it",
                    error);
      }
      a->mode = Mode::kInstall;
    } else if (arg == "--for") {
      // The bound on i comes first, as it guards args[i + 1] when --for is the last argument.
      if (i + 1 >= args.size() || !pin_values::Integer(args[i + 1], 1, kMaxSeconds, &n)) {
        return Fail(i + 1 < args.size() ? arg + " " + command_line::Quoted(args[i + 1]) : arg,
                    "--for takes a number of seconds from 1 to " + std::to_string(kMaxSeconds),
                    error);
      }
      // Zero can mean "not given yet" because the accepted range starts at 1.
      if (a->seconds) return Fail(arg, "--for is given once at most", error);
      a->seconds = n;
      // Steps over the value, which would otherwise be read as a board number.
      ++i;
    } else if (arg == "--panel") {
      a->panel = true;
    } else if (!arg.empty() && arg[0] == '-' && (arg.size() < 2 || arg[1] < '0' || arg[1] > '9')) {
      // A minus sign followed by a digit does not land here: "-3" goes on to the number check and
      // gets the message about board numbers, while "-" and "-x" are unknown options.
      return Fail(arg, "unknown option; accepted: install, board numbers, --for S, --panel, --help",
                  error);
    } else if (!pin_values::Integer(arg, 0, EMU_BOARD_COUNT - 1, &n)) {
      return Fail(arg, boards, error);
    } else {
      // Compares numbers, not spellings, and keeps the boards in the order given.
      for (int b : a->boards) {
        if (b == n) return Fail(arg, "board " + arg + " is named twice", error);
      }
      a->boards.push_back(static_cast<int>(n));
    }
  }
  // Waits until the loop is over, so that board 0 is added only when no board was named; "--for
  // 60" alone runs board 0. An install keeps its list empty.
  if (a->mode == Mode::kRun && a->boards.empty()) a->boards.push_back(0);
  return true;
}

}  // namespace virtual_board
