// What watching costs the host: the real DLL's steps per second on a board plugged through the
// emulator's own API alone, and on the same board while usbuart-emu plugs it and shows every
// request, side by side in one run: the two kinds of phase take turns in pairs, which of them
// goes first alternating, and each pair gives a ratio, so that what drifts over the run falls
// out. Steps change nothing, so that each is two round trips, as fast as a host goes. Each
// watched phase ends with usbuart-emu's summary, which must count every request the host made,
// none lost. A third kind of phase has usbuart-emu record the board too (--record FILE), beside
// the same board alone: its ratio, and how many bytes its steps added to the file. Prints JSON
// for bench/report.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "emulator/emu_client.h"
#include "model/step.h"
#include "tools/host/plugin_host.h"

namespace {

constexpr int kRounds = 50;
constexpr int kSteps = 1000;  // per phase: 2 requests each, and 18 for the first
constexpr DWORD kWaitMs = 30000;

Plugin plugin;

struct Component {
  model::Value inputs[model::kInputs];
  model::Value outputs[model::kOutputs];
  model::Value area[model::kAreaSlots];
};

double Seconds(const LARGE_INTEGER& t0, const LARGE_INTEGER& t1) {
  LARGE_INTEGER f;
  QueryPerformanceFrequency(&f);
  return static_cast<double>(t1.QuadPart - t0.QuadPart) / static_cast<double>(f.QuadPart);
}

// A host's run on board 0: start, kSteps steps, stop; the steps per second.
double HostRun() {
  Component c = {};
  CallEntry(plugin.SimStart(), 0, 0, Arg(c.area));
  LARGE_INTEGER t0, t1;
  QueryPerformanceCounter(&t0);
  for (int i = 0; i < kSteps; ++i)
    CallEntry(plugin.Calculate(), Arg(c.inputs), Arg(c.outputs), Arg(c.area));
  QueryPerformanceCounter(&t1);
  CallEntry(plugin.SimStop(), 0, 0, Arg(c.area));
  return kSteps / Seconds(t0, t1);
}

double PlainPhase() {
  if (!emu::Connect() || !emu::Reset() || !emu::Plug(0)) {
    std::fprintf(stderr, "monitor_bench: the emulated board: error %lu\n", GetLastError());
    std::exit(1);
  }
  double rate = HostRun();
  Sleep(20);  // the close reaches the driver a little later
  emu::Reset();
  emu::Disconnect();
  return rate;
}

std::string ReadAll(const std::string& file) {
  std::string text;
  HANDLE h = CreateFileA(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return text;
  char buffer[1 << 16];
  DWORD n = 0;
  while (ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n)
    text.append(buffer, n);
  CloseHandle(h);
  return text;
}

struct Watched {
  double steps_per_s;
  long shown;  // requests usbuart-emu's summary counts for board 0
  bool lost;   // it said that records were lost
  long added;  // --record: the bytes the host's run added to the file (its header before)
};

// usbuart-emu 0, its output into a file as a terminal would take it, while the host runs;
// recording into `recording` when one is named.
Watched WatchedPhase(const std::string& emu, const std::string& out,
                     const std::string& recording = "") {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE file =
      CreateFileA(out.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
  HANDLE in_read = nullptr, in_write = nullptr;
  CreatePipe(&in_read, &in_write, &inherit, 0);
  SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in_read;
  si.hStdOutput = si.hStdError = file;
  PROCESS_INFORMATION pi = {};
  std::string command = "\"" + emu + "\" 0";
  if (!recording.empty()) command += " --record \"" + recording + "\" --force";
  if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                      &pi)) {
    std::fprintf(stderr, "monitor_bench: starting %s: error %lu\n", emu.c_str(), GetLastError());
    std::exit(1);
  }
  CloseHandle(in_read);
  CloseHandle(file);
  for (DWORD waited = 0; ReadAll(out).find("time  board  handle") == std::string::npos;
       waited += 10) {
    if (waited > kWaitMs) {
      std::fprintf(stderr, "monitor_bench: usbuart-emu did not come up: %s\n",
                   ReadAll(out).c_str());
      std::exit(1);
    }
    Sleep(10);
  }
  const long header = static_cast<long>(ReadAll(recording).size());
  Watched w = {HostRun(), -1, false, 0};
  Sleep(100);             // the close reaches the monitor a little later
  CloseHandle(in_write);  // the end of its input ends it
  WaitForSingleObject(pi.hProcess, kWaitMs);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  std::string text = ReadAll(out);
  size_t at = text.find("board 0: 1 open, ");
  if (at != std::string::npos) w.shown = std::atol(text.c_str() + at + 17);
  w.lost = text.find(" lost") != std::string::npos;
  if (!recording.empty()) {
    w.added = static_cast<long>(ReadAll(recording).size()) - header;
    w.lost |= text.find("usbuart-emu: the recording holds") == std::string::npos;
  }
  return w;
}

struct Stats {
  double median, p25, p75;
};

double At(const std::vector<double>& sorted, double q) {
  return sorted[static_cast<size_t>(q * static_cast<double>(sorted.size() - 1) + 0.5)];
}

Stats Of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return {n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2, At(v, 0.25), At(v, 0.75)};
}

