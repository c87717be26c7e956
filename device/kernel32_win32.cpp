/*
 * Gives the three calls of device/kernel32.h their Windows side by passing every argument on
 * unchanged and returning what comes back; a failed open arrives as kInvalidHandle, the low 32
 * bits of Windows' own value.
 */
#include "device/kernel32.h"
#include "device/kernel32_forward.h"

namespace kernel32 {

Handle CreateFileA(const char* file_name, uint32_t desired_access, uint32_t share_mode,
                   void* security_attributes, uint32_t creation_disposition,
                   uint32_t flags_and_attributes, Handle template_file) {
  // The forward:: prefix is needed: without it the name would find this same function and recurse.
  return forward::CreateFileA(file_name, desired_access, share_mode, security_attributes,
                              creation_disposition, flags_and_attributes, template_file);
}

int32_t DeviceIoControl(Handle device, uint32_t control_code, void* in_buffer, uint32_t in_size,
                        void* out_buffer, uint32_t out_size, uint32_t* bytes_returned,
                        void* overlapped) {
  return forward::DeviceIoControl(device, control_code, in_buffer, in_size, out_buffer, out_size,
                                  bytes_returned, overlapped);
}

int32_t CloseHandle(Handle object) { return forward::CloseHandle(object); }

}  // namespace kernel32
