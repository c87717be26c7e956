// The command line, checked whole before anything is opened.
#pragma once

#include <string>
#include <vector>

#include "tools/host/pin_values.h"

namespace arguments {

enum class Mode { kScan, kBoard, kHelp };

struct Arguments {
  Mode mode;
  int first_board, last_board;               // kScan
  int board;                                 // kBoard
  bool set;                                  // --set: the values below, then the read-back
  std::vector<pin_values::Assigned> values;  // in the order given; a later one wins
  bool watch;
  long count;  // --count: readings before the watch ends; 0 until Ctrl+C
};

constexpr int kMaxBoard = 9999;

// False, with one line that names the argument and says what is accepted in `error`, when the
// command line is not one the tool takes.
bool Parse(int argc, const char* const* argv, Arguments* args, std::string* error);

// The input names by channel, from the plug-in's pin map.
std::vector<std::string> InputNames();

// The usage, with an example of each form.
extern const char kUsage[];

}  // namespace arguments
