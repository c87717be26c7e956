// The recording's files, Windows' side: created before any board is plugged (a name that exists
// only with `replace`), GTKWave's view written beside them, and the writer's calls
// (recording_writer.h, which decides what is written when and says what happened) made on them.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "virtual-board/usbuart-emu/recording_writer.h"

namespace virtual_board {

struct Recorder {
  Writer writer;              // nothing in it while nothing is recorded: what it takes, it drops
  std::vector<HANDLE> files;  // in the writer's order
};

// Creates the files a recording of `boards` into `file` takes (recording_writer.h), writes
// GTKWave's view and the headers: `said` is the line that says so. False, with why in `said`
// (the path and Windows' words), when it cannot; then no file is left.
bool StartRecording(Recorder* r, const std::wstring& file, bool replace,
                    const std::vector<int>& boards, bool numbers, uint64_t start,
                    std::string* said);

// Called after each read of the log, which began at `read`: writes out what came when it is due.
// False once, with the line to say, when a file could not take it: the recording stops there,
// the files end at their last whole write, and the run goes on.
bool KeepRecording(Recorder* r, uint64_t read, std::string* said);

// The end, as the boards are unplugged at `time`: the rest written and the files closed. A line
// to say, or "" when nothing was recorded.
std::string StopRecording(Recorder* r, uint64_t time);

}  // namespace virtual_board
