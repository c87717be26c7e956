// usbuart-emu: the virtual board for hosts under Wine. Installs the emulated board's driver into
// the running prefix, plugs boards while it runs, shows every open, request and close they get
// as it happens, and takes board commands from its input. See arguments.cpp for the command
// line.
#include <windows.h>
#include <winternl.h>

#include <cstdio>
#include <string>
#include <vector>

#include "emulator/board_command.h"
#include "emulator/emu_client.h"
#include "tools/host/command_line.h"
#include "tools/host/error_text.h"
#include "tools/host/windows_command_line.h"
#include "tools/usbuart-emu/arguments.h"
#include "tools/usbuart-emu/install.h"
#include "tools/usbuart-emu/monitor.h"
#include "tools/usbuart-emu/panel.h"

namespace {

using virtual_board::Installation;
using virtual_board::Installed;

constexpr DWORD kPollMs = 50;  // how often the log is read: often enough to look live
constexpr uint32_t kPageRecords = 4096;
constexpr char kInstanceName[] = "BrovantUsbUartVirtualBoard";

const char kNeedsWine[] =
    "usbuart-emu: the virtual board needs Wine. Windows loads only signed drivers, and the\n"
    "virtual board's driver is not signed; on Windows, plug in a real board (usbuart-check\n"
    "tells whether Windows sees it).\n";

// Output comes from the monitor and from the thread that reads commands: one line at a time.
CRITICAL_SECTION output_lock;
// The log's reader, which both threads use: a command is said after what came before it.
CRITICAL_SECTION reader_lock;

void Out(FILE* to, const std::string& line) {
  EnterCriticalSection(&output_lock);
  if (to == stderr) std::fflush(stdout);  // in the order they happened
  std::fputs(line.c_str(), to);
  std::fputc('\n', to);
  LeaveCriticalSection(&output_lock);
}

void Flush() {
  EnterCriticalSection(&output_lock);
  std::fflush(stdout);
  LeaveCriticalSection(&output_lock);
}

std::string StatusText(int32_t status) { return host::ErrorText(RtlNtStatusToDosError(status)); }

uint64_t SystemTime() {
  FILETIME t;
  GetSystemTimeAsFileTime(&t);
  return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

std::string BoardName(int board) { return EMU_BOARD_PATH_PREFIX + std::to_string(board); }

// --- usbuart-emu install

int InstallOnly() {
  Installation i = virtual_board::Install();
  const std::string where = virtual_board::Narrow(i.driver);
  switch (i.outcome) {
    case Installed::kNew:
      Out(stdout, "usbuart-emu: the virtual board's driver is installed in this prefix (" + where +
                      ", service " + EMU_SERVICE_NAME + ")");
      return 0;
    case Installed::kAlready:
      Out(stdout, "usbuart-emu: the virtual board's driver was installed already (" + where + ")");
      return 0;
    case Installed::kReplaced:
      Out(stdout,
          "usbuart-emu: the virtual board's driver is replaced by this release's (" + where + ")");
      return 0;
    case Installed::kFailed:
      Out(stderr, "usbuart-emu: " + i.error);
      return 1;
  }
  return 1;
}

// --- usbuart-emu [N ...]

struct Run {
  virtual_board::Monitor monitor;
  emu::LogReader reader;
  std::vector<int> boards;  // plugged at the start, summed up at the end
  HANDLE stop;              // set by whatever ends the run first
  HANDLE done;              // set once the boards are unplugged
  void* volatile why;       // what ended the run, a text
  bool until_time;          // --for: the end of the input does not end the run
  int lines;                // input lines read
};

Run run;

// The first of Ctrl+C, the end of the input and the time given ends the run, and says so.
void EndBy(const char* why) {
  InterlockedCompareExchangePointer(&run.why, const_cast<char*>(why), nullptr);
  SetEvent(run.stop);
}

BOOL WINAPI OnCtrl(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
    EndBy("Ctrl+C");
    return TRUE;
  }
  if (event != CTRL_CLOSE_EVENT) return FALSE;
  // The process ends when this returns: first the boards go.
  EndBy("its console closing");
  WaitForSingleObject(run.done, 4000);
  return TRUE;
}

// Prints what the driver logged since the last call. Called with the reader's lock held.
bool ShowNews() {
  emu::News news;
  do {
    if (!emu::ReadNew(&run.reader, kPageRecords, &news)) return false;
    if (news.restarted) Out(stdout, "        ...  the driver started anew: its log begins again");
    if (news.lost) Out(stdout, virtual_board::Lost(&run.monitor, news.lost));
    for (const EmuRecord& r : news.records)
      Out(stdout, virtual_board::Line(&run.monitor, r));
    panel::Records(news.records);
  } while (news.more);
  Flush();
  return true;
}

// Carries out a board command after what came before it is shown, and says so, or why not:
// `quoted` names it in a refusal, `from` marks where it came from.
void Carry(const emu::BoardCommand& c, const std::string& quoted, const std::string& from) {
  EnterCriticalSection(&reader_lock);
  ShowNews();
  bool done = emu::Apply(c);
  DWORD why = GetLastError();
  if (done) Out(stdout, virtual_board::Note(run.monitor, SystemTime(), emu::Describe(c) + from));
  panel::Refresh(c.board);
  LeaveCriticalSection(&reader_lock);
  if (!done) {
    Out(stderr, "usbuart-emu: " + quoted + ": the driver refused it: " + host::ErrorText(why));
  }
  Flush();
}

// Takes one line of input: a board command is carried out, anything else refused with why.
void Command(const std::string& line) {
  std::vector<std::string> words;
  std::string text = line.substr(0, line.find('#'));
  for (size_t at = 0; (at = text.find_first_not_of(" \t\r", at)) != std::string::npos;) {
    size_t end = text.find_first_of(" \t\r", at);
    words.push_back(text.substr(at, end - at));
    at = end;
  }
  if (words.empty()) return;
  emu::BoardCommand c;
  std::string error;
  const std::string quoted =
      "line " + std::to_string(run.lines) + ", \"" +
      command_line::Quoted(text.substr(0, text.find_last_not_of(" \t\r") + 1)) + "\"";
  if (!emu::ParseBoardCommand(words, &c, &error)) {
    Out(stderr, "usbuart-emu: " + quoted + ": " + error + "; nothing changed");
    return;
  }
  Carry(c, quoted, "");
}

// A board command from a window of the panel: carried out and said as a typed one.
void FromPanel(const emu::BoardCommand& c) {
  Carry(c, "from the panel, \"" + emu::Describe(c) + "\"", "  (from the panel)");
}

void PanelClosed(int board, int still_open) {
  Out(stdout, virtual_board::Note(run.monitor, SystemTime(),
                                  "board " + std::to_string(board) +
                                      "'s window closed; the board stays plugged" +
                                      (still_open ? "" : ", and usbuart-emu goes on here")));
  Flush();
}

// A line that starts with Ctrl+Z ends a console's input, as for every Windows console program;
// so does Ctrl+D, which a Linux terminal hands a program under Wine as a character of its own.
bool EndsInput(const std::string& line) {
  return !line.empty() && (line[0] == 0x1A || line[0] == 0x04);
}

DWORD WINAPI ReadCommands(void*) {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  std::string pending;
  char buffer[512];
  DWORD n = 0;
  bool ended = false;
  while (!ended && in && in != INVALID_HANDLE_VALUE &&
         ReadFile(in, buffer, sizeof buffer, &n, nullptr) && n) {
    pending.append(buffer, n);
    for (size_t end; !ended && (end = pending.find('\n')) != std::string::npos;) {
      ended = EndsInput(pending);
      if (!ended) {
        ++run.lines;
        Command(pending.substr(0, end));
      }
      pending.erase(0, end + 1);
    }
  }
  if (!ended && !pending.empty() && !EndsInput(pending)) {
    ++run.lines;
    Command(pending);
  }
  // Ctrl+C may end a console's read before its handler has said so.
  if (GetLastError() == ERROR_OPERATION_ABORTED) Sleep(200);
  if (!run.until_time) EndBy("the end of the input");
  return 0;
}

int Serve(const virtual_board::Arguments& args) {
  std::string error;
  bool installed = false;
  // The windows first: without a display, nothing is installed or plugged.
  if (args.panel && !panel::Open(args.boards, {FromPanel, PanelClosed}, &error)) {
    Out(stderr, "usbuart-emu: " + error);
    return 2;
  }
  if (!virtual_board::Connect(&error, &installed)) {
    Out(stderr, "usbuart-emu: " + error);
    panel::Close();
    return 1;
  }
  if (installed) Out(stdout, "usbuart-emu: installed the virtual board's driver in this prefix");
  run.monitor.start = SystemTime();
  run.monitor.status_text = StatusText;
  run.boards = args.boards;
  run.until_time = args.seconds != 0;
  run.stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  run.done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // A fresh start: nothing plugged, loop-back, no faults; then the boards asked for.
  bool ready = emu::Reset() && emu::StartReading(&run.reader);
  std::string numbers, names;
  for (size_t i = 0; i < args.boards.size(); ++i) {
    ready = ready && emu::Plug(args.boards[i]);
    const char* between = i == 0 ? "" : i + 1 == args.boards.size() ? " and " : ", ";
    numbers += between + std::to_string(args.boards[i]);
    names += between + BoardName(args.boards[i]);
  }
  if (!ready) {
    Out(stderr,
        "usbuart-emu: the driver refused to plug the boards: " + host::ErrorText(GetLastError()));
    panel::Close();
    emu::Reset();
    return 1;
  }
  for (int board : args.boards)
    panel::Refresh(board);
  const bool several = args.boards.size() > 1;
  Out(stdout, std::string("usbuart-emu: ") + (several ? "boards " : "board ") + numbers +
                  " plugged, as " + names + (several ? "; their" : "; its") +
                  " ports read back what is written to them.");
  Out(stdout, "Type board commands, one a line (board " + std::to_string(args.boards[0]) +
                  " port 0 reads 0xA5; usbuart-emu --help lists them).");
  Out(stdout, args.seconds ? "It ends after " + std::to_string(args.seconds) + " s, or on Ctrl+C."
                           : std::string("Ctrl+C, or Ctrl+D and Enter, ends it."));
  Out(stdout, "");
  Out(stdout, virtual_board::Header());
  Flush();

  SetConsoleCtrlHandler(OnCtrl, TRUE);
  HANDLE reading = CreateThread(nullptr, 0, ReadCommands, nullptr, 0, nullptr);
  const DWORD until = args.seconds ? GetTickCount() + static_cast<DWORD>(args.seconds) * 1000 : 0;
  bool shown = true;
  while (shown && WaitForSingleObject(run.stop, kPollMs) == WAIT_TIMEOUT) {
    EnterCriticalSection(&reader_lock);
    shown = ShowNews();
    LeaveCriticalSection(&reader_lock);
    if (until && static_cast<LONG>(GetTickCount() - until) >= 0) EndBy("the time given");
  }
  // What came before the end is shown before the boards go.
  EnterCriticalSection(&reader_lock);
  if (shown) shown = ShowNews();
  LeaveCriticalSection(&reader_lock);
  if (!shown)
    Out(stderr, "usbuart-emu: reading the driver's log: " + host::ErrorText(GetLastError()));
  panel::Close();
  emu::Reset();
  SetEvent(run.done);
  if (reading) CloseHandle(reading);
  Out(stdout, "");
  Out(stdout, std::string("usbuart-emu: ended by ") +
                  (run.why ? static_cast<const char*>(run.why) : "an error") +
                  "; every board unplugged");
  for (const std::string& line : virtual_board::Summary(run.monitor, run.boards))
    Out(stdout, line);
  Flush();
  return shown ? 0 : 1;
}

}  // namespace

int main() {
  InitializeCriticalSection(&output_lock);
  InitializeCriticalSection(&reader_lock);
  // Lines go out a batch at a time: a busy host makes thousands a second.
  std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
  std::vector<std::string> words;
  virtual_board::Arguments args;
  std::string error;
  if (!command_line::OfThisProcess("usbuart-emu", &words, &error) ||
      !virtual_board::Parse(words, &args, &error)) {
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
  // One virtual board a prefix: a second would unplug the first one's boards.
  HANDLE instance = CreateMutexA(nullptr, FALSE, kInstanceName);
  if (!instance || GetLastError() == ERROR_ALREADY_EXISTS) {
    std::fputs("usbuart-emu: another usbuart-emu runs in this prefix already; end it first\n",
               stderr);
    return 1;
  }
  int status = args.mode == virtual_board::Mode::kInstall ? InstallOnly() : Serve(args);
  CloseHandle(instance);
  return status;
}
