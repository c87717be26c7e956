// One board as the plug-in meets it, through Windows: opened with the plug-in's own open, read
// with its own two requests, each read timed. What each call did comes from the tool's side of
// the seam (kernel32_seen.h); board.h and report.h say what it means.
#pragma once

#include "device/kernel32.h"
#include "usbuart-check/board.h"
#include "usbuart-check/kernel32_seen.h"

namespace probe {

// Opens board `number` through the device module, as SimStart does; the open's outcome in `open`.
kernel32::Handle Open(int number, seen::Open* open);
void Close(kernel32::Handle handle);

// ReadR0, then ReadR1, on `handle`, each timed.
board::Reading ReadBoth(kernel32::Handle handle);

// Up to `reads` reads of port 0, as many as fit into `ms`.
board::RoundTrip TimeRoundTrip(kernel32::Handle handle, int reads, double ms);

}  // namespace probe
