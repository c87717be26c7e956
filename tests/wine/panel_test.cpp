// usbuart-emu's front panel, as a user meets it: usbuart-emu --panel runs as a child process
// (its console on pipes) while this program plays the host in another process of the prefix,
// stepping the real DLL on board 0. What the host's inputs set is read back from the board's
// window (the controls' states, and the lamps' pixels on the screen); the switches show what a
// port reads, and nothing before it was read; the switches and choices are worked with the mouse
// and with the keyboard alone, through the X server (xdotool), and the next step reads what they
// set; typed commands move the panel, and the panel's commands show on the console in the typed
// words; several boards' windows each show whole where the screen holds them, and a closed one
// comes back when asked; the window keeps its controls apart and its texts whole at 96, 120 and
// 144 dpi; and each way of ending closes the windows and unplugs every board.
//
// Every case begins from a state it sets itself (a usbuart-emu of its own, or typed commands
// that put the ports as the case needs them), so that one click the X server or Wine lost fails
// that case alone.
#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "model/step.h"
#include "tests/pin_patterns.h"
#include "tests/wine/at_resolution.h"
#include "tests/wine/child_process.h"
#include "tests/wine/usbuart_emu_child.h"
#include "tests/wine/wine_test.h"
#include "tools/host/plugin_host.h"
#include "virtual-board/client/emu_client.h"
#include "virtual-board/usbuart-emu/panel_model.h"

namespace {

using emu_child::Emu;
using emu_child::kLineMs;
using emu_child::kRunMs;
using emu_child::NothingPlugged;
using emu_child::Tell;
using emu_child::WaitFor;
using model::Value;
using winetest::Child;

constexpr DWORD kShowMs = 5000;  // and its window to show what a step set

Plugin plugin;
const panel::Layout kLayout = panel::MakeLayout();

// --- usbuart-emu, its console

// --- the host, stepping the real DLL on board 0

struct Host {
  Value inputs[model::kInputs];
  Value outputs[model::kOutputs];
  Value area[model::kAreaSlots];
};

void Start(Host* h) {
  h->area[model::kDeviceNumber] = model::Store(0);
  CallEntry(plugin.SimStart(), 0, 0, Arg(h->area));
}

void Stop(Host* h) { CallEntry(plugin.SimStop(), 0, 0, Arg(h->area)); }

using pin_patterns::kMixed;
using pin_patterns::Pattern;

// One step with the pattern's inputs.
void Step(Host* h, const Pattern& p) {
  pin_patterns::SetInputs(p, h->inputs, [](int v) { return model::Store(v); });
  CallEntry(plugin.Calculate(), Arg(h->inputs), Arg(h->outputs), Arg(h->area));
}

// What the step's reads brought, as the outputs show it.
uint8_t Read(const Host& h, int port) {
  uint8_t byte = 0;
  for (int i = 0; i < (port ? 4 : 8); ++i)
    byte |= (model::Load(h.outputs[8 * port + i]) == 5.0L) << i;
  return byte;
}

// --- the board's window, read from outside

std::string Text(HWND w) {
  wchar_t text[512] = {};
  GetWindowTextW(w, text, 512);
  char utf8[1024] = {};
  WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, nullptr, nullptr);
  return utf8;
}

std::string ClassOf(HWND w) {
  char name[64] = {};
  GetClassNameA(w, name, sizeof name);
  return name;
}

std::string FirstWord(const std::string& s) { return s.substr(0, s.find(' ')); }

struct Panel {
  HWND window;
  DWORD thread;
  std::map<std::string, HWND> lights, bars, switches, choices;
  std::vector<HWND> all;  // every control, in the order made
};

BOOL CALLBACK Collect(HWND w, LPARAM param) {
  Panel* p = reinterpret_cast<Panel*>(param);
  if (GetParent(w) != p->window) return TRUE;
  p->all.push_back(w);
  const std::string cls = ClassOf(w), text = Text(w);
  const LONG style = GetWindowLongW(w, GWL_STYLE);
  if (lstrcmpiA(cls.c_str(), "Static") == 0 && (style & SS_TYPEMASK) == SS_OWNERDRAW) {
    p->lights[FirstWord(text)] = w;
  } else if (lstrcmpiA(cls.c_str(), "msctls_progress32") == 0) {
    p->bars[FirstWord(text)] = w;
  } else if (lstrcmpiA(cls.c_str(), "Button") == 0 && (style & BS_TYPEMASK) == BS_3STATE) {
    p->switches[text] = w;
  } else if (lstrcmpiA(cls.c_str(), "Button") == 0 && (style & BS_TYPEMASK) == BS_CHECKBOX) {
    p->choices[text] = w;
  }
  return TRUE;
}

// Waits for board `board`'s window, shown, with its controls.
bool FindPanel(int board, Panel* p, DWORD timeout_ms = kLineMs) {
  const std::wstring title = L"Virtual board " + std::to_wstring(board);
  for (DWORD start = GetTickCount(); GetTickCount() - start < timeout_ms; Sleep(20)) {
    *p = Panel{};
    p->window = FindWindowW(nullptr, title.c_str());
    if (!p->window || !IsWindowVisible(p->window)) continue;
    p->thread = GetWindowThreadProcessId(p->window, nullptr);
    EnumChildWindows(p->window, &Collect, reinterpret_cast<LPARAM>(p));
    if (p->lights.size() == 24 && p->bars.size() == 12 && p->switches.size() == 12 &&
        p->choices.size() == 3) {
      return true;
    }
  }
  return ok(false,
            "no window \"Virtual board %d\" with its 24 lights, 12 bars, 12 switches and 3 "
            "choices",
            board);
}

int Dpi() {
  HDC screen = GetDC(nullptr);
  int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return dpi;
}

int Scaled(int pixels) { return MulDiv(pixels, Dpi(), panel::kLayoutDpi); }

RECT ScreenRect(HWND w) {
  RECT r;
  GetWindowRect(w, &r);
  return r;
}

