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

ControlCall PortCall(int board, int port, uint32_t fixed, uint8_t value) {
  return Call(EMU_IOCTL_SET_PORT_READ,
              EmuPortArg{static_cast<uint32_t>(board), static_cast<uint32_t>(port), fixed, value});
}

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
      return {PortCall(c.board, c.port, 1, c.byte)};
    case BoardCommand::kLoopBack:
      return {PortCall(c.board, c.port, 0, 0)};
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
