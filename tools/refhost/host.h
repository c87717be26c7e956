// The reference host's state and what it does with it: the plug-in it loaded with its pins, the
// components with their arrays, the handles it opened itself, and the emulated board's state as
// it set it. Every entry-point call is checked against the model of a step (model/check.h),
// every driver call that fails is named with its Windows error, and every finding is printed
// under the trace's row and counted.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "model/check.h"
#include "tools/host/plugin_host.h"
#include "tools/refhost/areas.h"
#include "tools/refhost/records.h"
#include "tools/refhost/scenario.h"
#include "tools/refhost/trace.h"
#include "virtual-board/driver/protocol.h"

namespace refhost {

struct Component {
  std::string name;
  std::vector<Value> inputs, previous;  // `previous`: the inputs of the step before
  std::vector<Value> outputs;
  Value area[model::kAreaSlotsWithMargin];  // the check sees that it leaves the margin alone
  // What its last call did, for `expect`.
  size_t requests, faulty;
  double ms;
};

struct HostHandle {
  std::string name;
  HANDLE handle;
  int board;                    // -1 for a file
  std::vector<HANDLE> spare;    // opened on the way to the number wanted
  std::vector<uint32_t> files;  // the driver's ids of every board handle among them
};

struct Host {
  ScenarioFiles scenario;  // the scenario's file and where its saved areas go
  // The boards are someone else's (usbuart-emu's): the host reads the driver's log to check
  // each call, and resets, plugs and arms nothing.
  bool attached;
  Plugin plugin;
  std::vector<std::string> input_names, output_names;
  std::vector<PinGroup> input_groups, output_groups;

  std::vector<Component> components;
  std::vector<HostHandle> host_handles;
  bool plugged[EMU_BOARD_COUNT];
  model::Library library;  // what the plug-in carries from call to call, as the model follows it
  FileHandles files;       // the driver's file ids of the handles opened so far, and their boards
  DWORD handles_at_start;
  uint32_t board_handles_at_start[EMU_BOARD_COUNT];

  std::string output_header;  // the last column's header: the output groups' names
  std::vector<Column> columns;
  bool header_printed;
  int steps;
  size_t requests;
  LONGLONG step_ticks;
  int findings;
};

// Loads the plug-in and reads its pins; false, with the reason, when it cannot.
bool Load(Host* h, std::string* error);
// Reaches the emulated board, resets it and notes what is open now.
bool Connect(Host* h, std::string* error);
// The trace's columns for the scenario's components.
void Layout(Host* h, const Scenario& s);
// Carries out the scenario; false when an action could not be carried out at all.
bool Run(Host* h, const Scenario& s);
// Closes the host's own handles and prints the summary line; returns the program's exit code.
int CloseAndSummarize(Host* h, bool ran);

}  // namespace refhost
