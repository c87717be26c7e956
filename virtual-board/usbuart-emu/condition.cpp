/*
 * Reads conditions on what a host did to a board, decides whether they hold, and puts the outcome
 * into words. ReadCondition turns words into a Condition, and Resolve gives it a board if the text
 * named none. Fold keeps a BoardNow up to date from log records, noting when its values last
 * changed. Holds, Mismatch, ChangedAt and Now then compare the two without changing either.
 * Condition::group is an index into kDigital for pins and a level number for levels, so its
 * meaning depends on the kind.
 */
#include "virtual-board/usbuart-emu/condition.h"

#include <cstdio>

#include "notation/pin_values.h"
#include "plugin/pin_map.h"

namespace virtual_board {
namespace {

// The registers behind PU0 and PU1, the same numbers board_view.cpp decodes them from. ChangedAt
// needs them because change times are kept by register, not by pin group.
constexpr uint8_t kPullUps0 = 16, kPullUps1 = 17;
constexpr int kLevels = 12;

// The digital groups in Condition::group's order, and what each one is of the board.
enum Part { kWritten, kPullUp, kRead };
struct Digital {
  pins::Group group;
  Part part;
  int port;  // of its group's kind: 0 or 1
};
constexpr Digital kDigital[kDigitalGroups] = {
    {pins::W0, kWritten, 0}, {pins::W1, kWritten, 1}, {pins::PU0, kPullUp, 0},
    {pins::PU1, kPullUp, 1}, {pins::R0, kRead, 0},    {pins::R1, kRead, 1},
};
constexpr pins::Group kLevelGroups[2] = {pins::IS0, pins::IS1};

// Levels are numbered 0 to 11 straight through both groups: level 2 is IS02, level 9 is IS11. The
// same number indexes Pins::is and registers 0 to 11.
std::string LevelName(int level) {
  return level < 8 ? pins::IS0.name + std::to_string(level)
                   : pins::IS1.name + std::to_string(level - 8);
}

// "58" for an 8-pin group, "C" for a 4-pin one, as the traces write a group.
std::string Hex(const pins::Group& g, uint8_t value) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  // One digit for each 4 pins, highest first: 8 pins give shifts 4 and 0, so 0x5A becomes 5 and
  // then A; 4 pins give shift 0 alone.
  for (int shift = g.count - 4; shift >= 0; shift -= 4)
    text += kDigits[value >> shift & 15];
  return text;
}

std::string PinName(const pins::Group& g, int pin) { return g.name + std::to_string(pin); }

// A name of the pin table, and what it stands for.
struct Name {
  enum Kind { kNone, kPin, kGroup, kLevel, kLevelGroup } kind;
  int group;  // kPin, kGroup: the digital group; kLevel: the level; kLevelGroup: 0 or 1
  int pin;    // kPin
};

// Compares the text with the names built from the pin table, in their exact case. A group comes
// back with pin -1; ReadSubject copies that into Condition::pin, where a negative pin means the
// whole group.
Name Look(const std::string& text) {
  for (int g = 0; g < kDigitalGroups; ++g) {
    const pins::Group& group = kDigital[g].group;
    if (text == group.name) return {Name::kGroup, g, -1};
    for (int pin = 0; pin < group.count; ++pin) {
      if (text == PinName(group, pin)) return {Name::kPin, g, pin};
    }
  }
  for (int level = 0; level < kLevels; ++level) {
    if (text == LevelName(level)) return {Name::kLevel, level, -1};
  }
  for (int g = 0; g < 2; ++g) {
    if (text == kLevelGroups[g].name) return {Name::kLevelGroup, g, -1};
  }
  return {Name::kNone, -1, -1};
}

std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

const char kSubjects[] =
    "a pin's name as the pin table gives it (W03, PU05, IS02, R10), a group's (W0, PU1, R0), or "
    "board N";

// False past the end of the words, so callers can probe for an optional word without checking the
// length first.
bool Is(const std::vector<Word>& words, size_t at, const char* text) {
  return at < words.size() && words[at].text == text;
}

uint8_t GroupMask(const pins::Group& g) { return static_cast<uint8_t>((1u << g.count) - 1); }

// "0b0101xxxx": as many bits as the group has pins, highest first.
bool Pattern(const std::string& text, const pins::Group& g, uint8_t* mask, uint8_t* value) {
  // The length must fit the group exactly. For W0, 0b0101xxxx gives mask 0xF0 and value 0x50; an x
  // leaves its bit 0 in both, so value has no bit outside mask, which the comparison in Holds
  // relies on.
  if (text.size() != 2u + g.count || text[0] != '0' || (text[1] != 'b' && text[1] != 'B'))
    return false;
  *mask = *value = 0;
  for (int i = 0; i < g.count; ++i) {
    const char c = text[2 + static_cast<size_t>(i)];
    const uint8_t bit = static_cast<uint8_t>(1u << (g.count - 1 - i));
    if (c == '1') *value |= bit;
    if (c == '0' || c == '1') {
      *mask |= bit;
    } else if (c != 'x' && c != 'X') {
      return false;
    }
  }
  return true;
}

// `is` or `is not` at words[*at].
bool ReadIs(const std::vector<Word>& words, size_t* at, size_t end, const std::string& after,
            bool* negated, Refusal* why) {
  if (!Is(words, *at, "is")) {
    *why = At(words, *at, end, "is or is not after " + after);
    return false;
  }
  ++*at;
  *negated = Is(words, *at, "not");
  if (*negated) ++*at;
  return true;
}

// Reads a pin, a group or a level and what is expected of it, and leaves *at after the last word
// used. Fields such as negated and pattern are set only on the paths that need them, so `c` must
// come in freshly reset, as ReadCondition does.
bool ReadSubject(const std::vector<Word>& words, size_t* at, size_t end, Condition* c,
                 Refusal* why) {
  if (*at >= words.size()) {
    *why = At(words, *at, end, kSubjects);
    return false;
  }
  const std::string& text = words[*at].text;
  const Name name = Look(text);
  if (name.kind == Name::kNone) {
    // A second look in capitals, only to word the refusal: `w03` is not accepted, but the message
    // then offers W03.
    const Name capitals = Look(Upper(text));
    *why = At(words, *at, end,
              capitals.kind == Name::kNone
                  ? std::string(kSubjects)
                  : "a pin's name in capitals, as the pin table gives it: " + Upper(text));
    return false;
  }
  if (name.kind == Name::kLevelGroup) {
    const pins::Group& g = kLevelGroups[name.group];
    *why = At(words, *at, end,
              "one level: " + PinName(g, 0) + " to " + PinName(g, g.count - 1) + " (" + g.name +
                  " is a group of levels)");
    return false;
  }
  ++*at;
  if (name.kind == Name::kLevel) {
    c->kind = Condition::kLevel;
    c->group = name.group;
    long low = 0, high = 255;
    if (Is(words, *at, "above")) {
      c->compare = Condition::kAbove;
      // No byte is above 255 or below 0, so those bounds are refused as conditions that could not
      // hold: `above` takes 0 to 254, `below` 1 to 255.
      high = 254;
      ++*at;
    } else if (Is(words, *at, "below")) {
      c->compare = Condition::kBelow;
      low = 1;
      ++*at;
    } else if (Is(words, *at, "is")) {
      c->compare = Condition::kIs;
      ++*at;
      c->negated = Is(words, *at, "not");
      if (c->negated) ++*at;
    } else {
      *why = At(words, *at, end, "above, below, is or is not after " + text);
      return false;
    }
    long level = 0;
    if (*at >= words.size() || !pin_values::Integer(words[*at].text, low, high, &level)) {
      *why = At(words, *at, end,
                "a level from " + std::to_string(low) + " to " + std::to_string(high));
      return false;
    }
    c->level = static_cast<uint8_t>(level);
    ++*at;
    return true;
  }
  const pins::Group& g = kDigital[name.group].group;
  c->kind = Condition::kPins;
  c->group = name.group;
  c->pin = name.pin;
  if (!ReadIs(words, at, end, text, &c->negated, why)) return false;
  if (name.kind == Name::kPin) {
    if (!Is(words, *at, "0") && !Is(words, *at, "1")) {
      *why = At(words, *at, end, "0 or 1 for the pin " + text);
      return false;
    }
    // The value is kept in the pin's own place: `W03 is 1` gives mask 8 and value 8, `W03 is 0`
    // mask 8 and value 0.
    c->mask = static_cast<uint8_t>(1u << name.pin);
    c->value = words[*at].text == "1" ? c->mask : 0;
    ++*at;
    return true;
  }
  const long most = GroupMask(g);
  long value = 0;
  if (*at < words.size() && pin_values::Integer(words[*at].text, 0, most, &value)) {
    c->mask = GroupMask(g);
    c->value = static_cast<uint8_t>(value);
  } else if (*at < words.size() && Pattern(words[*at].text, g, &c->mask, &c->value)) {
    c->pattern = true;
  } else {
    const std::string example = "0x" + Hex(g, static_cast<uint8_t>(most));
    *why = At(words, *at, end,
              "a number for the " + std::to_string(g.count) + " pins of " + text + ", 0 to " +
                  std::to_string(most) + " (" + example + "), or a pattern of " +
                  std::to_string(g.count) + " bits, highest first (0b" +
                  std::string(static_cast<size_t>(g.count) / 2, '1') +
                  std::string(static_cast<size_t>(g.count) / 2, 'x') + ")");
    return false;
  }
  ++*at;
  return true;
}

Known GroupValue(const Pins& p, int group) {
  const Digital& d = kDigital[group];
  return d.part == kWritten ? p.w[d.port] : d.part == kPullUp ? p.pu[d.port] : p.r[d.port];
}

std::string BinaryPattern(const pins::Group& g, uint8_t mask, uint8_t value) {
  std::string text = "0b";
  for (int i = g.count - 1; i >= 0; --i)
    text += !(mask >> i & 1) ? 'x' : (value >> i & 1) ? '1' : '0';
  return text;
}

std::string Board(const Condition& c) { return "board " + std::to_string(c.board); }

// What the condition is about, as written: "W0", "board 1 W03", "IS02".
std::string Subject(const Condition& c) {
  std::string name;
  if (c.kind == Condition::kPins) {
    const pins::Group& g = kDigital[c.group].group;
    name = c.pin < 0 ? std::string(g.name) : PinName(g, c.pin);
  } else if (c.kind == Condition::kLevel) {
    name = LevelName(c.group);
  } else {
    return Board(c);
  }
  return c.board_named ? Board(c) + " " + name : name;
}

// What it expects: "W0 = 5A", "W0 other than 5A", "W0 = 0b0101xxxx", "IS02 above 128".
std::string Expected(const Condition& c) {
  const std::string subject = Subject(c);
  switch (c.kind) {
    case Condition::kPins: {
      const pins::Group& g = kDigital[c.group].group;
      std::string want = c.pin >= 0  ? std::to_string(c.value ? 1 : 0)
                         : c.pattern ? BinaryPattern(g, c.mask, c.value)
                                     : Hex(g, c.value);
      return subject + (c.negated ? " other than " : " = ") + want;
    }
    case Condition::kLevel:
      return subject +
             (c.compare == Condition::kAbove   ? " above "
              : c.compare == Condition::kBelow ? " below "
              : c.negated                      ? " other than "
                                               : " = ") +
             std::to_string(c.level);
    case Condition::kOpened:
      return subject + " opened";
    case Condition::kClosed:
      return subject + " closed";
    case Condition::kRequestFailed:
      return subject + " request failed";
  }
  return subject;
}

// Why a value is not known: "the host has not written port 0 since board 0 was plugged".
std::string Unknown(const Condition& c, const BoardNow& now) {
  const std::string since =
      now.lost ? " since the driver's log lost records" : " since " + Board(c) + " was plugged";
  if (!now.view.plugged && !now.lost) return Board(c) + " is not plugged";
  if (c.kind == Condition::kLevel) return "the host has not set " + LevelName(c.group) + since;
  if (c.kind == Condition::kRequestFailed) return Board(c) + " has had no request" + since;
  // Only pin conditions get this far: levels and requests returned above, and Value reports opened
  // and closed as known at all times, so Mismatch does not ask about them.
  const Digital& d = kDigital[c.group];
  const std::string port = "port " + std::to_string(d.port);
  return d.part == kWritten ? "the host has not written " + port + since
         : d.part == kRead  ? "the host has not read " + port + since
                            : "the host has not set " + std::string(d.group.name) + since;
}

// The value it looks at, known or not.
Known Value(const Condition& c, const BoardNow& now) {
  switch (c.kind) {
    case Condition::kPins:
      return GroupValue(PinsOf(now.view), c.group);
    case Condition::kLevel:
      return PinsOf(now.view).is[c.group];
    case Condition::kOpened:
    case Condition::kClosed:
      // Known from the start, unlike the other values: a board without open handles counts as
      // closed, so `board 0 closed` holds before the host ever opened it.
      return {static_cast<uint8_t>(now.view.open > 0), true};
    case Condition::kRequestFailed:
      return now.failed;
  }
  return {};
}

std::string Handles(uint32_t n) { return std::to_string(n) + (n == 1 ? " handle" : " handles"); }

// The board's value as the got part of a message says it: "58", "100", "closed".
std::string Got(const Condition& c, const BoardNow& now, Known k) {
  switch (c.kind) {
    case Condition::kPins:
      return c.pin >= 0 ? std::to_string(k.value >> c.pin & 1)
                        : Hex(kDigital[c.group].group, k.value);
    case Condition::kLevel:
      return std::to_string(k.value);
    case Condition::kOpened:
    case Condition::kClosed:
      return now.view.open ? "opened (" + Handles(now.view.open) + " open)" : "closed";
    case Condition::kRequestFailed:
      return k.value ? "a latest request that failed" : "a latest request that succeeded";
  }
  return "";
}

}  // namespace

