// The device-number field's settings as a form description gives them (the dialog's object
// SpinEdit1), for the tests that follow the field's range rather than restate it: the native
// ones read the description from its file, the dialog's under Wine from the DLL's resource.
#pragma once

#include <cstddef>

#include "config/form_description.h"
#include "config/spin_edit_model.h"

namespace device_field {

// False when the description holds no SpinEdit1 whose settings read.
inline bool Settings(const char* description, size_t size, spin::Settings* settings) {
  form::Reader r = form::Read(description, size);
  form::Object o;
  while (form::ReadObject(&r, &o) == form::Next::Object) {
    int32_t value = 0;
    if (form::Is(o.name, "SpinEdit1")) return spin::TakeSettings(&o, settings, &value);
  }
  return false;
}

}  // namespace device_field
