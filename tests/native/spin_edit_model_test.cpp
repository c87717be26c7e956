// The number field's rules, apart from any window: clamping, reading, leaving, stepping, which
// typed characters it takes, and when it selects its text.
#include "config/spin_edit_model.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/device_field.h"

namespace {

// The device-number field as the dialog's form description (the library's resource) sets it up.
// Only the first test below says what its range is; the others follow it.
spin::Settings DeviceField() {
  std::ifstream file(BROVANT_FORM_DESCRIPTION, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  const std::string description = text.str();
  spin::Settings s = {};
  if (!device_field::Settings(description.data(), description.size(), &s)) {
    ADD_FAILURE() << "no SpinEdit1 with good settings in " << BROVANT_FORM_DESCRIPTION;
  }
  return s;
}

// These constants are set before main, in the order they stand here. The ones below read kDevice,
// so it has to stay first.
const spin::Settings kDevice = DeviceField();
const int32_t kMin = kDevice.MinValue, kMax = kDevice.MaxValue;
const int32_t kMiddle = kMin + (kMax - kMin) / 2;
const std::string kAbove = std::to_string(kMax + 3), kBelow = std::to_string(kMin - 3);
const spin::Settings kFrom3 = {3, 9, 1, true};  // a text that does not read gives 3, not 0
const spin::Settings kFixed = {5, 5, 1, true};  // equal limits: no clamping

int32_t Read(const spin::Settings& s, const std::string& text) {
  return spin::Read(s, text.data(), text.size());
}

// The only place with the device's limits as plain numbers: when the form changes on purpose,
// these change with it.
TEST(SpinEdit, TheDeviceFieldTakesZeroToNineByOnesAndSelectsItsText) {
  EXPECT_EQ(kDevice.MinValue, 0);
  EXPECT_EQ(kDevice.MaxValue, 9);
  EXPECT_EQ(kDevice.Increment, 1);
  EXPECT_TRUE(kDevice.AutoSelect);
}

// A property that is not named keeps its default: limits 0 and 0, increment 1, AutoSelect on,
// value 0. A value that does not parse refuses the whole object.
TEST(SpinEdit, TakesItsSettingsFromItsObjectWithDefaults) {
  const struct {
    const char* text;
    bool taken;
    spin::Settings settings;
    int32_t value;
  } cases[] = {
      {"F TSpinEdit MinValue=2 MaxValue=7", true, {2, 7, 1, true}, 0},
      {"F TSpinEdit Increment=3 AutoSelect=False Value=-4", true, {0, 0, 3, false}, -4},
      {"F TSpinEdit MinValue=x", false, {}, 0},
      {"F TSpinEdit AutoSelect=Yes", false, {}, 0},
  };
  for (const auto& c : cases) {
    // The temporary string only measures the text; the reader gets the literal itself, which
    // outlives it.
    form::Reader r = form::Read(c.text, std::string(c.text).size());
    form::Object o;
    ASSERT_EQ(form::ReadObject(&r, &o), form::Next::Object) << c.text;
    spin::Settings s = {};
    int32_t value = 99;
    EXPECT_EQ(spin::TakeSettings(&o, &s, &value), c.taken) << c.text;
    if (!c.taken) continue;
    EXPECT_EQ(s.MinValue, c.settings.MinValue) << c.text;
    EXPECT_EQ(s.MaxValue, c.settings.MaxValue) << c.text;
    EXPECT_EQ(s.Increment, c.settings.Increment) << c.text;
    EXPECT_EQ(s.AutoSelect, c.settings.AutoSelect) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
}

// The limits themselves are allowed. The value comes in as 64 bits, so 2147483648 is still above
// the range and gives the upper limit; cut to 32 bits it would turn negative and give the lower
// one.
TEST(SpinEdit, ClampsWhileTheLimitsDiffer) {
  const struct {
    const spin::Settings* settings;
    int64_t value;
    int32_t clamped;
  } cases[] = {
      {&kDevice, kMin, kMin},
      {&kDevice, kMax, kMax},
      {&kDevice, kMiddle, kMiddle},
      {&kDevice, kMin - 3, kMin},
      {&kDevice, kMax + 3, kMax},
      {&kDevice, INT32_MIN, kMin},
      {&kDevice, INT32_MAX, kMax},
      {&kDevice, int64_t{INT32_MAX} + 1, kMax},
      {&kFrom3, 0, 3},
      {&kFixed, 12, 12},
      {&kFixed, -3, -3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(spin::Clamp(*c.settings, c.value), c.clamped)
        << c.value << " in " << c.settings->MinValue << ".." << c.settings->MaxValue;
  }
}

TEST(SpinEdit, ReadsLeadingSpacesOneSignAndDigitsElseMinValue) {
  // No int32_t can equal this mark, so it cannot be mistaken for a number that some row expects.
  const int64_t kNoNumber = INT64_MIN;  // reads as the field's MinValue
  const struct {
    const char* text;
    int64_t reads;
  } cases[] = {
      {"7", 7},
      {"12", 12},  // reading does not clamp
      {"-3", -3},
      {"+5", 5},
      {"   7", 7},
      {" -0", 0},
      {"007", 7},
      {"2147483647", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"00000000000000000002147483647", INT32_MAX},
      {"", kNoNumber},
      {"   ", kNoNumber},
      {"-", kNoNumber},
      {"+", kNoNumber},
      {"+-1", kNoNumber},
      {"1.5", kNoNumber},
      {"1,5", kNoNumber},
      {"7 ", kNoNumber},
      {"7a", kNoNumber},
      {"\t7", kNoNumber},
      {"0x10", kNoNumber},
      {"2147483648", kNoNumber},
      {"-2147483649", kNoNumber},
      {"99999999999", kNoNumber},
  };
  for (const auto& c : cases) {
    // Two fields, since with MinValue 0 alone a refused text looks like a zero: " -0" gives 0 in
    // both, while "-" gives 0 in the first and 3 in the second.
    for (const spin::Settings* s : {&kDevice, &kFrom3}) {
      EXPECT_EQ(Read(*s, c.text), c.reads == kNoNumber ? s->MinValue : c.reads)
          << '"' << c.text << "\" with MinValue " << s->MinValue;
    }
  }
}

TEST(SpinEdit, FormatsWithoutLeadingZeros) {
  const struct {
    int32_t value;
    const char* text;
  } cases[] = {
      {0, "0"}, {9, "9"}, {-3, "-3"}, {INT32_MAX, "2147483647"}, {INT32_MIN, "-2147483648"}};
  for (const auto& c : cases) {
    // The longest text, -2147483648, takes 11 characters and the closing zero, so the buffer has
    // to hold 12.
    char text[spin::kTextSize];
    spin::Format(c.value, text);
    EXPECT_STREQ(text, c.text) << c.value;
  }
}

// Leaving changes the text only when clamping changes what it reads as.
TEST(SpinEdit, LeavingClampsWhatReadsAsANumber) {
  // For 0 to 9, "12" reads as 12 and becomes 9. "009" already reads as 9, so its zeros stay. A
  // text that does not read counts as MinValue, which is within the limits, so it stays as typed.
  const struct {
    std::string text;
    bool changes;
    int32_t set_to;
  } cases[] = {
      {kAbove, true, kMax},
      {kBelow, true, kMin},
      {"2147483647", true, kMax},
      {std::to_string(kMiddle), false, 0},
      {"00" + std::to_string(kMax), false, 0},
      {"", false, 0},
      {"-", false, 0},
      {"1.5", false, 0},
      {"7 ", false, 0},
      {"99999999999", false, 0},
  };
  for (const auto& c : cases) {
    int32_t set_to = -1;
    EXPECT_EQ(spin::Leave(kDevice, c.text.data(), c.text.size(), &set_to), c.changes)
        << '"' << c.text << '"';
    if (c.changes) {
      EXPECT_EQ(set_to, c.set_to) << '"' << c.text << '"';
    }
  }
  int32_t set_to = -1;
  EXPECT_FALSE(spin::Leave(kFrom3, "", 0, &set_to)) << "an empty text reads as MinValue, 3";
}

// A step reads the text, moves by the increment and only then clamps: "12" down is 11 and gives 9,
// "8" up by two is 10 and gives 9. A text that does not read starts from MinValue, so an empty one
// in 3 to 9 steps up to 4. The step up from 2147483647 must not overflow on its way to the limit.
TEST(SpinEdit, StepsByTheIncrementClamped) {
  const spin::Settings by_two = {0, 9, 2, true};
  const std::string middle = std::to_string(kMiddle);
  const struct {
    const spin::Settings* settings;
    std::string text;
    int direction;
    int32_t value;
  } cases[] = {
      {&kDevice, middle, 1, kMiddle + 1},
      {&kDevice, middle, -1, kMiddle - 1},
      {&kDevice, std::to_string(kMax), 1, kMax},
      {&kDevice, std::to_string(kMin), -1, kMin},
      {&kDevice, kAbove, 1, kMax},
      {&kDevice, kAbove, -1, kMax},
      {&kDevice, kBelow, 1, kMin},
      {&kDevice, "", 1, kMin + 1},
      {&kDevice, "", -1, kMin},
      {&kDevice, "x", 1, kMin + 1},
      {&kDevice, "2147483647", 1, kMax},
      {&by_two, "8", 1, 9},
      {&by_two, "4", -1, 2},
      {&kFrom3, "", 1, 4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(spin::Step(*c.settings, c.text.data(), c.text.size(), c.direction), c.value)
        << '"' << c.text << "\" " << (c.direction > 0 ? "up" : "down") << " by "
        << c.settings->Increment;
  }
}

// The decimal separator is the caller's: a point passes when it is the separator, not when the
// comma is. The control characters of editing keys and shortcuts pass as well. The character E9 is
// negative where char is signed, so a plain test for codes below the space would wrongly take it
// for one of those.
TEST(SpinEdit, TakesDigitsSignsTheSeparatorAndEditingKeys) {
  const struct {
    char c;
    char separator;
    bool taken;
  } cases[] = {
      {'0', '.', true},    {'9', '.', true},     {'+', '.', true},    {'-', '.', true},
      {'.', '.', true},    {',', ',', true},     {'.', ',', false},   {',', '.', false},
      {'a', '.', false},   {'Z', '.', false},    {' ', '.', false},   {'e', '.', false},
      {'$', '.', false},   {'\b', '.', true},    {'\x16', '.', true},  // Backspace, Ctrl+V
      {'\x03', '.', true}, {'\xE9', '.', false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(spin::AcceptsChar(c.c, c.separator), c.taken)
        << "character " << static_cast<int>(static_cast<unsigned char>(c.c)) << " with separator '"
        << c.separator << "'";
  }
}

// The second argument tells whether a click brought the focus. The text is selected only with
// AutoSelect on and no click.
TEST(SpinEdit, SelectsItsTextWhenTheKeyboardBringsTheFocus) {
  EXPECT_TRUE(spin::SelectsAllOnFocus(kDevice, false));
  EXPECT_FALSE(spin::SelectsAllOnFocus(kDevice, true)) << "a click puts the caret";
  spin::Settings no_select = kDevice;
  no_select.AutoSelect = false;
  EXPECT_FALSE(spin::SelectsAllOnFocus(no_select, false));
}

}  // namespace
