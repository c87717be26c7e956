/*
 * Turns a stored description into a dialog window with its controls and runs it modally. Load
 * makes the window from the first object and a control from each later one, then sets the tab
 * order; a failure at any step destroys what was made and leaves Handle null. ShowModal disables
 * the thread's other windows and pumps messages until ModalResult changes, which Proc brings about
 * from button clicks, Escape and the close box. The controls_ table, filled by AddControl, serves
 * parent lookup, tab order and finding the button behind a message.
 */
#include "config/forms.h"

#include "config/screen.h"

namespace {

constexpr int kFirstControlId = 100;  // above IDOK, IDCANCEL and the other command numbers

// What BorderStyle=bsDialog makes: a fixed dialog frame whose title bar has a close box only.
constexpr DWORD kDialogStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;

// Upper-cases the class name into the resource's name, so TConfigDlg finds TCONFIGDLG; names over
// 63 characters fail. The data belongs to the loaded module and is not freed, which lets the form
// keep names that point into it.
bool FindDescription(const char* class_name, const char** text, size_t* size) {
  char name[64];
  size_t i = 0;
  for (; class_name[i]; ++i) {
    if (i + 1 == sizeof name) return false;
    char c = class_name[i];
    name[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  name[i] = '\0';
  HMODULE module = ThisModule();
  HRSRC found = FindResourceA(module, name, RT_RCDATA);
  HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
  const void* data = loaded ? LockResource(loaded) : nullptr;
  if (!data) return false;
  *text = static_cast<const char*>(data);
  *size = SizeofResource(module, found);
  return true;
}

form::Text Word(const char* s) {
  size_t n = 0;
  while (s[n])
    ++n;
  return form::Text{s, n};
}

void CentreOnScreen(HWND window) {
  RECT r;
  GetWindowRect(window, &r);
  int x = (GetSystemMetrics(SM_CXSCREEN) - (r.right - r.left)) / 2;
  int y = (GetSystemMetrics(SM_CYSCREEN) - (r.bottom - r.top)) / 2;
  SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// The thread's other visible, enabled top-level windows, disabled while a form is modal.
class DisabledWindows {
 public:
  explicit DisabledWindows(HWND form) : form_(form) {}
  ~DisabledWindows() {
    if (list_) HeapFree(GetProcessHeap(), 0, list_);
  }
  DisabledWindows(const DisabledWindows&) = delete;
  DisabledWindows& operator=(const DisabledWindows&) = delete;

  // False, with nothing disabled, when the list cannot be kept.
  bool Disable() {
    EnumThreadWindows(GetCurrentThreadId(), &Visit, reinterpret_cast<LPARAM>(this));
    if (!count_) return true;
    capacity_ = count_;
    // The count from the first pass becomes the capacity, and count_ starts again as the index the
    // second pass fills from.
    count_ = 0;
    list_ = static_cast<HWND*>(HeapAlloc(GetProcessHeap(), 0, capacity_ * sizeof(HWND)));
    if (!list_) return false;
    EnumThreadWindows(GetCurrentThreadId(), &Visit, reinterpret_cast<LPARAM>(this));
    for (int i = 0; i < count_; ++i)
      EnableWindow(list_[i], FALSE);
    return true;
  }

  void Enable() {
    for (int i = 0; i < count_; ++i) {
      if (IsWindow(list_[i])) EnableWindow(list_[i], TRUE);
    }
    count_ = 0;
  }

 private:
  // Counts while there is no list, then fills it.
  static BOOL CALLBACK Visit(HWND window, LPARAM self) {
    DisabledWindows* d = reinterpret_cast<DisabledWindows*>(self);
    // Windows already disabled stay off the list, so Enable does not switch on what was off before
    // the form was shown.
    if (window == d->form_ || !IsWindowVisible(window) || !IsWindowEnabled(window)) return TRUE;
    if (!d->list_) {
      ++d->count_;
    } else if (d->count_ < d->capacity_) {
      d->list_[d->count_++] = window;
    }
    return TRUE;
  }

  HWND form_;
  HWND* list_ = nullptr;
  int count_ = 0;
  int capacity_ = 0;
};

}  // namespace

void TForm::Load(const char* class_name, HWND owner, const FormField* fields, int field_count) {
  if (!Build(class_name, owner, fields, field_count)) Destroy();
}

void TForm::Destroy() {
  if (Handle) DestroyWindow(Handle);
  Handle = nullptr;
  control_count_ = 0;
}

bool TForm::Build(const char* class_name, HWND owner, const FormField* fields, int field_count) {
  const char* text = nullptr;
  size_t size = 0;
  if (!FindDescription(class_name, &text, &size)) return false;
  form::Reader reader = form::Read(text, size);
  form::Object o;
  if (form::ReadObject(&reader, &o) != form::Next::Object || !form::Is(o.kind, class_name)) {
    return false;
  }
  int dpi = screen::Dpi();
  if (!MakeWindow(&o, owner, dpi)) return false;
  form::Next next = form::Next::End;
  while ((next = form::ReadObject(&reader, &o)) == form::Next::Object) {
    if (!AddControl(&o, fields, field_count, dpi)) return false;
  }
  // AddControl refuses repeated and unknown names, so equal counts mean that each field got its
  // control.
  if (next == form::Next::Error || control_count_ != field_count) return false;
  ApplyTabOrder();
  return true;
}

bool TForm::MakeWindow(form::Object* o, HWND owner, int dpi) {
  // These defaults stand when the description is silent, since a Take leaves its value alone then.
  // The default bsSizeable is refused below, so a description has to say BorderStyle=bsDialog.
  form::Text border_style = Word("bsSizeable"), color = Word("clBtnFace");
  form::Text position = Word("poDesigned"), caption_text = Word("");
  int32_t left = 0, top = 0, width = 0, height = 0, text_height = 0;
  bool parent_font = true;
  if (!form::TakeWord(o, "BorderStyle", &border_style) ||
      !form::TakeQuoted(o, "Caption", &caption_text) || !form::TakeInt(o, "ClientWidth", &width) ||
      !form::TakeInt(o, "ClientHeight", &height) || !form::TakeInt(o, "Left", &left) ||
      !form::TakeInt(o, "Top", &top) || !form::TakeWord(o, "Color", &color) ||
      !form::TakeWord(o, "Position", &position) || !form::TakeBool(o, "ParentFont", &parent_font) ||
      !form::TakeInt(o, "PixelsPerInch", &pixels_per_inch_) ||
      // The height of the text the layout was drawn with; the layout scales with the screen's
      // resolution alone.
      !form::TakeInt(o, "TextHeight", &text_height) || !form::AllTaken(*o)) {
    return false;
  }
  // What this stand-in has of a form: the dialog frame, the system's face colour and font.
  if (!form::Is(border_style, "bsDialog") || !form::Is(color, "clBtnFace") || !parent_font ||
      pixels_per_inch_ <= 0) {
    return false;
  }
  // poScreenCenter is only noted here; ShowModal moves the window, replacing the Left and Top
  // applied below.
  centred_ = form::Is(position, "poScreenCenter");
  if (!centred_ && !form::Is(position, "poDesigned")) return false;
  char caption[kMaxCaption];
  if (!form::CopyTo(caption_text, caption, sizeof caption)) return false;
  name_ = o->name;

  Handle = screen::EmptyDialog(ThisModule(), kDialogStyle, 0, owner, &Proc,
                               reinterpret_cast<LPARAM>(this));
  if (!Handle) return false;
  SetWindowTextA(Handle, caption);
  screen::Place(Handle, screen::Scaled(left, dpi, pixels_per_inch_),
                screen::Scaled(top, dpi, pixels_per_inch_),
                screen::Scaled(width, dpi, pixels_per_inch_),
                screen::Scaled(height, dpi, pixels_per_inch_));
  return true;
}

bool TForm::AddControl(form::Object* o, const FormField* fields, int field_count, int dpi) {
  if (control_count_ == kMaxControls) return false;
  const ControlKind* kind = FindKind(o->kind);
  const FormField* field = nullptr;
  for (int i = 0; i < field_count; ++i) {
    if (form::Is(o->name, fields[i].name)) field = &fields[i];
  }
  // The create function writes the kind's own struct through an untyped pointer, so a field of
  // another kind must be refused before the call.
  if (!kind || !field || field->kind != kind) return false;

  form::Text parent_name = Word("");
  int32_t left = 0, top = 0, width = 0, height = 0, tab_order = -1;
  if (!form::TakeWord(o, "Parent", &parent_name) || !form::TakeInt(o, "Left", &left) ||
      !form::TakeInt(o, "Top", &top) || !form::TakeInt(o, "Width", &width) ||
      !form::TakeInt(o, "Height", &height) || !form::TakeInt(o, "TabOrder", &tab_order)) {
    return false;
  }
  // The parent is the form or a control made earlier; a name that matches neither leaves null and
  // fails. A control that names itself fails too, as it is not in the table yet.
  HWND parent = form::Same(parent_name, name_) ? Handle : nullptr;
  int siblings = 0;
  for (int i = 0; i < control_count_; ++i) {
    if (form::Same(controls_[i].name, o->name)) return false;
    if (form::Same(controls_[i].name, parent_name)) parent = controls_[i].handle;
  }
  if (!parent) return false;
  for (int i = 0; i < control_count_; ++i)
    siblings += controls_[i].parent == parent;
  // Without a TabOrder the control goes by how many siblings came before it: the third child of a
  // box gets 2.
  if (tab_order < 0) tab_order = siblings;

  int id = kFirstControlId + control_count_;
  Placement where = {Handle,
                     parent,
                     screen::Scaled(left, dpi, pixels_per_inch_),
                     screen::Scaled(top, dpi, pixels_per_inch_),
                     screen::Scaled(width, dpi, pixels_per_inch_),
                     screen::Scaled(height, dpi, pixels_per_inch_),
                     id};
  HWND window = kind->create(field->control, o, where);
  if (!window) return false;
  controls_[control_count_++] = Control{o->name, window, parent, tab_order, kind, field->control};
  SendMessageA(window, WM_SETFONT, reinterpret_cast<WPARAM>(screen::DialogFont()), FALSE);
  // Leftovers show only after create has taken its own settings. The window exists by then and is
  // in the table; false makes Load destroy it with the form.
  return form::AllTaken(*o);
}

// A parent's children take the focus in their order among its windows, the first one on top; so
// each control goes below the one before it in tab order.
void TForm::ApplyTabOrder() {
  int order[kMaxControls];
  for (int i = 0; i < control_count_; ++i) {
    // An insertion sort that keeps the description's order among equals: tab orders 1, 0, 0 give
    // the indices 1, 2, 0.
    int j = i;
    for (; j > 0 && controls_[order[j - 1]].tab_order > controls_[i].tab_order; --j) {
      order[j] = order[j - 1];
    }
    order[j] = i;
  }
  for (int k = 0; k < control_count_; ++k) {
    const Control& c = controls_[order[k]];
    HWND after = HWND_TOP;
    // The last match wins, which is the nearest earlier sibling; controls of other parents do not
    // count.
    for (int j = 0; j < k; ++j) {
      if (controls_[order[j]].parent == c.parent) after = controls_[order[j]].handle;
    }
    SetWindowPos(c.handle, after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
}

int32_t TForm::ShowModal() {
  if (!Handle || IsWindowVisible(Handle)) return mrNone;
  // Read before the other windows are disabled, as this is the one to activate again at the end.
  HWND active = GetActiveWindow();
  DisabledWindows others(Handle);
  if (!others.Disable()) return mrNone;
  if (centred_) CentreOnScreen(Handle);
  ModalResult = mrNone;
  ShowWindow(Handle, SW_SHOWNORMAL);
  HWND first = GetNextDlgTabItem(Handle, nullptr, FALSE);
  // WM_NEXTDLGCTL, not SetFocus, lets the dialog manager keep the default button's look in step
  // with the focus.
  if (first) SendMessageA(Handle, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(first), TRUE);

  while (ModalResult == mrNone) {
    MSG msg;
    BOOL got = GetMessageA(&msg, nullptr, 0, 0);
    // Minus one is a failure of GetMessageA: the form then ends as cancelled, with no quit message
    // to pass on.
    if (got <= 0) {
      // The quit message is the host's: end the form and leave it for the host's own loop.
      if (got == 0) PostQuitMessage(static_cast<int>(msg.wParam));
      ModalResult = mrCancel;
      break;
    }
    // IsDialogMessageA handles Tab, Enter and Escape and dispatches what it takes itself, so only
    // the rest is dispatched here. Messages for the thread's other windows also pass through this
    // loop.
    if (!IsDialogMessageA(Handle, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }

  // Enabled first, so that the system has a window to activate when the form goes.
  others.Enable();
  // Hidden, not destroyed: the caller can still read the controls' values, and the form can be
  // shown again.
  ShowWindow(Handle, SW_HIDE);
  if (active && IsWindow(active)) SetActiveWindow(active);
  return ModalResult;
}

INT_PTR CALLBACK TForm::Proc(HWND window, UINT message, WPARAM wp, LPARAM lp) {
  if (message == WM_INITDIALOG) {
    // Later messages find the form through this pointer, so the TForm must stay at its address
    // while the window exists.
    SetWindowLongPtrA(window, DWLP_USER, lp);
    return FALSE;  // the focus is set when the form is shown
  }
  TForm* f = reinterpret_cast<TForm*>(GetWindowLongPtrA(window, DWLP_USER));
  // Messages can arrive before WM_INITDIALOG has stored the pointer.
  if (!f) return FALSE;
  switch (message) {
    case WM_COMMAND:
      if (HIWORD(wp) == BN_CLICKED) {
        TButton* b = f->ButtonOf(reinterpret_cast<HWND>(lp));
        // Escape comes as IDCANCEL, from no control.
        if (!b && LOWORD(wp) == IDCANCEL) b = f->CancelButton();
        if (b) f->Choose(b);
      }
      return TRUE;
    case WM_CLOSE:
      // Only the result is set; ShowModal's loop ends on it and hides the window.
      f->ModalResult = mrCancel;
      return TRUE;
  }
  return FALSE;
}

TButton* TForm::ButtonOf(HWND window) {
  for (int i = 0; i < control_count_; ++i) {
    // The kind is checked before the cast, as field points to a different struct for other kinds.
    if (controls_[i].kind == &kButton && controls_[i].handle == window) {
      return static_cast<TButton*>(controls_[i].field);
    }
  }
  return nullptr;
}

TButton* TForm::CancelButton() {
  for (int i = 0; i < control_count_; ++i) {
    if (controls_[i].kind != &kButton) continue;
    TButton* b = static_cast<TButton*>(controls_[i].field);
    if (b && b->Cancel) return b;
  }
  return nullptr;
}

void TForm::Choose(TButton* b) {
  if (b->ModalResult == mrNone) return;
  // Chosen from the keyboard, a button takes the focus before it acts, as it does when clicked:
  // the field that had the focus sees it leave, with what leaving does.
  if (GetFocus() != b->Handle) {
    SendMessageA(Handle, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(b->Handle), TRUE);
  }
  // ShowModal's loop notices the new value once the message being handled returns.
  ModalResult = b->ModalResult;
}
