// Board requests as the traces and the board check write them, in hexadecimal: reg5<-80
// (register 5 written with 0x80), port0<-5A (port 0 written), port1-> (port 1 read).
#pragma once

#include <cstdint>
#include <string>

#include "device/usb_in_out.h"

namespace notation {

// Two hexadecimal digits: "5A".
inline std::string HexByte(uint8_t byte) {
  static const char kDigits[] = "0123456789ABCDEF";
  return {kDigits[byte >> 4], kDigits[byte & 15]};
}

inline std::string RequestText(const uint8_t request[3]) {
  const uint8_t command = request[0], address = request[1], value = request[2];
  switch (command) {
    case USB_In_Out::CmdReadPort:
      return "port" + std::to_string(address) + "->";
    case USB_In_Out::CmdWritePort:
      return "port" + std::to_string(address) + "<-" + HexByte(value);
    case USB_In_Out::CmdWriteRegister:
      return "reg" + std::to_string(address) + "<-" + HexByte(value);
    default:
      return "[" + HexByte(command) + " " + HexByte(address) + " " + HexByte(value) + "]";
  }
}

}  // namespace notation
