/* The emulated board: a kernel-mode driver that stands in for the USB input/output board, so that
 * the real plug-in DLL can run unchanged against it. protocol.h describes what it offers. */
/* ntifs.h: ntddk.h and the Zw calls on handles (the worker thread's). */
#include <ntifs.h>

#include "virtual-board/driver/protocol.h"

#define BOARD_COMMAND_READ_PORT 20
#define BOARD_COMMAND_WRITE_PORT 21
#define BOARD_COMMAND_WRITE_REGISTER 23
#define CONTROL_DEVICE (-1)
#define DRAIN_DEVICE (-2) /* made only while the driver unloads: see Drain */
#define ALL_BOARDS (-1)
#define NO_BOARD (-2)

typedef struct Board {
  PDEVICE_OBJECT device;
  WCHAR name_buffer[32];
  WCHAR link_buffer[32];
  UNICODE_STRING name; /* \Device\UsbUartEmuN */
  UNICODE_STRING link; /* \DosDevices\usbuart_N, there while the board is plugged */
  int plugged;
  /* Bumped by every unplug: a handle lives only while it carries the current generation. */
  uint32_t generation;
  uint32_t open_handles;
  uint32_t requests;
  uint8_t latches[2];
  uint8_t read_fixed[2];
  uint8_t read_bytes[2];
  uint8_t registers[EMU_REGISTER_COUNT];
  uint32_t registers_written;
  uint32_t fail_left, fail_status;
  uint32_t short_left, short_length;
  uint32_t late_left, late_ms;
} Board;

typedef struct DeviceExtension {
  int board; /* or CONTROL_DEVICE, DRAIN_DEVICE */
} DeviceExtension;

/* One board request, from its arrival to its completion: what came, and what the faults armed
 * at its arrival made of it. */
typedef struct Call {
  PIRP irp;
  int board;
  ULONGLONG start;
  uint32_t code, in_size, out_size;
  uint8_t request[3];
  uint32_t faults, delay_ms, fail_status, short_length;
} Call;

/* A late request, pending until `due`. The slot is free while `call.irp` is NULL. */
typedef struct Held {
  Call call;
  ULONGLONG due;
  uint64_t arrival; /* held requests numbered in the order they came */
} Held;

static Board boards[EMU_BOARD_COUNT];
static PDEVICE_OBJECT control_device;
static UNICODE_STRING control_link;
static int control_link_made;
/* A fast mutex taken "unsafe" inside a critical region stays at PASSIVE_LEVEL, so the
 * symbolic-link calls may be made while holding it; uncontended it costs no wait, which under
 * Wine would be a round trip to the server. It guards everything below but the wake-up. */
static FAST_MUTEX lock;
static uint32_t last_file_id;
/* Set first thing in the unload: from then on no plug makes a name. */
static int unloading;
/* The control handle whose close unplugs every board (EMU_IOCTL_TIE_BOARDS), or NULL. */
static PFILE_OBJECT tied;

static EmuRecord ring[EMU_LOG_CAPACITY];
static uint64_t next_sequence = 1;
static uint64_t cleared_before = 1; /* records before this sequence number were cleared */
static uint64_t run_id;

/* Late requests wait in this table for the worker thread, which completes each when it is due
 * or when it is released or cancelled; the dispatch routines go on answering meanwhile. */
static Held held[EMU_HELD_CAPACITY];
static uint64_t holds_made;
static KEVENT wake; /* something for the worker: a new hold, a release, a cancel, the unload */
static HANDLE worker;
static volatile LONG stopping;

/* The thread that calls the dispatch routines; Wine runs them all on one. */
static volatile HANDLE dispatcher;
static LARGE_INTEGER counter_frequency; /* of the performance counter */
static unsigned counter_shift;          /* the frequency >> this fits 32 bits */

static void Enter(void) {
  KeEnterCriticalRegion();
  ExAcquireFastMutexUnsafe(&lock);
}

static void Leave(void) {
  ExReleaseFastMutexUnsafe(&lock);
  KeLeaveCriticalRegion();
}

static uint64_t OldestHeld(void) {
  uint64_t oldest = next_sequence > EMU_LOG_CAPACITY ? next_sequence - EMU_LOG_CAPACITY : 1;
  return oldest > cleared_before ? oldest : cleared_before;
}

/* The system time, 100 ns units since 1601: what a record says of when it was made. */
static ULONGLONG SystemTime(void) {
  LARGE_INTEGER t;
  KeQuerySystemTime(&t);
  return (ULONGLONG)t.QuadPart;
}

/* n / d, and n % d into `remainder`, without the compiler's runtime, which the driver does not
 * link: a 64-bit division is a call into it. */
static uint64_t Divide(uint64_t n, uint32_t d, uint32_t* remainder) {
  uint64_t quotient = 0, rest = 0;
  int bit;
  for (bit = 63; bit >= 0; --bit) {
    rest = rest << 1 | (n >> bit & 1);
    quotient <<= 1;
    if (rest >= d) {
      rest -= d;
      quotient |= 1;
    }
  }
  if (remainder) *remainder = (uint32_t)rest;
  return quotient;
}

