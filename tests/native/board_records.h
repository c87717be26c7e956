// What the virtual board folds from its log, natively: the driver's record of a request the
// library made against the recording fake, as the emulated board would log it, and one step of
// the library with a pattern's inputs folded into a board's view.
#pragma once

#include <cstring>

#include "plugin/pin_map.h"
#include "plugin/sim_cycle.h"
#include "tests/native/fake_kernel32.h"
#include "tests/native/values.h"
#include "tests/pin_patterns.h"
#include "virtual-board/driver/protocol.h"
#include "virtual-board/usbuart-emu/board_view.h"

// `time`: the record's time, system time.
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

// One Calculate with the pattern's inputs on a started `area`, its requests folded into `view`.
inline void StepAndFold(const pin_patterns::Pattern& p, ExtendedValue* area,
                        virtual_board::BoardView* view) {
  ExtendedValue inputs[pins::kInputCount], outputs[pins::kOutputCount];
  pin_patterns::SetInputs(p, inputs, [](int v) { return X(v); });
  const size_t from = fake_kernel32::Calls().size();
  cycle::Calculate(inputs, outputs, area);
  for (const auto& c : fake_kernel32::CallsOf(fake_kernel32::CallKind::DeviceIoControl, from))
    virtual_board::Fold(view, RequestRecord(c));
}
