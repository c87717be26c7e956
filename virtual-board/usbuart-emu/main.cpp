// usbuart-emu: the virtual board for hosts under Wine. Installs the emulated board's driver into
// the running prefix, plugs boards while it runs, shows every open, request and close they get
// as it happens, and takes board commands from its input. See arguments.cpp for the command
// line. This file is its Windows side: the driver's calls, the threads and the console. What
// it shows, and everything a record or a command does once it happened, is session.cpp's.
#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include "common/error_text.h"
#include "virtual-board/client/board_command.h"
#include "virtual-board/client/emu_client.h"
#include "virtual-board/usbuart-emu/arguments.h"
#include "virtual-board/usbuart-emu/console.h"
#include "virtual-board/usbuart-emu/file_name.h"
#include "virtual-board/usbuart-emu/input.h"
#include "virtual-board/usbuart-emu/install.h"
#include "virtual-board/usbuart-emu/junit.h"
#include "virtual-board/usbuart-emu/output_file.h"
#include "virtual-board/usbuart-emu/panel.h"
#include "virtual-board/usbuart-emu/panel_model.h"
#include "virtual-board/usbuart-emu/recording_file.h"
#include "virtual-board/usbuart-emu/screen.h"
#include "virtual-board/usbuart-emu/session.h"
#include "virtual-board/usbuart-emu/steps.h"

