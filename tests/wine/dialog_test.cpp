// The device-number dialog of the real DLL, driven with real keys and clicks from a second
// thread while the host's thread is inside Configure: what reaches DeviceNumber for each way of
// using the dialog, where it stands and what it is made of, which windows it disables while it is
// open, and what a dialog that cannot be made does to the slot.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "model/step.h"
#include "plugin/extended_value.h"
#include "tests/device_field.h"
#include "tests/wine/at_resolution.h"
#include "tests/wine/dialog_driver.h"
#include "tests/wine/wine_test.h"
#include "tools/host/plugin_host.h"

namespace {

using model::Hex;
using model::Same;

constexpr int kDeviceNumber = model::kDeviceNumber;
const ExtendedValue kUntouched = ext::Make(0x1234, 0x5555AAAA5555AAAA);

const ExtendedValue kTwoPointSix = ext::Make(0x4000, 0xA666666666666666);
const ExtendedValue kThreeAndAHalf = ext::Make(0x4000, 0xE000000000000000);
const ExtendedValue kNaN = ext::Make(0x7FFF, 0xC000000000000000);
const ExtendedValue kUnsupported = ext::Make(0x4000, 0x2000000000000000);  // integer bit clear
const ExtendedValue kInfinity = ext::Make(0x7FFF, 0x8000000000000000);
const ExtendedValue kMinusInfinity = ext::Make(0xFFFF, 0x8000000000000000);
const ExtendedValue kTwoTo100 = ext::Make(0x3FFF + 100, 0x8000000000000000);
const ExtendedValue kMinusTwoTo100 = ext::Make(0x8000 | (0x3FFF + 100), 0x8000000000000000);

ExtendedValue Whole(int64_t n) { return ext::FromInt64(n); }

Plugin g_plugin;
DWORD g_host_thread;
const char* g_program = "dialog";  // the name in the summary

// The first sign that the dialog cannot open ends the program, saying why: every case after it
// would only wait out the same failure and hide the first.
void WaitForOpen(const std::string& name, dialog::Windows* w) {
  if (dialog::WaitForOpen(g_host_thread, w)) return;
  ok(false, "%s: the dialog did not open: %s; the cases after it do not run", name.c_str(),
     dialog::WhyNotOpen(g_host_thread).c_str());
  ExitProcess(static_cast<UINT>(winetest::Finish(g_program)));
}

// MessageBeep, as the DLL calls it, counts instead.
volatile LONG g_beeps;
BOOL WINAPI CountBeep(UINT) {
  InterlockedIncrement(&g_beeps);
  return TRUE;
}

// The DLL's import slot for `name` from `dll`, or null when the DLL does not import it.
void** ImportSlot(const char* dll, const char* name) {
  void* target = reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA(dll), name));
  auto* base = reinterpret_cast<uint8_t*>(g_plugin.module);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(
      base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
       d->Name; ++d) {
    if (lstrcmpiA(reinterpret_cast<const char*>(base + d->Name), dll) != 0) continue;
    for (auto* slot = reinterpret_cast<void**>(base + d->FirstThunk); *slot; ++slot) {
      if (*slot == target) return slot;
    }
  }
  return nullptr;
}

// What the DLL calls through the slot from now on; returns what it called before.
void* Patch(void** slot, void* function) {
  void* before = *slot;
  DWORD protection;
  VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &protection);
  *slot = function;
  VirtualProtect(slot, sizeof *slot, protection, &protection);
  return before;
}

// The field's settings as the DLL's own form description gives them: the scripts follow its range
// rather than restate it.
spin::Settings g_field;

bool LoadFieldSettings() {
  HRSRC found = FindResourceA(g_plugin.module, "TConfigDlg", RT_RCDATA);
  HGLOBAL loaded = found ? LoadResource(g_plugin.module, found) : nullptr;
  const char* text = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
  return text && device_field::Settings(text, SizeofResource(g_plugin.module, found), &g_field);
}

