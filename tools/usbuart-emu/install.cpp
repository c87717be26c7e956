#include "tools/usbuart-emu/install.h"

#include <windows.h>

#include <cstring>
#include <vector>

#include "emulator/emu_client.h"
#include "tools/host/error_text.h"

namespace virtual_board {
namespace {

constexpr DWORD kStopWaitMs = 10000;

std::wstring Wide(const char* text) { return std::wstring(text, text + strlen(text)); }

std::string Failure(const std::string& what, DWORD error) {
  return what + ": " + host::ErrorText(error);
}

std::wstring Folder(const std::wstring& path) { return path.substr(0, path.find_last_of(L"\\/")); }

// The driver that came with this program: beside it.
std::wstring OwnDriver() {
  std::vector<wchar_t> path(MAX_PATH);
  DWORD n = 0;
  while ((n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()))) ==
         path.size()) {
    path.resize(path.size() * 2);
  }
  return Folder(std::wstring(path.data(), n)) + L"\\" + Wide(EMU_DRIVER_FILE);
}

std::wstring DriversFolder() {
  wchar_t system[MAX_PATH];
  UINT n = GetSystemDirectoryW(system, MAX_PATH);
  return std::wstring(system, n) + L"\\drivers";
}

bool ReadWhole(const std::wstring& file, std::vector<char>* bytes) {
  HANDLE h = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size = {};
  bool read = GetFileSizeEx(h, &size) && size.QuadPart < (1 << 24);
  if (read) {
    bytes->resize(static_cast<size_t>(size.QuadPart));
    DWORD got = 0;
    read = bytes->empty() ||
           (ReadFile(h, bytes->data(), static_cast<DWORD>(bytes->size()), &got, nullptr) &&
            got == bytes->size());
  }
  CloseHandle(h);
  return read;
}

struct Services {
  SC_HANDLE manager = nullptr, service = nullptr;
  ~Services() {
    if (service) CloseServiceHandle(service);
    if (manager) CloseServiceHandle(manager);
  }
};

bool IsRunning(SC_HANDLE service) {
  SERVICE_STATUS status = {};
  return QueryServiceStatus(service, &status) && status.dwCurrentState != SERVICE_STOPPED;
}

// Stops the running driver, so that a new file is what the next start loads.
bool Stop(SC_HANDLE service, std::string* error) {
  SERVICE_STATUS status = {};
  if (!ControlService(service, SERVICE_CONTROL_STOP, &status) &&
      GetLastError() != ERROR_SERVICE_NOT_ACTIVE) {
    *error = Failure("the running driver would not stop", GetLastError());
    return false;
  }
  for (DWORD waited = 0; IsRunning(service); waited += 50) {
    if (waited >= kStopWaitMs) {
      *error = "the running driver did not stop within " + std::to_string(kStopWaitMs / 1000) +
               " s; end the programs that use its boards and try again";
      return false;
    }
    Sleep(50);
  }
  return true;
}

bool Start(SC_HANDLE service, std::string* error) {
  if (StartServiceW(service, 0, nullptr) || GetLastError() == ERROR_SERVICE_ALREADY_RUNNING) {
    return true;
  }
  *error = Failure("the driver would not start", GetLastError());
  return false;
}

}  // namespace

std::string Narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text)
    out += c < 128 ? static_cast<char>(c) : '?';
  return out;
}

bool UnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

Installation Install(bool restart) {
  Installation result = {Installed::kFailed, DriversFolder() + L"\\" + Wide(EMU_DRIVER_FILE), ""};
  const std::wstring own = OwnDriver();
  std::vector<char> bytes, installed;
  if (!ReadWhole(own, &bytes)) {
    result.error = Failure("cannot read " + Narrow(own) +
                               " (the driver comes beside usbuart-emu.exe, in the same folder)",
                           GetLastError());
    return result;
  }
  const bool same = ReadWhole(result.driver, &installed) && installed == bytes;

  Services s;
  s.manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE);
  if (!s.manager) {
    result.error = Failure("cannot reach the Service Control Manager", GetLastError());
    return result;
  }
  s.service = OpenServiceW(s.manager, Wide(EMU_SERVICE_NAME).c_str(), SERVICE_ALL_ACCESS);
  const bool registered = s.service != nullptr;
  if (same && registered && IsRunning(s.service) && !restart) {
    result.outcome = Installed::kAlready;
    return result;
  }
  if (registered && (!same || restart) && !Stop(s.service, &result.error)) return result;
  if (!same) {
    // A fresh 64-bit prefix has no drivers folder for 32-bit drivers yet.
    if (!CreateDirectoryW(DriversFolder().c_str(), nullptr) &&
        GetLastError() != ERROR_ALREADY_EXISTS) {
      result.error = Failure("cannot make " + Narrow(DriversFolder()), GetLastError());
      return result;
    }
    if (!CopyFileW(own.c_str(), result.driver.c_str(), FALSE)) {
      result.error = Failure("cannot copy the driver to " + Narrow(result.driver), GetLastError());
      return result;
    }
  }
  if (registered) {
    if (!ChangeServiceConfigW(s.service, SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START,
                              SERVICE_ERROR_NORMAL, result.driver.c_str(), nullptr, nullptr,
                              nullptr, nullptr, nullptr, nullptr)) {
      result.error = Failure("cannot set the driver's service up", GetLastError());
      return result;
    }
  } else {
    s.service = CreateServiceW(s.manager, Wide(EMU_SERVICE_NAME).c_str(),
                               L"Brovant USB UART virtual board", SERVICE_ALL_ACCESS,
                               SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                               result.driver.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    if (!s.service) {
      result.error = Failure("cannot register the driver's service", GetLastError());
      return result;
    }
  }
  if (!Start(s.service, &result.error)) return result;
  result.outcome = !registered ? Installed::kNew
                   : same      ? Installed::kAlready
                               : Installed::kReplaced;
  return result;
}

bool Connect(std::string* error, bool* installed) {
  *installed = false;
  if (emu::Connect()) return true;
  // Not there, or another release's driver running, which a stop and a start replace: install
  // this one, then try again.
  Installation i = Install(GetLastError() == ERROR_REVISION_MISMATCH);
  if (i.outcome == Installed::kFailed) {
    *error = i.error;
    return false;
  }
  *installed = true;
  if (emu::Connect()) return true;
  *error = Failure("cannot reach the virtual board's driver", GetLastError());
  return false;
}

}  // namespace virtual_board
