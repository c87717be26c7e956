// The one step --set makes: the plug-in's own Calculate on inputs and an instance area built so
// that exactly the groups and levels named are sent. A named group's or level's shadow slot holds
// -1.0, as after SimStart, so it differs from any value; every other shadow slot holds a quiet
// NaN, which differs from nothing, so nothing goes out for it. Then come the two reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device/kernel32.h"
#include "notation/pin_values.h"
#include "plugin/pin_map.h"
#include "plugin/sim_cycle.h"

namespace one_step {

struct Step {
  ExtendedValue inputs[pins::kInputCount];  // 0.0 where nothing is named
  ExtendedValue outputs[pins::kOutputCount];
  ExtendedValue area[cycle::kInstanceAreaSlots];
  std::vector<std::string> named;  // the groups and levels named, as the user gave them
};

void Prepare(const std::vector<pin_values::Assigned>& values, kernel32::Handle handle, Step* s);

// One Calculate, which sends through `handle` (the one Prepare was given).
void Run(Step* s);

// The byte that an output group's pins show.
uint8_t Shown(const Step& s, const pins::Group& group);

}  // namespace one_step