// What a lamp shows on the screen, by the colour at its middle.
std::string LampOnScreen(HWND light) {
  const RECT r = ScreenRect(light);
  const int x = (r.left + r.right) / 2,
            y = r.top + Scaled(panel::kLampTop) + Scaled(panel::kLampSize) / 2;
  HDC screen = GetDC(nullptr);
  const COLORREF c = GetPixel(screen, x, y);
  ReleaseDC(nullptr, screen);
  if (c == GetSysColor(COLOR_BTNFACE)) return "not written";
  if (GetGValue(c) >= 150 && GetRValue(c) < 100) return "on";
  if (GetGValue(c) < 100 && GetRValue(c) < 100 && GetBValue(c) < 100) return "off";
  char text[32];
  std::snprintf(text, sizeof text, "colour %06lX", static_cast<unsigned long>(c));
  return text;
}

// Whether a check box's box is on the screen: its left edge, halfway down, is not the face.
bool BoxOnScreen(HWND box) {
  const RECT r = ScreenRect(box);
  HDC screen = GetDC(nullptr);
  const COLORREF a = GetPixel(screen, r.left, (r.top + r.bottom) / 2);
  const COLORREF b = GetPixel(screen, r.left + 1, (r.top + r.bottom) / 2);
  ReleaseDC(nullptr, screen);
  return a != GetSysColor(COLOR_BTNFACE) || b != GetSysColor(COLOR_BTNFACE);
}

// A switch or a choice: "on", "off", "on, dimmed"; a switch hidden, with the words in its place,
// "not read"; one the screen does not show though it stands there, so said.
std::string Checked(HWND w) {
  if (!IsWindowVisible(w)) return "not read";
  if (!BoxOnScreen(w)) return "not on the screen";
  const LRESULT s = SendMessageW(w, BM_GETCHECK, 0, 0);
  std::string text = s == BST_CHECKED ? "on" : s == BST_UNCHECKED ? "off" : "neither";
  return IsWindowEnabled(w) ? text : text + ", dimmed";
}

// The layout's control that a window's control was made from (the panel numbers them from 100).
const panel::Control* LayoutOf(HWND c) {
  const int i = GetDlgCtrlID(c) - 100;
  return i >= 0 && static_cast<size_t>(i) < kLayout.controls.size()
             ? &kLayout.controls[static_cast<size_t>(i)]
             : nullptr;
}

// The control of layout place `role`, port `port` (the not-read words, say).
HWND ControlOf(const Panel& p, panel::Role role, int port) {
  for (HWND c : p.all) {
    const panel::Control* k = LayoutOf(c);
    if (k && k->role == role && k->group == port) return c;
  }
  return nullptr;
}

// What the window should show, control by control: "W07" -> "on", "IS03" -> "255", "R00" ->
// "off, dimmed", "&Plugged" -> "on".
using Expected = std::map<std::string, std::string>;

// What the window shows of each control named in `want` that differs from it, one a line.
std::string Differences(const Panel& p, const Expected& want) {
  std::string out;
  for (const auto& [name, value] : want) {
    std::string shown, screen;
    if (p.lights.count(name)) {
      shown = Text(p.lights.at(name)).substr(name.size() + 1);
      screen = LampOnScreen(p.lights.at(name));
      if (screen != shown) shown += " (on the screen: " + screen + ")";
    } else if (p.bars.count(name)) {
      HWND bar = p.bars.at(name);
      const LRESULT at = SendMessageW(bar, PBM_GETPOS, 0, 0);
      // The number under it.
      const std::string number = Text(GetWindow(bar, GW_HWNDNEXT));
      shown = IsWindowEnabled(bar) ? std::to_string(at) : "not written";
      if (number != (IsWindowEnabled(bar) ? shown : "\xE2\x80\x93")) {
        shown += " (the number says " + number + ")";
      }
    } else if (p.switches.count(name)) {
      shown = Checked(p.switches.at(name));
    } else if (p.choices.count(name)) {
      shown = Checked(p.choices.at(name));
    } else if (name.rfind("not read ", 0) == 0) {
      // "not read 0": the words in place of port 0's switches.
      HWND words = ControlOf(p, panel::Role::kNotRead, name.back() - '0');
      shown = words ? "\"" + Text(words) + "\"" : "no such control";
    } else {
      shown = "no such control";
    }
    if (shown != value) out += "\n  " + name + ": " + shown + ", expected " + value;
  }
  return out;
}

// Waits until the window shows `want`; false, naming each difference, after kShowMs.
bool Shows(const Panel& p, const Expected& want, const char* when) {
  std::string differences;
  for (DWORD start = GetTickCount(); GetTickCount() - start < kShowMs; Sleep(20)) {
    differences = Differences(p, want);
    if (differences.empty()) return ok(true, "%s", when);
  }
  return ok(false, "%s: the window shows:%s", when, differences.c_str());
}

std::string OnOff(int bit) { return bit ? "on" : "off"; }

// What the window shows for a pattern the host stepped, both ports looping back.
Expected PinsOf(const Pattern& p) {
  Expected e;
  for (int g = 0; g < 2; ++g) {
    const std::string n = std::to_string(g);
    for (int i = 0; i < (g ? 4 : 8); ++i) {
      e["W" + n + std::to_string(i)] = OnOff(p.w[g] >> i & 1);
      e["PU" + n + std::to_string(i)] = OnOff(p.pu[g] >> i & 1);
      e["IS" + n + std::to_string(i)] = std::to_string(p.is[8 * g + i]);
      e["R" + n + std::to_string(i)] = OnOff(p.w[g] >> i & 1) + ", dimmed";
    }
    e["not read " + n] = "\"\"";
  }
  return e;
}

// The switches of `port` showing `byte`, movable or not.
void SwitchesShow(Expected* e, int port, uint8_t byte, bool movable) {
  for (int i = 0; i < (port ? 4 : 8); ++i) {
    (*e)["R" + std::to_string(port) + std::to_string(i)] =
        OnOff(byte >> i & 1) + (movable ? "" : ", dimmed");
  }
}

// --- input through the X server, as a user gives it

