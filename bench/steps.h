// Input sets for measured steps: a step that changes nothing sends the two reads only; a step
// that alternates between two sets changes every group and level and sends all 18 requests.
#pragma once

#include "plugin/extended_value.h"

namespace bench {

struct Inputs {
  ExtendedValue pins[36];
};

// Set 0 and set 1 differ in every digital pin and every level.
inline Inputs MakeInputs(int set) {
  Inputs in;
  for (int i = 0; i < 24; ++i)
    in.pins[i] = ext::FromInt64(((i + set) & 1) ? 5 : 0);
  for (int i = 24; i < 36; ++i)
    in.pins[i] = ext::FromInt64(set ? 200 - i : 10 + i);
  return in;
}

}  // namespace bench
