// USB_In_Out: the board's requests. Each operation fills the three-byte RequestBuffer and makes
// one synchronous exchange with the driver through CurrentHandle. All state is module-wide and
// shared by every component: a caller sets CurrentHandle to its own board before its requests.
#pragma once

#include <cstdint>

#include "device/kernel32.h"

namespace USB_In_Out {

using kernel32::Handle;

constexpr uint8_t CmdReadPort = 20;
constexpr uint8_t CmdWritePort = 21;
constexpr uint8_t CmdWriteRegister = 23;

// The driver's control code: device type 0, function 1, METHOD_BUFFERED, FILE_ANY_ACCESS.
constexpr uint32_t kControlCode = 4;

// Zero at load, never cleared: byte 2 of the request keeps the latest write's value, and the
// response keeps the latest answer whatever request and board it came from.
extern uint8_t RequestBuffer[3];
extern uint8_t ResponseBuffer[3];
extern Handle CurrentHandle;

// Opens board `number` as "\\.\usbuart_<number>"; the result (INVALID_HANDLE_VALUE on failure)
// becomes CurrentHandle and is returned.
Handle OpenDevice(int64_t number);
// Makes `handle` current and closes it, if the module opened it and has not closed it yet.
void CloseDevice(Handle handle);

uint8_t ReadR0();
uint8_t ReadR1();
void WriteW0(uint8_t pattern);
void WriteW1(uint8_t pattern);
void WritePU0(uint8_t pattern);
void WritePU1(uint8_t pattern);
void WriteIS0(uint8_t index, uint8_t level);
void WriteIS1(uint8_t index, uint8_t level);

// Writes the board's object name for `number` with its terminating NUL and returns its length.
// 33 bytes hold the longest.
constexpr int kMaxDeviceNameSize = 33;
int DeviceName(int64_t number, char (&name)[kMaxDeviceNameSize]);

}  // namespace USB_In_Out