namespace {

using virtual_board::Event;
using virtual_board::Installation;
using virtual_board::Installed;
using virtual_board::Piece;

constexpr uint32_t kPageRecords = 1024;  // a gathering's worth at full speed, and more
constexpr DWORD kGatherMs = 10;          // how long the records of a busy board gather
// News that comes again within this of the last finds the board busy: the next reading gathers
// first, so that a host at full speed is read in pages. A quiet board is read at once, whenever
// a record comes, so that a reaction is in effect within about a millisecond.
constexpr DWORD kBusyMs = 2 * kGatherMs;
constexpr DWORD kRestartWaitMs = 10000;  // what a driver that went away may take to come back
constexpr char kInstanceName[] = "BrovantUsbUartVirtualBoard";

const char kNeedsWine[] =
    "usbuart-emu: the virtual board needs Wine. Windows loads only signed drivers, and the\n"
    "virtual board's driver is not signed; on Windows, plug in a real board (usbuart-check\n"
    "tells whether Windows sees it).\n";

uint64_t SystemTime() {
  FILETIME t;
  GetSystemTimeAsFileTime(&t);
  return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

std::string StatusText(int32_t status) { return host::ErrorText(RtlNtStatusToDosError(status)); }

void Print(int stream, const std::string& line) { console::Print(stream, line); }

bool json;  // --json: the output is events for a program

// What usbuart-emu says before the run, or alone; with --json a note at time 0.
void SayLine(const std::string& line) {
  if (!json) {
    Print(1, line);
    return;
  }
  std::vector<Piece> note = {Piece{1, false, 1, virtual_board::JsonNoteBefore(line)}};
  console::Show(&note);
}

// --- usbuart-emu install, uninstall

int InstallOnly() {
  Installation i = virtual_board::Install(SayLine);
  const std::string where = virtual_board::Shown(i.shown);
  switch (i.outcome) {
    case Installed::kNew:
      SayLine("usbuart-emu: the virtual board's driver is installed in this prefix (" + where +
              ", service " + EMU_SERVICE_NAME + ")");
      return 0;
    case Installed::kAlready:
      SayLine("usbuart-emu: the virtual board's driver was installed already (" + where + ")");
      return 0;
    case Installed::kStarted:
      SayLine(
          "usbuart-emu: the virtual board's driver was installed but not running; it runs now (" +
          where + ")");
      return 0;
    case Installed::kCompleted:
      SayLine(
          "usbuart-emu: the virtual board's driver is installed in this prefix, finishing what "
          "an earlier install left half done (" +
          where + ", service " + EMU_SERVICE_NAME + ")");
      return 0;
    case Installed::kReplaced:
      SayLine("usbuart-emu: the virtual board's driver is replaced by this release's (" + where +
              ")");
      return 0;
    case Installed::kFailed:
      Print(2, "usbuart-emu: " + i.error);
      return 1;
  }
  return 1;
}

int UninstallOnly() {
  virtual_board::Removal r = virtual_board::Uninstall();
  switch (r.outcome) {
    case virtual_board::Removed::kRemoved:
      SayLine("usbuart-emu: the virtual board is removed from this prefix (its service " +
              std::string(EMU_SERVICE_NAME) + " and " + virtual_board::Shown(r.shown) + ")");
      return 0;
    case virtual_board::Removed::kNothing:
      SayLine("usbuart-emu: the virtual board was not installed in this prefix; nothing to remove");
      return 0;
    case virtual_board::Removed::kFailed:
      Print(2, "usbuart-emu: " + r.error);
      return 1;
  }
  return 1;
}

// --- usbuart-emu [N ...]

// The driver and the session, which both threads use: a command is said after what the log
// held before it, and a driver that went away is reached again before anything else calls it.
CRITICAL_SECTION lock;
virtual_board::Session session;
emu::LogReader reader;
HANDLE log_file = INVALID_HANDLE_VALUE;
virtual_board::Recorder recorder;  // --record FILE

HANDLE stop;         // set by whatever ends the run first
HANDLE done;         // set once the boards are unplugged
void* volatile why;  // what ended the run, a text
bool until_time;     // --for: the end of the input does not end the run
bool over;           // the boards are unplugged: a command that comes now is not carried out

// The first of Ctrl+C, the end of the input, the time given and the driver's end ends the run,
// and says so.
void EndBy(const char* reason) {
  InterlockedCompareExchangePointer(&why, const_cast<char*>(reason), nullptr);
  SetEvent(stop);
}

BOOL WINAPI OnCtrl(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
    EndBy("Ctrl+C");
    return TRUE;
  }
  // The process ends when this returns: first the boards go.
  EndBy("its console closing");
  WaitForSingleObject(done, 4000);
  return TRUE;
}

// What the session made since the last call, to the console and the file. With the lock held.
void Flush() {
  console::Show(&session.screen);
  if (log_file != INVALID_HANDLE_VALUE && !session.file.empty())
    console::WriteAll(log_file, session.file);
  session.file.clear();
}

// The recording takes what the session takes; what it has to say goes to the session too.
void Record(const Event& e) {
  switch (e.kind) {
    case Event::kRecord:
      virtual_board::Record(&recorder.writer, e.record);
      return;
    case Event::kLost:
      virtual_board::Lost(&recorder.writer);
      return;
    case Event::kRestarted:
      virtual_board::Restarted(&recorder.writer, e.time);
      return;
    case Event::kCommand: {
      const std::string said = virtual_board::RecordCommand(&recorder.writer, e.command, e.time);
      if (!said.empty()) virtual_board::SayPlainly(&session, said);
      return;
    }
    case Event::kAnswer:
    case Event::kFired:
    case Event::kStep:
    case Event::kNote:
    case Event::kEnded:
      return;
  }
}

void Deliver(const Event& e) { virtual_board::Deliver(&session, e); }

// A board command carried out: said, and shown on its board's window; `origin` and `number` say
// where it came from.
void Carried(const emu::BoardCommand& c, virtual_board::Origin origin, uint64_t number = 0) {
  Event e = {};
  e.kind = Event::kCommand;
  e.time = SystemTime();
  e.command = c;
  e.origin = origin;
  e.number = number;
  Deliver(e);
  panel::Refresh(c.board);
}

// A line answered: taken (and said by what it did), or refused with why.
void Answered(virtual_board::Origin origin, uint64_t number, bool taken, const std::string& text) {
  Event e = {};
  e.kind = Event::kAnswer;
  e.time = SystemTime();
  e.origin = origin;
  e.number = number;
  e.taken = taken;
  e.text = text;
  Deliver(e);
}

// Carries out the commands that fell due by `now`: reactions' and the test's steps. `now` is
// taken before the log was last read, so that every request that came before it has been
// delivered: a wait that ran out by then did not see its condition. With the lock held.
void React(uint64_t now) {
  virtual_board::Work w;
  while (virtual_board::Next(&session, now, &w)) {
    if (emu::Apply(w.command)) {
      Carried(w.command, w.origin, w.number);
      continue;
    }
    const std::string refusal = host::ErrorText(GetLastError());
    const std::string what =
        w.origin == virtual_board::Origin::kFile
            ? "the driver refused \"" + emu::Describe(w.command) + "\": " + refusal
            : "usbuart-emu: reaction " + std::to_string(w.number) + ", \"" +
                  emu::Describe(w.command) + "\": the driver refused it: " + refusal;
    Answered(w.origin, w.number, false, what);
  }
}

// Delivers what the driver logged since the last call; a driver that started anew first gets
// back what usbuart-emu had set. False when the log cannot be read. With the lock held.
bool ReadLog() {
  emu::News news;
  do {
    if (!emu::ReadNew(&reader, kPageRecords, &news)) return false;
    Event e = {};
    e.time = SystemTime();
    if (news.restarted) {
      e.kind = Event::kRestarted;
      e.count = news.gone;
      e.uncounted = news.gone_unknown;
      Deliver(e);
      e.count = 0;
      for (const emu::BoardCommand& c : virtual_board::PutBack(session)) {
        if (emu::Apply(c)) Carried(c, virtual_board::Origin::kPutBack);
      }
    }
    if (news.lost) {
      e.kind = Event::kLost;
      e.count = news.lost;
      Deliver(e);
    }
    e.kind = Event::kRecord;
    for (const EmuRecord& r : news.records) {
      e.record = r;
      Deliver(e);
    }
    panel::Records(news.records);
  } while (news.more);
  return true;
}

// The driver went away under the run (its service stopped, its process ended, another
// release's put in its place): reach it again, or say why not. With the lock held.
bool ReachAgain() {
  emu::Disconnect();
  virtual_board::Say(&session, SystemTime(),
                     "the driver went away (its service was stopped, or its process ended): "
                     "starting it again");
  Flush();
  const DWORD start = GetTickCount();
  while (!emu::Connect()) {
    const DWORD why_not = GetLastError();
    if (why_not == ERROR_REVISION_MISMATCH || GetTickCount() - start > kRestartWaitMs) {
      virtual_board::Say(&session, SystemTime(),
                         why_not == ERROR_REVISION_MISMATCH
                             ? std::string("the driver running now is another release's: end this "
                                           "usbuart-emu and start the one of that release")
                             : "the driver did not start again: " + host::ErrorText(why_not));
      return false;
    }
    Sleep(100);
  }
  emu::TieBoards();
  return ReadLog();
}

// Carries out a board command once what the log held before it is delivered, and says so, or
// why not: `where` names it in a refusal, `origin` and `number` mark where it came from.
void Carry(const emu::BoardCommand& c, const std::string& where, virtual_board::Origin origin,
           uint64_t number) {
  EnterCriticalSection(&lock);
  if (over) {
    LeaveCriticalSection(&lock);
    return;
  }
  const uint64_t now = SystemTime();
  ReadLog();
  React(now);
  const bool carried = emu::Apply(c);
  const DWORD refusal = GetLastError();
  if (carried) {
    Carried(c, origin, number);
    if (origin == virtual_board::Origin::kTyped) Answered(origin, number, true, "");
  } else {
    Answered(origin, number, false,
             "usbuart-emu: " + where + ": the driver refused it: " + host::ErrorText(refusal));
  }
  Flush();
  LeaveCriticalSection(&lock);
}

// Under the lock: a refusal or a reaction's line, answered.
void Answer(const virtual_board::InputLine& line, const std::string& error,
            const virtual_board::Instruction* taken) {
  EnterCriticalSection(&lock);
  if (!over) {
    if (taken) {
      const uint64_t now = SystemTime();
      ReadLog();
      React(now);
      virtual_board::Take(&session, *taken, line.number, SystemTime());
    } else {
      Answered(virtual_board::Origin::kTyped, line.number, false, error);
    }
    Flush();
  }
  LeaveCriticalSection(&lock);
}

// The line as plain ASCII up to its comment, when it is no longer than a line is kept and holds
// nothing else there: what the reactions' reader takes.
bool PlainLine(const virtual_board::InputLine& line, std::string* text) {
  text->clear();
  for (char32_t c : line.text) {
    if (c == U'#') return true;
    if ((c < 0x20 || c > 0x7E) && c != U'\t') return false;
    *text += static_cast<char>(c);
  }
  return line.length == line.text.size();
}

// `board N window`: board N's window shown again, or why not; answered as any typed line.
void ShowWindowAgain(const virtual_board::InputLine& line, int board) {
  const std::string refused = "usbuart-emu: " + virtual_board::Where(line) + ": ";
  EnterCriticalSection(&lock);
  if (board < 0) {
    Answered(virtual_board::Origin::kTyped, line.number, false,
             refused + "boards are numbered 0 to 15; no window shown");
  } else if (!panel::ShowAgain(board)) {
    Answered(virtual_board::Origin::kTyped, line.number, false,
             refused + "there are no windows without --panel");
  } else {
    virtual_board::Say(&session, SystemTime(),
                       "board " + std::to_string(board) + "'s window shown");
    Answered(virtual_board::Origin::kTyped, line.number, true, "");
  }
  Flush();
  LeaveCriticalSection(&lock);
}

// The text of a table's file: `name` as the command named it, `folder` where a relative name
// lies (empty: the working folder). Only a file on a disk is read, and only as much as a table
// can be.
bool ReadTableFile(const std::string& name, const std::wstring& folder, std::string* text,
                   std::string* error) {
  if (name.rfind("\\\\.\\", 0) == 0 || name.rfind("\\\\?\\", 0) == 0) {
    *error = "cannot read " + name + ": a table is a file, not a device";
    return false;
  }
  const bool relative = !(name.size() >= 2 && name[1] == ':') && name[0] != '\\' && name[0] != '/';
  const std::wstring path = (relative && !folder.empty() ? folder + L"\\" : std::wstring()) +
                            std::wstring(name.begin(), name.end());
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *error = "cannot read " + name + ": " + host::ErrorText(GetLastError());
    return false;
  }
  constexpr DWORD kMost = 64 * 1024;  // far more than 256 values and their comments take
  bool read = GetFileType(h) == FILE_TYPE_DISK;
  if (!read) *error = "cannot read " + name + ": a table is a file, not a device";
  char buffer[4096];
  DWORD n = 0;
  while (read && text->size() <= kMost &&
         (read = ReadFile(h, buffer, sizeof buffer, &n, nullptr)) && n) {
    text->append(buffer, n);
  }
  if (!read && error->empty())
    *error = "cannot read " + name + ": " + host::ErrorText(GetLastError());
  if (read && text->size() > kMost) {
    *error = name + " is too long for a table (more than 64 KiB)";
    read = false;
  }
  CloseHandle(h);
  return read;
}

