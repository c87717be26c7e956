/*
 * Predicts with the model what a SimStart, Calculate or SimStop should do, and compares that with
 * the driver's records and the component's arrays. CheckStart fills the Link that CheckStep and
 * CheckStop use to know which board and file to expect. Carried has to pass through the CheckStep
 * calls in the order they were made, because one step's answers can show up in a later step's
 * outputs. Differences are collected as text, and checking goes on after the first one.
 */
#include "tools/refhost/check.h"

#include <cstdio>
#include <cstring>

#include "emulator/emu_client.h"
#include "model/values.h"
#include "tools/refhost/trace.h"

namespace refhost {
namespace {

// Calculate's effect on the area is predicted for slots 0 to 40; the slots from 41 on must keep
// their old values.
constexpr int kModelSlots = 41;
constexpr int kDeviceHandle = 30;
constexpr int kOutputs = 12;
constexpr uint8_t kRead = 20;

// Compares slots `first` up to but not including `end`.
void CompareSlots(const model::Value* got, const model::Value* want, int first, int end,
                  const char* what, std::vector<std::string>* findings) {
  for (int k = first; k < end; ++k) {
    if (!Same(got[k], want[k])) {
      findings->push_back(std::string(what) + ": slot " + std::to_string(k) + " holds " +
                          Hex(got[k]) + ", expected " + Hex(want[k]));
    }
  }
}

// Reports the records from index `from` on; the callers pass the number they have accounted for.
void Unexpected(const std::vector<EmuRecord>& records, size_t from, const char* what,
                std::vector<std::string>* findings) {
  for (size_t i = from; i < records.size(); ++i)
    findings->push_back(std::string(what) + ": unexpected " + emu::Describe(records[i]));
}

}  // namespace

model::Value HandleValue(uint32_t handle) { return model::Store(static_cast<long double>(handle)); }

std::vector<std::string> CheckStart(const model::Value* area_before, const model::Value* area_after,
                                    int slots, const std::vector<EmuRecord>& records,
                                    const bool* plugged, Link* link) {
  std::vector<std::string> findings;
  // The prediction starts as a copy of the area before the call, so a slot the model leaves alone
  // is expected unchanged.
  std::vector<model::Value> want(area_before, area_before + slots);
  int64_t board = model::Start(want.data());
  // The range is tested before `plugged` is indexed, since the number comes from the component's
  // own slot.
  bool opens = board >= 0 && board < EMU_BOARD_COUNT && plugged[board];
  *link = Link();
  size_t used = 0;
  if (opens) {
    const EmuRecord* r = records.empty() ? nullptr : &records[0];
    if (r && r->kind == EMU_RECORD_OPEN && r->board == board && r->status == 0) {
      *link = {true, static_cast<int>(board), r->file_id};
      used = 1;
    } else {
      findings.push_back("SimStart: board " + std::to_string(board) + " was not opened");
    }
    // Windows chooses the handle's number, so it cannot be predicted. It is read from the area and
    // stored again, which still checks the form in which the slot holds it.
    uint32_t handle = static_cast<uint32_t>(model::Round(model::Load(area_after[kDeviceHandle])));
    want[kDeviceHandle] = HandleValue(handle);
    if (handle == 0xFFFFFFFF) findings.push_back("SimStart: DeviceHandle says the open failed");
  } else {
    // With no board to open, the slot must hold INVALID_HANDLE_VALUE's low 32 bits as a number,
    // 4294967295.
    want[kDeviceHandle] = HandleValue(0xFFFFFFFF);
  }
  Unexpected(records, used, "SimStart", &findings);
  CompareSlots(area_after, want.data(), 0, slots, "SimStart", &findings);
  return findings;
}

std::vector<std::string> CheckStep(const model::Value* inputs, const model::Value* area_before,
                                   const model::Value* area_after, int slots,
                                   const model::Value* outputs,
                                   const std::vector<EmuRecord>& records, const Link& link,
                                   Carried* carried) {
  std::vector<std::string> findings;
  model::Step step = model::Calculate(inputs, area_before, &carried->value_byte);
  // Without an open link no request may reach a board, even though the model lists some.
  const size_t expected = link.open ? step.requests.size() : 0;
  // Both ports start from the last answer, which stands for a port that gets no read in this step.
  uint8_t port[2] = {carried->last_answer, carried->last_answer};
  for (size_t i = 0; i < records.size(); ++i) {
    const EmuRecord& r = records[i];
    if (i < expected) {
      const uint8_t* want = step.requests[i].bytes;
      if (r.kind != EMU_RECORD_REQUEST || r.board != link.board || r.file_id != link.file_id ||
          r.code != EMU_BOARD_REQUEST_CODE || r.in_size != 3 || r.out_size != 3 ||
          std::memcmp(r.request, want, 3) != 0) {
        findings.push_back("request " + std::to_string(i + 1) + ": expected " +
                           DescribeRequest(want) + " on board " + std::to_string(link.board) +
                           ", got " + emu::Describe(r));
      }
    }
    if (r.kind != EMU_RECORD_REQUEST) continue;
    // What reaches the plug-in's answer buffer: the answer's byte 1, when it came back.
    if (r.status == 0 && r.information >= 2) carried->last_answer = r.response[1];
    // This follows the update above, so a read that succeeded gives its own answer and a failed
    // one the answer before it. If the last answer was 0x5A and the read of port 0 fails, port 0
    // is expected to show 0x5A.
    if (r.request[0] == kRead && r.request[1] < 2) port[r.request[1]] = carried->last_answer;
  }
  if (records.size() < expected) {
    findings.push_back(std::to_string(expected - records.size()) + " of " +
                       std::to_string(expected) + " requests did not reach the board");
  }
  // When fewer records came than expected, this starts past the end and adds nothing.
  Unexpected(records, expected, "Calculate", &findings);

  CompareSlots(area_after, step.area, 0, kModelSlots, "Calculate", &findings);
  CompareSlots(area_after, area_before, kModelSlots, slots, "Calculate", &findings);
  model::Value want[kOutputs];
  // The expected outputs come from the bytes gathered from the log, not from the area.
  model::Outputs(port[0], port[1], want);
  for (int i = 0; i < kOutputs; ++i) {
    if (!Same(outputs[i], want[i])) {
      findings.push_back("output " + std::to_string(i) + " is " + Hex(outputs[i]) + ", expected " +
                         Hex(want[i]));
    }
  }
  return findings;
}

std::vector<std::string> CheckStop(const model::Value* area_before, const model::Value* area_after,
                                   int slots, const std::vector<EmuRecord>& records, Link* link) {
  std::vector<std::string> findings;
  size_t used = 0;
  if (link->open) {
    if (!records.empty() && records[0].kind == EMU_RECORD_CLOSE &&
        records[0].file_id == link->file_id) {
      used = 1;
    } else {
      findings.push_back("SimStop: board " + std::to_string(link->board) + " was not closed");
    }
    // The link counts as closed even after a missing close, so a second SimStop is expected to
    // close nothing.
    link->open = false;
  }
  Unexpected(records, used, "SimStop", &findings);
  CompareSlots(area_after, area_before, 0, slots, "SimStop", &findings);
  return findings;
}

}  // namespace refhost
