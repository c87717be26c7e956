// The host's number format: the 80-bit x87 extended-precision value, handled as plain bytes.
//
// Hosts commonly run with x87 exceptions unmasked (control word 0x1332), where an x87 compare
// with a NaN or an unsupported encoding traps inside the host. So every operation here is integer
// work on the ten bytes, giving the answer the x87 gives with its exceptions masked: unsupported
// encodings (exponent non-zero, integer bit clear) are not numbers, pseudo-denormals have their
// value, and a value that does not fit an integer rounds to the "integer indefinite". It is all
// inline, so that a comparison with a constant decodes the constant at compile time.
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

// Exact for every 64-bit integer: the significand has 64 bits. Zero goes the same way as the rest
// (any shift leaves its significand 0), so that compilers store the result as two words.
constexpr ExtendedValue FromInt64(int64_t n) {
  uint16_t sign = n < 0 ? 0x8000 : 0;
  uint64_t magnitude = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  int shift = __builtin_clzll(magnitude | 1);
  int exponent = magnitude != 0 ? kExponentBias + 63 - shift : 0;
  return Make(static_cast<uint16_t>(sign | exponent), magnitude << shift);
}

constexpr ExtendedValue kMinusOne = Make(0xBFFF, 0x8000000000000000);
constexpr ExtendedValue kZero = Make(0x0000, 0);
constexpr ExtendedValue kFive = Make(0x4001, 0xA000000000000000);
constexpr ExtendedValue kTwoAndAHalf = Make(0x4000, 0xA000000000000000);

constexpr uint64_t kIntegerBit = 0x8000000000000000;
constexpr int kMaxExponent = 0x7FFF;

// True for finite values and infinities; false for NaNs and unsupported encodings.
inline bool IsNumber(const ExtendedValue& v) {
  int exponent = SignExponent(v) & kMaxExponent;
  uint64_t significand = Significand(v);
  if (exponent == 0) return true;                  // zeros, denormals, pseudo-denormals
  if (!(significand & kIntegerBit)) return false;  // unnormals, pseudo-NaNs, pseudo-infinities
  if (exponent != kMaxExponent) return true;
  return significand == kIntegerBit;  // an infinity, not a NaN
}

// Where a number lies on the number line, as one integer, so that comparing numbers is comparing
// integers. A magnitude's key is exponent:fraction, the biased exponent above the 63 bits below the
// integer bit: the keys count up through one exponent's fractions and on into the next exponent's
// in step with the values, so they order as the magnitudes do. A denormal's significand is its key
// as it stands; a pseudo-denormal's integer bit carries into exponent 1, whose scale it has. A
// negative number's key is the negated magnitude key, so +0 and -0 share key 0. The two words hold
// high * 2^63 + low: high signed, low the 63 bits below it.
struct Key {
  int32_t high;
  uint64_t low;
};

// For numbers only (IsNumber).
inline Key KeyOf(const ExtendedValue& v) {
  uint16_t se = SignExponent(v);
  uint64_t significand = Significand(v);
  int exponent = se & kMaxExponent;
  Key k{exponent != 0 ? exponent : static_cast<int32_t>(significand >> 63),
        significand & ~kIntegerBit};
  if (se >> 15) k = {-k.high - (k.low != 0), (0 - k.low) & ~kIntegerBit};
  return k;
}

// KeyOf(FromInt64(n)) for a whole number n from 0 to 2^63 - 1, without the encoding.
inline Key KeyOfWhole(uint64_t n) {
  if (n == 0) return {0, 0};
  int shift = __builtin_clzll(n);
  return {kExponentBias + 63 - shift, (n << shift) & ~kIntegerBit};
}

inline Order CompareKeys(const Key& a, const Key& b) {
  if (a.high != b.high) return a.high < b.high ? Order::Less : Order::Greater;
  if (a.low != b.low) return a.low < b.low ? Order::Less : Order::Greater;
  return Order::Equal;
}

// The x87 compare (FUCOMI with exceptions masked): what is not a number is unordered, the rest
// order by key.
inline Order Compare(const ExtendedValue& a, const ExtendedValue& b) {
  if (!IsNumber(a) || !IsNumber(b)) return Order::Unordered;
  return CompareKeys(KeyOf(a), KeyOf(b));
}

// Compare(v, FromInt64(n)) for a whole number n from 0 to 2^63 - 1, without the encoding.
inline Order CompareWithWhole(const ExtendedValue& v, uint64_t n) {
  if (!IsNumber(v)) return Order::Unordered;
  return CompareKeys(KeyOf(v), KeyOfWhole(n));
}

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

// FISTP to a 64-bit integer in round-to-nearest-even: the rounded value, or the integer
// indefinite (the most negative integer) for a NaN, an unsupported encoding, an infinity or a
// magnitude of 2^63 or more; -2^63 itself has the indefinite's bit pattern, so one limit serves
// both signs.
inline int64_t RoundToInt64(const ExtendedValue& v) {
  if (!IsNumber(v)) return INT64_MIN;
  uint16_t se = SignExponent(v);
  int exponent = se & kMaxExponent;
  uint64_t significand = Significand(v);
  // magnitude = significand * 2^-shift; denormals and pseudo-denormals lie at exponent 1's scale
  int shift = kExponentBias + 63 - (exponent == 0 ? 1 : exponent);
  if (shift <= 0) return INT64_MIN;              // 2^63 or more, infinities too
  if (shift > 64) return 0;                      // below 0.5
  uint64_t halves = significand >> (shift - 1);  // twice the magnitude, cut to a whole number
  uint64_t magnitude = halves >> 1;
  bool above_half = significand & ((uint64_t{1} << (shift - 1)) - 1);
  if ((halves & 1) && (above_half || (magnitude & 1))) ++magnitude;  // ties go to even
  if (magnitude >= uint64_t{1} << 63) return INT64_MIN;
  return static_cast<int64_t>(se >> 15 ? 0 - magnitude : magnitude);
}

}  // namespace ext
