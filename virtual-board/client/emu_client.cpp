#include "virtual-board/client/emu_client.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "virtual-board/client/control_calls.h"

namespace emu {
namespace {

// Set once by Connect; DeviceIoControl on it is safe from any thread.
HANDLE control = INVALID_HANDLE_VALUE;

bool Control(uint32_t code, const void* in, DWORD in_size, void* out = nullptr, DWORD out_size = 0,
             DWORD* returned = nullptr) {
  if (control == INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_NOT_READY);
    return false;
  }
  DWORD n = 0;
  BOOL done =
      DeviceIoControl(control, code, const_cast<void*>(in), in_size, out, out_size, &n, nullptr);
  if (returned) *returned = n;
  return done != FALSE;
}

bool Send(const ControlCall& call) { return Control(call.code, call.in, call.size); }

bool StartDriver() {
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!manager) return false;
  SC_HANDLE service = OpenServiceA(manager, EMU_SERVICE_NAME, SERVICE_START | SERVICE_QUERY_STATUS);
  bool running = false;
  DWORD error = GetLastError();
  if (service) {
    running = StartServiceA(service, 0, nullptr) || GetLastError() == ERROR_SERVICE_ALREADY_RUNNING;
    error = GetLastError();
    CloseServiceHandle(service);
  }
  CloseServiceHandle(manager);
  SetLastError(running ? 0 : error);
  return running;
}

constexpr uint32_t kPageRecords = 4096;

// What a page's bytes say: the header, and whether they are one.
bool PageOf(const std::vector<unsigned char>& buffer, DWORD n, uint32_t capacity,
            EmuLogPage* page) {
  if (n >= sizeof(EmuLogPage)) std::memcpy(page, buffer.data(), sizeof *page);
  if (n < sizeof(EmuLogPage) || page->count > capacity ||
      n != sizeof(EmuLogPage) + page->count * sizeof(EmuRecord)) {
    SetLastError(ERROR_INVALID_DATA);
    return false;
  }
  return true;
}

// One READ_LOG into `buffer`, which it sizes for a header and `capacity` records; the page's
// records follow the header there.
bool ReadPage(uint64_t from, uint32_t capacity, std::vector<unsigned char>* buffer,
              EmuLogPage* page) {
  if (capacity > kPageRecords) capacity = kPageRecords;
  DWORD size = static_cast<DWORD>(sizeof(EmuLogPage) + capacity * sizeof(EmuRecord));
  if (buffer->size() < size) buffer->resize(size);
  EmuLogQuery query = {from};
  DWORD n = 0;
  if (!Control(EMU_IOCTL_READ_LOG, &query, sizeof query, buffer->data(), size, &n)) return false;
  return PageOf(*buffer, n, capacity, page);
}

const EmuRecord* RecordsOf(const std::vector<unsigned char>& buffer) {
  return reinterpret_cast<const EmuRecord*>(buffer.data() + sizeof(EmuLogPage));
}