// xdotool, a program of the X server's world: Wine starts it but cannot wait for it, so it says
// that it is done by a file of its own, which this waits for.
bool Xdotool(const std::string& args) {
  static int count = 0;
  const std::string done =
      "/tmp/panel_test_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(++count);
  std::string command = "Z:\\bin\\sh -c \"/usr/bin/xdotool " + args + "; touch " + done + "\"";
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child = {};
  if (!ok(CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                         &startup, &child),
          "xdotool %s: error %lu", args.c_str(), GetLastError())) {
    return false;
  }
  CloseHandle(child.hProcess);
  CloseHandle(child.hThread);
  std::string flag = "Z:" + done;
  for (char& c : flag)
    c = c == '/' ? '\\' : c;
  for (DWORD start = GetTickCount(); GetTickCount() - start < kLineMs; Sleep(10)) {
    if (GetFileAttributesA(flag.c_str()) != INVALID_FILE_ATTRIBUTES)
      return DeleteFileA(flag.c_str());
  }
  return ok(false, "xdotool %s did not end", args.c_str());
}

// The cursor first, and the button once the cursor has stayed there: a click that follows a
// jump may land where the cursor was before.
void MoveTo(POINT at) {
  for (int still = 0, tries = 0; still < 5 && tries < 100; ++tries) {
    POINT now;
    GetCursorPos(&now);
    if (now.x == at.x && now.y == at.y) {
      ++still;
    } else {
      still = 0;
      Xdotool("mousemove " + std::to_string(at.x) + " " + std::to_string(at.y));
    }
    Sleep(20);
  }
}

void ClickAt(POINT at) {
  MoveTo(at);
  Xdotool("click 1");
}

// On a control where it is at rest: a window still being moved (its thread late with the moves
// the X server gave it) would take the click where the control no longer is.
void Click(HWND control) {
  RECT r = ScreenRect(control), was = {};
  for (int still = 0, tries = 0; still < 3 && tries < 100; ++tries, Sleep(30)) {
    was = r;
    r = ScreenRect(control);
    still = EqualRect(&was, &r) ? still + 1 : 0;
  }
  // On the box of a check box, at its left end.
  ClickAt(POINT{r.left + Scaled(6), (r.top + r.bottom) / 2});
}

bool InMoveLoop(DWORD thread) {
  GUITHREADINFO info = {};
  info.cbSize = sizeof info;
  return GetGUIThreadInfo(thread, &info) && (info.flags & GUI_INMOVESIZE);
}

HWND Focus(DWORD thread) {
  GUITHREADINFO info = {};
  info.cbSize = sizeof info;
  return GetGUIThreadInfo(thread, &info) ? info.hwndFocus : nullptr;
}

bool FocusOn(const Panel& p, HWND control, const char* name) {
  for (DWORD start = GetTickCount(); GetTickCount() - start < kShowMs; Sleep(20)) {
    if (Focus(p.thread) == control) return true;
  }
  return ok(false, "the focus is not on %s but on \"%s\"", name, Text(Focus(p.thread)).c_str());
}

// --- the tests

// What most tests start with: usbuart-emu --panel 0, a host that started the DLL on board 0 and
// stepped it with the mixed pattern, and board 0's window showing that step.
bool Begin(Child* emu, Host* h, Panel* p) {
  if (!emu_child::Start(emu, {"--panel", "0"})) return false;
  Start(h);
  Step(h, kMixed);
  return FindPanel(0, p) && Shows(*p, PinsOf(kMixed), "the mixed pattern");
}

// And end with: the host stops, and usbuart-emu ends at the end of its input, with exit code 0.
void End(Child* emu, Host* h) {
  Stop(h);
  ok(winetest::Finish(emu, kRunMs) == 0, "usbuart-emu's exit code: %s", emu->err_text.c_str());
}

// The host's inputs as the window shows them, for a table of patterns: on the lights (in words
// and on the screen), on the bars and their numbers, and on the switches of the ports, which
// loop back.
void TestShowsTheInputs() {
  Child emu;
  if (!emu_child::Start(&emu, {"--panel", "0"})) return;
  Panel p;
  if (FindPanel(0, &p)) {
    Expected nothing;
    for (const auto& [name, h] : p.lights)
      nothing[name] = "not written";
    for (const auto& [name, h] : p.bars)
      nothing[name] = "not written";
    for (const auto& [name, h] : p.switches)
      nothing[name] = "not read";
    nothing["not read 0"] = nothing["not read 1"] = "\"not read since plugged\"";
    Shows(p, nothing, "before the host wrote anything");
    Host h = {};
    Start(&h);
    for (const Pattern& pattern : pin_patterns::kPatterns) {
      Step(&h, pattern);
      Shows(p, PinsOf(pattern), pattern.name);
    }
    Stop(&h);
  }
  ok(winetest::Finish(&emu, kRunMs) == 0, "usbuart-emu's exit code: %s", emu.err_text.c_str());
}

// NtSuspendProcess and NtResumeProcess, which Wine has: a process held still while the X server
// queues its input, as a loaded machine may leave it.
using ProcessCall = LONG(WINAPI*)(HANDLE);
ProcessCall NtCall(const char* name) {
  return reinterpret_cast<ProcessCall>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll"), name)));
}

// The window moves by its title bar, dragged with the mouse, and goes on working where it was put;
// also when its thread takes the second half of the drag late (held still meanwhile), when the
// window is seen moving in steps after the pointer has stopped: the test waits for where it ends.
void TestDrag() {
  for (bool late : {false, true}) {
    winetest::Context context("%s", late ? "its thread late" : "on time");
    Child emu;
    Host h = {};
    Panel p;
    if (Begin(&emu, &h, &p)) {
      const RECT before = ScreenRect(p.window);
      const POINT title = {(before.left + before.right) / 2,
                           before.top + GetSystemMetrics(SM_CYCAPTION) / 2 + 2};
      MoveTo(title);
      // In steps, as a hand moves: Wine's move loop follows the pointer from move to move.
      std::string drag[2] = {"mousedown 1 sleep 0.3", ""};
      for (int step = 1; step <= 6; ++step) {
        drag[step > 3] += " mousemove " + std::to_string(title.x + 10 * step + (step == 6)) + " " +
                          std::to_string(title.y + 7 * step - 1) + " sleep 0.15";
      }
      Xdotool(drag[0]);
      if (late) NtCall("NtSuspendProcess")(emu.process.hProcess);
      Xdotool(drag[1] + " sleep 0.3 mouseup 1");
      if (late) NtCall("NtResumeProcess")(emu.process.hProcess);
      RECT after = ScreenRect(p.window);
      for (DWORD start = GetTickCount();
           (after.left - before.left != 61 || after.top - before.top != 41) &&
           GetTickCount() - start < kShowMs;
           Sleep(20)) {
        after = ScreenRect(p.window);
      }
      ok(after.left - before.left == 61 && after.top - before.top == 41,
         "dragged by 61,41, the window moved by %ld,%ld", after.left - before.left,
         after.top - before.top);
      // Where it was put, a click reaches the control under the pointer, once the window's
      // thread has left its move loop (a thread that was late may still be in it, and a click
      // then ends the move rather than reaching the control).
      for (DWORD start = GetTickCount(); InMoveLoop(p.thread) && GetTickCount() - start < kShowMs;
           Sleep(20)) {
      }
      Click(p.choices["Port &0 loops back"]);
      WaitFor(&emu, "board 0: port 0 reads 5A  (from the panel)");
    }
    End(&emu, &h);
  }
}