/* A monotonic count in 100 ns units, for holds and the time a call takes: the performance
 * counter, which a clock set back does not move (Wine's interrupt time does not follow real
 * time). */
static ULONGLONG Now(void) {
  LARGE_INTEGER count = KeQueryPerformanceCounter(NULL);
  uint32_t frequency = (uint32_t)((uint64_t)counter_frequency.QuadPart >> counter_shift), part;
  uint64_t seconds = Divide((uint64_t)count.QuadPart >> counter_shift, frequency, &part);
  return seconds * 10000000u + Divide((uint64_t)part * 10000000u, frequency, NULL);
}

static uint32_t ElapsedUs(ULONGLONG start) {
  ULONGLONG ticks = Now() - start;
  /* A 32-bit division, as above; holds end within minutes. */
  return ticks > 0xFFFFFFFFull ? 0xFFFFFFFFu / 10 : (uint32_t)ticks / 10;
}

/* Takes the next slot of the ring, zeroed and numbered. Called with the lock held. */
static EmuRecord* NewRecord(uint16_t kind, int board, PFILE_OBJECT file) {
  EmuRecord* r = &ring[(next_sequence - 1) & (EMU_LOG_CAPACITY - 1)];
  RtlZeroMemory(r, sizeof *r);
  r->sequence = next_sequence++;
  r->kind = kind;
  r->board = (uint16_t)board;
  r->file_id = file ? (uint32_t)(ULONG_PTR)file->FsContext : 0;
  r->time = SystemTime();
  return r;
}

static NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

/* Which device a call is for; it also notes the thread that dispatches, for the unload. */
static int BoardOf(PDEVICE_OBJECT device) {
  dispatcher = PsGetCurrentThreadId();
  return ((DeviceExtension*)device->DeviceExtension)->board;
}

static int IsLive(const Board* b, PFILE_OBJECT file) {
  return b->plugged && file && (uint32_t)(ULONG_PTR)file->FsContext2 == b->generation;
}

static int IsRegister(uint8_t address) { return address <= 11 || address == 16 || address == 17; }

static void ClearBoard(Board* b) {
  b->requests = 0;
  RtlZeroMemory(b->latches, sizeof b->latches);
  RtlZeroMemory(b->read_fixed, sizeof b->read_fixed);
  RtlZeroMemory(b->read_bytes, sizeof b->read_bytes);
  RtlZeroMemory(b->registers, sizeof b->registers);
  b->registers_written = 0;
  b->fail_left = b->fail_status = 0;
  b->short_left = b->short_length = 0;
  b->late_left = b->late_ms = 0;
}

static NTSTATUS NTAPI DispatchCreate(PDEVICE_OBJECT device, PIRP irp) {
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
  PFILE_OBJECT file = sp->FileObject;
  int n = BoardOf(device);
  Board* b;
  EmuRecord* r;
  NTSTATUS status;
  if (n < 0) return Complete(irp, STATUS_SUCCESS, 0);
  b = &boards[n];
  Enter();
  file->FsContext = (PVOID)(ULONG_PTR)++last_file_id;
  file->FsContext2 = 0;
  status = STATUS_DEVICE_NOT_CONNECTED;
  if (b->plugged) {
    file->FsContext2 = (PVOID)(ULONG_PTR)b->generation;
    ++b->open_handles;
    status = STATUS_SUCCESS;
  }
  r = NewRecord(EMU_RECORD_OPEN, n, file);
  r->major = IRP_MJ_CREATE;
  r->status = status;
  r->access = sp->Parameters.Create.SecurityContext
                  ? sp->Parameters.Create.SecurityContext->DesiredAccess
                  : 0;
  r->share = sp->Parameters.Create.ShareAccess;
  r->options = sp->Parameters.Create.Options;
  Leave();
  return Complete(irp, status, 0);
}

/* Carries out a well-formed request on a live handle and fills in the answer. Called with the
 * lock held. */
static NTSTATUS CarryOut(Board* b, const uint8_t request[3], uint8_t answer[3]) {
  uint8_t command = request[0], address = request[1], value = request[2];
  answer[0] = command;
  answer[1] = address;
  answer[2] = value;
  switch (command) {
    case BOARD_COMMAND_READ_PORT:
      if (address > 1) return STATUS_INVALID_PARAMETER;
      answer[1] = EmuPortReads(b->latches, b->read_fixed, b->read_bytes, address);
      break;
    case BOARD_COMMAND_WRITE_PORT:
      if (address > 1) return STATUS_INVALID_PARAMETER;
      b->latches[address] = value;
      break;
    case BOARD_COMMAND_WRITE_REGISTER:
      if (!IsRegister(address)) return STATUS_INVALID_PARAMETER;
      b->registers[address] = value;
      b->registers_written |= 1u << address;
      break;
    default:
      return STATUS_INVALID_PARAMETER;
  }
  ++b->requests;
  return STATUS_SUCCESS;
}

