#include "tests/wine/dialog_driver.h"

#include <cctype>
#include <cstring>
#include <vector>

namespace dialog {
namespace {

// Settling: after the inputs, the driver sends a key that nothing in the dialog answers (F24),
// tagged with a number of its own. The dialog's thread sees it come out of its queue through a
// message hook; since a thread takes one message at a time, and what a key posts in turn (its
// character) comes out before later input does, everything sent before it has been handled.
HHOOK g_hook;
HANDLE g_settled;
volatile LONG g_awaited;
LONG g_next_tag = 0x5E77'0000;

LRESULT CALLBACK Watch(int code, WPARAM removed, LPARAM lp) {
  if (code == HC_ACTION && removed == PM_REMOVE) {
    const MSG* m = reinterpret_cast<const MSG*>(lp);
    if (m->message == WM_KEYUP && m->wParam == VK_F24 &&
        static_cast<LONG>(GetMessageExtraInfo()) == g_awaited) {
      SetEvent(g_settled);
    }
  }
  return CallNextHookEx(g_hook, code, removed, lp);
}

INPUT Key(WORD vk, bool up, ULONG_PTR tag = 0) {
  INPUT in = {};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = vk;
  in.ki.wScan = static_cast<WORD>(MapVirtualKeyA(vk, MAPVK_VK_TO_VSC));
  in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  switch (vk) {
    case VK_UP:
    case VK_DOWN:
    case VK_LEFT:
    case VK_RIGHT:
    case VK_HOME:
    case VK_END:
    case VK_DELETE:
      in.ki.dwFlags |= KEYEVENTF_EXTENDEDKEY;
      break;
  }
  in.ki.dwExtraInfo = tag;
  return in;
}

bool Send(std::vector<INPUT> inputs) {
  return SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT)) == inputs.size();
}

bool Visible(HWND w) { return IsWindow(w) && IsWindowVisible(w); }

// The dialog of `thread`, the shown one first; null when it has none.
HWND FindForm(DWORD thread) {
  HWND hidden = nullptr;
  for (HWND form = nullptr; (form = FindWindowExA(nullptr, form, "#32770", kTitle));) {
    if (GetWindowThreadProcessId(form, nullptr) != thread) continue;
    if (IsWindowVisible(form)) return form;
    hidden = form;
  }
  return hidden;
}

// Wine gives a process no display for its whole life when it makes its first window while the
// prefix's desktop is not up: it can make no window at all, and every dialog fails at once.
bool CanMakeWindows() {
  HWND probe = CreateWindowExA(0, "Static", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                               GetModuleHandleA(nullptr), nullptr);
  if (probe) DestroyWindow(probe);
  return probe != nullptr;
}

bool FindControls(HWND form, Windows* w) {
  w->form = form;
  w->ok = FindWindowExA(form, nullptr, "Button", "&OK");
  w->cancel = FindWindowExA(form, nullptr, "Button", "&Cancel");
  w->group = FindWindowExA(form, nullptr, "Button", "Device No. (Default 0)");
  w->field = w->group ? FindWindowExA(w->group, nullptr, "Edit", nullptr) : nullptr;
  w->arrows = w->field ? FindWindowExA(w->field, nullptr, "msctls_updown32", nullptr) : nullptr;
  return w->ok && w->cancel && w->group && w->field && w->arrows;
}

}  // namespace

void InstallInputSync() {
  if (!g_settled) g_settled = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  g_hook = SetWindowsHookExA(WH_GETMESSAGE, &Watch, nullptr, GetCurrentThreadId());
}

void RemoveInputSync() {
  if (g_hook) UnhookWindowsHookEx(g_hook);
  g_hook = nullptr;
}

bool WaitForOpen(DWORD thread, Windows* w, DWORD timeout_ms) {
  *w = Windows{};
  DWORD start = GetTickCount();
  do {
    HWND form = FindForm(thread);
    if (form && IsWindowVisible(form) && GetForegroundWindow() == form && Focus(thread)) {
      // Settled, the dialog's thread is in the dialog's own loop: done with opening it.
      return FindControls(form, w) && Settle(*w);
    }
    Sleep(10);
  } while (GetTickCount() - start < timeout_ms);
  return false;
}

std::string WhyNotOpen(DWORD thread) {
  HWND form = FindForm(thread);
  if (!form) {
    return CanMakeWindows() ? "the host's thread has no dialog window"
                            : "this process cannot make any window: Wine gave it no display "
                              "(the prefix's desktop was not up, or no X server answered, when it "
                              "made its first)";
  }
  if (!IsWindowVisible(form)) return "its window is hidden";
  HWND front = GetForegroundWindow();
  if (front != form) {
    char name[64] = "";
    if (front) GetClassNameA(front, name, sizeof name);
    return "it is shown, but the foreground window is " +
           (front ? "\"" + Text(front) + "\" (" + name + ")" : std::string("none"));
  }
  if (!Focus(thread)) return "nothing in it has the focus";
  Windows w;
  if (!FindControls(form, &w)) return "a control of it is missing";
  return "it does not take the input sent to it";
}

bool WaitForClosed(const Windows& w, DWORD timeout_ms) {
  DWORD start = GetTickCount();
  while (Visible(w.form)) {
    if (GetTickCount() - start >= timeout_ms) return false;
    Sleep(10);
  }
  return true;
}

