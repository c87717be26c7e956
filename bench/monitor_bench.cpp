// What watching costs the host: the real DLL's steps per second on a board that usbuart-emu
// plugs, in phases while usbuart-emu shows every request and phases while it is held still
// (suspended), as if the board were plugged alone. One usbuart-emu and one host run throughout,
// so that no phase pays for starting a process; the two kinds of phase take turns in pairs,
// which of them goes first alternating, and each pair gives a ratio, so that what drifts over the
// run falls out. Between phases a board command on usbuart-emu's input, which it carries out
// once it has read the log up to then, tells when it has read what came before: a watched
// phase carries only its own reading. Beside the wall time, each phase
// counts the CPU time of every process of the prefix and of the Wine server alone (from the
// kernel's scheduler statistics, in nanoseconds), which other load on the machine hardly moves.
// Steps change nothing, so that each is two round trips, as fast as a host goes. At the end,
// usbuart-emu's summary must count every request the host made, none lost. Prints JSON for
// bench/report.
//
// With --record, usbuart-emu records the board too (`--record FILE`), and the file's size at the
// end says what the run added to it. With --when, 1,000 `when` reactions on board 0 are set
// before the pairs, none of which fires. With --panel, its panel's window is open beside the
// monitor, and after the pairs 100 steps that write port 0, at uneven times, measure how soon the
// window shows each. With --reactions, usbuart-emu watches in both phases of a pair, and in one
// of them each port reads through a rule at once (a table and three operations on port 0, two
// operations on port 1), set and taken away by board commands on its input: what a reaction at
// once costs the host. With --latency N, after the pairs, N steps that write port 0, at uneven
// times of light load, measure how soon usbuart-emu has each request (its line in its output).
// With --json, usbuart-emu writes its events for a program (`--json`) into the file, a reader
// that always keeps up (a reader thread of this program's own would share the host's process),
// and they are counted at the end: none may be lost. With --stalled, they go into a pipe that a
// thread of this program stops reading once the run has started, so that what usbuart-emu
// writes backs up (`--backlog 1`), and reads only at the end: what it read and what it was told
// it missed must be every record of the run. A stalled reader sees no answer, so there each
// phase waits 300 ms instead of a command's. --pairs K runs K pairs instead of 600.
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "model/step.h"
#include "tests/wine/child_process.h"
#include "tools/host/plugin_host.h"
#include "virtual-board/client/emu_client.h"
#include "virtual-board/usbuart-emu/panel_model.h"

extern "C" NTSTATUS NTAPI NtSuspendProcess(HANDLE process);
extern "C" NTSTATUS NTAPI NtResumeProcess(HANDLE process);

