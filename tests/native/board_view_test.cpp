// What a board's view shows, folded from the log: the library's own requests for a table of
// input patterns come back as the component's pins (the pull-ups decoded, not their
// complement), and what never took effect stays unknown.
#include "virtual-board/usbuart-emu/board_view.h"

#include <gtest/gtest.h>

#include <string>

#include "plugin/pin_map.h"
#include "plugin/sim_cycle.h"
#include "tests/native/board_records.h"
#include "tests/native/device_fixture.h"

namespace {

using virtual_board::BoardView;
using virtual_board::Known;
using virtual_board::Pins;

// An unknown pin prints as a word that no number can match, so one string comparison checks both
// whether the value is known and what it is.
std::string Text(Known k) { return k.known ? std::to_string(k.value) : "unknown"; }

// GoogleTest refuses a suite that mixes TEST and TEST_F, so the case that needs the device fixture
// gets its own suite name, apart from the plain BoardView cases below.
class BoardViewTest : public DeviceTest {};

TEST_F(BoardViewTest, ShowsTheComponentsPinsAsItsInputsSetThem) {
  fake_kernel32::AddBoard(0);
  ExtendedValue area[cycle::kInstanceAreaSlots] = {};
  cycle::SimStart(area);
  BoardView view = {};
  virtual_board::Plugged(&view);
  for (const pin_patterns::Pattern& p : pin_patterns::kPatterns) {
    // The area and the view carry over from one pattern to the next, so each step has to replace
    // the pins that the previous pattern left behind.
    StepAndFold(p, area, &view);
    const Pins got = virtual_board::PinsOf(view);
    for (int g = 0; g < 2; ++g) {
      EXPECT_EQ(Text(got.w[g]), std::to_string(p.w[g])) << p.name << ": W" << g;
      EXPECT_EQ(Text(got.pu[g]), std::to_string(p.pu[g])) << p.name << ": PU" << g;
      // The pattern table has no expected R of its own: a looped-back port has to read the W
      // written in the same pattern.
      EXPECT_EQ(Text(got.r[g]), std::to_string(p.w[g])) << p.name << ": R" << g << " loops back";
    }
    for (int i = 0; i < 12; ++i)
      EXPECT_EQ(Text(got.is[i]), std::to_string(p.is[i])) << p.name << ": IS level " << i;
  }
  cycle::SimStop(area);
}

TEST(BoardView, WhatNeverTookEffectIsUnknown) {
  // The response is filled in whole whatever the outcome, so only status and information tell the
  // fold how much of it counts. Information is the number of bytes that came back, out of the 3
  // asked for.
  auto request = [](uint8_t command, uint8_t address, uint8_t value, int32_t status,
                    uint32_t information) {
    EmuRecord r = {};
    r.kind = EMU_RECORD_REQUEST;
    r.code = EMU_BOARD_REQUEST_CODE;
    r.in_size = r.out_size = 3;
    r.request[0] = command;
    r.request[1] = address;
    r.request[2] = value;
    r.response[0] = command;
    // A read carries its byte in the second place of the response, so an answer with information 1
    // stops just before it.
    r.response[1] = command == 20 ? 0x33 : address;
    r.status = status;
    r.information = information;
    return r;
  };
  const int32_t kFailed = static_cast<int32_t>(0xC0000185);
  BoardView v = {};
  virtual_board::Plugged(&v);
  virtual_board::Fold(&v, request(21, 0, 0x5A, kFailed, 0));  // failed: no effect
  virtual_board::Fold(&v, request(23, 3, 0x80, 0, 1));        // short: took effect
  virtual_board::Fold(&v, request(20, 0, 0, 0, 1));           // short: no byte came back
  virtual_board::Fold(&v, request(20, 1, 0, 0, 3));           // brought its byte
  Pins p = virtual_board::PinsOf(v);
  EXPECT_EQ(Text(p.w[0]), "unknown") << "a failed write";
  EXPECT_EQ(Text(p.is[3]), "128") << "a write answered short";
  EXPECT_EQ(Text(p.is[4]), "unknown") << "never written";
  EXPECT_EQ(Text(p.pu[0]), "unknown") << "never written, not 255";
  EXPECT_EQ(Text(p.r[0]), "unknown") << "a read that brought no byte";
  // Both halves of 0x33 are 3, so four pins give 3, where the whole byte would give 51.
  EXPECT_EQ(Text(p.r[1]), "3") << "port 1's four pins of 0x33";
  EXPECT_EQ(v.requests, 4u);
  // The error status and the two short answers count as failed, even though the short write took
  // effect; only the last request came back whole.
  EXPECT_EQ(v.failed, 3u);
  virtual_board::Plugged(&v);
  EXPECT_EQ(Text(virtual_board::PinsOf(v).is[3]), "unknown") << "plugged again";
}

TEST(BoardView, CountsTheHandlesOpenNow) {
  auto record = [](uint16_t kind, uint32_t file, int32_t status) {
    EmuRecord r = {};
    r.kind = kind;
    r.file_id = file;
    r.status = status;
    return r;
  };
  BoardView v = {};
  virtual_board::Fold(&v, record(EMU_RECORD_OPEN, 1, 0));
  virtual_board::Fold(&v, record(EMU_RECORD_OPEN, 2, static_cast<int32_t>(0xC000009D)));
  EXPECT_EQ(v.open, 1u) << "an open that failed is no handle";
  // This close succeeds, so its status alone can't show that handle 2 was never counted.
  // Subtracting one for every close would give 0 here, while handle 1 is still open.
  virtual_board::Fold(&v, record(EMU_RECORD_CLOSE, 2, 0));
  EXPECT_EQ(v.open, 1u) << "the close of the handle whose open failed";
  virtual_board::Fold(&v, record(EMU_RECORD_CLOSE, 1, 0));
  EXPECT_EQ(v.open, 0u);
}

}  // namespace
