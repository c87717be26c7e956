// The seam's three calls handed to Windows as they are: the one place that turns the seam's
// 32-bit handles and plain pointers into Windows' types. device/kernel32_win32.cpp is the DLL's
// side of the seam made of these alone; a program that wants to see what each call did (the
// board check) wraps them in its own side.
#pragma once

#include <windows.h>

#include "device/kernel32.h"

namespace kernel32::forward {

inline HANDLE ToWindows(Handle h) { return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(h)); }
inline Handle FromWindows(HANDLE h) { return static_cast<Handle>(reinterpret_cast<uintptr_t>(h)); }

inline Handle CreateFileA(const char* file_name, uint32_t desired_access, uint32_t share_mode,
                          void* security_attributes, uint32_t creation_disposition,
                          uint32_t flags_and_attributes, Handle template_file) {
  return FromWindows(::CreateFileA(file_name, desired_access, share_mode,
                                   static_cast<LPSECURITY_ATTRIBUTES>(security_attributes),
                                   creation_disposition, flags_and_attributes,
                                   ToWindows(template_file)));
}

inline int32_t DeviceIoControl(Handle device, uint32_t control_code, void* in_buffer,
                               uint32_t in_size, void* out_buffer, uint32_t out_size,
                               uint32_t* bytes_returned, void* overlapped) {
  static_assert(sizeof(DWORD) == sizeof(uint32_t), "the returned count is a DWORD");
  return ::DeviceIoControl(ToWindows(device), control_code, in_buffer, in_size, out_buffer,
                           out_size, reinterpret_cast<DWORD*>(bytes_returned),
                           static_cast<LPOVERLAPPED>(overlapped));
}

inline int32_t CloseHandle(Handle object) { return ::CloseHandle(ToWindows(object)); }

}  // namespace kernel32::forward
