// What each steering operation asks of the driver: the control code and the bytes it sends to
// the control device (virtual-board/driver/protocol.h). Plain code: emu_client.cpp hands these
// calls to DeviceIoControl, and the native tests check, command by command, that each asks for what
// it says.
#pragma once

#include <cstdint>
#include <vector>

#include "virtual-board/client/board_command.h"
#include "virtual-board/driver/protocol.h"

namespace emu {

struct ControlCall {
  uint32_t code;                           // an EMU_IOCTL_*
  uint32_t size;                           // bytes of `in` sent
  unsigned char in[sizeof(EmuSourceArg)];  // the largest argument
};

ControlCall PlugCall(int board);
ControlCall UnplugCall(int board);
// The port reads by `source` from now on.
ControlCall SourceCall(int board, int port, const EmuReadSource& source);
// The sources of the two simple kinds: a fixed byte, and what was last written to the port.
EmuReadSource FixedSource(uint8_t byte);
EmuReadSource LoopBackSource();
// kind: one EMU_FAULT_*; count 0 disarms it.
ControlCall FaultCall(int board, uint32_t kind, uint32_t count, uint32_t value);

// The calls that carry out a board command, in order; none for one that needs a table not read
// yet (NeedsTable).
std::vector<ControlCall> CallsFor(const BoardCommand& command);

}  // namespace emu
