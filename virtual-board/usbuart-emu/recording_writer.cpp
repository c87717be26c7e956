#include "virtual-board/usbuart-emu/recording_writer.h"

#include <cstdio>
#include <cstdlib>

#include "virtual-board/usbuart-emu/file_name.h"

namespace virtual_board {
namespace {

// The name's last part begins after the last separator; its extension at its last dot.
size_t BaseStart(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? 0 : slash + 1;
}

size_t ExtensionStart(const std::string& path) {
  const size_t dot = path.rfind('.');
  return dot == std::string::npos || dot < BaseStart(path) ? path.size() : dot;
}

// Where a piece of `text` from `at` (a line's start) ends: after the last time line that ends
// within kPiece of it, so that a file cut there ends at a time; at the end of the text when the
// rest is shorter. Where no time line ends within a piece, after the first that ends beyond it,
// or at the end.
size_t PieceEnd(const std::string& text, size_t at) {
  if (text.size() - at <= kPiece) return text.size();
  size_t end = 0;
  for (size_t line = at; line < text.size();) {
    const size_t next = text.find('\n', line);
    if (next == std::string::npos) break;
    if (text[line] == '#') {
      if (next + 1 - at > kPiece && end) break;
      end = next + 1;
      if (next + 1 - at > kPiece) break;
    }
    line = next + 1;
  }
  return end ? end : text.size();
}

// The time of the time line that ends at `end` of `text`.
uint64_t TimeBefore(const std::string& text, size_t end) {
  size_t line = text.rfind('\n', end - 2);
  line = line == std::string::npos ? 0 : line + 1;
  return std::strtoull(text.c_str() + line + 1, nullptr, 10);
}

uint64_t EndTime(const std::string& end, uint64_t otherwise) {
  return end.empty() ? otherwise : std::strtoull(end.c_str() + 1, nullptr, 10);
}

// Writes file `n`'s new text and then `end_line`, piece by piece. False when the file could not
// take a piece: it is cut back to the last piece it took whole, or, when it took none, to what
// it held before, and `*error` says why.
bool WriteFile(Writer* w, size_t n, const std::string& end_line, uint32_t* error) {
  RecordingFile& f = w->files[n];
  const std::string& text = f.recording.text;
  if (text.empty() && end_line == f.end) return true;
  size_t at = 0;
  for (;;) {
    const size_t end = PieceEnd(text, at);
    std::string piece = text.substr(at, end - at);
    if (end == text.size()) piece += end_line;
    *error = 0;
    if (w->calls.write(w->calls.context, n, f.written + at, piece.data(), piece.size(), error) !=
        piece.size()) {
      break;
    }
    if (end == text.size()) {
      f.written += text.size();
      f.end = end_line;
      f.held = EndTime(end_line, f.recording.now);
      f.recording.text.clear();
      return true;
    }
    at = end;
  }
  // Whole up to the piece that failed: the pieces before it end at a time line, and with none,
  // the end it had is put back, which it held before and so has room for.
  w->calls.cut(w->calls.context, n, f.written + at);
  if (at) {
    f.written += at;
    f.end.clear();
    f.held = TimeBefore(text, at);
  } else if (!f.end.empty()) {
    uint32_t ignored = 0;
    if (w->calls.write(w->calls.context, n, f.written, f.end.data(), f.end.size(), &ignored) !=
        f.end.size()) {
      w->calls.cut(w->calls.context, n, f.written);
      f.end.clear();
      f.held = f.recording.now;
    }
  }
  return false;
}

// Every file written, each ended with the time `end` (system time). False, stopped, when one
// could not be.
bool WriteAll(Writer* w, uint64_t end) {
  for (size_t n = 0; n < w->files.size(); ++n) {
    RecordingFile& f = w->files[n];
    Mark(&f.recording, end);
    uint32_t error = 0;
    if (WriteFile(w, n, EndLine(f.recording, end), &error)) continue;
    w->stopped = true;
    w->stopped_at = f.held;
    w->failed = n;
    w->why = w->error_text(error);
    for (RecordingFile& other : w->files)
      other.recording = Recording{};  // nothing more is kept
    return false;
  }
  return true;
}

bool Writing(const Writer& w) { return !w.files.empty() && !w.stopped; }

// Which write failed, and why: "writing Z:\\run.vcd: Disk full. (error 112)".
std::string Failure(const Writer& w) { return "writing " + w.files[w.failed].name + ": " + w.why; }

}  // namespace

std::vector<std::string> RecordingFiles(const std::string& file, const std::vector<int>& boards,
                                        bool numbers) {
  std::vector<std::string> files = {file};
  if (boards.size() < 2 && !numbers) return files;
  const size_t dot = ExtensionStart(file);
  for (int board : boards) {
    files.push_back(file.substr(0, dot) + "-board" + std::to_string(board) + file.substr(dot));
  }
  return files;
}

std::string SaveFileName(const std::string& file) {
  return file.substr(0, ExtensionStart(file)) + ".gtkw";
}

std::string BaseName(const std::string& path) { return path.substr(BaseStart(path)); }

bool BeginWriting(Writer* w, const FileCalls& calls, std::string (*error_text)(uint32_t),
                  const std::vector<std::string>& names, const std::vector<int>& boards,
                  bool numbers, uint64_t start, const std::string& version, uint32_t now_ms,
                  std::string* said) {
  *w = Writer{};
  w->calls = calls;
  w->error_text = error_text;
  for (size_t n = 0; n < names.size(); ++n) {
    RecordingFile f = {};
    f.name = ShownUtf8(names[n]);  // shown safely, whatever it holds
    // The first file holds every board; each after it one board, for the viewers of bits alone.
    if (n == 0) {
      Begin(&f.recording, boards, numbers, start, version);
    } else {
      Begin(&f.recording, {boards[n - 1]}, false, start, version);
    }
    w->files.push_back(std::move(f));
  }
  w->written_ms = now_ms;
  if (WriteAll(w, start)) return true;
  *said = "usbuart-emu: cannot record into " + w->files[w->failed].name + ": " + w->why;
  w->files.clear();
  return false;
}

void Record(Writer* w, const EmuRecord& record) {
  if (!Writing(*w)) return;
  for (RecordingFile& f : w->files)
    Record(&f.recording, record);
}

void Lost(Writer* w) {
  if (!Writing(*w)) return;
  for (RecordingFile& f : w->files)
    Lost(&f.recording);
}

void Plugged(Writer* w, int board, bool plugged, uint64_t time) {
  if (!Writing(*w)) return;
  for (RecordingFile& f : w->files)
    Plugged(&f.recording, board, plugged, time);
}

std::string RecordCommand(Writer* w, const emu::BoardCommand& c, uint64_t time) {
  if (!Writing(*w) ||
      (c.kind != emu::BoardCommand::kPlug && c.kind != emu::BoardCommand::kUnplug)) {
    return "";
  }
  if (!Recorded(w->files[0].recording, c.board)) {
    return c.kind == emu::BoardCommand::kPlug
               ? "usbuart-emu: board " + std::to_string(c.board) +
                     " is not in the recording, which holds the boards named at the start"
               : "";
  }
  Plugged(w, c.board, c.kind == emu::BoardCommand::kPlug, time);
  return "";
}

void Restarted(Writer* w, uint64_t time) {
  if (!Writing(*w)) return;
  for (int board : w->files[0].recording.boards)
    Plugged(w, board, false, time);
}

std::string RecordingSaid(const Writer& w, const std::string& save_file) {
  if (w.files.empty()) return "";
  std::string said =
      "Recording into " + w.files[0].name + ", with GTKWave's view of it in " + BaseName(save_file);
  for (size_t n = 1; n < w.files.size(); ++n) {
    said += n == 1                    ? w.files.size() == 2
                                            ? ", and board " + std::to_string(w.files[1].recording.boards[0]) +
                               " alone for PulseView in "
                                            : ", and each board alone for PulseView in "
            : n + 1 == w.files.size() ? " and "
                                      : ", ";
    said += BaseName(w.files[n].name);
  }
  return said + " (usbuart-emu --help says how to open them).";
}

bool WriteDue(const Writer& w, uint32_t now_ms) {
  if (!Writing(w)) return false;
  if (now_ms - w.written_ms >= kWriteMs) return true;
  for (const RecordingFile& f : w.files) {
    if (f.recording.text.size() >= kMostHeld) return true;
  }
  return false;
}

bool WriteOut(Writer* w, uint64_t read, uint32_t now_ms, std::string* said) {
  if (!Writing(*w)) return true;
  w->written_ms = now_ms;
  if (WriteAll(w, read)) return true;
  *said = "usbuart-emu: the recording stopped at " + Seconds(w->stopped_at) + " s: " + Failure(*w) +
          "; the run goes on";
  return false;
}

std::string EndWriting(Writer* w, uint64_t time, uint32_t now_ms) {
  if (w->files.empty()) return "";
  std::string said;
  const std::string& name = w->files[0].name;
  if (w->stopped) {
    said = "usbuart-emu: the recording stopped at " + Seconds(w->stopped_at) +
           " s: " + Failure(*w) + "; its files hold the run until then";
  } else {
    for (int board : w->files[0].recording.boards)
      Plugged(w, board, false, time);
    // A microsecond on, so that a viewer that takes a sample a microsecond (sigrok) shows the end.
    w->written_ms = now_ms;
    said = WriteAll(w, time + 10)
               ? "usbuart-emu: the recording holds " + Seconds(w->files[0].held) + " s, in " + name
               : "usbuart-emu: the recording's end could not be written: " + Failure(*w) +
                     "; its files hold the run until " + Seconds(w->stopped_at) + " s";
  }
  w->files.clear();
  return said;
}

std::string Seconds(uint64_t us) {
  char text[32];
  std::snprintf(text, sizeof text, "%llu.%03u", static_cast<unsigned long long>(us / 1000000),
                static_cast<unsigned>(us / 1000 % 1000));
  return text;
}

}  // namespace virtual_board