// Applies the record to the view, then compares it with a copy taken before and stamps the values
// that differ with the record's time. True when at least one of them differed.
bool Fold(BoardNow* b, const EmuRecord& r) {
  const BoardView before = b->view;
  const Known failed = b->failed;
  Fold(&b->view, r);
  // Whether this request failed is read off the view's counter, which leaves the rule for failing
  // in one place. The first request to succeed turns an unknown into a known 0 and so counts as a
  // change.
  if (r.kind == EMU_RECORD_REQUEST) b->failed = {b->view.failed != before.failed, true};
  auto same = [](Known x, Known y) {
    return x.known == y.known && (!x.known || x.value == y.value);
  };
  bool changed = false;
  auto note = [&](Known x, Known y, uint64_t* at) {
    // Writing the same byte again is no change and keeps the older time. Two unknown values are
    // equal whatever byte they carry.
    if (same(x, y)) return;
    *at = r.time;
    changed = true;
  };
  for (int p = 0; p < 2; ++p) {
    note(before.latch[p], b->view.latch[p], &b->latch_at[p]);
    note(before.answer[p], b->view.answer[p], &b->answer_at[p]);
  }
  for (int i = 0; i < EMU_REGISTER_COUNT; ++i)
    note(before.registers[i], b->view.registers[i], &b->register_at[i]);
  note(failed, b->failed, &b->failed_at);
  // Only the step between no handle and some handle counts: going from 1 to 2 open handles leaves
  // open_at alone, as opened and closed look no further than that.
  if ((before.open > 0) != (b->view.open > 0)) {
    b->open_at = r.time;
    changed = true;
  }
  return changed;
}

