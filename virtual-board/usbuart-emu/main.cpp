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
#include "virtual-board/usbuart-emu/input.h"
#include "virtual-board/usbuart-emu/install.h"
#include "virtual-board/usbuart-emu/output_file.h"
#include "virtual-board/usbuart-emu/panel.h"
#include "virtual-board/usbuart-emu/recording_file.h"
#include "virtual-board/usbuart-emu/screen.h"
#include "virtual-board/usbuart-emu/session.h"

namespace {

using virtual_board::Event;
using virtual_board::Installation;
using virtual_board::Installed;
using virtual_board::Piece;

constexpr uint32_t kPageRecords = 1024;  // a poll's worth at full speed, and more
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
  virtual_board::Monitor before = {};
  before.start = UINT64_MAX;
  virtual_board::JsonState state = {};
  std::vector<Piece> note = {Piece{1, false, 1, virtual_board::JsonNote(before, &state, 0, line)}};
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
      virtual_board::Record(&recorder.recording, e.record);
      return;
    case Event::kLost:
      virtual_board::Lost(&recorder.recording);
      return;
    case Event::kRestarted:  // the driver's boards went with it
      for (int b : recorder.recording.boards)
        virtual_board::Plugged(&recorder.recording, b, false, e.time);
      return;
    case Event::kCommand: {
      const std::string said = virtual_board::RecordCommand(&recorder, e.command, e.time);
      if (!said.empty()) virtual_board::SayPlainly(&session, said);
      return;
    }
  }
}

void Deliver(const Event& e) {
  virtual_board::Deliver(&session, e);
  Record(e);
}

