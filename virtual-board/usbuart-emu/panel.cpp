#include "virtual-board/usbuart-emu/panel.h"

#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include "config/screen.h"
#include "virtual-board/client/emu_client.h"
#include "virtual-board/usbuart-emu/board_view.h"
#include "virtual-board/usbuart-emu/panel_model.h"

namespace panel {
namespace {

constexpr UINT kUpdate = WM_APP + 1;     // to a board's window: show what changed
constexpr UINT kMake = WM_APP + 2;       // to the thread's own window: a window for board wParam
constexpr UINT kEnd = WM_APP + 3;        // to the thread's own window: close everything
constexpr UINT kShowAgain = WM_APP + 4;  // to the thread's own window: show board wParam's again
constexpr UINT_PTR kHeldTimer = 1;       // a board's window: what it holds is due to change
constexpr int kFirstId = 100;            // above IDOK, IDCANCEL and the other command numbers
constexpr DWORD kStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | DS_MODALFRAME;
constexpr wchar_t kThreadClass[] = L"UsbuartEmuPanel";

const COLORREF kLampOn = RGB(40, 210, 40), kLampOff = RGB(40, 64, 40), kLampRim = RGB(24, 40, 24);

// What the threads share, under `lock`.
struct Board {
  virtual_board::BoardView view;
  Shown shown;  // what its window shows of the view, each change held a while
  EmuBoardState state;
  HWND window;  // null until the panel's thread has made it
  bool wanted;  // a window is made, or asked for
  bool closed;  // its user closed it
  bool posted;  // an update is on its way to the window
};

CRITICAL_SECTION lock;
Board boards[EMU_BOARD_COUNT];
bool running;
HWND thread_window;  // a message-only window of the panel's thread
HANDLE thread;
Hooks hooks;

// The panel's thread's own, for each window it made.
struct Window {
  int board;
  HWND handle;
  std::vector<HWND> controls;
  std::vector<Look> shown;
};

Layout layout;
int dpi = kLayoutDpi;
Window windows[EMU_BOARD_COUNT];
int windows_made;
int windows_planned;  // at the start, placed together

int Scaled(int pixels) { return screen::Scaled(pixels, dpi, kLayoutDpi); }

std::wstring Wide(const std::string& text) {
  std::wstring wide(text.size() + 1, L'\0');
  int n =
      MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &wide[0], static_cast<int>(wide.size()));
  wide.resize(n > 0 ? static_cast<size_t>(n - 1) : 0);
  return wide;
}

// Called with the lock held.
void Post(Board* b) {
  if (b->window && !b->closed && !b->posted) {
    b->posted = PostMessageW(b->window, kUpdate, 0, 0) != FALSE;
  }
}

// Shows what changed since the window last showed its board.
void Update(Window* w) {
  EnterCriticalSection(&lock);
  Board& b = boards[w->board];
  b.posted = false;
  const uint32_t due = Release(&b.shown, GetTickCount());
  const std::vector<Look> looks = Show(layout, b.view, b.shown, b.state);
  LeaveCriticalSection(&lock);
  // What is held comes off the screen when its time is over, whether or not the board does more.
  if (due) SetTimer(w->handle, kHeldTimer, due, nullptr);
  const std::vector<Look> was = std::move(w->shown);
  w->shown = looks;  // what the lamps are drawn from
  const bool first = was.empty();
  for (size_t i = 0; i < looks.size(); ++i) {
    const Look& l = looks[i];
    if (!first && l == was[i]) continue;
    HWND c = w->controls[i];
    switch (layout.controls[i].kind) {
      case Kind::kGroup:
      case Kind::kLabel:
        break;  // their captions, made with them
      case Kind::kText:
        SetWindowTextW(c, Wide(l.text).c_str());
        break;
      case Kind::kLight:
        // Its words, for whoever cannot see the lamp; the lamp is drawn from the look.
        SetWindowTextW(c, Wide(l.text).c_str());
        InvalidateRect(c, nullptr, FALSE);
        break;
      case Kind::kMeter:
        SetWindowTextW(c, Wide(l.text).c_str());
        SendMessageW(c, PBM_SETPOS, static_cast<WPARAM>(l.state), 0);
        EnableWindow(c, l.enabled);
        break;
      case Kind::kSwitch:
        // A port that follows the host and was not read has no switch to show: words stand in
        // its place. The system's third state looks as a dimmed tick, which would say 1.
        ShowWindow(c, l.state == kNotKnown ? SW_HIDE : SW_SHOWNA);
        if (l.state == kNotKnown) break;
        SendMessageW(c, BM_SETCHECK, static_cast<WPARAM>(l.state), 0);
        EnableWindow(c, l.enabled);
        break;
      case Kind::kChoice:
        SendMessageW(c, BM_SETCHECK, static_cast<WPARAM>(l.state), 0);
        EnableWindow(c, l.enabled);
        break;
    }
  }
}

void DrawLight(const Window& w, const DRAWITEMSTRUCT& d) {
  const size_t i = d.CtlID - kFirstId;
  if (i >= w.shown.size()) return;
  HDC dc = d.hDC;
  const RECT& r = d.rcItem;
  FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
  HGDIOBJ font = SelectObject(dc, screen::DialogFont());
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
  RECT name = r;
  name.bottom = r.top + Scaled(kLampTop);
  const std::wstring caption = Wide(layout.controls[i].caption);
  DrawTextW(dc, caption.c_str(), static_cast<int>(caption.size()), &name,
            DT_CENTER | DT_TOP | DT_SINGLELINE | DT_NOPREFIX);
  SelectObject(dc, font);
  const int state = w.shown[i].state, size = Scaled(kLampSize);
  const int left = (r.left + r.right - size) / 2, top = r.top + Scaled(kLampTop);
  // Not known: a hollow ring, the face showing through.
  HBRUSH fill = state == kNotKnown ? GetSysColorBrush(COLOR_BTNFACE)
                                   : CreateSolidBrush(state == kOn ? kLampOn : kLampOff);
  HPEN rim = CreatePen(PS_SOLID, 1, state == kNotKnown ? GetSysColor(COLOR_GRAYTEXT) : kLampRim);
  HGDIOBJ old_brush = SelectObject(dc, fill), old_pen = SelectObject(dc, rim);
  Ellipse(dc, left, top, left + size, top + size);
  SelectObject(dc, old_brush);
  SelectObject(dc, old_pen);
  DeleteObject(rim);
  if (state != kNotKnown) DeleteObject(fill);
}

// A choice or a switch was touched: its board command goes out as a typed one does.
// The command is made from what the driver says at the moment: the host may have written since.
void Touched(const Window& w, size_t i) {
  EmuBoardState state;
  emu::BoardCommand command;
  if (emu::GetBoard(w.board, &state) && Touch(layout, i, w.board, state, &command)) {
    hooks.command(command);
  }
}

// Closing a window hides it; the board stays as it is.
void ClosedByUser(Window* w) {
  ShowWindow(w->handle, SW_HIDE);
  int still_open = 0;
  EnterCriticalSection(&lock);
  boards[w->board].closed = true;
  for (const Board& b : boards)
    still_open += b.window && !b.closed;
  LeaveCriticalSection(&lock);
  hooks.closed(w->board, still_open);
}

INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wp, LPARAM lp) {
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrW(window, DWLP_USER, lp);
    return TRUE;
  }
  Window* w = reinterpret_cast<Window*>(GetWindowLongPtrW(window, DWLP_USER));
  if (!w) return FALSE;
  switch (message) {
    case kUpdate:
      Update(w);
      return TRUE;
    case WM_TIMER:
      if (wp != kHeldTimer) return FALSE;
      KillTimer(window, kHeldTimer);
      Update(w);
      return TRUE;
    case WM_COMMAND:
      // Enter and Escape (IDOK, IDCANCEL) do nothing: the window is no dialog to answer.
      if (HIWORD(wp) == BN_CLICKED && LOWORD(wp) >= kFirstId) Touched(*w, LOWORD(wp) - kFirstId);
      return TRUE;
    case WM_DRAWITEM:
      DrawLight(*w, *reinterpret_cast<const DRAWITEMSTRUCT*>(lp));
      return TRUE;
    case WM_CLOSE:
      ClosedByUser(w);
      return TRUE;
  }
  return FALSE;
}

