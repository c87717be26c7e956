// One board as the plug-in meets it: opened with the plug-in's own open, read with its own two
// requests, and what that says about the board, in words.
#pragma once

#include <cstdint>
#include <string>

#include "device/kernel32.h"
#include "tools/usbuart-check/kernel32_seen.h"

namespace board {

// A read slower than this is reported: at 18 round trips a step the host would crawl.
constexpr double kSlowUs = 10000;

struct Reading {
  seen::Exchange port0, port1;
  double us[2];  // each read's round trip
};

// Opens board `number` through the device module, as SimStart does; the open's outcome in `open`.
kernel32::Handle Open(int number, seen::Open* open);
void Close(kernel32::Handle handle);

// ReadR0, then ReadR1, on `handle`, each timed.
Reading ReadBoth(kernel32::Handle handle);

// The round trip of up to `reads` reads of port 0, as many as fit into `ms`, in microseconds,
// over the reads that answered.
struct RoundTrip {
  int reads, failed;
  seen::Exchange first_failure;
  double min_us, median_us, max_us;
};
RoundTrip TimeRoundTrip(kernel32::Handle handle, int reads, double ms);

enum class Verdict { kAnswers, kNotThere, kNoOpen, kFails, kShort };

struct Look {
  Verdict verdict;
  std::string words;   // "answers: port 0 reads A5, port 1 reads 0C", "does not answer: ..."
  std::string reason;  // why it does not answer, for a board that answered before
};

Look OpenFailed(const seen::Open& open);
Look Judge(const Reading& r);

// What a user can do next, for the detail view, in lines; empty when the board answers.
std::string Advice(int number, Verdict verdict);

// "\\.\usbuart_3"
std::string ObjectName(int number);

}  // namespace board
