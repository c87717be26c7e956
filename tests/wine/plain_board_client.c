/* A program of someone else's: it knows the board only from its three requests and talks to it
 * with plain Win32 calls, nothing of this project's. It reads port 0 and expects the byte given,
 * loops a byte back through port 1 and writes a register; exit code 0 when all of it worked.
 *
 *   plain_board_client BOARD PORT0-BYTE      as in: plain_board_client 0 0xA5
 */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

static int Ask(HANDLE board, BYTE command, BYTE address, BYTE value, BYTE answer[3]) {
  BYTE request[3] = {command, address, value};
  DWORD returned = 0;
  if (!DeviceIoControl(board, 4, request, 3, answer, 3, &returned, NULL)) {
    printf("request %u %u %u failed: error %lu\n", command, address, value, GetLastError());
    return 0;
  }
  if (returned != 3)
    printf("request %u %u %u: %lu answer bytes\n", command, address, value, returned);
  return returned == 3;
}

int main(int argc, char** argv) {
  char name[32];
  BYTE answer[3];
  int board = argc > 1 ? atoi(argv[1]) : 0;
  int expected = argc > 2 ? (int)strtol(argv[2], NULL, 0) : 0;
  int good = 1;
  HANDLE h;
  snprintf(name, sizeof name, "\\\\.\\usbuart_%d", board);
  h = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
  if (h == INVALID_HANDLE_VALUE) {
    printf("cannot open %s: error %lu\n", name, GetLastError());
    return 1;
  }
  if (Ask(h, 20, 0, 0, answer)) {
    printf("port 0 reads %02X\n", answer[1]);
    good &= answer[1] == expected;
  } else {
    good = 0;
  }
  good &= Ask(h, 21, 1, 0x3C, answer);
  if (Ask(h, 20, 1, 0, answer)) {
    printf("port 1 reads %02X after 3C was written to it\n", answer[1]);
    good &= answer[1] == 0x3C;
  } else {
    good = 0;
  }
  good &= Ask(h, 23, 5, 0x80, answer);
  CloseHandle(h);
  printf("%s\n", good ? "all as expected" : "not as expected");
  return good ? 0 : 1;
}
