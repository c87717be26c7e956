// Input values by pin name, as the reference host's scenarios and usbuart-check take them:
// PIN=VALUE, where PIN is an input's name (W00, PU13, IS05) taking a number (5, 2.5, -3, 1e3,
// inf, nan, 0x1F), or a group's name, a pin name without its last digit (W0, PU1, IS0), taking a
// bit pattern whose bit i sets pin i to 5.0 or 0.0 (W0=0x5A), or a list of numbers for its pins
// from pin 0 on (IS0=0,64,128).
#pragma once

#include <string>
#include <vector>

namespace pin_values {

struct Assigned {
  int channel;
  long double value;
};

// A whole text that is a number as strtold reads it.
bool Number(const std::string& text, long double* value);
// Decimal, or hexadecimal after 0x; a leading zero does not make it octal.
bool Integer(const std::string& text, long low, long high, long* value);

// The channels of a pin name (one) or of a group name (its pins, in order); none for a name that
// is neither. `names` are the input names by channel.
std::vector<int> Channels(const std::vector<std::string>& names, const std::string& name);

// One PIN=VALUE: the channels it sets, in order, appended to `assigned`. False, with what is
// wrong in `error` and nothing appended, when `word` is not one.
bool Assign(const std::string& word, const std::vector<std::string>& names,
            std::vector<Assigned>* assigned, std::string* error);

}  // namespace pin_values
