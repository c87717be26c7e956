// The DLL's entry point, in place of the C runtime's start-up: loading and unloading run nothing
// of ours, and nothing touches the host's threads. (The MinGW runtime's thread callback resets
// the x87 unit of every thread the host starts, which would change its precision setting.)
#include <windows.h>

extern "C" BOOL WINAPI DllEntry(HINSTANCE, DWORD, LPVOID) { return TRUE; }