// The mouse: a loops-back choice unticked keeps what the port reads and frees its switches; a
// switch clicked sets its bit for the next read; loops back again reads what is written; a
// dimmed switch clicked does nothing. Each case puts the ports as it needs them with typed
// commands first, and sees the window show that, so that it depends on no click before it.
void TestMouse() {
  Child emu;
  Host h = {};
  Panel p;
  if (Begin(&emu, &h, &p)) {
    const struct {
      const char* name;
      const char* before;  // typed first (after both ports loop back), or nothing
      const char* control;
      const char* said;  // on the console; nothing: no command
      int port;
      uint8_t reads;  // the next read, the host writing kMixed
      bool loops_back;
    } cases[] = {
        {"port 1 loops back unticked", nullptr, "Port &1 loops back",
         "board 0: port 1 reads 03  (from the panel)", 1, 0x3, false},
        {"R13 clicked", "board 0 port 1 reads 0x03", "R13",
         "board 0: port 1 reads 0B  (from the panel)", 1, 0xB, false},
        {"R10 clicked", "board 0 port 1 reads 0x0B", "R10",
         "board 0: port 1 reads 0A  (from the panel)", 1, 0xA, false},
        {"port 1 loops back ticked", "board 0 port 1 reads 0x0A", "Port &1 loops back",
         "board 0: port 1 reads back what is written  (from the panel)", 1, 0x3, true},
        {"port 0 loops back unticked", nullptr, "Port &0 loops back",
         "board 0: port 0 reads 5A  (from the panel)", 0, 0x5A, false},
        {"R00 clicked", "board 0 port 0 reads 0x5A", "R00",
         "board 0: port 0 reads 5B  (from the panel)", 0, 0x5B, false},
        {"R07 clicked", "board 0 port 0 reads 0x5B", "R07",
         "board 0: port 0 reads DB  (from the panel)", 0, 0xDB, false},
        {"port 0 loops back ticked", "board 0 port 0 reads 0xDB", "Port &0 loops back",
         "board 0: port 0 reads back what is written  (from the panel)", 0, 0x5A, true},
        {"a dimmed switch clicked", nullptr, "R00", nullptr, 0, 0x5A, true},
    };
    for (const auto& c : cases) {
      winetest::Context context("%s", c.name);
      // The case's own start: both ports loop back, then what it needs, shown on the window.
      Tell(&emu, "board 0 port 0 loops back", "board 0: port 0 reads back what is written");
      Tell(&emu, "board 0 port 1 loops back", "board 0: port 1 reads back what is written");
      Expected start = PinsOf(kMixed);
      if (c.before) {
        Tell(&emu, c.before, "board 0: port " + std::to_string(c.port) + " reads ");
        const uint8_t byte =
            static_cast<uint8_t>(std::strtoul(std::strrchr(c.before, ' ') + 1, nullptr, 0));
        SwitchesShow(&start, c.port, byte, true);
        start[c.port ? "Port &1 loops back" : "Port &0 loops back"] = "off";
      }
      Step(&h, kMixed);
      if (!Shows(p, start, "before the click")) continue;
      const size_t mark = emu.out_text.size();
      Click(p.switches.count(c.control) ? p.switches[c.control] : p.choices[c.control]);
      if (c.said && !WaitFor(&emu, c.said)) continue;
      Step(&h, kMixed);
      ok(Read(h, c.port) == c.reads, "port %d read %02X, expected %02X", c.port, Read(h, c.port),
         c.reads);
      Expected e;
      e[c.port ? "Port &1 loops back" : "Port &0 loops back"] = OnOff(c.loops_back);
      SwitchesShow(&e, c.port, c.reads, !c.loops_back);
      Shows(p, e, c.name);
      if (!c.said) {
        Sleep(300);
        ok(emu.out_text.find("(from the panel)", mark) == std::string::npos,
           "it made a command: %s", emu.out_text.substr(mark).c_str());
      }
    }
  }
  End(&emu, &h);
}