namespace {

int pairs = 600;
constexpr int kSteps = 250;  // per phase: 2 requests each
constexpr DWORD kWaitMs = 30000;
// Carried out on a board nobody uses, it changes nothing the host sees.
constexpr char kSync[] = "board 15 port 0 loops back\n";
constexpr char kSynced[] = "board 15: port 0 reads back what is written";

Plugin plugin;
std::string emu_options;  // what usbuart-emu is given beside its board: --panel, --record FILE
std::string table_file;   // --reactions: the table port 0 reads through
bool json = false, stalled = false;

// --json, --stalled: what a reader of usbuart-emu's events counted.
struct JsonReader {
  HANDLE pipe;
  HANDLE go_on;  // set: read; --stalled holds the reader while it is not
  CRITICAL_SECTION lock;
  std::string pending;  // a line not complete yet
  long started, answers, records, lost, summaries;
  std::string summary;
};
JsonReader events;

long Count(const std::string& line, const char* field) {
  const size_t at = line.find(std::string("\"") + field + "\":");
  return at == std::string::npos ? 0 : std::atol(line.c_str() + at + std::strlen(field) + 3);
}

// Counts the events of `n` more bytes of usbuart-emu's output. With the lock held.
void Take(const char* bytes, size_t n) {
  {
    events.pending.append(bytes, n);
    size_t at = 0;
    for (size_t end; (end = events.pending.find('\n', at)) != std::string::npos; at = end + 1) {
      const std::string line = events.pending.substr(at, end - at);
      const std::string kind = line.substr(0, line.find(',', 9));
      if (kind == "{\"kind\":\"started\"") {
        ++events.started;
        if (stalled) ResetEvent(events.go_on);  // from now on, nobody reads
      } else if (kind == "{\"kind\":\"answer\"") {
        ++events.answers;
      } else if (kind == "{\"kind\":\"request\"" || kind == "{\"kind\":\"open\"" ||
                 kind == "{\"kind\":\"close\"" || kind == "{\"kind\":\"other_call\"") {
        ++events.records;
      } else if (kind == "{\"kind\":\"events_lost\"") {
        events.lost += Count(line, "count");
      } else if (kind == "{\"kind\":\"summary\"") {
        ++events.summaries;
        events.summary = line;
      }
    }
    events.pending.erase(0, at);
  }
}

// --stalled: the reader, which stops once the run has started.
DWORD WINAPI ReadEvents(void*) {
  char buffer[1 << 16];
  DWORD n = 0;
  for (;;) {
    WaitForSingleObject(events.go_on, INFINITE);
    if (!ReadFile(events.pipe, buffer, sizeof buffer, &n, nullptr) || n == 0) return 0;
    EnterCriticalSection(&events.lock);
    Take(buffer, n);
    LeaveCriticalSection(&events.lock);
  }
}

long Counted(long JsonReader::*what) {
  EnterCriticalSection(&events.lock);
  const long n = events.*what;
  LeaveCriticalSection(&events.lock);
  return n;
}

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

// --- CPU time, from the kernel's view of the prefix's processes (through Wine's Z: drive)

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  HANDLE h = FindFirstFileA((folder + "\\*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    if (found.cFileName[0] >= '0' && found.cFileName[0] <= '9') names.push_back(found.cFileName);
  } while (FindNextFileA(h, &found));
  FindClose(h);
  return names;
}

struct Prefix {
  std::vector<std::string> processes;  // Z:\proc\PID of each process of this prefix
  std::string server;                  // the Wine server's
};

// The processes whose environment names this prefix, the Wine server among them.
Prefix ProcessesOfThisPrefix() {
  Prefix p;
  char prefix[MAX_PATH] = {};
  if (!GetEnvironmentVariableA("WINEPREFIX", prefix, MAX_PATH)) return p;
  const std::string mark = std::string("WINEPREFIX=") + prefix;
  for (const std::string& pid : Names("Z:\\proc")) {
    const std::string folder = "Z:\\proc\\" + pid;
    const std::string environment = winetest::ReadWhole(folder + "\\environ");
    if (std::string(environment.c_str(), environment.size()).find(mark + '\0') ==
        std::string::npos) {
      continue;
    }
    p.processes.push_back(folder);
    if (winetest::ReadWhole(folder + "\\cmdline").find("wineserver") != std::string::npos)
      p.server = folder;
  }
  return p;
}

// Nanoseconds on a CPU of all the threads of the process.
uint64_t CpuNs(const std::string& process) {
  uint64_t ns = 0;
  for (const std::string& task : Names(process + "\\task"))
    ns += std::strtoull(winetest::ReadWhole(process + "\\task\\" + task + "\\schedstat").c_str(),
                        nullptr, 10);
  return ns;
}

struct Cpu {
  uint64_t all, server;
};

Cpu CpuNow(const Prefix& p) {
  Cpu c = {0, 0};
  for (const std::string& process : p.processes)
    c.all += CpuNs(process);
  if (!p.server.empty()) c.server = CpuNs(p.server);
  return c;
}

// --- the two programs

// usbuart-emu 0, its output into a file, its input a pipe of ours.
struct Emu {
  PROCESS_INFORMATION process;
  HANDLE input;
  std::string out;  // the file it writes to
  size_t read;      // how much of it Synced has looked at
};

Emu StartEmu(const std::string& emu, const std::string& out) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE file =
      CreateFileA(out.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
  HANDLE in_read = nullptr;
  Emu e = {};
  CreatePipe(&in_read, &e.input, &inherit, 0);
  SetHandleInformation(e.input, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in_read;
  si.hStdOutput = si.hStdError = file;
  HANDLE pipe_end = nullptr;
  InitializeCriticalSection(&events.lock);
  if (stalled) {
    events.go_on = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    CreatePipe(&events.pipe, &pipe_end, &inherit, 1 << 16);
    SetHandleInformation(events.pipe, HANDLE_FLAG_INHERIT, 0);
    si.hStdOutput = pipe_end;
  }
  std::string command = "\"" + emu + "\"" + emu_options + " 0";
  if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                      &e.process)) {
    std::fprintf(stderr, "monitor_bench: starting %s: error %lu\n", emu.c_str(), GetLastError());
    std::exit(1);
  }
  CloseHandle(in_read);
  CloseHandle(file);
  if (stalled) {
    CloseHandle(pipe_end);
    CreateThread(nullptr, 0, ReadEvents, nullptr, 0, nullptr);
    for (DWORD waited = 0; !Counted(&JsonReader::started); waited += 10) {
      if (waited > kWaitMs) {
        std::fprintf(stderr, "monitor_bench: usbuart-emu --json did not come up\n");
        std::exit(1);
      }
      Sleep(10);
    }
    e.out = out;
    return e;
  }
  const char* up = json ? "{\"kind\":\"started\"" : "time  board  handle";
  for (DWORD waited = 0; winetest::ReadWhole(out).find(up) == std::string::npos; waited += 10) {
    if (waited > kWaitMs) {
      std::fprintf(stderr, "monitor_bench: usbuart-emu did not come up: %s\n",
                   winetest::ReadWhole(out).c_str());
      std::exit(1);
    }
    Sleep(10);
  }
  e.out = out;
  return e;
}