// One WAIT_LOG on the waiter's own handle, held until it ends: kNews and kNone with the page in
// `buffer` (a page with no record when the time passed); kEnded with one only where it came
// before the cancel took, else with page->next 0.
Waited HeldPage(NewsWaiter* w, uint64_t from, uint32_t capacity, uint32_t timeout_ms, void* end,
                std::vector<unsigned char>* buffer, EmuLogPage* page, bool again = true) {
  const bool opened = !w->handle;
  if (opened) {
    HANDLE h = CreateFileA(EMU_CONTROL_PATH, GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Waited::kFailed;
    w->handle = h;
    if (!w->done) w->done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  }
  if (capacity > kPageRecords) capacity = kPageRecords;
  const DWORD size = static_cast<DWORD>(sizeof(EmuLogPage) + capacity * sizeof(EmuRecord));
  if (buffer->size() < size) buffer->resize(size);
  EmuLogWait query = {from, timeout_ms, 0};
  OVERLAPPED o = {};
  o.hEvent = w->done;
  ResetEvent(w->done);
  DWORD n = 0;
  Waited waited = Waited::kNews;
  if (!DeviceIoControl(w->handle, EMU_IOCTL_WAIT_LOG, &query, sizeof query, buffer->data(), size,
                       nullptr, &o)) {
    if (GetLastError() != ERROR_IO_PENDING) {
      // A handle to a driver that went away answers so: a handle of the driver running now, if
      // one does, is asked once more.
      const DWORD error = GetLastError();
      CloseHandle(w->handle);
      w->handle = nullptr;
      if (!opened && again)
        return HeldPage(w, from, capacity, timeout_ms, end, buffer, page, false);
      SetLastError(error);
      return Waited::kFailed;
    }
    HANDLE ends[2] = {w->done, end};
    // The driver ends the wait when its time passes; a driver that does not is given up.
    const DWORD at = WaitForMultipleObjects(end ? 2 : 1, ends, FALSE, timeout_ms + 5000);
    if (at != WAIT_OBJECT_0) {
      CancelIoEx(w->handle, &o);
      waited = at == WAIT_OBJECT_0 + 1 ? Waited::kEnded : Waited::kNone;
    }
  }
  if (!GetOverlappedResult(w->handle, &o, &n, TRUE)) {
    if (GetLastError() == ERROR_OPERATION_ABORTED) {
      *page = EmuLogPage{};
      return waited == Waited::kNews ? Waited::kEnded : waited;
    }
    const DWORD error = GetLastError();
    CloseHandle(w->handle);
    w->handle = nullptr;
    SetLastError(error);
    return Waited::kFailed;
  }
  if (!PageOf(*buffer, n, capacity, page)) return Waited::kFailed;
  if (waited == Waited::kNews && page->first >= page->next) waited = Waited::kNone;
  return waited;
}

}  // namespace

bool Connect() {
  // A handle to a driver that has gone since (stopped, or its process ended) is let go.
  EmuDriverInfo running = {};
  if (control != INVALID_HANDLE_VALUE && GetInfo(&running)) return true;
  Disconnect();
  if (!StartDriver()) return false;
  // The control device's name appears once DriverEntry has run, a little after the start.
  HANDLE h = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 500 && h == INVALID_HANDLE_VALUE; ++attempt) {
    h = CreateFileA(EMU_CONTROL_PATH, GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) Sleep(10);
  }
  if (h == INVALID_HANDLE_VALUE) return false;
  control = h;
  EmuDriverInfo info = {};
  if (!GetInfo(&info) || info.protocol != EMU_PROTOCOL_VERSION) {
    Disconnect();
    SetLastError(ERROR_REVISION_MISMATCH);
    return false;
  }
  return true;
}

void Disconnect() {
  if (control != INVALID_HANDLE_VALUE) CloseHandle(control);
  control = INVALID_HANDLE_VALUE;
}

bool StopDriver() {
  Disconnect();
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!manager) return false;
  SC_HANDLE service = OpenServiceA(manager, EMU_SERVICE_NAME, SERVICE_STOP | SERVICE_QUERY_STATUS);
  SERVICE_STATUS status = {};
  bool stopped = service && (ControlService(service, SERVICE_CONTROL_STOP, &status) ||
                             GetLastError() == ERROR_SERVICE_NOT_ACTIVE);
  DWORD error = GetLastError();
  for (int i = 0; stopped && i < 500 && QueryServiceStatus(service, &status) &&
                  status.dwCurrentState != SERVICE_STOPPED;
       ++i) {
    Sleep(10);
  }
  if (stopped && status.dwCurrentState != SERVICE_STOPPED) {
    stopped = false;
    error = ERROR_TIMEOUT;
  }
  if (service) CloseServiceHandle(service);
  CloseServiceHandle(manager);
  SetLastError(stopped ? 0 : error);
  return stopped;
}

bool GetInfo(EmuDriverInfo* info) {
  DWORD n = 0;
  return Control(EMU_IOCTL_GET_INFO, nullptr, 0, info, sizeof *info, &n) && n == sizeof *info;
}

bool Reset() { return Control(EMU_IOCTL_RESET, nullptr, 0); }
bool TieBoards() { return Control(EMU_IOCTL_TIE_BOARDS, nullptr, 0); }
bool Plug(int board) { return Send(PlugCall(board)); }
bool Unplug(int board) { return Send(UnplugCall(board)); }
bool SetReadByte(int board, int port, uint8_t value) {
  return Send(SourceCall(board, port, FixedSource(value)));
}
bool SetLoopBack(int board, int port) { return Send(SourceCall(board, port, LoopBackSource())); }
bool SetReadSource(int board, int port, const EmuReadSource& source) {
  return Send(SourceCall(board, port, source));
}

