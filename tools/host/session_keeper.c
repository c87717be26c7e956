/* Keeps a Wine session's prefix alive between the test programs of one run: while it runs, the
 * prefix's services, its desktop and the emulated board's driver stay up, so that each program
 * starts in a fraction of a second instead of starting them again (and the desktop process that
 * a program would start holds the program's output open for as long as it lives). tools/
 * wine-session starts it, waits for the file named by its argument, which it makes once the
 * desktop is up, and ends it.
 *
 * The desktop is up once this process can make a window. Wine waits only so long for the
 * desktop process to come up (under load it may take longer), and a process that makes its
 * first window without it gets no display for its life: it cannot make any window, and a test
 * program so started fails every dialog it opens. So this one checks, and when it cannot make a
 * window it ends with 2 and makes no file; wine-session then starts another. */
#include <windows.h>

int main(int argc, char** argv) {
  HWND probe;
  GetDesktopWindow(); /* the desktop comes up now, with this process */
  probe = CreateWindowExA(0, "Static", "", WS_POPUP, 0, 0, 1, 1, NULL, NULL, NULL, NULL);
  if (!probe) return 2;
  DestroyWindow(probe);
  if (argc > 1) {
    HANDLE ready = CreateFileA(argv[1], GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    if (ready != INVALID_HANDLE_VALUE) CloseHandle(ready);
  }
  Sleep(INFINITE);
  return 0;
}
