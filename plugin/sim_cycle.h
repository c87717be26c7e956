// The simulation cycle: SimStart opens the component's board, each Calculate sends the inputs
// that changed and reads both ports into the outputs, SimStop closes the board. A component's
// state lives in its instance area only, in the slots below.
#pragma once

#include "plugin/extended_value.h"

namespace cycle {

enum Slot : int {
  LastW0 = 0,
  LastW1 = 1,
  LastPU0 = 2,
  LastPU1 = 3,
  LastIS0 = 10,  // 10-17, one per level
  LastIS1 = 20,  // 20-23
  DeviceHandle = 30,
  DeviceNumber = 40,
};

constexpr int kInstanceAreaSlots = 41;

void SimStart(ExtendedValue* area);
void Calculate(const ExtendedValue* inputs, ExtendedValue* outputs, ExtendedValue* area);
void SimStop(ExtendedValue* area);

}  // namespace cycle
