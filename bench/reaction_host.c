/* A slow circuit, for bench/python-reaction-bench: opens board 0 and writes port 0 COUNT times,
 * a byte other than the last each time, at uneven times 20 to 60 ms apart (a light load), with
 * plain Win32 calls.
 *
 *   reaction_host COUNT
 */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

int main(int argc, char** argv) {
  long count = argc > 1 ? atol(argv[1]) : 1000;
  BYTE request[3], answer[3];
  DWORD got = 0;
  unsigned seed = 20261225;
  long i;
  HANDLE h = CreateFileA("\\\\.\\usbuart_0", GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING,
                         0, NULL);
  if (h == INVALID_HANDLE_VALUE) {
    printf("cannot open board 0: error %lu\n", GetLastError());
    return 1;
  }
  for (i = 0; i < count; ++i) {
    seed = seed * 1664525u + 1013904223u;
    Sleep(20 + (seed >> 24) % 41);
    request[0] = 21;
    request[1] = 0;
    request[2] = (BYTE)(i % 255 + 1);
    if (!DeviceIoControl(h, 4, request, 3, answer, 3, &got, NULL)) {
      printf("request %ld failed: error %lu\n", i, GetLastError());
      return 1;
    }
  }
  CloseHandle(h);
  return 0;
}
