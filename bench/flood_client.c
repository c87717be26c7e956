/* A client at full speed, for bench/terminal-bench: opens board 0 and sends COUNT requests one
 * after the other, a port write and a read in turn, with plain Win32 calls. Prints the system
 * time its last request was answered, as Unix seconds, and how long the requests took.
 *
 *   flood_client COUNT
 */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

int main(int argc, char** argv) {
  long count = argc > 1 ? atol(argv[1]) : 1000;
  BYTE request[3], answer[3];
  DWORD got = 0, start;
  FILETIME now;
  unsigned long long t;
  long i;
  HANDLE h = CreateFileA("\\\\.\\usbuart_0", GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING,
                         0, NULL);
  if (h == INVALID_HANDLE_VALUE) {
    printf("cannot open board 0: error %lu\n", GetLastError());
    return 1;
  }
  start = GetTickCount();
  for (i = 0; i < count; ++i) {
    request[0] = (i & 1) ? 20 : 21;
    request[1] = 0;
    request[2] = (BYTE)i;
    if (!DeviceIoControl(h, 4, request, 3, answer, 3, &got, NULL)) {
      printf("request %ld failed: error %lu\n", i, GetLastError());
      return 1;
    }
  }
  GetSystemTimeAsFileTime(&now);
  t = ((unsigned long long)now.dwHighDateTime << 32) | now.dwLowDateTime;
  printf("last %.3f took %lu ms\n", (double)(t - 116444736000000000ull) / 1e7,
         GetTickCount() - start);
  CloseHandle(h);
  return 0;
}
