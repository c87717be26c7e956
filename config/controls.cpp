#include "config/controls.h"

#include <commctrl.h>

#include <algorithm>
#include <iterator>

namespace {

HWND CreateChild(const char* window_class, const char* text, DWORD style, DWORD ex_style,
                 const Placement& p) {
  return CreateWindowExA(
      ex_style, window_class, text, WS_CHILD | WS_VISIBLE | style, p.left, p.top, p.width, p.height,
      p.parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(p.id)), ThisModule(), nullptr);
}

// The Caption setting, with its terminating zero.
bool TakeCaption(form::Object* o, char (&caption)[kMaxCaption]) {
  form::Text text{"", 0};
  return form::TakeQuoted(o, "Caption", &text) && form::CopyTo(text, caption, kMaxCaption);
}

HWND CreateButton(void* field, form::Object* o, const Placement& p) {
  TButton* b = static_cast<TButton*>(field);
  *b = TButton{};
  char caption[kMaxCaption];
  if (!TakeCaption(o, caption) || !form::TakeBool(o, "Default", &b->Default) ||
      !form::TakeBool(o, "Cancel", &b->Cancel) ||
      !form::TakeInt(o, "ModalResult", &b->ModalResult)) {
    return nullptr;
  }
  DWORD style = WS_TABSTOP | (b->Default ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
  b->Handle = CreateChild("BUTTON", caption, style, 0, p);
  if (b->Handle && b->Default) SendMessageA(p.form, DM_SETDEFID, p.id, 0);
  return b->Handle;
}

// The system's group box, made a control parent so that the dialog keys reach into it.
HWND CreateGroupBox(void* field, form::Object* o, const Placement& p) {
  TGroupBox* g = static_cast<TGroupBox*>(field);
  *g = TGroupBox{};
  char caption[kMaxCaption];
  if (!TakeCaption(o, caption)) return nullptr;
  g->Handle = CreateChild("BUTTON", caption, BS_GROUPBOX, WS_EX_CONTROLPARENT, p);
  return g->Handle;
}

// The number field: a system edit, its window procedure wrapped, holding a system up-down
// control at its right end that changes nothing itself (it has no buddy, and the field refuses
// its every step): each step goes through the field's rules.

// The whole text of a window: on the stack when it is short, on the heap when not. A text that
// cannot be had whole reads as empty.
class WindowText {
 public:
  explicit WindowText(HWND window) {
    int length = GetWindowTextLengthA(window);
    if (length < static_cast<int>(sizeof small_)) {
      size_ = GetWindowTextA(window, small_, sizeof small_);
      return;
    }
    heap_ = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, static_cast<SIZE_T>(length) + 1));
    if (heap_) size_ = GetWindowTextA(window, heap_, length + 1);
  }
  ~WindowText() {
    if (heap_) HeapFree(GetProcessHeap(), 0, heap_);
  }
  WindowText(const WindowText&) = delete;
  WindowText& operator=(const WindowText&) = delete;

  const char* data() const { return heap_ ? heap_ : small_; }
  size_t size() const { return size_ > 0 ? static_cast<size_t>(size_) : 0; }

 private:
  char small_[32] = {};
  char* heap_ = nullptr;
  int size_ = 0;
};

char DecimalSeparator() {
  char separator[8] = ".";
  GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, separator, sizeof separator);
  return separator[0];
}

void Step(TSpinEdit* s, int direction) {
  WindowText text(s->Handle);
  s->SetValue(spin::Step(s->settings, text.data(), text.size(), direction));
}

// Only for a focus that moves on to another control of the same form.
void Leave(TSpinEdit* s, HWND next) {
  if (!next || GetAncestor(next, GA_ROOT) != GetAncestor(s->Handle, GA_ROOT)) return;
  int32_t set_to = 0;
  bool changes = false;
  {
    WindowText text(s->Handle);
    changes = spin::Leave(s->settings, text.data(), text.size(), &set_to);
  }
  if (changes) s->SetValue(set_to);
}

// The edit's margin keeps its text clear of the arrows; the edit resets its margins whenever its
// font changes.
void KeepTextClearOfArrows(TSpinEdit* s) {
  RECT arrows;
  GetWindowRect(s->arrows, &arrows);
  SendMessageA(s->Handle, EM_SETMARGINS, EC_RIGHTMARGIN, MAKELONG(0, arrows.right - arrows.left));
}

