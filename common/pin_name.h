// A pin name as the plug-in writes it into the host's buffer: a length byte, then that many
// letters, and no terminating zero. Portable; whatever reads the plug-in's names reads them here,
// from the pin map directly or through the DLL's entry points.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

// Room for the longest name a length byte can give.
constexpr size_t kPinNameBufferSize = 256;

// The name at the start of `buffer`.
inline std::string DecodePinName(const uint8_t* buffer) {
  return std::string(reinterpret_cast<const char*>(buffer) + 1, buffer[0]);
}

// The name that `name_of(channel, buffer)` writes for a channel: the pin map's InputName and
// OutputName, or a call of the DLL's entry point.
template <typename NameOf>
std::string PinName(NameOf name_of, int channel) {
  uint8_t buffer[kPinNameBufferSize] = {};
  name_of(static_cast<uint8_t>(channel), buffer);
  return DecodePinName(buffer);
}

// The names of channels 0 to count - 1.
template <typename NameOf>
std::vector<std::string> PinNames(NameOf name_of, int count) {
  std::vector<std::string> names;
  for (int channel = 0; channel < count; ++channel)
    names.push_back(PinName(name_of, channel));
  return names;
}

}  // namespace host
