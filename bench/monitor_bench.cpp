// What watching costs the host: the real DLL's steps per second on a board plugged through the
// emulator's own API alone, and on the same board while usbuart-emu plugs it and shows every
// request, side by side in one run: the two kinds of phase take turns in pairs, which of them
// goes first alternating, and each pair gives a ratio, so that what drifts over the run falls
// out. Steps change nothing, so that each is two round trips, as fast as a host goes. Each
// watched phase ends with usbuart-emu's summary, which must count every request the host made,
// none lost. Prints JSON for bench/report.
//
// With --panel, usbuart-emu runs with its panel open beside the monitor (`usbuart-emu --panel
// 0`), and one more watched phase measures how soon the window shows a request: from a step that
// writes port 0 to the window's raw bytes showing what it wrote.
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
bool with_panel;  // --panel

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
};

// The panel's raw bytes of the ports, as its window shows them now.
std::string PanelPorts() {
  HWND window = FindWindowA(nullptr, "Virtual board 0");
  std::string text;
  for (HWND c = window ? GetWindow(window, GW_CHILD) : nullptr; c; c = GetWindow(c, GW_HWNDNEXT)) {
    char t[128] = {};
    GetWindowTextA(c, t, sizeof t);
    if (std::string(t).rfind("port0<-", 0) == 0) text = t;
  }
  return text;
}

// Milliseconds from a step that writes port 0 to the panel's window showing it, for `count`
// steps at uneven times, so that they fall anywhere between usbuart-emu's readings of the log.
std::vector<double> PanelDelays(int count) {
  for (DWORD waited = 0; PanelPorts().empty() && waited < kWaitMs; waited += 10)
    Sleep(10);
  std::vector<double> delays;
  Component c = {};
  CallEntry(plugin.SimStart(), 0, 0, Arg(c.area));
  uint32_t seed = 20261225;
  for (int i = 0; i < count; ++i) {
    seed = seed * 1664525u + 1013904223u;
    Sleep(20 + (seed >> 24) % 60);
    const int byte = i % 2 ? 0xA5 : 0x5A;
    for (int bit = 0; bit < 8; ++bit)
      c.inputs[bit] = model::Store(byte >> bit & 1 ? 5.0L : 0.0L);
    char want[16];
    std::snprintf(want, sizeof want, "port0<-%02X", byte);
    LARGE_INTEGER t0, t1;
    QueryPerformanceCounter(&t0);
    CallEntry(plugin.Calculate(), Arg(c.inputs), Arg(c.outputs), Arg(c.area));
    for (DWORD waited = 0; PanelPorts().rfind(want, 0) != 0 && waited < kWaitMs; ++waited)
      Sleep(1);
    QueryPerformanceCounter(&t1);
    delays.push_back(1000 * Seconds(t0, t1));
  }
  CallEntry(plugin.SimStop(), 0, 0, Arg(c.area));
  return delays;
}

// usbuart-emu 0, its output into a file as a terminal would take it, while the host runs; with
// `delays`, the panel's delays after the host's run.
Watched WatchedPhase(const std::string& emu, const std::string& out,
                     std::vector<double>* delays = nullptr) {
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
  std::string command = "\"" + emu + (with_panel ? "\" --panel 0" : "\" 0");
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
  Watched w = {HostRun(), -1, false};
  if (delays) *delays = PanelDelays(100);
  Sleep(100);             // the close reaches the monitor a little later
  CloseHandle(in_write);  // the end of its input ends it
  WaitForSingleObject(pi.hProcess, kWaitMs);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  std::string text = ReadAll(out);
  size_t at = text.find("board 0: 1 open, ");
  if (at != std::string::npos) w.shown = std::atol(text.c_str() + at + 17);
  w.lost = text.find(" lost") != std::string::npos;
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

int main(int argc, char** argv) {
  with_panel = argc > 1 && std::string(argv[1]) == "--panel";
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

  std::vector<double> plain, watched, ratios;
  long host_requests = 0, shown = 0;
  bool lost = false;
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
  }
  QueryPerformanceCounter(&t1);
  std::string panel;
  if (with_panel) {
    std::vector<double> d;
    WatchedPhase(emu, out, &d);
    char text[192];
    std::snprintf(text, sizeof text, "\"panel\": true, \"shown_ms\": %s, \"shown_max_ms\": %.1f, ",
                  Json(Of(d)).c_str(), *std::max_element(d.begin(), d.end()));
    panel = text;
  }
  DeleteFileA(out.c_str());
  std::printf(
      "{%s\"rounds\": %d, \"steps\": %d, \"plain_steps_per_s\": %s, \"watched_steps_per_s\": %s, "
      "\"ratio\": %s, \"host_requests\": %ld, \"shown_requests\": %ld, \"lost\": %s, "
      "\"seconds\": %.1f}\n",
      panel.c_str(), kRounds, kSteps, Json(Of(plain)).c_str(), Json(Of(watched)).c_str(),
      Json(Of(ratios)).c_str(), host_requests, shown, lost ? "true" : "false", Seconds(t0, t1));
  return 0;
}
