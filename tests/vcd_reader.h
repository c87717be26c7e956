// The tests' reader of a value change dump, as usbuart-emu's recording writes it: scopes of wires
// of 1 bit and of 8 (each vector's value written whole), a time line before the changes at that
// time, times strictly increasing. It refuses what a viewer could take another way (an undeclared
// identifier, a time going back, a value that is not 0, 1, x or z or not as wide as its wire, a
// last line cut short) and says where. The real viewers read the same files in
// tests/wine/recording-viewers; this one lets a test look at a signal's value at a time.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace vcd {

struct Change {
  uint64_t time;
  std::string signal;  // scope and name: "board0.W00", "board0.IS00 [7:0]"
  std::string value;   // "0", "1", "x", or a vector's bits, the highest first: "0010000"
};

struct Dump {
  std::string error;                          // empty when the file reads
  std::map<std::string, std::string> header;  // "date", "version", "timescale": their text
  std::vector<std::string> signals;           // in the order declared
  std::vector<Change> changes;                // in the file's order
  std::vector<uint64_t> times;                // every time line
};

inline std::string Trimmed(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\n"), b = s.find_last_not_of(" \t\n");
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

inline Dump Read(const std::string& text) {
  Dump d;
  std::map<std::string, std::string> ids;
  std::map<std::string, size_t> widths;
  std::vector<std::string> scope;
  size_t at = 0;
  int line_number = 0;
  bool definitions = true;
  auto fail = [&](const std::string& why) {
    d.error = "line " + std::to_string(line_number) + ": " + why;
    return d;
  };
  if (!text.empty() && text.back() != '\n') {
    line_number = 1 + static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    return fail("the last line is cut short");
  }
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    std::string line = text.substr(at, end - at);
    at = end + 1;
    ++line_number;
    if (definitions) {
      std::istringstream words(line);
      std::string keyword;
      words >> keyword;
      if (keyword.empty()) continue;
      if (keyword == "$date" || keyword == "$version" || keyword == "$comment" ||
          keyword == "$timescale") {
        std::string body = line.substr(line.find(keyword) + keyword.size());
        while (body.find("$end") == std::string::npos && at < text.size()) {
          end = text.find('\n', at);
          body += "\n" + text.substr(at, end - at);
          at = end + 1;
          ++line_number;
        }
        if (body.find("$end") == std::string::npos) return fail(keyword + " has no $end");
        d.header[keyword.substr(1)] = Trimmed(body.substr(0, body.find("$end")));
      } else if (keyword == "$scope") {
        std::string kind, name, close;
        words >> kind >> name >> close;
        if (close != "$end") return fail("a $scope without $end");
        scope.push_back(name);
      } else if (keyword == "$upscope") {
        if (scope.empty()) return fail("$upscope outside a scope");
        scope.pop_back();
      } else if (keyword == "$var") {
        std::string type, size, id, name, rest, word;
        words >> type >> size >> id >> name;
        while (words >> word && word != "$end")
          rest += " " + word;
        if (word != "$end") return fail("a $var without $end");
        if (type != "wire" || (size != "1" && size != "8")) {
          return fail("a $var that is not a wire of 1 or 8 bits: " + line);
        }
        if (ids.count(id)) return fail("identifier " + id + " declared twice");
        widths[id] = size == "1" ? 1 : 8;
        std::string full;
        for (const std::string& s : scope)
          full += s + ".";
        ids[id] = full + name + rest;
        d.signals.push_back(ids[id]);
      } else if (keyword == "$enddefinitions") {
        if (!scope.empty()) return fail("a scope left open");
        definitions = false;
      } else {
        return fail("unexpected in the definitions: " + line);
      }
      continue;
    }
    if (line.empty()) continue;
    if (line == "$dumpvars" || line == "$end") continue;
    if (line[0] == '#') {
      if (line.size() < 2 || line.find_first_not_of("0123456789", 1) != std::string::npos) {
        return fail("not a time: " + line);
      }
      uint64_t t = 0;
      for (size_t i = 1; i < line.size(); ++i)
        t = t * 10 + static_cast<uint64_t>(line[i] - '0');
      if (!d.times.empty() && t <= d.times.back()) {
        return fail("time " + std::to_string(t) + " after " + std::to_string(d.times.back()));
      }
      d.times.push_back(t);
      continue;
    }
    std::string value = line.substr(0, 1), id = line.substr(1);
    if (line[0] == 'b') {
      const size_t space = line.find(' ');
      if (space == std::string::npos) return fail("a vector without its identifier: " + line);
      value = line.substr(1, space - 1);
      id = line.substr(space + 1);
    }
    auto name = ids.find(id);
    if (name == ids.end()) return fail("an identifier not declared: " + line);
    if (value.size() != widths[id] || value.find_first_not_of("01xz") != std::string::npos) {
      return fail("not a value of " + name->second + ": " + line);
    }
    if (d.times.empty()) return fail("a value before the first time");
    d.changes.push_back({d.times.back(), name->second, value});
  }
  if (definitions) return fail("no $enddefinitions");
  return d;
}

// Every signal's value once the changes up to and including `time` are made; "?" for one that
// has none yet.
inline std::map<std::string, std::string> At(const Dump& d, uint64_t time) {
  std::map<std::string, std::string> values;
  for (const std::string& s : d.signals)
    values[s] = "?";
  for (const Change& c : d.changes) {
    if (c.time > time) break;
    values[c.signal] = c.value;
  }
  return values;
}

// A number, "NAME [7:0]" in `values`: -1 when a bit is not 0 or 1.
inline int Number(const std::map<std::string, std::string>& values, const std::string& name) {
  auto v = values.find(name + " [7:0]");
  if (v == values.end() || v->second.size() != 8 ||
      v->second.find_first_not_of("01") != std::string::npos) {
    return -1;
  }
  return std::stoi(v->second, nullptr, 2);
}

// A group of 1-bit pins, "W00" to "W07" for ("board0.W0", 8), as a pattern: -1 when one is not
// 0 or 1.
inline int Pattern(const std::map<std::string, std::string>& values, const std::string& group,
                   int count) {
  int n = 0;
  for (int bit = 0; bit < count; ++bit) {
    auto v = values.find(group + std::to_string(bit));
    if (v == values.end() || (v->second != "0" && v->second != "1")) return -1;
    n |= (v->second == "1") << bit;
  }
  return n;
}

}  // namespace vcd
