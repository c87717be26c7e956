// What Windows shows under the Properties of the DLL and of usbuart-check, read back as Explorer
// does.
#include "version.h"

#include <windows.h>

#include <string>

#include "tests/wine/wine_test.h"
#include "tools/host/plugin_host.h"

namespace {

// What one file must show: `name` both locates it beside the test and is its expected
// OriginalFilename, so renaming a file without changing its resource fails.
struct File {
  const char* name;
  const char* internal_name;
  DWORD type;
};

// A missing resource ends the check, as nothing could be queried; later mismatches are reported
// one by one and the rest still runs.
void Check(const File& file) {
  char path[MAX_PATH];
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string here = path;
  std::string full = here.substr(0, here.find_last_of('\\') + 1) + file.name;
  const char* n = file.name;

  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeA(full.c_str(), &ignored);
  if (!ok(size > 0, "no version resource in %s (error %lu)", full.c_str(), GetLastError())) return;
  // VerQueryValueA returns pointers into this buffer, so it must outlive `fixed`, `value` and
  // `description`.
  std::string data(size, '\0');
  ok(GetFileVersionInfoA(full.c_str(), 0, size, &data[0]), "%s: GetFileVersionInfo failed", n);

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ok(VerQueryValueA(&data[0], "\\", reinterpret_cast<void**>(&fixed), &length) && fixed,
     "%s: no fixed file info", n);
  if (fixed) {
    // MAKELONG takes the low word first: version 1.2.3 gives 00010002 here and 00030000 below.
    DWORD want_ms = MAKELONG(BROVANT_VERSION_MINOR, BROVANT_VERSION_MAJOR);
    DWORD want_ls = MAKELONG(0, BROVANT_VERSION_PATCH);
    ok(fixed->dwFileVersionMS == want_ms && fixed->dwFileVersionLS == want_ls,
       "%s: file version %08lx.%08lx", n, fixed->dwFileVersionMS, fixed->dwFileVersionLS);
    ok(fixed->dwProductVersionMS == want_ms && fixed->dwProductVersionLS == want_ls,
       "%s: product version %08lx.%08lx", n, fixed->dwProductVersionMS, fixed->dwProductVersionLS);
    ok(fixed->dwFileType == file.type, "%s: file type %lu", n, fixed->dwFileType);
  }

  const struct {
    const char* name;
    const char* value;
  } strings[] = {
      {"OriginalFilename", file.name},       {"ProductName", "Brovant USB UART"},
      {"FileVersion", BROVANT_VERSION_TEXT}, {"ProductVersion", BROVANT_VERSION_TEXT},
      {"InternalName", file.internal_name},
  };
  for (const auto& s : strings) {
    char* value = nullptr;
    // Strings are looked up in this one language and code page table; a resource that files them
    // under another counts as having none.
    std::string key = std::string("\\StringFileInfo\\040904B0\\") + s.name;
    bool found = VerQueryValueA(&data[0], key.c_str(), reinterpret_cast<void**>(&value), &length);
    // `found && value` comes first so that no std::string is built from a null pointer.
    ok(found && value && std::string(value) == s.value, "%s: %s is \"%s\", expected \"%s\"", n,
       s.name, found && value ? value : "(none)", s.value);
  }
  // The description's wording is free; it only has to be there and not be empty.
  char* description = nullptr;
  ok(VerQueryValueA(&data[0], "\\StringFileInfo\\040904B0\\FileDescription",
                    reinterpret_cast<void**>(&description), &length) &&
         description && *description,
     "%s: no FileDescription", n);
}

}  // namespace

int main() {
  const File files[] = {
      {kPluginFile, "BROVANT_USB_UART", VFT_DLL},
      {"usbuart-check.exe", "usbuart-check", VFT_APP},
      {"usbuart-emu.exe", "usbuart-emu", VFT_APP},
  };
  for (const File& f : files)
    Check(f);
  return winetest::Finish("version");
}
