#include "plugin/extended_value.h"

namespace ext {
namespace {

constexpr uint64_t kIntegerBit = 0x8000000000000000;
constexpr int kMaxExponent = 0x7FFF;

// A value the x87 accepts as an operand, as sign, exponent and significand with
// value = significand * 2^(exponent - kExponentBias - 63). Denormals and pseudo-denormals take
// exponent 1, which is where the x87 puts them.
struct Operand {
  bool negative;
  int exponent;
  uint64_t significand;
};

bool Decode(const ExtendedValue& v, Operand* out) {
  uint16_t se = SignExponent(v);
  int exponent = se & kMaxExponent;
  uint64_t significand = Significand(v);
  if (exponent != 0 && !(significand & kIntegerBit)) return false;  // unnormal, pseudo-NaN/-inf
  if (exponent == kMaxExponent && significand != kIntegerBit) return false;  // NaN
  out->negative = se >> 15;
  out->exponent = exponent == 0 ? 1 : exponent;
  out->significand = significand;
  return true;
}

// Magnitudes order as (exponent, significand): a significand below the integer bit only occurs
// at exponent 1, the denormals' scale.
Order CompareMagnitude(const Operand& a, const Operand& b) {
  if (a.exponent != b.exponent) return a.exponent < b.exponent ? Order::Less : Order::Greater;
  if (a.significand != b.significand) {
    return a.significand < b.significand ? Order::Less : Order::Greater;
  }
  return Order::Equal;
}

Order Reverse(Order o) {
  return o == Order::Less ? Order::Greater : o == Order::Greater ? Order::Less : o;
}

// The magnitude rounded to the nearest whole number, ties to even; saturates at 2^64 - 1 when the
// value is at least 2^64, which every caller treats as out of range.
uint64_t RoundMagnitude(const Operand& v) {
  int shift = kExponentBias + 63 - v.exponent;
  if (shift <= 0) return v.significand ? ~uint64_t{0} : 0;
  if (shift > 64) return 0;  // below 0.5
  uint64_t whole = shift == 64 ? 0 : v.significand >> shift;
  uint64_t rest = shift == 64 ? v.significand : v.significand & ((uint64_t{1} << shift) - 1);
  uint64_t half = uint64_t{1} << (shift - 1);
  if (rest > half || (rest == half && (whole & 1))) ++whole;
  return whole;
}

}  // namespace

bool IsNumber(const ExtendedValue& v) {
  Operand o;
  return Decode(v, &o);
}

Order Compare(const ExtendedValue& a, const ExtendedValue& b) {
  Operand x, y;
  if (!Decode(a, &x) || !Decode(b, &y)) return Order::Unordered;
  bool x_zero = x.significand == 0, y_zero = y.significand == 0;
  if (x_zero && y_zero) return Order::Equal;  // +0 == -0
  if (x.negative != y.negative) return x.negative ? Order::Less : Order::Greater;
  Order magnitude = CompareMagnitude(x, y);
  return x.negative ? Reverse(magnitude) : magnitude;
}

// FISTP: the rounded value, or the integer indefinite (the most negative integer) for a NaN, an
// unsupported encoding, an infinity or a magnitude of 2^63 or more; -2^63 itself has the
// indefinite's bit pattern, so one limit serves both signs.
int64_t RoundToInt64(const ExtendedValue& v) {
  Operand o;
  if (!Decode(v, &o) || o.exponent == kMaxExponent) return INT64_MIN;
  uint64_t magnitude = RoundMagnitude(o);
  if (magnitude >= uint64_t{1} << 63) return INT64_MIN;
  return static_cast<int64_t>(o.negative ? 0 - magnitude : magnitude);
}

}  // namespace ext
