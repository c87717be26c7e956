// usbuart-check: does Windows see board N, and does it answer? Opens boards with the plug-in's
// own open and asks them the plug-in's own requests (the device module and the simulation cycle
// are linked in, not copied), and says what each Windows call did. See arguments.cpp for the
// command line. This file is the tool's Windows side with probe.cpp and kernel32_seen.cpp: the
// wide command line, the console, the pauses and the loops that gather what report.h and
// watch.h turn into words.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "common/windows_command_line.h"
#include "usbuart-check/arguments.h"
#include "usbuart-check/one_step.h"
#include "usbuart-check/probe.h"
#include "usbuart-check/report.h"
#include "usbuart-check/watch.h"

namespace {

using kernel32::kInvalidHandle;

// A slow board is timed over fewer reads: the check should not take minutes.
constexpr int kRoundTripReads = 300;
constexpr double kRoundTripMs = 3000;

void Write(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

void Lines(const std::vector<std::string>& lines) {
  for (const std::string& line : lines)
    Write(line + "\n");
}

int Scan(const dialog_range::Range& boards) {
  std::vector<report::Scanned> scanned;
  for (int n = boards.first; n <= boards.last; ++n) {
    seen::Open open;
    kernel32::Handle h = probe::Open(n, &open);
    board::Look look = open.done ? board::Judge(probe::ReadBoth(h)) : board::OpenFailed(open);
    if (open.done) probe::Close(h);
    scanned.push_back({n, look});
    Write(report::ScanLine(scanned.back()) + "\n");
  }
  Write(report::ScanSummary(boards, scanned) + "\n");
  return report::ScanExitCode(scanned);
}

int Detail(int number, const dialog_range::Range& dialog) {
  report::Detail d = {};
  d.board = number;
  kernel32::Handle h = probe::Open(number, &d.open);
  if (d.open.done) {
    d.reading = probe::ReadBoth(h);
    d.look = board::Judge(d.reading);
    if (d.look.verdict == board::Verdict::kAnswers) {
      d.round_trip = probe::TimeRoundTrip(h, kRoundTripReads, kRoundTripMs);
    }
    probe::Close(h);
  } else {
    d.look = board::OpenFailed(d.open);
  }
  Lines(report::DetailLines(d, dialog));
  return report::DetailExitCode(d);
}

// Sends what the plug-in sends for the named groups and levels, then the two reads, on an open
// board; `h` is the board's handle, or the invalid one when the open failed.
int Set(int number, kernel32::Handle* h, const std::vector<pin_values::Assigned>& values) {
  report::Sent s = {};
  s.board = number;
  *h = probe::Open(number, &s.open);
  if (s.open.done) {
    one_step::Step step;
    one_step::Prepare(values, *h, &step);
    seen::Forget();
    one_step::Run(&step);
    s.named = step.named;
    s.exchanges.assign(seen::calls.exchanges,
                       seen::calls.exchanges + std::min(seen::calls.count, seen::kMaxExchanges));
    s.shown[0] = one_step::Shown(step, pins::R0);
    s.shown[1] = one_step::Shown(step, pins::R1);
  }
  Lines(report::SentLines(s));
  return report::SentExitCode(s);
}

volatile LONG stop_requested;

BOOL WINAPI OnCtrl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  InterlockedExchange(&stop_requested, 1);
  return TRUE;
}

// Reads until Ctrl+C or `count` readings, starting on `h` when it is open. A board that stops
// answering is closed and opened again at each reading until it answers.
int Watch(int number, kernel32::Handle h, long count) {
  DWORD mode = 0;
  watch::Screen screen = {GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0, false};
  SetConsoleCtrlHandler(OnCtrl, TRUE);
  watch::Watch w = watch::Start(number, count);
  Write(watch::Text(&screen, watch::Head(w)));
  while (!stop_requested && !watch::Done(w)) {
    board::Look look = {};
    board::Reading r = {};
    if (h == kInvalidHandle) {
      seen::Open open;
      h = probe::Open(number, &open);
      if (!open.done) look = board::OpenFailed(open);
    }
    if (h != kInvalidHandle) {
      r = probe::ReadBoth(h);
      look = board::Judge(r);
    }
    Write(watch::Text(&screen, watch::Take(&w, look, r)));
    if (look.verdict != board::Verdict::kAnswers && h != kInvalidHandle) {
      probe::Close(h);
      h = kInvalidHandle;
    }
    if (!watch::Done(w)) Sleep(watch::kPauseMs);
  }
  if (h != kInvalidHandle) probe::Close(h);
  Write(watch::Text(&screen, watch::End(w)));
  return watch::ExitCode(w);
}

int OnBoard(const arguments::Arguments& args, const dialog_range::Range& dialog) {
  if (!args.set && !args.watch) return Detail(args.board, dialog);
  kernel32::Handle h = kInvalidHandle;
  int sent = args.set ? Set(args.board, &h, args.values) : 0;
  if (args.watch) return Watch(args.board, h, args.count);
  if (h != kInvalidHandle) probe::Close(h);
  return sent;
}

}  // namespace

int main() {
  dialog_range::Range dialog = {};
  if (!dialog_range::Dialog(&dialog)) {
    std::fputs("usbuart-check: the dialog's form built into this program does not read\n", stderr);
    return 2;
  }
  std::vector<std::string> argv;
  arguments::Arguments args;
  std::string error;
  if (!command_line::OfThisProcess("usbuart-check", &argv, &error) ||
      !arguments::Parse(argv, dialog, &args, &error)) {
    std::fprintf(stderr, "%s\n%s", error.c_str(), arguments::Usage(dialog).c_str());
    return 2;
  }
  switch (args.mode) {
    case arguments::Mode::kHelp:
      Write(arguments::Usage(dialog));
      return 0;
    case arguments::Mode::kScan:
      return Scan(args.boards);
    case arguments::Mode::kBoard:
      return OnBoard(args, dialog);
  }
  return 2;
}