// A board command carried out: said, and shown on its board's window. `from`: where it came
// from, when not from the input.
void Carried(const emu::BoardCommand& c, const char* from = nullptr) {
  Event e = {};
  e.kind = Event::kCommand;
  e.time = SystemTime();
  e.command = c;
  e.from = from;
  Deliver(e);
  panel::Refresh(c.board);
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
      Deliver(e);
      for (const emu::BoardCommand& c : virtual_board::PutBack(session)) {
        if (emu::Apply(c)) Carried(c);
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
// why not: `where` names it in a refusal, `from` marks where it came from, and the `line` of
// the input it came on, if it did, gets its answer.
void Carry(const emu::BoardCommand& c, const std::string& where, const char* from,
           const virtual_board::InputLine* line = nullptr) {
  EnterCriticalSection(&lock);
  if (over) {
    LeaveCriticalSection(&lock);
    return;
  }
  ReadLog();
  const bool carried = emu::Apply(c);
  const std::string refusal =
      carried
          ? ""
          : "usbuart-emu: " + where + ": the driver refused it: " + host::ErrorText(GetLastError());
  if (carried) Carried(c, from);
  bool said = false;
  if (line) {
    virtual_board::Answer(&session, SystemTime(), *line, &c, refusal);
    said = json;
  } else if (!carried) {
    said = virtual_board::Complain(&session, SystemTime(), refusal);
  }
  Flush();
  LeaveCriticalSection(&lock);
  if (!carried && !said) Print(2, refusal);
}

// A line that held no command, or one refused: with --json its answer, else the refusal on the
// error output.
void AnswerLine(const virtual_board::InputLine& line, const std::string& refusal) {
  if (!json) {
    if (!refusal.empty()) Print(2, refusal);
    return;
  }
  EnterCriticalSection(&lock);
  if (!over) {
    virtual_board::Answer(&session, SystemTime(), line, nullptr, refusal);
    Flush();
  }
  LeaveCriticalSection(&lock);
}

// Takes one line of input: a board command is carried out, anything else refused with why.
void Command(const virtual_board::InputLine& line) {
  emu::BoardCommand c;
  std::string error;
  switch (virtual_board::Read(line, &c, &error)) {
    case virtual_board::Said::kNothing:
      AnswerLine(line, "");
      return;
    case virtual_board::Said::kRefused:
      AnswerLine(line, error);
      return;
    case virtual_board::Said::kCommand:
      break;
  }
  Carry(c, virtual_board::Where(line), nullptr, &line);
}

// A board command made on a board's window: carried out, and said, as a typed one.
void FromPanel(const emu::BoardCommand& c) {
  Carry(c, "from the panel, \"" + emu::Describe(c) + "\"", "  (from the panel)");
}

void PanelClosed(int board, int still_open) {
  EnterCriticalSection(&lock);
  virtual_board::Say(&session, SystemTime(),
                     "board " + std::to_string(board) +
                         "'s window closed; the board stays as it is" +
                         (still_open ? "" : ", and usbuart-emu goes on here"));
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

int Serve(const virtual_board::Arguments& args) {
  std::string error;
  bool installed = false;
  // The windows first: without a display, nothing is installed or plugged.
  if (args.panel && !panel::Open(args.boards, {FromPanel, PanelClosed}, &error)) {
    Print(2, "usbuart-emu: " + error);
    return 2;
  }
  if (!virtual_board::Connect(SayLine, &error, &installed)) {
    Print(2, "usbuart-emu: " + error);
    panel::Close();
    return 1;
  }
  if (installed) SayLine("usbuart-emu: installed the virtual board's driver in this prefix");
  if (!args.log.empty()) {
    virtual_board::OutputFile log;
    if (!virtual_board::OpenOutput(args.log, true, "write the log into", &log, &error)) {
      Print(2, error);
      panel::Close();
      return 1;
    }
    log_file = log.handle;
  }
  InitializeCriticalSection(&lock);
  session = virtual_board::Begin(args, SystemTime(), StatusText);
  session.json_state.now = SystemTime;
  // Before any board is plugged: a file that cannot be written ends the run here.
  std::string recording;
  if (args.record &&
      !virtual_board::StartRecording(
          &recorder, std::wstring(args.record_file.begin(), args.record_file.end()), args.force,
          args.boards, args.numbers, session.monitor.start, &recording)) {
    Print(2, recording);
    panel::Close();
    return 1;
  }
  until_time = args.seconds != 0;
  stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // A fresh start: nothing plugged, loop-back, no faults; then the boards asked for, tied to
  // this run, so that they go with it however it ends.
  bool ready = emu::Reset() && emu::TieBoards() && emu::StartReading(&reader);
  for (int b : args.boards) {
    ready = ready && emu::Plug(b);
    if (ready) virtual_board::Plugged(&recorder.recording, b, true, SystemTime());
  }
  if (!ready) {
    Print(2,
          "usbuart-emu: the driver refused to plug the boards: " + host::ErrorText(GetLastError()));
    emu::Reset();
    virtual_board::StopRecording(&recorder, SystemTime());
    panel::Close();
    return 1;
  }
  for (int b : args.boards)
    panel::Refresh(b);
  virtual_board::Open(&session, args, recording);
  Flush();

  SetConsoleCtrlHandler(OnCtrl, TRUE);
  HANDLE reading = CreateThread(nullptr, 0, ReadCommands, nullptr, 0, nullptr);
  const DWORD until = args.seconds ? GetTickCount() + static_cast<DWORD>(args.seconds) * 1000 : 0;
  bool reached = true;
  while (WaitForSingleObject(stop, session.poll_ms) == WAIT_TIMEOUT) {
    EnterCriticalSection(&lock);
    const uint64_t read = SystemTime();
    reached = ReadLog() || ReachAgain();
    std::string said;
    if (!virtual_board::KeepRecording(&recorder, read, &said) &&
        !virtual_board::Complain(&session, read, said)) {
      Print(2, said);
    }
    Flush();
    LeaveCriticalSection(&lock);
    if (!reached) EndBy("its driver stopping");
    if (until && static_cast<LONG>(GetTickCount() - until) >= 0) EndBy("the time given");
  }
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
  // The summary is a program's last event; on the console the recording's last word follows it.
  if (json && !recorded.empty()) virtual_board::SayPlainly(&session, recorded);
  virtual_board::Close(&session, why ? static_cast<const char*>(why) : "an error", reached);
  if (!json && !recorded.empty()) virtual_board::SayPlainly(&session, recorded);
  Flush();
  LeaveCriticalSection(&lock);
  if (reading) CloseHandle(reading);
  if (log_file != INVALID_HANDLE_VALUE) CloseHandle(log_file);
  return reached ? 0 : 1;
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
  // A program that reads --json is told how many events it missed, as an event.
  console::Start(json ? virtual_board::JsonEventsLost : nullptr,
                 json ? size_t{args.backlog_mb} << 20 : 0);
  int status = args.mode == virtual_board::Mode::kInstall     ? InstallOnly()
               : args.mode == virtual_board::Mode::kUninstall ? UninstallOnly()
                                                              : Serve(args);
  console::Finish();
  CloseHandle(instance);
  return status;
}
