#include "virtual-board/usbuart-emu/recording_file.h"

#include <cstdio>

#include "common/error_text.h"
#include "version.h"
#include "virtual-board/usbuart-emu/file_name.h"
#include "virtual-board/usbuart-emu/output_file.h"

namespace virtual_board {
namespace {

constexpr DWORD kWriteMs = 500;  // at least every second, with room for a slow read of the log
constexpr size_t kMostHeld = 1 << 20;

// Paths in messages are UTF-8, as a Linux terminal or a pipe under Wine takes them, and shown
// safely whatever they hold.
std::string Utf8(const std::wstring& text) {
  return ShownName(std::u16string(text.begin(), text.end()));
}

std::string Seconds(uint64_t us) {
  char text[32];
  std::snprintf(text, sizeof text, "%llu.%03u", static_cast<unsigned long long>(us / 1000000),
                static_cast<unsigned>(us / 1000 % 1000));
  return text;
}

// Writes what the recording made. On a failure the file is cut back to its last whole write, so
// that it ends at a time line, and the Windows error is left for the caller.
bool WriteOut(Recorder* r) {
  std::string& text = r->recording.text;
  DWORD n = 0;
  const BOOL done =
      text.empty() || WriteFile(r->file, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
  r->written_at = GetTickCount();
  if (done && n == text.size()) {
    r->written += text.size();
    text.clear();
    return true;
  }
  const DWORD error = done ? ERROR_DISK_FULL : GetLastError();  // short without an error: full
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(r->written);
  SetFilePointerEx(r->file, at, nullptr, FILE_BEGIN);
  SetEndOfFile(r->file);
  SetLastError(error);
  return false;
}

void Close(Recorder* r) {
  FlushFileBuffers(r->file);
  CloseHandle(r->file);
  r->file = nullptr;
  r->recording = Recording{};
}

}  // namespace

bool StartRecording(Recorder* r, const std::wstring& file, bool replace,
                    const std::vector<int>& boards, bool numbers, uint64_t start,
                    std::string* said) {
  OutputFile opened;
  if (!OpenOutput(std::u16string(file.begin(), file.end()), replace, "record into", &opened,
                  said)) {
    return false;
  }
  r->file = opened.handle;
  r->path = std::wstring(opened.full.begin(), opened.full.end());
  const std::string path = Utf8(r->path);
  r->written = 0;
  Begin(&r->recording, boards, numbers, start, BROVANT_VERSION_TEXT);
  if (!WriteOut(r)) {
    *said = "usbuart-emu: cannot record into " + path + ": " + host::ErrorText(GetLastError());
    Close(r);
    DeleteFileW(file.c_str());
    return false;
  }
  *said = "Recording into " + path + " (usbuart-emu --help says how to open it).";
  return true;
}

std::string RecordCommand(Recorder* r, const emu::BoardCommand& c, uint64_t time) {
  if (!r->file || (c.kind != emu::BoardCommand::kPlug && c.kind != emu::BoardCommand::kUnplug)) {
    return "";
  }
  if (!Recorded(r->recording, c.board)) {
    return c.kind == emu::BoardCommand::kPlug
               ? "usbuart-emu: board " + std::to_string(c.board) +
                     " is not in the recording, which holds the boards named at the start"
               : "";
  }
  Plugged(&r->recording, c.board, c.kind == emu::BoardCommand::kPlug, time);
  return "";
}

bool KeepRecording(Recorder* r, uint64_t read, std::string* said) {
  if (!r->file) return true;
  if (GetTickCount() - r->written_at < kWriteMs && r->recording.text.size() < kMostHeld) {
    return true;
  }
  Mark(&r->recording, read);
  if (WriteOut(r)) return true;
  const DWORD error = GetLastError();
  *said = "usbuart-emu: the recording stopped: writing " + Utf8(r->path) + ": " +
          host::ErrorText(error) + "; the file holds what came before, and the run goes on";
  Close(r);
  return false;
}

std::string StopRecording(Recorder* r, uint64_t time) {
  if (!r->file) return "";
  for (int board : r->recording.boards)
    Plugged(&r->recording, board, false, time);
  // A microsecond on, so that a viewer that takes a sample a microsecond (sigrok) shows the end.
  Mark(&r->recording, time + 10);
  const uint64_t us = r->recording.now;
  const bool whole = WriteOut(r);
  const DWORD error = GetLastError();
  Close(r);
  if (!whole) {
    return "usbuart-emu: the recording's end could not be written to " + Utf8(r->path) + ": " +
           host::ErrorText(error) + "; the file holds what came before";
  }
  return "usbuart-emu: the recording holds " + Seconds(us) + " s, in " + Utf8(r->path);
}

}  // namespace virtual_board
