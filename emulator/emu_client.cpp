/*
 * Steers the emulator driver over one control handle that the whole process shares. Connect starts
 * the service and opens that handle. The other driver calls pack a small argument structure and
 * pass through Control, which refuses them while no handle is open. Log reading goes page by page:
 * ReadLogPage fetches and checks one reply, and LogMark, RecordsSince and WaitForClose build on it
 * with sequence numbers as their cursor. The handle and the page buffers are static and have no
 * lock, so calls must not overlap.
 */
#include "emulator/emu_client.h"

#include <windows.h>

#include <cstdio>

namespace emu {
namespace {

HANDLE control = INVALID_HANDLE_VALUE;

bool Control(uint32_t code, const void* in, DWORD in_size, void* out = nullptr, DWORD out_size = 0,
             DWORD* returned = nullptr) {
  if (control == INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_NOT_READY);
    return false;
  }
  // DeviceIoControl needs a place for the byte count when no OVERLAPPED is passed, so a local one
  // is used even if the caller wants no count.
  DWORD n = 0;
  BOOL done =
      DeviceIoControl(control, code, const_cast<void*>(in), in_size, out, out_size, &n, nullptr);
  if (returned) *returned = n;
  return done != FALSE;
}

bool BoardCall(uint32_t code, int board) {
  EmuBoardArg arg = {static_cast<uint32_t>(board)};
  return Control(code, &arg, sizeof arg);
}

// With `fixed` 1 the port reads `value`; with 0 it loops back, and callers pass 0 as the value.
bool Port(int board, int port, uint32_t fixed, uint8_t value) {
  EmuPortArg arg = {static_cast<uint32_t>(board), static_cast<uint32_t>(port), fixed, value};
  return Control(EMU_IOCTL_SET_PORT_READ, &arg, sizeof arg);
}

// What `value` means depends on `kind`: status bits, an answer length or a delay in milliseconds.
bool Fault(int board, uint32_t kind, uint32_t count, uint32_t value) {
  EmuFaultArg arg = {static_cast<uint32_t>(board), kind, count, value};
  return Control(EMU_IOCTL_SET_FAULT, &arg, sizeof arg);
}

bool StartDriver() {
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!manager) return false;
  SC_HANDLE service = OpenServiceA(manager, EMU_SERVICE_NAME, SERVICE_START | SERVICE_QUERY_STATUS);
  bool running = false;
  if (service) {
    running = StartServiceA(service, 0, nullptr) || GetLastError() == ERROR_SERVICE_ALREADY_RUNNING;
    CloseServiceHandle(service);
  }
  CloseServiceHandle(manager);
  return running;
}

constexpr uint32_t kPageRecords = 4096;

// Page buffers live here rather than on the stack: a page is a quarter of a megabyte.
struct PageBuffer {
  // The driver's reply is the header with its records directly behind it, so these two members
  // must keep this order.
  EmuLogPage page;
  EmuRecord records[kPageRecords];
};

PageBuffer& Buffer() {
  static PageBuffer buffer;
  return buffer;
}

}  // namespace

