// The three Windows calls the device module makes, and nothing else of Windows. The Windows
// build forwards them to kernel32; the native tests link a recording fake in their place.
#pragma once

#include <cstdint>

namespace kernel32 {

// A Windows handle in this 32-bit library: 32 bits wide on every build.
using Handle = uint32_t;

constexpr Handle kInvalidHandle = 0xFFFFFFFF;
constexpr uint32_t kGenericWrite = 0x40000000;
constexpr uint32_t kFileShareWrite = 2;
constexpr uint32_t kOpenExisting = 3;

Handle CreateFileA(const char* file_name, uint32_t desired_access, uint32_t share_mode,
                   void* security_attributes, uint32_t creation_disposition,
                   uint32_t flags_and_attributes, Handle template_file);

int32_t DeviceIoControl(Handle device, uint32_t control_code, void* in_buffer, uint32_t in_size,
                        void* out_buffer, uint32_t out_size, uint32_t* bytes_returned,
                        void* overlapped);

int32_t CloseHandle(Handle object);

}  // namespace kernel32
