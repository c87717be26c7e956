/*
 * Turns one PIN=VALUE word into channel settings. Assign splits the word at its first equals sign,
 * has Channels resolve the left side, then reads the right side through Integer as a bit pattern
 * or through Number as a list. No state is kept between calls.
 */
#include "notation/pin_values.h"

#include <cerrno>
#include <cstdlib>

namespace pin_values {

bool Number(const std::string& text, long double* value) {
  // strtold consumes nothing from an empty text and leaves end on the terminator, which the last
  // test would take for success.
  if (text.empty()) return false;
  char* end = nullptr;
  *value = std::strtold(text.c_str(), &end);
  return *end == '\0';
}

bool Integer(const std::string& text, long low, long high, long* value) {
  if (text.empty()) return false;
  bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it, so a stale error would reject a good
  // number.
  errno = 0;
  *value = std::strtol(text.c_str(), &end, hex ? 16 : 10);
  return *end == '\0' && errno == 0 && *value >= low && *value <= high;
}

std::vector<int> Channels(const std::vector<std::string>& names, const std::string& name) {
  std::vector<int> channels;
  for (size_t k = 0; k < names.size(); ++k) {
    const std::string& pin = names[k];
    // An exact name wins outright, dropping any group pins gathered so far.
    if (pin == name) return {static_cast<int>(k)};
    if (pin.size() == name.size() + 1 && pin.compare(0, name.size(), name) == 0) {
      channels.push_back(static_cast<int>(k));
    }
  }
  return channels;
}

bool Assign(const std::string& word, const std::vector<std::string>& names,
            std::vector<Assigned>* assigned, std::string* error) {
  size_t eq = word.find('=');
  if (eq == std::string::npos || eq == 0) {
    *error = "expected PIN=VALUE, got " + word;
    return false;
  }
  std::string pin = word.substr(0, eq), value = word.substr(eq + 1);
  std::vector<int> channels = Channels(names, pin);
  if (channels.empty()) {
    *error = "no input or group is called " + pin;
    return false;
  }
  std::vector<Assigned> values;
  std::vector<std::string> parts;
  for (size_t from = 0;;) {
    size_t comma = value.find(',', from);
    // Without a further comma, npos - from still covers all that is left, so substr takes the
    // rest.
    parts.push_back(value.substr(from, comma - from));
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  if (parts.size() == 1 && channels.size() > 1) {
    long pattern = 0;
    // Eight pins give a limit of 255; 0x5A then puts 5.0 on pins 1, 3, 4 and 6.
    long limit = (1L << channels.size()) - 1;
    if (!Integer(parts[0], 0, limit, &pattern)) {
      *error =
          pin + " takes a bit pattern from 0 to " + std::to_string(limit) + ", or a list of values";
      return false;
    }
    for (size_t i = 0; i < channels.size(); ++i)
      values.push_back({channels[i], (pattern >> i & 1) ? 5.0L : 0.0L});
  } else {
    // A shorter list passes: IS0=0,64 sets pins 0 and 1 and adds nothing for the others.
    if (parts.size() > channels.size()) {
      *error = pin + " has only " + std::to_string(channels.size()) + " pins";
      return false;
    }
    for (size_t i = 0; i < parts.size(); ++i) {
      long double v = 0;
      if (!Number(parts[i], &v)) {
        *error = "not a number: '" + parts[i] + "' in " + word;
        return false;
      }
      values.push_back({channels[i], v});
    }
  }
  assigned->insert(assigned->end(), values.begin(), values.end());
  return true;
}

}  // namespace pin_values
