// The recording's file (recording.h makes its text): created before any board is plugged, what
// came written out twice a second and at the end, so that a viewer or a kill finds it whole to
// its last write; when the disk fills, given up in words while the run goes on. Windows' side.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "virtual-board/client/board_command.h"
#include "virtual-board/usbuart-emu/recording.h"

namespace virtual_board {

struct Recorder {
  Recording recording;  // empty of boards while nothing is recorded: what it takes, it drops
  HANDLE file;          // null while nothing is recorded
  std::wstring path;    // the file's full path, for messages
  uint64_t written;     // bytes of the file written whole
  DWORD written_at;     // GetTickCount() of the last write
};

// Creates `file` (one that exists only with `replace`) and writes the header (recording.h's
// Begin): `said` is the line that says so. False, with why in `said` (the path and Windows'
// words), when it cannot.
bool StartRecording(Recorder* r, const std::wstring& file, bool replace,
                    const std::vector<int>& boards, bool numbers, uint64_t start,
                    std::string* said);

// A board command carried out at `time`: a plug or an unplug goes into the recording. A line to
// say, or "".
std::string RecordCommand(Recorder* r, const emu::BoardCommand& command, uint64_t time);

// Called after each read of the log, which began at `read`: writes out what came, once half a
// second has passed since the last write. False, with the line to say, when the file could not
// take it: the recording stops there, the file ends at its last write, and the run goes on.
bool KeepRecording(Recorder* r, uint64_t read, std::string* said);

// The end, as the boards are unplugged at `time`: the rest written and the file closed. A line
// to say, or "" when nothing was recorded.
std::string StopRecording(Recorder* r, uint64_t time);

}  // namespace virtual_board
