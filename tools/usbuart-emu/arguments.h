// usbuart-emu's command line, checked whole before anything is installed or plugged.
#pragma once

#include <string>
#include <vector>

namespace virtual_board {

enum class Mode { kRun, kInstall, kHelp };

struct Arguments {
  Mode mode;
  std::vector<int> boards;  // kRun: the boards to plug, in the order given
  long seconds;             // kRun: --for S; 0 until Ctrl+C or the end of input
  bool panel;               // kRun: --panel, a window for each board beside the console
};

// `args` are the arguments after the program's name, plain ASCII (tools/host/command_line.h
// makes them so). False, with one line that names the
// argument and says what is accepted in `error`, when the command line is not one the tool
// takes.
bool Parse(const std::vector<std::string>& args, Arguments* arguments, std::string* error);

// The usage, with an example of each form.
extern const char kUsage[];

}  // namespace virtual_board
