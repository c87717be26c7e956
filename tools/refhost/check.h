// The reference host checks every call it makes against the model of a step: what the board's
// log shows and what the plug-in left in its arrays must be what the rules predict.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "emulator/protocol.h"
#include "model/step.h"

namespace refhost {

// What the host knows of a component's board.
struct Link {
  bool open;  // SimStart in this process opened a board and SimStop has not closed it yet
  int board;
  uint32_t file_id;  // the driver's id for the plug-in's handle
};

// Bytes the plug-in carries over from one request to the next, whatever component or board.
struct Carried {
  uint8_t value_byte;   // the latest write's value byte, which reads carry along
  uint8_t last_answer;  // byte 1 of the latest answer from any board: what a failed read returns
};

// Each check returns its findings, one line each; none when all is as predicted. `area_before`
// and `area_after` hold `slots` slots.

// SimStart opens the board its DeviceNumber rounds to, when that board is plugged.
std::vector<std::string> CheckStart(const model::Value* area_before, const model::Value* area_after,
                                    int slots, const std::vector<EmuRecord>& records,
                                    const bool* plugged, Link* link);

// One Calculate: the requests (none unless the link is open), the area and the 12 outputs.
std::vector<std::string> CheckStep(const model::Value* inputs, const model::Value* area_before,
                                   const model::Value* area_after, int slots,
                                   const model::Value* outputs,
                                   const std::vector<EmuRecord>& records, const Link& link,
                                   Carried* carried);

// SimStop closes the link's handle, and nothing when it has none; it writes no slot.
std::vector<std::string> CheckStop(const model::Value* area_before, const model::Value* area_after,
                                   int slots, const std::vector<EmuRecord>& records, Link* link);

// The value DeviceHandle holds for `handle`.
model::Value HandleValue(uint32_t handle);

}  // namespace refhost
