// A child process of a test at another screen resolution: Wine reads the resolution (the
// prefix's LogPixels) when a program starts, so a test that looks at a window at 120 or 144 dpi
// runs `command` as a second process with the setting changed for it, and puts it back
// afterwards. The child's failures count as the test's (winetest::WaitChild).
#pragma once

#include <windows.h>

#include <string>

#include "tests/wine/wine_test.h"

namespace winetest {

inline void RunAtResolution(DWORD dpi, std::string command) {
  HKEY desktop;
  if (!ok(RegOpenKeyExA(HKEY_CURRENT_USER, "Control Panel\\Desktop", 0, KEY_READ | KEY_WRITE,
                        &desktop) == ERROR_SUCCESS,
          "%lu dpi: the desktop settings cannot be opened", dpi)) {
    return;
  }
  DWORD before = 0, size = sizeof before, type = 0;
  const bool had = RegQueryValueExA(desktop, "LogPixels", nullptr, &type,
                                    reinterpret_cast<BYTE*>(&before), &size) == ERROR_SUCCESS;
  RegSetValueExA(desktop, "LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi),
                 sizeof dpi);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child = {};
  if (ok(CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &child),
         "%lu dpi: the second process did not start", dpi)) {
    const std::string name = std::to_string(dpi) + " dpi";
    WaitChild(child.hProcess, name.c_str());
    CloseHandle(child.hProcess);
    CloseHandle(child.hThread);
  }
  if (had) {
    RegSetValueExA(desktop, "LogPixels", 0, type, reinterpret_cast<const BYTE*>(&before),
                   sizeof before);
  } else {
    RegDeleteValueA(desktop, "LogPixels");
  }
  RegCloseKey(desktop);
}

}  // namespace winetest
