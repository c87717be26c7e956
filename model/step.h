// An independent model of the plug-in's simulation cycle, for checking the library from outside:
// natively, in the fuzzer, under Wine and in the reference host. It is written from the rules,
// not from the library's code, and does its arithmetic on the processor's own 80-bit long double
// (values.h), so that it shares nothing with the library's integer implementation.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "model/values.h"

namespace model {

// The pins and the instance area as the rules give them.
constexpr int kInputs = 36;
constexpr int kOutputs = 12;
constexpr int kAreaSlots = 41;  // slot 40 is the highest used

// The arrays as the harnesses hand them over: the slots and outputs the rules use and a margin
// past them, which every call must leave as it was.
constexpr int kAreaSlotsWithMargin = kAreaSlots + 7;
constexpr int kOutputsWithMargin = kOutputs + 4;

constexpr int kLastW0 = 0, kLastW1 = 1, kLastPU0 = 2, kLastPU1 = 3;
constexpr int kLastIS0 = 10;  // 10-17, one per level of IS0
constexpr int kLastIS1 = 20;  // 20-23
constexpr int kDeviceHandle = 30;
constexpr int kDeviceNumber = 40;
constexpr int kShadowSlots[] = {0, 1, 2, 3, 10, 11, 12, 13, 14, 15, 16, 17, 20, 21, 22, 23};

// The board's commands.
constexpr uint8_t kReadPort = 20, kWritePort = 21, kWriteRegister = 23;

struct Request {
  uint8_t bytes[3];
  bool operator==(const Request& o) const { return std::memcmp(bytes, o.bytes, 3) == 0; }
};

// What one Calculate sends and leaves, given the component's area and inputs before it. The
// value byte of reads is the latest write's, across components, so the caller passes it in.
struct Step {
  uint32_t handle;                // the low 32 bits of the rounded DeviceHandle
  std::vector<Request> requests;  // in order
  Value area[kAreaSlots];         // the area afterwards
};

inline void Send(Step* s, uint8_t* value_byte, uint8_t command, uint8_t address, int value) {
  if (value >= 0) *value_byte = static_cast<uint8_t>(value);
  s->requests.push_back(Request{{command, address, *value_byte}});
}

// Sends `now` when it is ordered and unequal to the shadow; then the shadow takes it.
inline bool Changed(Value* shadow, int now) {
  long double last = Load(*shadow), value = now;
  if (!(value < last || value > last)) return false;
  *shadow = Store(value);
  return true;
}

inline int Pattern(const Value* inputs, int first, int count) {
  int p = 0;
  for (int i = 0; i < count; ++i)
    p |= (Load(inputs[first + i]) > 2.5L) << i;
  return p;
}

inline int Level(const Value& input) {
  long double v = Load(input);
  if (!(v >= 0.0L)) v = 0.0L;
  if (v > 255.0L) v = 255.0L;
  return static_cast<int>(Round(v));
}

inline uint32_t HandleOf(const Value* area) {
  return static_cast<uint32_t>(Round(Load(area[kDeviceHandle])));
}

inline Step Calculate(const Value* inputs, const Value* area, uint8_t* value_byte) {
  Step s;
  std::memcpy(s.area, area, sizeof s.area);
  s.handle = HandleOf(area);
  int pu0 = Pattern(inputs, 12, 8);
  if (Changed(&s.area[kLastPU0], pu0)) Send(&s, value_byte, kWriteRegister, 16, 255 - pu0);
  int pu1 = Pattern(inputs, 20, 4);
  if (Changed(&s.area[kLastPU1], pu1)) Send(&s, value_byte, kWriteRegister, 17, 15 - pu1);
  for (int i = 0; i < 8; ++i) {
    int level = Level(inputs[24 + i]);
    if (Changed(&s.area[kLastIS0 + i], level)) {
      Send(&s, value_byte, kWriteRegister, static_cast<uint8_t>(i), level);
    }
  }
  for (int i = 0; i < 4; ++i) {
    int level = Level(inputs[32 + i]);
    if (Changed(&s.area[kLastIS1 + i], level)) {
      Send(&s, value_byte, kWriteRegister, static_cast<uint8_t>(8 + i), level);
    }
  }
  int w0 = Pattern(inputs, 0, 8);
  if (Changed(&s.area[kLastW0], w0)) Send(&s, value_byte, kWritePort, 0, w0);
  int w1 = Pattern(inputs, 8, 4);
  if (Changed(&s.area[kLastW1], w1)) Send(&s, value_byte, kWritePort, 1, w1);
  Send(&s, value_byte, kReadPort, 0, -1);
  Send(&s, value_byte, kReadPort, 1, -1);
  return s;
}

// The outputs for the two bytes the reads returned.
inline void Outputs(uint8_t port0, uint8_t port1, Value* outputs) {
  for (int i = 0; i < 8; ++i)
    outputs[i] = Store((port0 >> i & 1) ? 5.0L : 0.0L);
  for (int i = 0; i < 4; ++i)
    outputs[8 + i] = Store((port1 >> i & 1) ? 5.0L : 0.0L);
}

// SimStart's shadows, and the number of the board it opens.
inline int64_t Start(Value* area) {
  for (int k : kShadowSlots)
    area[k] = Store(-1.0L);
  return Round(Load(area[kDeviceNumber]));
}

// The object name SimStart opens for a board number.
inline std::string DeviceName(int64_t number) { return "\\\\.\\usbuart_" + std::to_string(number); }

}  // namespace model
