// A recording stand-in for kernel32's CreateFileA, DeviceIoControl and CloseHandle. It keeps a
// handle table as Windows does (the lowest free number first, so a closed handle's number comes
// back at the next open), offers boards by object name, and records every call with all its
// arguments. Recording allocates nothing: the latest calls are kept in a ring of fixed size, so
// that a test that counts heap calls counts only the library's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "device/kernel32.h"

namespace fake_kernel32 {

enum class CallKind { CreateFile, DeviceIoControl, CloseHandle };

struct Call {
  CallKind kind;
  kernel32::Handle handle;  // the one passed in, or the one CreateFileA returned
  int32_t result;           // DeviceIoControl and CloseHandle

  // CreateFileA
  char file_name[64];  // cut short, with its NUL, when longer
  uint32_t desired_access, share_mode, creation_disposition, flags_and_attributes;
  const void* security_attributes;
  kernel32::Handle template_file;

  // DeviceIoControl
  uint32_t control_code;
  const void* in_buffer;
  uint32_t in_size;
  const void* out_buffer;
  uint32_t out_size;
  const void* bytes_returned;
  const void* overlapped;
  uint8_t request[3];
  uint32_t delivered;  // answer bytes written into out_buffer: 3, or 0 when it failed
  uint8_t answer[3];
};

// The calls since the last Reset, numbered from 0; the latest kKept of them can be read.
constexpr size_t kKept = 1 << 14;
struct Record {
  size_t size() const;
  const Call& at(size_t i) const;  // aborts for a call no longer kept
  const Call& operator[](size_t i) const { return at(i); }
  const Call& back() const { return at(size() - 1); }
};

// A board behind "\\.\usbuart_<number>". A read answers the port's byte by the emulated board's
// rule (virtual-board/driver/board_rules.h): by default what was last written to the port, or
// `read_bytes` once a test sets `fixed_reads`. A write's answer echoes the request. While
// `failing`, every request on its handles fails and delivers nothing.
struct Board {
  int number;
  bool fixed_reads;
  uint8_t read_bytes[2];
  uint8_t latches[2];
  bool failing;
};

// Forgets every board, object, handle and call; the next call is number 0.
void Reset();
// Attaches a board; the returned pointer stays valid until Reset.
Board* AddBoard(int number);
// Makes `name` open as a plain object (a host's own file, say): requests on it fail.
void AddFile(const std::string& name);

Record Calls();
// The calls from index `from` on, of one kind.
std::vector<Call> CallsOf(CallKind kind, size_t from = 0);
// Called with each DeviceIoControl as it arrives, before it is answered.
void OnRequest(void (*hook)(const Call&, void*), void* context);
// Whether a handle is open in the fake's table.
bool IsOpen(kernel32::Handle h);
size_t OpenHandleCount();

}  // namespace fake_kernel32
