/*
 * Turns a scenario's text into the list of actions the host later carries out, and gives up at the
 * first line it cannot accept. ParseScenario splits the text into lines and words; a single Parser
 * lives through the whole text and hands each command to the method for its first word, which
 * fills an Action. Names are resolved while reading, so a component, a host handle or a set must
 * appear on an earlier line than its use. Nothing is run here: only the form, the names and the
 * ranges are checked.
 */
#include "tools/refhost/scenario.h"

#include <sstream>

#include "model/step.h"
#include "notation/pin_values.h"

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

// Pins belong to one group when they stand next to each other and differ only in the last
// character: W00 to W07 at index 0 become {"W0", 0, 8}. The order of the pins therefore matters,
// as a name that comes back after another group opens a second group.
std::vector<PinGroup> GroupsOf(const std::vector<std::string>& pin_names) {
  std::vector<PinGroup> groups;
  for (size_t k = 0; k < pin_names.size(); ++k) {
    const std::string& pin = pin_names[k];
    // A name of one character is kept whole, since cutting it would leave an empty group name.
    std::string name = pin.size() > 1 ? pin.substr(0, pin.size() - 1) : pin;
    if (groups.empty() || groups.back().name != name) {
      groups.push_back({name, static_cast<int>(k), 0});
    }
    ++groups.back().count;
  }
  return groups;
}

// Gives -1 for an unknown name, which Slot takes as the sign to read the word as a number instead.
int SlotNamed(const std::string& name) {
  static const struct {
    const char* name;
    int slot;
  } kSlots[] = {
      {"LastW0", model::kLastW0},
      {"LastW1", model::kLastW1},
      {"LastPU0", model::kLastPU0},
      {"LastPU1", model::kLastPU1},
      {"LastIS0", model::kLastIS0},
      {"LastIS1", model::kLastIS1},
      {"DeviceHandle", model::kDeviceHandle},
      {"DeviceNumber", model::kDeviceNumber},
  };
  for (const auto& s : kSlots) {
    if (name == s.name) return s.slot;
  }
  return -1;
}

namespace {

std::vector<std::string> Words(const std::string& line) {
  // Everything from the first '#' goes, wherever it stands, so no word, a file name included, can
  // contain one. Without a '#', find gives npos and substr keeps the whole line.
  std::string text = line.substr(0, line.find('#'));
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;)
    words.push_back(w);
  return words;
}

using pin_values::Integer;
using pin_values::Number;

// A lone ":" does not count, so the name left after cutting the colon is never empty.
bool EndsWithColon(const std::string& word) { return word.size() > 1 && word.back() == ':'; }

// The state carried from line to line. It refers to the caller's pin names, scenario and error
// string, which must outlive it.
struct Parser {
  const std::vector<std::string>& names;
  std::vector<PinGroup> output_groups;
  Scenario* scenario;
  std::string* error;
  int line;
  std::vector<std::string> notes;  // comment lines waiting for their command
  // Names opened so far. Closing a handle does not remove its name, so the name stays taken and
  // later lines can still refer to it.
  std::vector<std::string> host_handles;
  // Each set's name with its words as written; they are parsed again for each component that uses
  // the set.
  std::vector<std::pair<std::string, std::vector<std::string>>> sets;

  // Returns false in every case, so that callers can write `return Fail(...)` or `check ||
  // Fail(...)`.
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

  bool IsHostHandle(const std::string& name) const {
    for (const std::string& h : host_handles) {
      if (h == name) return true;
    }
    return false;
  }

  // Turns a name into the component's index in declaration order; on failure the index is left at
  // -1.
  bool Component(const std::string& name, int* index) {
    *index = FindComponent(name);
    return *index >= 0 || Fail("no component is called " + name);
  }

  bool Count(const std::string& word, long low, long high, const char* what, long* value) {
    return Integer(word, low, high, value) ||
           Fail(std::string(what) + " takes a whole number from " + std::to_string(low) + " to " +
                std::to_string(high) + ", not " + word);
  }

  bool Board(const std::vector<std::string>& w, Action* a) {
    std::string message;
    a->op = Op::kBoard;
    return emu::ParseBoardCommand(w, &a->command, &message) || Fail(message);
  }

