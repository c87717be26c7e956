// What Windows shows under the DLL's Properties, read back as Explorer does.
#include "version.h"

#include <windows.h>

#include <string>

#include "tests/wine/wine_test.h"
#include "tools/host/plugin_host.h"

int main() {
  char path[MAX_PATH];
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string dll = path;
  dll = dll.substr(0, dll.find_last_of('\\') + 1) + kPluginFile;

  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeA(dll.c_str(), &ignored);
  if (!ok(size > 0, "no version resource in %s (error %lu)", dll.c_str(), GetLastError())) {
    return winetest::Finish("version");
  }
  std::string data(size, '\0');
  ok(GetFileVersionInfoA(dll.c_str(), 0, size, &data[0]), "GetFileVersionInfo failed");

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ok(VerQueryValueA(&data[0], "\\", reinterpret_cast<void**>(&fixed), &length) && fixed,
     "no fixed file info");
  if (fixed) {
    DWORD want_ms = MAKELONG(BROVANT_VERSION_MINOR, BROVANT_VERSION_MAJOR);
    DWORD want_ls = MAKELONG(0, BROVANT_VERSION_PATCH);
    ok(fixed->dwFileVersionMS == want_ms && fixed->dwFileVersionLS == want_ls,
       "file version %08lx.%08lx", fixed->dwFileVersionMS, fixed->dwFileVersionLS);
    ok(fixed->dwProductVersionMS == want_ms && fixed->dwProductVersionLS == want_ls,
       "product version %08lx.%08lx", fixed->dwProductVersionMS, fixed->dwProductVersionLS);
    ok(fixed->dwFileType == VFT_DLL, "file type %lu", fixed->dwFileType);
  }

  const struct {
    const char* name;
    const char* value;
  } strings[] = {
      {"OriginalFilename", "BROVANT_USB_UART.dll"}, {"ProductName", "Brovant USB UART"},
      {"FileVersion", BROVANT_VERSION_TEXT},        {"ProductVersion", BROVANT_VERSION_TEXT},
      {"InternalName", "BROVANT_USB_UART"},
  };
  for (const auto& s : strings) {
    char* value = nullptr;
    std::string key = std::string("\\StringFileInfo\\040904B0\\") + s.name;
    bool found = VerQueryValueA(&data[0], key.c_str(), reinterpret_cast<void**>(&value), &length);
    ok(found && value && std::string(value) == s.value, "%s is \"%s\", expected \"%s\"", s.name,
       found && value ? value : "(none)", s.value);
  }
  char* description = nullptr;
  ok(VerQueryValueA(&data[0], "\\StringFileInfo\\040904B0\\FileDescription",
                    reinterpret_cast<void**>(&description), &length) &&
         description && *description,
     "no FileDescription");
  return winetest::Finish("version");
}
