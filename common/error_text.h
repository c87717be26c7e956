// A Windows error as a person reads it: the system's message for it, and its number.
#pragma once

#include <windows.h>

#include <string>

namespace host {

// "File not found. (error 2)", or "error 2" where the system has no text for the number.
inline std::string ErrorText(DWORD error) {
  char text[512] = {};
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           error, 0, text, sizeof text, nullptr);
  while (n &&
         (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' ' || text[n - 1] == '.')) {
    text[--n] = '\0';
  }
  std::string number = "error " + std::to_string(error);
  return n ? std::string(text) + ". (" + number + ")" : number;
}

}  // namespace host
