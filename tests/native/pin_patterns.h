// The component's inputs by group, as patterns and levels: a table of named patterns, for the
// views that must show the pins as the inputs set them (all on, all off, a single pin at each
// end of every group, the levels' ends).
#pragma once

#include <cstdint>

#include "plugin/extended_value.h"
#include "plugin/pin_map.h"
#include "tests/native/values.h"

struct PinPattern {
  const char* name;
  uint8_t w[2], pu[2];
  uint8_t is[12];
};

inline constexpr PinPattern kPinPatterns[] = {
    {"all off", {0, 0}, {0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"all on",
     {0xFF, 0xF},
     {0xFF, 0xF},
     {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255}},
    {"lowest pin of each group", {0x01, 0x1}, {0x01, 0x1}, {1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}},
    {"highest pin of each group",
     {0x80, 0x8},
     {0x80, 0x8},
     {0, 0, 0, 0, 0, 0, 0, 254, 0, 0, 0, 254}},
    {"mixed", {0x5A, 0x5}, {0xA5, 0xA}, {0, 1, 2, 127, 128, 253, 254, 255, 9, 99, 199, 200}},
};

inline void SetInputs(const PinPattern& p, ExtendedValue* inputs) {
  for (int i = 0; i < 8; ++i) {
    inputs[i] = X(p.w[0] >> i & 1 ? 5 : 0);
    inputs[12 + i] = X(p.pu[0] >> i & 1 ? 5 : 0);
    inputs[24 + i] = X(p.is[i]);
  }
  for (int i = 0; i < 4; ++i) {
    inputs[8 + i] = X(p.w[1] >> i & 1 ? 5 : 0);
    inputs[20 + i] = X(p.pu[1] >> i & 1 ? 5 : 0);
    inputs[32 + i] = X(p.is[8 + i]);
  }
}