// ---------------------------------------------------------------------------------------------
// What reaches DeviceNumber. Each case opens the dialog on a slot value and plays a script, one
// step at a time; every step but the last is handled in full before the next one. In a step,
// {min} and {max} stand for the field's range, {min+1} for one above its low end, {above} and
// {below} for three past either end. Steps:
//   a key chord ("5", "Tab", "Shift+Tab", "Alt+O", "Enter", "Escape", "Up", "BackSpace", ...)
//   type:TEXT     a key for each character of TEXT
//   click:OK, click:Cancel, click:close (the title bar's close box), click:up, click:down (the
//     field's arrow buttons), click:field
//   paste:TEXT    TEXT onto the clipboard, then Ctrl+V ("_" stands for a space)
//   text:TEXT     the field shows TEXT ("_" for a space; nothing after ":" for an empty field)
//   focus:OK, focus:Cancel, focus:field
//   selected      the field's whole text is selected; caret: nothing is
//   beeps:N       refused keys so far

struct Outcome {
  bool stores;
  ExtendedValue value;
};
Outcome Stores(int64_t n) { return Outcome{true, Whole(n)}; }
const Outcome kKeeps = {false, {}};

struct Script {
  const char* name;
  ExtendedValue opening;
  const char* steps;
  Outcome outcome;
};

std::string Spaces(std::string s) {
  for (char& c : s)
    c = c == '_' ? ' ' : c;
  return s;
}

// One check or action; false when the script cannot go on.
bool Step(const Script& s, const dialog::Windows& w, const std::string& step, bool last) {
  const char* n = s.name;
  auto starts = [&](const char* prefix) { return step.rfind(prefix, 0) == 0; };
  auto rest = [&](const char* prefix) { return step.substr(std::strlen(prefix)); };
  if (starts("text:")) {
    std::string want = Spaces(rest("text:")), got = dialog::Text(w.field);
    ok(got == want, "%s: the field shows \"%s\", expected \"%s\"", n, got.c_str(), want.c_str());
    return true;
  }
  if (starts("focus:")) {
    std::string want = rest("focus:");
    HWND expected = want == "OK" ? w.ok : want == "Cancel" ? w.cancel : w.field;
    HWND got = dialog::Focus(g_host_thread);
    const char* got_name = got == w.ok       ? "OK"
                           : got == w.cancel ? "Cancel"
                           : got == w.field  ? "field"
                                             : "elsewhere";
    ok(got == expected, "%s: the focus is on %s, expected %s", n, got_name, want.c_str());
    return true;
  }
  if (step == "selected" || step == "caret") {
    bool selected =
        step == "selected" ? dialog::AllSelected(w.field) : dialog::NothingSelected(w.field);
    ok(selected, "%s: the field's selection is not what \"%s\" says", n, step.c_str());
    return true;
  }
  if (starts("beeps:")) {
    long want = std::atol(rest("beeps:").c_str());
    ok(g_beeps == want, "%s: %ld beeps, expected %ld", n, static_cast<long>(g_beeps), want);
    return true;
  }

  if (starts("click:")) {
    std::string what = rest("click:");
    POINT at;
    if (what == "OK" || what == "Cancel" || what == "field") {
      at = dialog::Centre(what == "OK" ? w.ok : what == "Cancel" ? w.cancel : w.field);
      if (what == "field") {
        RECT r;
        GetWindowRect(w.arrows, &r);
        at.x = r.left - 8;  // on the text, clear of the arrows
      }
    } else if (what == "up" || what == "down") {
      RECT r;
      GetWindowRect(w.arrows, &r);
      at = POINT{(r.left + r.right) / 2, what == "up" ? r.top + 3 : r.bottom - 4};
    } else if (what == "close") {
      if (!ok(dialog::CloseBox(w, &at), "%s: no close box found", n)) return false;
    } else {
      ok(false, "%s: no such click \"%s\"", n, what.c_str());
      return false;
    }
    dialog::ClickAt(at);
  } else if (starts("paste:")) {
    if (!ok(dialog::SetClipboard(w.form, Spaces(rest("paste:"))), "%s: clipboard", n) ||
        !ok(dialog::Press("Ctrl+V"), "%s: Ctrl+V", n)) {
      return false;
    }
  } else if (!ok(dialog::Press(step), "%s: no such key \"%s\"", n, step.c_str())) {
    return false;
  }
  if (last) return true;
  return ok(dialog::Settle(w), "%s: the dialog closed or hung at \"%s\"", n, step.c_str());
}

