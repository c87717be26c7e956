// Named patterns of the component's inputs, for the tests of what a view of the board shows for
// them (the board's view and the panel's model natively, the panel's window under Wine): every
// pin off and on, the pins at both ends of each group alone and all but them, levels 0, 1, 254
// and 255, and a mixed one.
#pragma once

#include <cstdint>

namespace pin_patterns {

struct Pattern {
  const char* name;
  uint8_t w[2], pu[2];  // groups 0 and 1, pin i in bit i
  uint8_t is[12];       // IS00-IS07, IS10-IS13
};

constexpr Pattern kMixed = {
    "mixed", {0x5A, 0x3}, {0xA5, 0x6}, {0, 1, 2, 127, 128, 253, 254, 255, 9, 99, 199, 200}};

constexpr Pattern kPatterns[] = {
    {"all on",
     {0xFF, 0xF},
     {0xFF, 0xF},
     {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255}},
    {"all off", {0, 0}, {0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"lowest pin of each group", {0x01, 0x1}, {0x01, 0x1}, {1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}},
    {"highest pin of each group",
     {0x80, 0x8},
     {0x80, 0x8},
     {0, 0, 0, 0, 0, 0, 0, 254, 0, 0, 0, 254}},
    {"all but the lowest",
     {0xFE, 0xE},
     {0xFE, 0xE},
     {254, 255, 255, 255, 255, 255, 255, 1, 254, 255, 255, 1}},
    {"all but the highest",
     {0x7F, 0x7},
     {0x7F, 0x7},
     {254, 254, 254, 254, 254, 254, 254, 1, 254, 254, 254, 1}},
    kMixed,
};

// The 36 inputs as `p` sets them: a pin 5.0 when its bit is set, else 0.0; a level its number.
// `make` turns a number into the input's type.
template <typename Value, typename Make>
void SetInputs(const Pattern& p, Value* inputs, Make make) {
  for (int g = 0; g < 2; ++g) {
    for (int i = 0; i < (g ? 4 : 8); ++i) {
      inputs[8 * g + i] = make(p.w[g] >> i & 1 ? 5 : 0);
      inputs[12 + 8 * g + i] = make(p.pu[g] >> i & 1 ? 5 : 0);
      inputs[24 + 8 * g + i] = make(p.is[8 * g + i]);
    }
  }
}

}  // namespace pin_patterns
