// A kernel that costs nothing: every open succeeds, with handles 4, 8, 12, ... in turn (none is
// handed out twice), and every request is answered at once with its own bytes. What a step costs
// against it is the library's own work.
#include <cstring>

#include "device/kernel32.h"

namespace kernel32 {

Handle CreateFileA(const char*, uint32_t, uint32_t, void*, uint32_t, uint32_t, Handle) {
  static Handle next = 4;
  Handle h = next;
  next += 4;
  return h;
}

int32_t DeviceIoControl(Handle, uint32_t, void* in_buffer, uint32_t, void* out_buffer, uint32_t,
                        uint32_t* bytes_returned, void*) {
  std::memcpy(out_buffer, in_buffer, 3);
  *bytes_returned = 3;
  return 1;
}

int32_t CloseHandle(Handle) { return 1; }

}  // namespace kernel32
