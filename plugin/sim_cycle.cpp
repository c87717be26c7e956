/*
 * Converts analogue pin values to port patterns and level bytes, and port bits back to pin values.
 * The shadow slots in the instance area link the calls: SimStart resets them, and Calculate
 * compares against them and updates them. The handle SimStart stores there is what Calculate and
 * SimStop use later, so SimStart must run first.
 */
#include "plugin/sim_cycle.h"

#include "device/usb_in_out.h"
#include "plugin/pin_map.h"

namespace cycle {
namespace {

constexpr ExtendedValue k255 = ext::FromInt64(255);

// The handle as SimStart stored it; only the low 32 bits name a handle.
USB_In_Out::Handle StoredHandle(const ExtendedValue* area) {
  return static_cast<USB_In_Out::Handle>(ext::RoundToInt64(area[DeviceHandle]));
}

// Send-on-change: a value goes out only when it differs from what the shadow slot says was sent
// last. A slot that is not a number differs from nothing.
bool Differs(const ExtendedValue& shadow, uint8_t value) {
  ext::Order o = ext::CompareWithWhole(shadow, value);
  return o == ext::Order::Less || o == ext::Order::Greater;
}

uint8_t DigitalPattern(const ExtendedValue* inputs, const pins::Group& g) {
  uint8_t pattern = 0;
  for (int i = 0; i < g.count; ++i) {
    // Bit i stands for the group's pin i, so pins 0 and 2 above 2.5 with the rest below give 5.
    if (ext::IsGreater(inputs[g.first + i], ext::kTwoAndAHalf)) pattern |= 1u << i;
  }
  return pattern;
}

void DigitalStage(const ExtendedValue* inputs, ExtendedValue* area, const pins::Group& g, Slot slot,
                  void (*write)(uint8_t)) {
  uint8_t pattern = DigitalPattern(inputs, g);
  if (!Differs(area[slot], pattern)) return;
  write(pattern);
  area[slot] = ext::FromInt64(pattern);  // sent, whatever became of the request
}

// Clamping comes before rounding so that the cast to a byte cannot wrap: 300 becomes 255 and -3
// becomes 0.
uint8_t ByteLevel(const ExtendedValue& input) {
  ExtendedValue v = input;
  if (!ext::IsAtLeast(v, ext::kZero)) v = ext::kZero;  // NaNs too
  if (ext::IsGreater(v, k255)) v = k255;
  return static_cast<uint8_t>(ext::RoundToInt64(v));
}

void LevelStage(const ExtendedValue* inputs, ExtendedValue* area, const pins::Group& g,
                Slot first_slot, void (*write)(uint8_t, uint8_t)) {
  for (uint8_t i = 0; i < g.count; ++i) {
    uint8_t level = ByteLevel(inputs[g.first + i]);
    // Each level has its own shadow, so one changed input causes one write, not a whole group's.
    if (!Differs(area[first_slot + i], level)) continue;
    write(i, level);
    area[first_slot + i] = ext::FromInt64(level);
  }
}

void ReadPort(uint8_t (*read)(), ExtendedValue* outputs, int count) {
  uint8_t bits = read();
  // With a count of 4 the upper four bits read are ignored.
  for (int i = 0; i < count; ++i)
    outputs[i] = (bits >> i & 1) ? ext::kFive : ext::kZero;
}

}  // namespace

void SimStart(ExtendedValue* area) {
  // No pattern or level can equal -1, so the first Calculate after a start sends every value,
  // zeros included.
  static const Slot kShadows[] = {LastW0, LastW1, LastPU0, LastPU1};
  for (Slot s : kShadows)
    area[s] = ext::kMinusOne;
  for (int i = 0; i < pins::IS0.count; ++i)
    area[LastIS0 + i] = ext::kMinusOne;
  for (int i = 0; i < pins::IS1.count; ++i)
    area[LastIS1 + i] = ext::kMinusOne;
  USB_In_Out::Handle h = USB_In_Out::OpenDevice(ext::RoundToInt64(area[DeviceNumber]));
  area[DeviceHandle] = ext::FromInt64(h);
}

void Calculate(const ExtendedValue* inputs, ExtendedValue* outputs, ExtendedValue* area) {
  // The read and write functions take no handle, and all instances share CurrentHandle. Without
  // this line, a cycle could reach the board of whichever instance ran before.
  USB_In_Out::CurrentHandle = StoredHandle(area);
  DigitalStage(inputs, area, pins::PU0, LastPU0, USB_In_Out::WritePU0);
  DigitalStage(inputs, area, pins::PU1, LastPU1, USB_In_Out::WritePU1);
  LevelStage(inputs, area, pins::IS0, LastIS0, USB_In_Out::WriteIS0);
  LevelStage(inputs, area, pins::IS1, LastIS1, USB_In_Out::WriteIS1);
  DigitalStage(inputs, area, pins::W0, LastW0, USB_In_Out::WriteW0);
  DigitalStage(inputs, area, pins::W1, LastW1, USB_In_Out::WriteW1);
  // Reading follows the writes, so the outputs show the ports after this cycle's changes; it
  // happens every cycle, changed inputs or not.
  ReadPort(USB_In_Out::ReadR0, outputs + pins::R0.first, pins::R0.count);
  ReadPort(USB_In_Out::ReadR1, outputs + pins::R1.first, pins::R1.count);
}

void SimStop(ExtendedValue* area) { USB_In_Out::CloseDevice(StoredHandle(area)); }

}  // namespace cycle
