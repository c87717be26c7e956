#include "virtual-board/usbuart-emu/console.h"

#include <algorithm>
#include <cstdlib>

#include "virtual-board/usbuart-emu/line_editor.h"
#include "virtual-board/usbuart-emu/monitor.h"

namespace console {

using virtual_board::Piece;

namespace {

// A piece of this stream is the echo of a typed line: it goes to the console itself.
constexpr int kTyped = 0;

struct Screen {
  CRITICAL_SECTION lock;
  virtual_board::ScreenQueue queue;
  HANDLE ready;  // set when something is queued or typed, or when the writer should finish
  bool finish;   // the writer ends once the queue is empty and the typed line is cleared
  HANDLE writer;
  // When the input is a console, its keys are read one by one (ReadLines) into `editor`, and
  // the line is drawn on the bottom row of `view`, the console's screen, below what it shows.
  bool typing;
  HANDLE view;
  bool out_on_view, err_on_view;  // the output and the error output are that console
  unsigned width;                 // its columns
  virtual_board::LineEditor editor;
};

Screen screen;
UINT console_code_page;  // the console's own, given back at the end
HANDLE input_handle;
DWORD input_mode;  // the console input's own, likewise

bool IsConsole(HANDLE h) {
  DWORD mode = 0;
  return h && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode);
}

bool OnView(const Piece& p) {
  return p.stream == kTyped || (p.stream == 2 ? screen.err_on_view : screen.out_on_view);
}

DWORD WINAPI WriteScreen(void*) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE), err = GetStdHandle(STD_ERROR_HANDLE);
  virtual_board::BottomRow shown = {};
  for (;;) {
    EnterCriticalSection(&screen.lock);
    const bool finish = screen.finish;
    std::vector<Piece> pieces;
    if (!screen.queue.paused || finish) pieces = virtual_board::Take(&screen.queue);
    // At the end the row is left empty, for the shell's prompt.
    const virtual_board::BottomRow look = screen.typing && !finish
                                              ? virtual_board::Look(screen.editor, screen.width)
                                              : virtual_board::BottomRow{};
    LeaveCriticalSection(&screen.lock);
    if (pieces.empty() && look == shown) {
      if (finish) return 0;
      WaitForSingleObject(screen.ready, INFINITE);
      continue;
    }
    // What goes to the console is written around its typed line, in one write: a console host
    // under Wine wraps every write in escape sequences of its own.
    std::string on_view;
    for (const Piece& p : pieces) {
      if (screen.typing && OnView(p)) {
        on_view += p.text;
        continue;
      }
      if (!on_view.empty()) WriteAll(screen.view, virtual_board::Repaint(&shown, on_view, look));
      on_view.clear();
      WriteAll(p.stream == 2 ? err : out, p.text);
    }
    if (screen.typing) WriteAll(screen.view, virtual_board::Repaint(&shown, on_view, look));
  }
}

void Queue(Piece piece) { virtual_board::Queue(&screen.queue, std::move(piece), GetTickCount64()); }

// Reads the console's keys into the line editor: a line taken stays on the screen as it was
// typed and goes to `lines` through `input`.
void ReadKeys(HANDLE in, virtual_board::InputReader* input,
              void (*take)(const virtual_board::InputLine& line)) {
  std::vector<virtual_board::InputLine> lines;
  INPUT_RECORD records[64];
  DWORD n = 0;
  while (!input->ended && ReadConsoleInputW(in, records, 64, &n)) {
    for (DWORD i = 0; i < n && !input->ended; ++i) {
      if (records[i].EventType != KEY_EVENT || !records[i].Event.KeyEvent.bKeyDown) continue;
      const KEY_EVENT_RECORD& k = records[i].Event.KeyEvent;
      const virtual_board::Key key = {
          k.wVirtualKeyCode, static_cast<char16_t>(k.uChar.UnicodeChar),
          (k.dwControlKeyState & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) != 0};
      for (WORD r = 0; r < std::max<WORD>(k.wRepeatCount, 1) && !input->ended; ++r) {
        std::u32string line;
        uint64_t more = 0;
        EnterCriticalSection(&screen.lock);
        const virtual_board::Typed typed = virtual_board::Press(&screen.editor, key);
        if (typed == virtual_board::Typed::kLine) {
          line.swap(screen.editor.taken);
          more = screen.editor.taken_dropped;
          Queue(Piece{kTyped, false, 1, virtual_board::Echo(line)});
        }
        virtual_board::Pause(&screen.queue, screen.editor.paused);
        LeaveCriticalSection(&screen.lock);
        if (typed != virtual_board::Typed::kNothing) SetEvent(screen.ready);
        if (typed == virtual_board::Typed::kLine)
          virtual_board::TakeLine(input, line, more, &lines);
        if (typed == virtual_board::Typed::kEnd) virtual_board::TakeLine(input, U"\x04", 0, &lines);
        for (const virtual_board::InputLine& l : lines) {
          if (!l.ends_input) take(l);
        }
        lines.clear();
      }
    }
  }
  // Ctrl+C may end a console's read before its handler has said so.
  if (!input->ended && GetLastError() == ERROR_OPERATION_ABORTED) Sleep(200);
}

}  // namespace

