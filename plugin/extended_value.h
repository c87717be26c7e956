// The host's number format: the 80-bit x87 extended-precision value, handled as plain bytes.
//
// Hosts commonly run with x87 exceptions unmasked (control word 0x1332), where an x87 compare
// with a NaN or an unsupported encoding traps inside the host. So every operation here is integer
// work on the ten bytes, giving the answer the x87 gives with its exceptions masked: unsupported
// encodings (exponent non-zero, integer bit clear) are not numbers, pseudo-denormals have their
// value, and a value that does not fit an integer rounds to the "integer indefinite".
#pragma once

#include <cstdint>
#include <cstring>

// Bytes 0-7: the significand, little-endian, with the integer bit explicit in bit 63.
// Bytes 8-9: the sign (bit 15) and the biased exponent (bits 0-14), little-endian.
struct ExtendedValue {
  uint8_t bytes[10];
};
static_assert(sizeof(ExtendedValue) == 10, "host arrays hold ExtendedValues end to end");

namespace ext {

// value = significand * 2^(exponent - kExponentBias - 63) for a normal number.
constexpr int kExponentBias = 16383;

enum class Order { Less, Equal, Greater, Unordered };

constexpr ExtendedValue Make(uint16_t sign_exponent, uint64_t significand) {
  return ExtendedValue{
      {static_cast<uint8_t>(significand), static_cast<uint8_t>(significand >> 8),
       static_cast<uint8_t>(significand >> 16), static_cast<uint8_t>(significand >> 24),
       static_cast<uint8_t>(significand >> 32), static_cast<uint8_t>(significand >> 40),
       static_cast<uint8_t>(significand >> 48), static_cast<uint8_t>(significand >> 56),
       static_cast<uint8_t>(sign_exponent), static_cast<uint8_t>(sign_exponent >> 8)}};
}

// Both targets are x86, so the fields load as they lie.
inline uint64_t Significand(const ExtendedValue& v) {
  uint64_t s = 0;
  std::memcpy(&s, v.bytes, 8);
  return s;
}

inline uint16_t SignExponent(const ExtendedValue& v) {
  uint16_t se = 0;
  std::memcpy(&se, v.bytes + 8, 2);
  return se;
}

// Exact for every 64-bit integer: the significand has 64 bits.
constexpr ExtendedValue FromInt64(int64_t n) {
  if (n == 0) return Make(0, 0);
  uint16_t sign = n < 0 ? 0x8000 : 0;
  uint64_t magnitude = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  int shift = __builtin_clzll(magnitude);
  return Make(static_cast<uint16_t>(sign | (kExponentBias + 63 - shift)), magnitude << shift);
}

constexpr ExtendedValue kMinusOne = Make(0xBFFF, 0x8000000000000000);
constexpr ExtendedValue kZero = Make(0x0000, 0);
constexpr ExtendedValue kFive = Make(0x4001, 0xA000000000000000);
constexpr ExtendedValue kTwoAndAHalf = Make(0x4000, 0xA000000000000000);

// True for finite values and infinities; false for NaNs and unsupported encodings.
bool IsNumber(const ExtendedValue& v);

// The x87 compare (FUCOMI with exceptions masked).
Order Compare(const ExtendedValue& a, const ExtendedValue& b);
inline bool IsGreater(const ExtendedValue& a, const ExtendedValue& b) {
  return Compare(a, b) == Order::Greater;
}
inline bool IsAtLeast(const ExtendedValue& a, const ExtendedValue& b) {
  Order o = Compare(a, b);
  return o == Order::Greater || o == Order::Equal;
}
// Ordered and unequal: a NaN on either side does not count as a difference.
inline bool Differs(const ExtendedValue& a, const ExtendedValue& b) {
  Order o = Compare(a, b);
  return o == Order::Less || o == Order::Greater;
}

// FISTP to a 64-bit integer in round-to-nearest-even. A NaN, an unsupported encoding or a result
// outside the integer's range gives the most negative integer.
int64_t RoundToInt64(const ExtendedValue& v);

}  // namespace ext
