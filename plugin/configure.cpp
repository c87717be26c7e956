// Configure: the device-number dialog for one component. The dialog lives for this call only;
// the number it yields goes into the component's DeviceNumber slot, and only after OK.
#include <cstdint>

#include "config/dlg_brovant_config.h"
#include "plugin/entry_points.h"
#include "plugin/sim_cycle.h"

namespace {

// The slot, rounded to the nearest whole number (halves to even), as the field's 32-bit value.
// The dialog itself never stores a number beyond that range; for one there, the field opens at
// the end of its range on that side, and for a slot that is not a number at its low end.
int32_t FieldValue(const ExtendedValue& slot) {
  if (!ext::IsNumber(slot)) return INT32_MIN;
  int64_t whole = ext::RoundToInt64(slot);
  if (whole == INT64_MIN) return ext::IsGreater(slot, ext::kZero) ? INT32_MAX : INT32_MIN;
  if (whole > INT32_MAX) return INT32_MAX;
  if (whole < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(whole);
}

}  // namespace

extern "C" void EntryConfigure(ExtendedValue* area) {
  TConfigDlg dialog(nullptr);  // no owner: the host passes no window
  if (!dialog.Handle) return;
  dialog.SpinEdit1.SetValue(FieldValue(area[cycle::DeviceNumber]));
  if (dialog.ShowModal() == mrOk) {
    area[cycle::DeviceNumber] = ext::FromInt64(dialog.SpinEdit1.Value());
  }
  dialog.Destroy();
}
