// Test values written as long double, which on x86-64 is the host's 80-bit format, and the
// model's byte-for-byte compare and its hexadecimal-and-decimal form for the library's
// ExtendedValue.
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

using model::HexAndValue;
using model::Same;
