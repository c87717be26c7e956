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

constexpr Group W0 = {"W0", 0, 8};     // bits 0-7 written to port 0
constexpr Group W1 = {"W1", 8, 4};     // bits 0-3 written to port 1
constexpr Group PU0 = {"PU0", 12, 8};  // pull-ups, register 16
constexpr Group PU1 = {"PU1", 20, 4};  // pull-ups, register 17
constexpr Group IS0 = {"IS0", 24, 8};  // levels, registers 0-7
constexpr Group IS1 = {"IS1", 32, 4};  // levels, registers 8-11
constexpr Group R0 = {"R0", 0, 8};     // bits 0-7 read from port 0
constexpr Group R1 = {"R1", 8, 4};     // bits 0-3 read from port 1

// In channel order; the names above are what the cycle uses, so the order here is the names'.
constexpr Group kInputGroups[] = {W0, W1, PU0, PU1, IS0, IS1};
constexpr Group kOutputGroups[] = {R0, R1};

// The groups cover the channels from 0 up, without a gap.
template <int N>
constexpr bool CoversInOrder(const Group (&groups)[N], int count) {
  int next = 0;
  for (const Group& g : groups) {
    if (g.first != next) return false;
    next += g.count;
  }
  return next == count;
}
static_assert(CoversInOrder(kInputGroups, kInputCount), "input groups and count disagree");
static_assert(CoversInOrder(kOutputGroups, kOutputCount), "output groups and count disagree");

// Writes the length-prefixed name of the channel's pin into name[0..n]; a channel past the last
// pin writes nothing. Touches no byte beyond the name.
void InputName(uint8_t channel, uint8_t* name);
void OutputName(uint8_t channel, uint8_t* name);

}  // namespace pins