// A script's steps with the field's range put in, and each type: as its keys.
std::vector<std::string> StepsOf(const char* script) {
  const struct {
    const char* name;
    int64_t value;
  } kPlaces[] = {{"{min}", g_field.MinValue},
                 {"{max}", g_field.MaxValue},
                 {"{min+1}", g_field.MinValue + 1},
                 {"{above}", g_field.MaxValue + 3},
                 {"{below}", g_field.MinValue - 3}};
  std::vector<std::string> list;
  std::istringstream steps(script);
  for (std::string step; steps >> step;) {
    for (const auto& p : kPlaces) {
      size_t at = step.find(p.name);
      if (at != std::string::npos) step.replace(at, std::strlen(p.name), std::to_string(p.value));
    }
    if (step.rfind("type:", 0) == 0) {
      for (char c : step.substr(std::strlen("type:")))
        list.emplace_back(1, c);
    } else {
      list.push_back(step);
    }
  }
  return list;
}

DWORD WINAPI Drive(void* param) {
  const Script& s = *static_cast<const Script*>(param);
  dialog::Windows w;
  WaitForOpen(s.name, &w);
  std::vector<std::string> list = StepsOf(s.steps);
  for (size_t i = 0; i < list.size(); ++i) {
    if (!Step(s, w, list[i], i + 1 == list.size())) break;
  }
  if (!ok(dialog::WaitForClosed(w, 5000), "%s: the dialog is still open", s.name)) {
    PostMessageA(w.form, WM_CLOSE, 0, 0);
    dialog::WaitForClosed(w);
  }
  return 0;
}

// Configure on a fresh area whose DeviceNumber holds `opening`, with `driver` at work meanwhile.
void Configure(ExtendedValue (&area)[model::kAreaSlotsWithMargin], const ExtendedValue& opening,
               LPTHREAD_START_ROUTINE driver, void* param) {
  for (ExtendedValue& v : area)
    v = kUntouched;
  area[kDeviceNumber] = opening;
  HANDLE thread = CreateThread(nullptr, 0, driver, param, 0, nullptr);
  CallEntry(g_plugin.Configure(), Arg(area), 0xDEADBEEF, 0xDEADBEEF);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
}

void CheckArea(const char* name, const ExtendedValue (&area)[model::kAreaSlotsWithMargin],
               const ExtendedValue& want) {
  ok(Same(area[kDeviceNumber], want), "%s: DeviceNumber %s, expected %s", name,
     Hex(area[kDeviceNumber]).c_str(), Hex(want).c_str());
  for (int k = 0; k < model::kAreaSlotsWithMargin; ++k) {
    if (k != kDeviceNumber) ok(Same(area[k], kUntouched), "%s: slot %d written", name, k);
  }
}

void Play(const Script& s) {
  ExtendedValue area[model::kAreaSlotsWithMargin];
  g_beeps = 0;
  Configure(area, s.opening, &Drive, const_cast<Script*>(&s));
  CheckArea(s.name, area, s.outcome.stores ? s.outcome.value : s.opening);
}