LRESULT CALLBACK SpinEditProc(HWND window, UINT message, WPARAM wp, LPARAM lp) {
  TSpinEdit* s = reinterpret_cast<TSpinEdit*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  WNDPROC edit = s->edit_proc;
  switch (message) {
    case WM_CHAR:
      if (!spin::AcceptsChar(static_cast<char>(wp), DecimalSeparator())) {
        MessageBeep(0);
        return 0;
      }
      break;
    case WM_KEYDOWN:
      if (wp == VK_UP || wp == VK_DOWN) {
        Step(s, wp == VK_UP ? 1 : -1);
        return 0;
      }
      break;
    case WM_GETDLGCODE:
      // The field selects its text itself (WM_SETFOCUS), by its own rule.
      return CallWindowProcA(edit, window, message, wp, lp) & ~DLGC_HASSETSEL;
    case WM_LBUTTONDOWN: {
      s->mouse_down = true;
      LRESULT result = CallWindowProcA(edit, window, message, wp, lp);
      s->mouse_down = false;
      return result;
    }
    case WM_SETFOCUS: {
      LRESULT result = CallWindowProcA(edit, window, message, wp, lp);
      if (spin::SelectsAllOnFocus(s->settings, s->mouse_down)) {
        SendMessageA(window, EM_SETSEL, 0, -1);
      }
      return result;
    }
    case WM_KILLFOCUS:
      Leave(s, reinterpret_cast<HWND>(wp));
      break;
    case WM_NOTIFY: {
      const NMUPDOWN* n = reinterpret_cast<const NMUPDOWN*>(lp);
      if (n->hdr.hwndFrom != s->arrows || n->hdr.code != static_cast<UINT>(UDN_DELTAPOS)) break;
      if (GetFocus() != window) SetFocus(window);
      Step(s, n->iDelta > 0 ? 1 : -1);
      return TRUE;  // the up-down control keeps no position of its own
    }
    case WM_VSCROLL:
      if (reinterpret_cast<HWND>(lp) == s->arrows) return 0;
      break;
    case WM_SETFONT: {
      LRESULT result = CallWindowProcA(edit, window, message, wp, lp);
      KeepTextClearOfArrows(s);
      return result;
    }
    case WM_NCDESTROY:
      SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(edit));
      break;
  }
  return CallWindowProcA(edit, window, message, wp, lp);
}

HWND CreateSpinEdit(void* field, form::Object* o, const Placement& p) {
  TSpinEdit* s = static_cast<TSpinEdit*>(field);
  *s = TSpinEdit{};
  int32_t value = 0;
  if (!spin::TakeSettings(o, &s->settings, &value)) return nullptr;
  INITCOMMONCONTROLSEX classes = {sizeof classes, ICC_UPDOWN_CLASS};
  if (!InitCommonControlsEx(&classes)) return nullptr;

  HWND edit =
      CreateChild("EDIT", "", WS_TABSTOP | WS_CLIPCHILDREN | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, p);
  if (!edit) return nullptr;
  RECT client;
  GetClientRect(edit, &client);
  int width = GetSystemMetrics(SM_CXVSCROLL);
  s->arrows = CreateWindowExA(0, UPDOWN_CLASSA, "", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, edit,
                              nullptr, ThisModule(), nullptr);
  if (!s->arrows) {
    DestroyWindow(edit);
    return nullptr;
  }
  // Placed once made: an up-down control gives itself a width of its own when it is made.
  SetWindowPos(s->arrows, nullptr, client.right - width, 0, width, client.bottom,
               SWP_NOZORDER | SWP_NOACTIVATE);
  // A range of its own only for the direction of its steps: up counts up.
  SendMessageA(s->arrows, UDM_SETRANGE32, 0, 1);
  s->Handle = edit;
  SetWindowLongPtrA(edit, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(s));
  s->edit_proc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrA(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&SpinEditProc)));
  KeepTextClearOfArrows(s);
  s->SetValue(value);
  return edit;
}

}  // namespace

HINSTANCE ThisModule() {
  HMODULE module = nullptr;
  GetModuleHandleExA(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCSTR>(&ThisModule), &module);
  return module;
}

int32_t TSpinEdit::Value() const {
  WindowText text(Handle);
  return spin::Read(settings, text.data(), text.size());
}

void TSpinEdit::SetValue(int32_t value) {
  char text[spin::kTextSize];
  spin::Format(spin::Clamp(settings, value), text);
  SetWindowTextA(Handle, text);
}

const ControlKind kButton = {"TButton", &CreateButton};
const ControlKind kGroupBox = {"TGroupBox", &CreateGroupBox};
const ControlKind kSpinEdit = {"TSpinEdit", &CreateSpinEdit};

const ControlKind* FindKind(const form::Text& name) {
  static const ControlKind* const kKinds[] = {&kButton, &kGroupBox, &kSpinEdit};
  const ControlKind* const* kind =
      std::find_if(std::begin(kKinds), std::end(kKinds),
                   [&](const ControlKind* k) { return form::Is(name, k->name); });
  return kind == std::end(kKinds) ? nullptr : *kind;
}
