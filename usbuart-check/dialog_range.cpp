/*
 * Finds the number field in a form description and takes its limits as the range of boards.
 */
#include "usbuart-check/dialog_range.h"

#include <cstdint>

#include "config/form_description.h"
#include "config/spin_edit_model.h"

namespace dialog_range {

bool FromForm(const char* text, size_t size, Range* range) {
  form::Reader reader = form::Read(text, size);
  form::Object o;
  while (form::ReadObject(&reader, &o) == form::Next::Object) {
    if (!form::Is(o.name, "SpinEdit1")) continue;
    spin::Settings s = {};
    int32_t value = 0;
    // Equal limits pass as a range of one board. `range` is written only after this check, so it
    // keeps its old value on false.
    if (!spin::TakeSettings(&o, &s, &value) || s.MinValue < 0 || s.MinValue > s.MaxValue) {
      return false;
    }
    *range = {s.MinValue, s.MaxValue};
    return true;
  }
  return false;
}

std::string Words(const Range& range) {
  return std::to_string(range.first) + " to " + std::to_string(range.last);
}

bool Dialog(Range* range) { return FromForm(kForm, kFormSize, range); }

}  // namespace dialog_range
