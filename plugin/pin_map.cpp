/*
 * Finds the group whose channel range holds the given channel and writes that group's name plus
 * the pin's offset within it.
 */
#include "plugin/pin_map.h"

namespace pins {
namespace {

template <int N>
void WriteName(const Group (&groups)[N], uint8_t channel, uint8_t* name) {
  for (const Group& g : groups) {
    if (channel < g.first || channel >= g.first + g.count) continue;
    uint8_t length = 0;
    for (const char* c = g.name; *c; ++c)
      name[1 + length++] = static_cast<uint8_t>(*c);
    // One digit suffices because no group exceeds 8 pins: channel 13 falls in PU0, which starts at
    // 12, giving "PU01".
    name[1 + length++] = static_cast<uint8_t>('0' + channel - g.first);
    name[0] = length;
    return;
  }
}

}  // namespace

void InputName(uint8_t channel, uint8_t* name) { WriteName(kInputGroups, channel, name); }
void OutputName(uint8_t channel, uint8_t* name) { WriteName(kOutputGroups, channel, name); }

}  // namespace pins