/* What a request that just arrived is: refused, or well-formed with the faults that count it
 * down. Called with the lock held. */
static NTSTATUS Arrive(Call* c) {
  Board* b = &boards[c->board];
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(c->irp);
  const uint8_t* buffer = c->irp->AssociatedIrp.SystemBuffer;
  uint32_t i;
  c->code = sp->Parameters.DeviceIoControl.IoControlCode;
  c->in_size = sp->Parameters.DeviceIoControl.InputBufferLength;
  c->out_size = sp->Parameters.DeviceIoControl.OutputBufferLength;
  for (i = 0; i < 3 && i < c->in_size && buffer; ++i)
    c->request[i] = buffer[i];
  if (!IsLive(b, sp->FileObject)) return STATUS_DEVICE_NOT_CONNECTED;
  if (c->code != EMU_BOARD_REQUEST_CODE) return STATUS_INVALID_DEVICE_REQUEST;
  if (c->in_size != 3 || c->out_size != 3 || !buffer) return STATUS_INVALID_PARAMETER;
  if (b->late_left) {
    --b->late_left;
    c->faults |= EMU_FAULT_LATE;
    c->delay_ms = b->late_ms;
  }
  if (b->fail_left) {
    --b->fail_left;
    c->faults |= EMU_FAULT_FAIL;
    c->fail_status = b->fail_status;
  }
  if (b->short_left) {
    --b->short_left;
    c->faults |= EMU_FAULT_SHORT;
    c->short_length = b->short_length;
  }
  return STATUS_SUCCESS;
}

/* Ends a request: unless `status` already failed it, carries it out as its faults say, writes
 * the answer and logs it. Returns the status to complete with; `information` gets the answer
 * bytes. Called with the lock held. */
static NTSTATUS Finish(const Call* c, NTSTATUS status, ULONG* information) {
  Board* b = &boards[c->board];
  uint8_t* buffer = c->irp->AssociatedIrp.SystemBuffer;
  uint8_t answer[3] = {0, 0, 0};
  uint32_t i;
  EmuRecord* r;
  *information = 0;
  if (NT_SUCCESS(status)) {
    if (!IsLive(b, IoGetCurrentIrpStackLocation(c->irp)->FileObject)) {
      status = STATUS_DEVICE_NOT_CONNECTED; /* unplugged while the request was held */
    } else if (c->faults & EMU_FAULT_FAIL) {
      status = c->fail_status ? (NTSTATUS)c->fail_status : STATUS_IO_DEVICE_ERROR;
    } else {
      status = CarryOut(b, c->request, answer);
      if (NT_SUCCESS(status)) {
        *information = (c->faults & EMU_FAULT_SHORT) ? c->short_length : 3;
        for (i = 0; i < *information; ++i)
          buffer[i] = answer[i];
      }
    }
  }
  r = NewRecord(EMU_RECORD_REQUEST, c->board, IoGetCurrentIrpStackLocation(c->irp)->FileObject);
  r->major = IRP_MJ_DEVICE_CONTROL;
  r->status = status;
  r->information = *information;
  r->code = c->code;
  r->in_size = c->in_size;
  r->out_size = c->out_size;
  for (i = 0; i < 3; ++i)
    r->request[i] = c->request[i];
  for (i = 0; i < *information; ++i)
    r->response[i] = answer[i];
  r->faults = (uint8_t)c->faults;
  r->elapsed_us = ElapsedUs(c->start);
  return status;
}

/* The worker's part of a cancel: Wine's IoCancelIrp has taken the routine out of the IRP under
 * the cancel lock, which tells the worker the IRP is cancelled. The routine touches nothing
 * else, so that it never waits for the lock a completion may hold. */
static VOID NTAPI CancelHeld(PDEVICE_OBJECT device, PIRP irp) {
  (void)device;
  IoReleaseCancelSpinLock(irp->CancelIrql);
  KeSetEvent(&wake, IO_NO_INCREMENT, FALSE);
}

/* Parks a late request until it is due; STATUS_PENDING, or a failure when the table is full.
 * Called with the lock held. */
static NTSTATUS Hold(const Call* c) {
  KIRQL irql;
  uint32_t i;
  for (i = 0; i < EMU_HELD_CAPACITY && held[i].call.irp; ++i)
    ;
  if (i == EMU_HELD_CAPACITY) return STATUS_INSUFFICIENT_RESOURCES;
  held[i].call = *c;
  held[i].due = c->start + (ULONGLONG)c->delay_ms * 10000;
  held[i].arrival = ++holds_made;
  IoMarkIrpPending(c->irp);
  IoAcquireCancelSpinLock(&irql);
  IoSetCancelRoutine(c->irp, CancelHeld);
  /* Cancelled before it was parked: without its routine the worker ends it as cancelled. */
  if (c->irp->Cancel) IoSetCancelRoutine(c->irp, NULL);
  IoReleaseCancelSpinLock(irql);
  return STATUS_PENDING;
}

