// Input sets for measured steps: a step that changes nothing sends the two reads only; a step
// that alternates between two sets changes every group and level and sends all 18 requests.
#pragma once

#include "plugin/pin_map.h"

namespace bench {

// Pin `pin`'s value in set 0 or 1: the two differ in every digital pin (0.0 or 5.0) and every
// level (a whole number). The digital pins come first, then the levels.
inline int InputValue(int set, int pin) {
  if (pin < pins::IS0.first) return ((pin + set) & 1) ? 5 : 0;
  return set ? 200 - pin : 10 + pin;
}

// A set in any 80-bit value type, made by `make` from a whole number.
template <typename Value, typename Make>
void MakeInputs(int set, Value (&inputs)[pins::kInputCount], Make make) {
  for (int pin = 0; pin < pins::kInputCount; ++pin)
    inputs[pin] = make(InputValue(set, pin));
}

}  // namespace bench
