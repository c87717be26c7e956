// usbuart-emu as the Wine tests run it, as a user does: a child process with its input and output
// on pipes (child_process.h), started and waited for until it shows its header, its lines
// waited for, commands told to it, and the driver checked afterwards for boards it left.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "tests/wine/child_process.h"
#include "tests/wine/wine_test.h"
#include "virtual-board/client/emu_client.h"

namespace emu_child {

constexpr DWORD kLineMs = 10000;  // what usbuart-emu may take to show a line, at the most
constexpr DWORD kRunMs = 30000;   // and to end

// Starts usbuart-emu (beside the test) with `args` and waits for its header line; a child that
// shows none is ended.
inline bool Start(winetest::Child* c, const std::vector<std::string>& args, bool console = false) {
  if (!ok(winetest::Start(winetest::BesideThis("usbuart-emu.exe"), args, c, console, true),
          "starting usbuart-emu: error %lu", GetLastError())) {
    return false;
  }
  std::string line;
  while (winetest::NextLine(c, &line, kLineMs)) {
    if (line.find("time  board  handle") != std::string::npos) return true;
  }
  ok(false, "usbuart-emu showed no header; its output: %s %s", c->out_text.c_str(),
     c->err_text.c_str());
  winetest::Finish(c, kRunMs);
  return false;
}

// The next line of its output (or its error output) that contains `text`, or false after
// kLineMs without one.
inline bool WaitFor(winetest::Child* c, const std::string& text, bool from_err = false) {
  std::string line;
  while (winetest::NextLine(c, &line, kLineMs, from_err)) {
    if (line.find(text) != std::string::npos) return true;
  }
  return ok(false, "usbuart-emu never said \"%s\"; it said: %s%s", text.c_str(),
            c->out_text.c_str(), c->err_text.c_str());
}

// A board command on its input, and its acknowledgement.
inline void Tell(winetest::Child* c, const std::string& command, const std::string& said) {
  ok(winetest::WriteLine(c, command), "writing \"%s\"", command.c_str());
  WaitFor(c, said);
}

// No board is left plugged `after` usbuart-emu ended.
inline void NothingPlugged(const char* after) {
  if (!ok(emu::Connect(), "%s: reaching the driver: error %lu", after, GetLastError())) return;
  for (int b = 0; b < EMU_BOARD_COUNT; ++b) {
    EmuBoardState s = {};
    ok(emu::GetBoard(b, &s) && !s.plugged && !s.held, "%s: board %d left plugged (%u held)", after,
       b, s.held);
  }
  emu::Disconnect();
}

// The same for a test that keeps more beside the child.
struct Emu {
  winetest::Child child;
};
inline bool Start(Emu* e, const std::vector<std::string>& args, bool console = false) {
  return Start(&e->child, args, console);
}
inline bool WaitFor(Emu* e, const std::string& text, bool from_err = false) {
  return WaitFor(&e->child, text, from_err);
}
inline void Tell(Emu* e, const std::string& command, const std::string& said) {
  Tell(&e->child, command, said);
}

}  // namespace emu_child
