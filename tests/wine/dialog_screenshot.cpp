// dialog_screenshot: opens the DLL's device-number dialog as a host does and, once it is drawn,
// prints where it stands on the screen (WIDTHxHEIGHT+X+Y) for tools/dialog-screenshot, which
// takes the picture and closes the dialog with Escape. Left open, it closes after a minute.
#include <windows.h>

#include <cstdio>

#include "plugin/extended_value.h"
#include "plugin/sim_cycle.h"
#include "tests/wine/dialog_driver.h"
#include "tools/host/plugin_host.h"

namespace {

DWORD g_host_thread;

BOOL CALLBACK StillToPaint(HWND window, LPARAM pending) {
  if (GetUpdateRect(window, nullptr, FALSE)) *reinterpret_cast<bool*>(pending) = true;
  return TRUE;
}

bool Drawn(HWND form) {
  bool pending = GetUpdateRect(form, nullptr, FALSE) != FALSE;
  EnumChildWindows(form, &StillToPaint, reinterpret_cast<LPARAM>(&pending));
  return !pending;
}

DWORD WINAPI Report(void*) {
  dialog::Windows w;
  if (!dialog::WaitForOpen(g_host_thread, &w)) {
    std::fprintf(stderr, "dialog_screenshot: the dialog did not open\n");
    return 1;
  }
  for (int i = 0; i < 200 && !(Drawn(w.form) && dialog::Settle(w)); ++i)
    Sleep(10);
  Sleep(300);  // for the desktop to pass the pixels on to the X server
  RECT r;
  GetWindowRect(w.form, &r);
  std::printf("%ldx%ld+%ld+%ld\n", r.right - r.left, r.bottom - r.top, r.left, r.top);
  std::fflush(stdout);
  if (!dialog::WaitForClosed(w, 60000)) {
    dialog::Press("Escape");
    dialog::WaitForClosed(w);
  }
  return 0;
}

}  // namespace

int main() {
  g_host_thread = GetCurrentThreadId();
  Plugin plugin;
  const char* missing = nullptr;
  if (!LoadPlugin(kPluginFile, &plugin, &missing)) {
    std::fprintf(stderr, "dialog_screenshot: %s is missing\n", missing);
    return 1;
  }
  dialog::InstallInputSync();
  SetCursorPos(0, 0);  // away from the dialog, which opens in the middle of the screen
  static ExtendedValue area[cycle::kInstanceAreaSlots];
  area[cycle::DeviceNumber] = ext::FromInt64(0);
  HANDLE reporter = CreateThread(nullptr, 0, &Report, nullptr, 0, nullptr);
  CallEntry(plugin.Configure(), Arg(area));
  WaitForSingleObject(reporter, INFINITE);
  DWORD status = 1;
  GetExitCodeThread(reporter, &status);
  return static_cast<int>(status);
}
