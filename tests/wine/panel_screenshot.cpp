// panel_screenshot: a real session with the virtual board's panel, for tools/panel-screenshot.
// Starts `usbuart-emu --panel 0`, makes port 1 read 0C with a typed command, then plays a host
// that starts the real DLL on board 0 and steps it through a short run; once the window shows
// the last step, prints where it stands on the screen (WIDTHxHEIGHT+X+Y) and waits for a line on
// its input before it stops the host and ends usbuart-emu.
#include <windows.h>

#include <cstdio>
#include <string>

#include "model/step.h"
#include "tests/wine/child_process.h"
#include "tools/host/plugin_host.h"

namespace {

struct Host {
  model::Value inputs[model::kInputs];
  model::Value outputs[model::kOutputs];
  model::Value area[model::kAreaSlots];
};

void Set(Host* h, int first, int count, unsigned pattern) {
  for (int i = 0; i < count; ++i)
    h->inputs[first + i] = model::Store(pattern >> i & 1 ? 5.0L : 0.0L);
}

bool Said(winetest::Child* c, const char* text) {
  std::string line;
  while (winetest::NextLine(c, &line, 10000)) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

BOOL CALLBACK FindRequests(HWND w, LPARAM found) {
  char text[128] = {};
  GetWindowTextA(w, text, sizeof text);
  if (std::string(text).rfind("Requests: ", 0) == 0) *reinterpret_cast<HWND*>(found) = w;
  return TRUE;
}

}  // namespace

int main() {
  Plugin plugin;
  const char* missing = nullptr;
  if (!LoadPlugin(kPluginFile, &plugin, &missing)) {
    std::fprintf(stderr, "panel_screenshot: %s is missing\n", missing);
    return 1;
  }
  SetCursorPos(GetSystemMetrics(SM_CXSCREEN) - 1, GetSystemMetrics(SM_CYSCREEN) - 1);
  winetest::Child emu;
  if (!winetest::Start(winetest::BesideThis("usbuart-emu.exe"), {"--panel", "0"}, &emu, false,
                       true) ||
      !Said(&emu, "time  board  handle")) {
    std::fprintf(stderr, "panel_screenshot: usbuart-emu did not start: %s\n", emu.err_text.c_str());
    return 1;
  }
  winetest::WriteLine(&emu, "board 0 port 1 reads 0x0C");
  Said(&emu, "board 0: port 1 reads 0C");

  // A counter on W0, its pull-ups and levels set as a circuit sets them.
  Host h = {};
  h.area[model::kDeviceNumber] = model::Store(0);
  CallEntry(plugin.SimStart(), 0, 0, Arg(h.area));
  const int levels[12] = {0, 32, 64, 96, 128, 160, 192, 255, 200, 150, 100, 50};
  for (int i = 0; i < 12; ++i)
    h.inputs[24 + i] = model::Store(levels[i]);
  Set(&h, 12, 8, 0xF0);
  Set(&h, 20, 4, 0x5);
  Set(&h, 8, 4, 0x3);
  for (unsigned count = 0x50; count <= 0x5A; ++count) {
    Set(&h, 0, 8, count);
    CallEntry(plugin.Calculate(), Arg(h.inputs), Arg(h.outputs), Arg(h.area));
  }

  // Shown once its count of requests is the host's: 18, then 3 for each step after.
  const std::string shown = "Requests: " + std::to_string(18 + 3 * 10) + ", 0 failed";
  HWND window = nullptr;
  for (int i = 0; i < 500; ++i, Sleep(10)) {
    window = FindWindowA(nullptr, "Virtual board 0");
    HWND requests = nullptr;
    if (window) EnumChildWindows(window, &FindRequests, reinterpret_cast<LPARAM>(&requests));
    char text[128] = {};
    if (requests) GetWindowTextA(requests, text, sizeof text);
    if (shown == text) break;
  }
  Sleep(500);  // for the desktop to pass the pixels on to the X server
  int status = 1;
  if (window) {
    RECT r;
    GetWindowRect(window, &r);
    std::printf("%ldx%ld+%ld+%ld\n", r.right - r.left, r.bottom - r.top, r.left, r.top);
    std::fflush(stdout);
    char line[16];
    DWORD n = 0;
    ReadFile(GetStdHandle(STD_INPUT_HANDLE), line, sizeof line, &n, nullptr);
    status = 0;
  } else {
    std::fprintf(stderr, "panel_screenshot: the window did not show the session\n");
  }
  CallEntry(plugin.SimStop(), 0, 0, Arg(h.area));
  winetest::Finish(&emu, 10000);
  return status;
}
