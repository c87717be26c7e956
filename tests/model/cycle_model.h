// An independent model of one simulation step, for checking the library from outside: the
// fuzzer natively, the soak test under Wine. It is written from the rules, not from the
// library's code, and does its arithmetic on the processor's own 80-bit long double (x86 only),
// so that it shares nothing with the library's integer implementation.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/model/value_bytes.h"

namespace model {

static_assert(sizeof(long double) >= 10, "the model needs the x87 80-bit long double");

inline long double Load(const Value& v) {
  long double x = 0;
  std::memcpy(&x, v.bytes, 10);
  return x;
}

inline Value Store(long double x) {
  Value v;
  std::memcpy(v.bytes, &x, 10);
  return v;
}

// FISTP in round-to-nearest: the most negative integer for what does not fit.
inline int64_t Round(long double x) {
  int64_t r;
  __asm__ volatile("fldt %1\n\tfistpll %0\n\tfnclex" : "=m"(r) : "m"(x));
  return r;
}

struct Request {
  uint8_t bytes[3];
  bool operator==(const Request& o) const { return std::memcmp(bytes, o.bytes, 3) == 0; }
};

// What one Calculate sends and leaves, given the component's area and inputs before it. The
// value byte of reads is the latest write's, across components, so the caller passes it in.
struct Step {
  uint32_t handle;
  std::vector<Request> requests;  // in order
  Value area[41];                 // the area afterwards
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

inline Step Calculate(const Value* inputs, const Value* area, uint8_t* value_byte) {
  Step s;
  std::memcpy(s.area, area, sizeof s.area);
  s.handle = static_cast<uint32_t>(Round(Load(area[30])));
  int pu0 = Pattern(inputs, 12, 8);
  if (Changed(&s.area[2], pu0)) Send(&s, value_byte, 23, 16, 255 - pu0);
  int pu1 = Pattern(inputs, 20, 4);
  if (Changed(&s.area[3], pu1)) Send(&s, value_byte, 23, 17, 15 - pu1);
  for (int i = 0; i < 8; ++i) {
    int level = Level(inputs[24 + i]);
    if (Changed(&s.area[10 + i], level)) Send(&s, value_byte, 23, static_cast<uint8_t>(i), level);
  }
  for (int i = 0; i < 4; ++i) {
    int level = Level(inputs[32 + i]);
    if (Changed(&s.area[20 + i], level)) {
      Send(&s, value_byte, 23, static_cast<uint8_t>(8 + i), level);
    }
  }
  int w0 = Pattern(inputs, 0, 8);
  if (Changed(&s.area[0], w0)) Send(&s, value_byte, 21, 0, w0);
  int w1 = Pattern(inputs, 8, 4);
  if (Changed(&s.area[1], w1)) Send(&s, value_byte, 21, 1, w1);
  Send(&s, value_byte, 20, 0, -1);
  Send(&s, value_byte, 20, 1, -1);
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
  for (int k : {0, 1, 2, 3, 10, 11, 12, 13, 14, 15, 16, 17, 20, 21, 22, 23})
    area[k] = Store(-1.0L);
  return Round(Load(area[40]));
}

}  // namespace model
