// The host's 80-bit values as the model and the tests write them: ten bytes, spelled out here
// rather than taken from the library, with arithmetic on the processor's own 80-bit long double
// (x86 only), so that nothing here shares code with the library's integer implementation. Same
// and Hex work on anything that keeps the ten bytes as `bytes[10]`, the library's ExtendedValue
// too.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace model {

static_assert(sizeof(long double) >= 10, "the model needs the x87 80-bit long double");

struct Value {
  uint8_t bytes[10];
};

inline Value Make(uint16_t sign_exponent, uint64_t significand) {
  Value v;
  std::memcpy(v.bytes, &significand, 8);
  std::memcpy(v.bytes + 8, &sign_exponent, 2);
  return v;
}

template <typename V>
long double Load(const V& v) {
  long double x = 0;
  std::memcpy(&x, v.bytes, 10);
  return x;
}

inline Value Store(long double x) {
  Value v;
  std::memcpy(v.bytes, &x, 10);
  return v;
}

// FISTP in round-to-nearest, of the ten bytes as they lie (no load converts them on the way): the
// most negative integer for what does not fit or is not a number.
template <typename V>
int64_t RoundBytes(const V& v) {
  int64_t r;
  __asm__ volatile("fldt %1\n\tfistpll %0\n\tfnclex" : "=m"(r) : "m"(v));
  return r;
}

inline int64_t Round(long double x) { return RoundBytes(Store(x)); }

const Value kZero = Make(0, 0);
const Value kFive = Make(0x4001, 0xA000000000000000);
const Value kMinusOne = Make(0xBFFF, 0x8000000000000000);
const Value kInvalidHandle = Make(0x401E, 0xFFFFFFFF00000000);  // 4294967295.0

template <typename V>
bool Same(const V& a, const V& b) {
  return std::memcmp(a.bytes, b.bytes, 10) == 0;
}

template <typename V>
uint16_t SignExponent(const V& v) {
  uint16_t se = 0;
  std::memcpy(&se, v.bytes + 8, 2);
  return se;
}

template <typename V>
uint64_t Significand(const V& v) {
  uint64_t s = 0;
  std::memcpy(&s, v.bytes, 8);
  return s;
}

// "SSSS:MMMMMMMMMMMMMMMM": the sign and exponent, then the significand, in hexadecimal.
template <typename V>
std::string Hex(const V& v) {
  // In two halves: the Windows C runtime's printf may not know the 64-bit length modifiers.
  uint64_t m = Significand(v);
  char text[24];
  std::snprintf(text, sizeof text, "%04X:%08lX%08lX", SignExponent(v),
                static_cast<unsigned long>(m >> 32), static_cast<unsigned long>(m & 0xFFFFFFFF));
  return text;
}

// Hex, and the value as a person reads it (to a double's precision): "4001:A000000000000000 (5)".
template <typename V>
std::string HexAndValue(const V& v) {
  char text[64];
  std::snprintf(text, sizeof text, "%s (%g)", model::Hex(v).c_str(), static_cast<double>(Load(v)));
  return text;
}

}  // namespace model