/* The earliest time a held request is due, or 0 when none is held. Called with the lock held. */
static ULONGLONG NextDue(void) {
  ULONGLONG next = 0;
  uint32_t i;
  for (i = 0; i < EMU_HELD_CAPACITY; ++i) {
    if (held[i].call.irp && (!next || held[i].due < next)) next = held[i].due;
  }
  return next;
}

static uint32_t HeldOn(int board) {
  uint32_t i, n = 0;
  for (i = 0; i < EMU_HELD_CAPACITY; ++i)
    n += held[i].call.irp && held[i].call.board == board;
  return n;
}

/* Whether held request a ends before b: each ends when it is due or when it is released, if
 * that comes first; requests that end at the same time keep the order they came in. */
static int EndsBefore(const Held* a, ULONGLONG a_ends, const Held* b, ULONGLONG b_ends) {
  return a_ends != b_ends ? a_ends < b_ends : a->arrival < b->arrival;
}

/* Completes the held requests that are due, and at once those of `board` (a board, ALL_BOARDS
 * or NO_BOARD) and those of the handle `closing` (or NULL). Cancelled ones and the closing
 * handle's complete as cancelled, with no effect; the rest are carried out. They are logged in
 * the order they end. Takes the lock itself. */
static void FinishHeld(int board, PFILE_OBJECT closing) {
  uint32_t order[EMU_HELD_CAPACITY];    /* slots taken, in the order they end */
  ULONGLONG ends[EMU_HELD_CAPACITY];    /* by slot */
  uint8_t cancelled[EMU_HELD_CAPACITY]; /* by slot */
  PIRP irps[EMU_HELD_CAPACITY];
  NTSTATUS statuses[EMU_HELD_CAPACITY];
  ULONG information[EMU_HELD_CAPACITY];
  uint32_t i, j, count = 0;
  ULONGLONG now = Now();
  KIRQL irql;
  Enter();
  for (i = 0; i < EMU_HELD_CAPACITY; ++i) {
    PIRP irp = held[i].call.irp;
    int closed, take;
    if (!irp) continue;
    closed = closing && IoGetCurrentIrpStackLocation(irp)->FileObject == closing;
    take = held[i].due <= now || board == ALL_BOARDS || held[i].call.board == board || closed;
    IoAcquireCancelSpinLock(&irql);
    /* Under the cancel lock a cancel has either not begun or taken the routine already. */
    cancelled[i] = irp->Cancel && !irp->CancelRoutine;
    if (!cancelled[i] && take) IoSetCancelRoutine(irp, NULL);
    IoReleaseCancelSpinLock(irql);
    if (!cancelled[i] && !take) continue;
    cancelled[i] |= closed;
    ends[i] = held[i].due < now ? held[i].due : now;
    for (j = count++;
         j > 0 && EndsBefore(&held[i], ends[i], &held[order[j - 1]], ends[order[j - 1]]); --j)
      order[j] = order[j - 1];
    order[j] = i;
  }
  for (j = 0; j < count; ++j) {
    Held* h = &held[order[j]];
    irps[j] = h->call.irp;
    statuses[j] =
        Finish(&h->call, cancelled[order[j]] ? STATUS_CANCELLED : STATUS_SUCCESS, &information[j]);
    h->call.irp = NULL;
  }
  Leave();
  for (j = 0; j < count; ++j)
    Complete(irps[j], statuses[j], information[j]);
}

static VOID NTAPI Worker(PVOID context) {
  (void)context;
  while (!stopping) {
    ULONGLONG due, now;
    LARGE_INTEGER timeout;
    Enter();
    due = NextDue();
    Leave();
    now = Now();
    if (!due) {
      KeWaitForSingleObject(&wake, Executive, KernelMode, FALSE, NULL);
    } else if (due > now) {
      timeout.QuadPart = -(LONGLONG)(due - now);
      KeWaitForSingleObject(&wake, Executive, KernelMode, FALSE, &timeout);
    }
    FinishHeld(NO_BOARD, NULL); /* only what is due or cancelled */
  }
  PsTerminateSystemThread(STATUS_SUCCESS);
}

static NTSTATUS BoardRequest(int n, PIRP irp) {
  Call c;
  NTSTATUS status;
  ULONG information = 0;
  RtlZeroMemory(&c, sizeof c);
  c.irp = irp;
  c.board = n;
  c.start = Now();
  Enter();
  status = Arrive(&c);
  if (NT_SUCCESS(status) && c.delay_ms) {
    status = Hold(&c);
    if (status == STATUS_PENDING) {
      Leave();
      KeSetEvent(&wake, IO_NO_INCREMENT, FALSE);
      return STATUS_PENDING;
    }
  }
  status = Finish(&c, status, &information);
  Leave();
  return Complete(irp, status, information);
}

