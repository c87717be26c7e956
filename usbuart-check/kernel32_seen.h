// What the board's Windows calls did. The device module never looks at an outcome, so the tool
// links this side of its seam (device/kernel32.h) instead of the DLL's: it forwards every call
// to Windows unchanged and keeps what came back, for the tool to tell the user.
#pragma once

#include <cstdint>

#include "device/kernel32.h"

namespace seen {

struct Open {
  bool done;
  uint32_t error;  // GetLastError() after a failed open
  kernel32::Handle handle;
};

struct Exchange {
  uint8_t request[3];  // as it went to the driver
  bool done;
  uint32_t error;     // GetLastError() after a failed exchange
  uint32_t returned;  // answer bytes that arrived: 0 when the exchange failed
  uint8_t answer[3];  // valid as far as `returned` goes
};

constexpr int kMaxExchanges = 32;  // one step sends at most 18

struct Calls {
  Open open;  // the latest CreateFileA
  Exchange exchanges[kMaxExchanges];
  int count;  // exchanges since the last Forget(); only the first kMaxExchanges are kept
};

extern Calls calls;

// Starts a new list of exchanges.
inline void Forget() { calls.count = 0; }

}  // namespace seen