// A command that reads a port through a table gets the table's bytes, from its file; false,
// with why, when they cannot be had.
bool LoadTable(emu::BoardCommand* c, const std::wstring& folder, std::string* error) {
  std::string text;
  return !emu::NeedsTable(*c) ||
         (ReadTableFile(c->table_file, folder, &text, error) && emu::TakeTable(text, c, error));
}

// Takes one line of input: a board command is carried out, a reaction's line taken, a board's
// window shown again, anything else refused with why.
void Command(const virtual_board::InputLine& line) {
  int board = 0;
  if (panel::AsksForWindow(line.text, &board)) return ShowWindowAgain(line, board);
  std::string text;
  if (PlainLine(line, &text) && virtual_board::BeginsOurs(text)) {
    virtual_board::Instruction in;
    virtual_board::Refusal why;
    if (!virtual_board::ReadInstruction(text, virtual_board::Language::kTyped, &in, &why)) {
      Answer(line,
             "usbuart-emu: " + virtual_board::Where(line) + ", " + virtual_board::Explained(why) +
                 "; nothing changed",
             nullptr);
      return;
    }
    std::string error;
    if (!LoadTable(&in.command, L"", &error)) {
      Answer(line,
             "usbuart-emu: " + virtual_board::Where(line) + ": " + error + "; nothing changed",
             nullptr);
      return;
    }
    Answer(line, "", &in);
    return;
  }
  emu::BoardCommand c;
  std::string error;
  switch (virtual_board::Read(line, &c, &error)) {
    case virtual_board::Said::kNothing:
      // A program is answered for every line it writes, one that holds nothing too.
      if (json) {
        EnterCriticalSection(&lock);
        if (!over) Answered(virtual_board::Origin::kTyped, line.number, true, "");
        Flush();
        LeaveCriticalSection(&lock);
      }
      return;
    case virtual_board::Said::kRefused:
      Answer(line, error, nullptr);
      return;
    case virtual_board::Said::kCommand:
      break;
  }
  if (!LoadTable(&c, L"", &error)) {
    Answer(line, "usbuart-emu: " + virtual_board::Where(line) + ": " + error + "; nothing changed",
           nullptr);
    return;
  }
  Carry(c, virtual_board::Where(line), virtual_board::Origin::kTyped, line.number);
}

