// The fake's calls as the driver's log records them, for the views folded from the log.
#pragma once

#include <cstring>

#include "emulator/protocol.h"
#include "tests/native/fake_kernel32.h"

inline EmuRecord RequestRecord(const fake_kernel32::Call& c, uint64_t time = 0) {
  EmuRecord r = {};
  r.kind = EMU_RECORD_REQUEST;
  r.time = time;
  r.code = c.control_code;
  r.in_size = c.in_size;
  r.out_size = c.out_size;
  std::memcpy(r.request, c.request, 3);
  r.status = c.result ? 0 : static_cast<int32_t>(0xC000009D);  // not connected
  r.information = c.delivered;
  std::memcpy(r.response, c.answer, 3);
  return r;
}
