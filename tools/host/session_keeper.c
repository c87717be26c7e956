/* Keeps a Wine session's prefix alive between the test programs of one run: while it runs, the
 * prefix's services, its desktop and the emulated board's driver stay up, so that each program
 * starts in a fraction of a second instead of starting them again (and the desktop process that
 * a program would start holds the program's output open for as long as it lives). tools/
 * wine-session starts it, waits for the file named by its argument, which it makes once the
 * desktop is up, and ends it. */
#include <windows.h>

int main(int argc, char** argv) {
  GetDesktopWindow(); /* the desktop comes up now, with this process */
  if (argc > 1) {
    HANDLE ready = CreateFileA(argv[1], GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    if (ready != INVALID_HANDLE_VALUE) CloseHandle(ready);
  }
  Sleep(INFINITE);
  return 0;
}
