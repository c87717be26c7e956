// The reference host: loads the plug-in as a host program does, runs a scenario (see
// scenario.h) against the emulated board, and prints at every step what changed on a
// component's inputs, what its board received and what its outputs show. Every call is checked
// against the model of a step; the program fails when one differs.
//
//   refhost [FILE]       runs the scenario in FILE, or the built-in one
//   refhost --scenario   prints the built-in scenario, to start one's own from
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "emulator/emu_client.h"
#include "tools/host/plugin_host.h"
#include "tools/refhost/areas.h"
#include "tools/refhost/check.h"
#include "tools/refhost/scenario.h"
#include "tools/refhost/trace.h"

namespace refhost {
namespace {

constexpr int kMaxPins = 256;
// More than the 41 slots the plug-in uses: the check sees that it leaves the others alone.
constexpr int kAreaSlots = 48;
constexpr int kDeviceNumber = 40;
constexpr int kDeviceHandle = 30;

struct Component {
  std::string name;
  Value inputs[kMaxPins];
  Value previous[kMaxPins];  // the inputs of the step before, to show what changed
  Value outputs[kMaxPins];
  Value area[kAreaSlots];
  Link link;
};

struct Host {
  Plugin plugin;
  std::vector<std::string> input_names, output_names;
  std::vector<PinGroup> input_groups, output_groups;
  std::vector<Component> components;
  bool plugged[EMU_BOARD_COUNT];
  Carried carried;
  std::string output_header;
  std::vector<Column> columns;
  bool header_printed;
  int steps;
  size_t requests;
  LONGLONG step_ticks;
  int findings;
};

std::string PinName(const void* entry, int channel) {
  uint8_t name[256] = {};
  CallEntry(entry, static_cast<uint32_t>(channel), Arg(name));
  return std::string(reinterpret_cast<const char*>(name) + 1, name[0]);
}

uint32_t Mark() {
  uint32_t mark = 0;
  emu::LogMark(&mark);
  return mark;
}

std::vector<EmuRecord> Since(uint32_t mark) {
  std::vector<EmuRecord> records;
  emu::RecordsSince(mark, &records);
  return records;
}

void Header(Host* h) {
  if (h->header_printed) return;
  std::printf("\n");
  PrintHeader(h->columns);
  h->header_printed = true;
}

void Report(Host* h, const std::vector<std::string>& findings) {
  for (const std::string& f : findings)
    std::printf("    !! %s\n", f.c_str());
  h->findings += static_cast<int>(findings.size());
}

void Row(Host* h, const std::string& step, const Component& c,
         const std::vector<std::string>& inputs, const std::vector<std::string>& requests,
         const std::vector<std::string>& outputs) {
  Header(h);
  PrintRow(h->columns, {{step},
                        {c.name},
                        Wrap(inputs, h->columns[2].width),
                        Wrap(requests, h->columns[3].width),
                        Wrap(outputs, 100)});
}

std::vector<NamedArea> Areas(Host* h) {
  std::vector<NamedArea> areas;
  for (Component& c : h->components)
    areas.push_back({c.name, c.area, kAreaSlots});
  return areas;
}

void Start(Host* h) {
  for (Component& c : h->components) {
    Value before[kAreaSlots];
    std::memcpy(before, c.area, sizeof before);
    uint32_t mark = Mark();
    CallEntry(h->plugin.SimStart(), 0, 0, Arg(c.area));
    std::vector<EmuRecord> records = Since(mark);
    std::vector<std::string> findings =
        CheckStart(before, c.area, kAreaSlots, records, h->plugged, &c.link);
    uint32_t handle = static_cast<uint32_t>(model::Round(model::Load(c.area[kDeviceHandle])));
    char what[64];
    if (c.link.open) {
      std::snprintf(what, sizeof what, "opened board %d, handle %lu", c.link.board,
                    static_cast<unsigned long>(handle));
    } else {
      std::snprintf(what, sizeof what, "no board opened, handle %lu",
                    static_cast<unsigned long>(handle));
    }
    Row(h, "start", c, {"DeviceNumber", NumberText(c.area[kDeviceNumber])}, {what}, {});
    Report(h, findings);
  }
}

void Step(Host* h, const Action& a) {
  for (const Assignment& in : a.inputs)
    h->components[in.component].inputs[in.channel] = in.value;
  ++h->steps;
  const std::string number = std::to_string(h->steps);
  for (Component& c : h->components) {
    Value before[kAreaSlots];
    std::memcpy(before, c.area, sizeof before);
    std::memset(c.outputs, 0x55, sizeof c.outputs);  // to see that every output is written
    uint32_t mark = Mark();
    LARGE_INTEGER t0, t1;
    QueryPerformanceCounter(&t0);
    CallEntry(h->plugin.Calculate(), Arg(c.inputs), Arg(c.outputs), Arg(c.area));
    QueryPerformanceCounter(&t1);
    h->step_ticks += t1.QuadPart - t0.QuadPart;
    std::vector<EmuRecord> records = Since(mark);
    std::vector<std::string> findings =
        CheckStep(c.inputs, before, c.area, kAreaSlots, c.outputs, records, c.link, &h->carried);
    h->requests += records.size();
    std::vector<std::string> sent = DescribeRequests(records);
    sent.insert(sent.begin(), records.empty() ? "none" : std::to_string(records.size()) + ":");
    Row(h, number, c, DescribeChanges(h->input_groups, h->input_names, c.previous, c.inputs), sent,
        DescribeOutputs(h->output_groups, c.outputs));
    Report(h, findings);
    std::memcpy(c.previous, c.inputs, sizeof c.previous);
  }
}

void Stop(Host* h) {
  for (Component& c : h->components) {
    Value before[kAreaSlots];
    std::memcpy(before, c.area, sizeof before);
    uint32_t mark = Mark();
    const bool open = c.link.open;
    CallEntry(h->plugin.SimStop(), 0, 0, Arg(c.area));
    // The close reaches the driver a little after CloseHandle returns.
    if (open) emu::WaitForClose(c.link.board, mark, c.link.file_id);
    std::vector<EmuRecord> records = Since(mark);
    std::vector<std::string> findings = CheckStop(before, c.area, kAreaSlots, records, &c.link);
    std::string what = open ? "closed board " + std::to_string(c.link.board) : "nothing to close";
    Row(h, "stop", c, {}, {what}, {});
    Report(h, findings);
  }
}

bool Board(Host* h, const Action& a) {
  if (a.board >= EMU_BOARD_COUNT) {
    std::printf("line %d: the emulated board has boards 0 to %d only\n", a.line,
                EMU_BOARD_COUNT - 1);
    return false;
  }
  bool done = false;
  std::string what = "board " + std::to_string(a.board);
  switch (a.op) {
    case Op::kPlug:
      done = emu::Plug(a.board);
      h->plugged[a.board] = true;
      what += " plugged";
      break;
    case Op::kUnplug:
      done = emu::Unplug(a.board);
      h->plugged[a.board] = false;
      what += " absent";
      break;
    case Op::kReadByte: {
      done = emu::SetReadByte(a.board, a.port, a.byte);
      char text[40];
      std::snprintf(text, sizeof text, ": port %d reads %02X", a.port, a.byte);
      what += text;
      break;
    }
    default:
      done = emu::SetLoopBack(a.board, a.port);
      what += ": port " + std::to_string(a.port) + " reads back what is written";
      break;
  }
  std::printf("%s\n", what.c_str());
  if (!done) std::printf("line %d: the driver refused: error %lu\n", a.line, GetLastError());
  return done;
}

bool Run(Host* h, const Scenario& s) {
  for (const Action& a : s.actions) {
    // Within the table, notes stand under the component's column.
    for (const std::string& note : a.notes)
      std::printf("%s# %s\n", h->header_printed ? "       " : "", note.c_str());
    std::string error;
    switch (a.op) {
      case Op::kPlug:
      case Op::kUnplug:
      case Op::kReadByte:
      case Op::kLoopBack:
        if (!Board(h, a)) return false;
        break;
      case Op::kComponent: {
        const ComponentLine& line = s.components[a.component];
        h->components.emplace_back();
        Component& c = h->components.back();
        std::memset(c.inputs, 0, sizeof c.inputs);
        std::memset(c.previous, 0, sizeof c.previous);
        std::memset(c.area, 0, sizeof c.area);
        c.name = line.name;
        c.area[kDeviceNumber] = line.device_number;
        c.link = Link();
        std::printf("component %s: DeviceNumber %s\n", c.name.c_str(),
                    NumberText(line.device_number).c_str());
        break;
      }
      case Op::kLoad:
        if (!LoadAreas(a.file, Areas(h), &error)) {
          std::printf("line %d: %s\n", a.line, error.c_str());
          return false;
        }
        std::printf("instance areas loaded from %s\n", a.file.c_str());
        break;
      case Op::kSave:
        if (!SaveAreas(a.file, Areas(h), &error)) {
          std::printf("line %d: %s\n", a.line, error.c_str());
          return false;
        }
        std::printf("instance areas saved to %s\n", a.file.c_str());
        break;
      case Op::kStart:
        Start(h);
        break;
      case Op::kStep:
        Step(h, a);
        break;
      case Op::kStop:
        Stop(h);
        break;
    }
  }
  return true;
}

bool ReadFile(const char* file, std::string* text) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::ostringstream all;
  all << in.rdbuf();
  *text = all.str();
  return true;
}

// Static rather than on the stack: the components' arrays are sizeable.
Host host;

int Main(int argc, char** argv) {
  if (argc > 2 || (argc == 2 && argv[1][0] == '-' && std::strcmp(argv[1], "--scenario") != 0)) {
    std::fprintf(stderr, "usage: refhost [SCENARIO-FILE | --scenario]\n");
    return 2;
  }
  if (argc == 2 && std::strcmp(argv[1], "--scenario") == 0) {
    std::fputs(kDefaultScenario, stdout);
    return 0;
  }
  std::string text = kDefaultScenario,
              source = "the built-in scenario (refhost --scenario prints it)";
  if (argc == 2) {
    if (!ReadFile(argv[1], &text)) {
      std::fprintf(stderr, "refhost: cannot read %s\n", argv[1]);
      return 2;
    }
    source = argv[1];
  }

  Host* h = &host;
  const char* missing = nullptr;
  if (!LoadPlugin(kPluginFile, &h->plugin, &missing)) {
    std::fprintf(stderr, "refhost: cannot load %s: %s is missing\n", kPluginFile, missing);
    return 1;
  }
  const int inputs = static_cast<int>(CallEntry(h->plugin.NumInputs(), 0) & 0xFF);
  const int outputs = static_cast<int>(CallEntry(h->plugin.NumOutputs(), 0) & 0xFF);
  for (int k = 0; k < inputs; ++k)
    h->input_names.push_back(PinName(h->plugin.InputName(), k));
  for (int k = 0; k < outputs; ++k)
    h->output_names.push_back(PinName(h->plugin.OutputName(), k));
  h->input_groups = GroupsOf(h->input_names);
  h->output_groups = GroupsOf(h->output_names);

  Scenario scenario;
  std::string error;
  if (!ParseScenario(text, h->input_names, &scenario, &error)) {
    std::fprintf(stderr, "refhost: %s: %s\n", source.c_str(), error.c_str());
    return 2;
  }
  if (!emu::Connect() || !emu::Reset()) {
    std::fprintf(stderr,
                 "refhost: cannot reach the emulated board (error %lu); emulator/install puts "
                 "its driver into a Wine prefix\n",
                 GetLastError());
    return 1;
  }

  std::printf("%s: %d inputs, %d outputs; running %s\n", kPluginFile, inputs, outputs,
              source.c_str());
  std::printf(
      "Requests, in hexadecimal: regN<-V writes V to register N, portN<-V to port N;\n"
      "portN->V reads port N, which answered V. Outputs: pin 0 in the lowest bit.\n\n");
  size_t name_width = 4;
  for (const ComponentLine& c : scenario.components)
    name_width = c.name.size() > name_width ? c.name.size() : name_width;
  for (const PinGroup& g : h->output_groups)
    h->output_header += (h->output_header.empty() ? "" : " ") + g.name;
  h->columns = {{"step", 5, true},
                {"comp", name_width, false},
                {"inputs that changed", 24, false},
                {"requests the board received", 46, false},
                {h->output_header.c_str(), h->output_header.size(), false}};
  bool ran = Run(h, scenario);
  emu::Reset();

  double ms = 0;
  if (h->steps) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    ms = 1000.0 * static_cast<double>(h->step_ticks) / static_cast<double>(frequency.QuadPart) /
         h->steps;
  }
  std::printf("\n%d steps, %u components, %u requests, %.2f ms per step; %s\n", h->steps,
              static_cast<unsigned>(h->components.size()), static_cast<unsigned>(h->requests), ms,
              h->findings ? (std::to_string(h->findings) + " findings against the model").c_str()
                          : "every call as the model predicts");
  return ran && !h->findings ? 0 : 1;
}

}  // namespace
}  // namespace refhost

int main(int argc, char** argv) { return refhost::Main(argc, argv); }