// Returns once usbuart-emu has read the driver's log up to now: it says a command after
// reading what came before it, and the commands given before it carried out.
void Synced(Emu* e, const std::string& commands = "") {
  DWORD n = 0;
  const std::string text = commands + kSync;
  WriteFile(e->input, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
  if (stalled) {
    Sleep(300);
    return;
  }
  for (DWORD waited = 0;; ++waited) {
    const std::string text = winetest::ReadWhole(e->out);
    const size_t at = text.find(kSynced, e->read);
    if (at != std::string::npos) {
      e->read = at + 1;
      return;
    }
    if (waited > kWaitMs) {
      std::fprintf(stderr, "monitor_bench: usbuart-emu did not take a command\n");
      std::exit(1);
    }
    Sleep(1);
  }
}

// kSteps steps of the host; the steps per second.
double Steps(Component* c) {
  LARGE_INTEGER t0, t1;
  QueryPerformanceCounter(&t0);
  for (int i = 0; i < kSteps; ++i)
    CallEntry(plugin.Calculate(), Arg(c->inputs), Arg(c->outputs), Arg(c->area));
  QueryPerformanceCounter(&t1);
  return kSteps / Seconds(t0, t1);
}

// --- the panel

// The control of board 0's window that shows the ports' raw bytes (`port0<-5A ...`), or none.
// Each look at another process's control is a round trip to its thread, so it is found once.
HWND PanelPorts() {
  HWND window = FindWindowA(nullptr, "Virtual board 0");
  for (HWND c = window ? GetWindow(window, GW_CHILD) : nullptr; c; c = GetWindow(c, GW_HWNDNEXT)) {
    char t[128] = {};
    GetWindowTextA(c, t, sizeof t);
    if (std::string(t).rfind("port0<-", 0) == 0) return c;
  }
  return nullptr;
}

// Milliseconds from a step that writes port 0 (5A and A5 in turn) until `seen` finds the line
// of that write (`port0<-5A`), for `count` steps `least_ms` to `least_ms + spread_ms` apart, at
// uneven times, so that they fall anywhere between usbuart-emu's readings of the log. `seen`
// looks once, and waits a moment of its own when it does not find it.
template <typename Seen>
std::vector<double> Delays(Component* c, int count, long* requests, uint32_t seed, DWORD least_ms,
                           DWORD spread_ms, Seen seen) {
  std::vector<double> delays;
  for (int i = 0; i < count; ++i) {
    seed = seed * 1664525u + 1013904223u;
    Sleep(least_ms + (seed >> 24) % spread_ms);
    const int byte = i % 2 ? 0xA5 : 0x5A;
    for (int bit = 0; bit < 8; ++bit)
      c->inputs[bit] = model::Store(byte >> bit & 1 ? 5.0L : 0.0L);
    char want[16];
    std::snprintf(want, sizeof want, "port0<-%02X", byte);
    LARGE_INTEGER t0, t1;
    QueryPerformanceCounter(&t0);
    CallEntry(plugin.Calculate(), Arg(c->inputs), Arg(c->outputs), Arg(c->area));
    *requests += 3;  // the write and the two reads
    for (DWORD waited = 0; !seen(want) && waited < kWaitMs; ++waited) {
    }
    QueryPerformanceCounter(&t1);
    delays.push_back(1000 * Seconds(t0, t1));
  }
  return delays;
}

// The panel's window showing each write, its raw bytes read through the window's text. Each
// comes after the window's hold of the change before it (a change stays on it 100 ms, as a
// probe's lamp), which would otherwise be what is measured.
std::vector<double> PanelDelays(Component* c, int count, long* requests) {
  HWND ports = nullptr;
  for (DWORD waited = 0; !(ports = PanelPorts()) && waited < kWaitMs; waited += 10)
    Sleep(10);
  return Delays(c, count, requests, 20261225, panel::kHoldMs + 20, 60, [ports](const char* want) {
    char text[128] = {};
    GetWindowTextA(ports, text, sizeof text);
    if (std::string(text).rfind(want, 0) == 0) return true;
    Sleep(1);
    return false;
  });
}

// --- how soon usbuart-emu has a request

// What a file holds past what was read of it before, read as it grows.
struct Tail {
  HANDLE file;
  std::string text;  // from where it was opened on
  size_t looked;     // up to where a search has looked
};

Tail OpenTail(const std::string& name) {
  Tail t = {CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, 0, nullptr),
            "", 0};
  SetFilePointer(t.file, 0, nullptr, FILE_END);
  return t;
}

