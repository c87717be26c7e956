/*
 * Forwards the host's calls to the pin map and the simulation cycle, keeping no state here: what a
 * component carries from start through calculation to stop travels in the area pointer.
 */
#include "plugin/entry_points.h"

#include "plugin/pin_map.h"
#include "plugin/sim_cycle.h"

extern "C" {

uint32_t EntryNumInputs() { return pins::kInputCount; }
uint32_t EntryNumOutputs() { return pins::kOutputCount; }

// Only the low eight bits of the register are the channel.
void EntryInputName(uint32_t channel, uint8_t* name) {
  pins::InputName(static_cast<uint8_t>(channel & 0xFF), name);
}
void EntryOutputName(uint32_t channel, uint8_t* name) {
  pins::OutputName(static_cast<uint8_t>(channel & 0xFF), name);
}

// Inputs and outputs stay unnamed because starting works from the area alone.
void EntrySimStart(const ExtendedValue*, ExtendedValue*, ExtendedValue* area) {
  cycle::SimStart(area);
}
void EntryCalculate(const ExtendedValue* inputs, ExtendedValue* outputs, ExtendedValue* area) {
  cycle::Calculate(inputs, outputs, area);
}
void EntrySimStop(const ExtendedValue*, ExtendedValue*, ExtendedValue* area) {
  cycle::SimStop(area);
}

}  // extern "C"
