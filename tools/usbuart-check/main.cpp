// usbuart-check: does Windows see board N, and does it answer? Opens boards with the plug-in's
// own open and asks them the plug-in's own requests (the device module and the simulation cycle
// are linked in, not copied), and says what each Windows call did. See arguments.cpp for the
// command line.
#include <windows.h>

#include <cstdio>
#include <string>

#include "tools/usbuart-check/arguments.h"
#include "tools/usbuart-check/board.h"
#include "tools/usbuart-check/one_step.h"
#include "tools/usbuart-check/words.h"

namespace {

using kernel32::kInvalidHandle;

// A slow board is timed over fewer reads: the check should not take minutes.
constexpr int kRoundTripReads = 300;
constexpr double kRoundTripMs = 3000;
constexpr DWORD kWatchPauseMs = 50;

void Line(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string Hex32(uint32_t n) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(n));
  return text;
}

std::string Board(int number) { return "board " + std::to_string(number); }

// --- usbuart-check [--boards A-B]

int Scan(int first, int last) {
  std::string answering;
  int answers = 0;
  for (int n = first; n <= last; ++n) {
    seen::Open open;
    kernel32::Handle h = board::Open(n, &open);
    board::Look look = open.done ? board::Judge(board::ReadBoth(h)) : board::OpenFailed(open);
    if (open.done) board::Close(h);
    Line(Board(n) + ": " + look.words);
    if (look.verdict == board::Verdict::kAnswers) {
      answering += (answers++ ? ", " : "") + std::to_string(n);
    }
  }
  std::string range = "boards " + std::to_string(first) + "-" + std::to_string(last);
  if (answers == 0) {
    Line("none of " + range + " answers");
  } else {
    Line(std::to_string(answers) + " of " + range + (answers == 1 ? " answers: " : " answer: ") +
         answering);
  }
  return answers ? 0 : 1;
}

// --- usbuart-check N

void ShowRead(const seen::Exchange& e, double us) {
  std::string line = "  " + words::Request(e.request) + "   " + words::Outcome(e);
  if (words::Answered(e)) line += ", " + std::to_string(e.returned) + " bytes";
  Line(line + ", in " + words::Duration(us));
}

// The round trip's figures in one unit, so that they compare at a glance.
std::string Microseconds(double us) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f us", us);
  return text;
}

std::string StepsPerSecond(double round_trip_us, int round_trips) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f", 1e6 / (round_trips * round_trip_us));
  return text;
}

int Detail(int number) {
  Line(Board(number) + ": " + board::ObjectName(number) +
       ", opened as the plug-in opens it (write only, shared for writing)");
  seen::Open open;
  kernel32::Handle h = board::Open(number, &open);
  board::Look look;
  if (!open.done) {
    Line("  open      failed: " + words::Error(open.error));
    look = board::OpenFailed(open);
  } else {
    Line("  open      done, handle " + Hex32(h));
    board::Reading r = board::ReadBoth(h);
    ShowRead(r.port0, r.us[0]);
    ShowRead(r.port1, r.us[1]);
    look = board::Judge(r);
    if (look.verdict == board::Verdict::kAnswers) {
      board::RoundTrip t = board::TimeRoundTrip(h, kRoundTripReads, kRoundTripMs);
      std::string line = "  round trip over " + std::to_string(t.reads) + " reads of port 0: ";
      if (t.failed == t.reads) {
        Line(line + "none answered (the first " + words::Outcome(t.first_failure) + ")");
      } else {
        if (t.failed) {
          line += std::to_string(t.failed) + " did not answer (the first " +
                  words::Outcome(t.first_failure) + "); of the others ";
        }
        Line(line + "min " + Microseconds(t.min_us) + ", median " + Microseconds(t.median_us) +
             ", max " + Microseconds(t.max_us));
        Line("  steps per second in the host at that median: " + StepsPerSecond(t.median_us, 2) +
             " when no input changes (2 round trips),");
        Line("  " + StepsPerSecond(t.median_us, 18) + " when every input changes (18)");
      }
    }
    board::Close(h);
  }
  Line(Board(number) + ": " + look.words);
  std::string advice = board::Advice(number, look.verdict);
  if (!advice.empty()) Line(advice);
  return look.verdict == board::Verdict::kAnswers ? 0 : 1;
}

// --- usbuart-check N --set PIN=VALUE ...

