// Putting the virtual board's driver into the running Wine prefix: the file into the drivers
// folder that this 32-bit program's driver host reads (system32's, which a 64-bit prefix keeps
// in syswow64), its service into the Service Control Manager, and a start that shows it loads.
#pragma once

#include <string>

namespace virtual_board {

// A path as a message shows it: what is not ASCII as '?'.
std::string Narrow(const std::wstring& text);

// Whether this process runs under Wine: ntdll then has wine_get_version.
bool UnderWine();

enum class Installed {
  kNew,       // the driver and its service were not there
  kAlready,   // the same driver was installed and running
  kReplaced,  // another driver's file was replaced (and the service restarted)
  kFailed,    // `error` says why
};

struct Installation {
  Installed outcome;
  std::wstring driver;  // where the driver lives in the prefix
  std::string error;    // kFailed: what failed, with the Windows error in words
};

// Installs when anything is missing or different, and starts the driver; `restart` stops a
// running driver first even when its file is this one's. Harmless when all is in place already.
Installation Install(bool restart = false);

// Starts the driver and reaches its control device; when the running driver speaks another
// version of the protocol, installs this one's in its place first. False, with why in `error`.
bool Connect(std::string* error, bool* installed);

}  // namespace virtual_board
