// The host's 80-bit values as the tests write them: ten bytes, spelled out here rather than
// taken from the library, compared and shown byte for byte (for the library's ExtendedValue
// too: anything that keeps them as `bytes[10]`).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace model {

struct Value {
  uint8_t bytes[10];
};

inline Value Make(uint16_t sign_exponent, uint64_t significand) {
  Value v;
  std::memcpy(v.bytes, &significand, 8);
  std::memcpy(v.bytes + 8, &sign_exponent, 2);
  return v;
}

const Value kZero = Make(0, 0);
const Value kFive = Make(0x4001, 0xA000000000000000);
const Value kMinusOne = Make(0xBFFF, 0x8000000000000000);
const Value kInvalidHandle = Make(0x401E, 0xFFFFFFFF00000000);  // 4294967295.0

}  // namespace model

template <typename V>
bool Same(const V& a, const V& b) {
  return std::memcmp(a.bytes, b.bytes, 10) == 0;
}

// "SSSS:MMMMMMMMMMMMMMMM": the sign and exponent, then the significand, in hexadecimal.
template <typename V>
std::string Hex(const V& v) {
  uint16_t sign_exponent = 0;
  uint64_t significand = 0;
  std::memcpy(&significand, v.bytes, 8);
  std::memcpy(&sign_exponent, v.bytes + 8, 2);
  char text[24];
  std::snprintf(text, sizeof text, "%04X:%08lX%08lX", sign_exponent,
                static_cast<unsigned long>(significand >> 32),
                static_cast<unsigned long>(significand & 0xFFFFFFFF));
  return text;
}
