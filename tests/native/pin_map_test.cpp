// Pin names: the bytes written, and every byte that must stay as it was.
#include "plugin/pin_map.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/pin_name.h"
#include "plugin/entry_points.h"

namespace {

// The name written for `channel`, and in `tail` the bytes of the buffer after it, which must
// stay as they were (0xFF); a buffer whose length byte stayed 0xFF is "(unchanged)".
std::string Name(void (*name_of)(uint32_t, uint8_t*), uint32_t channel, std::string* tail) {
  uint8_t buffer[host::kPinNameBufferSize];
  // The names checked here have three or four letters, so a first byte still at 0xFF can only mean
  // that no length was written.
  std::memset(buffer, 0xFF, sizeof buffer);
  name_of(channel, buffer);
  const bool unchanged = buffer[0] == 0xFF;
  // A written name takes its length byte and its letters: for "W05" the length is 3, `used` is 4
  // and the tail starts at buffer[4]. When nothing was written, the tail is the whole buffer.
  const size_t used = unchanged ? 0 : 1 + buffer[0];
  *tail = std::string(reinterpret_cast<char*>(buffer) + used, sizeof buffer - used);
  return unchanged ? "(unchanged)" : host::DecodePinName(buffer);
}

TEST(PinNames, EveryChannelHasItsNameAndNothingMore) {
  const char* inputs[36] = {"W00",  "W01",  "W02",  "W03",  "W04",  "W05",  "W06",  "W07",  "W10",
                            "W11",  "W12",  "W13",  "PU00", "PU01", "PU02", "PU03", "PU04", "PU05",
                            "PU06", "PU07", "PU10", "PU11", "PU12", "PU13", "IS00", "IS01", "IS02",
                            "IS03", "IS04", "IS05", "IS06", "IS07", "IS10", "IS11", "IS12", "IS13"};
  const char* outputs[12] = {"R00", "R01", "R02", "R03", "R04", "R05",
                             "R06", "R07", "R10", "R11", "R12", "R13"};
  // The loop runs through the 256 values of a byte, past the last input (35) and the last output
  // (11), where even the length byte must stay untouched.
  for (uint32_t channel = 0; channel < 256; ++channel) {
    std::string tail;
    std::string want = channel < 36 ? inputs[channel] : "(unchanged)";
    EXPECT_EQ(Name(EntryInputName, channel, &tail), want) << "input " << channel;
    EXPECT_EQ(tail.find_first_not_of('\xFF'), std::string::npos) << "input " << channel;
    want = channel < 12 ? outputs[channel] : "(unchanged)";
    EXPECT_EQ(Name(EntryOutputName, channel, &tail), want) << "output " << channel;
    EXPECT_EQ(tail.find_first_not_of('\xFF'), std::string::npos) << "output " << channel;
  }
}

// The low byte picks the name: 261 is 0x105 and gives channel 5, as 0xDEADBE05 does. 0x100 + 35
// falls on the last input but beyond the twelve outputs, so one row checks both results.
TEST(PinNames, OnlyTheLowEightBitsOfTheChannelCount) {
  struct {
    uint32_t channel;
    const char* input;
    const char* output;
  } cases[] = {{261, "W05", "R05"},
               {0xDEADBE05, "W05", "R05"},
               {0x100 + 35, "IS13", "(unchanged)"},
               {0xFFFFFF00 + 36, "(unchanged)", "(unchanged)"}};
  for (const auto& c : cases) {
    std::string tail;
    EXPECT_EQ(Name(EntryInputName, c.channel, &tail), c.input) << std::hex << c.channel;
    EXPECT_EQ(Name(EntryOutputName, c.channel, &tail), c.output) << std::hex << c.channel;
  }
}

TEST(PinNames, TheBytesAreTheLengthThenTheLetters) {
  uint8_t buffer[8] = {};
  // Channel 12 is the first PU pin, after the twelve W pins at 0 to 11.
  EntryInputName(12, buffer);
  EXPECT_EQ(std::vector<int>(buffer, buffer + 5), (std::vector<int>{4, 'P', 'U', '0', '0'}));
  EXPECT_EQ(EntryNumInputs(), 36u);
  EXPECT_EQ(EntryNumOutputs(), 12u);
}

}  // namespace