void TestWhatReachesDeviceNumber() {
  const ExtendedValue two_and_a_half = ext::kTwoAndAHalf;
  const int32_t low = g_field.MinValue, high = g_field.MaxValue;
  const Script scripts[] = {
      // OK without touching the field: the slot rounded (halves to even) and clamped.
      {"the low end, Enter at once", Whole(low), "focus:OK text:{min} Enter", Stores(low)},
      {"7.0, OK clicked at once", Whole(7), "text:7 click:OK", Stores(7)},
      {"above the range, Alt+O at once", Whole(high + 3), "text:{max} Alt+O", Stores(high)},
      {"below the range", Whole(low - 3), "text:{min} Enter", Stores(low)},
      {"2.5", two_and_a_half, "text:2 Enter", Stores(2)},
      {"3.5", kThreeAndAHalf, "text:4 Enter", Stores(4)},
      {"2.6", kTwoPointSix, "text:3 Enter", Stores(3)},
      {"2^31 - 1", Whole(2147483647), "text:{max} Enter", Stores(high)},
      // Not from this dialog, beyond the field's 32 bits or not a number at all.
      {"2^31", Whole(2147483648), "text:{max} Enter", Stores(high)},
      {"-2^31 - 1", Whole(-2147483649), "text:{min} Enter", Stores(low)},
      {"2^100", kTwoTo100, "text:{max} Enter", Stores(high)},
      {"-2^100", kMinusTwoTo100, "text:{min} Enter", Stores(low)},
      {"+infinity", kInfinity, "text:{max} Enter", Stores(high)},
      {"-infinity", kMinusInfinity, "text:{min} Enter", Stores(low)},
      {"NaN", kNaN, "text:{min} Enter", Stores(low)},
      {"an unsupported encoding", kUnsupported, "text:{min} Enter", Stores(low)},

      // After editing: the field's value after clamping, whichever way OK is chosen.
      {"typed 5, Enter", Whole(0), "Tab Tab focus:field selected 5 text:5 Enter", Stores(5)},
      {"typed above the range, OK clicked", Whole(0), "Tab Tab type:{above} click:OK",
       Stores(high)},
      {"typed above the range, Tab shows the high end", Whole(0),
       "Tab Tab type:{above} Tab focus:OK text:{max} Enter", Stores(high)},
      {"typed below the range, Tab shows the low end", Whole(5),
       "Tab Tab type:{below} Tab text:{min} Enter", Stores(low)},
      {"typed above the range, Shift+Tab shows the high end", Whole(0),
       "Tab Tab type:{above} Shift+Tab focus:Cancel text:{max} Alt+O", Stores(high)},
      {"typed above the range, Enter in the field", Whole(0), "Tab Tab type:{above} Enter",
       Stores(high)},
      {"typed below the range, Alt+O in the field", Whole(5), "Tab Tab type:{below} Alt+O",
       Stores(low)},
      {"typed +5", Whole(0), "Tab Tab + 5 Enter", Stores(5)},
      // A text that is not a number counts as the low end.
      {"emptied", Whole(7), "Tab Tab BackSpace text: Enter", Stores(low)},
      {"emptied, Tab keeps it empty", Whole(7), "Tab Tab BackSpace Tab text: Enter", Stores(low)},
      {"a lone minus, Tab keeps it, OK clicked", Whole(7), "Tab Tab - Tab text:- click:OK",
       Stores(low)},
      {"1.5", Whole(7), "Tab Tab 1 . 5 text:1.5 beeps:0 Enter", Stores(low)},
      {"1.5, Tab keeps it", Whole(7), "Tab Tab 1 . 5 Tab text:1.5 Enter", Stores(low)},
      {"eleven nines", Whole(7), "Tab Tab type:99999999999 Enter", Stores(low)},
      {"eleven nines, Tab keeps them", Whole(7),
       "Tab Tab type:99999999999 Tab text:99999999999 Enter", Stores(low)},
      {"pasted 7 and a space", Whole(3), "Tab Tab paste:7_ text:7_ beeps:0 Enter", Stores(low)},
      {"pasted spaces and 7", Whole(3), "Tab Tab paste:__7 text:__7 Enter", Stores(7)},

      // Stepping, by the arrow keys and the arrow buttons.
      {"Up at the high end", Whole(high), "Tab Tab Up text:{max} Enter", Stores(high)},
      {"Down at the low end", Whole(low), "Tab Tab Down text:{min} Enter", Stores(low)},
      {"Down, Down, Up", Whole(5), "Tab Tab Down Down Up text:4 Enter", Stores(4)},
      {"Up on a number typed above the range", Whole(0), "Tab Tab type:{above} Up text:{max} Enter",
       Stores(high)},
      {"Down on a number typed above the range", Whole(0),
       "Tab Tab type:{above} Down text:{max} Enter", Stores(high)},
      {"Up on an emptied field", Whole(5), "Tab Tab BackSpace Up text:{min+1} Enter",
       Stores(low + 1)},
      {"the up button twice", Whole(3), "click:up text:4 click:up text:5 click:OK", Stores(5)},
      {"the up button at the high end", Whole(high), "click:up text:{max} click:OK", Stores(high)},
      {"the down button one above the low end, twice", Whole(low + 1),
       "click:down text:{min} click:down text:{min} Enter", Stores(low)},

      // Typing: a refused key beeps and leaves the text (and its selection) as it was.
      {"a letter and a space", Whole(2),
       "Tab Tab a text:2 beeps:1 Space text:2 beeps:2 selected 5 text:5 beeps:2 Enter", Stores(5)},

      // Ways out that leave the slot exactly as it was.
      {"Cancel clicked after typing", two_and_a_half, "Tab Tab 7 click:Cancel", kKeeps},
      {"Escape after typing", two_and_a_half, "Tab Tab 7 Escape", kKeeps},
      {"the close box after stepping", two_and_a_half, "Tab Tab Up Up text:4 click:close", kKeeps},
      {"Alt+C after typing above the range", two_and_a_half, "Tab Tab type:{above} Alt+C", kKeeps},
      {"Alt+F4", two_and_a_half, "Alt+F4", kKeeps},
      {"Enter while Cancel has the focus", two_and_a_half, "Tab focus:Cancel Enter", kKeeps},
      {"Escape at once above the range", Whole(high + 3), "text:{max} Escape", kKeeps},

      // The focus: on OK at opening, then in tab order OK, Cancel, the field, OK, with the
      // field's text selected when the keyboard brings the focus; a click puts the caret.
      {"Tab order", Whole(4),
       "focus:OK Tab focus:Cancel Tab focus:field selected Tab focus:OK Tab focus:Cancel Escape",
       kKeeps},
      {"Shift+Tab order", Whole(4),
       "Shift+Tab focus:field selected Shift+Tab focus:Cancel Shift+Tab focus:OK Escape", kKeeps},
      {"a click in the field", Whole(4), "click:field focus:field caret Escape", kKeeps},
  };
  for (const Script& s : scripts)
    Play(s);
}