/* Windows sends IRP_MJ_CLEANUP when the last handle to a file goes, then IRP_MJ_CLOSE; Wine
 * sends only the close. The handle's held requests end at whichever comes first. */
static NTSTATUS NTAPI DispatchCleanup(PDEVICE_OBJECT device, PIRP irp) {
  if (BoardOf(device) >= 0) FinishHeld(NO_BOARD, IoGetCurrentIrpStackLocation(irp)->FileObject);
  return Complete(irp, STATUS_SUCCESS, 0);
}

static void Unplug(Board* b);

/* The program that tied the boards to its handle has ended, or let go of the driver: its boards
 * go, as a board whose cable is pulled, and what late answers held on them fails. */
static void UnplugTied(PFILE_OBJECT file) {
  uint32_t i;
  int was_tied;
  Enter();
  was_tied = file && file == tied;
  if (was_tied) {
    tied = NULL;
    for (i = 0; i < EMU_BOARD_COUNT; ++i)
      Unplug(&boards[i]);
  }
  Leave();
  if (was_tied) FinishHeld(ALL_BOARDS, NULL);
}

static NTSTATUS NTAPI DispatchClose(PDEVICE_OBJECT device, PIRP irp) {
  PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
  int n = BoardOf(device);
  EmuRecord* r;
  if (n == CONTROL_DEVICE) UnplugTied(file);
  if (n < 0) return Complete(irp, STATUS_SUCCESS, 0);
  FinishHeld(NO_BOARD, file); /* logged before the close */
  Enter();
  if (file && file->FsContext2 && boards[n].open_handles) --boards[n].open_handles;
  r = NewRecord(EMU_RECORD_CLOSE, n, file);
  r->major = IRP_MJ_CLOSE;
  Leave();
  return Complete(irp, STATUS_SUCCESS, 0);
}

/* Makes a name, first deleting one of the same a driver left behind whose process ended
 * without an unload (killed, or crashed): under Wine such a name stays until the prefix ends,
 * and it would keep the name from being made again. */
static NTSTATUS MakeLink(UNICODE_STRING* link, UNICODE_STRING* target) {
  IoDeleteSymbolicLink(link);
  return IoCreateSymbolicLink(link, target);
}

/* Called with the lock held. */
static NTSTATUS Plug(Board* b) {
  NTSTATUS status;
  if (unloading) return STATUS_DELETE_PENDING; /* its name would outlive the driver */
  if (b->plugged) return STATUS_SUCCESS;
  status = MakeLink(&b->link, &b->name);
  if (!NT_SUCCESS(status)) return status;
  /* Attached anew: nothing the host wrote before is there. */
  b->plugged = 1;
  RtlZeroMemory(b->latches, sizeof b->latches);
  RtlZeroMemory(b->registers, sizeof b->registers);
  b->registers_written = 0;
  return status;
}

/* Called with the lock held. */
static void Unplug(Board* b) {
  if (!b->plugged) return;
  IoDeleteSymbolicLink(&b->link);
  b->plugged = 0;
  ++b->generation;
}

static void ClearLog(void) { cleared_before = next_sequence; }

static void GetBoard(int n, EmuBoardState* s) {
  const Board* b = &boards[n];
  uint32_t i;
  RtlZeroMemory(s, sizeof *s);
  s->plugged = (uint32_t)b->plugged;
  s->open_handles = b->open_handles;
  s->requests = b->requests;
  for (i = 0; i < 2; ++i) {
    s->latches[i] = b->latches[i];
    s->read_fixed[i] = b->read_fixed[i];
    s->read_bytes[i] = b->read_bytes[i];
  }
  for (i = 0; i < EMU_REGISTER_COUNT; ++i)
    s->registers[i] = b->registers[i];
  s->registers_written = b->registers_written;
  s->fail_left = b->fail_left;
  s->fail_status = b->fail_status;
  s->short_left = b->short_left;
  s->short_length = b->short_length;
  s->late_left = b->late_left;
  s->late_ms = b->late_ms;
  s->held = HeldOn(n);
}

static NTSTATUS SetFault(Board* b, const EmuFaultArg* f) {
  switch (f->kind) {
    case EMU_FAULT_FAIL:
      /* Only an error fails a call: a success, an informational or a warning status would
       * complete the request as something else than a failure. */
      if (f->count && f->value && !NT_ERROR((NTSTATUS)f->value)) return STATUS_INVALID_PARAMETER;
      b->fail_left = f->count;
      b->fail_status = f->count ? f->value : 0;
      return STATUS_SUCCESS;
    case EMU_FAULT_SHORT:
      if (f->count && f->value > 2) return STATUS_INVALID_PARAMETER;
      b->short_left = f->count;
      b->short_length = f->count ? f->value : 0;
      return STATUS_SUCCESS;
    case EMU_FAULT_LATE:
      if (f->count && (f->value < 1 || f->value > EMU_LATE_MAX_MS ||
                       (uint64_t)f->count * f->value > EMU_LATE_TOTAL_MAX_MS)) {
        return STATUS_INVALID_PARAMETER;
      }
      b->late_left = f->count;
      b->late_ms = f->count ? f->value : 0;
      return STATUS_SUCCESS;
    default:
      return STATUS_INVALID_PARAMETER;
  }
}

