/*
 * Forwards the open, the exchanges and the close to Windows and records the outcome of the first
 * two in the global `calls`. Each open overwrites the last one's record, while exchanges pile up
 * until Forget() sets the count back to 0.
 */
#include "usbuart-check/kernel32_seen.h"

#include <windows.h>

#include <cstring>

#include "common/error_text.h"
#include "device/kernel32_forward.h"
#include "usbuart-check/words.h"

namespace seen {

Calls calls;

}  // namespace seen

std::string words::Error(uint32_t error) { return host::ErrorText(error); }

namespace kernel32 {

Handle CreateFileA(const char* file_name, uint32_t desired_access, uint32_t share_mode,
                   void* security_attributes, uint32_t creation_disposition,
                   uint32_t flags_and_attributes, Handle template_file) {
  Handle h = forward::CreateFileA(file_name, desired_access, share_mode, security_attributes,
                                  creation_disposition, flags_and_attributes, template_file);
  seen::Open& open = seen::calls.open;
  open.done = h != kInvalidHandle;
  open.error = open.done ? 0 : GetLastError();
  open.handle = h;
  // The recording must not change what the caller can ask Windows for, so the error code is put
  // back as the last step.
  if (!open.done) SetLastError(open.error);
  return open.handle;
}

int32_t DeviceIoControl(Handle device, uint32_t control_code, void* in_buffer, uint32_t in_size,
                        void* out_buffer, uint32_t out_size, uint32_t* bytes_returned,
                        void* overlapped) {
  int32_t done = forward::DeviceIoControl(device, control_code, in_buffer, in_size, out_buffer,
                                          out_size, bytes_returned, overlapped);
  DWORD error = done ? 0 : GetLastError();
  // A 33rd exchange is still sent and counted but not stored, so readers of the list cap `count`
  // at kMaxExchanges.
  if (seen::calls.count < seen::kMaxExchanges) {
    seen::Exchange& e = seen::calls.exchanges[seen::calls.count];
    // Slots are reused after Forget(), and a request or answer under three bytes would leave old
    // bytes behind.
    e = seen::Exchange();
    std::memcpy(e.request, in_buffer, in_size < 3 ? in_size : 3);
    e.done = done != FALSE;
    e.error = error;
    // A failed exchange leaves the count as it was: nothing arrived.
    e.returned = done && bytes_returned ? *bytes_returned : 0;
    std::memcpy(e.answer, out_buffer, out_size < 3 ? out_size : 3);
  }
  ++seen::calls.count;
  if (!done) SetLastError(error);
  return done;
}

int32_t CloseHandle(Handle object) { return forward::CloseHandle(object); }

}  // namespace kernel32
