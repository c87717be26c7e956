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
  std::u16string log;       // kRun: --log FILE: every line into FILE, a quieter screen
  bool record;              // kRun: --record FILE, whose FILE TakeFiles took out before
  std::u16string record_file;
  bool force;            // kRun: --force, which lets --record replace a FILE that exists
  bool numbers;          // kRun: --numbers, which records the levels and raw bytes too
  bool panel;            // kRun: --panel, a window for each board beside the console
  std::u16string test;   // kRun: --test FILE, the test file to run, taken out as the files are
  std::u16string junit;  // kRun: --junit REPORT, where the test's JUnit XML report goes
  bool testing;          // kRun: --test was given (Parse sees it without its FILE)
  bool reporting;        // kRun: --junit was given
  bool json;             // kRun: --json, every event as a JSON object a line, for programs
  uint32_t backlog_mb;   // kRun: --backlog MB, what may wait for a reader of --json
};

// What may wait for a --json reader that falls behind before records are left out.
constexpr uint32_t kDefaultBacklogMb = 64, kMaxBacklogMb = 1024;

// The full path Windows makes of a file's name (GetFullPathNameW), which the checks of a file's
// name look at too: Windows takes some names (nul.vcd) for devices.
using FullPath = std::u16string (*)(const std::u16string& name);

// The files' names (--record FILE, --log FILE) may be in any language, so they are taken out of
// the wide arguments (the program's name first) and checked (file_name.h) before the rest are
// checked to be plain ASCII and parsed; "--record" and "--log" stay. False, with one line that
// names the option and shows the name safely in `error`, when one has no FILE, comes twice, or
// names no file that can be written.
bool TakeFiles(std::vector<std::u16string>* split, FullPath full_path, std::u16string* record,
               std::u16string* log, std::string* error);
// A test's files likewise: --test FILE, the test to read, and --junit REPORT, its report.
bool TakeTestFiles(std::vector<std::u16string>* split, FullPath full_path, std::u16string* test,
                   std::u16string* junit, std::string* error);

// `args` are the arguments after the program's name, plain ASCII (common/command_line.h
// makes them so), the files' names taken out. False, with one line that names the argument and
// says what is accepted in `error`, when the command line is not one the tool takes.
bool Parse(const std::vector<std::string>& args, Arguments* arguments, std::string* error);

// The whole command line, as GetCommandLineW gives it: split, its files' names taken out and
// checked, the rest checked to be plain ASCII and parsed, every argument before anything is
// shown. False, with one line in `error`.
bool ReadCommandLine(const std::u16string& line, FullPath full_path, Arguments* arguments,
                     std::string* error);

// The usage, with an example of each form.
extern const char kUsage[];

}  // namespace virtual_board
