// Test values written as long double, which on x86-64 is the host's 80-bit format, and the
// model's byte-for-byte compare and hexadecimal form for the library's ExtendedValue.
#pragma once

#include <cstring>
#include <string>

#include "model/values.h"
#include "plugin/extended_value.h"

inline ExtendedValue X(long double v) {
  ExtendedValue e;
  std::memcpy(e.bytes, &v, 10);
  return e;
}

using model::Same;
inline std::string Hex(const ExtendedValue& v) { return model::Text(v); }