void WriteAll(HANDLE to, const std::string& text) {
  for (size_t at = 0; at < text.size();) {
    DWORD n = 0;
    const DWORD size = static_cast<DWORD>(std::min<size_t>(text.size() - at, 1 << 20));
    if (!WriteFile(to, text.data() + at, size, &n, nullptr) || n == 0) return;
    at += n;
  }
}

void Show(std::vector<Piece>* pieces) {
  EnterCriticalSection(&screen.lock);
  for (Piece& p : *pieces)
    Queue(std::move(p));
  LeaveCriticalSection(&screen.lock);
  pieces->clear();
  SetEvent(screen.ready);
}

void Print(int stream, const std::string& line) {
  std::vector<Piece> pieces = {Piece{stream, false, 1, line + virtual_board::kLineEnd}};
  Show(&pieces);
}

// Its lines are UTF-8 (a recording's path may be in any language): a console shows them so in
// code page 65001, and gets its own back at the end. A pipe or a file takes the bytes as they are.
void Start(virtual_board::LeftOutNotice notice, size_t backlog) {
  console_code_page = GetConsoleOutputCP();
  SetConsoleOutputCP(CP_UTF8);
  std::atexit([] { SetConsoleOutputCP(console_code_page); });
  InitializeCriticalSection(&screen.lock);
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  screen.out_on_view = IsConsole(out);
  screen.err_on_view = IsConsole(GetStdHandle(STD_ERROR_HANDLE));
  virtual_board::ScreenLimits limits =
      screen.out_on_view ? virtual_board::kOnConsole : virtual_board::kIntoFileOrPipe;
  if (backlog) limits.max_bytes = backlog;
  screen.queue = virtual_board::NewScreenQueue(limits, notice);
  if (IsConsole(GetStdHandle(STD_INPUT_HANDLE))) {
    screen.view = screen.out_on_view ? out
                                     : CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                   OPEN_EXISTING, 0, nullptr);
    CONSOLE_SCREEN_BUFFER_INFO info = {};
    screen.typing = IsConsole(screen.view) && GetConsoleScreenBufferInfo(screen.view, &info);
    screen.width = screen.typing ? static_cast<unsigned>(info.dwSize.X) : 80;
  }
  // Holding the screen still is for what it shows: output into a file or a pipe goes on.
  screen.editor = virtual_board::NewLineEditor(screen.out_on_view);
  screen.ready = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  screen.writer = CreateThread(nullptr, 0, WriteScreen, nullptr, 0, nullptr);
}

void Finish() {
  EnterCriticalSection(&screen.lock);
  screen.finish = true;
  virtual_board::Pause(&screen.queue, false);
  LeaveCriticalSection(&screen.lock);
  SetEvent(screen.ready);
  WaitForSingleObject(screen.writer, INFINITE);
}

void ReadLines(void (*take)(const virtual_board::InputLine& line)) {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  // A console's lines come as UTF-16, whatever its code page; typed on a console, as keys.
  const bool console = IsConsole(in);
  virtual_board::InputReader input = virtual_board::NewInputReader(
      console ? virtual_board::Encoding::kUtf16Le : virtual_board::Encoding::kUnknown);
  if (screen.typing) {
    // Keys, not lines: no line editing and no echo of the console's own, and Ctrl+C still a
    // signal. The console gets its own way back at the end.
    input_handle = in;
    GetConsoleMode(in, &input_mode);
    std::atexit([] { SetConsoleMode(input_handle, input_mode); });
    SetConsoleMode(in, ENABLE_PROCESSED_INPUT);
    ReadKeys(in, &input, take);
    return;
  }
  std::vector<virtual_board::InputLine> lines;
  wchar_t buffer[2048];
  DWORD n = 0;
  while (!input.ended && in && in != INVALID_HANDLE_VALUE &&
         (console ? ReadConsoleW(in, buffer, 2048, &n, nullptr)
                  : ReadFile(in, buffer, sizeof buffer, &n, nullptr)) &&
         n) {
    virtual_board::Take(&input, reinterpret_cast<const char*>(buffer),
                        console ? n * sizeof(wchar_t) : n, &lines);
    for (const virtual_board::InputLine& line : lines) {
      if (!line.ends_input) take(line);
    }
    lines.clear();
  }
  const DWORD why_it_ended = GetLastError();
  virtual_board::Finish(&input, &lines);
  for (const virtual_board::InputLine& line : lines) {
    if (!line.ends_input) take(line);
  }
  // Ctrl+C may end a console's read before its handler has said so.
  if (why_it_ended == ERROR_OPERATION_ABORTED) Sleep(200);
}

}  // namespace console
