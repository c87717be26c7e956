/*
 * Builds the inputs and the instance area for a single Calculate, runs it and reads the output
 * pins back as bytes. Prepare must come before Run, and Shown has meaning only after Run, since
 * Prepare zeroes the outputs.
 */
#include "usbuart-check/one_step.h"

#include <algorithm>

#include "common/pin_name.h"

namespace one_step {
namespace {

// Which shadow slot tracks a channel: one per digital group, one per level.
struct Shadow {
  pins::Group group;
  // For a per-level entry this is the first of group.count consecutive slots; otherwise it is the
  // group's single slot.
  int slot;
  bool per_level;
};
constexpr Shadow kShadows[] = {
    {pins::W0, cycle::LastW0, false},   {pins::W1, cycle::LastW1, false},
    {pins::PU0, cycle::LastPU0, false}, {pins::PU1, cycle::LastPU1, false},
    {pins::IS0, cycle::LastIS0, true},  {pins::IS1, cycle::LastIS1, true},
};

const ExtendedValue kQuietNaN = ext::Make(0x7FFF, 0xC000000000000000);

std::string InputName(int channel) { return host::PinName(pins::InputName, channel); }

}  // namespace

void Prepare(const std::vector<pin_values::Assigned>& values, kernel32::Handle handle, Step* s) {
  for (ExtendedValue& v : s->inputs)
    v = ext::kZero;
  for (ExtendedValue& v : s->outputs)
    v = ext::kZero;
  for (ExtendedValue& v : s->area)
    v = ext::kZero;
  for (const Shadow& shadow : kShadows) {
    for (int i = 0; i < (shadow.per_level ? shadow.group.count : 1); ++i)
      s->area[shadow.slot + i] = kQuietNaN;
  }
  // Set after the area is zeroed, which would wipe it.
  s->area[cycle::DeviceHandle] = ext::FromInt64(handle);
  s->named.clear();
  for (const pin_values::Assigned& a : values) {
    long double value = a.value;
    static_assert(sizeof value >= sizeof(ExtendedValue), "x86's long double is the host's");
    // A long double can be padded beyond the value itself, so only the bytes an ExtendedValue
    // holds are copied. Repeating a channel overwrites its input.
    std::copy_n(reinterpret_cast<const uint8_t*>(&value), sizeof(ExtendedValue),
                s->inputs[a.channel].bytes);
    for (const Shadow& shadow : kShadows) {
      const pins::Group& g = shadow.group;
      if (a.channel < g.first || a.channel >= g.first + g.count) continue;
      // The third channel of a per-level group marks shadow.slot + 2, while any channel of a
      // digital group marks that group's one slot.
      int slot = shadow.per_level ? shadow.slot + a.channel - g.first : shadow.slot;
      std::string name = shadow.per_level ? InputName(a.channel) : g.name;
      s->area[slot] = ext::kMinusOne;
      // Two pins of one digital group share its name, which is listed once.
      if (std::find(s->named.begin(), s->named.end(), name) == s->named.end()) {
        s->named.push_back(name);
      }
    }
  }
}

void Run(Step* s) { cycle::Calculate(s->inputs, s->outputs, s->area); }

uint8_t Shown(const Step& s, const pins::Group& group) {
  uint8_t byte = 0;
  for (int i = 0; i < group.count; ++i) {
    if (ext::Compare(s.outputs[group.first + i], ext::kFive) == ext::Order::Equal) byte |= 1u << i;
  }
  return byte;
}

}  // namespace one_step
