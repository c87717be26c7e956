// The component's pins: 36 inputs and 12 outputs in eight groups, each pin named after its group
// and its place in it ("W03", "IS12").
#pragma once

#include <cstdint>

namespace pins {

constexpr uint8_t kInputCount = 36;
constexpr uint8_t kOutputCount = 12;

struct Group {
  const char* name;
  uint8_t first;  // channel of pin 0
  uint8_t count;
};

// In channel order.
constexpr Group kInputGroups[] = {
    {"W0", 0, 8}, {"W1", 8, 4}, {"PU0", 12, 8}, {"PU1", 20, 4}, {"IS0", 24, 8}, {"IS1", 32, 4},
};
constexpr Group kOutputGroups[] = {{"R0", 0, 8}, {"R1", 8, 4}};

// Writes the length-prefixed name of the channel's pin into name[0..n]; a channel past the last
// pin writes nothing. Touches no byte beyond the name.
void InputName(uint8_t channel, uint8_t* name);
void OutputName(uint8_t channel, uint8_t* name);

}  // namespace pins