// Whether the file shows `text` past what an earlier search found.
bool Shows(Tail* t, const std::string& text) {
  char buffer[1 << 14];
  DWORD n = 0;
  while (ReadFile(t->file, buffer, sizeof buffer, &n, nullptr) && n)
    t->text.append(buffer, n);
  const size_t at = t->text.find(text, t->looked);
  if (at == std::string::npos) return false;
  t->looked = at + text.size();
  return true;
}

// usbuart-emu's line of each write in its output, the steps 5 to 50 ms apart, so that they
// come at light load.
std::vector<double> EmuDelays(Emu* e, Component* c, int count, long* requests) {
  Tail tail = OpenTail(e->out);
  const std::vector<double> delays =
      Delays(c, count, requests, 20270101, 5, 46, [&tail](const char* want) {
        if (Shows(&tail, want)) return true;
        Sleep(0);
        return false;
      });
  CloseHandle(tail.file);
  return delays;
}

// --- figures

struct Stats {
  double median, p25, p75, low, high;  // low, high: the median's 95 % confidence interval
};

double At(const std::vector<double>& sorted, double q) {
  return sorted[static_cast<size_t>(q * static_cast<double>(sorted.size() - 1) + 0.5)];
}

Stats Of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  // The median lies between these order statistics 95 % of the time, whatever the distribution.
  const double half = 0.98 * std::sqrt(static_cast<double>(n));
  const size_t low = static_cast<size_t>(std::max(0.0, n / 2.0 - half));
  const size_t high = std::min(n - 1, static_cast<size_t>(n / 2.0 + half));
  return {n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2, At(v, 0.25), At(v, 0.75), v[low],
          v[high]};
}

