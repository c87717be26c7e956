#include "device/usb_in_out.h"

#include <cstdlib>

namespace USB_In_Out {

uint8_t RequestBuffer[3];
uint8_t ResponseBuffer[3];
Handle CurrentHandle;

namespace {

uint32_t ReturnedCount;

// The handles OpenDevice returned and CloseDevice has not closed yet. An instance area can hold
// any number (a stale or copied area, a project file), and Windows hands a closed handle's number
// out again, so only these are ever passed to Windows. Grown at open time only, never during a
// step.
Handle* OwnedHandles;
uint32_t OwnedCount;
uint32_t OwnedCapacity;

bool IsOwned(Handle h) {
  for (uint32_t i = 0; i < OwnedCount; ++i) {
    if (OwnedHandles[i] == h) return true;
  }
  return false;
}

bool AddOwned(Handle h) {
  if (OwnedCount == OwnedCapacity) {
    // Neither the doubled count nor its size in bytes may wrap; a list that cannot grow fails
    // like a failed realloc.
    constexpr size_t kMost =
        SIZE_MAX / sizeof(Handle) < UINT32_MAX ? SIZE_MAX / sizeof(Handle) : UINT32_MAX;
    if (OwnedCapacity > kMost / 2) return false;
    uint32_t capacity = OwnedCapacity ? OwnedCapacity * 2 : 8;
    void* grown = std::realloc(OwnedHandles, capacity * sizeof(Handle));
    if (!grown) return false;
    OwnedHandles = static_cast<Handle*>(grown);
    OwnedCapacity = capacity;
  }
  OwnedHandles[OwnedCount++] = h;
  return true;
}

bool RemoveOwned(Handle h) {
  for (uint32_t i = 0; i < OwnedCount; ++i) {
    if (OwnedHandles[i] == h) {
      OwnedHandles[i] = OwnedHandles[--OwnedCount];
      return true;
    }
  }
  return false;
}

// One exchange. A handle the module does not own fails like a refused request: nothing reaches
// Windows and the response stays as it was.
void SendRequest() {
  if (!IsOwned(CurrentHandle)) return;
  kernel32::DeviceIoControl(CurrentHandle, kControlCode, RequestBuffer, sizeof RequestBuffer,
                            ResponseBuffer, sizeof ResponseBuffer, &ReturnedCount, nullptr);
}

void Send(uint8_t command, uint8_t address) {
  RequestBuffer[0] = command;
  RequestBuffer[1] = address;
  SendRequest();
}

void Send(uint8_t command, uint8_t address, uint8_t value) {
  RequestBuffer[2] = value;
  Send(command, address);
}

}  // namespace

int DeviceName(int64_t number, char (&name)[kMaxDeviceNameSize]) {
  static const char kPrefix[] = "\\\\.\\usbuart_";
  int length = 0;
  for (const char* p = kPrefix; *p; ++p)
    name[length++] = *p;
  if (number < 0) name[length++] = '-';
  uint64_t magnitude = number < 0 ? 0 - static_cast<uint64_t>(number) : number;
  char digits[20];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude);
  while (count)
    name[length++] = digits[--count];
  name[length] = '\0';
  return length;
}

Handle OpenDevice(int64_t number) {
  char name[kMaxDeviceNameSize];
  DeviceName(number, name);
  Handle h = kernel32::CreateFileA(name, kernel32::kGenericWrite, kernel32::kFileShareWrite,
                                   nullptr, kernel32::kOpenExisting, 0, 0);
  // A handle that cannot be recorded could never be closed; give it back and report a failed open.
  if (h != kernel32::kInvalidHandle && !AddOwned(h)) {
    kernel32::CloseHandle(h);
    h = kernel32::kInvalidHandle;
  }
  CurrentHandle = h;
  return h;
}

void CloseDevice(Handle handle) {
  CurrentHandle = handle;
  if (RemoveOwned(handle)) kernel32::CloseHandle(handle);
}

uint8_t ReadR0() {
  Send(CmdReadPort, 0);
  return ResponseBuffer[1];
}

uint8_t ReadR1() {
  Send(CmdReadPort, 1);
  return ResponseBuffer[1];
}

void WriteW0(uint8_t pattern) { Send(CmdWritePort, 0, pattern); }
void WriteW1(uint8_t pattern) { Send(CmdWritePort, 1, pattern); }
void WritePU0(uint8_t pattern) { Send(CmdWriteRegister, 16, static_cast<uint8_t>(255 - pattern)); }
void WritePU1(uint8_t pattern) { Send(CmdWriteRegister, 17, static_cast<uint8_t>(15 - pattern)); }
void WriteIS0(uint8_t index, uint8_t level) { Send(CmdWriteRegister, index, level); }
void WriteIS1(uint8_t index, uint8_t level) {
  Send(CmdWriteRegister, static_cast<uint8_t>(index + 8), level);
}

}  // namespace USB_In_Out
