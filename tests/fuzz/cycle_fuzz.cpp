// Fuzzes the library's entry points: the input is a program of calls over four instance areas,
// with any ten bytes in pins and slots, against a kernel whose every answer the input also picks
// (success, failure, a short answer, any bytes). After every call an independent model says what
// the call had to send, close and leave behind; any difference, or a sanitizer report, is a bug.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "device/kernel32.h"
#include "device/usb_in_out.h"
#include "model/step.h"
#include "plugin/entry_points.h"

namespace {

constexpr int kAreas = 4;
constexpr int kAreaSlots = 48;  // 41 used, the rest must stay as they are

struct Input {
  const uint8_t* data;
  size_t size;
  size_t at;
  uint8_t Byte() { return at < size ? data[at++] : 0; }
  bool Empty() const { return at >= size; }
};

Input* in;

// The kernel: a handle table (lowest free number first, as Windows does) whose entries belong
// either to the library or to the host, and a record of what reached it.
enum class Owner { None, Library, Host };
struct Event {
  int kind;  // 0 open, 1 request, 2 close
  uint32_t handle;
  uint8_t request[3];
  uint8_t response_after;  // byte 1 of the library's answer buffer once the call returned
  char name[40];
};
Owner table[64];
std::vector<Event> events;

void Fail(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

#define CHECK(condition, what)    \
  do {                            \
    if (!(condition)) Fail(what); \
  } while (0)

uint32_t Open(Owner owner) {
  for (int i = 0; i < 64; ++i) {
    if (table[i] == Owner::None) {
      table[i] = owner;
      return static_cast<uint32_t>(4 * (i + 1));
    }
  }
  return kernel32::kInvalidHandle;
}

Owner OwnerOf(uint32_t h) {
  if (h == 0 || h % 4 || h / 4 > 64) return Owner::None;
  return table[h / 4 - 1];
}

struct Component {
  model::Value inputs[36];
  model::Value outputs[16];
  model::Value area[kAreaSlots];
};
Component components[kAreas];
uint8_t value_byte, response_byte;  // what the request's byte 2 and the answer's byte 1 hold

const long double kPresets[] = {0, 5, 2.5L, 2.5000001L, -1, 255.4L, 254.5L, 253.5L, 300, -3, 1e30L};

void SetValue(model::Value* v) {
  uint8_t how = in->Byte();
  if (how < 128) {
    *v = model::Store(kPresets[how % (sizeof kPresets / sizeof kPresets[0])]);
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
  if (n) {
    CHECK(buffer[0] == n && std::memcmp(buffer + 1, want, n) == 0, "pin name");
  }
  for (size_t i = n ? n + 1 : 0; i < sizeof buffer; ++i)
    CHECK(buffer[i] == 0xEE, "name bytes");
}

void Start(Component& c) {
  model::Value want[kAreaSlots];
  std::memcpy(want, c.area, sizeof want);
  int64_t number = model::Start(want);
  size_t before = events.size();
  EntrySimStart(nullptr, nullptr, Ext(c.area));
  CHECK(events.size() == before + 1 && events[before].kind == 0, "SimStart opens once");
  char name[40];
  std::snprintf(name, sizeof name, "\\\\.\\usbuart_%lld", static_cast<long long>(number));
  CHECK(std::strcmp(name, events[before].name) == 0, "SimStart opens the rounded number");
  want[30] = model::Store(static_cast<long double>(events[before].handle));
  CHECK(std::memcmp(want, c.area, sizeof want) == 0, "SimStart's slots");
}

void Step(Component& c) {
  model::Value inputs[36];
  std::memcpy(inputs, c.inputs, sizeof inputs);
  model::Step want = model::Calculate(c.inputs, c.area, &value_byte);
  model::Value guard[kAreaSlots - 41], outputs_guard[4];
  std::memcpy(guard, c.area + 41, sizeof guard);
  std::memcpy(outputs_guard, c.outputs + 12, sizeof outputs_guard);
  bool reaches = OwnerOf(want.handle) == Owner::Library;
  size_t before = events.size();
  EntryCalculate(Ext(c.inputs), Ext(c.outputs), Ext(c.area));

  size_t sent = events.size() - before;
  CHECK(sent == (reaches ? want.requests.size() : 0), "requests reach only the library's handles");
  CHECK(want.requests.size() >= 2 && want.requests.size() <= 18, "2 to 18 requests");
  for (size_t i = 0; i < sent; ++i) {
    const Event& e = events[before + i];
    CHECK(e.kind == 1 && e.handle == want.handle, "requests go to the component's handle");
    CHECK(std::memcmp(e.request, want.requests[i].bytes, 3) == 0, "request bytes, in stage order");
  }
  CHECK(std::memcmp(want.area, c.area, sizeof want.area) == 0, "shadow slots");
  CHECK(std::memcmp(guard, c.area + 41, sizeof guard) == 0, "slots past 40");
  CHECK(std::memcmp(inputs, c.inputs, sizeof inputs) == 0, "inputs are only read");

  // A read returns what the answer buffer holds after it: the answer if one came, else the last.
  uint8_t port0 = reaches ? events[before + sent - 2].response_after : response_byte;
  uint8_t port1 = reaches ? events[before + sent - 1].response_after : response_byte;
  model::Value outputs[12];
  model::Outputs(port0, port1, outputs);
  CHECK(std::memcmp(outputs, c.outputs, sizeof outputs) == 0, "outputs follow the port bits");
  CHECK(std::memcmp(outputs_guard, c.outputs + 12, sizeof outputs_guard) == 0, "outputs past 11");
}

void Stop(Component& c) {
  model::Value area[kAreaSlots];
  std::memcpy(area, c.area, sizeof area);
  uint32_t h = static_cast<uint32_t>(model::Round(model::Load(c.area[30])));
  bool owned = OwnerOf(h) == Owner::Library;
  size_t before = events.size();
  EntrySimStop(nullptr, nullptr, Ext(c.area));
  CHECK(events.size() == before + owned, "SimStop closes only the library's handles");
  if (owned)
    CHECK(events[before].kind == 2 && events[before].handle == h, "SimStop closes its own");
  CHECK(std::memcmp(area, c.area, sizeof area) == 0, "SimStop writes no slot");
}

// Puts the library back to its state at load: its handles closed through it, buffers zero.
void Reset() {
  for (uint32_t h = 4; h <= 4 * 64; h += 4) {
    if (OwnerOf(h) == Owner::Library) USB_In_Out::CloseDevice(h);
  }
  std::memset(USB_In_Out::RequestBuffer, 0, 3);
  std::memset(USB_In_Out::ResponseBuffer, 0, 3);
  USB_In_Out::CurrentHandle = 0;
  for (Owner& o : table)
    o = Owner::None;
  events.clear();
  value_byte = response_byte = 0;
  for (Component& c : components) {
    std::memset(&c, 0, sizeof c);
    for (auto& v : c.area)
      v = model::Store(-7.0L);  // slots the library must not touch
    c.area[40] = model::Store(0);
    for (auto& v : c.outputs)
      v = model::Store(-9.0L);
  }
}

}  // namespace

namespace kernel32 {

Handle CreateFileA(const char* file_name, uint32_t, uint32_t, void*, uint32_t, uint32_t, Handle) {
  Event e = {};
  e.kind = 0;
  std::snprintf(e.name, sizeof e.name, "%s", file_name);
  e.handle = (in->Byte() & 3) ? Open(Owner::Library) : kInvalidHandle;
  events.push_back(e);
  return e.handle;
}

int32_t DeviceIoControl(Handle device, uint32_t code, void* in_buffer, uint32_t in_size,
                        void* out_buffer, uint32_t out_size, uint32_t* returned, void* overlapped) {
  CHECK(code == 4 && in_size == 3 && out_size == 3 && !overlapped && returned, "request arguments");
  Event e = {};
  e.kind = 1;
  e.handle = device;
  std::memcpy(e.request, in_buffer, 3);
  CHECK(OwnerOf(device) == Owner::Library, "a request on a handle the library does not hold");
  // The input picks the answer: a failure, a short one (0, 1 or 2 bytes) or a whole one.
  uint8_t how = in->Byte();
  uint8_t answer[3] = {e.request[0], in->Byte(), e.request[2]};
  uint32_t delivered = how % 4 == 0 ? 0 : how % 4 == 1 ? (how >> 2) % 3 : 3;
  std::memcpy(out_buffer, answer, delivered);
  *returned = delivered;
  if (delivered >= 2) response_byte = answer[1];
  e.response_after = response_byte;
  int32_t result = how % 4 != 0;
  events.push_back(e);
  return result;
}

int32_t CloseHandle(Handle object) {
  CHECK(OwnerOf(object) == Owner::Library, "a close of a handle the library does not hold");
  table[object / 4 - 1] = Owner::None;
  Event e = {};
  e.kind = 2;
  e.handle = object;
  events.push_back(e);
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
        SetValue(&c.inputs[input.Byte() % 36]);
        break;
      case 6:
        SetValue(&c.area[input.Byte() % 41]);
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
        c.area[40] = model::Store(static_cast<int>(input.Byte() % 12) - 1);
        break;
    }
  }
  Reset();
  return 0;
}