  bool NewComponent(const std::vector<std::string>& w, Action* a) {
    long double number = 0;
    if (w.size() != 3 || !Number(w[2], &number)) return Fail("expected: component NAME NUMBER");
    // These characters have a meaning elsewhere: a closing ':' marks a component in step and
    // expect, and '+' or '-' starts the offset in a slot's value.
    if (w[1].back() == ':' || w[1].find_first_of("=+-") != std::string::npos) {
      return Fail("a component's name has no ':', '=', '+' or '-' in it");
    }
    if (FindComponent(w[1]) >= 0 || IsHostHandle(w[1])) {
      return Fail("the name " + w[1] + " is taken already");
    }
    a->op = Op::kComponent;
    // Taken before the push_back below, so it is the index the new component is about to get.
    a->component = static_cast<int>(scenario->components.size());
    scenario->components.push_back({w[1], model::Store(number)});
    return true;
  }

  bool Copy(const std::vector<std::string>& w, Action* a) {
    if (w.size() != 4 || w[2] != "to") return Fail("expected: copy A to B");
    a->op = Op::kCopy;
    return Component(w[1], &a->component) && Component(w[3], &a->other);
  }

  bool Slot(const std::vector<std::string>& w, Action* a) {
    if (w.size() != 4) return Fail("expected: slot A SLOT VALUE");
    a->op = Op::kSlot;
    if (!Component(w[1], &a->component)) return false;
    long slot = SlotNamed(w[2]);
    if (slot < 0 && !Count(w[2], 0, model::kAreaSlotsWithMargin - 1, "a slot", &slot)) return false;
    a->slot = static_cast<int>(slot);
    const std::string& v = w[3];
    // A number is tried first, so a component whose name reads as a number cannot be referred to
    // here.
    if (Number(v, &a->value.number)) return true;
    // The search starts at the second character, so the reference has at least one. "A-1" splits
    // at index 1 into the reference "A" and the offset -1; plain "A" finds no sign and keeps
    // offset 0.
    size_t sign = v.find_first_of("+-", 1);
    a->value.ref = v.substr(0, sign);
    a->value.number = 0;
    if (FindComponent(a->value.ref) < 0 && !IsHostHandle(a->value.ref)) {
      return Fail(
          "a slot takes a number, or a component or host handle (give or take a number), "
          "not " +
          v);
    }
    if (sign == std::string::npos) return true;
    long double offset = 0;
    if (!Number(v.substr(sign + 1), &offset)) return Fail("not a number: " + v.substr(sign + 1));
    a->value.number = v[sign] == '-' ? -offset : offset;
    return true;
  }

  bool Host(const std::vector<std::string>& w, Action* a) {
    static const char kForms[] =
        "expected: host opens file NAME [reusing A], host opens board N as NAME [reusing A], or "
        "host closes NAME";
    if (w.size() == 3 && w[1] == "closes") {
      if (!IsHostHandle(w[2])) return Fail("no host handle is called " + w[2]);
      a->op = Op::kHostClose;
      a->name = w[2];
      return true;
    }
    if (w.size() < 4 || w[1] != "opens") return Fail(kForms);
    // Index of the first word after the handle's name. From there the line must end or hold
    // exactly `reusing A`: in `host opens board 1 as H reusing A` it is 6, and the line has 8
    // words.
    size_t rest = 0;
    long board = 0;
    if (w[2] == "file") {
      a->name = w[3];
      rest = 4;
    } else if (w[2] == "board" && w.size() >= 6 && w[4] == "as") {
      if (!Count(w[3], 0, 1000000, "a board", &board)) return false;
      a->board = static_cast<int>(board);
      a->name = w[5];
      rest = 6;
    } else {
      return Fail(kForms);
    }
    if (w.size() == rest + 2 && w[rest] == "reusing") {
      if (!Component(w[rest + 1], &a->other)) return false;
    } else if (w.size() != rest) {
      return Fail(kForms);
    }
    if (FindComponent(a->name) >= 0 || IsHostHandle(a->name) ||
        a->name.find_first_of(":=+-") != std::string::npos) {
      return Fail("a host handle needs a name of its own, not " + a->name);
    }
    a->op = Op::kHostOpen;
    host_handles.push_back(a->name);
    return true;
  }

