#include "virtual-board/usbuart-emu/install.h"

#include <windows.h>
// Declares what tlhelp32.h needs.
#include <tlhelp32.h>

#include <cstring>
#include <vector>

#include "common/error_text.h"
#include "virtual-board/client/emu_client.h"
#include "virtual-board/usbuart-emu/file_name.h"

namespace virtual_board {
namespace {

constexpr DWORD kStopWaitMs = 10000;
// A prefix's services may be busy starting another for a moment; but one that wineboot -i made a
// moment ago (which ran two service managers here) went on failing for as long as a program kept
// it up, once for 150 s, and took the driver at once after its programs had ended.
constexpr DWORD kStartingWaitMs = 25000;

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

// The same folder where a user finds it: a 32-bit program's system32 is syswow64 in a 64-bit
// prefix (GetSystemWow64Directory fails in a 32-bit one).
std::wstring ShownDriversFolder() {
  wchar_t system[MAX_PATH];
  UINT n = GetSystemWow64DirectoryW(system, MAX_PATH);
  if (!n || n >= MAX_PATH) return DriversFolder();
  return std::wstring(system, n) + L"\\drivers";
}

std::wstring DriverFile() { return DriversFolder() + L"\\" + Wide(EMU_DRIVER_FILE); }
std::wstring ShownDriverFile() { return ShownDriversFolder() + L"\\" + Wide(EMU_DRIVER_FILE); }

// wineboot -i leaves the service manager it started running beside the one the session starts;
// while both run, starting a service fails. No prefix runs two otherwise.
bool Settling() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  PROCESSENTRY32W p = {};
  p.dwSize = sizeof p;
  int managers = 0;
  for (BOOL more = Process32FirstW(snapshot, &p); more; more = Process32NextW(snapshot, &p))
    managers += _wcsicmp(p.szExeFile, L"services.exe") == 0;
  CloseHandle(snapshot);
  return managers > 1;
}

bool StillStarting(DWORD error) {
  return error == ERROR_SERVICE_REQUEST_TIMEOUT || error == ERROR_SERVICE_DATABASE_LOCKED;
}

// Tries `attempt` again while the prefix's services are still starting, for kStartingWaitMs at
// most; the Windows error of the last try stays the last error. Once they have said so, a start
// may fail in other ways while they settle (ERROR_NOT_SUPPORTED, ERROR_NO_SYSTEM_RESOURCES were
// seen): those are waited out too.
template <typename Attempt>
bool WhileStarting(Tell say, Attempt attempt) {
  const DWORD start = GetTickCount();
  for (bool starting = false;; starting = true) {
    if (attempt()) return true;
    const DWORD error = GetLastError();
    if (!(starting || StillStarting(error)) || GetTickCount() - start > kStartingWaitMs) {
      SetLastError(error);
      return false;
    }
    if (!starting && say) {
      say("usbuart-emu: this prefix is still starting its own services (" + host::ErrorText(error) +
          "); waiting for them, up to " + std::to_string(kStartingWaitMs / 1000) + " s");
    }
    Sleep(1000);
  }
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

bool Start(Tell say, SC_HANDLE service, std::string* error) {
  bool starting = false;
  if (WhileStarting(say, [service, &starting] {
        if (StartServiceW(service, 0, nullptr) || GetLastError() == ERROR_SERVICE_ALREADY_RUNNING) {
          return true;
        }
        starting |= StillStarting(GetLastError());
        return false;
      })) {
    return true;
  }
  *error = Failure("the driver would not start", GetLastError());
  if (starting) {
    *error +=
        ". This prefix's own services did not finish starting, as in a prefix that wineboot "
        "made a moment ago: wait until `wineserver -w` returns (with the same WINEPREFIX; "
        "a few seconds once nothing runs in the prefix), then run usbuart-emu again";
  }
  return false;
}

}  // namespace

std::string Shown(const std::wstring& path) {
  return ShownName(std::u16string(path.begin(), path.end()));
}

bool UnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

Installation Install(Tell say, bool restart) {
  Installation result = {Installed::kFailed, DriverFile(), ShownDriverFile(), ""};
  const std::wstring own = OwnDriver();
  std::vector<char> bytes, installed;
  if (!ReadWhole(own, &bytes)) {
    result.error = Failure("cannot read " + Shown(own) +
                               " (the driver comes beside usbuart-emu.exe, in the same folder)",
                           GetLastError());
    return result;
  }
  if (Settling()) {
    result.error =
        "this prefix is still starting: wineboot made it a moment ago, and the service manager "
        "it started still runs beside this session's, so that no driver would start: wait until "
        "`wineserver -w` returns (with the same WINEPREFIX; a few seconds once nothing runs in "
        "the prefix), then run usbuart-emu again; nothing was changed";
    return result;
  }
  const bool had_file = GetFileAttributesW(result.driver.c_str()) != INVALID_FILE_ATTRIBUTES;
  const bool same = had_file && ReadWhole(result.driver, &installed) && installed == bytes;

  Services s;
  s.manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE);
  if (!s.manager) {
    result.error = Failure("cannot reach the Service Control Manager", GetLastError());
    return result;
  }
  s.service = OpenServiceW(s.manager, Wide(EMU_SERVICE_NAME).c_str(), SERVICE_ALL_ACCESS);
  const bool registered = s.service != nullptr;
  const bool running = registered && IsRunning(s.service);
  if (same && running && !restart) {
    // Started all the same: the services take a driver whose process was killed for running
    // until something starts it again.
    if (Start(say, s.service, &result.error)) result.outcome = Installed::kAlready;
    return result;
  }
  if (registered && (!same || restart) && !Stop(s.service, &result.error)) return result;
  if (!same) {
    // A fresh 64-bit prefix has no drivers folder for 32-bit drivers yet.
    if (!CreateDirectoryW(DriversFolder().c_str(), nullptr) &&
        GetLastError() != ERROR_ALREADY_EXISTS) {
      result.error = Failure("cannot make " + Shown(ShownDriversFolder()), GetLastError());
      return result;
    }
    if (!CopyFileW(own.c_str(), result.driver.c_str(), FALSE)) {
      result.error = Failure("cannot copy the driver to " + Shown(result.shown), GetLastError());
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
    WhileStarting(say, [&s, &result] {
      s.service = CreateServiceW(
          s.manager, Wide(EMU_SERVICE_NAME).c_str(), L"Brovant USB UART virtual board",
          SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
          result.driver.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
      return s.service != nullptr;
    });
    if (!s.service) {
      result.error = Failure("cannot register the driver's service", GetLastError());
      return result;
    }
  }
  if (!Start(say, s.service, &result.error)) return result;
  // What was there before says what this install did.
  result.outcome = !registered && !had_file ? Installed::kNew
                   : had_file && !same      ? Installed::kReplaced
                   : registered && had_file ? (running ? Installed::kAlready : Installed::kStarted)
                                            : Installed::kCompleted;
  return result;
}

Removal Uninstall() {
  Removal result = {Removed::kFailed, ShownDriverFile(), ""};
  Services s;
  s.manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!s.manager) {
    result.error = Failure("cannot reach the Service Control Manager", GetLastError());
    return result;
  }
  s.service = OpenServiceW(s.manager, Wide(EMU_SERVICE_NAME).c_str(),
                           SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE);
  const bool registered = s.service != nullptr;
  if (!registered && GetLastError() != ERROR_SERVICE_DOES_NOT_EXIST) {
    result.error = Failure("cannot reach the driver's service", GetLastError());
    return result;
  }
  if (registered) {
    if (!Stop(s.service, &result.error)) return result;
    if (!DeleteService(s.service) && GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE) {
      result.error = Failure("cannot delete the driver's service", GetLastError());
      return result;
    }
  }
  const std::wstring driver = DriverFile();
  const bool there = GetFileAttributesW(driver.c_str()) != INVALID_FILE_ATTRIBUTES;
  // The driver's process may hold its file a moment after the stop.
  for (DWORD waited = 0; there && !DeleteFileW(driver.c_str()); waited += 50) {
    if (GetLastError() == ERROR_FILE_NOT_FOUND) break;
    if (waited >= kStopWaitMs) {
      result.error = Failure("cannot delete " + Shown(result.shown), GetLastError());
      return result;
    }
    Sleep(50);
  }
  result.outcome = registered || there ? Removed::kRemoved : Removed::kNothing;
  return result;
}

bool Connect(Tell say, std::string* error, bool* installed) {
  *installed = false;
  if (emu::Connect()) return true;
  // Not there, or another release's driver running, which a stop and a start replace: install
  // this one, then try again.
  Installation i = Install(say, GetLastError() == ERROR_REVISION_MISMATCH);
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