bool Connect() {
  if (control != INVALID_HANDLE_VALUE) return true;
  if (!StartDriver()) return false;
  // The control device's name appears once DriverEntry has run, a little after the start.
  for (int attempt = 0; attempt < 500; ++attempt) {
    // A failed open leaves INVALID_HANDLE_VALUE in `control`, so a later Connect starts over.
    control = CreateFileA(EMU_CONTROL_PATH, GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (control != INVALID_HANDLE_VALUE) return true;
    Sleep(10);
  }
  return false;
}

void Disconnect() {
  if (control != INVALID_HANDLE_VALUE) CloseHandle(control);
  control = INVALID_HANDLE_VALUE;
}

bool Reset() { return Control(EMU_IOCTL_RESET, nullptr, 0); }
bool Plug(int board) { return BoardCall(EMU_IOCTL_PLUG, board); }
bool Unplug(int board) { return BoardCall(EMU_IOCTL_UNPLUG, board); }
bool SetReadByte(int board, int port, uint8_t value) { return Port(board, port, 1, value); }
bool SetLoopBack(int board, int port) { return Port(board, port, 0, 0); }

bool GetBoard(int board, EmuBoardState* state) {
  EmuBoardArg arg = {static_cast<uint32_t>(board)};
  DWORD n = 0;
  // A reply of any other size counts as failure, so true means the whole structure was filled.
  return Control(EMU_IOCTL_GET_BOARD, &arg, sizeof arg, state, sizeof *state, &n) &&
         n == sizeof *state;
}

bool FailNext(int board, uint32_t count, int32_t status) {
  return Fault(board, EMU_FAULT_FAIL, count, static_cast<uint32_t>(status));
}
bool ShortNext(int board, uint32_t count, uint32_t length) {
  return Fault(board, EMU_FAULT_SHORT, count, length);
}
bool LateNext(int board, uint32_t count, uint32_t delay_ms) {
  return Fault(board, EMU_FAULT_LATE, count, delay_ms);
}
bool ClearFaults(int board) {
  // Count 0 disarms a kind. The chain stops at the first refusal, so after false the later kinds
  // may still be armed.
  return Fault(board, EMU_FAULT_FAIL, 0, 0) && Fault(board, EMU_FAULT_SHORT, 0, 0) &&
         Fault(board, EMU_FAULT_LATE, 0, 0);
}

bool ReadLogPage(uint32_t from, EmuRecord* records, uint32_t capacity, EmuLogPage* page) {
  PageBuffer& buffer = Buffer();
  // Keeps the size computed below within the static buffer; a larger request simply gets a shorter
  // page.
  if (capacity > kPageRecords) capacity = kPageRecords;
  EmuLogQuery query = {from};
  DWORD n = 0;
  DWORD size = static_cast<DWORD>(sizeof(EmuLogPage) + capacity * sizeof(EmuRecord));
  if (!Control(EMU_IOCTL_READ_LOG, &query, sizeof query, &buffer, size, &n)) return false;
  // The header length is tested first, because `count` could otherwise be left over from an
  // earlier call. Then the size must match exactly: a count of 3 needs the header plus three
  // records.
  if (n < sizeof(EmuLogPage) || n != sizeof(EmuLogPage) + buffer.page.count * sizeof(EmuRecord)) {
    SetLastError(ERROR_INVALID_DATA);
    return false;
  }
  *page = buffer.page;
  for (uint32_t i = 0; i < buffer.page.count; ++i)
    records[i] = buffer.records[i];
  return true;
}

bool LogMark(uint32_t* mark) {
  EmuLogPage page;
  // Asking from the highest sequence number returns no records, only the header.
  if (!ReadLogPage(UINT32_MAX, nullptr, 0, &page)) return false;
  *mark = page.next;
  return true;
}

bool RecordsSince(uint32_t from, std::vector<EmuRecord>* records, uint32_t* lost) {
  records->clear();
  if (lost) *lost = 0;
  // Too large for the stack, and separate from the buffer ReadLogPage copies out of.
  static EmuRecord page_records[kPageRecords];
  for (;;) {
    EmuLogPage page;
    if (!ReadLogPage(from, page_records, kPageRecords, &page)) return false;
    if (lost) *lost += page.lost;
    records->insert(records->end(), page_records, page_records + page.count);
    // Continues from where the page really began, not from where it was asked to. If `from` was 10
    // but the page starts at 50 with 100 records, the next read starts at 150; 10 + 100 would read
    // some twice.
    from = page.first + page.count;
    // An empty page also ends the loop, which could otherwise repeat the same query forever.
    if (page.count == 0 || from >= page.next) return true;
  }
}

bool WaitForClose(int board, uint32_t from, uint32_t file_id, uint32_t timeout_ms,
                  EmuRecord* close) {
  static EmuRecord page_records[kPageRecords];
  DWORD start = GetTickCount();
  for (;;) {
    EmuLogPage page;
    if (!ReadLogPage(from, page_records, kPageRecords, &page)) return false;
    for (uint32_t i = 0; i < page.count; ++i) {
      const EmuRecord& r = page_records[i];
      // Records are scanned in page order, so the first matching close wins.
      if (r.kind == EMU_RECORD_CLOSE && r.board == board && (!file_id || r.file_id == file_id)) {
        if (close) *close = r;
        return true;
      }
    }
    from = page.first + page.count;
    if (from < page.next) continue;  // more to read before waiting
    // Unsigned subtraction survives the tick counter's wrap: from 0xFFFFFFF0 to 0x10 is 32 ms. The
    // test comes only after the log is read to its end, so even a timeout of 0 scans what is
    // already there.
    if (GetTickCount() - start > timeout_ms) {
      SetLastError(ERROR_TIMEOUT);
      return false;
    }
    Sleep(1);
  }
}

bool ClearLog() { return Control(EMU_IOCTL_CLEAR_LOG, nullptr, 0); }

std::string Describe(const EmuRecord& r) {
  char text[200];
  static const char* const kKinds[] = {"?", "open", "request", "other", "close"};
  // The table is indexed by the record's kind, so a new kind needs both an entry and a higher
  // bound here.
  const char* kind = r.kind < 5 ? kKinds[r.kind] : "?";
  // `n` is where the details are appended. This part takes at most 68 characters, so the offset
  // stays inside `text`.
  int n = std::snprintf(text, sizeof text, "#%u %s board %u file %u status %08lx", r.sequence, kind,
                        r.board, r.file_id, static_cast<unsigned long>(r.status));
  if (r.kind == EMU_RECORD_OPEN) {
    std::snprintf(text + n, sizeof text - n, " access %08x share %u options %08x", r.access,
                  r.share, r.options);
  } else if (r.kind == EMU_RECORD_REQUEST) {
    std::snprintf(text + n, sizeof text - n,
                  " code %u in %u out %u [%u %u %u] -> %u [%u %u %u] faults %u %u us", r.code,
                  r.in_size, r.out_size, r.request[0], r.request[1], r.request[2], r.information,
                  r.response[0], r.response[1], r.response[2], r.faults, r.elapsed_us);
  } else if (r.kind == EMU_RECORD_OTHER) {
    std::snprintf(text + n, sizeof text - n, " major %u", r.major);
  }
  return text;
}

}  // namespace emu
