#include "virtual-board/usbuart-emu/panel_model.h"

#include <algorithm>

#include "notation/request_text.h"
#include "plugin/pin_map.h"
#include "virtual-board/driver/board_rules.h"

namespace panel {
namespace {

using virtual_board::Known;

// The grid, in pixels at 96 dpi: a column for each pin, group 0's eight and group 1's four side
// by side with a gap between them, in boxes with a margin around.
constexpr int kMargin = 8, kPad = 12, kColumn = 40, kGap = 24, kCaption = 18;
constexpr int kWidth = kMargin + kPad + 12 * kColumn + kGap + kPad + kMargin;
constexpr int kInnerLeft = kMargin + kPad, kInnerWidth = kWidth - 2 * kInnerLeft;
constexpr int kLightHeight = 32, kLineHeight = 14, kCheckHeight = 20, kBarHeight = 56;

const char kNotWritten[] = "\xE2\x80\x93";  // an en dash
const char kNotRead[] = "not read since plugged";

// The view's bytes in the order they are held (kHeldBytes).
constexpr int kLatch = 0, kRegister = 2, kAnswer = 2 + EMU_REGISTER_COUNT;
constexpr uint8_t kPullUps0 = 16;

Known ByteOf(const virtual_board::BoardView& v, int i) {
  return i < kRegister ? v.latch[i]
         : i < kAnswer ? v.registers[i - kRegister]
                       : v.answer[i - kAnswer];
}

Known BitOf(Known k, int bit) { return {static_cast<uint8_t>(k.value >> bit & 1), k.known}; }

bool Same(Known a, Known b) { return a.known == b.known && (!a.known || a.value == b.value); }

// A value came at `now`: it shows at once unless what shows is held still.
void Take(Held* h, Known value, uint32_t now) {
  h->latest = value;
  if (h->holding && static_cast<int32_t>(now - h->until) < 0) return;
  if (Same(h->shown, value)) return;
  h->shown = value;
  h->until = now + kHoldMs;
  h->holding = true;
}

// Its time over, what came meanwhile shows, and is held in turn. The time until it is due.
uint32_t Free(Held* h, uint32_t now) {
  if (!h->holding) return 0;
  if (static_cast<int32_t>(now - h->until) < 0)
    return Same(h->shown, h->latest) ? 0 : h->until - now;
  if (Same(h->shown, h->latest)) {
    h->holding = false;
    return 0;
  }
  h->shown = h->latest;
  h->until = now + kHoldMs;
  return kHoldMs;
}

// The left edge of the column of a group's pin.
int Column(int group, int bit) {
  return group == 0 ? kInnerLeft + (7 - bit) * kColumn
                    : kInnerLeft + 8 * kColumn + kGap + (3 - bit) * kColumn;
}

int PinCount(int group) { return group == 0 ? 8 : 4; }

std::string PinName(const pins::Group& g, int pin) { return g.name + std::to_string(pin); }

struct Builder {
  Layout layout;

