// Fuzzes the library's entry points: the input is a program of calls over four instance areas,
// with any ten bytes in pins and slots, against a kernel whose every answer the input also picks
// (success, failure, a short answer, any bytes). After every call the one step checker
// (model/check.h) says what the call had to send, close and leave behind, with the kernel
// standing in for the driver; any difference, or a sanitizer report, is a bug.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/pin_name.h"
#include "device/kernel32.h"
#include "device/usb_in_out.h"
#include "model/check.h"
#include "plugin/entry_points.h"

namespace {

constexpr int kAreas = 4;
constexpr int kHandles = 64;

struct Input {
  const uint8_t* data;
  size_t size;
  size_t at;
  uint8_t Byte() { return at < size ? data[at++] : 0; }
  bool Empty() const { return at >= size; }
};

Input* in;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "invariant broken: %s\n", what.c_str());
  std::abort();
}

void Check(const std::vector<std::string>& findings) {
  if (findings.empty()) return;
  std::string all;
  for (const std::string& f : findings)
    all += "\n  " + f;
  Fail(all);
}

// The kernel: a handle table (lowest free number first, as Windows does) whose entries belong
// either to the library or to the host, and what reached it during the current call.
enum class Owner { None, Library, Host };
Owner table[kHandles];
std::vector<model::Seen> seen;
model::Library library;  // what the library carries from call to call, as the model has it

uint32_t Open(Owner owner) {
  for (int i = 0; i < kHandles; ++i) {
    if (table[i] == Owner::None) {
      table[i] = owner;
      return static_cast<uint32_t>(4 * (i + 1));
    }
  }
  return kernel32::kInvalidHandle;
}

Owner OwnerOf(uint32_t h) {
  if (h == 0 || h % 4 || h / 4 > kHandles) return Owner::None;
  return table[h / 4 - 1];
}

struct Component {
  model::Value inputs[model::kInputs];
  model::Value outputs[model::kOutputsWithMargin];
  model::Value area[model::kAreaSlotsWithMargin];
};
Component components[kAreas];

const model::Value kUnwritten = model::Make(0xC000, 0x9000000000000000);  // -9.0

// Values around the rules: thresholds, halves, the range of a level, [0.5, 1) where rounding
// turns, and the encodings the x87 treats apart (signalling NaNs, unnormals, denormals).
const model::Value kPresets[] = {
    model::Store(0),
    model::Store(5),
    model::Store(2.5L),
    model::Store(2.5000001L),
    model::Store(-1),
    model::Store(255.4L),
    model::Store(254.5L),
    model::Store(253.5L),
    model::Store(300),
    model::Store(-3),
    model::Store(1e30L),
    model::Store(0.5L),
    model::Store(0.75L),
    model::Store(0.9999999L),
    model::Store(-0.5L),
    model::Make(0x7FFF, 0x8000000000000001),  // signalling NaN
    model::Make(0xFFFF, 0xA000000000000000),  // negative signalling NaN
    model::Make(0x7FFF, 0xC000000000000000),  // quiet NaN
    model::Make(0x4000, 0x2000000000000000),  // unnormal
    model::Make(0x0000, 0x8000000000000000),  // pseudo-denormal
};

void SetValue(model::Value* v) {
  uint8_t how = in->Byte();
  if (how < 128) {
    *v = kPresets[how % (sizeof kPresets / sizeof kPresets[0])];
  } else {
    for (uint8_t& b : v->bytes)
      b = in->Byte();
  }
}

ExtendedValue* Ext(model::Value* v) { return reinterpret_cast<ExtendedValue*>(v); }

void CheckName(void (*entry)(uint32_t, uint8_t*), uint32_t channel, bool input) {
  static const char* const kGroups[] = {"W0", "W1", "PU0", "PU1", "IS0", "IS1"};
  static const int kFirst[] = {0, 8, 12, 20, 24, 32, 36};
  uint8_t buffer[300];
  std::memset(buffer, 0xEE, sizeof buffer);
  entry(channel, buffer);
  uint8_t c = channel & 0xFF;
  char want[8] = {};
  if (input && c < 36) {
    int g = 0;
    while (c >= kFirst[g + 1])
      ++g;
    std::snprintf(want, sizeof want, "%s%d", kGroups[g], c - kFirst[g]);
  } else if (!input && c < 12) {
    std::snprintf(want, sizeof want, "R%d%d", c / 8, c % 8);
  }
  size_t n = std::strlen(want);
  if (n && host::DecodePinName(buffer) != want) Fail("pin name");
  for (size_t i = n ? n + 1 : 0; i < sizeof buffer; ++i) {
    if (buffer[i] != 0xEE) Fail("name bytes");
  }
}

// One entry-point call, its arrays before and after, and what reached the kernel meanwhile.
struct Call {
  model::Value area_before[model::kAreaSlotsWithMargin];
  model::Value inputs_before[model::kInputs];

  model::Arrays Arrays(const Component& c) const {
    return model::Arrays{area_before, c.area,    model::kAreaSlotsWithMargin, inputs_before,
                         c.inputs,    c.outputs, model::kOutputsWithMargin,   kUnwritten};
  }
};

