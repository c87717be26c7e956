// Test values written as long double, which on x86-64 is the host's 80-bit format.
#pragma once

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "plugin/extended_value.h"

inline ExtendedValue X(long double v) {
  ExtendedValue e;
  std::memcpy(e.bytes, &v, 10);
  return e;
}

inline std::string Hex(const ExtendedValue& v) {
  char text[40];
  long double ld = 0;
  std::memcpy(&ld, v.bytes, 10);
  std::snprintf(text, sizeof text, "%04X:%016" PRIX64 " (%Lg)", ext::SignExponent(v),
                ext::Significand(v), ld);
  return text;
}

inline bool Same(const ExtendedValue& a, const ExtendedValue& b) {
  return std::memcmp(a.bytes, b.bytes, 10) == 0;
}
