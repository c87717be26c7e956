// The processor's own answers, from the x87 unit of an x86-64 Linux host, whose long double is
// the same 80-bit format as the host program's. Exceptions stay masked, as the code under test
// assumes.
#pragma once

#include <cstdint>

#include "model/values.h"
#include "plugin/extended_value.h"

namespace oracle {

inline void UseDefaultControlWord() {
  uint16_t cw = 0x037F;
  __asm__ volatile("fninit\n\tfldcw %0" : : "m"(cw));
}

inline ext::Order Compare(const ExtendedValue& a, const ExtendedValue& b) {
  uint8_t zf, pf, cf;
  __asm__ volatile(
      "fldt %4\n\t"
      "fldt %3\n\t"
      "fucomip %%st(1), %%st\n\t"
      "fstp %%st(0)\n\t"
      "fnclex\n\t"
      "setz %0\n\tsetp %1\n\tsetc %2"
      : "=q"(zf), "=q"(pf), "=q"(cf)
      : "m"(a), "m"(b)
      : "cc");
  if (pf) return ext::Order::Unordered;
  if (zf) return ext::Order::Equal;
  return cf ? ext::Order::Less : ext::Order::Greater;
}

inline int64_t RoundToInt64(const ExtendedValue& v) { return model::RoundBytes(v); }

inline ExtendedValue FromInt64(int64_t n) {
  ExtendedValue r;
  __asm__ volatile("fildll %1\n\tfstpt %0" : "=m"(r) : "m"(n));
  return r;
}

}  // namespace oracle
