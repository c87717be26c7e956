/*
 * Puts numbers, requests, outcomes and port bits into short strings for others to print. PinNames
 * and PinBits both go through Row, so names and bits keep the same order and the same gap between
 * the ports.
 */
#include "usbuart-check/words.h"

#include <cstdio>

#include "common/pin_name.h"
#include "device/usb_in_out.h"
#include "notation/request_text.h"
#include "plugin/pin_map.h"

namespace words {
namespace {

std::string OutputName(int channel) { return host::PinName(pins::OutputName, channel); }

// The output channels from the highest bit of each port down, a gap between the ports.
template <typename Cell>
std::string Row(Cell cell) {
  std::string row;
  for (const pins::Group& g : pins::kOutputGroups) {
    // With the blank that each later cell brings, this makes two between the ports: "R00  R13".
    if (!row.empty()) row += " ";
    for (int i = g.count - 1; i >= 0; --i) {
      if (!row.empty()) row += " ";
      row += cell(g, i);
    }
  }
  return row;
}

}  // namespace

std::string Board(int number) { return "board " + std::to_string(number); }

std::string Count(long n, const std::string& thing) {
  return std::to_string(n) + " " + thing + (n == 1 ? "" : "s");
}

std::string Hex(uint8_t byte) { return notation::HexByte(byte); }

std::string Request(const uint8_t request[3]) { return notation::RequestText(request); }

std::string Outcome(const seen::Exchange& e) {
  if (!e.done) return "failed: " + Error(e.error);
  bool read = e.request[0] == USB_In_Out::CmdReadPort;
  // A read needs only two bytes back, as the port's byte is byte 1; other requests need all three.
  // A read that brought one byte falls through to "answered 1 of 3 bytes".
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
    // One blank fewer than the name has letters, then the bit: two blanks and a digit under "R07".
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
