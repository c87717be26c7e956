// Putting the virtual board's driver into the running Wine prefix: the file into the drivers
// folder that this 32-bit program's driver host reads (system32's, which a 64-bit prefix keeps
// in syswow64), its service into the Service Control Manager, and a start that shows it loads;
// and taking both out again.
//
// A prefix made a moment ago (wineboot -i) runs the service manager wineboot started beside the
// one of the session, and answers a start with ERROR_SERVICE_REQUEST_TIMEOUT or
// ERROR_SERVICE_DATABASE_LOCKED for as long as a program keeps it up: that is told at once, before
// anything is changed. A start that fails so otherwise is tried again for a while, said once
// through `say`. What an install that failed half-way left is finished by the next.
#pragma once

#include <string>

namespace virtual_board {

// A path as a message shows it (file_name.h).
std::string Shown(const std::wstring& path);

// Whether this process runs under Wine: ntdll then has wine_get_version.
bool UnderWine();

enum class Installed {
  kNew,        // the driver and its service were not there
  kAlready,    // the same driver was installed and running
  kStarted,    // the same driver was installed but not running, and runs now
  kCompleted,  // only its service or only its file was there (an install that failed half-way)
  kReplaced,   // another driver's file was replaced (and the service restarted)
  kFailed,     // `error` says why
};

struct Installation {
  Installed outcome;
  std::wstring driver;  // the driver's path in the prefix, as its service names it
  std::wstring shown;   // the same file where a user finds it: syswow64's in a 64-bit prefix
  std::string error;    // kFailed: what failed, with the Windows error in words
};

// Says what usbuart-emu waits for, once: a line of its own.
using Tell = void (*)(const std::string& line);

// Installs when anything is missing or different, and starts the driver; `restart` stops a
// running driver first even when its file is this one's. Harmless when all is in place already.
Installation Install(Tell say, bool restart = false);

enum class Removed {
  kRemoved,  // the service, the file or both were there and are gone
  kNothing,  // neither was there
  kFailed,   // `error` says why
};

struct Removal {
  Removed outcome;
  std::wstring shown;  // where the driver's file was
  std::string error;
};

// Stops the driver and deletes its service and its file.
Removal Uninstall();

// Starts the driver and reaches its control device; when the running driver speaks another
// version of the protocol, installs this one's in its place first. False, with why in `error`.
bool Connect(Tell say, std::string* error, bool* installed);

}  // namespace virtual_board