std::string Json(const Stats& s) {
  char text[200];
  std::snprintf(text, sizeof text,
                "{\"median\": %.4f, \"p25\": %.4f, \"p75\": %.4f, \"low\": %.4f, \"high\": %.4f}",
                s.median, s.p25, s.p75, s.low, s.high);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  bool panel = false, reactions = false, when = false;
  int latency = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    panel |= arg == "--panel";
    reactions |= arg == "--reactions";
    when |= arg == "--when";
    json |= arg == "--json" || arg == "--stalled";
    stalled |= arg == "--stalled";
    const bool counted = (arg == "--latency" || arg == "--pairs") && i + 1 < argc;
    if (counted) (arg == "--latency" ? latency : pairs) = std::atoi(argv[++i]);
    if (arg != "--panel" && arg != "--record" && arg != "--reactions" && arg != "--when" &&
        arg != "--json" && arg != "--stalled" && !counted) {
      std::fprintf(stderr,
                   "usage: monitor_bench [--panel] [--record] [--reactions] [--when] [--latency N] "
                   "[--pairs K] [--json | --stalled]\n");
      return 2;
    }
  }
  const char* missing = nullptr;
  if (!LoadPlugin(kPluginFile, &plugin, &missing)) {
    std::fprintf(stderr, "monitor_bench: cannot load the DLL: %s\n", missing ? missing : "?");
    return 1;
  }
  char path[MAX_PATH], temp[MAX_PATH];
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string here = path;
  const std::string emu_exe = here.substr(0, here.find_last_of('\\') + 1) + "usbuart-emu.exe";
  GetTempPathA(MAX_PATH, temp);
  const std::string out = std::string(temp) + "monitor_bench_output.txt";
  const std::string recording = std::string(temp) + "monitor_bench_recording.vcd";
  bool recorded = false;
  std::string said_options;  // as the report says them: the file's path would need escaping
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--panel") {
      emu_options += " --panel";
      said_options += " --panel";
    }
    if (std::string(argv[i]) == "--json" || std::string(argv[i]) == "--stalled") {
      const std::string option = stalled ? " --json --backlog 1" : " --json";
      emu_options += option;
      said_options += option;
    }
    if (std::string(argv[i]) == "--record") {
      emu_options += " --record \"" + recording + "\" --force";
      said_options += " --record FILE --force";
      recorded = true;
    }
  }

  std::string json_counts;
  if (reactions) {
    // Port 0 reads through a table that takes it back where three operations took it: the host
    // reads on port 0 what a plain board would read.
    table_file = std::string(temp) + "monitor_bench_table.txt";
    std::string table;
    for (int i = 0; i < 256; ++i)
      table += std::to_string(static_cast<uint8_t>(~(static_cast<uint8_t>(i - 3) ^ 0x55))) +
               (i % 16 == 15 ? "\n" : " ");
    HANDLE f =
        CreateFileA(table_file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD n = 0;
    WriteFile(f, table.data(), static_cast<DWORD>(table.size()), &n, nullptr);
    CloseHandle(f);
    said_options += " --reactions";
  }
  if (latency) said_options += " --latency " + std::to_string(latency);
  Emu emu = StartEmu(emu_exe, out);
  if (when) {
    said_options += " --when";
    std::string lines;
    for (int i = 0; i < 1000; ++i)
      lines += "when board 0 R0 is " + std::to_string(i % 200 + 1) + " board 15 port 0 reads 1\n";
    DWORD n = 0;
    WriteFile(emu.input, lines.data(), static_cast<DWORD>(lines.size()), &n, nullptr);
    for (DWORD waited = 0; winetest::ReadWhole(out).find("reaction 1000 set") == std::string::npos;
         waited += 10) {
      if (waited > kWaitMs) {
        std::fprintf(stderr, "monitor_bench: the reactions were not set\n");
        return 1;
      }
      Sleep(10);
    }
  }
  const Prefix prefix = ProcessesOfThisPrefix();
  Component c = {};
  CallEntry(plugin.SimStart(), 0, 0, Arg(c.area));
  long host_requests = 18;  // the first step sends everything
  CallEntry(plugin.Calculate(), Arg(c.inputs), Arg(c.outputs), Arg(c.area));

  std::vector<double> plain, watched, ratios, cpu_ratios, server_ratios;
  Cpu spent[2] = {{0, 0}, {0, 0}};  // [watched]
  LARGE_INTEGER t0, t1;
  QueryPerformanceCounter(&t0);
  const std::string rules = "board 0 port 0 reads port 0 inverted xor 0x55 plus 3 through \"" +
                            table_file +
                            "\"\n"
                            "board 0 port 1 reads port 0 shifted right by 4 masked with 0x0F\n";
  const std::string plain_ports = "board 0 port 0 loops back\nboard 0 port 1 loops back\n";
  for (int pair = 0; pair < pairs; ++pair) {
    double rate[2] = {0, 0};
    Cpu pair_spent[2] = {{0, 0}, {0, 0}};
    for (int k = 0; k < 2; ++k) {
      // "watching": usbuart-emu watches (or, with --reactions, the ports read through rules).
      const bool watching = (pair + k) % 2 == 0;
      if (reactions) {
        Synced(&emu, watching ? rules : plain_ports);
      } else {
        Synced(&emu);
      }
      if (!watching && !reactions) NtSuspendProcess(emu.process.hProcess);
      const Cpu before = CpuNow(prefix);
      rate[watching] = Steps(&c);
      const Cpu after = CpuNow(prefix);
      if (!watching && !reactions) NtResumeProcess(emu.process.hProcess);
      pair_spent[watching] = {after.all - before.all, after.server - before.server};
      spent[watching].all += after.all - before.all;
      spent[watching].server += after.server - before.server;
      host_requests += 2L * kSteps;
    }
    plain.push_back(rate[0]);
    watched.push_back(rate[1]);
    ratios.push_back(rate[1] / rate[0]);
    // CPU time per step, watched to alone: each phase has as many steps.
    if (pair_spent[0].all)
      cpu_ratios.push_back(double(pair_spent[1].all) / double(pair_spent[0].all));
    if (pair_spent[0].server) {
      server_ratios.push_back(double(pair_spent[1].server) / double(pair_spent[0].server));
    }
  }
  QueryPerformanceCounter(&t1);
  std::vector<double> shown_ms, had_ms;
  if (panel) {
    Synced(&emu);
    shown_ms = PanelDelays(&c, 100, &host_requests);
  }
  if (latency) {
    Synced(&emu, reactions ? plain_ports : "");
    had_ms = EmuDelays(&emu, &c, latency, &host_requests);
  }
  CallEntry(plugin.SimStop(), 0, 0, Arg(c.area));
  Sleep(100);                           // the close reaches the driver a little later
  CloseHandle(emu.input);               // the end of its input ends it
  if (stalled) SetEvent(events.go_on);  // and now everything is read
  WaitForSingleObject(emu.process.hProcess, kWaitMs);
  CloseHandle(emu.process.hProcess);
  CloseHandle(emu.process.hThread);
  const std::string text = stalled ? "" : winetest::ReadWhole(out);
  DeleteFileA(out.c_str());
  long shown = -1;
  bool lost = false;
  if (json) {
    for (DWORD waited = 0; stalled && !Counted(&JsonReader::summaries) && waited < kWaitMs;
         waited += 10)
      Sleep(10);
    EnterCriticalSection(&events.lock);
    if (!stalled) Take(text.data(), text.size());
    shown = Count(events.summary, "requests");
    // Every record of the run read, or counted as left out: the open, the requests, the close.
    const long records = Count(events.summary, "opens") + shown + Count(events.summary, "closes");
    char counts[200];
    std::snprintf(counts, sizeof counts,
                  ", \"events_read\": %ld, \"events_lost\": %ld, \"records\": %ld", events.records,
                  events.lost, records);
    json_counts = counts;
    lost = Count(events.summary, "records_lost") != 0 || (!stalled && events.lost != 0) ||
           events.records + events.lost != records;
    LeaveCriticalSection(&events.lock);
  } else {
    const size_t at = text.find("board 0: 1 open, ");
    if (at != std::string::npos) shown = std::atol(text.c_str() + at + 17);
    lost = text.find(" lost") != std::string::npos;
  }
  const long recording_bytes =
      recorded ? static_cast<long>(winetest::ReadWhole(recording).size()) : -1;
  if (recorded) DeleteFileA(recording.c_str());
  std::string extra = "\"options\": \"" + said_options + "\"" + json_counts;
  if (recorded) extra += ", \"recording_bytes\": " + std::to_string(recording_bytes);
  if (panel) {
    char text_ms[64];
    std::snprintf(text_ms, sizeof text_ms, ", \"shown_max_ms\": %.1f",
                  *std::max_element(shown_ms.begin(), shown_ms.end()));
    extra += ", \"shown_ms\": " + Json(Of(shown_ms)) + text_ms;
  }
  if (latency) {
    char text_ms[64];
    std::snprintf(text_ms, sizeof text_ms, ", \"had_max_ms\": %.1f",
                  *std::max_element(had_ms.begin(), had_ms.end()));
    extra += ", \"had_ms\": " + Json(Of(had_ms)) + text_ms;
  }
  if (reactions) DeleteFileA(table_file.c_str());

  // CPU time per step, in microseconds, of the prefix's processes and of the Wine server.
  const double steps = static_cast<double>(pairs) * kSteps;
  auto per_step = [steps](uint64_t ns) { return static_cast<double>(ns) / 1000.0 / steps; };
  std::printf(
      "{\"pairs\": %d, \"steps\": %d, \"plain_steps_per_s\": %s, \"watched_steps_per_s\": %s, "
      "\"ratio\": %s, \"cpu_us_per_step\": {\"plain\": %.2f, \"watched\": %.2f, "
      "\"server_plain\": %.2f, \"server_watched\": %.2f, \"processes\": %u}, "
      "\"cpu_ratio\": %s, \"server_ratio\": %s, "
      "\"host_requests\": %ld, \"shown_requests\": %ld, \"lost\": %s, \"seconds\": %.1f, %s}\n",
      pairs, kSteps, Json(Of(plain)).c_str(), Json(Of(watched)).c_str(), Json(Of(ratios)).c_str(),
      per_step(spent[0].all), per_step(spent[1].all), per_step(spent[0].server),
      per_step(spent[1].server), static_cast<unsigned>(prefix.processes.size()),
      cpu_ratios.empty() ? "null" : Json(Of(cpu_ratios)).c_str(),
      server_ratios.empty() ? "null" : Json(Of(server_ratios)).c_str(), host_requests, shown,
      lost ? "true" : "false", Seconds(t0, t1), extra.c_str());
  return 0;
}
