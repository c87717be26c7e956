// The number field's rules, apart from any window: what its text reads as, when a value is
// clamped, what the arrows do, which typed characters it takes and when it selects its text.
// The field's window (controls.cpp) only hands its text and its events to these functions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "config/form_description.h"

namespace spin {

struct Settings {
  int32_t MinValue;
  int32_t MaxValue;
  int32_t Increment;
  bool AutoSelect;
};

// The field's settings and its starting value as its object in a form description gives them,
// the field's defaults where it gives none (Increment 1, AutoSelect True, the rest 0). False when
// a setting is there but not a whole number or True/False.
bool TakeSettings(form::Object* object, Settings* settings, int32_t* value);

// The decimal form of every int32_t fits, sign and terminating zero included.
constexpr size_t kTextSize = 12;

// Into MinValue..MaxValue; a field whose two limits are equal does not clamp (a value beyond the
// 32-bit range wraps then, as a 32-bit sum does).
int32_t Clamp(const Settings& s, int64_t value);

// The text as a number: leading spaces, at most one "+" or "-", one or more decimal digits and
// nothing after them, within the 32-bit range. Any other text reads as MinValue.
int32_t Read(const Settings& s, const char* text, size_t length);

// The text the field shows for a value it has been set to: no leading zeros.
void Format(int32_t value, char (&text)[kTextSize]);

// The focus leaves the field: true, with the value to set, when clamping changes what the text
// reads as. A text that does not read as a number reads as MinValue, which stays.
bool Leave(const Settings& s, const char* text, size_t length, int32_t* set_to);

// An arrow key or an arrow button: the value to set, one Increment up (direction 1) or down (-1)
// from what the text reads as, clamped.
int32_t Step(const Settings& s, const char* text, size_t length, int direction);

// A typed character: digits, signs and the regional decimal separator are taken, and so are the
// control characters of editing (Backspace, and those of copy and paste); anything else is
// refused with a beep.
bool AcceptsChar(char c, char decimal_separator);

// The field gains the focus: its whole text is selected unless the focus came with a mouse click
// on the field, which puts the caret where it was clicked.
bool SelectsAllOnFocus(const Settings& s, bool by_mouse_click);

}  // namespace spin
