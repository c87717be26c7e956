#include "virtual-board/usbuart-emu/panel_model.h"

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

int Bit(Known k, int bit) { return k.known ? (k.value >> bit & 1) : kNotKnown; }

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
  b.Add(Kind::kText, Role::kOpen, 0, 0, "", Place{kInnerLeft + 120, plugged + 3, 190, kLineHeight});
  b.Add(Kind::kText, Role::kRequests, 0, 0, "",
        Place{kInnerLeft + 320, plugged + 3, kInnerWidth - 320, kLineHeight});
  b.Add(Kind::kText, Role::kRawPorts, 0, 0, "",
        Place{kInnerLeft, raw_ports, kInnerWidth, kLineHeight});
  b.Add(Kind::kText, Role::kRawRegisters, 0, 0, "",
        Place{kInnerLeft, raw_registers, kInnerWidth, kLineHeight});
  b.Add(Kind::kLabel, Role::kFixed, 0, 0,
        std::string("A hollow light, ") + kNotWritten +
            " or --: not written since the board was plugged.",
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

std::vector<Look> Show(const Layout& layout, const virtual_board::BoardView& view,
                       const EmuBoardState& state) {
  const virtual_board::Pins pins = virtual_board::PinsOf(view);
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
        l.state = Bit(pins.w[g], c.index);
        l.text = c.caption + Words(l.state);
        break;
      case Role::kPullUp:
        l.state = Bit(pins.pu[g], c.index);
        l.text = c.caption + Words(l.state);
        break;
      case Role::kLevel:
        l.state = pins.is[c.index].known ? pins.is[c.index].value : 0;
        l.enabled = pins.is[c.index].known;
        l.text =
            c.caption + (l.enabled ? " " + std::to_string(pins.is[c.index].value) : " not written");
        break;
      case Role::kLevelNumber:
        l.text = pins.is[c.index].known ? std::to_string(pins.is[c.index].value) : kNotWritten;
        break;
      case Role::kRead: {
        // Looping back, the port reads what the host wrote: the switches follow it. Reading
        // from a port, they follow what its reads brought; a fixed byte they set.
        const EmuReadSource& source = state.sources[g];
        l.enabled = source.kind == EMU_READ_FIXED;
        l.state = l.enabled                           ? source.byte >> c.index & 1
                  : source.kind == EMU_READ_LOOP_BACK ? Bit(view.latch[g], c.index)
                                                      : Bit(view.answer[g], c.index);
        l.text = c.caption;
        break;
      }
      case Role::kLoopsBack:
        l.state = state.sources[g].kind == EMU_READ_LOOP_BACK ? kOn : kOff;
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
          l.text += (p ? "      port" : "port") + std::to_string(p) + "<-" + Byte(view.latch[p]) +
                    "  port" + std::to_string(p) + "->" + Byte(view.answer[p]);
        }
        break;
      case Role::kRawRegisters:
        l.text = "reg0..11<-";
        for (int r = 0; r < 12; ++r)
          l.text += (r ? " " : "") + Byte(view.registers[r]);
        l.text += "      reg16..17<-" + Byte(view.registers[16]) + " " + Byte(view.registers[17]);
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
      if (state.sources[port].kind != EMU_READ_FIXED) return false;
      m.kind = emu::BoardCommand::kReadByte;
      m.byte = static_cast<uint8_t>(state.sources[port].byte ^ (1u << c.index));
      break;
    case Role::kLoopsBack:
      if (state.sources[port].kind != EMU_READ_LOOP_BACK) {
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

}  // namespace panel