// The decimal separator that the field takes is the user's own: with "," it is "," and a "."
// beeps. The user's setting is put back at once.
void TestRegionalSeparator() {
  char before[8] = ".";
  GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, before, sizeof before);
  if (!ok(SetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, ","),
          "the decimal separator cannot be set")) {
    return;
  }
  Play({"\",\" as the separator", Whole(7),
        "Tab Tab 1 , 5 text:1,5 beeps:0 . text:1,5 beeps:1 Enter", Stores(g_field.MinValue)});
  SetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, before);
}

// ---------------------------------------------------------------------------------------------
// Where the dialog stands and what it is made of, at the screen's resolution (the layout is
// drawn for 96 pixels per inch and scales with the resolution).

int Scaled(int pixels, int dpi) { return (pixels * dpi + 48) / 96; }

bool IsRect(HWND window, HWND parent, int left, int top, int width, int height, int dpi,
            const char* name) {
  RECT r;
  GetWindowRect(window, &r);
  MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&r), 2);
  RECT want = {Scaled(left, dpi), Scaled(top, dpi), 0, 0};
  want.right = want.left + Scaled(width, dpi);
  want.bottom = want.top + Scaled(height, dpi);
  return ok(GetParent(window) == parent && EqualRect(&r, &want),
            "%d dpi: %s at %ld,%ld %ldx%ld in its parent, expected %ld,%ld %ldx%ld", dpi, name,
            r.left, r.top, r.right - r.left, r.bottom - r.top, want.left, want.top,
            want.right - want.left, want.bottom - want.top);
}

