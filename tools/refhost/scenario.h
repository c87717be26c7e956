// A scenario for the reference host: which boards are plugged, what their ports read and how they
// misbehave, the components with their board numbers, what the host does with its own handles
// and with the components' instance areas, the simulation run step by step, and what the run
// must show beyond "as the model predicts".
//
// The file is read line by line. '#' starts a comment; blank lines do not count. A comment on
// lines of its own is a note on the command that follows it, and the trace shows it. Commands:
//
//   board N ...                   a board command: one of emu::kBoardCommandForms
//                                 (virtual-board/client/board_command.h); at first no board is
//                                 plugged
//   component NAME NUMBER         a component with an instance area of its own and NUMBER in
//                                 its DeviceNumber slot (any number: 0, 3, 2.5)
//   copy A to B                   B's instance area becomes a copy of A's, as a host that copies
//                                 a component copies it
//   slot A SLOT VALUE             sets one slot of A's area: SLOT is a number or a slot's name
//                                 (DeviceHandle, DeviceNumber, LastW0, LastIS1 ...); VALUE a
//                                 number, or the handle that a component's area or a host handle
//                                 names, give or take a number (B+4294967296, F-1)
//   host opens file NAME [reusing A]
//   host opens board N as NAME [reusing A]
//                                 the host opens a handle of its own and calls it NAME; with
//                                 "reusing A" it opens until Windows hands out the number A's
//                                 area holds (keeping the others open meanwhile)
//   host closes NAME              closes it, and what was opened on the way to it
//   define SET PIN=VALUE ...      names a set of input values, for use in steps
//   load FILE                     the instance areas saved in FILE replace the components' areas
//   save FILE                     saves every component's instance area to FILE
//   start [NAME ...]              SimStart for these components, or for every one, in the order
//                                 they were declared
//   step [NAME ...] [NAME: PIN=VALUE|SET ...]
//                                 sets inputs, then one Calculate for the components named
//                                 before the first "NAME:", or for every one
//   stop [NAME ...]               SimStop for these components, or for every one
//   expect NAME: WHAT ...         what NAME's last call must have shown: R0=B (an output group's
//                                 pattern), requests N (the requests its board logged), faulty N
//                                 (of those, the ones a fault hit), took M ms (at least M, and
//                                 no more than a second beyond)
//   expect handles N              the library holds N handles of the process now
//   expect board N handles K      the driver counts K handles open on board N (beyond those
//                                 open when the scenario began)
//   expect NAME works             the host's handle NAME still does its job
//   wait M ms                     the host does nothing for M ms (0 to 60000), as a slow
//                                 simulation between two steps
//
// In a step, "NAME:" picks the component the assignments after it go to. PIN is an input's
// name as the plug-in gives it (W00, PU13, IS05) or a group's name, that is a pin name without
// its last digit (W0, PU1, IS0). A pin takes a number: 5, 2.5, -3, 1e3, inf, nan, 0x1F. A group
// takes either one number, whose bit i sets pin i to 5.0 or 0.0 (W0=0x5A), or a list, whose
// values go to pin 0, 1, ... in turn (IS0=0,64,128). Inputs keep their values from one step to
// the next and are all 0.0 before the first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/values.h"
#include "virtual-board/client/board_command.h"

namespace refhost {

using Value = model::Value;

enum class Op {
  kBoard,
  kComponent,
  kCopy,
  kSlot,
  kHostOpen,
  kHostClose,
  kLoad,
  kSave,
  kStart,
  kStep,
  kStop,
  kExpect,
  kWait,
};

struct Assignment {
  int component;
  int channel;
  Value value;
};

// A slot's new value: `number`, plus the handle `ref` names when it names one.
struct SlotValue {
  std::string ref;  // a component or a host handle; empty for a plain number
  long double number;
};

struct Expectation {
  enum Kind { kCall, kHandles, kBoardHandles, kWorks } kind;
  int component = -1;
  std::vector<int> outputs;  // kCall: a pattern per output group, or -1 where none is expected
  int64_t requests = -1, faulty = -1, took_ms = -1;  // kCall, -1 where none is expected
  int board = -1;                                    // kBoardHandles
  int64_t count = -1;                                // kHandles, kBoardHandles
  std::string handle_name;                           // kWorks
};

struct Action {
  Op op;
  int line;
  emu::BoardCommand command = {};  // kBoard
  int board = -1;                  // kHostOpen: the board of a host handle
  int component = -1;              // kComponent, kCopy (from), kSlot
  int other = -1;                  // kCopy (to); kHostOpen: the component whose handle to reuse
  std::vector<int> components;     // kStart, kStep, kStop: the ones named; empty for all
  int slot = -1;                   // kSlot
  SlotValue value = {};            // kSlot
  std::string name;                // kHostOpen, kHostClose: the host handle's name
  std::string file;                // kLoad, kSave
  uint32_t ms = 0;                 // kWait
  std::vector<Assignment> inputs;  // kStep
  Expectation expect;              // kExpect
  std::vector<std::string> notes;  // the comment lines just above the command
  std::string source;              // the command as written, without its comment
};

// A run of pins whose names differ in their last character only: W00-W07 are group W0.
struct PinGroup {
  std::string name;
  int first, count;
};

std::vector<PinGroup> GroupsOf(const std::vector<std::string>& pin_names);

struct ComponentLine {
  std::string name;
  Value device_number;
};

struct Scenario {
  std::vector<ComponentLine> components;
  std::vector<Action> actions;
};

// `input_names` and `output_names` are the plug-in's pin names by channel. False, with
// "line N: ..." in `error`, when the text is not a scenario.
bool ParseScenario(const std::string& text, const std::vector<std::string>& input_names,
                   const std::vector<std::string>& output_names, Scenario* scenario,
                   std::string* error);

// The slot a name stands for (DeviceHandle, LastIS1 ...), or -1.
int SlotNamed(const std::string& name);

// What the host runs when it is given no file.
extern const char kDefaultScenario[];

}  // namespace refhost