Call Before(Component& c) {
  Call call;
  std::memcpy(call.area_before, c.area, sizeof c.area);
  std::memcpy(call.inputs_before, c.inputs, sizeof c.inputs);
  for (model::Value& v : c.outputs)
    v = kUnwritten;
  seen.clear();
  return call;
}

void Start(Component& c) {
  Call call = Before(c);
  EntrySimStart(nullptr, nullptr, Ext(c.area));
  Check(model::CheckStart(
      call.Arrays(c), seen, [](int64_t) { return true; }, &library));
}

void Step(Component& c) {
  Call call = Before(c);
  EntryCalculate(Ext(c.inputs), Ext(c.outputs), Ext(c.area));
  Check(model::CheckStep(call.Arrays(c), seen, &library));
}

void Stop(Component& c) {
  Call call = Before(c);
  EntrySimStop(nullptr, nullptr, Ext(c.area));
  Check(model::CheckStop(call.Arrays(c), seen, &library));
}

// Puts the library back to its state at load: its handles closed through it, buffers zero.
void Reset() {
  for (uint32_t h = 4; h <= 4 * kHandles; h += 4) {
    if (OwnerOf(h) == Owner::Library) USB_In_Out::CloseDevice(h);
  }
  std::memset(USB_In_Out::RequestBuffer, 0, 3);
  std::memset(USB_In_Out::ResponseBuffer, 0, 3);
  USB_In_Out::CurrentHandle = 0;
  for (Owner& o : table)
    o = Owner::None;
  seen.clear();
  library = model::Library();
  for (Component& c : components) {
    std::memset(&c, 0, sizeof c);
    for (auto& v : c.area)
      v = model::Store(-7.0L);  // slots the library must not touch
    c.area[model::kDeviceNumber] = model::Store(0);
  }
}

}  // namespace

namespace kernel32 {

Handle CreateFileA(const char* file_name, uint32_t desired_access, uint32_t share_mode,
                   void* security_attributes, uint32_t creation_disposition,
                   uint32_t flags_and_attributes, Handle template_file) {
  if (template_file) Fail("an open with a template file");
  // The input picks whether the board is there.
  uint32_t h = (in->Byte() & 3) ? Open(Owner::Library) : kInvalidHandle;
  seen.push_back(model::Seen::Open(file_name, h, desired_access, share_mode, creation_disposition,
                                   flags_and_attributes, security_attributes));
  return h;
}

int32_t DeviceIoControl(Handle device, uint32_t code, void* in_buffer, uint32_t in_size,
                        void* out_buffer, uint32_t out_size, uint32_t* returned, void* overlapped) {
  uint8_t request[3] = {};
  if (in_buffer && in_size >= 3) std::memcpy(request, in_buffer, 3);
  // The input picks the answer: a failure, a short one (0, 1 or 2 bytes) or a whole one.
  uint8_t how = in->Byte();
  uint8_t answer[3] = {request[0], in->Byte(), request[2]};
  uint32_t delivered = how % 4 == 0 ? 0 : how % 4 == 1 ? (how >> 2) % 3 : 3;
  bool whole = out_buffer && out_size >= 3 && returned;
  if (OwnerOf(device) != Owner::Library || !whole) delivered = 0;
  if (delivered) std::memcpy(out_buffer, answer, delivered);
  if (how % 4 != 0 && returned) *returned = delivered;
  seen.push_back(model::Seen::Request(device, request, delivered, answer, code, in_size, out_size,
                                      overlapped));
  return delivered || how % 4 != 0;
}

int32_t CloseHandle(Handle object) {
  if (OwnerOf(object) == Owner::Library) table[object / 4 - 1] = Owner::None;
  seen.push_back(model::Seen::Close(object));
  return 1;
}

}  // namespace kernel32

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input input{data, size, 0};
  in = &input;
  Reset();
  std::vector<uint32_t> host_handles;
  while (!input.Empty()) {
    uint8_t op = input.Byte();
    Component& c = components[input.Byte() % kAreas];
    switch (op % 11) {
      case 0:
        Start(c);
        break;
      case 1:
        Step(c);
        break;
      case 2:
        Stop(c);
        break;
      case 3:
        CheckName(EntryInputName, input.Byte() | input.Byte() << 8, true);
        break;
      case 4:
        CheckName(EntryOutputName, input.Byte() | input.Byte() << 24, false);
        break;
      case 5:
        SetValue(&c.inputs[input.Byte() % model::kInputs]);
        break;
      case 6:
        SetValue(&c.area[input.Byte() % model::kAreaSlots]);
        break;   // a loaded or damaged area
      case 7: {  // the host opens a file of its own
        uint32_t h = Open(Owner::Host);
        if (h != kernel32::kInvalidHandle) host_handles.push_back(h);
        break;
      }
      case 8:
        if (!host_handles.empty()) {
          table[host_handles.back() / 4 - 1] = Owner::None;
          host_handles.pop_back();
        }
        break;
      case 9:
        std::memcpy(c.area, components[input.Byte() % kAreas].area, sizeof c.area);
        break;
      case 10:
        c.area[model::kDeviceNumber] = model::Store(static_cast<int>(input.Byte() % 12) - 1);
        break;
    }
  }
  Reset();
  return 0;
}