/* Copies records from query->from on into the page; returns the bytes filled. Called with the
 * lock held. */
static ULONG ReadLog(const EmuLogQuery* query, EmuLogPage* page, ULONG out_size) {
  uint32_t capacity = (out_size - sizeof *page) / sizeof(EmuRecord);
  uint64_t from = query->from ? query->from : 1;
  uint64_t oldest = OldestHeld();
  uint64_t first = from > oldest ? from : oldest;
  uint64_t uncleared = from > cleared_before ? from : cleared_before;
  uint32_t count, i;
  EmuRecord* out = (EmuRecord*)(page + 1);
  if (first > next_sequence) first = next_sequence;
  count = next_sequence - first > capacity ? capacity : (uint32_t)(next_sequence - first);
  RtlZeroMemory(page, sizeof *page);
  page->run = run_id;
  page->first = first;
  page->count = count;
  page->next = next_sequence;
  page->oldest = oldest;
  page->lost = first > uncleared ? first - uncleared : 0;
  for (i = 0; i < count; ++i)
    out[i] = ring[(first + i - 1) & (EMU_LOG_CAPACITY - 1)];
  return sizeof *page + count * sizeof(EmuRecord);
}

static NTSTATUS ControlRequest(PIO_STACK_LOCATION sp, PIRP irp) {
  uint32_t code = sp->Parameters.DeviceIoControl.IoControlCode;
  ULONG in_size = sp->Parameters.DeviceIoControl.InputBufferLength;
  ULONG out_size = sp->Parameters.DeviceIoControl.OutputBufferLength;
  void* buffer = irp->AssociatedIrp.SystemBuffer;
  /* Every request that names a board starts with its number. */
  uint32_t n = in_size >= sizeof(uint32_t) && buffer ? *(const uint32_t*)buffer : 0;
  Board* b = n < EMU_BOARD_COUNT ? &boards[n] : NULL;
  ULONG information = 0;
  NTSTATUS status = STATUS_SUCCESS;
  int release = NO_BOARD; /* the board whose held requests go now, if any */
  uint32_t i;

  if (code == EMU_IOCTL_RESET) {
    /* Held requests end before the log is cleared, so that nothing of before lands after. */
    Enter();
    for (i = 0; i < EMU_BOARD_COUNT; ++i)
      Unplug(&boards[i]);
    Leave();
    FinishHeld(ALL_BOARDS, NULL);
  }
  Enter();
  switch (code) {
    case EMU_IOCTL_RESET:
      for (i = 0; i < EMU_BOARD_COUNT; ++i)
        ClearBoard(&boards[i]);
      ClearLog();
      break;
    case EMU_IOCTL_CLEAR_LOG:
      ClearLog();
      break;
    case EMU_IOCTL_TIE_BOARDS:
      tied = sp->FileObject;
      break;
    case EMU_IOCTL_PLUG:
    case EMU_IOCTL_UNPLUG:
      if (in_size < sizeof(EmuBoardArg) || !b) {
        status = STATUS_INVALID_PARAMETER;
      } else if (code == EMU_IOCTL_PLUG) {
        status = Plug(b);
      } else {
        Unplug(b);
        release = (int)n;
      }
      break;
    case EMU_IOCTL_SET_PORT_READ: {
      const EmuPortArg* p = buffer;
      if (in_size < sizeof *p || !b || p->port > 1 || p->value > 255) {
        status = STATUS_INVALID_PARAMETER;
      } else {
        b->read_fixed[p->port] = p->fixed ? 1 : 0;
        b->read_bytes[p->port] = (uint8_t)p->value;
      }
      break;
    }
    case EMU_IOCTL_GET_BOARD:
      if (in_size < sizeof(EmuBoardArg) || !b || out_size < sizeof(EmuBoardState)) {
        status = STATUS_INVALID_PARAMETER;
      } else {
        GetBoard((int)n, buffer);
        information = sizeof(EmuBoardState);
      }
      break;
    case EMU_IOCTL_SET_FAULT: {
      const EmuFaultArg* f = buffer;
      if (in_size < sizeof *f || !b) {
        status = STATUS_INVALID_PARAMETER;
      } else {
        status = SetFault(b, f);
        if (NT_SUCCESS(status) && f->kind == EMU_FAULT_LATE && !f->count) release = (int)n;
      }
      break;
    }
    case EMU_IOCTL_READ_LOG:
      if (in_size < sizeof(EmuLogQuery) || out_size < sizeof(EmuLogPage)) {
        status = STATUS_INVALID_PARAMETER;
      } else {
        EmuLogQuery query = *(const EmuLogQuery*)buffer; /* the page overwrites it */
        information = ReadLog(&query, buffer, out_size);
      }
      break;
    case EMU_IOCTL_GET_INFO:
      if (out_size < sizeof(EmuDriverInfo)) {
        status = STATUS_INVALID_PARAMETER;
      } else {
        EmuDriverInfo* info = buffer;
        RtlZeroMemory(info, sizeof *info);
        info->protocol = EMU_PROTOCOL_VERSION;
        info->boards = EMU_BOARD_COUNT;
        info->log_capacity = EMU_LOG_CAPACITY;
        info->run = run_id;
        information = sizeof *info;
      }
      break;
    case EMU_IOCTL_ADVANCE_LOG: {
      uint64_t from = in_size >= sizeof(EmuLogQuery) ? ((const EmuLogQuery*)buffer)->from : 0;
      /* A skip only over an empty log, so that no record held is discarded by it. */
      if (from < next_sequence || from > EMU_LOG_ADVANCE_MAX ||
          (from > next_sequence && cleared_before != next_sequence)) {
        status = STATUS_INVALID_PARAMETER;
      } else if (from > next_sequence) {
        next_sequence = cleared_before = from;
      }
      break;
    }
    default:
      status = STATUS_INVALID_DEVICE_REQUEST;
      break;
  }
  Leave();
  if (release != NO_BOARD) FinishHeld(release, NULL);
  return Complete(irp, status, information);
}