bool GetBoard(int board, EmuBoardState* state) {
  EmuBoardArg arg = {static_cast<uint32_t>(board)};
  DWORD n = 0;
  return Control(EMU_IOCTL_GET_BOARD, &arg, sizeof arg, state, sizeof *state, &n) &&
         n == sizeof *state;
}

bool FailNext(int board, uint32_t count, int32_t status) {
  return Send(FaultCall(board, EMU_FAULT_FAIL, count, static_cast<uint32_t>(status)));
}
bool ShortNext(int board, uint32_t count, uint32_t length) {
  return Send(FaultCall(board, EMU_FAULT_SHORT, count, length));
}
bool LateNext(int board, uint32_t count, uint32_t delay_ms) {
  return Send(FaultCall(board, EMU_FAULT_LATE, count, delay_ms));
}
bool ClearFaults(int board) {
  return Send(FaultCall(board, EMU_FAULT_FAIL, 0, 0)) &&
         Send(FaultCall(board, EMU_FAULT_SHORT, 0, 0)) &&
         Send(FaultCall(board, EMU_FAULT_LATE, 0, 0));
}

bool Apply(const BoardCommand& c) {
  const std::vector<ControlCall> calls = CallsFor(c);
  if (calls.empty()) SetLastError(ERROR_INVALID_PARAMETER);
  for (const ControlCall& call : calls) {
    if (!Send(call)) return false;
  }
  return !calls.empty();
}

bool ReadLogPage(uint64_t from, EmuRecord* records, uint32_t capacity, EmuLogPage* page) {
  std::vector<unsigned char> buffer;
  if (!ReadPage(from, capacity, &buffer, page)) return false;
  if (page->count) std::memcpy(records, RecordsOf(buffer), page->count * sizeof(EmuRecord));
  return true;
}

bool LogMark(uint64_t* mark, uint64_t* run) {
  EmuLogPage page;
  std::vector<unsigned char> buffer;
  // Asking from the highest sequence number returns no records, only the header.
  if (!ReadPage(UINT64_MAX, 0, &buffer, &page)) return false;
  *mark = page.next;
  if (run) *run = page.run;
  return true;
}

bool RecordsSince(uint64_t from, std::vector<EmuRecord>* records, uint64_t* lost) {
  records->clear();
  if (lost) *lost = 0;
  std::vector<unsigned char> buffer;
  for (;;) {
    EmuLogPage page;
    if (!ReadPage(from, kPageRecords, &buffer, &page)) return false;
    if (lost) *lost += page.lost;
    const EmuRecord* got = RecordsOf(buffer);
    records->insert(records->end(), got, got + page.count);
    from = page.first + page.count;
    if (page.count == 0 || from >= page.next) return true;
  }
}

bool WaitForClose(int board, uint64_t from, uint32_t file_id, uint32_t timeout_ms,
                  EmuRecord* close) {
  std::vector<unsigned char> buffer;
  DWORD start = GetTickCount();
  for (;;) {
    EmuLogPage page;
    if (!ReadPage(from, kPageRecords, &buffer, &page)) return false;
    const EmuRecord* got = RecordsOf(buffer);
    for (uint32_t i = 0; i < page.count; ++i) {
      const EmuRecord& r = got[i];
      if (r.kind == EMU_RECORD_CLOSE && r.board == board && (!file_id || r.file_id == file_id)) {
        if (close) *close = r;
        return true;
      }
    }
    from = page.first + page.count;
    if (from < page.next) continue;  // more to read before waiting
    if (GetTickCount() - start > timeout_ms) {
      SetLastError(ERROR_TIMEOUT);
      return false;
    }
    Sleep(1);
  }
}

bool ClearLog() { return Control(EMU_IOCTL_CLEAR_LOG, nullptr, 0); }