  void Add(Kind kind, Role role, int group, int index, std::string caption, Place place,
           bool centred = false) {
    layout.controls.push_back(
        Control{kind, role, group, index, std::move(caption), place, centred});
  }
  // A box from `top` to `bottom`, made after what it frames: below it.
  void Box(const char* caption, int top, int bottom) {
    Add(Kind::kGroup, Role::kFixed, 0, 0, caption,
        Place{kMargin, top, kWidth - 2 * kMargin, bottom - top});
  }
};

std::string Byte(Known k) { return k.known ? notation::HexByte(k.value) : "--"; }

// A lamp or a switch as `shown` holds it: byte `byte`'s bit, inverted for a pull-up's.
int HeldBit(const Shown& shown, int byte, int bit, bool inverted = false) {
  const Known k = shown.bits[byte][bit].shown;
  return k.known ? (k.value ^ inverted) & 1 : kNotKnown;
}

Known HeldByte(const Shown& shown, int byte) { return shown.bytes[byte].shown; }

const char* Words(int state) {
  return state == kOn ? " on" : state == kOff ? " off" : " not written";
}

}  // namespace

Layout MakeLayout() {
  // Rows from the top: each box, its caption, then its rows.
  int y = kMargin;
  const int drives = y, lights_w = drives + kCaption, lights_pu = lights_w + kLightHeight + 4;
  const int names = lights_pu + kLightHeight + 8, bars = names + kLineHeight + 2;
  const int numbers = bars + kBarHeight + 2;
  const int reads = numbers + kLineHeight + 8 + kMargin, switches = reads + kCaption;
  const int loops = switches + kCheckHeight + 4;
  const int board = loops + kCheckHeight + 8 + kMargin, plugged = board + kCaption;
  const int raw = plugged + kCheckHeight + 8 + kMargin, raw_ports = raw + kCaption;
  const int raw_registers = raw_ports + kLineHeight + 2;
  const int legend = raw_registers + kLineHeight + 8 + kMargin;
  y = legend + kLineHeight + kMargin;

  Builder b;
  // Made in tab order: what can be touched first, then what is only looked at.
  for (int g = 0; g < 2; ++g) {
    for (int bit = PinCount(g) - 1; bit >= 0; --bit) {
      b.Add(Kind::kSwitch, Role::kRead, g, bit, PinName(pins::kOutputGroups[g], bit),
            Place{Column(g, bit) + 1, switches, kColumn - 2, kCheckHeight});
    }
  }
  for (int port = 0; port < 2; ++port) {
    b.Add(Kind::kChoice, Role::kLoopsBack, port, 0, "Port &" + std::to_string(port) + " loops back",
          Place{Column(port, PinCount(port) - 1) + 1, loops, 150, kCheckHeight});
  }
  b.Add(Kind::kChoice, Role::kPlugged, 0, 0, "&Plugged",
        Place{kInnerLeft + 1, plugged, 100, kCheckHeight});

  // What the host drives: W and PU as lights, the IS levels as bars with their numbers.
  const pins::Group written[2] = {pins::W0, pins::W1}, pulls[2] = {pins::PU0, pins::PU1};
  const pins::Group levels[2] = {pins::IS0, pins::IS1};
  for (int g = 0; g < 2; ++g) {
    for (int bit = PinCount(g) - 1; bit >= 0; --bit) {
      b.Add(Kind::kLight, Role::kWritten, g, bit, PinName(written[g], bit),
            Place{Column(g, bit) + 2, lights_w, kColumn - 4, kLightHeight});
    }
  }
  for (int g = 0; g < 2; ++g) {
    for (int bit = PinCount(g) - 1; bit >= 0; --bit) {
      b.Add(Kind::kLight, Role::kPullUp, g, bit, PinName(pulls[g], bit),
            Place{Column(g, bit) + 2, lights_pu, kColumn - 4, kLightHeight});
    }
  }
  for (int g = 0; g < 2; ++g) {
    for (int pin = PinCount(g) - 1; pin >= 0; --pin) {
      const int level = 8 * g + pin, x = Column(g, pin);
      const std::string name = PinName(levels[g], pin);
      b.Add(Kind::kLabel, Role::kFixed, g, pin, name, Place{x + 2, names, kColumn - 4, kLineHeight},
            true);
      b.Add(Kind::kMeter, Role::kLevel, g, level, name,
            Place{x + (kColumn - 14) / 2, bars, 14, kBarHeight});
      b.Add(Kind::kText, Role::kLevelNumber, g, level, "",
            Place{x + 2, numbers, kColumn - 4, kLineHeight}, true);
    }
  }
  // In place of a port's switches while it follows and was not read, which hide.
  for (int g = 0; g < 2; ++g) {
    b.Add(
        Kind::kText, Role::kNotRead, g, 0, "",
        Place{Column(g, PinCount(g) - 1) + 1, switches + 3, PinCount(g) * kColumn - 2, kLineHeight},
        true);
  }
  b.Add(Kind::kText, Role::kOpen, 0, 0, "", Place{kInnerLeft + 120, plugged + 3, 190, kLineHeight});
  b.Add(Kind::kText, Role::kRequests, 0, 0, "",
        Place{kInnerLeft + 320, plugged + 3, kInnerWidth - 320, kLineHeight});
  b.Add(Kind::kText, Role::kRawPorts, 0, 0, "",
        Place{kInnerLeft, raw_ports, kInnerWidth, kLineHeight});
  b.Add(Kind::kText, Role::kRawRegisters, 0, 0, "",
        Place{kInnerLeft, raw_registers, kInnerWidth, kLineHeight});
  b.Add(Kind::kLabel, Role::kFixed, 0, 0,
        std::string("A hollow light, ") + kNotWritten +
            " or --: not written (or not read) since the board was plugged.",
        Place{kMargin + 4, legend, kWidth - 2 * kMargin - 8, kLineHeight});

  b.Box("What the host drives", drives, reads - kMargin);
  b.Box("What the host reads", reads, board - kMargin);
  b.Box("The board", board, raw - kMargin);
  b.Box("Raw bytes, as the monitor writes requests", raw, legend - kMargin);
  b.layout.width = kWidth;
  b.layout.height = y;
  return b.layout;
}

std::string Title(int board) { return "Virtual board " + std::to_string(board); }

PortReads ReadsOf(const EmuBoardState& state, int port) {
  PortReads r = {};
  r.fixed = state.sources[port].kind == EMU_READ_FIXED;
  r.byte = state.sources[port].byte;
  r.loops_back = state.sources[port].kind == EMU_READ_LOOP_BACK;
  return r;
}

void Follow(Shown* shown, const virtual_board::BoardView& view, uint32_t now_ms) {
  for (int i = 0; i < kHeldBytes; ++i) {
    const Known byte = ByteOf(view, i);
    if (Same(byte, shown->bytes[i].latest)) continue;
    Take(&shown->bytes[i], byte, now_ms);
    for (int bit = 0; bit < 8; ++bit)
      Take(&shown->bits[i][bit], BitOf(byte, bit), now_ms);
  }
}

uint32_t Release(Shown* shown, uint32_t now_ms) {
  uint32_t next = 0;
  auto sooner = [&next](uint32_t due) {
    if (due && (!next || due < next)) next = due;
  };
  for (int i = 0; i < kHeldBytes; ++i) {
    sooner(Free(&shown->bytes[i], now_ms));
    for (Held& h : shown->bits[i])
      sooner(Free(&h, now_ms));
  }
  return next;
}

Shown AsItIs(const virtual_board::BoardView& view) {
  Shown shown = {};
  for (int i = 0; i < kHeldBytes; ++i) {
    const Known byte = ByteOf(view, i);
    shown.bytes[i] = {byte, byte, 0, false};
    for (int bit = 0; bit < 8; ++bit)
      shown.bits[i][bit] = {BitOf(byte, bit), BitOf(byte, bit), 0, false};
  }
  return shown;
}

std::vector<Look> Show(const Layout& layout, const virtual_board::BoardView& view,
                       const EmuBoardState& state) {
  return Show(layout, view, AsItIs(view), state);
}

std::vector<Look> Show(const Layout& layout, const virtual_board::BoardView& view,
                       const Shown& shown, const EmuBoardState& state) {
  std::vector<Look> looks;
  looks.reserve(layout.controls.size());
  for (const Control& c : layout.controls) {
    Look l = {kOff, true, ""};
    const int g = c.group;
    switch (c.role) {
      case Role::kFixed:
        l.text = c.caption;
        break;
      case Role::kWritten:
        l.state = HeldBit(shown, kLatch + g, c.index);
        l.text = c.caption + Words(l.state);
        break;
      case Role::kPullUp:
        // The register holds the complement of the pins.
        l.state = HeldBit(shown, kRegister + kPullUps0 + g, c.index, true);
        l.text = c.caption + Words(l.state);
        break;
      case Role::kLevel: {
        const Known level = HeldByte(shown, kRegister + c.index);
        l.state = level.known ? level.value : 0;
        l.enabled = level.known;
        l.text = c.caption + (level.known ? " " + std::to_string(level.value) : " not written");
        break;
      }
      case Role::kLevelNumber: {
        const Known level = HeldByte(shown, kRegister + c.index);
        l.text = level.known ? std::to_string(level.value) : kNotWritten;
        break;
      }
      case Role::kRead: {
        // A port that reads a byte set for it shows that byte, and its switches set it; one that
        // follows the host shows what its reads brought, or, before any, no switch at all.
        const PortReads reads = ReadsOf(state, g);
        l.enabled = reads.fixed;
        l.state = reads.fixed ? reads.byte >> c.index & 1 : HeldBit(shown, kAnswer + g, c.index);
        l.text = c.caption;
        break;
      }
      case Role::kNotRead:
        l.text =
            !ReadsOf(state, g).fixed && HeldBit(shown, kAnswer + g, 0) == kNotKnown ? kNotRead : "";
        break;
      case Role::kLoopsBack:
        l.state = ReadsOf(state, g).loops_back ? kOn : kOff;
        l.text = c.caption;
        break;
      case Role::kPlugged:
        l.state = state.plugged ? kOn : kOff;
        l.text = c.caption;
        break;
      case Role::kOpen:
        l.text = view.open == 0 ? "Opened by a host: no"
                 : view.open == 1
                     ? "Opened by a host: yes"
                     : "Opened by a host: yes, " + std::to_string(view.open) + " handles";
        break;
      case Role::kRequests:
        l.text = "Requests: " + std::to_string(view.requests) + ", " + std::to_string(view.failed) +
                 " failed";
        break;
      case Role::kRawPorts:
        for (int p = 0; p < 2; ++p) {
          l.text += (p ? "      port" : "port") + std::to_string(p) + "<-" +
                    Byte(HeldByte(shown, kLatch + p)) + "  port" + std::to_string(p) + "->" +
                    Byte(HeldByte(shown, kAnswer + p));
        }
        break;
      case Role::kRawRegisters:
        l.text = "reg0..11<-";
        for (int r = 0; r < 12; ++r)
          l.text += (r ? " " : "") + Byte(HeldByte(shown, kRegister + r));
        l.text += "      reg16..17<-" + Byte(HeldByte(shown, kRegister + 16)) + " " +
                  Byte(HeldByte(shown, kRegister + 17));
        break;
    }
    looks.push_back(l);
  }
  return looks;
}

bool Touch(const Layout& layout, size_t i, int board, const EmuBoardState& state,
           emu::BoardCommand* command) {
  if (i >= layout.controls.size()) return false;
  const Control& c = layout.controls[i];
  const int port = c.group;
  emu::BoardCommand m = {};
  m.board = board;
  m.port = port;
  switch (c.role) {
    case Role::kRead:
      if (!ReadsOf(state, port).fixed) return false;
      m.kind = emu::BoardCommand::kReadByte;
      m.byte = static_cast<uint8_t>(ReadsOf(state, port).byte ^ (1u << c.index));
      break;
    case Role::kLoopsBack:
      if (!ReadsOf(state, port).loops_back) {
        m.kind = emu::BoardCommand::kLoopBack;
      } else {
        // The port goes on reading what it reads now, and its switches can be moved.
        m.kind = emu::BoardCommand::kReadByte;
        m.byte = EmuPortReads(state.sources, state.latches, static_cast<uint32_t>(port));
      }
      break;
    case Role::kPlugged:
      m.kind = state.plugged ? emu::BoardCommand::kUnplug : emu::BoardCommand::kPlug;
      m.port = 0;
      break;
    default:
      return false;
  }
  *command = m;
  return true;
}

std::vector<Point> Places(int count, int left, int top, int width, int height, int window_width,
                          int window_height, int margin, int step) {
  std::vector<Point> places;
  const int across = std::max(1, (width - margin) / (window_width + margin));
  const int down = std::max(1, (height - margin) / (window_height + margin));
  if (count <= across * down) {
    const int columns = std::min(count, across);
    for (int i = 0; i < count; ++i) {
      places.push_back({left + margin + i % columns * (window_width + margin),
                        top + margin + i / columns * (window_height + margin)});
    }
    return places;
  }
  // One on another, spread from the top left corner to the bottom right one as windows cascade,
  // the first in front at the bottom right and each after it behind and above to the left, so
  // that every title bar shows its start.
  const int spread_x = (width - window_width - 2 * margin) / std::max(1, count - 1);
  const int spread_y = (height - window_height - 2 * margin) / std::max(1, count - 1);
  const int dx = std::max(step, spread_x), dy = std::max(0, spread_y);
  for (int i = count - 1; i >= 0; --i)
    places.push_back({left + margin + i * dx, top + margin + i * dy});
  return places;
}

bool AsksForWindow(const std::u32string& line, int* board) {
  std::vector<std::string> words(1);
  for (char32_t c : line) {
    if (c == U'#') break;
    if (c == U' ' || c == U'\t' || c == U'\r') {
      if (!words.back().empty()) words.emplace_back();
      continue;
    }
    if (c > 0x7E) return false;
    words.back() += static_cast<char>(c);
  }
  if (words.back().empty()) words.pop_back();
  if (words.size() != 3 || words[0] != "board" || words[2] != "window") return false;
  const std::string& n = words[1];
  *board = n.size() <= 2 && n.find_first_not_of("0123456789") == std::string::npos &&
                   std::stoi(n) < EMU_BOARD_COUNT
               ? std::stoi(n)
               : -1;
  return true;
}

}  // namespace panel
