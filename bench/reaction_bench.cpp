// How soon a `when` reaction without a delay is in effect after the request that made its
// condition true: usbuart-emu plugs board 0 with two reactions (W00 becomes 1: port 1 reads 01;
// W00 becomes 0: port 1 reads 00), and this program, a client on a handle of its own, writes
// port 0 and reads port 1 until it reads what the reaction set, again and again, at light load
// (a pause of 5 to 104 ms between firings, so that they fall anywhere between two readings of
// the log). With --test the same two answers come from a test file's steps instead (a wait
// until W00 is 1, then the board command; a wait until it is 0, then the other), which measures
// how soon a wait sees its condition and the test goes on.
// Prints JSON: the firings, the median, the 95th percentile and the largest delay, in ms.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/wine/child_process.h"
#include "virtual-board/driver/protocol.h"

namespace {

constexpr int kFirings = 1000;
constexpr DWORD kWaitMs = 30000;

void WaitForText(const std::string& out, const std::string& text) {
  for (DWORD waited = 0; winetest::ReadWhole(out).find(text) == std::string::npos; waited += 10) {
    if (waited > kWaitMs) {
      std::fprintf(stderr, "reaction_bench: usbuart-emu never said \"%s\": %s\n", text.c_str(),
                   winetest::ReadWhole(out).c_str());
      std::exit(1);
    }
    Sleep(10);
  }
}

uint8_t Request(HANDLE board, uint8_t command, uint8_t address, uint8_t value) {
  uint8_t request[3] = {command, address, value}, answer[3] = {};
  DWORD n = 0;
  if (!DeviceIoControl(board, EMU_BOARD_REQUEST_CODE, request, 3, answer, 3, &n, nullptr)) {
    std::fprintf(stderr, "reaction_bench: a request failed: error %lu\n", GetLastError());
    std::exit(1);
  }
  return answer[1];
}

double Ms(const LARGE_INTEGER& t0, const LARGE_INTEGER& t1) {
  LARGE_INTEGER f;
  QueryPerformanceFrequency(&f);
  return 1000.0 * static_cast<double>(t1.QuadPart - t0.QuadPart) / static_cast<double>(f.QuadPart);
}

}  // namespace

int main(int argc, char** argv) {
  const bool test = argc > 1 && std::string(argv[1]) == "--test";
  if (argc > 2 || (argc == 2 && !test)) {
    std::fprintf(stderr, "usage: reaction_bench [--test]\n");
    return 2;
  }
  char path[MAX_PATH], temp[MAX_PATH];
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string here = path;
  here = here.substr(0, here.find_last_of('\\') + 1);
  GetTempPathA(MAX_PATH, temp);
  const std::string out = std::string(temp) + "reaction_bench_output.txt";
  const std::string steps = std::string(temp) + "reaction_bench_test.txt";
  std::string command = "\"" + here + "usbuart-emu.exe\" 0";
  if (test) {
    std::string text = "wait until board 0 opened within 30 s\n";
    for (int i = 0; i < kFirings / 2; ++i) {
      text +=
          "wait until W00 is 1 within 30 s\nboard 0 port 1 reads 0x01\n"
          "wait until W00 is 0 within 30 s\nboard 0 port 1 reads 0x00\n";
    }
    HANDLE f = CreateFileA(steps.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD n = 0;
    WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
    CloseHandle(f);
    command += " --test \"" + steps + "\"";
  }
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE file =
      CreateFileA(out.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
  HANDLE in_read = nullptr, input = nullptr;
  CreatePipe(&in_read, &input, &inherit, 0);
  SetHandleInformation(input, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in_read;
  si.hStdOutput = si.hStdError = file;
  PROCESS_INFORMATION emu = {};
  if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                      &emu)) {
    std::fprintf(stderr, "reaction_bench: starting usbuart-emu: error %lu\n", GetLastError());
    return 1;
  }
  CloseHandle(in_read);
  CloseHandle(file);
  WaitForText(out, "time  board  handle");
  if (!test) {
    const char kReactions[] =
        "when W00 is 1 board 0 port 1 reads 0x01\nwhen W00 is 0 board 0 port 1 reads 0x00\n";
    DWORD n = 0;
    WriteFile(input, kReactions, sizeof kReactions - 1, &n, nullptr);
    WaitForText(out, "reaction 2 set");
  }
  HANDLE board = CreateFileA(EMU_BOARD_PATH_PREFIX "0", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
  if (board == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "reaction_bench: opening board 0: error %lu\n", GetLastError());
    return 1;
  }
  // The first write takes W00 from not known to 0: it fires the second reaction, or the test's
  // wait for the open, and nothing is measured of it.
  Request(board, 21, 0, 0);
  Sleep(300);
  std::vector<double> delays;
  uint32_t seed = 20270104;
  for (int i = 0; i < kFirings; ++i) {
    seed = seed * 1664525u + 1013904223u;
    Sleep(5 + (seed >> 24) % 100);
    const uint8_t want = (i % 2 == 0) ? 1 : 0;
    LARGE_INTEGER t0, t1;
    QueryPerformanceCounter(&t0);
    Request(board, 21, 0, want);
    for (DWORD start = GetTickCount(); Request(board, 20, 1, 0) != want;) {
      if (GetTickCount() - start > kWaitMs) {
        std::fprintf(stderr, "reaction_bench: firing %d never took effect\n", i + 1);
        return 1;
      }
    }
    QueryPerformanceCounter(&t1);
    delays.push_back(Ms(t0, t1));
  }
  CloseHandle(board);
  CloseHandle(input);
  WaitForSingleObject(emu.hProcess, kWaitMs);
  CloseHandle(emu.hProcess);
  CloseHandle(emu.hThread);
  DeleteFileA(out.c_str());
  if (test) DeleteFileA(steps.c_str());
  std::sort(delays.begin(), delays.end());
  const size_t n = delays.size();
  std::printf(
      "{\"mode\": \"%s\", \"firings\": %u, \"median_ms\": %.2f, \"p95_ms\": %.2f, "
      "\"max_ms\": %.2f}\n",
      test ? "test" : "when", static_cast<unsigned>(n),
      n % 2 ? delays[n / 2] : (delays[n / 2 - 1] + delays[n / 2]) / 2,
      delays[static_cast<size_t>(0.95 * static_cast<double>(n - 1))], delays.back());
  return 0;
}
