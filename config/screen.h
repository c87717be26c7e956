// What a window laid out in pixels takes from the screen it is shown on: the screen's resolution,
// which the layout is scaled to; the system's dialog font, which its controls use; a dialog
// window with no controls, which the code fills; and the frame around a client area of a given
// size. The device-number dialog (forms.cpp) and usbuart-emu's front panel are built on it.
#pragma once

#include <windows.h>

namespace screen {

// Pixels per inch, as the screen reports them; 96 when it does not. Wine reads the setting
// when a program starts.
inline int Dpi() {
  HDC screen = GetDC(nullptr);
  int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 0;
  if (screen) ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : 96;
}

// A length of a layout drawn for `layout_dpi`, on a screen of `dpi`.
inline int Scaled(int pixels, int dpi, int layout_dpi) { return MulDiv(pixels, dpi, layout_dpi); }

inline HGDIOBJ DialogFont() { return GetStockObject(DEFAULT_GUI_FONT); }

// A dialog window of `style` made from an empty template: no controls, no title, at 0,0.
inline HWND EmptyDialog(HINSTANCE module, DWORD style, DWORD ex_style, HWND owner, DLGPROC proc,
                        LPARAM param) {
  struct alignas(4) EmptyTemplate {
    DLGTEMPLATE dialog;
    WORD menu, window_class, title;
  } empty = {};
  empty.dialog.style = style;
  empty.dialog.dwExtendedStyle = ex_style;
  return CreateDialogIndirectParamA(module, &empty.dialog, owner, proc, param);
}

// Moves the window to `left`, `top` and sizes its frame around a client area of `width` by
// `height`.
inline void Place(HWND window, int left, int top, int width, int height) {
  RECT frame = {0, 0, width, height};
  AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongA(window, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongA(window, GWL_EXSTYLE)));
  SetWindowPos(window, nullptr, left, top, frame.right - frame.left, frame.bottom - frame.top,
               SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace screen
