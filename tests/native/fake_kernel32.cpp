#include "tests/native/fake_kernel32.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "virtual-board/driver/board_rules.h"

namespace fake_kernel32 {
namespace {

constexpr int kMaxObjects = 64;
constexpr int kMaxHandles = 256;

struct Object {
  std::string name;
  Board board;
  bool is_board;
};

struct State {
  Object objects[kMaxObjects];
  int object_count = 0;
  int handle_object[kMaxHandles];  // object index per handle slot, -1 when free
  Call calls[kKept];               // call n at n % kKept
  size_t call_count = 0;
  void (*hook)(const Call&, void*) = nullptr;
  void* hook_context = nullptr;
};

State& S() {
  static State state;
  return state;
}

// Slot 0 becomes handle 4 and slot 255 becomes 1024, so 0 is never a handle.
kernel32::Handle HandleOfSlot(int slot) { return static_cast<kernel32::Handle>((slot + 1) * 4); }

int SlotOfHandle(kernel32::Handle h) {
  if (h == 0 || h % 4 || h / 4 > kMaxHandles) return -1;
  int slot = static_cast<int>(h / 4) - 1;
  // A well-formed number whose slot is free is refused as well, so a closed handle stays dead
  // until its slot is taken again.
  return S().handle_object[slot] >= 0 ? slot : -1;
}

Call& NewCall(CallKind kind) {
  Call& c = S().calls[S().call_count++ % kKept];
  // The slot may still hold a call from 16384 calls ago; clearing it keeps old fields out of the
  // new record.
  c = Call{};
  c.kind = kind;
  return c;
}

std::string BoardName(int number) { return EMU_BOARD_PATH_PREFIX + std::to_string(number); }

}  // namespace

void Reset() {
  State& s = S();
  s.object_count = 0;
  for (int& o : s.handle_object)
    o = -1;
  s.call_count = 0;
  s.hook = nullptr;
}

Board* AddBoard(int number) {
  Object& o = S().objects[S().object_count++];
  o.name = BoardName(number);
  o.is_board = true;
  // Every field is set again because Reset only lowers the count and leaves an earlier board's
  // latches in the slot.
  o.board = Board{number, false, {0, 0}, {0, 0}, false};
  return &o.board;
}

void AddFile(const std::string& name) {
  Object& o = S().objects[S().object_count++];
  o.name = name;
  o.is_board = false;
}

size_t Record::size() const { return S().call_count; }

const Call& Record::at(size_t i) const {
  // The first test keeps the subtraction from wrapping, and also catches back() on an empty
  // record, where size() - 1 is huge. After 16385 calls, call 0 is gone and call 1 is the oldest
  // kept.
  if (i >= S().call_count || S().call_count - i > kKept) {
    std::fprintf(stderr, "fake kernel32: call %zu is not kept (%zu calls)\n", i, S().call_count);
    std::abort();
  }
  return S().calls[i % kKept];
}

Record Calls() { return Record(); }

std::vector<Call> CallsOf(CallKind kind, size_t from) {
  std::vector<Call> out;
  for (size_t i = from; i < Calls().size(); ++i) {
    if (Calls().at(i).kind == kind) out.push_back(Calls().at(i));
  }
  return out;
}

void OnRequest(void (*hook)(const Call&, void*), void* context) {
  S().hook = hook;
  S().hook_context = context;
}

bool IsOpen(kernel32::Handle h) { return SlotOfHandle(h) >= 0; }

size_t OpenHandleCount() {
  size_t n = 0;
  for (int o : S().handle_object)
    n += o >= 0;
  return n;
}

}  // namespace fake_kernel32

namespace kernel32 {

using fake_kernel32::CallKind;
using fake_kernel32::S;

Handle CreateFileA(const char* file_name, uint32_t desired_access, uint32_t share_mode,
                   void* security_attributes, uint32_t creation_disposition,
                   uint32_t flags_and_attributes, Handle template_file) {
  fake_kernel32::Call& c = fake_kernel32::NewCall(CallKind::CreateFile);
  std::snprintf(c.file_name, sizeof c.file_name, "%s", file_name);
  c.desired_access = desired_access;
  c.share_mode = share_mode;
  c.security_attributes = security_attributes;
  c.creation_disposition = creation_disposition;
  c.flags_and_attributes = flags_and_attributes;
  c.template_file = template_file;
  // Stays the answer both for an unknown name and when no slot is free.
  c.handle = kInvalidHandle;
  for (int i = 0; i < S().object_count; ++i) {
    if (S().objects[i].name != file_name) continue;  // compared whole, not cut short
    for (int slot = 0; slot < fake_kernel32::kMaxHandles; ++slot) {
      if (S().handle_object[slot] >= 0) continue;
      S().handle_object[slot] = i;
      c.handle = fake_kernel32::HandleOfSlot(slot);
      break;
    }
    break;
  }
  return c.handle;
}

int32_t DeviceIoControl(Handle device, uint32_t control_code, void* in_buffer, uint32_t in_size,
                        void* out_buffer, uint32_t out_size, uint32_t* bytes_returned,
                        void* overlapped) {
  fake_kernel32::Call& c = fake_kernel32::NewCall(CallKind::DeviceIoControl);
  c.handle = device;
  c.control_code = control_code;
  c.in_buffer = in_buffer;
  c.in_size = in_size;
  c.out_buffer = out_buffer;
  c.out_size = out_size;
  c.bytes_returned = bytes_returned;
  c.overlapped = overlapped;
  if (in_buffer && in_size >= 3) std::memcpy(c.request, in_buffer, 3);
  c.result = 0;
  if (S().hook) S().hook(c, S().hook_context);

  int slot = fake_kernel32::SlotOfHandle(device);
  if (slot < 0 || control_code != 4 || in_size != 3 || out_size != 3) return 0;
  fake_kernel32::Object& o = S().objects[S().handle_object[slot]];
  if (!o.is_board || o.board.failing) return 0;
  fake_kernel32::Board& b = o.board;
  uint8_t answer[3] = {c.request[0], c.request[1], c.request[2]};
  uint8_t port = c.request[1] & 1;
  EmuReadSource sources[2] = {};
  for (int p = 0; p < 2; ++p) {
    sources[p].kind = b.fixed_reads ? EMU_READ_FIXED : EMU_READ_LOOP_BACK;
    sources[p].byte = b.read_bytes[p];
  }
  if (c.request[0] == 20) answer[1] = EmuPortReads(sources, b.latches, port);
  if (c.request[0] == 21) b.latches[port] = c.request[2];
  std::memcpy(out_buffer, answer, 3);
  std::memcpy(c.answer, answer, 3);
  c.delivered = 3;
  *bytes_returned = 3;
  c.result = 1;
  return 1;
}

int32_t CloseHandle(Handle object) {
  fake_kernel32::Call& c = fake_kernel32::NewCall(CallKind::CloseHandle);
  c.handle = object;
  int slot = fake_kernel32::SlotOfHandle(object);
  c.result = slot >= 0;
  // Only the handle goes; the board keeps its latches for the next open. A second close finds no
  // slot and returns 0.
  if (slot >= 0) S().handle_object[slot] = -1;
  return c.result;
}

}  // namespace kernel32