HWND MakeControl(HWND parent, size_t i) {
  const Control& c = layout.controls[i];
  const wchar_t* window_class = L"STATIC";
  // Each draws only where no control made before it stands (those are above it): the words in
  // place of a port's switches, and the boxes around the rest, leave the controls on them be.
  DWORD style = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS;
  switch (c.kind) {
    case Kind::kGroup:
      window_class = L"BUTTON";
      style |= BS_GROUPBOX;
      break;
    case Kind::kLabel:
    case Kind::kText:
      style |= SS_NOPREFIX | (c.centred ? SS_CENTER : SS_LEFT);
      break;
    case Kind::kLight:
      style |= SS_OWNERDRAW;
      break;
    case Kind::kMeter:
      window_class = PROGRESS_CLASSW;
      style |= PBS_VERTICAL | PBS_SMOOTH;
      break;
    case Kind::kSwitch:
      window_class = L"BUTTON";
      style = (style & ~WS_VISIBLE) | WS_TABSTOP | BS_3STATE;  // shown once it shows a bit
      break;
    case Kind::kChoice:
      window_class = L"BUTTON";
      style |= WS_TABSTOP | BS_CHECKBOX;
      break;
  }
  // Edges scaled, not sizes: what touches at one resolution touches at every other.
  const Place& p = c.place;
  const int left = Scaled(p.left), top = Scaled(p.top);
  HWND h = CreateWindowExW(0, window_class, Wide(c.caption).c_str(), style, left, top,
                           Scaled(p.left + p.width) - left, Scaled(p.top + p.height) - top, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(kFirstId + i)),
                           GetModuleHandleW(nullptr), nullptr);
  if (!h) return nullptr;
  SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(screen::DialogFont()), FALSE);
  if (c.kind == Kind::kMeter) SendMessageW(h, PBM_SETRANGE32, 0, 255);
  return h;
}