DWORD WINAPI Measure(void* param) {
  int dpi = *static_cast<int*>(param);
  dialog::Windows w;
  WaitForOpen(std::to_string(dpi) + " dpi", &w);
  RECT client, frame;
  GetClientRect(w.form, &client);
  GetWindowRect(w.form, &frame);
  ok(client.right == Scaled(209, dpi) && client.bottom == Scaled(118, dpi),
     "%d dpi: client area %ldx%ld", dpi, client.right, client.bottom);
  int dx = frame.left + frame.right - GetSystemMetrics(SM_CXSCREEN);
  int dy = frame.top + frame.bottom - GetSystemMetrics(SM_CYSCREEN);
  ok(dx >= -1 && dx <= 1 && dy >= -1 && dy <= 1, "%d dpi: not centred: %ld,%ld to %ld,%ld", dpi,
     frame.left, frame.top, frame.right, frame.bottom);
  IsRect(w.group, w.form, 8, 8, 193, 65, dpi, "GroupBox1");
  IsRect(w.field, w.group, 56, 24, 81, 22, dpi, "SpinEdit1");
  IsRect(w.ok, w.form, 47, 84, 75, 25, dpi, "OKBtn");
  IsRect(w.cancel, w.form, 127, 84, 75, 25, dpi, "CancelBtn");

  // The arrows at the field's right end, inside its frame.
  RECT arrows, field;
  GetWindowRect(w.arrows, &arrows);
  GetClientRect(w.field, &field);
  MapWindowPoints(w.field, HWND_DESKTOP, reinterpret_cast<POINT*>(&field), 2);
  ok(arrows.right == field.right && arrows.top == field.top && arrows.bottom == field.bottom &&
         arrows.left > field.left,
     "%d dpi: the arrows at %ld,%ld to %ld,%ld, the field's inside %ld,%ld to %ld,%ld", dpi,
     arrows.left, arrows.top, arrows.right, arrows.bottom, field.left, field.top, field.right,
     field.bottom);

  ok(dialog::Text(w.form) == "Brovant USB UART", "%d dpi: title \"%s\"", dpi,
     dialog::Text(w.form).c_str());
  LONG style = GetWindowLongA(w.form, GWL_STYLE);
  ok((style & (WS_CAPTION | WS_SYSMENU)) == (WS_CAPTION | WS_SYSMENU) &&
         !(style & (WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_CHILD)),
     "%d dpi: the frame is not a fixed dialog frame with a close box only: style %08lx", dpi,
     style);
  ok(!GetWindow(w.form, GW_OWNER) && !GetParent(w.form), "%d dpi: the dialog has an owner", dpi);
  ok(dialog::Focus(g_host_thread) == w.ok, "%d dpi: the focus is not on OK", dpi);

  // The system's dialog font, in every control; none of the dialog's own.
  HGDIOBJ system_font = GetStockObject(DEFAULT_GUI_FONT);
  for (HWND control : {w.ok, w.cancel, w.group, w.field}) {
    ok(reinterpret_cast<HGDIOBJ>(SendMessageA(control, WM_GETFONT, 0, 0)) == system_font,
       "%d dpi: a control has a font of its own", dpi);
  }
  dialog::Press("Escape");
  dialog::WaitForClosed(w);
  return 0;
}

