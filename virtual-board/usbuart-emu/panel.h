// usbuart-emu's front panel: a window for each board, with the component's pins as lights,
// switches and meters, on a thread of its own with its own message loop. What a window shows
// and what touching it means is panel_model.h; this is its Windows side.
//
// The monitor hands the panel every record it reads from the driver's log and says when a board
// command was carried out; the panel folds the records into each board's view and redraws only
// what changed, a poll's worth at a time. Touching a control hands its board command back, to be
// carried out as a typed one is. Open comes first, before the other threads start; the others may
// be called from any thread, and do nothing when no panel is open.
#pragma once

#include <string>
#include <vector>

#include "virtual-board/client/board_command.h"
#include "virtual-board/driver/protocol.h"

namespace panel {

struct Hooks {
  // A command made on a window: to be carried out, and said, as a typed one.
  void (*command)(const emu::BoardCommand& command);
  // A window closed by its user; `still_open` windows are left.
  void (*closed)(int board, int still_open);
};

// Opens a window for each of `boards`, before they are plugged (each shows what Refresh brings).
// False, with why in words, when there is no display to draw on or no window can be made.
bool Open(const std::vector<int>& boards, const Hooks& hooks, std::string* why);

// Records from the driver's log, in the order read.
void Records(const std::vector<EmuRecord>& records);

// What the driver says of `board` now (plugged, what its ports read): after each board command,
// and after the boards are plugged. A board plugged that has no window yet gets one.
void Refresh(int board);

// Shows board `board`'s window again, in front (one is made when it had none). False when no
// panel is open.
bool ShowAgain(int board);

// Closes every window and ends the panel's thread. Harmless when nothing is open.
void Close();

}  // namespace panel