std::string Json(const Stats& s) {
  char text[128];
  std::snprintf(text, sizeof text, "{\"median\": %.4f, \"p25\": %.4f, \"p75\": %.4f}", s.median,
                s.p25, s.p75);
  return text;
}

}  // namespace

int main() {
  const char* missing = nullptr;
  if (!LoadPlugin(kPluginFile, &plugin, &missing)) {
    std::fprintf(stderr, "monitor_bench: cannot load the DLL: %s\n", missing ? missing : "?");
    return 1;
  }
  char path[MAX_PATH], temp[MAX_PATH];
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string here = path;
  const std::string emu = here.substr(0, here.find_last_of('\\') + 1) + "usbuart-emu.exe";
  GetTempPathA(MAX_PATH, temp);
  const std::string out = std::string(temp) + "monitor_bench_output.txt";
  const std::string recording = std::string(temp) + "monitor_bench_recording.vcd";

  std::vector<double> plain, watched, ratios, recorded, recorded_ratios, added;
  long host_requests = 0, shown = 0, recorded_shown = 0;
  bool lost = false, recorded_lost = false;
  LARGE_INTEGER t0, t1;
  QueryPerformanceCounter(&t0);
  for (int round = 0; round < kRounds; ++round) {
    double alone = 0;
    if (round % 2 == 0) alone = PlainPhase();
    Watched w = WatchedPhase(emu, out);
    if (round % 2 == 1) alone = PlainPhase();
    plain.push_back(alone);
    watched.push_back(w.steps_per_s);
    ratios.push_back(alone / w.steps_per_s);
    host_requests += 18 + 2L * (kSteps - 1);
    shown += w.shown;
    lost |= w.lost;
    // Recorded, beside the board alone again, in the same turns.
    if (round % 2 == 0) alone = PlainPhase();
    Watched r = WatchedPhase(emu, out, recording);
    if (round % 2 == 1) alone = PlainPhase();
    recorded.push_back(r.steps_per_s);
    recorded_ratios.push_back(alone / r.steps_per_s);
    added.push_back(static_cast<double>(r.added));
    recorded_shown += r.shown;
    recorded_lost |= r.lost;
  }
  QueryPerformanceCounter(&t1);
  DeleteFileA(out.c_str());
  DeleteFileA(recording.c_str());
  std::printf(
      "{\"rounds\": %d, \"steps\": %d, \"plain_steps_per_s\": %s, \"watched_steps_per_s\": %s, "
      "\"ratio\": %s, \"host_requests\": %ld, \"shown_requests\": %ld, \"lost\": %s, "
      "\"recorded_steps_per_s\": %s, \"recorded_ratio\": %s, \"recorded_requests\": %ld, "
      "\"recorded_lost\": %s, \"recording_bytes_added\": %s, \"seconds\": %.1f}\n",
      kRounds, kSteps, Json(Of(plain)).c_str(), Json(Of(watched)).c_str(), Json(Of(ratios)).c_str(),
      host_requests, shown, lost ? "true" : "false", Json(Of(recorded)).c_str(),
      Json(Of(recorded_ratios)).c_str(), recorded_shown, recorded_lost ? "true" : "false",
      Json(Of(added)).c_str(), Seconds(t0, t1));
  return 0;
}
