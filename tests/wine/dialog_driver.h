// Driving the device-number dialog from a second thread of a test host, with real input: keys
// and mouse clicks through SendInput, as a user gives them, while the host's own thread sits in
// Configure. That thread calls InstallInputSync first, so that the driving thread can wait until
// every input it sent has been taken from the queue and handled (Settle).
#pragma once

#include <windows.h>

#include <string>

namespace dialog {

constexpr const char* kTitle = "Brovant USB UART";

// On the thread that is going to run the dialog, before it does.
void InstallInputSync();
void RemoveInputSync();

struct Windows {
  HWND form, ok, cancel, group, field, arrows;
};

// Waits until `thread` shows the dialog, active, and takes input in it; finds its controls (by
// their captions and classes). False after `timeout_ms`.
bool WaitForOpen(DWORD thread, Windows* w, DWORD timeout_ms = 10000);
// Once WaitForOpen has given up: what stands in the way, in words.
std::string WhyNotOpen(DWORD thread);
// Waits until the dialog is hidden or gone.
bool WaitForClosed(const Windows& w, DWORD timeout_ms = 10000);

// One key, with modifiers: "5", "a", "-", "Tab", "Shift+Tab", "Alt+O", "Enter", "Escape", "Up",
// "Down", "BackSpace", "Space", "Ctrl+V", "Alt+F4". False for a name it does not know.
bool Press(const std::string& chord);
// A click of the left button at a point of the screen.
void ClickAt(POINT screen);
POINT Centre(HWND window);
// A point of the dialog's title bar where its frame reports the close box.
bool CloseBox(const Windows& w, POINT* where);
// Puts text on the clipboard, for Ctrl+V.
bool SetClipboard(HWND owner, const std::string& text);

// Waits until the dialog's thread has handled every input sent so far. False when that does not
// happen within a few seconds, or when the dialog closes first.
bool Settle(const Windows& w);

std::string Text(HWND window);
HWND Focus(DWORD thread);
// The whole text of an edit is selected (an empty text counts).
bool AllSelected(HWND edit);
bool NothingSelected(HWND edit);

// For a program that only needs the dialog closed: waits for it and presses Escape.
bool CloseWithEscape(DWORD thread);

}  // namespace dialog