bool AdvanceLog(uint64_t next) {
  EmuLogQuery query = {next};
  return Control(EMU_IOCTL_ADVANCE_LOG, &query, sizeof query);
}

bool StartReading(LogReader* reader) { return LogMark(&reader->next, &reader->run); }

namespace {

// GET_INFO on a waiter's own handle, which is opened for overlapped calls.
bool InfoThrough(NewsWaiter* w, EmuDriverInfo* info) {
  OVERLAPPED o = {};
  o.hEvent = w->done;
  ResetEvent(w->done);
  DWORD n = 0;
  if (!DeviceIoControl(w->handle, EMU_IOCTL_GET_INFO, nullptr, 0, info, sizeof *info, nullptr,
                       &o) &&
      GetLastError() != ERROR_IO_PENDING) {
    return false;
  }
  return GetOverlappedResult(w->handle, &o, &n, TRUE) && n == sizeof *info;
}

// What a page from reader->next brought, into `news`; a page of another run is read again from
// 1 by `again`, and `info` asks the new run what the last one left word of.
template <typename Read, typename Info>
bool Take(LogReader* reader, EmuLogPage page, News* news, Read again, Info info) {
  news->records.clear();
  news->lost = 0;
  news->restarted = false;
  news->more = false;
  news->gone = 0;
  news->gone_unknown = false;
  if (page.run != reader->run) {
    // A driver that started anew numbers from 1 again: what the old run held is gone with it.
    // How much of it was not read yet, its stop left word of.
    EmuDriverInfo running = {};
    if (!info(&running)) return false;
    if (running.previous_run == reader->run && running.previous_end == EMU_RUN_STOPPED) {
      news->gone = running.previous_next > reader->next ? running.previous_next - reader->next : 0;
    } else {
      news->gone_unknown = true;
    }
    news->restarted = true;
    reader->run = page.run;
    reader->next = 1;
    if (!again(&page)) return false;
  }
  const EmuRecord* got = RecordsOf(reader->buffer);
  news->records.assign(got, got + page.count);
  news->lost = page.lost;
  reader->next = page.first + page.count;
  news->more = reader->next < page.next;
  return true;
}

}  // namespace

bool ReadNew(LogReader* reader, uint32_t max_records, News* news) {
  EmuLogPage page;
  auto read = [&](EmuLogPage* p) {
    return ReadPage(reader->next, max_records, &reader->buffer, p);
  };
  return read(&page) && Take(reader, page, news, read, GetInfo);
}

bool WaitNew(LogReader* reader, uint32_t max_records, uint32_t timeout_ms, void* end, News* news) {
  EmuLogPage page = {};
  const Waited waited =
      HeldPage(&reader->waiter, reader->next, max_records, timeout_ms, end, &reader->buffer, &page);
  if (waited == Waited::kFailed) return false;
  if (page.next == 0) {  // cancelled, or given up, before a page came
    *news = News{};
    return true;
  }
  auto again = [&](EmuLogPage* p) {
    return HeldPage(&reader->waiter, reader->next, max_records, 0, nullptr, &reader->buffer, p) !=
           Waited::kFailed;
  };
  auto info = [&](EmuDriverInfo* i) { return InfoThrough(&reader->waiter, i); };
  return Take(reader, page, news, again, info);
}

Waited WaitForNews(NewsWaiter* waiter, uint64_t from, uint32_t timeout_ms, void* end) {
  std::vector<unsigned char> buffer;
  EmuLogPage page = {};
  return HeldPage(waiter, from, 0, timeout_ms, end, &buffer, &page);
}

void CloseWaiter(NewsWaiter* waiter) {
  if (waiter->handle) CloseHandle(waiter->handle);
  if (waiter->done) CloseHandle(waiter->done);
  waiter->handle = waiter->done = nullptr;
}

std::string Describe(const EmuRecord& r) {
  char text[220];
  static const char* const kKinds[] = {"?", "open", "request", "other", "close"};
  const char* kind = r.kind < 5 ? kKinds[r.kind] : "?";
  int n = std::snprintf(text, sizeof text, "#%llu %s board %u file %u status %08lx",
                        static_cast<unsigned long long>(r.sequence), kind, r.board, r.file_id,
                        static_cast<unsigned long>(r.status));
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