// open_at is left as it was, because open handles survive in the view too.
void Plugged(BoardNow* b) {
  Plugged(&b->view);
  b->failed = {};
  b->lost = false;
  for (uint64_t& t : b->latch_at)
    t = 0;
  for (uint64_t& t : b->register_at)
    t = 0;
  for (uint64_t& t : b->answer_at)
    t = 0;
  b->failed_at = 0;
}

void Unplugged(BoardNow* b) { Unplugged(&b->view); }

// Drops the values but not the open handles or the plugged state. Plugged sets plugged and clears
// lost, so the first has to be saved around the call and the second set after it.
void Forget(BoardNow* b) {
  const bool plugged = b->view.plugged;
  Plugged(b);
  b->view.plugged = plugged;
  b->lost = true;
}

// Moves *at past the words it used, so the caller can read on from there, for instance at `after`
// or `within`. The board stays -1 when the text names none, until Resolve.
bool ReadCondition(const std::vector<Word>& words, size_t* at, size_t end, Condition* c,
                   Refusal* why) {
  *c = Condition();
  c->board = -1;
  if (Is(words, *at, "board")) {
    long board = 0;
    if (*at + 1 >= words.size() ||
        !pin_values::Integer(words[*at + 1].text, 0, EMU_BOARD_COUNT - 1, &board)) {
      *why =
          At(words, *at + 1, end, "a board's number, 0 to " + std::to_string(EMU_BOARD_COUNT - 1));
      return false;
    }
    c->board = static_cast<int>(board);
    c->board_named = true;
    *at += 2;
    if (Is(words, *at, "opened") || Is(words, *at, "closed")) {
      c->kind = words[*at].text == "opened" ? Condition::kOpened : Condition::kClosed;
      ++*at;
      return true;
    }
    if (Is(words, *at, "request")) {
      if (!Is(words, *at + 1, "failed")) {
        *why = At(words, *at + 1, end, "failed after request");
        return false;
      }
      c->kind = Condition::kRequestFailed;
      *at += 2;
      return true;
    }
    // Looked up here first so that the refusal can also offer opened, closed and request failed,
    // which ReadSubject's own message does not mention.
    if (*at >= words.size() || Look(words[*at].text).kind == Name::kNone) {
      *why = At(words, *at, end,
                "opened, closed, request failed, or a pin's name as the pin table gives it "
                "(W03, W0, IS02, R10)");
      return false;
    }
  }
  return ReadSubject(words, at, end, c, why);
}

