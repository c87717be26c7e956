/*
 * Turns what an open and two reads brought into a verdict with its wording, and a list of timed
 * reads into round-trip figures. OpenFailed serves a board without a handle, Judge one whose two
 * ports were read, and the verdict either returns is what Advice later picks its text by.
 */
#include "usbuart-check/board.h"

#include <algorithm>

#include "device/usb_in_out.h"
#include "usbuart-check/words.h"

namespace board {
namespace {

// Windows' ERROR_FILE_NOT_FOUND and ERROR_PATH_NOT_FOUND: no such object.
constexpr uint32_t kFileNotFound = 2, kPathNotFound = 3;

}  // namespace

std::string ObjectName(int number) {
  char name[USB_In_Out::kMaxDeviceNameSize];
  USB_In_Out::DeviceName(number, name);
  return name;
}

// Failed reads count in `reads` and `failed` but add no time. When none answered the three times
// stay 0, so a caller compares the two counts before using them.
RoundTrip Summarise(const std::vector<Timed>& reads) {
  RoundTrip t = {};
  std::vector<double> us;
  for (const Timed& read : reads) {
    ++t.reads;
    if (words::Answered(read.exchange)) {
      us.push_back(read.us);
    } else if (t.failed++ == 0) {
      t.first_failure = read.exchange;
    }
  }
  if (us.empty()) return t;
  std::sort(us.begin(), us.end());
  t.min_us = us.front();
  t.max_us = us.back();
  size_t n = us.size();
  // For sorted times 10, 20, 30, 90 this gives (20 + 30) / 2 = 25; for three times it takes us[1].
  // The return on an empty list keeps n / 2 - 1 from wrapping.
  t.median_us = n % 2 ? us[n / 2] : (us[n / 2 - 1] + us[n / 2]) / 2;
  return t;
}

Look OpenFailed(const seen::Open& open) {
  bool absent = open.error == kFileNotFound || open.error == kPathNotFound;
  std::string words = (absent ? "not there: " : "cannot be opened: ") + words::Error(open.error);
  return {absent ? Verdict::kNotThere : Verdict::kNoOpen, words, words};
}

// Both ports are checked for failure before either is checked for length: a failed exchange has
// `returned` 0 and would otherwise pass for a short answer.
Look Judge(const Reading& r) {
  for (const seen::Exchange* e : {&r.port0, &r.port1}) {
    if (!e->done) {
      std::string why = words::Error(e->error);
      return {Verdict::kFails, "does not answer: " + why, why};
    }
  }
  for (const seen::Exchange* e : {&r.port0, &r.port1}) {
    if (e->returned < 2) {
      std::string why = "a read brought " + std::to_string(e->returned) +
                        " of 3 answer bytes, without the port's byte";
      return {Verdict::kShort, "answers short: " + why, why};
    }
  }
  std::string ports = "port 0 reads " + words::Hex(r.port0.answer[1]) + ", port 1 reads " +
                      words::Hex(r.port1.answer[1]);
  double slowest = std::max(r.us[0], r.us[1]);
  // The slower read decides, and exactly 10000 us is not yet slow. The verdict stays kAnswers, so
  // only the wording changes.
  if (slowest > kSlowUs) {
    return {Verdict::kAnswers,
            "answers, slowly: " + ports + "; a read took " + words::Duration(slowest), ""};
  }
  return {Verdict::kAnswers, "answers: " + ports, ""};
}

std::string Advice(int number, Verdict verdict, const dialog_range::Range& dialog) {
  const std::string name = ObjectName(number);
  switch (verdict) {
    case Verdict::kAnswers:
      return "";
    case Verdict::kNotThere:
      return "Windows has no " + name +
             ": the board is not plugged in, its driver is not installed,\n"
             "or the board has another number (usbuart-check alone looks at boards " +
             dialog_range::Words(dialog) + ")";
    case Verdict::kNoOpen:
      return "Windows has " + name + " but does not let it be opened: another program may hold it";
    case Verdict::kFails:
      return "the board's driver refuses the requests: unplug the board and plug it in again";
    case Verdict::kShort:
      return "the board's driver answers without the port's byte: its driver may not be the "
             "one this component expects";
  }
  return "";
}

}  // namespace board
