/* Keeps a Wine session's prefix alive between the test programs of one run: while it runs, the
 * prefix's services, its desktop and the emulated board's driver stay up, so that each program
 * starts in a fraction of a second instead of starting them again (and the desktop process that a
 * program would start holds its output open for a second after it ends). tools/wine-session
 * starts it and ends it. */
#include <windows.h>

int main(void) {
  GetDesktopWindow(); /* the desktop comes up now, with this process */
  Sleep(INFINITE);
  return 0;
}