// The switches of a fresh board read without a write show what its ports read (00), not a tick;
// before any read, and after the board is plugged again, no switch, and words that say so.
void TestReadsWithoutWrites() {
  Child emu;
  if (!emu_child::Start(&emu, {"--panel", "0"})) return;
  Panel p;
  if (FindPanel(0, &p)) {
    auto read_both = [&emu] {
      // A client of its own, which only reads.
      HANDLE board = CreateFileA("\\\\.\\usbuart_0", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
      if (!ok(board != INVALID_HANDLE_VALUE, "opening board 0: error %lu", GetLastError())) return;
      for (BYTE port = 0; port < 2; ++port) {
        BYTE request[3] = {20, port, 0}, answer[3] = {};
        DWORD n = 0;
        ok(DeviceIoControl(board, EMU_BOARD_REQUEST_CODE, request, 3, answer, 3, &n, nullptr) &&
               n == 3 && answer[1] == 0,
           "port %u read %02X (%lu bytes)", port, answer[1], n);
      }
      CloseHandle(board);
      WaitFor(&emu, "close");
    };
    Expected unread, zeros;
    for (const auto& [name, h] : p.switches) {
      unread[name] = "not read";
      zeros[name] = "off, dimmed";
    }
    unread["not read 0"] = unread["not read 1"] = "\"not read since plugged\"";
    zeros["not read 0"] = zeros["not read 1"] = "\"\"";
    Shows(p, unread, "before any read");
    read_both();
    Shows(p, zeros, "both ports read, nothing written");
    Tell(&emu, "board 0 absent", "board 0 absent");
    Tell(&emu, "board 0 plugged", "board 0 plugged");
    Shows(p, unread, "plugged again");
    Tell(&emu, "board 0 port 0 reads 0xFF", "board 0: port 0 reads FF");
    Expected ff = unread;
    SwitchesShow(&ff, 0, 0xFF, true);
    ff["not read 0"] = "\"\"";
    Shows(p, ff, "port 0 reads FF");
    Tell(&emu, "board 0 port 0 loops back", "board 0: port 0 reads back what is written");
    Shows(p, unread, "port 0 loops back again, not read since it was plugged");
    read_both();
    Shows(p, zeros, "read again");
  }
  ok(winetest::Finish(&emu, kRunMs) == 0, "usbuart-emu's exit code: %s", emu.err_text.c_str());
}

// The keyboard alone: the window opens active with the focus on its first control that takes
// it; Space flips it, Tab and Shift+Tab go through the controls that can be moved, the access
// keys reach the choices.
void TestKeyboard() {
  Child emu;
  Host h = {};
  Panel p;
  if (Begin(&emu, &h, &p)) {
    ok(GetForegroundWindow() == p.window, "the window is not the active one");
    FocusOn(p, p.choices["Port &0 loops back"], "Port 0 loops back, the first that can move");
    const struct {
      const char* keys;
      const char* focus;  // where the focus is afterwards
      const char* said;   // on the console, or nothing
      uint8_t r0;         // the next read of port 0
    } cases[] = {
        {"space", "Port &0 loops back", "board 0: port 0 reads 5A  (from the panel)", 0x5A},
        {"shift+Tab", "R00", nullptr, 0x5A},
        {"space", "R00", "board 0: port 0 reads 5B  (from the panel)", 0x5B},
        {"shift+Tab shift+Tab shift+Tab space", "R03", "board 0: port 0 reads 53  (from the panel)",
         0x53},
        {"Tab Tab Tab Tab", "Port &0 loops back", nullptr, 0x53},
        {"alt+0", "Port &0 loops back",
         "board 0: port 0 reads back what is written  (from the panel)", 0x5A},
        {"alt+p", "&Plugged", "board 0 absent  (from the panel)", 0x5A},
        {"alt+p", "&Plugged", "board 0 plugged  (from the panel)", 0x5A},
    };
    for (const auto& c : cases) {
      winetest::Context context("%s", c.keys);
      Xdotool(std::string("key --delay 50 ") + c.keys);
      if (c.said) WaitFor(&emu, c.said);
      HWND focus = p.switches.count(c.focus) ? p.switches[c.focus] : p.choices[c.focus];
      FocusOn(p, focus, c.focus);
      if (std::strstr(c.keys, "alt+p")) continue;  // the host's handle went with the pull
      Step(&h, kMixed);
      ok(Read(h, 0) == c.r0, "port 0 read %02X, expected %02X", Read(h, 0), c.r0);
    }
    // Enter and Escape, as in a dialog, close nothing.
    Xdotool("key Return Escape");
    Sleep(300);
    ok(IsWindowVisible(p.window), "Enter or Escape closed the window");
  }
  End(&emu, &h);
}

// The monitor's lines for board 0 since `from` characters of its output: what follows the
// time, board and handle columns.
std::vector<std::string> Requests(const std::string& out, size_t from) {
  std::vector<std::string> shown;
  for (const std::string& line : winetest::Lines(out.substr(from))) {
    double time = 0;
    int b = -1, consumed = 0;
    unsigned handle = 0;
    if (std::sscanf(line.c_str(), "%lf %d #%u %n", &time, &b, &handle, &consumed) == 3 && b == 0) {
      shown.push_back(line.substr(static_cast<size_t>(consumed)));
    }
  }
  return shown;
}

// Pulled from the panel, the host's requests fail as after a typed `board 0 absent`; plugged
// back from it, the host's next start opens the board again.
void TestPullAndPlugBack() {
  Child emu;
  if (!emu_child::Start(&emu, {"--panel", "0"})) return;
  Panel p;
  if (FindPanel(0, &p)) {
    Host h = {};
    std::vector<std::string> failures[2];
    for (int from_panel = 0; from_panel < 2; ++from_panel) {
      winetest::Context context(from_panel ? "pulled from the panel" : "typed board 0 absent");
      Start(&h);
      Step(&h, kMixed);
      if (from_panel) {
        Click(p.choices["&Plugged"]);
        WaitFor(&emu, "board 0 absent  (from the panel)");
        Shows(p, {{"&Plugged", "off"}}, "pulled");
      } else {
        winetest::WriteLine(&emu, "board 0 absent");
        WaitFor(&emu, "board 0 absent");
      }
      const size_t mark = emu.out_taken;
      Step(&h, kMixed);
      WaitFor(&emu, "port1->");
      failures[from_panel] = Requests(emu.out_text, mark);
      if (from_panel) {
        Click(p.choices["&Plugged"]);
        WaitFor(&emu, "board 0 plugged  (from the panel)");
        Shows(p, {{"&Plugged", "on"}, {"W00", "not written"}}, "plugged back");
      } else {
        winetest::WriteLine(&emu, "board 0 plugged");
        WaitFor(&emu, "board 0 plugged");
      }
      Stop(&h);
      WaitFor(&emu, "close");
      Start(&h);
      WaitFor(&emu, "open");
      Step(&h, kMixed);
      ok(Read(h, 0) == 0x5A, "after the next start port 0 read %02X", Read(h, 0));
      Shows(p, PinsOf(kMixed), "after the next start");
      Stop(&h);
    }
    ok(failures[0] == failures[1] && failures[1].size() == 2 &&
           failures[1][0] == "port0->  failed: The device is not connected. (error 1167)",
       "after a typed pull: %s, %s; after a pull from the panel: %s, %s",
       failures[0].empty() ? "" : failures[0][0].c_str(),
       failures[0].size() < 2 ? "" : failures[0][1].c_str(),
       failures[1].empty() ? "" : failures[1][0].c_str(),
       failures[1].size() < 2 ? "" : failures[1][1].c_str());
  }
  ok(winetest::Finish(&emu, kRunMs) == 0, "usbuart-emu's exit code: %s", emu.err_text.c_str());
}

// Typed commands move the panel: the switches, the loops-back choices and the plugged one; a
// board plugged by a command gets a window of its own.
void TestTypedCommandsMoveThePanel() {
  Child emu;
  Host h = {};
  Panel p;
  if (Begin(&emu, &h, &p)) {
    const struct {
      const char* command;
      const char* said;
      Expected shows;
    } cases[] = {
        {"board 0 port 0 reads 0xA5", "board 0: port 0 reads A5", {{"Port &0 loops back", "off"}}},
        {"board 0 port 1 reads 12", "board 0: port 1 reads 0C", {{"Port &1 loops back", "off"}}},
        {"board 0 port 0 loops back",
         "board 0: port 0 reads back what is written",
         {{"Port &0 loops back", "on"}}},
        {"board 0 absent", "board 0 absent", {{"&Plugged", "off"}}},
        {"board 0 plugged", "board 0 plugged", {{"&Plugged", "on"}, {"W01", "not written"}}},
    };
    Expected e = PinsOf(kMixed);
    for (const auto& c : cases) {
      winetest::WriteLine(&emu, c.command);
      WaitFor(&emu, c.said);
      for (const auto& [name, value] : c.shows)
        e[name] = value;
      if (std::string(c.command) == "board 0 port 0 reads 0xA5") SwitchesShow(&e, 0, 0xA5, true);
      if (std::string(c.command) == "board 0 port 1 reads 12") SwitchesShow(&e, 1, 0xC, true);
      if (std::string(c.command) == "board 0 port 0 loops back") SwitchesShow(&e, 0, 0x5A, false);
      if (std::string(c.command) == "board 0 plugged") {
        for (auto& [name, value] : e) {
          if (name[0] == 'W' || name[0] == 'I' || (name[0] == 'P' && name[1] == 'U')) {
            value = "not written";
          }
        }
        SwitchesShow(&e, 1, 0xC, true);
        for (int i = 0; i < 8; ++i)
          e["R0" + std::to_string(i)] = "not read";
        e["not read 0"] = "\"not read since plugged\"";
      }
      Shows(p, e, c.command);
    }
    winetest::WriteLine(&emu, "board 5 plugged");
    WaitFor(&emu, "board 5 plugged");
    Panel five;
    if (FindPanel(5, &five)) Shows(five, {{"&Plugged", "on"}, {"W00", "not written"}}, "board 5");
  }
  End(&emu, &h);
}

// While a host steps as fast as it goes, the window answers at once, takes a click, and counts
// every request the monitor counts.
struct Busy {
  Host host;
  volatile LONG stop;
  long steps;
};

DWORD WINAPI StepFlatOut(void* param) {
  Busy* b = static_cast<Busy*>(param);
  while (!b->stop) {
    Step(&b->host, kMixed);
    ++b->steps;
  }
  return 0;
}

void TestBusyHost() {
  Child emu;
  if (!emu_child::Start(&emu, {"--panel", "0"})) return;
  Panel p;
  if (FindPanel(0, &p)) {
    Busy busy = {};
    Start(&busy.host);
    HANDLE stepping = CreateThread(nullptr, 0, &StepFlatOut, &busy, 0, nullptr);
    Sleep(500);
    DWORD_PTR result = 0;
    ok(SendMessageTimeoutW(p.window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, kShowMs, &result) != 0,
       "the window does not answer while the host steps");
    Click(p.choices["Port &1 loops back"]);
    WaitFor(&emu, "board 0: port 1 reads 03  (from the panel)");
    Shows(p, {{"Port &1 loops back", "off"}, {"R10", "on"}, {"R13", "off"}},
          "clicked while the host steps");
    Sleep(500);
    busy.stop = 1;
    WaitForSingleObject(stepping, INFINITE);
    CloseHandle(stepping);
    Stop(&busy.host);
    WaitFor(&emu, "close");
    const std::string count =
        "Requests: " + std::to_string(18 + 2 * (busy.steps - 1)) + ", 0 failed";
    std::string shown;
    for (DWORD start = GetTickCount(); GetTickCount() - start < kShowMs; Sleep(20)) {
      shown.clear();
      for (HWND c : p.all) {
        if (Text(c).rfind("Requests: ", 0) == 0) shown = Text(c);
      }
      if (shown == count) break;
    }
    ok(shown == count, "after %ld steps the window says \"%s\", expected \"%s\"", busy.steps,
       shown.c_str(), count.c_str());
  }
  ok(winetest::Finish(&emu, kRunMs) == 0, "usbuart-emu's exit code: %s", emu.err_text.c_str());
}

// Closing a board's window hides it and unplugs nothing: the host goes on, and so does
// usbuart-emu, which says so.
void TestClosingAWindow() {
  Child emu;
  if (!emu_child::Start(&emu, {"--panel", "0", "1"})) return;
  Panel p[2];
  if (FindPanel(0, &p[0]) && FindPanel(1, &p[1])) {
    const char* said[2] = {"board 0's window closed; the board stays as it is",
                           "board 1's window closed; the board stays as it is, and usbuart-emu "
                           "goes on here"};
    for (int b = 0; b < 2; ++b) {
      winetest::Context context("board %d's window", b);
      // Its close box, as the frame reports it.
      const RECT r = ScreenRect(p[b].window);
      const int y = r.top + GetSystemMetrics(SM_CYFIXEDFRAME) + GetSystemMetrics(SM_CYCAPTION) / 2;
      int x = r.right - 1;
      while (x > r.left && SendMessageW(p[b].window, WM_NCHITTEST, 0, MAKELPARAM(x, y)) != HTCLOSE)
        --x;
      SetForegroundWindow(p[b].window);
      ClickAt(POINT{x - Scaled(4), y});
      WaitFor(&emu, said[b]);
      ok(!IsWindowVisible(p[b].window), "still shown");
    }
    Host h = {};
    Start(&h);
    Step(&h, kMixed);
    ok(Read(h, 0) == 0x5A, "with the windows closed, port 0 read %02X", Read(h, 0));
    Stop(&h);
    WaitFor(&emu, "close");
    // Asked for, a closed window comes back where it was, showing the board as it is now; a board
    // that had none gets one; a board that is none is refused in words.
    const RECT was = ScreenRect(p[0].window);
    Tell(&emu, "board 0 window", "board 0's window shown");
    Panel back;
    if (FindPanel(0, &back)) {
      const RECT now = ScreenRect(back.window);
      ok(back.window == p[0].window && EqualRect(&was, &now), "another window, or elsewhere");
      Shows(back, {{"W01", "on"}, {"R01", "on, dimmed"}, {"&Plugged", "on"}}, "shown again");
    }
    Tell(&emu, "board 7 window", "board 7's window shown");
    Panel seven;
    if (FindPanel(7, &seven)) Shows(seven, {{"&Plugged", "off"}}, "board 7, not plugged");
    winetest::WriteLine(&emu, "board 16 window");
    WaitFor(&emu, "\"board 16 window\": boards are numbered 0 to 15; no window shown", true);
  }
  ok(winetest::Finish(&emu, kRunMs) == 0, "usbuart-emu's exit code: %s", emu.err_text.c_str());
  ok(emu.out_text.find("board 0: 1 open, 18 requests") != std::string::npos, "its summary: %s",
     emu.out_text.c_str());
  // Without --panel there is no window to show.
  Child plain;
  if (!emu_child::Start(&plain, {"0"})) return;
  winetest::WriteLine(&plain, "board 0 window");
  WaitFor(&plain, "there are no windows without --panel", true);
  ok(winetest::Finish(&plain, kRunMs) == 0, "usbuart-emu's exit code: %s", plain.err_text.c_str());
}

// Several boards' windows at this resolution: placed as the panel's rule says for this screen's
// work area and the window's size with its frame, inside the screen, and each showing its title
// bar: whole, none on another, where the screen holds them.
void TestPlaces() {
  const int dpi = Dpi();
  winetest::Context context("%d dpi", dpi);
  Child emu;
  if (!emu_child::Start(&emu, {"--panel", "0", "1", "2"})) return;
  Panel p[3];
  if (FindPanel(0, &p[0]) && FindPanel(1, &p[1]) && FindPanel(2, &p[2])) {
    RECT area;
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    const RECT first = ScreenRect(p[0].window);
    const int width = first.right - first.left, height = first.bottom - first.top;
    const std::vector<panel::Point> places =
        panel::Places(3, area.left, area.top, area.right - area.left, area.bottom - area.top, width,
                      height, Scaled(8), GetSystemMetrics(SM_CYCAPTION) + Scaled(8));
    const bool holds = (area.right - area.left) >= 3 * width + 4 * Scaled(8) ||
                       (area.bottom - area.top) >= 3 * height + 4 * Scaled(8);
    for (int b = 0; b < 3; ++b) {
      const RECT r = ScreenRect(p[b].window);
      ok(r.left == places[b].x && r.top == places[b].y, "board %d's window at %ld,%ld, not %d,%d",
         b, r.left, r.top, places[b].x, places[b].y);
      ok(r.top >= area.top && r.left >= area.left, "board %d's window beyond the screen", b);
      // The start of its title bar, where its title stands, is its own, once the windows have
      // come to their order (the first in front, after the others were shown).
      const POINT title = {r.left + Scaled(40), r.top + GetSystemMetrics(SM_CYCAPTION) / 2 + 2};
      bool own = false;
      for (DWORD start = GetTickCount();
           !(own = GetAncestor(WindowFromPoint(title), GA_ROOT) == p[b].window) &&
           GetTickCount() - start < kShowMs;
           Sleep(20)) {
      }
      ok(own, "board %d's title bar is under another window", b);
      for (int other = b + 1; holds && other < 3; ++other) {
        RECT overlap;
        const RECT o = ScreenRect(p[other].window);
        ok(!IntersectRect(&overlap, &r, &o), "boards %d and %d on one another", b, other);
      }
    }
  }
  ok(winetest::Finish(&emu, kRunMs) == 0, "usbuart-emu's exit code: %s", emu.err_text.c_str());
}

// Each way of ending, with windows open: they close, every board is unplugged, and the run
// ends as without them.
void TestEnds() {
  enum How { kEndOfInput, kCtrlD, kCtrlC, kTime };
  const struct {
    const char* name;
    How how;
    std::vector<std::string> args;
    const char* said;
  } cases[] = {
      {"end of input", kEndOfInput, {"--panel", "0", "3"}, "ended by the end of the input"},
      {"Ctrl+D", kCtrlD, {"0", "--panel", "3"}, "ended by the end of the input"},
      {"Ctrl+C", kCtrlC, {"0", "3", "--panel"}, "ended by Ctrl+C"},
      {"--for", kTime, {"--panel", "0", "3", "--for", "3"}, "ended by the time given"},
  };
  for (const auto& k : cases) {
    winetest::Context context("%s", k.name);
    Child emu;
    if (!emu_child::Start(&emu, k.args, k.how == kCtrlC)) continue;
    Panel p[2];
    const bool shown = FindPanel(0, &p[0]) && FindPanel(3, &p[1]);
    if (k.how == kEndOfInput) winetest::CloseInput(&emu);
    if (k.how == kCtrlD) winetest::WriteLine(&emu, "\x04\r");
    if (k.how == kCtrlC) ok(winetest::CtrlC(emu), "Ctrl+C: error %lu", GetLastError());
    // --for: the input stays open, and the time ends the run.
    const bool ended = WaitForSingleObject(emu.process.hProcess, kRunMs) == WAIT_OBJECT_0;
    const DWORD code = winetest::Finish(&emu, kRunMs);
    ok(ended && code == 0, "exit code %lu: %s", code, emu.err_text.c_str());
    ok(emu.out_text.find(k.said) != std::string::npos &&
           emu.out_text.find("board 3: 0 opens, 0 requests, 0 closes, 0 failed") !=
               std::string::npos,
       "its last lines: %s", emu.out_text.c_str());
    if (shown) {
      ok(!IsWindow(p[0].window) && !IsWindow(p[1].window), "a window is left");
    }
    NothingPlugged(k.name);
  }
}

// ---------------------------------------------------------------------------------------------
// The window at this program's resolution: the layout scaled to it, every control inside the
// window and inside its box, none on another, every text whole in the system's dialog font.

bool Within(const RECT& outer, const RECT& r) {
  return r.left >= outer.left && r.top >= outer.top && r.right <= outer.right &&
         r.bottom <= outer.bottom;
}

void TestGeometry() {
  const int dpi = Dpi();
  winetest::Context context("%d dpi", dpi);
  Child emu;
  Host h = {};
  Panel p;
  if (Begin(&emu, &h, &p)) {
    // Longer numbers.
    for (int i = 0; i < 600; ++i)
      Step(&h, kMixed);
    RECT client;
    GetClientRect(p.window, &client);
    ok(client.right == Scaled(kLayout.width) && client.bottom == Scaled(kLayout.height),
       "client area %ldx%ld, the layout scaled %dx%d", client.right, client.bottom,
       Scaled(kLayout.width), Scaled(kLayout.height));
    const LONG style = GetWindowLongW(p.window, GWL_STYLE);
    ok((style & (WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX)) ==
               (WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX) &&
           !(style & (WS_THICKFRAME | WS_CHILD)),
       "not a fixed frame with a title bar, a close box and a minimise box: style %08lx", style);
    HDC dc = GetDC(p.window);
    HGDIOBJ font = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    std::vector<std::pair<RECT, std::string>> placed, boxes;
    std::vector<const panel::Control*> made;  // of `placed`
    for (HWND c : p.all) {
      RECT r;
      GetWindowRect(c, &r);
      MapWindowPoints(HWND_DESKTOP, p.window, reinterpret_cast<POINT*>(&r), 2);
      const std::string cls = ClassOf(c), text = Text(c);
      const LONG s = GetWindowLongW(c, GWL_STYLE);
      const bool box = lstrcmpiA(cls.c_str(), "Button") == 0 && (s & BS_TYPEMASK) == BS_GROUPBOX;
      const std::string name = text.empty() ? cls : text;
      ok(Within(client, r), "%s outside the window", name.c_str());
      (box ? boxes : placed).push_back({r, name});
      if (!box) made.push_back(LayoutOf(c));
      // Its text whole: a check box's beside its box, a light's its name above the lamp.
      std::wstring wide(text.size() + 1, L'\0');
      wide.resize(static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &wide[0],
                                                          static_cast<int>(wide.size())) -
                                      1));
      if ((s & SS_TYPEMASK) == SS_OWNERDRAW && lstrcmpiA(cls.c_str(), "Static") == 0) {
        wide = wide.substr(0, wide.find(L' '));
      }
      if (lstrcmpiA(cls.c_str(), "msctls_progress32") == 0) continue;
      std::wstring shown;
      for (wchar_t ch : wide) {
        if (ch != L'&') shown += ch;
      }
      SIZE extent = {};
      GetTextExtentPoint32W(dc, shown.c_str(), static_cast<int>(shown.size()), &extent);
      const int room =
          static_cast<int>(r.right - r.left) - (box ? Scaled(16)
                                                : lstrcmpiA(cls.c_str(), "Button") == 0
                                                    ? GetSystemMetrics(SM_CXMENUCHECK) + Scaled(4)
                                                    : 0);
      ok(extent.cx <= room && extent.cy <= r.bottom - r.top,
         "\"%s\" is %ldx%ld, its control %ldx%ld: cut off", text.c_str(), extent.cx, extent.cy,
         r.right - r.left, r.bottom - r.top);
    }
    SelectObject(dc, font);
    ReleaseDC(p.window, dc);
    for (size_t i = 0; i < placed.size(); ++i) {
      RECT overlap;
      for (size_t j = i + 1; j < placed.size(); ++j) {
        // A port's switches and the words in their place show in turn.
        const bool in_turn = made[i] && made[j] && made[i]->kind == panel::Kind::kSwitch &&
                             made[j]->role == panel::Role::kNotRead &&
                             made[i]->group == made[j]->group;
        ok(in_turn || !IntersectRect(&overlap, &placed[i].first, &placed[j].first),
           "\"%s\" on \"%s\"", placed[i].second.c_str(), placed[j].second.c_str());
      }
      // Inside one box, clear of its frame and caption, or outside them all.
      int inside = 0;
      for (const auto& [b, name] : boxes) {
        RECT in = {b.left + 2, b.top + Scaled(15), b.right - 2, b.bottom - 2};
        inside += Within(in, placed[i].first);
        ok(Within(in, placed[i].first) || !IntersectRect(&overlap, &b, &placed[i].first),
           "\"%s\" on the frame of \"%s\"", placed[i].second.c_str(), name.c_str());
      }
      ok(inside <= 1, "\"%s\" in %d boxes", placed[i].second.c_str(), inside);
    }
  }
  End(&emu, &h);
}