// Sends what the plug-in sends for the named groups and levels, then the two reads; false when
// any of it did not get through.
bool Set(int number, kernel32::Handle h, const std::vector<pin_values::Assigned>& values) {
  one_step::Step step;
  one_step::Prepare(values, h, &step);
  std::string named;
  for (const std::string& name : step.named)
    named += (named.empty() ? "" : ", ") + name;
  seen::Forget();
  one_step::Run(&step);
  Line("sent as the plug-in sends it for " + named + ", then both ports read:");
  bool all = true;
  for (int i = 0; i < seen::calls.count && i < seen::kMaxExchanges; ++i) {
    const seen::Exchange& e = seen::calls.exchanges[i];
    Line("  " + words::Request(e.request) +
         std::string(12 - words::Request(e.request).size(), ' ') + words::Outcome(e));
    all = all && e.done && e.returned == 3;
  }
  Line(words::PinNames());
  Line(words::PinBits(one_step::Shown(step, pins::R0), one_step::Shown(step, pins::R1)));
  if (!all) Line(Board(number) + ": not every request got through (see above)");
  return all;
}

// --- usbuart-check N --watch [--count K]

volatile LONG stop_requested;

BOOL WINAPI OnCtrl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  InterlockedExchange(&stop_requested, 1);
  return TRUE;
}

// Reads until Ctrl+C or `count` readings (0: no limit), starting on `h` when it is open, and
// returns the number of readings. On a console the latest reading is redrawn in place; into a
// file or a pipe goes one line per change. A board that stops answering is closed and opened
// again until it answers.
long Watch(int number, kernel32::Handle h, long count) {
  DWORD mode = 0;
  const bool console = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
  SetConsoleCtrlHandler(OnCtrl, TRUE);
  const std::string again = "; trying again every " + std::to_string(kWatchPauseMs) + " ms";
  Line("watching " + Board(number) + ": both ports every " + std::to_string(kWatchPauseMs) +
       " ms, until Ctrl+C" + (count ? " or " + std::to_string(count) + " readings" : ""));
  Line("reading  " + words::PinNames());
  long readings = 0;
  bool answered = false;  // since the board was last reported
  bool ever = false;      // at all
  bool redrawn = false;   // the console's last line is a reading, without its line end
  uint8_t last[2] = {};
  auto message = [&](const std::string& text) {
    if (redrawn) std::fputc('\n', stdout);
    redrawn = false;
    Line(text);
  };
  bool lost = false;
  while (!stop_requested && (count == 0 || readings < count)) {
    board::Look look;
    board::Reading r = {};
    if (h == kInvalidHandle) {
      seen::Open open;
      h = board::Open(number, &open);
      if (!open.done) look = board::OpenFailed(open);
    }
    if (h != kInvalidHandle) {
      r = board::ReadBoth(h);
      look = board::Judge(r);
    }
    if (look.verdict != board::Verdict::kAnswers) {
      if (!lost) {
        message(Board(number) + (ever ? " stopped answering: " + look.reason : ": " + look.words) +
                again);
      }
      lost = true;
      answered = false;
      if (h != kInvalidHandle) board::Close(h);
      h = kInvalidHandle;
      Sleep(kWatchPauseMs);
      continue;
    }
    if (lost) message(Board(number) + (ever ? " answers again" : " answers"));
    lost = false;
    ++readings;
    const uint8_t now[2] = {r.port0.answer[1], r.port1.answer[1]};
    char counter[16];
    std::snprintf(counter, sizeof counter, "%7ld  ", readings);
    const std::string row = counter + words::PinBits(now[0], now[1]);
    if (console) {
      std::fputs(("\r" + row).c_str(), stdout);
      std::fflush(stdout);
      redrawn = true;
    } else if (!answered || now[0] != last[0] || now[1] != last[1]) {
      Line(row);
    }
    answered = ever = true;
    last[0] = now[0];
    last[1] = now[1];
    if (count == 0 || readings < count) Sleep(kWatchPauseMs);
  }
  if (h != kInvalidHandle) board::Close(h);
  message("watched " + Board(number) + " for " + std::to_string(readings) + " readings");
  return readings;
}

int OnBoard(const arguments::Arguments& args) {
  if (!args.set && !args.watch) return Detail(args.board);
  kernel32::Handle h = kInvalidHandle;
  bool sent = true;
  if (args.set) {
    seen::Open open;
    h = board::Open(args.board, &open);
    if (open.done) {
      Line(Board(args.board) + ": opened " + board::ObjectName(args.board));
      sent = Set(args.board, h, args.values);
    } else {
      Line(Board(args.board) + ": " + board::OpenFailed(open).words + "; nothing sent");
      sent = false;
    }
  }
  if (args.watch) return Watch(args.board, h, args.count) ? 0 : 1;
  if (h != kInvalidHandle) board::Close(h);
  return sent ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  arguments::Arguments args;
  std::string error;
  if (!arguments::Parse(argc, argv, &args, &error)) {
    std::fprintf(stderr, "%s\n%s", error.c_str(), arguments::kUsage);
    return 2;
  }
  switch (args.mode) {
    case arguments::Mode::kHelp:
      std::fputs(arguments::kUsage, stdout);
      return 0;
    case arguments::Mode::kScan:
      return Scan(args.first_board, args.last_board);
    case arguments::Mode::kBoard:
      return OnBoard(args);
  }
  return 2;
}