static NTSTATUS NTAPI DispatchDeviceControl(PDEVICE_OBJECT device, PIRP irp) {
  int n = BoardOf(device);
  if (n == DRAIN_DEVICE) return Complete(irp, STATUS_SUCCESS, 0);
  return n == CONTROL_DEVICE ? ControlRequest(IoGetCurrentIrpStackLocation(irp), irp)
                             : BoardRequest(n, irp);
}

/* Reads, writes and whatever else a board does not offer: refused, and logged. */
static NTSTATUS NTAPI DispatchOther(PDEVICE_OBJECT device, PIRP irp) {
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
  int n = BoardOf(device);
  EmuRecord* r;
  if (n >= 0) {
    Enter();
    r = NewRecord(EMU_RECORD_OTHER, n, sp->FileObject);
    r->major = sp->MajorFunction;
    r->status = STATUS_INVALID_DEVICE_REQUEST;
    Leave();
  }
  return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
}

static void AppendNumber(UNICODE_STRING* s, unsigned n) {
  if (n >= 10) AppendNumber(s, n / 10);
  s->Buffer[s->Length / sizeof(WCHAR)] = (WCHAR)(L'0' + n % 10);
  s->Length += sizeof(WCHAR);
}

static void MakeName(UNICODE_STRING* s, WCHAR* buffer, USHORT size, const WCHAR* prefix,
                     unsigned n) {
  s->Buffer = buffer;
  s->Length = 0;
  s->MaximumLength = size;
  while (*prefix) {
    buffer[s->Length / sizeof(WCHAR)] = *prefix++;
    s->Length += sizeof(WCHAR);
  }
  AppendNumber(s, n);
}

static PDEVICE_OBJECT NewDevice(PDRIVER_OBJECT driver, UNICODE_STRING* name, int board) {
  PDEVICE_OBJECT device = NULL;
  /* Secure open: a name under the device (\\.\usbuart_0\x) gets the device's own access check. */
  if (!NT_SUCCESS(IoCreateDevice(driver, sizeof(DeviceExtension), name, FILE_DEVICE_UNKNOWN,
                                 FILE_DEVICE_SECURE_OPEN, FALSE, &device))) {
    return NULL;
  }
  ((DeviceExtension*)device->DeviceExtension)->board = board;
  device->Flags |= DO_BUFFERED_IO;
  device->Flags &= ~DO_DEVICE_INITIALIZING;
  return device;
}

/* Takes the driver down as far as it came up: no new work, no names, nothing held, no thread
 * and no device. */
static void Teardown(void) {
  unsigned i;
  /* Under the lock, so that no plug makes a name after these go. */
  Enter();
  unloading = 1;
  for (i = 0; i < EMU_BOARD_COUNT; ++i)
    Unplug(&boards[i]);
  if (control_link_made) IoDeleteSymbolicLink(&control_link);
  control_link_made = 0;
  Leave();
  /* Before the devices go: under Wine a held request's file object goes with its device once
   * its handle is closed. Nothing is held anew, as no board is plugged. */
  FinishHeld(ALL_BOARDS, NULL);
  if (worker) {
    InterlockedExchange(&stopping, 1);
    KeSetEvent(&wake, IO_NO_INCREMENT, FALSE);
    ZwWaitForSingleObject(worker, FALSE, NULL);
    ZwClose(worker);
    worker = NULL;
  }
  /* From each deletion on, Wine fails the device's calls that wait and sends it no more. */
  for (i = 0; i < EMU_BOARD_COUNT; ++i) {
    if (boards[i].device) IoDeleteDevice(boards[i].device);
    boards[i].device = NULL;
  }
  if (control_device) IoDeleteDevice(control_device);
  control_device = NULL;
}