// The same at another resolution, in a second process (Wine reads the resolution when a program
// starts), which starts its own usbuart-emu.
void TestGeometryAt(DWORD dpi, const char* self) {
  winetest::RunAtResolution(dpi,
                            std::string("\"") + self + "\" --geometry-at " + std::to_string(dpi));
}

}  // namespace

int main(int argc, char** argv) {
  const char* missing = nullptr;
  if (!ok(LoadPlugin(kPluginFile, &plugin, &missing), "loading: %s is missing",
          missing ? missing : "nothing")) {
    return winetest::Finish("panel");
  }
  if (argc > 2 && std::strcmp(argv[1], "--geometry-at") == 0) {
    ok(Dpi() == std::atoi(argv[2]), "the screen has %d dpi, not %s", Dpi(), argv[2]);
    TestGeometry();
    TestPlaces();
    return winetest::Finish("panel at another resolution");
  }
  static const char* self = argv[0];
  return winetest::Run("panel", argc, argv,
                       {{"shows_the_inputs", TestShowsTheInputs},
                        {"reads_without_writes", TestReadsWithoutWrites},
                        {"drag", TestDrag},
                        {"mouse", TestMouse},
                        {"keyboard", TestKeyboard},
                        {"pull_and_plug_back", TestPullAndPlugBack},
                        {"typed_commands_move_the_panel", TestTypedCommandsMoveThePanel},
                        {"busy_host", TestBusyHost},
                        {"closing_a_window", TestClosingAWindow},
                        {"ends", TestEnds},
                        {"geometry", TestGeometry},
                        {"places", TestPlaces},
                        {"geometry_at_120_dpi", [] { TestGeometryAt(120, self); }},
                        {"geometry_at_144_dpi", [] { TestGeometryAt(144, self); }}});
}
