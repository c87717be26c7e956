// How many handles the process holds, for tests that check that the library closes what it
// opens.
#pragma once

#include <windows.h>

namespace host {

// Wine's GetProcessHandleCount succeeds but always answers 0, so where it does, the handle table
// is probed instead: every value GetHandleInformation accepts is an open handle. Wine hands out
// the lowest free multiple of 4, so the table ends well before a long run of free values.
inline DWORD OpenHandleCount() {
  DWORD count = 0;
  if (GetProcessHandleCount(GetCurrentProcess(), &count) && count) return count;
  int free_run = 0;
  for (uintptr_t value = 4; free_run < 1024; value += 4) {
    DWORD flags;
    if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) {
      ++count;
      free_run = 0;
    } else {
      ++free_run;
    }
  }
  return count;
}

}  // namespace host
