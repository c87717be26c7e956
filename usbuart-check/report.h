// What the scan, the detail view and --set found, as data, and the lines that tell it: the
// tool's Windows side gathers the data (probe.h) and prints these lines as they stand.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "usbuart-check/board.h"
#include "usbuart-check/dialog_range.h"
#include "usbuart-check/kernel32_seen.h"

namespace report {

// --- usbuart-check [--boards A-B]

struct Scanned {
  int board;
  board::Look look;
};

// "board 3: not there: ...", one a board, as each is looked at.
std::string ScanLine(const Scanned& s);
// "2 of boards 3-7 answer: 4, 7", "none of boards 0-9 answers".
std::string ScanSummary(const dialog_range::Range& boards, const std::vector<Scanned>& scanned);
// 0 when a board answers, else 1.
int ScanExitCode(const std::vector<Scanned>& scanned);

// --- usbuart-check N

struct Detail {
  int board;
  seen::Open open;
  board::Reading reading;       // when the open was done
  board::Look look;             // of the open, else of the reading
  board::RoundTrip round_trip;  // when the board answers
};

std::vector<std::string> DetailLines(const Detail& d, const dialog_range::Range& dialog);
int DetailExitCode(const Detail& d);

// 1e6 / (round_trips x round_trip_us), as a whole number: "2500". The detail view takes it at
// the median it prints, to the microsecond.
std::string StepsPerSecond(double round_trip_us, int round_trips);

// --- usbuart-check N --set PIN=VALUE ...

struct Sent {
  int board;
  seen::Open open;
  std::vector<std::string> named;         // the groups and levels sent for
  std::vector<seen::Exchange> exchanges;  // the requests of the step, the two reads last
  uint8_t shown[2];                       // what the output pins show of port 0 and port 1
};

std::vector<std::string> SentLines(const Sent& s);
// 0 when the board was opened and every request got through with its three answer bytes.
int SentExitCode(const Sent& s);

}  // namespace report
