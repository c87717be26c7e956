// The command line, checked whole before anything is opened.
#pragma once

#include <string>
#include <vector>

#include "notation/pin_values.h"
#include "usbuart-check/dialog_range.h"

namespace arguments {

enum class Mode { kScan, kBoard, kHelp };

struct Arguments {
  Mode mode = Mode::kScan;
  dialog_range::Range boards = {};           // kScan: --boards A-B, else the dialog's
  int board = 0;                             // kBoard
  bool set = false;                          // --set: the values below, then the read-back
  std::vector<pin_values::Assigned> values;  // in the order given; a later one wins
  bool watch = false;
  long count = 0;  // --count: readings before the watch ends; 0 until Ctrl+C
};

constexpr int kMaxBoard = 9999;

// The arguments after the program's name; without --boards, a scan covers the boards `dialog`
// offers. False, with one line that names the argument and says what is accepted in `error`,
// when the command line is not one the tool takes.
bool Parse(const std::vector<std::string>& args, const dialog_range::Range& dialog,
           Arguments* parsed, std::string* error);

// The input names by channel, from the plug-in's pin map.
std::vector<std::string> InputNames();

// The usage, with an example of each form.
std::string Usage(const dialog_range::Range& dialog);

}  // namespace arguments