bool Press(const std::string& chord) {
  static const struct {
    const char* name;
    WORD vk;
  } kNamed[] = {{"Tab", VK_TAB},        {"Enter", VK_RETURN},  {"Escape", VK_ESCAPE},
                {"Up", VK_UP},          {"Down", VK_DOWN},     {"Left", VK_LEFT},
                {"Right", VK_RIGHT},    {"Home", VK_HOME},     {"End", VK_END},
                {"BackSpace", VK_BACK}, {"Delete", VK_DELETE}, {"Space", VK_SPACE},
                {"F4", VK_F4}};
  std::vector<WORD> modifiers;
  std::string key = chord;
  for (;;) {
    size_t plus = key.find('+');
    if (plus == std::string::npos || plus + 1 == key.size()) break;
    std::string m = key.substr(0, plus);
    if (m == "Shift") {
      modifiers.push_back(VK_SHIFT);
    } else if (m == "Ctrl") {
      modifiers.push_back(VK_CONTROL);
    } else if (m == "Alt") {
      modifiers.push_back(VK_MENU);
    } else {
      return false;
    }
    key = key.substr(plus + 1);
  }
  WORD vk = 0;
  for (const auto& n : kNamed) {
    if (key == n.name) vk = n.vk;
  }
  if (!vk && key.size() == 1) {
    unsigned char c = static_cast<unsigned char>(key[0]);
    if (std::isalpha(c)) {
      vk = static_cast<WORD>(std::toupper(c));  // a letter as typed, without Shift
    } else {
      SHORT scan = VkKeyScanA(static_cast<char>(c));
      if (scan == -1) return false;
      vk = LOBYTE(scan);
      if (HIBYTE(scan) & 1) modifiers.push_back(VK_SHIFT);
    }
  }
  if (!vk) return false;
  std::vector<INPUT> inputs;
  for (WORD m : modifiers)
    inputs.push_back(Key(m, false));
  inputs.push_back(Key(vk, false));
  inputs.push_back(Key(vk, true));
  for (auto m = modifiers.rbegin(); m != modifiers.rend(); ++m)
    inputs.push_back(Key(*m, true));
  return Send(inputs);
}

// The cursor first, and the button only once the cursor has stayed where it was sent for a
// while: after a jump, Wine may still bring in a pointer position from the X server of before.
void ClickAt(POINT screen) {
  INPUT move = {}, down = {}, up = {};
  move.type = down.type = up.type = INPUT_MOUSE;
  int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
  move.mi.dx = (screen.x * 65536 + width - 1) / width;
  move.mi.dy = (screen.y * 65536 + height - 1) / height;
  move.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  down.mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  up.mi.dwFlags = MOUSEEVENTF_LEFTUP;
  for (int still = 0, tries = 0; still < 5 && tries < 200; ++tries) {
    POINT at;
    GetCursorPos(&at);
    if (at.x == screen.x && at.y == screen.y) {
      ++still;
    } else {
      still = 0;
      Send({move});
    }
    Sleep(10);
  }
  Send({down, up});
}

POINT Centre(HWND window) {
  RECT r;
  GetWindowRect(window, &r);
  return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

bool CloseBox(const Windows& w, POINT* where) {
  RECT r;
  GetWindowRect(w.form, &r);
  int y = r.top + GetSystemMetrics(SM_CYFIXEDFRAME) + GetSystemMetrics(SM_CYCAPTION) / 2;
  int first = -1, last = -1;
  for (int x = r.right - 1; x > r.left; --x) {
    LRESULT hit = SendMessageA(w.form, WM_NCHITTEST, 0, MAKELPARAM(x, y));
    if (hit == HTCLOSE) {
      if (last < 0) last = x;
      first = x;
    } else if (last >= 0) {
      break;
    }
  }
  if (last < 0) return false;
  *where = POINT{(first + last) / 2, y};
  return true;
}

bool SetClipboard(HWND owner, const std::string& text) {
  if (!OpenClipboard(owner)) return false;
  EmptyClipboard();
  HGLOBAL data = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1);
  bool done = false;
  if (data) {
    std::memcpy(GlobalLock(data), text.c_str(), text.size() + 1);
    GlobalUnlock(data);
    done = SetClipboardData(CF_TEXT, data) != nullptr;
    if (!done) GlobalFree(data);
  }
  CloseClipboard();
  return done;
}

bool Settle(const Windows& w) {
  LONG tag = ++g_next_tag;
  g_awaited = tag;
  ResetEvent(g_settled);
  if (!Send({Key(VK_F24, false, static_cast<ULONG_PTR>(tag)),
             Key(VK_F24, true, static_cast<ULONG_PTR>(tag))})) {
    return false;
  }
  for (int waited = 0; waited < 5000; waited += 10) {
    if (WaitForSingleObject(g_settled, 10) == WAIT_OBJECT_0) return true;
    if (!Visible(w.form)) return false;
  }
  return false;
}

std::string Text(HWND window) {
  char text[256] = {};
  GetWindowTextA(window, text, sizeof text);
  return text;
}

HWND Focus(DWORD thread) {
  GUITHREADINFO info = {};
  info.cbSize = sizeof info;
  return GetGUIThreadInfo(thread, &info) ? info.hwndFocus : nullptr;
}

bool AllSelected(HWND edit) {
  DWORD start = 0, end = 0;
  SendMessageA(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  return start == 0 && end == static_cast<DWORD>(GetWindowTextLengthA(edit));
}

bool NothingSelected(HWND edit) {
  DWORD start = 0, end = 0;
  SendMessageA(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  return start == end;
}

bool CloseWithEscape(DWORD thread) {
  Windows w;
  return WaitForOpen(thread, &w) && Press("Escape") && WaitForClosed(w);
}

}  // namespace dialog
