// usbuart-emu's command line, checked whole before anything is installed or plugged.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace virtual_board {

enum class Mode { kRun, kInstall, kUninstall, kHelp };

struct Arguments {
  Mode mode;
  std::vector<int> boards;  // kRun: the boards to plug, in the order given
  long seconds;             // kRun: --for S; 0 until Ctrl+C or the end of input
  uint32_t shown;           // kRun: --board N ...: bit N set for each board shown; 0 shows all
  std::string log;          // kRun: --log FILE: every line into FILE, a quieter screen
  bool record;              // kRun: --record FILE, whose FILE TakeRecordFile took out before
  bool force;               // kRun: --force, which lets --record replace a FILE that exists
  bool numbers;             // kRun: --numbers, which records the levels and raw bytes too
  bool panel;               // kRun: --panel, a window for each board beside the console
  bool json;                // kRun: --json, every event as a JSON object a line, for programs
  uint32_t backlog_mb;      // kRun: --backlog MB, what may wait for a reader of --json
};

// What may wait for a --json reader that falls behind before records are left out.
constexpr uint32_t kDefaultBacklogMb = 64, kMaxBacklogMb = 1024;

// --record's FILE may be named in any language, so it is taken out of the wide arguments (the
// program's name first) before the rest are checked to be plain ASCII and parsed; "--record"
// stays. False, with why in `error`, when --record has no FILE or comes twice.
bool TakeRecordFile(std::vector<std::u16string>* split, std::u16string* file, std::string* error);

// `args` are the arguments after the program's name, plain ASCII (common/command_line.h
// makes them so). False, with one line that names the argument and says what is accepted in
// `error`, when the command line is not one the tool takes.
bool Parse(const std::vector<std::string>& args, Arguments* arguments, std::string* error);

// The usage, with an example of each form.
extern const char kUsage[];

}  // namespace virtual_board