// A board command made on a board's window: carried out, and said, as a typed one.
void FromPanel(const emu::BoardCommand& c) {
  Carry(c, "from the panel, \"" + emu::Describe(c) + "\"", virtual_board::Origin::kPanel, 0);
}

void PanelClosed(int board, int still_open) {
  EnterCriticalSection(&lock);
  virtual_board::Say(&session, SystemTime(),
                     "board " + std::to_string(board) +
                         "'s window closed; the board stays as it is" +
                         (still_open ? "" : ", and usbuart-emu goes on here") + " (board " +
                         std::to_string(board) + " window shows it again)");
  Flush();
  LeaveCriticalSection(&lock);
}

DWORD WINAPI ReadCommands(void*) {
  console::ReadLines(Command);
  if (!until_time) EndBy("the end of the input");
  return 0;
}

// Every board unplugged, which fails what late answers held; what that logged is the run's too.
// With the lock held.
void UnplugAll() {
  for (int b = 0; b < EMU_BOARD_COUNT; ++b)
    emu::Unplug(b);
}

// A test's file, read whole before anything is installed or plugged. False, with why on the error
// output, when it cannot be read or is not a test.
bool ReadTest(const std::u16string& name, virtual_board::TestFile* file) {
  const std::wstring wide(name.begin(), name.end());
  const std::string shown = virtual_board::ShownName(name);
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    Print(2, "usbuart-emu: cannot read " + shown + ": " + host::ErrorText(GetLastError()));
    return false;
  }
  std::string bytes;
  char buffer[1 << 16];
  DWORD n = 0;
  BOOL read = TRUE;
  while ((read = ReadFile(h, buffer, sizeof buffer, &n, nullptr)) && n)
    bytes.append(buffer, n);
  const DWORD why = GetLastError();
  CloseHandle(h);
  if (!read) {
    Print(2, "usbuart-emu: cannot read " + shown + ": " + host::ErrorText(why));
    return false;
  }
  std::vector<std::string> mistakes;
  file->name = shown;
  if (virtual_board::ReadTestFile(bytes, file, &mistakes)) {
    // Its tables lie beside it, when named relative to it.
    const std::u16string full = virtual_board::FullPathOf(name);
    const size_t cut = full.find_last_of(u"\\/");
    const std::wstring folder =
        cut == std::u16string::npos ? L"" : std::wstring(full.begin(), full.begin() + cut);
    for (virtual_board::Step& step : file->steps) {
      std::string error;
      if (!LoadTable(&step.instruction.command, folder, &error)) {
        mistakes.push_back("line " + std::to_string(step.line) + ": " + error);
      }
    }
    if (mistakes.empty()) return true;
  }
  for (const std::string& m : mistakes)
    Print(2, "usbuart-emu: " + shown + ": " + m);
  Print(2, "usbuart-emu: the test was not run; nothing was plugged");
  return false;
}

