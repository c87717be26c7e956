/*
 * Sends opens and reads through the device module, then judges a board by what seen::calls
 * recorded of them, since the byte a read function returns cannot tell a real zero from a failure.
 * Open yields the handle for ReadBoth and TimeRoundTrip, which put it in
 * USB_In_Out::CurrentHandle, a state all reads share. OpenFailed or Judge turns the record into a
 * Look, and Advice turns its verdict into help for the user.
 */
#include "tools/usbuart-check/board.h"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "device/usb_in_out.h"
#include "tools/usbuart-check/words.h"

namespace board {
namespace {

double Microseconds(const LARGE_INTEGER& t0, const LARGE_INTEGER& t1) {
  LARGE_INTEGER f;
  QueryPerformanceFrequency(&f);
  return static_cast<double>(t1.QuadPart - t0.QuadPart) * 1e6 / static_cast<double>(f.QuadPart);
}

// One read through the device module: its exchange and its round trip.
seen::Exchange Read(uint8_t (*read)(), double* us) {
  // Clears the record first, so that this read's exchange is the one at index 0 below.
  seen::Forget();
  LARGE_INTEGER t0, t1;
  QueryPerformanceCounter(&t0);
  read();
  QueryPerformanceCounter(&t1);
  *us = Microseconds(t0, t1);
  return seen::calls.exchanges[0];
}

}  // namespace

std::string ObjectName(int number) {
  char name[USB_In_Out::kMaxDeviceNameSize];
  USB_In_Out::DeviceName(number, name);
  return name;
}

kernel32::Handle Open(int number, seen::Open* open) {
  kernel32::Handle h = USB_In_Out::OpenDevice(number);
  *open = seen::calls.open;
  return h;
}

void Close(kernel32::Handle handle) { USB_In_Out::CloseDevice(handle); }

Reading ReadBoth(kernel32::Handle handle) {
  Reading r = {};
  // ReadR0 and ReadR1 take no argument: the handle reaches them only through CurrentHandle, so it
  // must be set before the first read.
  USB_In_Out::CurrentHandle = handle;
  r.port0 = Read(USB_In_Out::ReadR0, &r.us[0]);
  r.port1 = Read(USB_In_Out::ReadR1, &r.us[1]);
  return r;
}

RoundTrip TimeRoundTrip(kernel32::Handle handle, int reads, double ms) {
  RoundTrip t = {};
  std::vector<double> us;
  USB_In_Out::CurrentHandle = handle;
  // Failed reads count towards both limits, so a dead board ends the loop too. The time is checked
  // before a read, so the last one may overrun: at 20 ms a read, a limit of 3000 ms stops after
  // 150 reads.
  for (double spent = 0; t.reads < reads && spent < ms * 1000; ++t.reads) {
    double one = 0;
    seen::Exchange e = Read(USB_In_Out::ReadR0, &one);
    spent += one;
    if (words::Answered(e)) {
      us.push_back(one);
    } else if (t.failed++ == 0) {
      t.first_failure = e;
    }
  }
  // With no answered read the three figures stay 0, and a caller has to compare failed with reads
  // before showing them.
  if (us.empty()) return t;
  std::sort(us.begin(), us.end());
  t.min_us = us.front();
  t.max_us = us.back();
  size_t n = us.size();
  // An even count takes the mean of the middle two: 100, 110, 130, 900 give 120, which the one
  // slow read does not move.
  t.median_us = n % 2 ? us[n / 2] : (us[n / 2 - 1] + us[n / 2]) / 2;
  return t;
}

Look OpenFailed(const seen::Open& open) {
  bool absent = open.error == ERROR_FILE_NOT_FOUND || open.error == ERROR_PATH_NOT_FOUND;
  std::string words = (absent ? "not there: " : "cannot be opened: ") + words::Error(open.error);
  return {absent ? Verdict::kNotThere : Verdict::kNoOpen, words, words};
}

Look Judge(const Reading& r) {
  // Both ports are checked for failure before either is checked for length, so a failed port 1
  // outranks a short answer from port 0.
  for (const seen::Exchange* e : {&r.port0, &r.port1}) {
    if (!e->done) {
      std::string why = words::Error(e->error);
      return {Verdict::kFails, "does not answer: " + why, why};
    }
  }
  for (const seen::Exchange* e : {&r.port0, &r.port1}) {
    // The port's byte is answer[1], so two returned bytes are enough to go on.
    if (e->returned < 2) {
      std::string why = "a read brought " + std::to_string(e->returned) +
                        " of 3 answer bytes, without the port's byte";
      return {Verdict::kShort, "answers short: " + why, why};
    }
  }
  std::string ports = "port 0 reads " + words::Hex(r.port0.answer[1]) + ", port 1 reads " +
                      words::Hex(r.port1.answer[1]);
  double slowest = std::max(r.us[0], r.us[1]);
  if (slowest > kSlowUs) {
    return {Verdict::kAnswers,
            "answers, slowly: " + ports + "; a read took " + words::Duration(slowest), ""};
  }
  return {Verdict::kAnswers, "answers: " + ports, ""};
}

std::string Advice(int number, Verdict verdict) {
  const std::string name = ObjectName(number);
  switch (verdict) {
    case Verdict::kAnswers:
      return "";
    case Verdict::kNotThere:
      return "Windows has no " + name +
             ": the board is not plugged in, its driver is not installed,\n"
             "or the board has another number (usbuart-check alone looks at boards 0 to 9)";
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