void TestGeometry() {
  HDC screen = GetDC(nullptr);
  int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  ExtendedValue area[model::kAreaSlotsWithMargin];
  Configure(area, Whole(0), &Measure, &dpi);
}

// The same at 144 pixels per inch, in a second process (Wine reads the resolution when a program
// starts).
void TestGeometryAt144Dpi(const char* self) {
  winetest::RunAtResolution(144, std::string("\"") + self + "\" --geometry-only");
}

// ---------------------------------------------------------------------------------------------
// While the dialog is open, the host thread's other visible, enabled top-level windows are
// disabled; afterwards they are enabled again, and the one that was active is active again.

struct Others {
  HWND enabled, disabled, hidden;  // the host thread's
  HWND elsewhere;                  // another thread's
};

HWND MakeWindow(const char* title, bool visible) {
  HWND w = CreateWindowExA(0, "Static", title, WS_OVERLAPPEDWINDOW, 10, 10, 200, 100, nullptr,
                           nullptr, GetModuleHandleA(nullptr), nullptr);
  if (visible) ShowWindow(w, SW_SHOWNOACTIVATE);
  return w;
}

DWORD WINAPI WatchOthers(void* param) {
  Others* o = static_cast<Others*>(param);
  o->elsewhere = MakeWindow("another thread's window", true);
  dialog::Windows w;
  WaitForOpen("others", &w);
  ok(!IsWindowEnabled(o->enabled), "others: an enabled window stays enabled");
  ok(!IsWindowEnabled(o->disabled), "others: a disabled window was enabled");
  ok(IsWindowEnabled(o->hidden), "others: a hidden window was disabled");
  ok(IsWindowEnabled(o->elsewhere), "others: another thread's window was disabled");
  ok(IsWindowEnabled(w.form), "others: the dialog itself is disabled");
  dialog::Press("Escape");
  dialog::WaitForClosed(w);
  ok(IsWindowEnabled(o->elsewhere), "others: another thread's window was disabled after all");
  DestroyWindow(o->elsewhere);
  return 0;
}

void TestOtherWindows() {
  Others o = {};
  o.enabled = MakeWindow("enabled", true);
  o.disabled = MakeWindow("disabled", true);
  EnableWindow(o.disabled, FALSE);
  o.hidden = MakeWindow("hidden", false);
  SetForegroundWindow(o.enabled);
  SetActiveWindow(o.enabled);
  ExtendedValue area[model::kAreaSlotsWithMargin];
  Configure(area, Whole(3), &WatchOthers, &o);
  CheckArea("others", area, Whole(3));
  ok(IsWindowEnabled(o.enabled), "others: an enabled window was left disabled");
  ok(!IsWindowEnabled(o.disabled), "others: a disabled window was enabled");
  ok(IsWindowEnabled(o.hidden), "others: a hidden window was disabled");
  ok(GetActiveWindow() == o.enabled, "others: the window that was active is not active again");
  for (HWND h : {o.enabled, o.disabled, o.hidden})
    DestroyWindow(h);
}

// ---------------------------------------------------------------------------------------------
// A dialog that cannot be made: Configure returns at once and leaves the slot, the thread's
// windows and their state as they were.

HWND WINAPI NoDialog(HINSTANCE, LPCDLGTEMPLATEA, HWND, DLGPROC, LPARAM) { return nullptr; }
HRSRC WINAPI NoResource(HMODULE, LPCSTR, LPCSTR) { return nullptr; }
HWND WINAPI NoArrows(DWORD ex_style, LPCSTR window_class, LPCSTR name, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     LPVOID param) {
  if (HIWORD(window_class) && lstrcmpiA(window_class, "msctls_updown32") == 0) return nullptr;
  return CreateWindowExA(ex_style, window_class, name, style, x, y, width, height, parent, menu,
                         instance, param);
}

