// The controls a form description can name, on plain Win32: TButton (a push button), TGroupBox
// (a framed, captioned box that holds other controls) and TSpinEdit (a number field with up and
// down arrows at its right end). Each kind takes its own settings from its object in the
// description; the form (forms.h) places it, gives it its font and its place in the tab order.
#pragma once

#include <windows.h>

#include <cstdint>

#include "config/form_description.h"
#include "config/spin_edit_model.h"

struct TButton {
  HWND Handle;
  int32_t ModalResult;  // the form's result when the button is chosen; 0 leaves the form open
  bool Default;         // chosen by Enter, unless another button has the focus
  bool Cancel;          // chosen by Escape
};

struct TGroupBox {
  HWND Handle;
};

// Names the forms library gives (Handle, ModalResult, Value) keep its form; what this stand-in adds
// is named in the house style.
struct TSpinEdit {
  HWND Handle;  // the edit; the arrows are a child of it

  // The field's text as a number (spin::Read): not clamped.
  int32_t Value() const;
  // Clamped into the field's range; the text becomes the result's decimal form.
  void SetValue(int32_t value);

  HWND arrows;
  spin::Settings settings;  // MinValue, MaxValue, Increment, AutoSelect
  WNDPROC edit_proc;        // the edit's own window procedure, which the field's wraps
  bool mouse_down;          // a click on the field is being handled
};

// The longest caption a form or a control may have, its terminating zero included.
constexpr size_t kMaxCaption = 128;

// Where the form puts a control: scaled to the screen, relative to the parent's client area.
struct Placement {
  HWND form;
  HWND parent;
  int left, top, width, height;
  int id;
};

// A kind as the description names it. `create` takes the kind's own settings from the object,
// fills the field (a TButton for kButton, and so on) and returns its window, or null when the
// settings are wrong or the window cannot be made.
struct ControlKind {
  const char* name;
  HWND (*create)(void* field, form::Object* settings, const Placement& where);
};

extern const ControlKind kButton;
extern const ControlKind kGroupBox;
extern const ControlKind kSpinEdit;

// The library's own module, which its windows and its resources belong to.
HINSTANCE ThisModule();

// Null when no kind has that name.
const ControlKind* FindKind(const form::Text& name);
