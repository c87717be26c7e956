/*
 * Turns the field's text into a number and back, keeping nothing between calls: the settings and
 * the text come in as arguments. Leave and Step both run the text through Read and then Clamp, so
 * text that is no number enters them as MinValue. Neither writes text; Format does that for a
 * value once it is chosen.
 */
#include "config/spin_edit_model.h"

namespace spin {

bool TakeSettings(form::Object* o, Settings* s, int32_t* value) {
  *s = Settings{0, 0, 1, true};
  *value = 0;
  return form::TakeInt(o, "MinValue", &s->MinValue) && form::TakeInt(o, "MaxValue", &s->MaxValue) &&
         form::TakeInt(o, "Increment", &s->Increment) &&
         form::TakeBool(o, "AutoSelect", &s->AutoSelect) && form::TakeInt(o, "Value", value);
}

int32_t Clamp(const Settings& s, int64_t value) {
  // The cast through uint32_t keeps the low 32 bits: 2147483647 plus 1 comes out as -2147483648.
  if (s.MinValue == s.MaxValue) return static_cast<int32_t>(static_cast<uint32_t>(value));
  if (value < s.MinValue) return s.MinValue;
  if (value > s.MaxValue) return s.MaxValue;
  return static_cast<int32_t>(value);
}

int32_t Read(const Settings& s, const char* text, size_t length) {
  size_t i = 0;
  while (i < length && text[i] == ' ')
    ++i;
  bool negative = false;
  if (i < length && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == length) return s.MinValue;
  // One past the largest magnitude: 2^31 fits only with a minus sign.
  const uint64_t limit = negative ? uint64_t{1} << 31 : (uint64_t{1} << 31) - 1;
  // Checked against the limit after each digit, so it is at most 2^31 before the next
  // multiplication and cannot overflow, however long the text.
  uint64_t magnitude = 0;
  for (; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') return s.MinValue;
    magnitude = magnitude * 10 + static_cast<uint64_t>(text[i] - '0');
    if (magnitude > limit) return s.MinValue;
  }
  return negative ? static_cast<int32_t>(0 - magnitude) : static_cast<int32_t>(magnitude);
}

void Format(int32_t value, char (&text)[kTextSize]) {
  char digits[kTextSize];
  int count = 0;
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude);
  size_t at = 0;
  if (value < 0) text[at++] = '-';
  while (count)
    text[at++] = digits[--count];
  text[at] = '\0';
}

bool Leave(const Settings& s, const char* text, size_t length, int32_t* set_to) {
  int32_t value = Read(s, text, length);
  int32_t clamped = Clamp(s, value);
  if (clamped == value) return false;
  *set_to = clamped;
  return true;
}

int32_t Step(const Settings& s, const char* text, size_t length, int direction) {
  // The sum is made in 64 bits so that a step past the 32-bit range reaches Clamp whole and stops
  // at the limit.
  return Clamp(s, int64_t{Read(s, text, length)} + int64_t{direction} * s.Increment);
}

bool AcceptsChar(char c, char decimal_separator) {
  if (c >= '0' && c <= '9') return true;
  if (c == '+' || c == '-' || c == decimal_separator) return true;
  // Without the cast, a signed char of 0x80 or above would be negative and pass as a control
  // character.
  return static_cast<unsigned char>(c) < 0x20;
}

bool SelectsAllOnFocus(const Settings& s, bool by_mouse_click) {
  return s.AutoSelect && !by_mouse_click;
}

}  // namespace spin
