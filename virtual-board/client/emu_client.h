// Steering the emulated board from user mode: for usbuart-emu, the tests and the reference host.
//
// The driver (service usbuart_emu, which `usbuart-emu install` puts into a prefix) offers boards
// 0 to 15 as "\\.\usbuart_N" while they are plugged, answers the board requests described in
// virtual-board/driver/protocol.h, and logs every open, request and close. This library talks to
// its private control device. Every function returns false when the driver refused or could not be
// reached; GetLastError() then says why.
//
// Typical use:
//   emu::Connect();           // first, in every program: Wine ends the driver with the last
//                             // process of the prefix, so each program starts it again
//   emu::Reset();             // nothing plugged, loop-back, no faults, log cleared
//   emu::Plug(0);
//   uint64_t mark; emu::LogMark(&mark);
//   ... run the code under test against \\.\usbuart_0 ...
//   std::vector<EmuRecord> log; emu::RecordsSince(mark, &log);
//
// After Connect, any thread may call any function: each call keeps its own buffers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "virtual-board/client/board_command.h"
#include "virtual-board/driver/protocol.h"

namespace emu {

// Starts the driver's service (one already running is fine) and opens the control device,
// retrying for up to about five seconds while it appears. A driver that speaks another version
// of the protocol is refused with ERROR_REVISION_MISMATCH. Connecting again is harmless, and
// reaches a driver that was stopped or started anew since: the old handle is let go.
bool Connect();
// Closes the control device. The driver keeps its state.
void Disconnect();
// Stops the driver's service, as `sc stop usbuart_emu` does, and waits until it has stopped (5 s
// at most): a driver that stops under its clients, for their tests. Lets go of the control
// device first.
bool StopDriver();

// The running driver's protocol version, board count, log capacity and run id.
bool GetInfo(EmuDriverInfo* info);

// All boards unplugged (handles opened before stay dead), every port back to loop-back, latches
// and registers zero, no faults, held requests failed, log cleared (sequence numbers keep
// counting).
bool Reset();

// Ties every board to this program's hold on the driver: when it lets go (Disconnect) or ends,
// however it ends, every board is unplugged.
bool TieBoards();

// Makes "\\.\usbuart_N" appear. A board plugged again after an unplug is a new device: handles
// opened before the unplug keep failing.
bool Plug(int board);
// Makes the name disappear: opens fail, and requests on handles already open fail with
// ERROR_DEVICE_NOT_CONNECTED (STATUS_DEVICE_NOT_CONNECTED), those held by a late fault at once.
bool Unplug(int board);

// Port 0 or 1 of the board reads `value` from now on, whatever is written to it.
bool SetReadByte(int board, int port, uint8_t value);
// The port reads what was last written to it again (the default).
bool SetLoopBack(int board, int port);
// The port reads by `source` (protocol.h): loop back, a fixed byte, or a port's latch through
// up to four operations.
bool SetReadSource(int board, int port, const EmuReadSource& source);

// Plugged state, open handles, latches, what the ports read, registers, armed faults and the
// requests held now.
bool GetBoard(int board, EmuBoardState* state);

// Faults, each for the next `count` well-formed requests on the board (count 0 disarms it).
// The request fails with `status`, an error status (0: STATUS_IO_DEVICE_ERROR), and has no
// effect.
bool FailNext(int board, uint32_t count, int32_t status = 0);
// The request takes effect but completes with only `length` (0-2) answer bytes.
bool ShortNext(int board, uint32_t count, uint32_t length);
// The request is held for `delay_ms` (1 to EMU_LATE_MAX_MS, count x delay at most
// EMU_LATE_TOTAL_MAX_MS) before the driver carries it out; disarming carries out what is held.
bool LateNext(int board, uint32_t count, uint32_t delay_ms);
// Disarms all three.
bool ClearFaults(int board);

// Carries out a board command (virtual-board/client/board_command.h).
bool Apply(const BoardCommand& command);

// The sequence number the next record will get: pass it to RecordsSince or WaitForClose to see
// only what happens from now on. `run` (optional) receives the driver run it belongs to.
bool LogMark(uint64_t* mark, uint64_t* run = nullptr);
// All records from sequence number `from` on, read page by page. `lost` (optional) receives how
// many records in that range the ring overwrote before they could be read.
bool RecordsSince(uint64_t from, std::vector<EmuRecord>* records, uint64_t* lost = nullptr);
// One page: at most `capacity` records from `from` on, with the page header (run, first, count,
// next, oldest, lost). A reader that pages through a long run itself continues from
// page.first + page.count: page.next is where the log ends, which a page cut short by
// `capacity` has not reached.
bool ReadLogPage(uint64_t from, EmuRecord* records, uint32_t capacity, EmuLogPage* page);
// Waits until a close of `board` is logged at or after `from` (IRP_MJ_CLOSE reaches the driver
// about a millisecond after CloseHandle returns). `file_id` 0 accepts the close of any handle.
bool WaitForClose(int board, uint64_t from, uint32_t file_id = 0, uint32_t timeout_ms = 2000,
                  EmuRecord* close = nullptr);
// Discards every record held; sequence numbers keep counting.
bool ClearLog();
// The next record gets the number `next`, which must not be behind the next one's nor above
// EMU_LOG_ADVANCE_MAX; the numbers skipped count as cleared, and skipping any takes a log that
// holds no record (ClearLog or Reset first). For tests of runs longer than anyone waits for.
bool AdvanceLog(uint64_t next);

// A wait for the driver's news of its own: a handle to the control device for overlapped calls
// (opened by the first wait, and again after the driver went away), and the event they end by.
// One thread at a time uses it; CloseWaiter lets go of it.
struct NewsWaiter {
  void* handle = nullptr;
  void* done = nullptr;
};
void CloseWaiter(NewsWaiter* waiter);

enum class Waited {
  kNews,    // the log holds a record from `from` on
  kNone,    // the timeout passed first
  kEnded,   // `end` was set: the wait was cancelled at once
  kFailed,  // the driver could not be reached; GetLastError() says why
};
// Holds a request for the log (EMU_IOCTL_WAIT_LOG) until the log holds a record from `from` on,
// `timeout_ms` passes (1 to EMU_WAIT_MAX_MS) or `end`, an event another thread may set, is set.
// It brings no record: ReadNew or ReadLogPage reads them. The driver completes it within about a
// millisecond of the record, and a record costs a host's request nothing while no one waits.
Waited WaitForNews(NewsWaiter* waiter, uint64_t from, uint32_t timeout_ms, void* end = nullptr);

// Follows the log as it grows: each ReadNew brings what came since the last one, a page of at
// most `max_records` at a time; WaitNew waits for it first.
struct LogReader {
  uint64_t next;  // the sequence number wanted next
  uint64_t run;   // the driver run `next` belongs to
  std::vector<unsigned char> buffer;
  NewsWaiter waiter;  // WaitNew's
};
struct News {
  std::vector<EmuRecord> records;  // in order, consecutive after the lost ones
  uint64_t lost;                   // records the ring overwrote before they were read
  bool restarted;                  // the driver started anew: the numbers begin again at 1
  bool more;                       // the page was full: more is waiting
  // With `restarted`: the records the driver's last run logged after those read, which went
  // with it (`gone`), as the run left word at its stop; `gone_unknown` when it could not leave
  // word (its process ended without a stop) or another run came between.
  uint64_t gone;
  bool gone_unknown;
};
// Starts following from now on.
bool StartReading(LogReader* reader);
bool ReadNew(LogReader* reader, uint32_t max_records, News* news);
// ReadNew that waits: what comes within `timeout_ms`, or until `end` (an event, optional) is set,
// in one page held by the driver until there is something in it; an empty News when the time
// passes or `end` is set first. Nothing is given twice or left out, a wait that `end` cut short
// included: a page that came meanwhile is taken. Only the thread that follows with `reader`
// calls it.
bool WaitNew(LogReader* reader, uint32_t max_records, uint32_t timeout_ms, void* end, News* news);

// One line that names the record's fields, for traces and failure messages.
std::string Describe(const EmuRecord& record);

}  // namespace emu
