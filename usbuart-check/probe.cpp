/*
 * Opens, reads and times a board through the device module, picking up each call's outcome from
 * seen::calls. The reads take no handle argument, so CurrentHandle is set before them.
 */
#include "usbuart-check/probe.h"

#include <windows.h>

#include <vector>

#include "device/usb_in_out.h"

namespace probe {
namespace {

double Microseconds(const LARGE_INTEGER& t0, const LARGE_INTEGER& t1) {
  LARGE_INTEGER f;
  QueryPerformanceFrequency(&f);
  return static_cast<double>(t1.QuadPart - t0.QuadPart) * 1e6 / static_cast<double>(f.QuadPart);
}

// One read through the device module: its exchange and its round trip.
board::Timed Read(uint8_t (*read)()) {
  // Emptying the list makes this read's exchange land in slot 0, where it is fetched below.
  seen::Forget();
  LARGE_INTEGER t0, t1;
  QueryPerformanceCounter(&t0);
  read();
  QueryPerformanceCounter(&t1);
  return {seen::calls.exchanges[0], Microseconds(t0, t1)};
}

}  // namespace

kernel32::Handle Open(int number, seen::Open* open) {
  kernel32::Handle h = USB_In_Out::OpenDevice(number);
  *open = seen::calls.open;
  return h;
}

void Close(kernel32::Handle handle) { USB_In_Out::CloseDevice(handle); }

board::Reading ReadBoth(kernel32::Handle handle) {
  USB_In_Out::CurrentHandle = handle;
  board::Timed port0 = Read(USB_In_Out::ReadR0);
  board::Timed port1 = Read(USB_In_Out::ReadR1);
  return {port0.exchange, port1.exchange, {port0.us, port1.us}};
}

board::RoundTrip TimeRoundTrip(kernel32::Handle handle, int reads, double ms) {
  std::vector<board::Timed> timed;
  USB_In_Out::CurrentHandle = handle;
  // `spent` is in microseconds, hence ms * 1000. With 3000 ms and reads of 20000 us it stops after
  // 150; the last read may overrun the limit.
  for (double spent = 0; static_cast<int>(timed.size()) < reads && spent < ms * 1000;) {
    timed.push_back(Read(USB_In_Out::ReadR0));
    spent += timed.back().us;
  }
  return board::Summarise(timed);
}

}  // namespace probe
