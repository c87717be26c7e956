/*
 * Folds one board's log records into a BoardView and derives the pin groups from it. Plugged
 * forgets the values seen so far, Fold then applies opens, closes and requests in log order, and
 * PinsOf works out the pins on demand, so the view itself keeps the bytes as they were sent.
 */
#include "virtual-board/usbuart-emu/board_view.h"

#include "device/usb_in_out.h"

namespace virtual_board {
namespace {

constexpr uint8_t kPullUps0 = 16, kPullUps1 = 17, kLevels1 = 8;

bool WellFormed(const EmuRecord& r) {
  return r.code == EMU_BOARD_REQUEST_CODE && r.in_size == 3 && r.out_size == 3;
}

Known Low4(Known k) { return {static_cast<uint8_t>(k.value & 15), k.known}; }

// The plug-in sends register 16 as 255 - pattern and register 17 as 15 - pattern.
Known PullUps(Known k, uint8_t mask) {
  // A register 16 of 240 gives 255 - 240 = 15, so PU00 to PU03 are 1. An unknown value stays
  // marked unknown.
  return {static_cast<uint8_t>((mask - k.value) & mask), k.known};
}

}  // namespace

void Plugged(BoardView* v) {
  v->plugged = true;
  for (Known& k : v->latch)
    k = {};
  for (Known& k : v->registers)
    k = {};
  for (Known& k : v->answer)
    k = {};
}

void Unplugged(BoardView* v) { v->plugged = false; }

void Fold(BoardView* v, const EmuRecord& r) {
  switch (r.kind) {
    case EMU_RECORD_OPEN:
      // A failed open or a file id already in `live` is not counted, which keeps `open` equal to
      // the size of `live`.
      if (r.status == 0 && v->live.insert(r.file_id).second) ++v->open;
      return;
    case EMU_RECORD_CLOSE:
      if (v->live.erase(r.file_id)) --v->open;
      return;
    case EMU_RECORD_REQUEST:
      break;
    default:
      return;
  }
  ++v->requests;
  if (r.status != 0 || r.information < 3) ++v->failed;
  // A request that failed had no effect; one answered short took effect all the same.
  if (r.status != 0 || !WellFormed(r)) return;
  const uint8_t command = r.request[0], address = r.request[1], value = r.request[2];
  if (command == USB_In_Out::CmdWritePort && address < 2) {
    v->latch[address] = {value, true};
  } else if (command == USB_In_Out::CmdWriteRegister && address < EMU_REGISTER_COUNT) {
    v->registers[address] = {value, true};
  } else if (command == USB_In_Out::CmdReadPort && address < 2 && r.information >= 2) {
    // The port's byte is the second of the answer, so two bytes are enough even though such a read
    // counts as failed.
    v->answer[address] = {r.response[1], true};
  }
}

Pins PinsOf(const BoardView& v) {
  Pins p = {};
  p.w[0] = v.latch[0];
  p.w[1] = Low4(v.latch[1]);
  p.pu[0] = PullUps(v.registers[kPullUps0], 255);
  p.pu[1] = PullUps(v.registers[kPullUps1], 15);
  for (int i = 0; i < 8; ++i)
    p.is[i] = v.registers[i];
  for (int i = 0; i < 4; ++i)
    p.is[8 + i] = v.registers[kLevels1 + i];
  p.r[0] = v.answer[0];
  p.r[1] = Low4(v.answer[1]);
  return p;
}

}  // namespace virtual_board