BOOL CALLBACK CountWindow(HWND, LPARAM count) {
  ++*reinterpret_cast<int*>(count);
  return TRUE;
}

int ThreadWindows() {
  int count = 0;
  EnumThreadWindows(GetCurrentThreadId(), &CountWindow, reinterpret_cast<LPARAM>(&count));
  return count;
}

// Should a dialog open after all, it is reported and closed.
DWORD WINAPI ExpectNoDialog(void* name) {
  dialog::Windows w;
  if (dialog::WaitForOpen(g_host_thread, &w, 3000)) {
    ok(false, "%s: a dialog opened", static_cast<const char*>(name));
    dialog::Press("Escape");
    dialog::WaitForClosed(w);
  }
  return 0;
}

void TestCannotBeMade() {
  const struct {
    const char* name;
    const char* dll;
    const char* function;
    void* replacement;
  } cases[] = {
      {"no dialog window", "user32.dll", "CreateDialogIndirectParamA",
       reinterpret_cast<void*>(&NoDialog)},
      {"no arrows for the field", "user32.dll", "CreateWindowExA",
       reinterpret_cast<void*>(&NoArrows)},
      {"no form description", "kernel32.dll", "FindResourceA",
       reinterpret_cast<void*>(&NoResource)},
  };
  HWND host = MakeWindow("host window", true);
  for (const auto& c : cases) {
    void** slot = ImportSlot(c.dll, c.function);
    if (!ok(slot != nullptr, "%s: the DLL does not import %s", c.name, c.function)) continue;
    void* real = Patch(slot, c.replacement);
    int windows = ThreadWindows();
    ExtendedValue area[model::kAreaSlotsWithMargin];
    Configure(area, ext::kTwoAndAHalf, &ExpectNoDialog, const_cast<char*>(c.name));
    Patch(slot, real);
    CheckArea(c.name, area, ext::kTwoAndAHalf);
    ok(ThreadWindows() == windows, "%s: %d windows left over", c.name, ThreadWindows() - windows);
    ok(IsWindowEnabled(host), "%s: the host's window was left disabled", c.name);
  }
  DestroyWindow(host);
  // And the next call makes its dialog as usual.
  Play({"after the failures", Whole(6), "Tab Tab Up Enter", Stores(7)});
}

}  // namespace

int main(int argc, char** argv) {
  g_host_thread = GetCurrentThreadId();
  const char* missing = nullptr;
  if (!ok(LoadPlugin(kPluginFile, &g_plugin, &missing), "loading: %s is missing",
          missing ? missing : "?")) {
    return winetest::Finish("dialog");
  }
  if (!ok(LoadFieldSettings(), "the DLL's form description has no SpinEdit1 that reads")) {
    return winetest::Finish("dialog");
  }
  dialog::InstallInputSync();
  if (argc > 1 && std::strcmp(argv[1], "--geometry-only") == 0) {
    g_program = "dialog at the second resolution";
    TestGeometry();
    return winetest::Finish(g_program);
  }
  void** beep = ImportSlot("user32.dll", "MessageBeep");
  if (ok(beep != nullptr, "the DLL does not import MessageBeep")) {
    Patch(beep, reinterpret_cast<void*>(&CountBeep));
  }
  static const char* self = argv[0];
  int status = winetest::Run("dialog", argc, argv,
                             {{"geometry", TestGeometry},
                              {"what_reaches_DeviceNumber", TestWhatReachesDeviceNumber},
                              {"regional_separator", TestRegionalSeparator},
                              {"other_windows", TestOtherWindows},
                              {"cannot_be_made", TestCannotBeMade},
                              {"geometry_at_144_dpi", [] { TestGeometryAt144Dpi(self); }}});
  dialog::RemoveInputSync();
  return status;
}
