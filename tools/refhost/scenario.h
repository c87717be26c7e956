// A scenario for the reference host: which boards are plugged and what their ports read, the
// components with their board numbers, and the simulation run, step by step.
//
// The file is read line by line. '#' starts a comment; blank lines do not count. A comment on
// lines of its own is a note on the command that follows it, and the trace shows it. Commands:
//
//   board N plugged               board N answers as \\.\usbuart_N (at first no board does)
//   board N absent                board N disappears, as if its cable were pulled
//   board N port P reads B        port P (0 or 1) of board N reads the byte B, whatever is
//                                 written to it
//   board N port P loops back     port P reads what was last written to it (the default)
//   component NAME NUMBER         a component with an instance area of its own and NUMBER in
//                                 its DeviceNumber slot (any number: 0, 3, 2.5)
//   load FILE                     the instance areas saved in FILE replace the components' areas
//   save FILE                     saves every component's instance area to FILE
//   start                         SimStart for every component, in the order they were declared
//   step [NAME: PIN=VALUE ...]    sets inputs, then one Calculate for every component
//   stop                          SimStop for every component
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

#include "model/step.h"

namespace refhost {

using Value = model::Value;

enum class Op {
  kPlug,
  kUnplug,
  kReadByte,
  kLoopBack,
  kComponent,
  kLoad,
  kSave,
  kStart,
  kStep,
  kStop,
};

struct Assignment {
  int component;
  int channel;
  Value value;
};

struct Action {
  Op op;
  int line;
  int board, port;  // board commands
  uint8_t byte;     // kReadByte
  int component;    // kComponent
  std::string file;
  std::vector<Assignment> inputs;  // kStep
  std::vector<std::string> notes;  // the comment lines just above the command
};

struct ComponentLine {
  std::string name;
  Value device_number;
};

struct Scenario {
  std::vector<ComponentLine> components;
  std::vector<Action> actions;
};

// `input_names` are the plug-in's input names by channel. False, with "line N: ..." in `error`,
// when the text is not a scenario.
bool ParseScenario(const std::string& text, const std::vector<std::string>& input_names,
                   Scenario* scenario, std::string* error);

// What the host runs when it is given no file.
extern const char kDefaultScenario[];

}  // namespace refhost