  // Adds to the action the inputs that one word stands for. A word without '=' must be a set,
  // whose words are assigned in turn to the same component. The recursion ends because Define
  // stores a set only after its words have passed, so the first set of a name refers only to sets
  // before it.
  bool Assign(const std::string& word, int component, Action* a) {
    size_t eq = word.find('=');
    if (eq == std::string::npos) {
      for (const auto& set : sets) {
        if (set.first != word) continue;
        for (const std::string& w : set.second) {
          if (!Assign(w, component, a)) return false;
        }
        return true;
      }
      return Fail("expected PIN=VALUE or a defined set, got " + word);
    }
    std::vector<pin_values::Assigned> values;
    std::string message;
    if (!pin_values::Assign(word, names, &values, &message)) return Fail(message);
    // One word can set several channels, as `IS1=200,100` does, so each value becomes an input of
    // its own.
    for (const pin_values::Assigned& v : values)
      a->inputs.push_back({component, v.channel, model::Store(v.value)});
    return true;
  }

  // The components named at the start of a start, step or stop; `at` is left at the first word
  // after them.
  bool Named(const std::vector<std::string>& w, size_t* at, std::vector<int>* components) {
    // Starts at 1 to skip the command. For `step A B: W0=1` it collects A and stops at "B:", index
    // 2.
    for (*at = 1; *at < w.size() && !EndsWithColon(w[*at]); ++*at) {
      int c = 0;
      if (!Component(w[*at], &c)) return false;
      components->push_back(c);
    }
    return true;
  }

  bool Step(const std::vector<std::string>& w, Action* a) {
    a->op = Op::kStep;
    size_t i = 0;
    if (!Named(w, &i, &a->components)) return false;
    // Never reaches Assign as -1: Named stops only at a word with a colon or at the end, so the
    // first word of the loop selects a component.
    int component = -1;
    for (; i < w.size(); ++i) {
      if (EndsWithColon(w[i])) {
        if (!Component(w[i].substr(0, w[i].size() - 1), &component)) return false;
        continue;
      }
      if (!Assign(w[i], component, a)) return false;
    }
    return true;
  }

  bool Define(const std::vector<std::string>& w) {
    if (w.size() < 3 || w[1].find('=') != std::string::npos) {
      return Fail("expected: define SET PIN=VALUE ...");
    }
    // A throwaway action: the words are parsed only so that a mistake is reported at the
    // definition's line rather than where the set is used. Component 0 is a placeholder, and need
    // not have been declared.
    Action check = {};
    for (size_t i = 2; i < w.size(); ++i) {
      if (!Assign(w[i], 0, &check)) return false;
    }
    sets.push_back({w[1], std::vector<std::string>(w.begin() + 2, w.end())});
    return true;
  }

  bool Expect(const std::vector<std::string>& w, Action* a) {
    static const char kForms[] =
        "expected: expect NAME: R0=B requests N faulty N took M ms, expect handles N, expect "
        "board N handles K, or expect NAME works";
    a->op = Op::kExpect;
    Expectation& e = a->expect;
    long n = 0;
    if (w.size() == 3 && w[1] == "handles") {
      e.kind = Expectation::kHandles;
      if (!Count(w[2], 0, 1000, "handles", &n)) return false;
      e.count = n;
      return true;
    }
    if (w.size() == 5 && w[1] == "board" && w[3] == "handles") {
      e.kind = Expectation::kBoardHandles;
      if (!Count(w[2], 0, 1000000, "a board", &n)) return false;
      e.board = static_cast<int>(n);
      if (!Count(w[4], 0, 1000, "handles", &n)) return false;
      e.count = n;
      return true;
    }
    if (w.size() == 3 && w[2] == "works") {
      if (!IsHostHandle(w[1])) return Fail("no host handle is called " + w[1]);
      e.kind = Expectation::kWorks;
      e.handle_name = w[1];
      return true;
    }
    if (w.size() < 3 || !EndsWithColon(w[1])) return Fail(kForms);
    e.kind = Expectation::kCall;
    if (!Component(w[1].substr(0, w[1].size() - 1), &e.component)) return false;
    // One entry per output group; -1 marks a group the line does not mention, as no accepted
    // pattern is negative.
    e.outputs.assign(output_groups.size(), -1);
    for (size_t i = 2; i < w.size(); ++i) {
      const std::string& word = w[i];
      size_t eq = word.find('=');
      if (eq != std::string::npos) {
        size_t g = 0;
        while (g < output_groups.size() && output_groups[g].name != word.substr(0, eq))
          ++g;
        if (g == output_groups.size())
          return Fail("no output group is called " + word.substr(0, eq));
        // The highest pattern the group's pins can show: 8 pins give (1 << 8) - 1 = 255.
        long limit = (1L << output_groups[g].count) - 1;
        if (!Count(word.substr(eq + 1), 0, limit, output_groups[g].name.c_str(), &n)) return false;
        e.outputs[g] = static_cast<int>(n);
        continue;
      }
      // The remaining forms all need a word after the keyword, so this check also guards the
      // w[++i] reads below.
      if (i + 1 >= w.size()) return Fail(kForms);
      if (word == "requests" || word == "faulty") {
        if (!Count(w[++i], 0, 1000, word.c_str(), &n)) return false;
        (word == "requests" ? e.requests : e.faulty) = n;
      } else if (word == "took" && i + 2 < w.size() && w[i + 2] == "ms") {
        if (!Count(w[++i], 0, 600000, "took", &n)) return false;
        e.took_ms = n;
        // Steps over "ms"; the loop's own increment then moves on to the next item.
        ++i;
      } else {
        return Fail(kForms);
      }
    }
    return true;
  }

