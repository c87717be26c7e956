// Steering the emulated board from user mode: for tests and the reference host.
//
// The driver (service usbuart_emu, installed into a prefix by emulator/install) offers boards 0
// to 15 as "\\.\usbuart_N" while they are plugged, answers the board requests described in
// emulator/protocol.h, and logs every open, request and close. This library talks to its private
// control device. Every function returns false when the driver refused or could not be reached;
// GetLastError() then says why.
//
// Typical use:
//   emu::Connect();           // first, in every program: Wine ends the driver with the last
//                             // process of the prefix, so each program starts it again
//   emu::Reset();             // nothing plugged, loop-back, no faults, log cleared
//   emu::Plug(0);
//   uint32_t mark; emu::LogMark(&mark);
//   ... run the code under test against \\.\usbuart_0 ...
//   std::vector<EmuRecord> log; emu::RecordsSince(mark, &log);
//
// Not thread-safe: one thread steers the driver at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "emulator/protocol.h"

namespace emu {

// Starts the driver's service (one already running is fine) and opens the control device,
// retrying for up to about five seconds while it appears. Connecting again is harmless.
bool Connect();
// Closes the control device. The driver keeps its state.
void Disconnect();

// All boards unplugged (handles opened before stay dead), every port back to loop-back, latches
// and registers zero, no faults, log cleared (sequence numbers keep counting).
bool Reset();

// Makes "\\.\usbuart_N" appear. A board plugged again after an unplug is a new device: handles
// opened before the unplug keep failing.
bool Plug(int board);
// Makes the name disappear: opens fail, and requests on handles already open fail with
// ERROR_DEVICE_NOT_CONNECTED (STATUS_DEVICE_NOT_CONNECTED).
bool Unplug(int board);

// Port 0 or 1 of the board reads `value` from now on, whatever is written to it.
bool SetReadByte(int board, int port, uint8_t value);
// The port reads what was last written to it again (the default).
bool SetLoopBack(int board, int port);

// Plugged state, open handles, latches, what the ports read, registers and armed faults.
bool GetBoard(int board, EmuBoardState* state);

// Faults, each for the next `count` well-formed requests on the board (count 0 disarms it).
// The request fails with `status` (0: STATUS_IO_DEVICE_ERROR) and has no effect.
bool FailNext(int board, uint32_t count, int32_t status = 0);
// The request takes effect but completes with only `length` (0-2) answer bytes.
bool ShortNext(int board, uint32_t count, uint32_t length);
// The request is held for `delay_ms` before the driver carries it out.
bool LateNext(int board, uint32_t count, uint32_t delay_ms);
// Disarms all three.
bool ClearFaults(int board);

// The sequence number the next record will get: pass it to RecordsSince or WaitForClose to see
// only what happens from now on.
bool LogMark(uint32_t* mark);
// All records from sequence number `from` on, read page by page. `lost` (optional) receives how
// many records in that range the ring overwrote before they could be read.
bool RecordsSince(uint32_t from, std::vector<EmuRecord>* records, uint32_t* lost = nullptr);
// One page: at most `capacity` records from `from` on, with the page header (first, count, next,
// oldest, lost). For readers that page through a long run themselves: continue from page.next.
bool ReadLogPage(uint32_t from, EmuRecord* records, uint32_t capacity, EmuLogPage* page);
// Waits until a close of `board` is logged at or after `from` (IRP_MJ_CLOSE reaches the driver
// about a millisecond after CloseHandle returns). `file_id` 0 accepts the close of any handle.
bool WaitForClose(int board, uint32_t from, uint32_t file_id = 0, uint32_t timeout_ms = 2000,
                  EmuRecord* close = nullptr);
// Discards every record held; sequence numbers keep counting.
bool ClearLog();

// One line that names the record's fields, for traces and failure messages.
std::string Describe(const EmuRecord& record);

}  // namespace emu
