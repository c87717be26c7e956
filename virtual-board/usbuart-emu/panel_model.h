// What a board's window on usbuart-emu's front panel holds, shows and does, as plain data: its
// controls with their places, what each one shows for a board (its view, folded from the
// driver's log, beside what the driver says of it now), and which board command touching one
// makes. The window (panel.cpp) makes its controls from the layout, shows what Show says and
// changes only the controls whose look changed.
//
// The pins are the component's, named as its pin table names them and laid out most
// significant first, left to right (R07 ... R00), as usbuart-check writes them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "virtual-board/client/board_command.h"
#include "virtual-board/driver/protocol.h"
#include "virtual-board/usbuart-emu/board_view.h"

namespace panel {

// How a control is drawn.
enum class Kind {
  kGroup,   // a framed, captioned box around others
  kLabel,   // a fixed text
  kText,    // a text that changes
  kLight,   // a lamp the window draws: on, off, or hollow while not known
  kMeter,   // a level from 0 to 255 as a bar
  kSwitch,  // a check box for a bit a port reads; dimmed while it cannot be moved
  kChoice,  // a check box for a setting of the board
};

// What a control stands for. `group` and `index` say which one: the pin group (0 for W0, PU0,
// R0; 1 for W1, PU1, R1) and the pin in it, a level (0-11 for IS00-IS07, IS10-IS13), or a port.
enum class Role {
  kFixed,
  kWritten,      // a W pin
  kPullUp,       // a PU pin, the component's value
  kLevel,        // an IS level's bar
  kLevelNumber,  // the number under it
  kRead,         // an R pin's switch
  kNotRead,      // in place of port `group`'s switches, while it follows and was not read
  kLoopsBack,    // whether port `group` reads back what is written to it
  kPlugged,
  kOpen,          // whether a host has the board open
  kRequests,      // how many requests it got
  kRawPorts,      // the ports' bytes, as the monitor writes requests
  kRawRegisters,  // the registers' bytes
};

// In the window's client area, in pixels at kLayoutDpi; the window scales it to the screen.
struct Place {
  int left, top, width, height;
};

constexpr int kLayoutDpi = 96;

// A light's lamp: under the light's name, centred, kLampSize across.
constexpr int kLampTop = 16, kLampSize = 14;

struct Control {
  Kind kind;
  Role role;
  int group, index;
  std::string caption;  // groups, labels, switches and choices show it; a light or a bar is
                        // named by it; an access key is marked with '&'
  Place place;
  bool centred;  // texts and labels
};

struct Layout {
  int width, height;  // of the client area
  // In tab order: the switches, the choices; the rest takes no focus.
  std::vector<Control> controls;
};

Layout MakeLayout();

// A window's title: "Virtual board 0".
std::string Title(int board);

// How a light, a switch or a choice stands, numbered as the system's check boxes number their
// states (unchecked, checked, indeterminate).
enum State { kOff = 0, kOn = 1, kNotKnown = 2 };

struct Look {
  int state;         // lights, switches, choices: a State; bars: the level, 0 while not known
  bool enabled;      // a switch can be moved; a bar's level is known
  std::string text;  // texts; for a light or a bar, what it shows in words: "W07 on", "IS03 128"
};

inline bool operator==(const Look& a, const Look& b) {
  return a.state == b.state && a.enabled == b.enabled && a.text == b.text;
}

// How a port's reads are answered, as the window shows it; the one place that reads the driver's
// modes. A port that reads a byte set for it has switches that set it; any other follows what
// the host does, and its switches show what its reads brought, dimmed.
struct PortReads {
  bool fixed;  // it reads `byte`, whatever is written to it
  uint8_t byte;
  bool loops_back;  // it reads what was last written to it (the default)
};
PortReads ReadsOf(const EmuBoardState& state, int port);

// What a window shows of a board's view (board_view.h), held as a logic probe's lamp stretches a
// pulse: a change stays on the screen for at least kHoldMs, then what came meanwhile follows.
// The lights and switches are held bit by bit, so that a pulse on one pin shows whatever its
// neighbours do; the bars, numbers and raw bytes value by value, so that no number shows a mix.
// The view itself, which the counts are shown from, follows the log at once.
constexpr uint32_t kHoldMs = 100;

struct Held {
  virtual_board::Known shown, latest;
  uint32_t until;  // while holding: the time `shown` may leave the screen
  bool holding;
};

// The view's bytes in the order held: the ports' latches, the registers by number, the answers.
constexpr int kHeldBytes = 2 + EMU_REGISTER_COUNT + 2;

struct Shown {
  Held bytes[kHeldBytes];
  Held bits[kHeldBytes][8];
};

// `view` changed at `now_ms` (a record folded in, a plug): what changed comes on the screen,
// unless what is there is held still. Called after each record, it costs a few hundred
// comparisons and allocates nothing.
void Follow(Shown* shown, const virtual_board::BoardView& view, uint32_t now_ms);
// At `now_ms`: what was held and has had its time gives way to what came meanwhile. The
// milliseconds until the next such change is due, or 0 when none waits.
uint32_t Release(Shown* shown, uint32_t now_ms);
// What a window shows of `view` without holding anything.
Shown AsItIs(const virtual_board::BoardView& view);

// What every control shows, by its place in the layout: `shown` as it holds the board's values,
// `view` as the log left the board (its counts), `state` as the driver says it is now (plugged,
// what its ports read).
std::vector<Look> Show(const Layout& layout, const virtual_board::BoardView& view,
                       const Shown& shown, const EmuBoardState& state);
// The same, nothing held.
std::vector<Look> Show(const Layout& layout, const virtual_board::BoardView& view,
                       const EmuBoardState& state);

// Where the windows of `count` boards go on a work area of `width` by `height` (from `left`,
// `top`), each `window_width` by `window_height` with its frame, `margin` apart: side by side
// from the top left, then in rows, as many as the area holds without one on another. When it
// cannot hold them all, they cascade over it as evenly as they go, the first in front at the
// bottom right, each after it at least `step` further up and to the left, behind the one before
// it (as the panel makes them), so that every title bar shows its start.
struct Point {
  int x, y;
};
std::vector<Point> Places(int count, int left, int top, int width, int height, int window_width,
                          int window_height, int margin, int step);

// A typed line that asks for board N's window to be shown again: "board 3 window". True with
// `*board` its number (-1 when the number is no board's) when the line is such a one.
bool AsksForWindow(const std::u32string& line, int* board);

// The board command that touching control `i` of board `board` makes, the driver's state being
// `state`: a switch makes its port read its bit flipped, a loops-back choice makes its port read
// a fixed byte (what it reads now) or back again, the plugged choice pulls or plugs. False for
// what touching changes nothing of, such as a switch that follows what is written.
bool Touch(const Layout& layout, size_t i, int board, const EmuBoardState& state,
           emu::BoardCommand* command);

}  // namespace panel