void Resolve(Condition* c, int board) {
  // A board named in the text wins. Without this step the messages built with Board would say
  // board -1.
  if (c->board < 0) c->board = board;
}

bool Holds(const Condition& c, const BoardNow& now) {
  const Known k = Value(c, now);
  // Comes before negated is looked at, so an unknown value makes `is not` false too: `W0 is not 0`
  // does not hold until port 0 is written.
  if (!k.known) return false;
  switch (c.kind) {
    case Condition::kPins:
      // With mask 0xF0 and value 0x50, a written 0x5A is cut to 0x50 and matches; 0x6A is cut to
      // 0x60 and does not. negated then swaps the two.
      return ((k.value & c.mask) == c.value) != c.negated;
    case Condition::kLevel:
      return c.compare == Condition::kAbove   ? k.value > c.level
             : c.compare == Condition::kBelow ? k.value < c.level
                                              : (k.value == c.level) != c.negated;
    case Condition::kOpened:
      return k.value != 0;
    case Condition::kClosed:
      return k.value == 0;
    case Condition::kRequestFailed:
      return k.value != 0;
  }
  return false;
}

// Words a condition that does not hold. It does not check that itself, so it is meant for use once
// Holds has returned false.
std::string Mismatch(const Condition& c, const BoardNow& now) {
  const Known k = Value(c, now);
  const std::string expected = "expected " + Expected(c);
  if (!k.known) return expected + ", got nothing: " + Unknown(c, now);
  std::string text = expected + ", got " + Got(c, now, k);
  if (c.kind == Condition::kPins && c.pin < 0 && !c.negated) {
    // The pins that differ, lowest first.
    const pins::Group& g = kDigital[c.group].group;
    std::string pins;
    for (int i = 0; i < g.count; ++i) {
      // Skips the x bits of a pattern and the pins that agree. For W0 expected 5A, got 58, the XOR
      // is 0x02 and the text ends in `: W01 is 0`.
      if (!(c.mask >> i & 1) || ((k.value ^ c.value) >> i & 1) == 0) continue;
      pins +=
          (pins.empty() ? "" : ", ") + PinName(g, i) + " is " + std::to_string(k.value >> i & 1);
    }
    if (!pins.empty()) text += ": " + pins;
  }
  return text;
}

