// The driver's log record of a request the library made against the recording fake, as the
// emulated board would log it: for the tests of what the virtual board folds from its log.
#pragma once

#include <cstring>

#include "emulator/protocol.h"
#include "tests/native/fake_kernel32.h"

inline EmuRecord RequestRecord(const fake_kernel32::Call& c) {
  EmuRecord r = {};
  r.kind = EMU_RECORD_REQUEST;
  r.code = c.control_code;
  r.in_size = c.in_size;
  r.out_size = c.out_size;
  std::memcpy(r.request, c.request, 3);
  r.status = c.result ? 0 : static_cast<int32_t>(0xC000009D);  // not connected
  r.information = c.delivered;
  std::memcpy(r.response, c.answer, 3);
  return r;
}
