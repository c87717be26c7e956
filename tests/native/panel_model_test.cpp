// What a board's window on the front panel shows and does, as its portable model says: the
// library's own requests for a table of input patterns come back on the lights and bars named
// after the pins that set them; what was never written (or read) shows as such; the switches
// show what the port reads; a short pulse stays on the screen as a logic probe's lamp stretches
// it; touching a control makes the board command that the same typed words make; the windows of
// several boards each show on a screen that holds them; and the layout keeps every control
// apart, inside its box, most significant pin first.
#include "virtual-board/usbuart-emu/panel_model.h"

#include <gtest/gtest.h>

#include <map>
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

// Built once and shared by the tests below. Show returns its looks in the order of
// kLayout.controls, so the index that Find gives for a control is also the index of its look.
const panel::Layout kLayout = panel::MakeLayout();

int MulDiv(int pixels, int dpi) {
  return (pixels * dpi + panel::kLayoutDpi / 2) / panel::kLayoutDpi;
}

// The control of `kind` named `name`; the test fails when there is not exactly one.
size_t Find(Kind kind, const std::string& name) {
  // Starting at the size makes a missing name come back as one past the last control; with
  // duplicates the last match is returned. The layout test looks for that value before it indexes.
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
  // Zeroing does the work: read_fixed at 0 means that a port loops back, and both latches hold 0.
  // Tests that need a fixed reading set read_fixed and read_bytes themselves.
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
  // This state is not updated: its latches stay 0 while the patterns change the view. A switch
  // that shows on below can only have that from the view's record of what was written.
  const EmuBoardState state = Fresh();
  for (const pin_patterns::Pattern& p : pin_patterns::kPatterns) {
    // The same view and area are carried from pattern to pattern, so a pin that the last pattern
    // set and this one clears must be seen to go off again.
    StepAndFold(p, area, &view);
    const std::vector<Look> looks = panel::Show(kLayout, view, state);
    for (int g = 0; g < 2; ++g) {
      const char* w = g ? "W1" : "W0";
      const char* pu = g ? "PU1" : "PU0";
      const char* is = g ? "IS1" : "IS0";
      const char* r = g ? "R1" : "R0";
      for (int i = 0; i < (g ? 4 : 8); ++i) {
        // Shift binds tighter than &, so this is bit i of the group: with w[0] = 0x5A and i = 1,
        // 0x2D & 1 gives 1. The levels lie in one array of twelve, port 1's from index 8, so IS13
        // is is[11].
        const int w_on = p.w[g] >> i & 1, pu_on = p.pu[g] >> i & 1, level = p.is[8 * g + i];
        const Look& wl = looks[Find(Kind::kLight, Name(w, i))];
        EXPECT_EQ(wl.state, w_on) << p.name << ": " << Name(w, i);
        EXPECT_EQ(wl.text, Name(w, i) + (w_on ? " on" : " off")) << p.name;
        const Look& pl = looks[Find(Kind::kLight, Name(pu, i))];
        // The register holds the pins inverted: PU10 alone on is 0x0E in register 17, as the next
        // test writes it. The light must follow the pin, so a 0 bit in the register lights it.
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
    if (c.role == panel::Role::kNotRead) {
      EXPECT_EQ(l.text, "not read since plugged") << "port " << c.group;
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

EmuRecord PortRequest(uint8_t command, uint8_t port, uint8_t byte) {
  EmuRecord r = {};
  r.kind = EMU_RECORD_REQUEST;
  r.code = EMU_BOARD_REQUEST_CODE;
  r.in_size = r.out_size = 3;
  r.information = 3;
  r.request[0] = r.response[0] = command;
  r.request[1] = port;
  r.request[2] = command == 20 ? 0 : byte;  // a write's byte
  r.response[1] = command == 20 ? byte : port;
  return r;
}
EmuRecord Write(uint8_t port, uint8_t byte) { return PortRequest(21, port, byte); }
EmuRecord ReadBack(uint8_t port, uint8_t byte) { return PortRequest(20, port, byte); }

// The switches show what the port reads: a port that follows the host (loops back) what its
// last read brought, dimmed, and before any read no switch but words that say so; a port that
// reads a byte set for it that byte, movable. The raw bytes say what was written and what the
// reads brought, also while a port reads a byte set for it.
TEST(PanelModel, SwitchesShowWhatThePortReads) {
  struct Reads {
    uint8_t fixed0, byte0, fixed1, byte1;  // what the driver says each port reads
  };
  const Reads fixed1 = {0, 0, 1, 0xF9};  // port 1 reads F9: its four pins 9
  const struct {
    const char* name;
    std::vector<EmuRecord> records;  // since the board was plugged
    Reads reads;
    const char* r0;  // R07 ... R00: 1, 0, or - for no switch shown; then "dimmed" or "movable"
    const char* r1;
    const char* raw;
  } cases[] = {
      {"nothing read yet",
       {},
       {},
       "-------- dimmed",
       "---- dimmed",
       "port0<---  port0->--      port1<---  port1->--"},
      {"a fresh board read, nothing written: it reads 00",
       {ReadBack(0, 0x00), ReadBack(1, 0x00)},
       {},
       "00000000 dimmed",
       "0000 dimmed",
       "port0<---  port0->00      port1<---  port1->00"},
      {"written, not read since: what the last read brought",
       {ReadBack(0, 0x00), Write(0, 0x5A)},
       {},
       "00000000 dimmed",
       "---- dimmed",
       "port0<-5A  port0->00      port1<---  port1->--"},
      {"written and read back",
       {Write(0, 0x81), ReadBack(0, 0x81), Write(1, 0x02), ReadBack(1, 0x02)},
       {},
       "10000001 dimmed",
       "0010 dimmed",
       "port0<-81  port0->81      port1<-02  port1->02"},
      {"port 1 reads a byte set for it, before any read",
       {Write(1, 0x02)},
       fixed1,
       "-------- dimmed",
       "1001 movable",
       "port0<---  port0->--      port1<-02  port1->--"},
      {"port 1 reads a byte set for it, read",
       {Write(1, 0x02), ReadBack(1, 0xF9)},
       fixed1,
       "-------- dimmed",
       "1001 movable",
       "port0<---  port0->--      port1<-02  port1->F9"},
      {"both ports set",
       {Write(0, 0x5A), ReadBack(0, 0xA5)},
       {1, 0xA5, 1, 0x0C},
       "10100101 movable",
       "1100 movable",
       "port0<-5A  port0->A5      port1<---  port1->--"},
  };
  for (const auto& c : cases) {
    BoardView view = {};
    virtual_board::Plugged(&view);
    for (const EmuRecord& r : c.records)
      virtual_board::Fold(&view, r);
    EmuBoardState state = Fresh();
    state.latches[0] = 0x33;  // the driver's own, which a looping port would read next
    if (c.reads.fixed0) state.sources[0] = emu::FixedSource(c.reads.byte0);
    if (c.reads.fixed1) state.sources[1] = emu::FixedSource(c.reads.byte1);
    const std::vector<Look> looks = panel::Show(kLayout, view, state);
    for (int g = 0; g < 2; ++g) {
      std::string shown;
      bool movable = false;
      for (int pin = g ? 3 : 7; pin >= 0; --pin) {
        const Look& l = looks[Find(Kind::kSwitch, Name(g ? "R1" : "R0", pin))];
        shown += l.state == panel::kNotKnown ? '-' : static_cast<char>('0' + l.state);
        movable = l.enabled;
      }
      shown += movable ? " movable" : " dimmed";
      EXPECT_EQ(shown, g ? c.r1 : c.r0) << c.name << ": port " << g;
      for (size_t i = 0; i < kLayout.controls.size(); ++i) {
        const Control& k = kLayout.controls[i];
        if (k.role == panel::Role::kNotRead && k.group == g) {
          EXPECT_EQ(looks[i].text, shown[0] == '-' && !movable ? "not read since plugged" : "")
              << c.name << ": port " << g << "'s words in place of its switches";
        }
      }
    }
    for (size_t i = 0; i < kLayout.controls.size(); ++i) {
      if (kLayout.controls[i].role == panel::Role::kRawPorts) {
        EXPECT_EQ(looks[i].text, c.raw) << c.name;
      }
    }
    EXPECT_EQ(looks[Find(Kind::kChoice, "Port &0 loops back")].state,
              c.reads.fixed0 ? panel::kOff : panel::kOn)
        << c.name;
    EXPECT_EQ(looks[Find(Kind::kChoice, "Port &1 loops back")].state,
              c.reads.fixed1 ? panel::kOff : panel::kOn)
        << c.name;
  }
  BoardView view = {};
  virtual_board::Plugged(&view);
  view.open = 2;
  view.requests = 1234;
  view.failed = 5;
  EmuBoardState state = Fresh();
  EXPECT_EQ(panel::Show(kLayout, view, state)[Find(Kind::kChoice, "&Plugged")].state, panel::kOn);
  state.plugged = 0;
  const std::vector<Look> looks = panel::Show(kLayout, view, state);
  EXPECT_EQ(looks[Find(Kind::kChoice, "&Plugged")].state, panel::kOff);
  for (size_t i = 0; i < looks.size(); ++i) {
    if (kLayout.controls[i].role == panel::Role::kOpen) {
      EXPECT_EQ(looks[i].text, "Opened by a host: yes, 2 handles");
    }
    if (kLayout.controls[i].role == panel::Role::kRequests) {
      EXPECT_EQ(looks[i].text, "Requests: 1234, 5 failed");
    }
  }
}

// A change stays on the screen for at least kHoldMs, as a logic probe's lamp stretches a pulse,
// and what came meanwhile follows it then: a pulse of a millisecond between two redraws lights
// its lamp for 100 ms, two pulses on two pins both show, a number shows only values the host
// wrote, and a change after a quiet while shows at once. The window redraws every 10 ms here.
TEST(PanelModel, AShortPulseStaysOnTheScreenAsAProbesLampStretchesIt) {
  struct Event {
    uint32_t ms;
    EmuRecord record;
  };
  auto level = [](uint8_t value) { return PortRequest(23, 3, value); };
  const struct {
    const char* name;
    std::vector<Event> events;                            // the host's, the first at 1000 ms
    const char* control;                                  // a light's or a bar's name
    std::vector<std::pair<uint32_t, std::string>> shows;  // from that time on (a redraw's)
  } cases[] = {
      {"a pulse of 1 ms",
       {{1000, Write(0, 0x00)}, {1500, Write(0, 0x01)}, {1501, Write(0, 0x00)}},
       "W00",
       {{1490, "off"}, {1500, "on"}, {1590, "on"}, {1600, "off"}, {2000, "off"}}},
      {"a pulse on W03 while W05 holds",
       {{1000, Write(0, 0x20)}, {1500, Write(0, 0x28)}, {1501, Write(0, 0x20)}},
       "W03",
       {{1500, "on"}, {1590, "on"}, {1600, "off"}}},
      {"the neighbour's pulse a little later, in the same redraw",
       {{1000, Write(0, 0x00)},
        {1500, Write(0, 0x01)},
        {1501, Write(0, 0x00)},
        {1504, Write(0, 0x02)},
        {1505, Write(0, 0x00)}},
       "W01",
       {{1500, "off"}, {1510, "on"}, {1600, "on"}, {1610, "off"}}},
      {"a pin that toggles every millisecond ends as it last was",
       {{1000, Write(0, 0x00)},
        {1500, Write(0, 0x01)},
        {1501, Write(0, 0x00)},
        {1502, Write(0, 0x01)},
        {1503, Write(0, 0x00)},
        {1504, Write(0, 0x01)}},
       "W00",
       {{1500, "on"}, {1600, "on"}, {2000, "on"}}},
      {"a pull-up pulse, the register's complement",
       {{1000, PortRequest(23, 16, 0xFF)},
        {1500, PortRequest(23, 16, 0xFE)},
        {1501, PortRequest(23, 16, 0xFF)}},
       "PU00",
       {{1490, "off"}, {1500, "on"}, {1590, "on"}, {1600, "off"}}},
      {"a read's pulse on a switch",
       {{1000, ReadBack(0, 0x00)}, {1500, ReadBack(0, 0x80)}, {1501, ReadBack(0, 0x00)}},
       "R07",
       {{1500, "on"}, {1590, "on"}, {1600, "off"}}},
      {"a level's values, never a mix",
       {{1000, level(0x0F)}, {1500, level(0x10)}, {1501, level(0x1F)}, {1502, level(0x01)}},
       "IS03",
       {{1490, "15"}, {1500, "16"}, {1590, "16"}, {1600, "1"}}},
      {"a change after a quiet while shows at once",
       {{1000, Write(1, 0x00)}, {1733, Write(1, 0x01)}},
       "W10",
       {{1730, "off"}, {1733, "on"}}},
  };
  for (const auto& c : cases) {
    BoardView view = {};
    virtual_board::Plugged(&view);
    panel::Shown shown = {};
    panel::Follow(&shown, view, 900);
    const EmuBoardState state = Fresh();
    size_t next = 0;
    uint32_t due = 0;  // the window's timer
    std::map<uint32_t, std::string> seen;
    for (uint32_t ms = 1000; ms <= 2100; ++ms) {
      for (; next < c.events.size() && c.events[next].ms <= ms; ++next) {
        virtual_board::Fold(&view, c.events[next].record);
        panel::Follow(&shown, view, ms);
      }
      // A redraw every 10 ms, and when the window's timer is due.
      if (ms % 10 == 0 || ms == due) {
        const uint32_t wait = panel::Release(&shown, ms);
        due = wait ? ms + wait : 0;
        const std::vector<Look> looks = panel::Show(kLayout, view, shown, state);
        const size_t light = std::string(c.control).rfind("IS", 0) == 0
                                 ? Find(Kind::kMeter, c.control)
                             : c.control[0] == 'R' ? Find(Kind::kSwitch, c.control)
                                                   : Find(Kind::kLight, c.control);
        const Look& l = looks[light];
        seen[ms] = c.control[0] == 'I'      ? std::to_string(l.state)
                   : l.state == panel::kOn  ? "on"
                   : l.state == panel::kOff ? "off"
                                            : "not known";
      }
    }
    for (const auto& [from, value] : c.shows) {
      const auto at = seen.lower_bound(from);
      ASSERT_NE(at, seen.end()) << c.name;
      EXPECT_EQ(at->second, value) << c.name << ": at " << at->first << " ms";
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

// A place ends before left + width, so neighbours that share an edge are apart: one at 0 with
// width 10 and one at 10 don't overlap. Being clear in one direction is enough.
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
      // The words in place of a port's switches show only while they hide.
      const bool in_turn =
          c.kind == Kind::kSwitch && d.role == panel::Role::kNotRead && c.group == d.group;
      if (d.kind != Kind::kGroup && !in_turn) {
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

// Several boards' windows: side by side, then in rows, each whole and none on another, on a
// screen that holds them, at 96 and 144 dpi; on one that does not, spread over it with every
// title bar showing.
TEST(PanelModel, WindowsGoSideBySideThenInRows) {
  // The window with its frame at each resolution: the client area, the borders and the title.
  auto frame = [](int dpi) {
    return panel::Point{MulDiv(kLayout.width, dpi) + 2 * MulDiv(3, dpi),
                        MulDiv(kLayout.height, dpi) + MulDiv(22, dpi) + 2 * MulDiv(3, dpi)};
  };
  const struct {
    const char* name;
    int dpi, count, width, height;
    std::vector<panel::Point> places;  // empty: none on another is enough
  } cases[] = {
      {"one", 96, 1, 1920, 1040, {{8, 8}}},
      {"two at 96 dpi", 96, 2, 1920, 1040, {{8, 8}, {566, 8}}},
      {"three side by side", 96, 3, 1920, 1040, {{8, 8}, {566, 8}, {1124, 8}}},
      {"then a row below", 96, 4, 1920, 1040, {{8, 8}, {566, 8}, {1124, 8}, {8, 468}}},
      {"six", 96, 6, 1920, 1040, {}},
      {"two at 144 dpi", 144, 2, 1920, 1040, {{8, 8}, {842, 8}}},
      {"four at 144 dpi on a large screen", 144, 4, 2560, 1400, {}},
      {"sixteen at 96 dpi on a large screen", 96, 16, 4000, 2200, {}},
  };
  for (const auto& c : cases) {
    const panel::Point size = frame(c.dpi);
    const std::vector<panel::Point> p =
        panel::Places(c.count, 0, 0, c.width, c.height, size.x, size.y, 8, 24);
    ASSERT_EQ(p.size(), static_cast<size_t>(c.count)) << c.name;
    if (!c.places.empty()) {
      for (size_t i = 0; i < p.size(); ++i) {
        EXPECT_EQ(p[i].x, c.places[i].x) << c.name << ": window " << i;
        EXPECT_EQ(p[i].y, c.places[i].y) << c.name << ": window " << i;
      }
    }
    for (size_t i = 0; i < p.size(); ++i) {
      const panel::Place a = {p[i].x, p[i].y, size.x, size.y};
      EXPECT_TRUE(Inside(panel::Place{0, 0, c.width, c.height}, a)) << c.name << ": window " << i;
      for (size_t j = i + 1; j < p.size(); ++j) {
        EXPECT_TRUE(Apart(a, panel::Place{p[j].x, p[j].y, size.x, size.y}))
            << c.name << ": windows " << i << " and " << j;
      }
    }
  }
  // Too many for the screen: cascading over it, the first at the bottom right and each after it
  // up and to the left by at least a step, within the screen where the step lets them, so that
  // the start of each title bar shows beside the window before it, which is in front.
  const struct {
    const char* name;
    int dpi, count, width, height;
  } crowded[] = {
      {"two at 96 dpi on 1024 by 768", 96, 2, 1024, 768},
      {"two at 144 dpi on 1024 by 768", 144, 2, 1024, 768},
      {"sixteen at 144 dpi on 1920 by 1040", 144, 16, 1920, 1040},
  };
  for (const auto& c : crowded) {
    const panel::Point size = frame(c.dpi);
    const std::vector<panel::Point> p =
        panel::Places(c.count, 0, 0, c.width, c.height, size.x, size.y, 8, 24);
    ASSERT_EQ(p.size(), static_cast<size_t>(c.count)) << c.name;
    EXPECT_EQ(p.back().x, 8) << c.name;
    EXPECT_EQ(p.back().y, 8) << c.name;
    for (size_t i = 1; i < p.size(); ++i) {
      EXPECT_GE(p[i - 1].x - p[i].x, 24) << c.name << ": window " << i;
      EXPECT_GE(p[i - 1].y, p[i].y) << c.name << ": window " << i;
      EXPECT_LE(p[i - 1].y + size.y, std::max(c.height, size.y + 8)) << c.name << ": window " << i;
    }
    EXPECT_LE(p[0].x + size.x, std::max(c.width, size.x + 8 + 24 * (c.count - 1))) << c.name;
  }
}

TEST(PanelModel, AWindowIsAskedForAgainInWords) {
  const struct {
    const char* line;
    bool asks;
    int board;
  } cases[] = {
      {"board 3 window", true, 3},
      {"  board 0   window  ", true, 0},
      {"board 15 window # back", true, 15},
      {"board 16 window", true, -1},
      {"board x window", true, -1},
      {"board 0 windows", false, 0},
      {"board 0", false, 0},
      {"board 0 window now", false, 0},
      {"# board 0 window", false, 0},
      {"board 0 plugged", false, 0},
  };
  for (const auto& c : cases) {
    const std::string line = c.line;
    int board = 99;
    EXPECT_EQ(panel::AsksForWindow(std::u32string(line.begin(), line.end()), &board), c.asks)
        << c.line;
    if (c.asks) {
      EXPECT_EQ(board, c.board) << c.line;
    }
  }
}

}  // namespace