// Where the window made `made`-th goes: the windows asked for at the start placed together on the
// screen's work area, side by side, then in rows (panel_model.h); any made later beside them.
POINT PlaceOf(HWND window, int made) {
  RECT area = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  RECT frame = {0, 0, Scaled(layout.width), Scaled(layout.height)};
  AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongW(window, GWL_EXSTYLE)));
  const std::vector<Point> places =
      Places(made < windows_planned ? windows_planned : made + 1, area.left, area.top,
             area.right - area.left, area.bottom - area.top, frame.right - frame.left,
             frame.bottom - frame.top, Scaled(8), GetSystemMetrics(SM_CYCAPTION) + Scaled(8));
  return POINT{places[static_cast<size_t>(made)].x, places[static_cast<size_t>(made)].y};
}

// The window of a board, at its place; `active`, it comes to the front and takes the keyboard.
bool MakeWindow(int board, bool active, int made) {
  Window& w = windows[board];
  w = Window{board, nullptr, {}, {}};
  HWND h = screen::EmptyDialog(GetModuleHandleW(nullptr), kStyle, WS_EX_APPWINDOW, nullptr,
                               &DialogProc, reinterpret_cast<LPARAM>(&w));
  if (!h) return false;
  w.handle = h;
  SetWindowTextW(h, Wide(Title(board)).c_str());
  const POINT at = PlaceOf(h, made);
  screen::Place(h, at.x, at.y, Scaled(layout.width), Scaled(layout.height));
  for (size_t i = 0; i < layout.controls.size(); ++i) {
    HWND c = MakeControl(h, i);
    if (!c) {
      DestroyWindow(h);
      w.handle = nullptr;
      return false;
    }
    w.controls.push_back(c);
  }
  EnterCriticalSection(&lock);
  boards[board].window = h;
  LeaveCriticalSection(&lock);
  Update(&w);
  ShowWindow(h, active ? SW_SHOWNORMAL : SW_SHOWNOACTIVATE);
  if (active) {
    // The keyboard on its first control that takes it: the window comes forward, active.
    HWND first = GetNextDlgTabItem(h, nullptr, FALSE);
    if (first) SendMessageW(h, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(first), TRUE);
    SetForegroundWindow(h);
    // Wine draws the title of a window that its thread activated before it became the
    // foreground one as inactive, and keeps it so: the window is active, so its title says it.
    if (GetForegroundWindow() == h) SendMessageW(h, WM_NCACTIVATE, TRUE, 0);
  }
  return true;
}

