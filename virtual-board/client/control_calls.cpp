#include "virtual-board/client/control_calls.h"

#include <cstring>

namespace emu {
namespace {

template <typename Arg>
ControlCall Call(uint32_t code, const Arg& arg) {
  static_assert(sizeof arg <= sizeof ControlCall::in, "a control call's argument fits");
  ControlCall c = {code, static_cast<uint32_t>(sizeof arg), {}};
  std::memcpy(c.in, &arg, sizeof arg);
  return c;
}

}  // namespace

ControlCall PlugCall(int board) {
  return Call(EMU_IOCTL_PLUG, EmuBoardArg{static_cast<uint32_t>(board)});
}

ControlCall UnplugCall(int board) {
  return Call(EMU_IOCTL_UNPLUG, EmuBoardArg{static_cast<uint32_t>(board)});
}

ControlCall SourceCall(int board, int port, const EmuReadSource& source) {
  return Call(EMU_IOCTL_SET_PORT_READ,
              EmuSourceArg{static_cast<uint32_t>(board), static_cast<uint32_t>(port), source});
}

EmuReadSource FixedSource(uint8_t byte) {
  EmuReadSource s = {};
  s.kind = EMU_READ_FIXED;
  s.byte = byte;
  return s;
}

EmuReadSource LoopBackSource() { return EmuReadSource{}; }

ControlCall FaultCall(int board, uint32_t kind, uint32_t count, uint32_t value) {
  return Call(EMU_IOCTL_SET_FAULT, EmuFaultArg{static_cast<uint32_t>(board), kind, count, value});
}

std::vector<ControlCall> CallsFor(const BoardCommand& c) {
  switch (c.kind) {
    case BoardCommand::kPlug:
      return {PlugCall(c.board)};
    case BoardCommand::kUnplug:
      return {UnplugCall(c.board)};
    case BoardCommand::kReadByte:
      return {SourceCall(c.board, c.port, FixedSource(c.byte))};
    case BoardCommand::kLoopBack:
      return {SourceCall(c.board, c.port, LoopBackSource())};
    case BoardCommand::kReadPort:
      // A table that was not read yet would read 00 for every byte: nothing is asked then.
      if (NeedsTable(c)) return {};
      return {SourceCall(c.board, c.port, c.source)};
    case BoardCommand::kFail:
      return {FaultCall(c.board, EMU_FAULT_FAIL, c.count, 0)};
    case BoardCommand::kShort:
      return {FaultCall(c.board, EMU_FAULT_SHORT, c.count, c.value)};
    case BoardCommand::kLate:
      return {FaultCall(c.board, EMU_FAULT_LATE, c.count, c.value)};
  }
  return {};
}

}  // namespace emu
