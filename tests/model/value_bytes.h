// Ten-byte values compared and shown byte for byte, for the library's ExtendedValue and the
// model's Value alike (anything that keeps them as `bytes[10]`).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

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
