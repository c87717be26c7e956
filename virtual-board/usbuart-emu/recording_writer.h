// How a recording (recording.h) reaches its files, as plain code: which files a run records
// into, what is written when, and what is said of it. The Windows side (recording_file.cpp)
// gives the calls that write.
//
// The recording of every board goes into the file named, for GTKWave. When one file cannot show
// every board in every viewer (two boards or more: PulseView 0.4.2 takes 64 channels; or the
// numbers, which sigrok reads only to their first change), each board also goes alone, without
// numbers, into a file of its own for PulseView and sigrok: run.vcd's board 1 into
// run-board1.vcd. GTKWave's view of the recording goes into run.gtkw.
//
// What came is written out twice a second and at the end, in pieces of a few KiB that each end
// at a time line, so that a disk that fills leaves every file whole up to within a piece of what
// the disk holds, ending at a time: how much a file holds depends on what was written, not on
// when. Every write ends the file with the time the log was read up to, which the next write
// writes over, so that a file holds only changes and a viewer shows the values held until its
// last write (after a kill too). A write that fails stops the recording there, once, for every
// file: nothing is written after it, and the run goes on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "virtual-board/client/board_command.h"
#include "virtual-board/usbuart-emu/recording.h"

namespace virtual_board {

constexpr uint32_t kWriteMs = 500;      // at least every second, with room for a slow read
constexpr size_t kPiece = 4096;         // what a write takes at most, but for one time's changes
constexpr size_t kMostHeld = 1u << 20;  // written out at once when this much is waiting

// The files a recording into `file` of `boards` writes, in order: `file` itself with every
// board, then, when it cannot show every board in every viewer, each board's own.
std::vector<std::string> RecordingFiles(const std::string& file, const std::vector<int>& boards,
                                        bool numbers);
// GTKWave's view of the recording in `file`: its name with .gtkw for its extension.
std::string SaveFileName(const std::string& file);
// The last part of a path, Windows' or Linux's: "run.vcd".
std::string BaseName(const std::string& path);

// The files' calls, Windows' or a test's. `file` counts through RecordingFiles.
struct FileCalls {
  // Writes `size` bytes at `offset`: the count written, fewer when the file cannot take them,
  // with why in *error, a system error code (the disk full, when the system gave none).
  size_t (*write)(void* context, size_t file, uint64_t offset, const char* bytes, size_t size,
                  uint32_t* error);
  // The file ends at `size`.
  void (*cut)(void* context, size_t file, uint64_t size);
  void* context;
};

struct RecordingFile {
  std::string name;  // as a message names it
  Recording recording;
  uint64_t written;  // bytes of the file that hold whole changes
  std::string end;   // the time line written after them, which the next write writes over
  uint64_t held;     // the time the file holds the run up to, microseconds
};

struct Writer {
  FileCalls calls;
  std::string (*error_text)(uint32_t);  // a system error code in words
  std::vector<RecordingFile> files;     // empty while nothing is recorded
  uint32_t written_ms;                  // when the files were last written, in milliseconds
  bool stopped;                         // a write failed: nothing more is written
  size_t failed;                        // then: which file
  std::string why;                      // the system's words
  uint64_t stopped_at;                  // and the time that file holds the run up to
};

// A recording of `boards` into `names` (RecordingFiles), from `start` (system time) on, its
// headers written at `now_ms`. False when they could not be written: `*said` says why.
bool BeginWriting(Writer* w, const FileCalls& calls, std::string (*error_text)(uint32_t),
                  const std::vector<std::string>& names, const std::vector<int>& boards,
                  bool numbers, uint64_t start, const std::string& version, uint32_t now_ms,
                  std::string* said);

// What each file's recording takes (recording.h), for every file; nothing once stopped.
void Record(Writer* w, const EmuRecord& record);
void Lost(Writer* w);
void Plugged(Writer* w, int board, bool plugged, uint64_t time);

// A board command carried out at `time`: a plug or an unplug goes into the recording. A line to
// say, or "".
std::string RecordCommand(Writer* w, const emu::BoardCommand& command, uint64_t time);
// The driver started anew at `time`: its boards went with it.
void Restarted(Writer* w, uint64_t time);

// The line that says where the recording goes, GTKWave's view `save_file` beside it.
std::string RecordingSaid(const Writer& w, const std::string& save_file);

// Whether the files are due to be written at `now_ms`.
bool WriteDue(const Writer& w, uint32_t now_ms);

// Writes what came, the log having been read up to `read`, at `now_ms`. False once, when a write
// fails and the recording stops: `*said` says so, and that the run goes on.
bool WriteOut(Writer* w, uint64_t read, uint32_t now_ms, std::string* said);

// The end, as the boards are unplugged at `time`: what is left written, unless the recording
// stopped. The line that says what the recording holds, or how it ended; "" when nothing was
// recorded. Nothing is recorded afterwards.
std::string EndWriting(Writer* w, uint64_t time, uint32_t now_ms);

// Microseconds as seconds, to the millisecond: "12.345".
std::string Seconds(uint64_t us);

}  // namespace virtual_board
