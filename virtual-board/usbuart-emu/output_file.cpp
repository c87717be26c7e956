/*
 * Opens an output file for writing, or gives the one line that says why not. OpenOutput works out
 * the full path for its messages, has the name checked, turns away a folder, and only then creates
 * the file.
 */
#include "virtual-board/usbuart-emu/output_file.h"

#include <vector>

#include "common/error_text.h"
#include "virtual-board/usbuart-emu/file_name.h"

namespace virtual_board {
namespace {

std::wstring Wide(const std::u16string& text) { return std::wstring(text.begin(), text.end()); }

}  // namespace

std::u16string FullPathOf(const std::u16string& name) {
  const std::wstring wide = Wide(name);
  std::vector<wchar_t> full(MAX_PATH);
  DWORD n = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  // When the buffer is too small the call returns the size it needs, otherwise the length written,
  // so one comparison tells them apart. Zero means failure, and the name is returned as given.
  if (n >= full.size()) {
    full.resize(n + 1);
    n = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  }
  return n ? std::u16string(full.data(), full.data() + n) : name;
}

bool OpenOutput(const std::u16string& name, bool replace, const char* what, OutputFile* file,
                std::string* said) {
  // Set before the checks, so that a refusal leaves no stale handle behind.
  file->handle = INVALID_HANDLE_VALUE;
  file->full = FullPathOf(name);
  const std::string shown = ShownName(file->full);
  const std::string cannot = std::string("usbuart-emu: cannot ") + what + " " + shown + ": ";
  std::string why;
  if (!CheckFileName(name, file->full, &why)) {
    *said = cannot + why;
    return false;
  }
  const std::wstring wide = Wide(name);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    *said = cannot + "it is a folder; name a file in it";
    return false;
  }
  // CREATE_NEW tests and creates in one step, so a file that appears after the checks above is not
  // overwritten.
  file->handle = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                             replace ? CREATE_ALWAYS : CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file->handle != INVALID_HANDLE_VALUE) return true;
  const DWORD error = GetLastError();
  *said = error == ERROR_FILE_EXISTS
              ? "usbuart-emu: " + shown +
                    " exists already: give --force to replace it, or name another file"
              : cannot + host::ErrorText(error);
  return false;
}

}  // namespace virtual_board
