// round_trips RUNS: the round-trip figures that the READMEs quote, measured again. Plugs board 0
// of the emulated board (virtual-board/driver/), runs `usbuart-check 0` RUNS times as a user does,
// and prints each run's round trip, then the spread of the medians and the steps per second they
// give, by the tool's own arithmetic, and last the whole output of the run with the middle
// median. usbuart-check/round-trips runs it in a Wine session.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "usbuart-check/report.h"
#include "virtual-board/client/emu_client.h"

namespace {

// What `usbuart-check 0` writes to its stdout, the exit code in `code`.
std::string Run(const std::string& command, DWORD* code) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE ours = nullptr, theirs = nullptr;
  *code = 99;
  if (!CreatePipe(&ours, &theirs, &inherit, 0)) return "";
  SetHandleInformation(ours, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = startup.hStdError = theirs;
  PROCESS_INFORMATION process = {};
  std::string line = command, out;
  bool started = CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                &startup, &process) != FALSE;
  CloseHandle(theirs);
  char buffer[4096];
  DWORD got = 0;
  while (started && ReadFile(ours, buffer, sizeof buffer, &got, nullptr) && got)
    out.append(buffer, got);
  CloseHandle(ours);
  if (!started) return "";
  WaitForSingleObject(process.hProcess, INFINITE);
  GetExitCodeProcess(process.hProcess, code);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 17;
  if (runs < 1) {
    std::fprintf(stderr, "usage: round_trips RUNS\n");
    return 2;
  }
  if (!emu::Connect() || !emu::Reset() || !emu::Plug(0)) {
    std::fprintf(stderr, "round_trips: the emulated board does not answer: error %lu\n",
                 GetLastError());
    return 1;
  }
  char path[MAX_PATH];
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string tool = path;
  tool = "\"" + tool.substr(0, tool.find_last_of('\\') + 1) + "usbuart-check.exe\" 0";
  std::vector<double> medians;
  std::vector<std::pair<double, std::string>> outputs;
  for (int i = 1; i <= runs; ++i) {
    DWORD code = 0;
    std::string out = Run(tool, &code);
    size_t at = out.find("round trip over ");
    double min = 0, median = 0, max = 0;
    if (code != 0 || at == std::string::npos ||
        std::sscanf(std::strchr(out.c_str() + at, ':'), ": min %lf us, median %lf us, max %lf us",
                    &min, &median, &max) != 3) {
      std::fprintf(stderr, "round_trips: run %d: exit code %lu, no round trip in:\n%s", i, code,
                   out.c_str());
      emu::Reset();
      return 1;
    }
    std::printf("run %2d: min %.0f us, median %.0f us, max %.0f us\n", i, min, median, max);
    medians.push_back(median);
    outputs.push_back({median, out});
  }
  emu::Reset();
  std::sort(medians.begin(), medians.end());
  const double low = medians.front(), high = medians.back(), middle = medians[medians.size() / 2];
  std::printf("medians over %d runs of usbuart-check 0: %.0f to %.0f us (middle run %.0f us)\n",
              runs, low, high, middle);
  std::printf(
      "steps per second at those medians: %s to %s at 2 round trips a step, %s to %s "
      "at 18\n",
      report::StepsPerSecond(high, 2).c_str(), report::StepsPerSecond(low, 2).c_str(),
      report::StepsPerSecond(high, 18).c_str(), report::StepsPerSecond(low, 18).c_str());
  for (const auto& [median, out] : outputs) {
    if (median != middle) continue;
    std::printf("the middle run, as usbuart-check 0 printed it:\n%s", out.c_str());
    break;
  }
  return 0;
}
