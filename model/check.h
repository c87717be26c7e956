// The one step checker: what the library did in one entry-point call, as a harness saw it (the
// calls that reached the driver, and the arrays afterwards), against what the model of a step
// predicts. Every harness uses it: the reference host with the emulated board's log, the soak
// test under Wine, and the fuzzer, whose kernel stands in for the driver. Each check returns its
// differences, one line each and each naming what differs; none when all is as predicted.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "model/step.h"
#include "model/values.h"

namespace model {

constexpr uint32_t kInvalid = 0xFFFFFFFF;  // INVALID_HANDLE_VALUE

// What the library keeps from one call to the next, shared by all its components, as the model
// follows it.
struct Library {
  uint8_t value_byte = 0;       // byte 2 of the request buffer: the latest write's value byte
  uint8_t response[3] = {};     // the response buffer: the latest answer delivered, from any board
  std::vector<uint32_t> owned;  // the handles it opened and has not closed

  bool Owns(uint32_t handle) const;
};

// One call that reached the driver. A harness fills in what it can see; -1 marks an argument it
// cannot see (under Wine, a driver learns neither the desired access nor the disposition).
struct Seen {
  enum Kind { kOpen, kRequest, kClose, kOther };  // kOther: a read, a write or such, never ours
  Kind kind;
  uint32_t handle;  // the handle the call names; for an open, the one it returned (kInvalid)

  // kOpen: CreateFileA's arguments.
  std::string name;
  int64_t access = -1, share = -1, disposition = -1, flags = -1;
  int security_attributes = -1;  // 1 when some were passed (the handle is inheritable)

  // kRequest: DeviceIoControl's arguments and what reached the caller's answer buffer.
  int64_t code = -1, in_size = -1, out_size = -1;
  int overlapped = -1;  // 1 when an OVERLAPPED was passed
  uint8_t request[3] = {};
  uint32_t delivered = 0;  // answer bytes copied into the caller's buffer: 0 when it failed
  uint8_t answer[3] = {};

  int major = -1;  // kOther: the driver's major function code

  static Seen Open(const std::string& name, uint32_t handle);
  static Seen Request(uint32_t handle, const uint8_t request[3], uint32_t delivered,
                      const uint8_t answer[3]);
  // The same with every argument, for a harness that stands in for Windows and sees them all.
  static Seen Open(const std::string& name, uint32_t handle, uint32_t access, uint32_t share,
                   uint32_t disposition, uint32_t flags, const void* security_attributes);
  static Seen Request(uint32_t handle, const uint8_t request[3], uint32_t delivered,
                      const uint8_t answer[3], uint32_t code, uint32_t in_size, uint32_t out_size,
                      const void* overlapped);
  static Seen Close(uint32_t handle);
};

// One call's arrays. `area_before` and `area` hold `slots` slots (at least kAreaSlots), the
// inputs kInputs values; `outputs` holds `output_slots` (at least kOutputs), filled with
// `unwritten` before the call.
struct Arrays {
  const Value* area_before;
  const Value* area;
  int slots;
  const Value* inputs_before;
  const Value* inputs;
  const Value* outputs;
  int output_slots;
  Value unwritten;
};

// SimStart. `reaches` says whether an open of board `number` reaches the driver at all (under
// Wine an absent board has no name, so its open ends in the object manager).
std::vector<std::string> CheckStart(const Arrays& a, const std::vector<Seen>& seen,
                                    const std::function<bool(int64_t number)>& reaches,
                                    Library* library);

// Calculate: the predicted requests reach the driver in stage order through the component's
// handle when the library owns it, and nothing otherwise; the area and all the outputs follow,
// the outputs from the answers the driver delivered (or the response buffer as it stood).
std::vector<std::string> CheckStep(const Arrays& a, const std::vector<Seen>& seen,
                                   Library* library);

// SimStop: the component's handle is closed when the library owns it, and nothing otherwise;
// no slot changes.
std::vector<std::string> CheckStop(const Arrays& a, const std::vector<Seen>& seen,
                                   Library* library);

// "20 0 9": a request's bytes, for messages.
std::string RequestText(const uint8_t request[3]);
std::string Describe(const Seen& s);

}  // namespace model
