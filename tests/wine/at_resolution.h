// A child process of a test at another screen resolution: Wine reads the resolution (the
// prefix's LogPixels) when a program starts, so a test that looks at a window at 120 or 144 dpi
// runs `command` as a second process with the setting changed for it, and puts it back
// afterwards. The child's failures count as the test's (winetest::WaitChild).
#pragma once

#include <windows.h>

#include <cstdio>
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
  // What the child says comes through a pipe and is said here: on the standard handles it would
  // inherit, what a child of a test that starts children of its own said was seen to be lost.
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE said = nullptr, saying = nullptr;
  const bool piped = ok(CreatePipe(&said, &saying, &inherit, 0), "%lu dpi: no pipe: error %lu", dpi,
                        GetLastError());
  if (piped) SetHandleInformation(said, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = startup.hStdError = saying;
  PROCESS_INFORMATION child = {};
  const bool started = piped && CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0,
                                               nullptr, nullptr, &startup, &child);
  if (piped) CloseHandle(saying);
  if (piped && ok(started, "%lu dpi: the second process did not start", dpi)) {
    // Its own children may hold the pipe open after it ended: it is read while it runs.
    std::string text;
    auto take = [&] {
      DWORD ready = 0, got = 0;
      char buffer[4096];
      while (PeekNamedPipe(said, nullptr, 0, nullptr, &ready, nullptr) && ready &&
             ReadFile(said, buffer, sizeof buffer, &got, nullptr) && got) {
        text.append(buffer, got);
      }
    };
    for (DWORD waited = 0;
         WaitForSingleObject(child.hProcess, 50) == WAIT_TIMEOUT && waited < 120000; waited += 50) {
      take();
    }
    take();
    std::fwrite(text.data(), 1, text.size(), stderr);
    const std::string name = std::to_string(dpi) + " dpi";
    WaitChild(child.hProcess, name.c_str(), 0);  // ended, or given its time above
    CloseHandle(child.hProcess);
    CloseHandle(child.hThread);
  }
  if (piped) CloseHandle(said);
  if (had) {
    RegSetValueExA(desktop, "LogPixels", 0, type, reinterpret_cast<const BYTE*>(&before),
                   sizeof before);
  } else {
    RegDeleteValueA(desktop, "LogPixels");
  }
  RegCloseKey(desktop);
}

}  // namespace winetest