// Whether two names, as given, name the same file.
bool SameFile(const std::u16string& a, const std::u16string& b) {
  if (a.empty() || b.empty()) return false;
  const std::u16string full_a = virtual_board::FullPathOf(a), full_b = virtual_board::FullPathOf(b);
  const std::wstring wa(full_a.begin(), full_a.end()), wb(full_b.begin(), full_b.end());
  return CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, wa.c_str(), -1, wb.c_str(), -1) ==
         CSTR_EQUAL;
}

// What Serve ends with: a run's (0, or 1 when the driver failed it), or under --test the
// codes `usbuart-emu --help` gives.
struct Ends {
  bool testing;
  int Refused() const { return testing ? 2 : 1; }      // a file the run needs
  int CouldNotRun() const { return testing ? 4 : 1; }  // the driver, the display
};

int Serve(const virtual_board::Arguments& args) {
  std::string error;
  bool installed = false;
  const Ends ends = {args.testing};
  virtual_board::TestFile test;
  if (ends.testing && !ReadTest(args.test, &test)) return 2;
  // What the run writes must not take the place of the test it runs.
  for (const std::u16string& written : {args.junit, args.log}) {
    if (ends.testing && SameFile(written, args.test)) {
      Print(2, "usbuart-emu: " + virtual_board::ShownName(written) +
                   " is the test file itself: name another file to write");
      return 2;
    }
  }
  // The report is made now, so that one that cannot be written stops the run here.
  HANDLE junit = INVALID_HANDLE_VALUE;
  if (!args.junit.empty()) {
    virtual_board::OutputFile report;
    if (!virtual_board::OpenOutput(args.junit, true, "write the JUnit report into", &report,
                                   &error)) {
      Print(2, error);
      return 2;
    }
    junit = report.handle;
  }
  auto fail = [&](int code) {
    if (junit != INVALID_HANDLE_VALUE) {
      CloseHandle(junit);
      // No report of a test that never ran.
      DeleteFileW(std::wstring(args.junit.begin(), args.junit.end()).c_str());
    }
    return code;
  };
  // The windows first: without a display, nothing is installed or plugged.
  if (args.panel && !panel::Open(args.boards, {FromPanel, PanelClosed}, &error)) {
    Print(2, "usbuart-emu: " + error);
    return fail(ends.testing ? 4 : 2);
  }
  if (!virtual_board::Connect(SayLine, &error, &installed)) {
    Print(2, "usbuart-emu: " + error);
    panel::Close();
    return fail(ends.CouldNotRun());
  }
  if (installed) SayLine("usbuart-emu: installed the virtual board's driver in this prefix");
  if (!args.log.empty()) {
    virtual_board::OutputFile log;
    if (!virtual_board::OpenOutput(args.log, true, "write the log into", &log, &error)) {
      Print(2, error);
      panel::Close();
      return fail(ends.Refused());
    }
    log_file = log.handle;
  }
  InitializeCriticalSection(&lock);
  session = virtual_board::Begin(args, SystemTime(), StatusText);
  session.json_state.now = SystemTime;
  session.also = Record;
  // Before any board is plugged: a file that cannot be written ends the run here.
  std::string recording;
  if (args.record &&
      !virtual_board::StartRecording(
          &recorder, std::wstring(args.record_file.begin(), args.record_file.end()), args.force,
          args.boards, args.numbers, session.monitor.start, &recording)) {
    Print(2, recording);
    panel::Close();
    return fail(ends.Refused());
  }
  // A test's end ends the run; the end of the input does not, as with --for.
  until_time = args.seconds != 0 || ends.testing;
  stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // A fresh start: nothing plugged, loop-back, no faults; then the boards asked for, tied to
  // this run, so that they go with it however it ends.
  bool ready = emu::Reset() && emu::TieBoards() && emu::StartReading(&reader);
  for (int b : args.boards) {
    ready = ready && emu::Plug(b);
    if (ready) virtual_board::Plugged(&recorder.writer, b, true, SystemTime());
  }
  if (!ready) {
    Print(2,
          "usbuart-emu: the driver refused to plug the boards: " + host::ErrorText(GetLastError()));
    emu::Reset();
    virtual_board::StopRecording(&recorder, SystemTime());
    panel::Close();
    return fail(ends.CouldNotRun());
  }
  for (int b : args.boards)
    panel::Refresh(b);
  const uint64_t began = SystemTime();
  if (ends.testing) virtual_board::StartTest(&session, test, began);
  virtual_board::Open(&session, args, recording);
  React(SystemTime());  // the test's first steps
  Flush();

  SetConsoleCtrlHandler(OnCtrl, TRUE);
  HANDLE reading = CreateThread(nullptr, 0, ReadCommands, nullptr, 0, nullptr);
  const DWORD until = args.seconds ? GetTickCount() + static_cast<DWORD>(args.seconds) * 1000 : 0;
  bool reached = true;
  // The driver holds a wait for the log until a record comes: the loop reads the log as soon as
  // there is something in it, and on a busy board gathers for a moment first, so that it is read
  // in pages rather than record by record; it wakes sooner when a reaction's command or a test's
  // deadline falls due. A driver that holds no wait for it (it holds so many for other programs) is
  // read at its own pace, as the wait's time.
  emu::NewsWaiter news;
  emu::Waited waited = emu::Waited::kNone;
  bool busy = false;  // the news came again soon after the last
  DWORD news_at = 0;  // GetTickCount() of the last news
  bool had_news = false;
  DWORD due = virtual_board::WaitMs(session, SystemTime());
  auto pause = [&] {
    const DWORD gather = waited == emu::Waited::kNews && busy ? kGatherMs
                         : waited == emu::Waited::kFailed     ? session.poll_ms
                                                              : 0;
    return std::min(gather, due);
  };
  if (virtual_board::TestOver(session)) EndBy("the end of the test");
  while (WaitForSingleObject(stop, pause()) == WAIT_TIMEOUT) {
    EnterCriticalSection(&lock);
    const uint64_t from = reader.next;
    due = virtual_board::WaitMs(session, SystemTime());
    LeaveCriticalSection(&lock);
    waited = due ? emu::WaitForNews(&news, from, due, stop) : emu::Waited::kNone;
    if (waited == emu::Waited::kEnded) break;
    if (waited == emu::Waited::kNews) {
      const DWORD now_ms = GetTickCount();
      busy = had_news && now_ms - news_at < kBusyMs;
      news_at = now_ms;
      had_news = true;
    }
    EnterCriticalSection(&lock);
    const uint64_t read = SystemTime();
    reached = ReadLog() || ReachAgain();
    if (reached) React(read);
    std::string said;
    if (!virtual_board::KeepRecording(&recorder, read, &said)) {
      if (json) {
        virtual_board::Say(&session, read, said);  // a program reads it among the events
      } else {
        Print(2, said);
      }
    }
    if (virtual_board::TestOver(session)) EndBy("the end of the test");
    due = virtual_board::WaitMs(session, SystemTime());
    Flush();
    LeaveCriticalSection(&lock);
    if (!reached) EndBy("its driver stopping");
    if (until && static_cast<LONG>(GetTickCount() - until) >= 0) EndBy("the time given");
  }
  emu::CloseWaiter(&news);
  // The windows go first, and outside the lock: a command made on one may be waiting for it.
  panel::Close();
  // What came before the end is shown, then what unplugging the boards failed.
  EnterCriticalSection(&lock);
  over = true;
  if (reached) reached = ReadLog();
  if (reached) {
    UnplugAll();
    reached = ReadLog();
    emu::Reset();
  }
  const std::string recorded = virtual_board::StopRecording(&recorder, SystemTime());
  SetEvent(done);
  const uint64_t ended = SystemTime();
  virtual_board::Close(&session, why ? static_cast<const char*>(why) : "an error", reached, ended);
  if (!recorded.empty()) virtual_board::SayPlainly(&session, recorded);
  if (junit != INVALID_HANDLE_VALUE) {
    const std::string report = virtual_board::JUnitReport(session.test, began, ended);
    DWORD written = 0;
    if (!WriteFile(junit, report.data(), static_cast<DWORD>(report.size()), &written, nullptr) ||
        written != report.size()) {
      virtual_board::SayPlainly(&session,
                                "usbuart-emu: the JUnit report could not be written "
                                "whole into " +
                                    virtual_board::ShownName(args.junit) + ": " +
                                    host::ErrorText(GetLastError()));
      reached = false;  // as a run that could not do its work: exit code 4
    }
    CloseHandle(junit);
  }
  virtual_board::SayClosing(&session);
  Flush();
  LeaveCriticalSection(&lock);
  if (reading) CloseHandle(reading);
  if (log_file != INVALID_HANDLE_VALUE) CloseHandle(log_file);
  if (!ends.testing) return reached ? 0 : 1;
  return !reached ? 4 : virtual_board::ExitCode(session.test);
}

}  // namespace