// For a pin the time is that of its whole port or pull-up register, so a change of W05 moves the
// time for W03 as well. After Plugged the times other than open_at are 0 until a change.
uint64_t ChangedAt(const Condition& c, const BoardNow& now) {
  switch (c.kind) {
    case Condition::kPins: {
      const Digital& d = kDigital[c.group];
      return d.part == kWritten ? now.latch_at[d.port]
             : d.part == kRead  ? now.answer_at[d.port]
                                : now.register_at[d.port ? kPullUps1 : kPullUps0];
    }
    case Condition::kLevel:
      return now.register_at[c.group];  // IS00-IS07, IS10-IS13: registers 0-11
    case Condition::kOpened:
    case Condition::kClosed:
      return now.open_at;
    case Condition::kRequestFailed:
      return now.failed_at;
  }
  return 0;
}

// Says what the value is now, whether or not the condition holds. Opened and closed need no
// unknown case, as Value reports them as known.
std::string Now(const Condition& c, const BoardNow& now) {
  const Known k = Value(c, now);
  switch (c.kind) {
    case Condition::kPins: {
      // The whole group, which a change of another of its pins moves too.
      const pins::Group& g = kDigital[c.group].group;
      const std::string name = (c.board_named ? Board(c) + " " : "") + g.name;
      return name + (k.known ? " = " + Hex(g, k.value) : " not known");
    }
    case Condition::kLevel:
      return Subject(c) + (k.known ? " = " + Got(c, now, k) : " not known");
    case Condition::kOpened:
    case Condition::kClosed:
      return Board(c) + " " + Got(c, now, k);
    case Condition::kRequestFailed:
      return !k.known ? Board(c) + " had no request"
                      : Board(c) + "'s latest request " + (k.value ? "failed" : "succeeded");
  }
  return "";
}

}  // namespace virtual_board
