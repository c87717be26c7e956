// What the plug-in's open and its two reads say about a board, in words: from what the tool's
// side of the seam saw of each Windows call (kernel32_seen.h), and from the round trips timed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "usbuart-check/dialog_range.h"
#include "usbuart-check/kernel32_seen.h"

namespace board {

// A read slower than this is reported: at 18 round trips a step the host would crawl.
constexpr double kSlowUs = 10000;

struct Reading {
  seen::Exchange port0, port1;
  double us[2];  // each read's round trip
};

// One read of port 0 of those that time the round trip.
struct Timed {
  seen::Exchange exchange;
  double us;
};

// The round trip over the reads that answered, in microseconds.
struct RoundTrip {
  int reads, failed;
  seen::Exchange first_failure;
  double min_us, median_us, max_us;
};
RoundTrip Summarise(const std::vector<Timed>& reads);

enum class Verdict { kAnswers, kNotThere, kNoOpen, kFails, kShort };

struct Look {
  Verdict verdict;
  std::string words;   // "answers: port 0 reads A5, port 1 reads 0C", "does not answer: ..."
  std::string reason;  // why it does not answer, for a board that answered before
};

Look OpenFailed(const seen::Open& open);
Look Judge(const Reading& r);

// What a user can do next, for the detail view, in lines; empty when the board answers. `dialog`
// is what the scan without arguments covers.
std::string Advice(int number, Verdict verdict, const dialog_range::Range& dialog);

// "\\.\usbuart_3"
std::string ObjectName(int number);

}  // namespace board
