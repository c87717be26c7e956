/*
 * Checks what a library did in its start, calculate and stop calls against what the model works
 * out for the same starting memory. Each check takes the recorded driver calls (Seen) and the
 * arrays before and after, and returns its findings as text, so an empty list means agreement. The
 * checks share a Library, which carries the owned handles, the response buffer and the value byte
 * from one call to the next. They must therefore run once for each call, in the order the calls
 * were made.
 */
#include "model/check.h"

#include <algorithm>
#include <cstdio>

namespace model {
namespace {

// The open, exactly: write access alone, write sharing, no security attributes (so no child
// process inherits the handle), the device must exist, synchronous, no template.
constexpr int64_t kGenericWrite = 0x40000000, kFileShareWrite = 2, kOpenExisting = 3;
constexpr int64_t kControlCode = 4;

using Findings = std::vector<std::string>;

std::string Number(int64_t n) { return std::to_string(n); }

// A negative got is skipped rather than reported, so a record can leave an argument out of the
// comparison. The 64-bit type keeps a large unsigned 32-bit value such as 0x80000000 positive.
void Argument(const char* call, const char* what, int64_t got, int64_t want, Findings* f) {
  if (got >= 0 && got != want) {
    f->push_back(std::string(call) + ": " + what + " " + Number(got) + ", expected " +
                 Number(want));
  }
}

// Covers first up to but not including end, so both arrays need at least end slots; nothing is
// compared when first is not below end.
void CompareSlots(const char* call, const Value* got, const Value* want, int first, int end,
                  Findings* f) {
  for (int k = first; k < end; ++k) {
    if (!Same(got[k], want[k])) {
      f->push_back(std::string(call) + ": slot " + std::to_string(k) + " is " +
                   HexAndValue(got[k]) + ", expected " + HexAndValue(want[k]));
    }
  }
}

// Callers pass as from the number of leading calls they have already accounted for.
void Unexpected(const char* call, const std::vector<Seen>& seen, size_t from, Findings* f) {
  for (size_t i = from; i < seen.size(); ++i)
    f->push_back(std::string(call) + ": unexpected " + Describe(seen[i]));
}

// Removes every copy of the handle and does nothing if it is absent.
void Forget(Library* library, uint32_t handle) {
  auto& owned = library->owned;
  owned.erase(std::remove(owned.begin(), owned.end(), handle), owned.end());
}

}  // namespace

bool Library::Owns(uint32_t handle) const {
  return std::find(owned.begin(), owned.end(), handle) != owned.end();
}

Seen Seen::Open(const std::string& name, uint32_t handle) {
  Seen s;
  s.kind = Seen::kOpen;
  s.handle = handle;
  s.name = name;
  return s;
}

// Copies three bytes from both buffers whatever delivered says, so answer must be readable even
// when nothing was delivered.
Seen Seen::Request(uint32_t handle, const uint8_t request[3], uint32_t delivered,
                   const uint8_t answer[3]) {
  Seen s;
  s.kind = Seen::kRequest;
  s.handle = handle;
  std::memcpy(s.request, request, 3);
  s.delivered = delivered;
  std::memcpy(s.answer, answer, 3);
  return s;
}

Seen Seen::Open(const std::string& name, uint32_t handle, uint32_t access, uint32_t share,
                uint32_t disposition, uint32_t flags, const void* security_attributes) {
  Seen s = Open(name, handle);
  s.access = access;
  s.share = share;
  s.disposition = disposition;
  s.flags = flags;
  // Only the presence of a pointer is kept, which lets CheckStart compare it with 0.
  s.security_attributes = security_attributes != nullptr;
  return s;
}

Seen Seen::Request(uint32_t handle, const uint8_t request[3], uint32_t delivered,
                   const uint8_t answer[3], uint32_t code, uint32_t in_size, uint32_t out_size,
                   const void* overlapped) {
  Seen s = Request(handle, request, delivered, answer);
  s.code = code;
  s.in_size = in_size;
  s.out_size = out_size;
  s.overlapped = overlapped != nullptr;
  return s;
}

Seen Seen::Close(uint32_t handle) {
  Seen s;
  s.kind = Seen::kClose;
  s.handle = handle;
  return s;
}

std::string RequestText(const uint8_t request[3]) {
  return Number(request[0]) + " " + Number(request[1]) + " " + Number(request[2]);
}

std::string Describe(const Seen& s) {
  switch (s.kind) {
    case Seen::kOpen:
      return "open of " + s.name +
             (s.handle == kInvalid ? " (failed)" : " as handle " + Number(s.handle));
    case Seen::kRequest: {
      std::string text = "request " + RequestText(s.request) + " on handle " + Number(s.handle);
      if (!s.delivered) return text + ", no answer";
      text += ", answered";
      // The count is capped because only three answer bytes are stored. With delivered 2 and an
      // answer starting 7 9, the text ends in "answered 7 9".
      for (uint32_t i = 0; i < s.delivered && i < 3; ++i)
        text += " " + Number(s.answer[i]);
      return text;
    }
    case Seen::kClose:
      return "close of handle " + Number(s.handle);
    case Seen::kOther:
      return "call of major function " + Number(s.major) + " on handle " + Number(s.handle);
  }
  return "?";
}

// Runs Start on a copy of the area from before the call, which yields both the device number and
// the expected area. If reaches rejects that number, used stays 0 and every recorded call is
// reported as unexpected.
std::vector<std::string> CheckStart(const Arrays& a, const std::vector<Seen>& seen,
                                    const std::function<bool(int64_t number)>& reaches,
                                    Library* library) {
  Findings f;
  std::vector<Value> want(a.area_before, a.area_before + a.slots);
  const int64_t number = Start(want.data());
  const std::string name = DeviceName(number);
  // Stays invalid when no open was seen, the open failed or its handle was closed again at once.
  uint32_t stored = kInvalid;
  size_t used = 0;
  if (reaches(number)) {
    const Seen* open = seen.empty() ? nullptr : &seen[0];
    if (!open || open->kind != Seen::kOpen) {
      f.push_back("SimStart: no open of " + name);
    } else {
      used = 1;
      if (open->name != name) f.push_back("SimStart: opened " + open->name + ", expected " + name);
      Argument("SimStart", "desired access", open->access, kGenericWrite, &f);
      Argument("SimStart", "share mode", open->share, kFileShareWrite, &f);
      Argument("SimStart", "creation disposition", open->disposition, kOpenExisting, &f);
      Argument("SimStart", "flags and attributes", open->flags, 0, &f);
      Argument("SimStart", "security attributes", open->security_attributes, 0, &f);
      if (open->handle != kInvalid) {
        // A handle the library could not record is given back at once: the open counts as
        // failed.
        bool given_back =
            seen.size() > 1 && seen[1].kind == Seen::kClose && seen[1].handle == open->handle;
        if (given_back) {
          used = 2;
        } else {
          stored = open->handle;
          // Ownership follows the recorded calls, not the area, so it is noted even if the library
          // stored something else.
          library->owned.push_back(stored);
          if (Same(a.area[kDeviceHandle], kInvalidHandle)) {
            f.push_back("SimStart: the open of " + name +
                        " succeeded, but DeviceHandle says it failed");
          }
        }
      }
    }
  }
  Unexpected("SimStart", seen, used, &f);
  // Has to follow the look at the calls, since the handle value comes from the record and not from
  // the model.
  want[kDeviceHandle] = Store(static_cast<long double>(stored));
  CompareSlots("SimStart", a.area, want.data(), 0, a.slots, &f);
  return f;
}

std::vector<std::string> CheckStep(const Arrays& a, const std::vector<Seen>& seen,
                                   Library* library) {
  Findings f;
  const Step step = Calculate(a.inputs_before, a.area_before, &library->value_byte);
  // With a handle the library does not own, no request is expected and any that appears is a
  // finding.
  const size_t expected = library->Owns(step.handle) ? step.requests.size() : 0;
  // The response buffer outlives a call, so a port that is not read in this step starts from the
  // byte left by an earlier exchange.
  uint8_t port[2] = {library->response[1], library->response[1]};
  for (size_t i = 0; i < seen.size(); ++i) {
    const Seen& s = seen[i];
    if (s.kind != Seen::kRequest || i >= expected) {
      f.push_back("Calculate: unexpected " + Describe(s));
      // An unexpected request still goes on to the code below, because its answer changes the
      // response buffer too.
      if (s.kind != Seen::kRequest) continue;
    } else {
      // Requests are matched by position, so one left out early also makes the later ones differ.
      const Request& want = step.requests[i];
      bool same = s.handle == step.handle && std::memcmp(s.request, want.bytes, 3) == 0;
      if (!same) {
        f.push_back("Calculate: request " + Number(static_cast<int64_t>(i + 1)) + " should be " +
                    RequestText(want.bytes) + " on handle " + Number(step.handle) + ", was " +
                    Describe(s));
      }
      Argument("Calculate", "control code", s.code, kControlCode, &f);
      Argument("Calculate", "input size", s.in_size, 3, &f);
      Argument("Calculate", "output size", s.out_size, 3, &f);
      Argument("Calculate", "overlapped", s.overlapped, 0, &f);
    }
    // What the exchange left in the response buffer: as many answer bytes as were delivered.
    for (uint32_t k = 0; k < s.delivered && k < 3; ++k)
      library->response[k] = s.answer[k];
    // Takes the buffer, not the answer: if the buffer holds 5 at index 1 and only one byte is
    // delivered, the port gets the old 5. A later read of the same port replaces the value.
    if (s.request[0] == kReadPort && s.request[1] < 2) port[s.request[1]] = library->response[1];
  }
  // The test also keeps the unsigned subtraction from wrapping and the index into the requests in
  // range.
  if (seen.size() < expected) {
    f.push_back("Calculate: " + Number(static_cast<int64_t>(expected - seen.size())) + " of " +
                Number(static_cast<int64_t>(expected)) +
                " requests did not reach the driver, the first " +
                RequestText(step.requests[seen.size()].bytes));
  }

  CompareSlots("Calculate", a.area, step.area, 0, kAreaSlots, &f);
  // Slots beyond the model's area must be unchanged.
  CompareSlots("Calculate", a.area, a.area_before, kAreaSlots, a.slots, &f);
  for (int i = 0; i < kInputs; ++i) {
    if (!Same(a.inputs[i], a.inputs_before[i])) {
      f.push_back("Calculate: wrote input " + std::to_string(i));
    }
  }
  Value want[kOutputs];
  Outputs(port[0], port[1], want);
  for (int i = 0; i < a.output_slots; ++i) {
    // Outputs past kOutputs must still hold the unwritten marker, which exposes a write beyond the
    // end.
    const Value& w = i < kOutputs ? want[i] : a.unwritten;
    if (!Same(a.outputs[i], w)) {
      f.push_back("Calculate: output " + std::to_string(i) + " is " +
                  (Same(a.outputs[i], a.unwritten) ? std::string("not written")
                                                   : HexAndValue(a.outputs[i])) +
                  ", expected " + (i < kOutputs ? HexAndValue(w) : std::string("not written")));
    }
  }
  return f;
}

std::vector<std::string> CheckStop(const Arrays& a, const std::vector<Seen>& seen,
                                   Library* library) {
  Findings f;
  // Read from the area before the call, the state the library had to work from.
  const uint32_t handle = HandleOf(a.area_before);
  size_t used = 0;
  if (library->Owns(handle)) {
    if (!seen.empty() && seen[0].kind == Seen::kClose && seen[0].handle == handle) {
      used = 1;
    } else {
      f.push_back("SimStop: handle " + Number(handle) + " was not closed");
    }
    // Forgotten even when the close is missing, so later checks no longer count the handle as
    // owned.
    Forget(library, handle);
  }
  // A close of the wrong handle gives two findings: the missing close and this unexpected one.
  Unexpected("SimStop", seen, used, &f);
  CompareSlots("SimStop", a.area, a.area_before, 0, a.slots, &f);
  return f;
}

}  // namespace model
