/*
 * Puts the results of a scan, a detailed look at one board and a sent step into lines of text, and
 * derives an exit code for each. It only formats what it is given: the caller has already opened,
 * read and timed the boards. An exit code of 0 means that a board answered or, for a sent step,
 * that the open and every recorded exchange got through.
 */
#include "usbuart-check/report.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "device/usb_in_out.h"
#include "usbuart-check/words.h"

namespace report {
namespace {

std::string Hex32(uint32_t n) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(n));
  return text;
}

// The round trip's figures in one unit, so that they compare at a glance.
std::string Microseconds(double us) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f us", us);
  return text;
}

std::string ReadLine(const seen::Exchange& e, double us) {
  std::string line = "  " + words::Request(e.request) + "   " + words::Outcome(e);
  if (words::Answered(e)) line += ", " + std::to_string(e.returned) + " bytes";
  return line + ", in " + words::Duration(us);
}

void RoundTripLines(const board::RoundTrip& t, std::vector<std::string>* lines) {
  std::string line = "  round trip over " + std::to_string(t.reads) + " reads of port 0: ";
  // Without an answered read the times are all 0, and the steps per second would be a division by
  // zero, so the figures are left out.
  if (t.failed == t.reads) {
    lines->push_back(line + "none answered (the first " + words::Outcome(t.first_failure) + ")");
    return;
  }
  if (t.failed) {
    line += std::to_string(t.failed) + " did not answer (the first " +
            words::Outcome(t.first_failure) + "); of the others ";
  }
  // The steps per second come from the median as printed, so that a reader's sums agree.
  const std::string median = Microseconds(t.median_us);
  // A median of 1234.4 prints as "1234 us"; strtod stops at the space and gives 1234, from which 2
  // round trips make 405 steps per second and 18 make 45.
  const double shown = std::strtod(median.c_str(), nullptr);
  lines->push_back(line + "min " + Microseconds(t.min_us) + ", median " + median + ", max " +
                   Microseconds(t.max_us));
  lines->push_back("  steps per second in the host at that median: " + StepsPerSecond(shown, 2) +
                   " when no input changes (2 round trips),");
  lines->push_back("  " + StepsPerSecond(shown, 18) + " when every input changes (18)");
}

// A read got through once its answer holds the port's byte, as for the verdicts; a write once
// its answer echoed all three bytes. Either way its line says so.
bool Through(const seen::Exchange& e) {
  // The first request byte tells a read from a write.
  return e.request[0] == USB_In_Out::CmdReadPort ? words::Answered(e) : e.done && e.returned == 3;
}

bool AllThrough(const Sent& s) {
  if (!s.open.done) return false;
  for (const seen::Exchange& e : s.exchanges) {
    if (!Through(e)) return false;
  }
  return true;
}

}  // namespace

std::string ScanLine(const Scanned& s) { return words::Board(s.board) + ": " + s.look.words; }

std::string ScanSummary(const dialog_range::Range& boards, const std::vector<Scanned>& scanned) {
  std::string answering;
  int answers = 0;
  for (const Scanned& s : scanned) {
    if (s.look.verdict != board::Verdict::kAnswers) continue;
    // The old value of `answers` is 0 for the first board, which therefore gets no comma. Boards 1
    // and 4 out of 0 to 9 end up as "2 of boards 0-9 answer: 1, 4".
    answering += (answers++ ? ", " : "") + std::to_string(s.board);
  }
  std::string range = "boards " + std::to_string(boards.first) + "-" + std::to_string(boards.last);
  if (answers == 0) return "none of " + range + " answers";
  return std::to_string(answers) + " of " + range + (answers == 1 ? " answers: " : " answer: ") +
         answering;
}

// One answering board is enough for 0; an empty scan gives 1.
int ScanExitCode(const std::vector<Scanned>& scanned) {
  for (const Scanned& s : scanned) {
    if (s.look.verdict == board::Verdict::kAnswers) return 0;
  }
  return 1;
}

std::vector<std::string> DetailLines(const Detail& d, const dialog_range::Range& dialog) {
  std::vector<std::string> lines = {
      words::Board(d.board) + ": " + board::ObjectName(d.board) +
      ", opened as the plug-in opens it (write only, shared for writing)"};
  if (!d.open.done) {
    lines.push_back("  open      failed: " + words::Error(d.open.error));
  } else {
    lines.push_back("  open      done, handle " + Hex32(d.open.handle));
    lines.push_back(ReadLine(d.reading.port0, d.reading.us[0]));
    lines.push_back(ReadLine(d.reading.port1, d.reading.us[1]));
    // The caller times the round trip only for a board that answers; for other verdicts
    // `round_trip` holds zeros.
    if (d.look.verdict == board::Verdict::kAnswers) RoundTripLines(d.round_trip, &lines);
  }
  lines.push_back(words::Board(d.board) + ": " + d.look.words);
  std::string advice = board::Advice(d.board, d.look.verdict, dialog);
  // Splits the advice at its line breaks. The last piece has none, so `end` becomes the size and
  // `from` passes it, which ends the loop; empty advice adds no line.
  for (size_t from = 0; from < advice.size();) {
    size_t end = advice.find('\n', from);
    if (end == std::string::npos) end = advice.size();
    lines.push_back(advice.substr(from, end - from));
    from = end + 1;
  }
  return lines;
}

int DetailExitCode(const Detail& d) { return d.look.verdict == board::Verdict::kAnswers ? 0 : 1; }

std::string StepsPerSecond(double round_trip_us, int round_trips) {
  char text[32];
  // There are 1e6 microseconds in a second: 500 us and 2 round trips give 1000, and 18 give 111.
  // The round trip must not be 0.
  std::snprintf(text, sizeof text, "%.0f", 1e6 / (round_trips * round_trip_us));
  return text;
}

std::vector<std::string> SentLines(const Sent& s) {
  // A failed open leaves no exchanges or pin bytes to show, so this one line is the whole report.
  if (!s.open.done)
    return {words::Board(s.board) + ": " + board::OpenFailed(s.open).words + "; nothing sent"};
  std::string named;
  for (const std::string& name : s.named)
    named += (named.empty() ? "" : ", ") + name;
  std::vector<std::string> lines = {
      words::Board(s.board) + ": opened " + board::ObjectName(s.board),
      "sent as the plug-in sends it for " + named + ", then both ports read:"};
  for (const seen::Exchange& e : s.exchanges) {
    const std::string request = words::Request(e.request);
    const size_t column = 12;
    // Pads the request to 12 characters so that the outcomes line up: one of 8 gets 4 spaces.
    // Capping the size at 11 keeps at least one space and stops the unsigned subtraction from
    // wrapping.
    lines.push_back("  " + request +
                    std::string(column - std::min(request.size(), column - 1), ' ') +
                    words::Outcome(e));
  }
  lines.push_back(words::PinNames());
  lines.push_back(words::PinBits(s.shown[0], s.shown[1]));
  // The pin lines above are printed even then, so this line warns that they may not rest on a
  // complete step.
  if (!AllThrough(s))
    lines.push_back(words::Board(s.board) + ": not every request got through (see above)");
  return lines;
}

// A failed open gives 1 too, as AllThrough checks it first.
int SentExitCode(const Sent& s) { return AllThrough(s) ? 0 : 1; }

}  // namespace report