/* Under Wine the unload runs beside the thread that dispatches calls, which may have taken one
 * for a device before it was deleted and not called in yet; once the unload returns, the
 * driver's code is gone. That thread takes calls in order, so a call of the driver's own comes
 * back once it has passed whatever it took before: the unload waits for one (for 5 s at most,
 * as where the unload runs on that thread itself nothing passes it). */
static void Drain(PDRIVER_OBJECT driver) {
  UNICODE_STRING name;
  OBJECT_ATTRIBUTES attributes;
  IO_STATUS_BLOCK io;
  LARGE_INTEGER timeout;
  HANDLE file = NULL, done = NULL;
  PDEVICE_OBJECT device;
  NTSTATUS status;
  if (dispatcher == PsGetCurrentThreadId()) return; /* nothing can be in flight */
  RtlInitUnicodeString(&name, L"\\Device\\BrovantUsbUartEmuDrain");
  device = NewDevice(driver, &name, DRAIN_DEVICE);
  if (!device) return;
  InitializeObjectAttributes(&attributes, &name, OBJ_KERNEL_HANDLE, NULL, NULL);
  status = ZwCreateEvent(&done, EVENT_ALL_ACCESS, NULL, NotificationEvent, FALSE);
  if (NT_SUCCESS(status)) {
    status = ZwCreateFile(&file, GENERIC_READ, &attributes, &io, NULL, 0,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN, 0, NULL, 0);
  }
  if (NT_SUCCESS(status)) {
    status = ZwDeviceIoControlFile(file, done, NULL, NULL, &io, 0, NULL, 0, NULL, 0); /* any */
  }
  if (status == STATUS_PENDING) {
    timeout.QuadPart = -50000000;
    ZwWaitForSingleObject(done, FALSE, &timeout);
  }
  /* Deleted before the handle closes, so that no close is sent to it. */
  IoDeleteDevice(device);
  if (file) ZwClose(file);
  if (done) ZwClose(done);
}

static void NTAPI DriverUnload(PDRIVER_OBJECT driver) {
  Teardown();
  Drain(driver);
}

NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registry_path) {
  UNICODE_STRING control_name;
  unsigned i;
  NTSTATUS status;
  (void)registry_path;

  ExInitializeFastMutex(&lock);
  KeInitializeEvent(&wake, SynchronizationEvent, FALSE);
  KeQueryPerformanceCounter(&counter_frequency);
  while ((uint64_t)counter_frequency.QuadPart >> counter_shift > 0xFFFFFFFFu)
    ++counter_shift;
  run_id = SystemTime();
  for (i = 0; i <= IRP_MJ_MAXIMUM_FUNCTION; ++i)
    driver->MajorFunction[i] = DispatchOther;
  driver->MajorFunction[IRP_MJ_CREATE] = DispatchCreate;
  driver->MajorFunction[IRP_MJ_CLEANUP] = DispatchCleanup;
  driver->MajorFunction[IRP_MJ_CLOSE] = DispatchClose;
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchDeviceControl;
  driver->DriverUnload = DriverUnload;

  for (i = 0; i < EMU_BOARD_COUNT; ++i) {
    Board* b = &boards[i];
    MakeName(&b->name, b->name_buffer, sizeof b->name_buffer, L"\\Device\\UsbUartEmu", i);
    MakeName(&b->link, b->link_buffer, sizeof b->link_buffer, EMU_BOARD_LINK_PREFIX, i);
    /* No board is plugged at the start: a name left by a run whose process ended goes. */
    IoDeleteSymbolicLink(&b->link);
    b->generation = 1; /* a handle whose create failed carries 0 */
    b->device = NewDevice(driver, &b->name, (int)i);
    if (!b->device) {
      Teardown();
      return STATUS_INSUFFICIENT_RESOURCES;
    }
  }

  status = PsCreateSystemThread(&worker, THREAD_ALL_ACCESS, NULL, NULL, NULL, Worker, NULL);
  if (!NT_SUCCESS(status)) {
    worker = NULL;
    Teardown();
    return status;
  }

  RtlInitUnicodeString(&control_name, EMU_CONTROL_DEVICE_NAME);
  RtlInitUnicodeString(&control_link, EMU_CONTROL_LINK_NAME);
  control_device = NewDevice(driver, &control_name, CONTROL_DEVICE);
  status = control_device ? MakeLink(&control_link, &control_name) : STATUS_INSUFFICIENT_RESOURCES;
  if (!NT_SUCCESS(status)) {
    Teardown();
    return status;
  }
  control_link_made = 1;
  return STATUS_SUCCESS;
}
