#include "tools/refhost/scenario.h"

#include <sstream>

#include "tools/host/pin_values.h"

namespace refhost {

const char kDefaultScenario[] =
    R"(# Component A drives board 0, whose ports read back what is written to them; component B
# drives board 1, whose ports read fixed bytes.
board 0 plugged
board 1 plugged
board 1 port 0 reads 0xA5
board 1 port 1 reads 0x0C
component A 0
component B 1

start
# The first step after start sends everything: 18 requests to each board.
step  A: W0=0x01 PU0=0xFF IS00=32    B: W1=0x3 PU1=0x5 IS1=200,100
# A counts on W0 and reads it back on R0; it ramps the level IS00 and changes its pull-ups.
step  A: W0=0x02 IS00=64
step  A: W0=0x03 IS00=96 PU0=0x0F    B: IS13=40
# 4.0 is as high as 5.0, so W0's pattern stays and nothing is sent for it.
step  A: W00=4.0 IS00=128
# Nothing changes: two reads per board.
step
step  A: W0=0x04 IS00=160 PU0=0xF0   B: W1=0x0
stop
)";

namespace {

std::vector<std::string> Words(const std::string& line) {
  std::string text = line.substr(0, line.find('#'));
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;)
    words.push_back(w);
  return words;
}

using pin_values::Integer;
using pin_values::Number;

struct Parser {
  const std::vector<std::string>& names;
  Scenario* scenario;
  std::string* error;
  int line;
  std::vector<std::string> notes;  // comment lines waiting for their command

  bool Fail(const std::string& message) {
    *error = "line " + std::to_string(line) + ": " + message;
    return false;
  }

  int FindComponent(const std::string& name) const {
    for (size_t i = 0; i < scenario->components.size(); ++i) {
      if (scenario->components[i].name == name) return static_cast<int>(i);
    }
    return -1;
  }

  bool Board(const std::vector<std::string>& w, Action* a) {
    long board = 0, port = 0, byte = 0;
    if (w.size() < 3 || !Integer(w[1], 0, 1000000, &board)) {
      return Fail("expected: board N plugged|absent, or board N port P reads B|loops back");
    }
    a->board = static_cast<int>(board);
    if (w.size() == 3 && (w[2] == "plugged" || w[2] == "absent")) {
      a->op = w[2] == "plugged" ? Op::kPlug : Op::kUnplug;
      return true;
    }
    if (w.size() == 6 && w[2] == "port" && Integer(w[3], 0, 1, &port)) {
      a->port = static_cast<int>(port);
      if (w[4] == "reads" && Integer(w[5], 0, 255, &byte)) {
        a->op = Op::kReadByte;
        a->byte = static_cast<uint8_t>(byte);
        return true;
      }
      if (w[4] == "loops" && w[5] == "back") {
        a->op = Op::kLoopBack;
        return true;
      }
    }
    return Fail(
        "expected: board N plugged|absent, or board N port P(0|1) reads B(0-255)|loops back");
  }

  bool Component(const std::vector<std::string>& w, Action* a) {
    long double number = 0;
    if (w.size() != 3 || !Number(w[2], &number)) return Fail("expected: component NAME NUMBER");
    if (w[1].back() == ':' || w[1].find('=') != std::string::npos) {
      return Fail("a component's name has no ':' or '=' at its end");
    }
    if (FindComponent(w[1]) >= 0) return Fail("component " + w[1] + " is declared twice");
    a->op = Op::kComponent;
    a->component = static_cast<int>(scenario->components.size());
    scenario->components.push_back({w[1], model::Store(number)});
    return true;
  }

  bool Assign(const std::string& word, int component, Action* a) {
    std::vector<pin_values::Assigned> values;
    std::string message;
    if (!pin_values::Assign(word, names, &values, &message)) return Fail(message);
    for (const pin_values::Assigned& v : values)
      a->inputs.push_back({component, v.channel, model::Store(v.value)});
    return true;
  }

  bool Step(const std::vector<std::string>& w, Action* a) {
    a->op = Op::kStep;
    int component = -1;
    for (size_t i = 1; i < w.size(); ++i) {
      if (w[i].back() == ':') {
        component = FindComponent(w[i].substr(0, w[i].size() - 1));
        if (component < 0) return Fail("no component is called " + w[i].substr(0, w[i].size() - 1));
        continue;
      }
      if (component < 0) return Fail("name the component first, as in A: " + w[i]);
      if (!Assign(w[i], component, a)) return false;
    }
    return true;
  }

  bool Line(const std::vector<std::string>& w) {
    Action a = {};
    a.line = line;
    const std::string& c = w[0];
    if (c == "board") {
      if (!Board(w, &a)) return false;
    } else if (c == "component") {
      if (!Component(w, &a)) return false;
    } else if (c == "load" || c == "save") {
      if (w.size() != 2) return Fail("expected: " + c + " FILE");
      a.op = c == "load" ? Op::kLoad : Op::kSave;
      a.file = w[1];
    } else if (c == "start" || c == "stop") {
      if (w.size() != 1) return Fail(c + " takes nothing after it");
      a.op = c == "start" ? Op::kStart : Op::kStop;
    } else if (c == "step") {
      if (!Step(w, &a)) return false;
    } else {
      return Fail("unknown command " + c);
    }
    a.notes.swap(notes);
    scenario->actions.push_back(a);
    return true;
  }
};

}  // namespace

bool ParseScenario(const std::string& text, const std::vector<std::string>& input_names,
                   Scenario* scenario, std::string* error) {
  *scenario = Scenario();
  Parser p = {input_names, scenario, error, 0, {}};
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    ++p.line;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> words = Words(line);
    size_t text = line.find_first_not_of(" \t");
    if (words.empty() && text != std::string::npos && line[text] == '#') {
      size_t note = line.find_first_not_of(" \t", text + 1);
      p.notes.push_back(note == std::string::npos ? "" : line.substr(note));
    }
    if (!words.empty() && !p.Line(words)) return false;
  }
  if (scenario->components.empty()) {
    p.line = 0;
    *error = "the scenario declares no component";
    return false;
  }
  return true;
}

}  // namespace refhost
