// What one board has seen, in the component's own terms: the pins the host drives (W, PU, IS),
// as the last requests that took effect set them, and the pins it reads (R), as the last reads
// that were answered brought them. Folded from the driver's log record by record, for the views
// that show a board live (a panel, a recording). Plain code.
//
// A value the host has not written since the board was plugged is not known, which is not 0:
// each value carries whether it is.
#pragma once

#include <cstdint>
#include <set>

#include "virtual-board/driver/protocol.h"

namespace virtual_board {

struct Known {
  uint8_t value;
  bool known;
};

struct BoardView {
  bool plugged;
  uint32_t open;                        // handles opened and not yet closed, as the log shows them
  uint64_t requests;                    // requests the board got, carried out or not
  uint64_t failed;                      // of them, those that failed or answered short
  Known latch[2];                       // the byte last written to each port
  Known registers[EMU_REGISTER_COUNT];  // 0-11 and 16-17, by number; 12-15 do not exist
  Known answer[2];                      // the byte the last answered read of each port brought
  std::set<uint32_t> live;              // the file ids of the opens that took
};

// The pins by group: W0, PU0 and R0 have 8 pins, W1, PU1 and R1 have 4, in bits 0 up; IS0 and
// IS1 are 8 and 4 levels.
struct Pins {
  Known w[2];
  Known pu[2];  // the component's pin values: the registers hold their complement
  Known is[12];
  Known r[2];
};

// The board as it is once plugged (again): nothing written is known. What is open stays so.
void Plugged(BoardView* view);
void Unplugged(BoardView* view);
// One record of this board's log.
void Fold(BoardView* view, const EmuRecord& record);

Pins PinsOf(const BoardView& view);

}  // namespace virtual_board
