// The boards the component's dialog offers: its number field's MinValue to MaxValue, read from
// the dialog's own form description (config/dlg_brovant_config.form, compiled in at build time)
// with the dialog's own reader. The default scan and the words that name its range follow it, so
// that a change of the form changes them too.
#pragma once

#include <cstddef>
#include <string>

namespace dialog_range {

struct Range {
  int first, last;
};

// The range of the number field (SpinEdit1) in a form description; false when it has no such
// field, its settings do not read, or they give no range of board numbers (0 <= first <= last).
bool FromForm(const char* text, size_t size, Range* range);

// "0 to 9"
std::string Words(const Range& range);

// The range of the form compiled in.
bool Dialog(Range* range);

// The form compiled in (made from config/dlg_brovant_config.form by the build).
extern const char kForm[];
extern const size_t kFormSize;

}  // namespace dialog_range
