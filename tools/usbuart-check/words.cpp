/*
 * Turns requests, outcomes, errors, port bytes and times into the short texts the tool prints.
 * PinNames and PinBits both lay out their line through Row, so that each bit stands under its
 * pin's name. The functions keep no state, and Outcome builds on Error and Hex.
 */
#include "tools/usbuart-check/words.h"

#include <windows.h>

#include <cstdio>

#include "device/usb_in_out.h"
#include "plugin/pin_map.h"

namespace words {
namespace {

std::string OutputName(int channel) {
  uint8_t name[8] = {};
  pins::OutputName(static_cast<uint8_t>(channel), name);
  // The plug-in's name is length-prefixed: name[0] holds the count and the characters start at
  // name[1].
  return std::string(reinterpret_cast<const char*>(name) + 1, name[0]);
}

// The output channels from the highest bit of each port down, a gap between the ports.
template <typename Cell>
std::string Row(Cell cell) {
  std::string row;
  for (const pins::Group& g : pins::kOutputGroups) {
    // This space and the one before each cell add up to two between ports, against one between
    // pins.
    if (!row.empty()) row += " ";
    for (int i = g.count - 1; i >= 0; --i) {
      if (!row.empty()) row += " ";
      row += cell(g, i);
    }
  }
  return row;
}

}  // namespace

std::string Hex(uint8_t byte) {
  static const char kDigits[] = "0123456789ABCDEF";
  return {kDigits[byte >> 4], kDigits[byte & 15]};
}

std::string Error(uint32_t error) {
  char text[512] = {};
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                error, 0, text, sizeof text, nullptr);
  // System messages end in a full stop and a line break. Both go, so that the text fits on one
  // line and gets exactly one stop back: error 5 reads "Access is denied. (error 5)".
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' ||
                        text[length - 1] == ' ' || text[length - 1] == '.')) {
    text[--length] = '\0';
  }
  std::string number = "error " + std::to_string(error);
  if (length == 0) return number;
  return std::string(text) + ". (" + number + ")";
}

std::string Request(const uint8_t request[3]) {
  uint8_t command = request[0], address = request[1], value = request[2];
  switch (command) {
    case USB_In_Out::CmdReadPort:
      return "port" + std::to_string(address) + "->";
    case USB_In_Out::CmdWritePort:
      return "port" + std::to_string(address) + "<-" + Hex(value);
    case USB_In_Out::CmdWriteRegister:
      return "reg" + std::to_string(address) + "<-" + Hex(value);
    default:
      return Hex(command) + " " + Hex(address) + " " + Hex(value);
  }
}

std::string Outcome(const seen::Exchange& e) {
  if (!e.done) return "failed: " + Error(e.error);
  bool read = e.request[0] == USB_In_Out::CmdReadPort;
  // A read counts as answered from two bytes on, as the port's byte is the second. A write that
  // brought two falls through to "answered 2 of 3 bytes".
  if (read && e.returned >= 2) return "answers " + Hex(e.answer[1]);
  if (e.returned < 3) return "answered " + std::to_string(e.returned) + " of 3 bytes";
  return "done";
}

std::string PinNames() {
  return Row([](const pins::Group& g, int i) { return OutputName(g.first + i); });
}

std::string PinBits(uint8_t port0, uint8_t port1) {
  return Row([&](const pins::Group& g, int i) {
    uint8_t byte = g.first == pins::R0.first ? port0 : port1;
    // Pads the cell to the length of the pin's name, which puts the bit under its last character.
    // A port byte of 0x05 shows 1 under pins 2 and 0.
    std::string cell = std::string(OutputName(g.first + i).size() - 1, ' ');
    return cell + ((byte >> i & 1) ? "1" : "0");
  });
}

std::string Duration(double us) {
  char text[32];
  if (us < 1000) {
    std::snprintf(text, sizeof text, "%.0f us", us);
  } else {
    std::snprintf(text, sizeof text, "%.2f ms", us / 1000);
  }
  return text;
}

}  // namespace words