LRESULT CALLBACK ThreadWindowProc(HWND window, UINT message, WPARAM wp, LPARAM lp) {
  switch (message) {
    case kMake:
      if (wp < EMU_BOARD_COUNT && !windows[wp].handle) {
        MakeWindow(static_cast<int>(wp), false, windows_made++);
      }
      return 0;
    case kShowAgain: {
      if (wp >= EMU_BOARD_COUNT) return 0;
      Window& w = windows[wp];
      if (!w.handle && !MakeWindow(static_cast<int>(wp), true, windows_made++)) return 0;
      EnterCriticalSection(&lock);
      boards[wp].closed = false;
      boards[wp].wanted = true;
      Post(&boards[wp]);
      LeaveCriticalSection(&lock);
      ShowWindow(w.handle, SW_SHOWNORMAL);
      SetForegroundWindow(w.handle);
      if (GetForegroundWindow() == w.handle) SendMessageW(w.handle, WM_NCACTIVATE, TRUE, 0);
      return 0;
    }
    case kEnd:
      for (Window& w : windows) {
        if (w.handle) DestroyWindow(w.handle);
        w.handle = nullptr;
      }
      DestroyWindow(window);
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(window, message, wp, lp);
}

struct Start {
  std::vector<int> boards;
  HANDLE ready;
  bool made;
};

DWORD WINAPI Run(void* param) {
  Start* start = static_cast<Start*>(param);
  INITCOMMONCONTROLSEX classes = {sizeof classes, ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&classes);
  layout = MakeLayout();
  dpi = screen::Dpi();
  windows_made = 0;
  windows_planned = static_cast<int>(start->boards.size());
  WNDCLASSW thread_class = {};
  thread_class.lpfnWndProc = &ThreadWindowProc;
  thread_class.hInstance = GetModuleHandleW(nullptr);
  thread_class.lpszClassName = kThreadClass;
  RegisterClassW(&thread_class);
  // The first board's window last: on top, and active.
  bool made = true;
  windows_made = windows_planned;
  for (int i = windows_planned - 1; made && i >= 0; --i)
    made = MakeWindow(start->boards[static_cast<size_t>(i)], true, i);
  HWND own = made ? CreateWindowExW(0, kThreadClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    GetModuleHandleW(nullptr), nullptr)
                  : nullptr;
  EnterCriticalSection(&lock);
  thread_window = own;
  LeaveCriticalSection(&lock);
  start->made = own != nullptr;
  SetEvent(start->ready);
  if (!own) {
    for (Window& w : windows) {
      if (w.handle) DestroyWindow(w.handle);
      w.handle = nullptr;
    }
    return 1;
  }
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    // The system's dialog keys in every board's window: Tab, Space, the access keys.
    HWND root = msg.hwnd ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
    if (root && root != own && IsDialogMessageW(root, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}

// Set once Open has made the lock, which stays: before, and without --panel, the other calls
// return at once.
volatile LONG made;

bool Made() { return InterlockedCompareExchange(&made, 0, 0) != 0; }

}  // namespace

bool Open(const std::vector<int>& list, const Hooks& h, std::string* why) {
  if (!Made()) InitializeCriticalSection(&lock);
  InterlockedExchange(&made, 1);
  EnterCriticalSection(&lock);
  for (Board& b : boards)
    b = Board{};
  for (int b : list)
    boards[b].wanted = true;
  hooks = h;
  running = true;
  LeaveCriticalSection(&lock);
  Start start = {list, CreateEventW(nullptr, TRUE, FALSE, nullptr), false};
  thread = start.ready ? CreateThread(nullptr, 0, &Run, &start, 0, nullptr) : nullptr;
  if (thread) WaitForSingleObject(start.ready, INFINITE);
  if (start.ready) CloseHandle(start.ready);
  if (start.made) return true;
  if (thread) {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    thread = nullptr;
  }
  EnterCriticalSection(&lock);
  running = false;
  LeaveCriticalSection(&lock);
  char display[256] = {};
  const DWORD n = GetEnvironmentVariableA("DISPLAY", display, sizeof display);
  *why = n == 0 || n >= sizeof display
             ? "--panel needs a display to draw its windows on, and there is none: DISPLAY is "
               "not set (run it where X is, or without --panel for the console alone)"
             : std::string(
                   "--panel needs a display to draw its windows on, and Wine could not "
                   "draw on ") +
                   display +
                   " (is its X server running? A program of this prefix started without a "
                   "display keeps the prefix from drawing until all its programs have ended)";
  return false;
}

void Records(const std::vector<EmuRecord>& records) {
  if (records.empty() || !Made()) return;
  EnterCriticalSection(&lock);
  if (running) {
    bool touched[EMU_BOARD_COUNT] = {};
    const uint32_t now = GetTickCount();
    for (const EmuRecord& r : records) {
      if (r.board >= EMU_BOARD_COUNT) continue;
      Board& b = boards[r.board];
      virtual_board::Fold(&b.view, r);
      Follow(&b.shown, b.view, now);
      touched[r.board] = true;
    }
    for (int b = 0; b < EMU_BOARD_COUNT; ++b) {
      if (touched[b]) Post(&boards[b]);
    }
  }
  LeaveCriticalSection(&lock);
}

void Refresh(int board) {
  if (!Made()) return;
  EnterCriticalSection(&lock);
  const bool wanted = running;
  LeaveCriticalSection(&lock);
  EmuBoardState state;
  if (!wanted || board < 0 || board >= EMU_BOARD_COUNT || !emu::GetBoard(board, &state)) return;
  EnterCriticalSection(&lock);
  Board& b = boards[board];
  if (running) {
    // Plugged again, the board has nothing written yet.
    if (state.plugged && !b.view.plugged) virtual_board::Plugged(&b.view);
    if (!state.plugged && b.view.plugged) virtual_board::Unplugged(&b.view);
    Follow(&b.shown, b.view, GetTickCount());
    b.state = state;
    if (state.plugged && !b.wanted && thread_window) {
      b.wanted = PostMessageW(thread_window, kMake, static_cast<WPARAM>(board), 0) != FALSE;
    }
    Post(&b);
  }
  LeaveCriticalSection(&lock);
}

bool ShowAgain(int board) {
  if (!Made()) return false;
  EnterCriticalSection(&lock);
  const bool shown = running && thread_window && board >= 0 && board < EMU_BOARD_COUNT &&
                     PostMessageW(thread_window, kShowAgain, static_cast<WPARAM>(board), 0);
  LeaveCriticalSection(&lock);
  return shown;
}

void Close() {
  if (!Made()) return;
  EnterCriticalSection(&lock);
  const bool was_running = running;
  running = false;
  HWND own = thread_window;
  thread_window = nullptr;
  LeaveCriticalSection(&lock);
  if (!was_running) return;
  if (own) PostMessageW(own, kEnd, 0, 0);
  if (thread) {
    WaitForSingleObject(thread, 5000);
    CloseHandle(thread);
    thread = nullptr;
  }
  EnterCriticalSection(&lock);
  for (Board& b : boards)
    b = Board{};
  LeaveCriticalSection(&lock);
}

}  // namespace panel
