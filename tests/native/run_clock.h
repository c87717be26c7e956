// What the native tests of usbuart-emu's run share: its clock, the statuses a driver's record
// carries, and a status in words as the tests stand in for Windows' error texts.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace run_test {

constexpr uint64_t kStart = 133000000000000000ull;  // a system time, 100 ns units
constexpr uint64_t kMs = 10000;
constexpr int32_t kInvalidParameter = static_cast<int32_t>(0xC000000D);
constexpr int32_t kNotConnected = static_cast<int32_t>(0xC000009D);

inline std::string StatusText(int32_t status) {
  char text[32];
  std::snprintf(text, sizeof text, "status %08X", static_cast<unsigned>(status));
  return text;
}

}  // namespace run_test
