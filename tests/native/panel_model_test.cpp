// What a board's window on the front panel shows and does, as its portable model says: the
// library's own requests for a table of input patterns come back on the lights and bars named
// after the pins that set them; what was never written shows as such; the switches follow the
// port's reading; touching a control makes the board command that the same typed words make; and
// the layout keeps every control apart, inside its box, most significant pin first.
#include "virtual-board/usbuart-emu/panel_model.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "plugin/pin_map.h"
#include "plugin/sim_cycle.h"
#include "tests/native/board_records.h"
#include "tests/native/device_fixture.h"
#include "tests/native/values.h"
#include "virtual-board/client/board_command.h"
#include "virtual-board/client/control_calls.h"

namespace {

using panel::Control;
using panel::Kind;
using panel::Look;
using virtual_board::BoardView;

const panel::Layout kLayout = panel::MakeLayout();

// The control of `kind` named `name`; the test fails when there is not exactly one.
size_t Find(Kind kind, const std::string& name) {
  size_t found = kLayout.controls.size(), count = 0;
  for (size_t i = 0; i < kLayout.controls.size(); ++i) {
    if (kLayout.controls[i].kind == kind && kLayout.controls[i].caption == name) {
      found = i;
      ++count;
    }
  }
  EXPECT_EQ(count, 1u) << name;
  return found;
}

std::string Name(const char* group, int pin) { return group + std::to_string(pin); }

// The driver's state of a board just plugged: nothing written, both ports reading back.
EmuBoardState Fresh() {
  EmuBoardState s = {};
  s.plugged = 1;
  return s;
}

class PanelModelTest : public DeviceTest {};

TEST_F(PanelModelTest, ShowsThePinsAsTheComponentsInputsSetThem) {
  fake_kernel32::AddBoard(0);
  ExtendedValue area[cycle::kInstanceAreaSlots] = {};
  cycle::SimStart(area);
  BoardView view = {};
  virtual_board::Plugged(&view);
  const EmuBoardState state = Fresh();
  for (const pin_patterns::Pattern& p : pin_patterns::kPatterns) {
    StepAndFold(p, area, &view);
    const std::vector<Look> looks = panel::Show(kLayout, view, state);
    for (int g = 0; g < 2; ++g) {
      const char* w = g ? "W1" : "W0";
      const char* pu = g ? "PU1" : "PU0";
      const char* is = g ? "IS1" : "IS0";
      const char* r = g ? "R1" : "R0";
      for (int i = 0; i < (g ? 4 : 8); ++i) {
        const int w_on = p.w[g] >> i & 1, pu_on = p.pu[g] >> i & 1, level = p.is[8 * g + i];
        const Look& wl = looks[Find(Kind::kLight, Name(w, i))];
        EXPECT_EQ(wl.state, w_on) << p.name << ": " << Name(w, i);
        EXPECT_EQ(wl.text, Name(w, i) + (w_on ? " on" : " off")) << p.name;
        const Look& pl = looks[Find(Kind::kLight, Name(pu, i))];
        EXPECT_EQ(pl.state, pu_on)
            << p.name << ": " << Name(pu, i) << ", the pin, not the register";
        EXPECT_EQ(pl.text, Name(pu, i) + (pu_on ? " on" : " off")) << p.name;
        const Look& bar = looks[Find(Kind::kMeter, Name(is, i))];
        EXPECT_EQ(bar.state, level) << p.name << ": " << Name(is, i);
        EXPECT_TRUE(bar.enabled) << p.name << ": " << Name(is, i);
        EXPECT_EQ(bar.text, Name(is, i) + " " + std::to_string(level)) << p.name;
        // The number stands under its bar, made with it.
        EXPECT_EQ(looks[Find(Kind::kMeter, Name(is, i)) + 1].text, std::to_string(level))
            << p.name << ": " << Name(is, i) << "'s number";
        // Port reads loop back: the switches follow what was written.
        const Look& sw = looks[Find(Kind::kSwitch, Name(r, i))];
        EXPECT_EQ(sw.state, w_on) << p.name << ": " << Name(r, i);
        EXPECT_FALSE(sw.enabled) << p.name << ": " << Name(r, i) << " moves while looping back";
      }
    }
  }
  cycle::SimStop(area);
}

TEST(PanelModel, WhatWasNeverWrittenShowsAsSuch) {
  BoardView view = {};
  virtual_board::Plugged(&view);
  EmuBoardState state = Fresh();
  state.latches[0] = state.latches[1] = 0xFF;  // the driver's, from before the board was pulled
  std::vector<Look> looks = panel::Show(kLayout, view, state);
  for (size_t i = 0; i < kLayout.controls.size(); ++i) {
    const Control& c = kLayout.controls[i];
    const Look& l = looks[i];
    if (c.kind == Kind::kLight || c.kind == Kind::kSwitch) {
      EXPECT_EQ(l.state, panel::kNotKnown) << c.caption;
    }
    if (c.kind == Kind::kLight) {
      EXPECT_EQ(l.text, c.caption + " not written");
    }
    if (c.kind == Kind::kMeter) {
      EXPECT_FALSE(l.enabled) << c.caption;
      EXPECT_EQ(l.text, c.caption + " not written");
    }
    if (c.role == panel::Role::kLevelNumber) {
      EXPECT_EQ(l.text, "\xE2\x80\x93") << "level " << c.index;
    }
    if (c.role == panel::Role::kRawPorts) {
      EXPECT_EQ(l.text, "port0<---  port0->--      port1<---  port1->--");
    }
    if (c.role == panel::Role::kRawRegisters) {
      EXPECT_EQ(l.text, "reg0..11<--- -- -- -- -- -- -- -- -- -- -- --      reg16..17<--- --");
    }
    if (c.role == panel::Role::kOpen) {
      EXPECT_EQ(l.text, "Opened by a host: no");
    }
    if (c.role == panel::Role::kRequests) {
      EXPECT_EQ(l.text, "Requests: 0, 0 failed");
    }
  }
  // One register written: only its own bar and byte become known.
  EmuRecord r = {};
  r.kind = EMU_RECORD_REQUEST;
  r.code = EMU_BOARD_REQUEST_CODE;
  r.in_size = r.out_size = 3;
  r.information = 3;
  r.request[0] = 23;
  r.request[1] = 17;
  r.request[2] = 0x0E;
  virtual_board::Fold(&view, r);
  looks = panel::Show(kLayout, view, state);
  EXPECT_EQ(looks[Find(Kind::kLight, "PU10")].state, panel::kOn) << "register 17 holds 0E";
  EXPECT_EQ(looks[Find(Kind::kLight, "PU11")].state, panel::kOff);
  EXPECT_EQ(looks[Find(Kind::kLight, "PU00")].state, panel::kNotKnown);
  EXPECT_EQ(looks[Find(Kind::kLight, "W10")].state, panel::kNotKnown);
  for (const Look& l : looks) {
    if (l.text.rfind("reg0..11<-", 0) == 0) {
      EXPECT_EQ(l.text, "reg0..11<--- -- -- -- -- -- -- -- -- -- -- --      reg16..17<--- 0E");
    }
  }
}

TEST(PanelModel, SwitchesShowWhatThePortReads) {
  BoardView view = {};
  virtual_board::Plugged(&view);
  view.latch[0] = {0x81, true};
  view.latch[1] = {0x02, true};
  view.open = 2;
  view.requests = 1234;
  view.failed = 5;
  EmuBoardState state = Fresh();
  state.sources[1] = emu::FixedSource(0xF9);  // port 1's four pins: 9
  const std::vector<Look> looks = panel::Show(kLayout, view, state);
  const struct {
    const char* pin;
    int state;
    bool movable;
  } cases[] = {
      {"R00", panel::kOn, false}, {"R01", panel::kOff, false}, {"R07", panel::kOn, false},
      {"R10", panel::kOn, true},  {"R11", panel::kOff, true},  {"R12", panel::kOff, true},
      {"R13", panel::kOn, true},
  };
  for (const auto& c : cases) {
    const Look& l = looks[Find(Kind::kSwitch, c.pin)];
    EXPECT_EQ(l.state, c.state) << c.pin;
    EXPECT_EQ(l.enabled, c.movable) << c.pin;
  }
  EXPECT_EQ(looks[Find(Kind::kChoice, "Port &0 loops back")].state, panel::kOn);
  EXPECT_EQ(looks[Find(Kind::kChoice, "Port &1 loops back")].state, panel::kOff);
  EXPECT_EQ(looks[Find(Kind::kChoice, "&Plugged")].state, panel::kOn);
  state.plugged = 0;
  EXPECT_EQ(panel::Show(kLayout, view, state)[Find(Kind::kChoice, "&Plugged")].state, panel::kOff);
  for (size_t i = 0; i < looks.size(); ++i) {
    if (kLayout.controls[i].role == panel::Role::kOpen) {
      EXPECT_EQ(looks[i].text, "Opened by a host: yes, 2 handles");
    }
    if (kLayout.controls[i].role == panel::Role::kRequests) {
      EXPECT_EQ(looks[i].text, "Requests: 1234, 5 failed");
    }
  }
}

// A port that reads another port's latch follows it as a wire does: its switches cannot be moved
// and show what its reads brought (not known before one), and it does not loop back.
TEST(PanelModel, APortReadingAPortShowsWhatItsReadsBrought) {
  BoardView view = {};
  virtual_board::Plugged(&view);
  view.latch[0] = {0x0F, true};
  EmuBoardState state = Fresh();
  state.sources[1].kind = EMU_READ_PORT;  // port 1 reads port 0 shifted left by 1
  state.sources[1].port = 0;
  state.sources[1].count = 1;
  state.sources[1].ops[0] = EMU_OP_SHIFT_LEFT;
  state.sources[1].operands[0] = 1;
  std::vector<Look> looks = panel::Show(kLayout, view, state);
  for (const char* pin : {"R10", "R11", "R12", "R13"}) {
    EXPECT_EQ(looks[Find(Kind::kSwitch, pin)].state, panel::kNotKnown) << pin << " before a read";
    EXPECT_FALSE(looks[Find(Kind::kSwitch, pin)].enabled) << pin;
  }
  view.answer[1] = {0x1E, true};
  looks = panel::Show(kLayout, view, state);
  const struct {
    const char* pin;
    int state;
  } cases[] = {{"R10", panel::kOff}, {"R11", panel::kOn}, {"R12", panel::kOn}, {"R13", panel::kOn}};
  for (const auto& c : cases) {
    EXPECT_EQ(looks[Find(Kind::kSwitch, c.pin)].state, c.state) << c.pin << " after a read of 1E";
    EXPECT_FALSE(looks[Find(Kind::kSwitch, c.pin)].enabled) << c.pin;
  }
  EXPECT_EQ(looks[Find(Kind::kChoice, "Port &1 loops back")].state, panel::kOff);
}

// Touching a control is the command the same words typed make: the reader's fields, and what
// the monitor says it did.
TEST(PanelModel, TouchingMakesTheCommandOfTheTypedWords) {
  EmuBoardState fixed = Fresh();
  fixed.sources[0] = emu::FixedSource(0x04);
  fixed.sources[1] = emu::FixedSource(0xF3);
  EmuBoardState wired = Fresh();  // port 0 reads port 1, inverted
  wired.sources[0].kind = EMU_READ_PORT;
  wired.sources[0].port = 1;
  wired.sources[0].count = 1;
  wired.sources[0].ops[0] = EMU_OP_INVERT;
  EmuBoardState looping = Fresh();
  looping.latches[0] = 0x5A;
  looping.latches[1] = 0x0C;
  EmuBoardState pulled = looping;
  pulled.plugged = 0;
  const struct {
    const char* name;
    Kind kind;
    const char* control;
    int board;
    const EmuBoardState& state;
    const char* typed;  // null: touching it does nothing
  } cases[] = {
      {"the lowest switch", Kind::kSwitch, "R00", 0, fixed, "board 0 port 0 reads 0x05"},
      {"the highest switch", Kind::kSwitch, "R07", 3, fixed, "board 3 port 0 reads 0x84"},
      {"a switch that clears its bit", Kind::kSwitch, "R02", 0, fixed, "board 0 port 0 reads 0"},
      {"port 1's lowest switch", Kind::kSwitch, "R10", 0, fixed, "board 0 port 1 reads 0xF2"},
      {"port 1's highest switch", Kind::kSwitch, "R13", 15, fixed, "board 15 port 1 reads 0xFB"},
      {"a switch of a port looping back", Kind::kSwitch, "R03", 0, looping, nullptr},
      {"loop back off: the port keeps its byte", Kind::kChoice, "Port &0 loops back", 0, looping,
       "board 0 port 0 reads 0x5A"},
      {"port 1's loop back off", Kind::kChoice, "Port &1 loops back", 2, looping,
       "board 2 port 1 reads 0x0C"},
      {"loop back on", Kind::kChoice, "Port &1 loops back", 0, fixed, "board 0 port 1 loops back"},
      {"a switch of a port reading a port", Kind::kSwitch, "R00", 0, wired, nullptr},
      {"loop back on for a port reading a port", Kind::kChoice, "Port &0 loops back", 0, wired,
       "board 0 port 0 loops back"},
      {"pulling", Kind::kChoice, "&Plugged", 1, looping, "board 1 absent"},
      {"plugging back", Kind::kChoice, "&Plugged", 1, pulled, "board 1 plugged"},
      {"a light", Kind::kLight, "W00", 0, fixed, nullptr},
      {"a bar", Kind::kMeter, "IS00", 0, fixed, nullptr},
  };
  for (const auto& c : cases) {
    emu::BoardCommand got = {};
    const bool made = panel::Touch(kLayout, Find(c.kind, c.control), c.board, c.state, &got);
    ASSERT_EQ(made, c.typed != nullptr) << c.name;
    if (!c.typed) continue;
    std::vector<std::string> words;
    for (size_t at = 0, end; at != std::string::npos;
         at = end == std::string::npos ? end : end + 1) {
      end = std::string(c.typed).find(' ', at);
      words.push_back(std::string(c.typed).substr(at, end - at));
    }
    emu::BoardCommand typed = {};
    std::string error;
    ASSERT_TRUE(emu::ParseBoardCommand(words, &typed, &error)) << c.typed << ": " << error;
    EXPECT_EQ(got.kind, typed.kind) << c.name;
    EXPECT_EQ(got.board, typed.board) << c.name;
    if (typed.kind == emu::BoardCommand::kReadByte || typed.kind == emu::BoardCommand::kLoopBack) {
      EXPECT_EQ(got.port, typed.port) << c.name;
    }
    if (typed.kind == emu::BoardCommand::kReadByte) {
      EXPECT_EQ(got.byte, typed.byte) << c.name;
    }
    EXPECT_EQ(emu::Describe(got), emu::Describe(typed)) << c.name;
  }
  EXPECT_FALSE(panel::Touch(kLayout, kLayout.controls.size(), 0, fixed, nullptr));
}

bool Inside(const panel::Place& in, const panel::Place& p) {
  return p.left >= in.left && p.top >= in.top && p.left + p.width <= in.left + in.width &&
         p.top + p.height <= in.top + in.height;
}

bool Apart(const panel::Place& a, const panel::Place& b) {
  return a.left + a.width <= b.left || b.left + b.width <= a.left || a.top + a.height <= b.top ||
         b.top + b.height <= a.top;
}

// Each control within the window and within one box (below its caption), none on another,
// every pin of the pin table once, most significant left, and the access keys apart.
TEST(PanelModel, TheLayoutKeepsEachControlApartMostSignificantPinFirst) {
  const panel::Place window = {0, 0, kLayout.width, kLayout.height};
  std::vector<panel::Place> boxes;
  for (const Control& c : kLayout.controls) {
    if (c.kind == Kind::kGroup) boxes.push_back(c.place);
  }
  ASSERT_EQ(boxes.size(), 4u);
  for (size_t i = 0; i < boxes.size(); ++i) {
    EXPECT_TRUE(Inside(window, boxes[i])) << "box " << i;
    for (size_t j = i + 1; j < boxes.size(); ++j)
      EXPECT_TRUE(Apart(boxes[i], boxes[j])) << "boxes " << i << " and " << j;
  }
  bool focusable = true;
  std::set<char> keys;
  for (size_t i = 0; i < kLayout.controls.size(); ++i) {
    const Control& c = kLayout.controls[i];
    if (c.kind == Kind::kGroup) continue;
    EXPECT_TRUE(Inside(window, c.place)) << c.caption;
    int in_boxes = 0;
    for (const panel::Place& b : boxes) {
      const panel::Place inside = {b.left + 1, b.top + 16, b.width - 2, b.height - 17};
      in_boxes += Inside(inside, c.place);
      if (!Inside(inside, c.place)) {
        EXPECT_TRUE(Apart(b, c.place)) << c.caption << " on a frame";
      }
    }
    EXPECT_LE(in_boxes, 1) << c.caption;
    for (size_t j = i + 1; j < kLayout.controls.size(); ++j) {
      const Control& d = kLayout.controls[j];
      if (d.kind != Kind::kGroup) {
        EXPECT_TRUE(Apart(c.place, d.place)) << c.caption << ", " << d.caption;
      }
    }
    // The controls that take the focus come first, in tab order.
    const bool takes_focus = c.kind == Kind::kSwitch || c.kind == Kind::kChoice;
    EXPECT_TRUE(!takes_focus || focusable) << c.caption << " after one that takes no focus";
    focusable = focusable && takes_focus;
    size_t amp = c.caption.find('&');
    if (amp != std::string::npos && c.kind == Kind::kChoice) {
      EXPECT_TRUE(keys.insert(static_cast<char>(std::tolower(c.caption[amp + 1]))).second)
          << c.caption << ": its access key is taken";
    }
    if (c.kind == Kind::kChoice) {
      EXPECT_NE(amp, std::string::npos) << c.caption << ": no access key";
    }
  }
  const struct {
    Kind kind;
    pins::Group groups[2];
  } rows[] = {
      {Kind::kLight, {pins::W0, pins::W1}},
      {Kind::kLight, {pins::PU0, pins::PU1}},
      {Kind::kMeter, {pins::IS0, pins::IS1}},
      {Kind::kSwitch, {pins::R0, pins::R1}},
  };
  for (const auto& row : rows) {
    int left = -1;
    for (const pins::Group& g : row.groups) {
      for (int pin = g.count - 1; pin >= 0; --pin) {
        const std::string name = Name(g.name, pin);
        const size_t i = Find(row.kind, name);
        if (i == kLayout.controls.size()) continue;
        EXPECT_GT(kLayout.controls[i].place.left, left) << name << " is left of the pin before it";
        left = kLayout.controls[i].place.left;
      }
    }
  }
  EXPECT_EQ(panel::Title(7), "Virtual board 7");
}

}  // namespace
