// What the Wine tests do with the emulated board again and again, each failure reported through
// ok() with the Windows error.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/wine/wine_test.h"
#include "virtual-board/client/emu_client.h"

namespace winetest {

// Checks a control call of the emulator's.
inline bool Did(bool done, const std::string& what) {
  DWORD error = done ? 0 : GetLastError();
  return ok(done, "%s failed: error %lu", what.c_str(), error);
}

// The sequence number of the next record, to read what happens from now on.
inline uint64_t Mark() {
  uint64_t mark = 0;
  Did(emu::LogMark(&mark), "LogMark");
  return mark;
}

inline std::vector<EmuRecord> Since(uint64_t mark) {
  std::vector<EmuRecord> records;
  Did(emu::RecordsSince(mark, &records), "RecordsSince");
  return records;
}

// Nothing plugged, loop-back, no faults, an empty log.
inline void Fresh() { Did(emu::Reset(), "Reset"); }

// Opens a board exactly as the plug-in does.
inline HANDLE OpenBoard(int board) {
  std::string name = EMU_BOARD_PATH_PREFIX + std::to_string(board);
  return CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                     nullptr);
}

}  // namespace winetest
