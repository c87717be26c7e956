#include "virtual-board/usbuart-emu/console.h"

#include <algorithm>
#include <cstdlib>

#include "virtual-board/usbuart-emu/monitor.h"

namespace console {

using virtual_board::Piece;

namespace {

struct Screen {
  CRITICAL_SECTION lock;
  virtual_board::ScreenQueue queue;
  HANDLE ready;  // set when something is queued, or when the writer should finish
  bool finish;   // the writer ends once the queue is empty
  HANDLE writer;
};

Screen screen;
UINT console_code_page;  // the console's own, given back at the end

DWORD WINAPI WriteScreen(void*) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE), err = GetStdHandle(STD_ERROR_HANDLE);
  for (;;) {
    EnterCriticalSection(&screen.lock);
    std::vector<Piece> pieces = virtual_board::Take(&screen.queue);
    const bool finish = screen.finish;
    LeaveCriticalSection(&screen.lock);
    if (pieces.empty()) {
      if (finish) return 0;
      WaitForSingleObject(screen.ready, INFINITE);
    }
    for (const Piece& p : pieces)
      WriteAll(p.stream == 2 ? err : out, p.text);
  }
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
    virtual_board::Queue(&screen.queue, std::move(p), GetTickCount64());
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
  DWORD mode = 0;
  const bool console = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode);
  virtual_board::ScreenLimits limits =
      console ? virtual_board::kOnConsole : virtual_board::kIntoFileOrPipe;
  if (backlog) limits.max_bytes = backlog;
  screen.queue = virtual_board::NewScreenQueue(limits, notice);
  screen.ready = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  screen.writer = CreateThread(nullptr, 0, WriteScreen, nullptr, 0, nullptr);
}

void Finish() {
  EnterCriticalSection(&screen.lock);
  screen.finish = true;
  LeaveCriticalSection(&screen.lock);
  SetEvent(screen.ready);
  WaitForSingleObject(screen.writer, INFINITE);
}

void ReadLines(void (*take)(const virtual_board::InputLine& line)) {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  // A console's lines come as UTF-16, whatever its code page.
  const bool console = GetConsoleMode(in, &mode);
  virtual_board::InputReader input = virtual_board::NewInputReader(
      console ? virtual_board::Encoding::kUtf16Le : virtual_board::Encoding::kUnknown);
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
