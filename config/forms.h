// TForm on plain Win32: a dialog window built from the form description stored in the library
// under its class's name, shown modally on the calling thread.
//
// A form class derives from TForm, declares its controls as fields and, when constructed, hands
// TForm::Load the fields by name: Load reads the description, makes the window with the form's
// settings, then makes each control with its kind, parent, position, size and settings, puts the
// controls into their tab order and fills the fields. The layout is in pixels for PixelsPerInch
// and is scaled to the screen's resolution; the controls use the system's dialog font.
//
// While shown, the form runs its own message loop with the system's dialog keys (Tab, Shift+Tab,
// Enter for the default button, Escape for the cancel button, Alt and a caption's marked letter).
// A button with a ModalResult ends the loop with that result, the close box with mrCancel.
#pragma once

#include <windows.h>

#include <cstdint>

#include "config/controls.h"

constexpr int32_t mrNone = 0;
constexpr int32_t mrOk = 1;
constexpr int32_t mrCancel = 2;

// One field of a form class, under the name the description gives its control.
struct FormField {
  const char* name;
  const ControlKind* kind;
  void* control;
};
inline FormField Field(const char* name, TButton* c) { return {name, &kButton, c}; }
inline FormField Field(const char* name, TGroupBox* c) { return {name, &kGroupBox, c}; }
inline FormField Field(const char* name, TSpinEdit* c) { return {name, &kSpinEdit, c}; }

class TForm {
 public:
  HWND Handle = nullptr;  // null when the form could not be made
  int32_t ModalResult = mrNone;

  // Shows the form, disables the thread's other visible, enabled top-level windows, and waits
  // until a result is chosen; then hides the form and enables those windows again. mrNone when
  // the form cannot be shown.
  int32_t ShowModal();

  // Destroys the window and its controls.
  void Destroy();

  TForm(const TForm&) = delete;
  TForm& operator=(const TForm&) = delete;

 protected:
  TForm() = default;
  ~TForm() { Destroy(); }

  // Makes the form from the description stored under the upper-cased class name, whose first
  // object must be of that kind; `owner` may be null. Every field must be one object of the
  // description and every object a field. On failure, nothing is left and Handle stays null.
  void Load(const char* class_name, HWND owner, const FormField* fields, int field_count);

 private:
  struct Control {
    form::Text name;  // in the description, which stays mapped with the library
    HWND handle;
    HWND parent;
    int32_t tab_order;
    const ControlKind* kind;
    void* field;
  };
  static constexpr int kMaxControls = 16;

  static INT_PTR CALLBACK Proc(HWND window, UINT message, WPARAM wp, LPARAM lp);
  bool Build(const char* class_name, HWND owner, const FormField* fields, int field_count);
  bool MakeWindow(form::Object* o, HWND owner, int dpi);
  bool AddControl(form::Object* o, const FormField* fields, int field_count, int dpi);
  void ApplyTabOrder();
  TButton* ButtonOf(HWND window);
  TButton* CancelButton();
  void Choose(TButton* button);

  Control controls_[kMaxControls] = {};
  int control_count_ = 0;
  form::Text name_ = {"", 0};
  int32_t pixels_per_inch_ = 96;  // of the layout in the description
  bool centred_ = false;
};