  // Needs at least one word. The action is added only when its command parsed completely, so the
  // scenario keeps the actions in the order of the text.
  bool Line(const std::vector<std::string>& w) {
    Action a = {};
    a.line = line;
    for (const std::string& word : w)
      a.source += (a.source.empty() ? "" : " ") + word;
    const std::string& c = w[0];
    bool done = false;
    if (c == "board") {
      done = Board(w, &a);
    } else if (c == "component") {
      done = NewComponent(w, &a);
    } else if (c == "copy") {
      done = Copy(w, &a);
    } else if (c == "slot") {
      done = Slot(w, &a);
    } else if (c == "host") {
      done = Host(w, &a);
    } else if (c == "define") {
      // Returns before the notes are handed over, so comments above a definition wait for the next
      // command that makes an action.
      return Define(w);  // takes effect in the steps that use it
    } else if (c == "load" || c == "save") {
      if (w.size() != 2) return Fail("expected: " + c + " FILE");
      a.op = c == "load" ? Op::kLoad : Op::kSave;
      a.file = w[1];
      done = true;
    } else if (c == "start" || c == "stop") {
      a.op = c == "start" ? Op::kStart : Op::kStop;
      size_t end = 0;
      // Named stops early at a word with a colon, which start and stop do not take.
      done = Named(w, &end, &a.components) && (end == w.size() || Fail(c + " takes names only"));
    } else if (c == "step") {
      done = Step(w, &a);
    } else if (c == "expect") {
      done = Expect(w, &a);
    } else if (c == "wait") {
      long ms = 0;
      if (w.size() != 3 || w[2] != "ms") return Fail("expected: wait M ms");
      if (!Count(w[1], 0, 60000, "wait", &ms)) return false;
      a.op = Op::kWait;
      a.ms = static_cast<uint32_t>(ms);
      done = true;
    } else {
      return Fail("unknown command " + c);
    }
    if (!done) return false;
    // The new action has no notes yet, so the swap also empties the waiting list for the next
    // command.
    a.notes.swap(notes);
    scenario->actions.push_back(a);
    return true;
  }
};

}  // namespace

bool ParseScenario(const std::string& text, const std::vector<std::string>& input_names,
                   const std::vector<std::string>& output_names, Scenario* scenario,
                   std::string* error) {
  *scenario = Scenario();
  // The line count starts at 0 and is raised before each line is read, so messages count from 1.
  Parser p = {input_names, GroupsOf(output_names), scenario, error, 0, {}, {}, {}};
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    ++p.line;
    // Files are read in binary, so a Windows line end leaves a '\r' here; it would otherwise end
    // up in the notes.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> words = Words(line);
    size_t text_at = line.find_first_not_of(" \t");
    // Only a line that is all comment becomes a note; a comment behind a command is dropped. A
    // bare '#' gives an empty note, and blank lines leave the waiting notes alone.
    if (words.empty() && text_at != std::string::npos && line[text_at] == '#') {
      size_t note = line.find_first_not_of(" \t", text_at + 1);
      p.notes.push_back(note == std::string::npos ? "" : line.substr(note));
    }
    if (!words.empty() && !p.Line(words)) return false;
  }
  // Checked after the last line, as a component may be declared anywhere before its first use. The
  // message carries no line number because no single line is at fault.
  if (scenario->components.empty()) {
    p.line = 0;
    *error = "the scenario declares no component";
    return false;
  }
  return true;
}

}  // namespace refhost