int main() {
  virtual_board::Arguments args;
  std::string error;
  // The files' names may be in any language: they come out of the wide command line, checked
  // before anything is shown, and the rest is checked to be plain ASCII.
  const wchar_t* line = GetCommandLineW();
  if (!virtual_board::ReadCommandLine(std::u16string(line, line + std::wcslen(line)),
                                      virtual_board::FullPathOf, &args, &error)) {
    std::fprintf(stderr, "%s\n%s", error.c_str(), virtual_board::kUsage);
    return 2;
  }
  if (args.mode == virtual_board::Mode::kHelp) {
    std::fputs(virtual_board::kUsage, stdout);
    return 0;
  }
  if (!virtual_board::UnderWine()) {
    std::fputs(kNeedsWine, stderr);
    return 2;
  }
  // One virtual board a prefix: a second would unplug the first one's boards, and an
  // uninstall would take its driver away.
  HANDLE instance = CreateMutexA(nullptr, FALSE, kInstanceName);
  if (!instance || GetLastError() == ERROR_ALREADY_EXISTS) {
    std::fputs(args.mode == virtual_board::Mode::kUninstall
                   ? "usbuart-emu: a usbuart-emu runs in this prefix; end it first, then "
                     "uninstall\n"
                   : "usbuart-emu: another usbuart-emu runs in this prefix already; end it first\n",
               stderr);
    return 1;
  }
  json = args.json;
  console::Start(json ? virtual_board::JsonEventsLost : nullptr,
                 json ? size_t{args.backlog_mb} << 20 : 0);
  int status = args.mode == virtual_board::Mode::kInstall     ? InstallOnly()
               : args.mode == virtual_board::Mode::kUninstall ? UninstallOnly()
                                                              : Serve(args);
  console::Finish();
  CloseHandle(instance);
  return status;
}
