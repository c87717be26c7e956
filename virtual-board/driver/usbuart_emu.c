/* The emulated board: a kernel-mode driver that stands in for the USB input/output board, so that
 * the real plug-in DLL can run unchanged against it. protocol.h describes what it offers. What a
 * request does to a board, and the log, are plain code (board_rules.c, log_ring.c); this file is
 * what is Windows: the IRPs, the handles, the lock, the worker thread, the names and devices. */
/* ntifs.h: ntddk.h and the Zw calls on handles (the worker thread's). */
#include <ntifs.h>

#include "virtual-board/driver/board_rules.h"
#include "virtual-board/driver/log_ring.h"
#include "virtual-board/driver/protocol.h"

#define CONTROL_DEVICE (-1)
#define DRAIN_DEVICE (-2) /* made only while the driver unloads: see Drain */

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
  EmuBoard rules; /* its ports, registers, read sources and faults */
} Board;

typedef struct DeviceExtension {
  int board; /* or CONTROL_DEVICE, DRAIN_DEVICE */
} DeviceExtension;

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

static EmuLog board_log;

/* Late requests wait in this table for the worker thread, which completes each when it is due
 * or when it is released or cancelled; the dispatch routines go on answering meanwhile. */
static EmuHeld held[EMU_HELD_CAPACITY];
static uint64_t holds_made;
/* Requests for the log wait in this table until the log holds a record they want, their
 * timeout passes, they are cancelled or their handle closes; the worker completes them. */
static EmuWait waits[EMU_WAITS_CAPACITY];
/* Something for the worker: a new hold or wait due sooner than it wakes, a record a wait
 * wants, a release, a cancel, the unload. */
static KEVENT wake;
static ULONGLONG worker_wakes; /* when the worker wakes by itself; 0: never */
static HANDLE worker;
static volatile LONG stopping;

/* Word of how a run ended, which each run leaves under its service's key for the next: at its
 * start that it ended without a stop, at its stop the number its next record would have had. */
typedef struct RunWord {
  uint64_t run;
  uint64_t next;
  uint32_t end; /* EMU_RUN_* */
  uint32_t reserved;
} RunWord;
static HANDLE service_key;
static RunWord previous_run; /* what the run before this one left */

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

/* Takes the next record of the log, numbered and stamped; the first record a held wait wants
 * wakes the worker, which completes it, once. Called with the lock held. */
static EmuRecord* NewRecord(uint16_t kind, int board, PFILE_OBJECT file) {
  int wanted = 0;
  EmuRecord* r = EmuLogAppend(&board_log, kind, (uint16_t)board, &wanted);
  if (wanted) KeSetEvent(&wake, IO_NO_INCREMENT, FALSE);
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

/* What a request that just arrived is: refused, or well-formed with the faults that count it
 * down. Called with the lock held. */
static NTSTATUS Arrive(PIRP irp, EmuCall* c) {
  Board* b = &boards[c->board];
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
  const uint8_t* buffer = irp->AssociatedIrp.SystemBuffer;
  uint32_t i;
  c->code = sp->Parameters.DeviceIoControl.IoControlCode;
  c->in_size = sp->Parameters.DeviceIoControl.InputBufferLength;
  c->out_size = sp->Parameters.DeviceIoControl.OutputBufferLength;
  for (i = 0; i < 3 && i < c->in_size && buffer; ++i)
    c->request[i] = buffer[i];
  return EmuArrive(&b->rules, c, IsLive(b, sp->FileObject), buffer != NULL);
}

/* Ends a request: unless `status` already failed it, carries it out as its faults say, writes
 * the answer and logs it. Returns the status to complete with; `information` gets the answer
 * bytes. Called with the lock held. */
static NTSTATUS Finish(PIRP irp, const EmuCall* c, NTSTATUS status, ULONG* information) {
  Board* b = &boards[c->board];
  PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
  uint8_t* buffer = irp->AssociatedIrp.SystemBuffer;
  uint8_t answer[3];
  uint32_t i, bytes;
  EmuRecord* r = NewRecord(EMU_RECORD_REQUEST, (int)c->board, file);
  status = EmuFinish(&b->rules, c, status, IsLive(b, file), answer, &bytes, r);
  for (i = 0; i < bytes; ++i)
    buffer[i] = answer[i];
  r->major = IRP_MJ_DEVICE_CONTROL;
  r->elapsed_us = ElapsedUs(c->start);
  *information = bytes;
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
static NTSTATUS Hold(PIRP irp, const EmuCall* c) {
  KIRQL irql;
  if (EmuHold(held, &holds_made, irp, IoGetCurrentIrpStackLocation(irp)->FileObject, c) < 0) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  IoMarkIrpPending(irp);
  IoAcquireCancelSpinLock(&irql);
  IoSetCancelRoutine(irp, CancelHeld);
  /* Cancelled before it was parked: without its routine the worker ends it as cancelled. */
  if (irp->Cancel) IoSetCancelRoutine(irp, NULL);
  IoReleaseCancelSpinLock(irql);
  return STATUS_PENDING;
}

/* Completes the held requests that are due, and at once those of `board` (a board,
 * EMU_ALL_BOARDS or EMU_NO_BOARD) and those of the handle `closing` (or NULL). Cancelled ones and
 * the closing handle's complete as cancelled, with no effect; the rest are carried out. They are
 * logged in the order they end. Takes the lock itself. */
static void FinishHeld(uint32_t board, PFILE_OBJECT closing) {
  uint32_t order[EMU_HELD_CAPACITY];    /* slots taken, in the order they end */
  uint8_t cancelled[EMU_HELD_CAPACITY]; /* by slot */
  PIRP irps[EMU_HELD_CAPACITY];
  NTSTATUS statuses[EMU_HELD_CAPACITY];
  ULONG information[EMU_HELD_CAPACITY];
  uint32_t i, j, count = 0;
  ULONGLONG now = Now();
  KIRQL irql;
  Enter();
  for (i = 0; i < EMU_HELD_CAPACITY; ++i) {
    PIRP irp = held[i].irp;
    int take;
    if (!irp) continue;
    take = EmuHeldEnds(&held[i], now, board, closing);
    IoAcquireCancelSpinLock(&irql);
    /* Under the cancel lock a cancel has either not begun or taken the routine already. */
    cancelled[i] = irp->Cancel && !irp->CancelRoutine;
    if (!cancelled[i] && take) IoSetCancelRoutine(irp, NULL);
    IoReleaseCancelSpinLock(irql);
    if (!cancelled[i] && !take) continue;
    cancelled[i] |= closing && held[i].file == closing;
    order[count++] = i;
  }
  EmuEndingOrder(held, now, order, count);
  for (j = 0; j < count; ++j) {
    EmuHeld* h = &held[order[j]];
    irps[j] = h->irp;
    statuses[j] = Finish(h->irp, &h->call, cancelled[order[j]] ? STATUS_CANCELLED : STATUS_SUCCESS,
                         &information[j]);
    h->irp = NULL;
  }
  Leave();
  for (j = 0; j < count; ++j)
    Complete(irps[j], statuses[j], information[j]);
}

static void FinishWaits(PFILE_OBJECT closing, int all);

/* Wakes the worker for something due at `due` (0: at once), unless it wakes by then anyway.
 * Called with the lock held. */
static void WakeBy(ULONGLONG due) {
  if (!due || !worker_wakes || due < worker_wakes) KeSetEvent(&wake, IO_NO_INCREMENT, FALSE);
}

static VOID NTAPI Worker(PVOID context) {
  (void)context;
  while (!stopping) {
    ULONGLONG due, wait_due, now;
    LARGE_INTEGER timeout;
    Enter();
    due = EmuNextDue(held);
    wait_due = EmuNextWaitDue(waits, EMU_WAITS_CAPACITY);
    if (wait_due && (!due || wait_due < due)) due = wait_due;
    worker_wakes = due;
    Leave();
    now = Now();
    if (!due) {
      KeWaitForSingleObject(&wake, Executive, KernelMode, FALSE, NULL);
    } else if (due > now) {
      timeout.QuadPart = -(LONGLONG)(due - now);
      KeWaitForSingleObject(&wake, Executive, KernelMode, FALSE, &timeout);
    }
    FinishHeld(EMU_NO_BOARD, NULL); /* only what is due or cancelled */
    FinishWaits(NULL, 0);           /* likewise, and what has news */
  }
  PsTerminateSystemThread(STATUS_SUCCESS);
}

static NTSTATUS BoardRequest(int n, PIRP irp) {
  EmuCall c;
  NTSTATUS status;
  ULONG information = 0;
  RtlZeroMemory(&c, sizeof c);
  c.board = (uint32_t)n;
  c.start = Now();
  Enter();
  status = Arrive(irp, &c);
  if (NT_SUCCESS(status) && c.delay_ms) {
    status = Hold(irp, &c);
    if (status == STATUS_PENDING) {
      Leave();
      KeSetEvent(&wake, IO_NO_INCREMENT, FALSE);
      return STATUS_PENDING;
    }
  }
  status = Finish(irp, &c, status, &information);
  Leave();
  return Complete(irp, status, information);
}

/* Windows sends IRP_MJ_CLEANUP when the last handle to a file goes, then IRP_MJ_CLOSE; Wine
 * sends only the close. The handle's held requests end at whichever comes first. */
static NTSTATUS NTAPI DispatchCleanup(PDEVICE_OBJECT device, PIRP irp) {
  int n = BoardOf(device);
  if (n >= 0) FinishHeld(EMU_NO_BOARD, IoGetCurrentIrpStackLocation(irp)->FileObject);
  if (n == CONTROL_DEVICE) FinishWaits(IoGetCurrentIrpStackLocation(irp)->FileObject, 0);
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
  if (was_tied) FinishHeld(EMU_ALL_BOARDS, NULL);
}

static NTSTATUS NTAPI DispatchClose(PDEVICE_OBJECT device, PIRP irp) {
  PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
  int n = BoardOf(device);
  EmuRecord* r;
  if (n == CONTROL_DEVICE) {
    FinishWaits(file, 0);
    UnplugTied(file);
  }
  if (n < 0) return Complete(irp, STATUS_SUCCESS, 0);
  FinishHeld(EMU_NO_BOARD, file); /* logged before the close */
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
  b->plugged = 1;
  EmuBoardPlugged(&b->rules);
  return status;
}

/* Called with the lock held. */
static void Unplug(Board* b) {
  if (!b->plugged) return;
  IoDeleteSymbolicLink(&b->link);
  b->plugged = 0;
  ++b->generation;
}

static void GetBoard(int n, EmuBoardState* s) {
  const Board* b = &boards[n];
  EmuBoardStateOf(&b->rules, s);
  s->plugged = (uint32_t)b->plugged;
  s->open_handles = b->open_handles;
  s->held = EmuHeldOn(held, (uint32_t)n);
}

/* A page of records from `from` on into `page`, as many as `out_size` holds; returns the bytes
 * filled. Called with the lock held. */
static ULONG ReadLog(uint64_t from, EmuLogPage* page, ULONG out_size) {
  uint32_t capacity = (out_size - sizeof *page) / sizeof(EmuRecord);
  return sizeof *page + EmuLogRead(&board_log, from, page, (EmuRecord*)(page + 1), capacity) *
                            (ULONG)sizeof(EmuRecord);
}

/* Completes the held waits for the log that end now: those with news or whose timeout passed,
 * with their page, and those cancelled or of the handle `closing` (or NULL) as cancelled; with
 * `all` (the unload) every one, each with its page as the log stands. Takes the lock itself. */
static void FinishWaits(PFILE_OBJECT closing, int all) {
  PIRP irps[EMU_WAITS_CAPACITY];
  NTSTATUS statuses[EMU_WAITS_CAPACITY];
  ULONG information[EMU_WAITS_CAPACITY];
  uint32_t i, count = 0;
  ULONGLONG now = Now();
  KIRQL irql;
  Enter();
  EmuLogWaitNone(&board_log);
  for (i = 0; i < EMU_WAITS_CAPACITY; ++i) {
    EmuWait* w = &waits[i];
    PIRP irp = w->irp;
    int cancelled, closed, ends;
    if (!irp) continue;
    closed = closing && w->file == closing;
    ends = all || closed || EmuWaitEnds(&board_log, w, now);
    IoAcquireCancelSpinLock(&irql);
    cancelled = irp->Cancel && !irp->CancelRoutine;
    if (!cancelled && ends) IoSetCancelRoutine(irp, NULL);
    IoReleaseCancelSpinLock(irql);
    if (!cancelled && !ends) {
      EmuLogWaitFor(&board_log, w->from); /* still waits */
      continue;
    }
    irps[count] = irp;
    statuses[count] = cancelled || closed ? STATUS_CANCELLED : STATUS_SUCCESS;
    information[count] = 0;
    if (statuses[count] == STATUS_SUCCESS) {
      PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
      information[count] = ReadLog(w->from, irp->AssociatedIrp.SystemBuffer,
                                   sp->Parameters.DeviceIoControl.OutputBufferLength);
    }
    ++count;
    w->irp = NULL;
  }
  Leave();
  for (i = 0; i < count; ++i)
    Complete(irps[i], statuses[i], information[i]);
}

/* A request for the log from `from` on: answered at once when the log holds a record from
 * there, when it asks not to wait or when the driver stops; else held. Called with the lock
 * held; STATUS_PENDING when it is held. */
static NTSTATUS WaitLog(PIRP irp, const EmuLogWait* q, ULONG out_size, ULONG* information) {
  PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
  EmuWait* w = NULL;
  uint32_t i;
  KIRQL irql;
  if (!q->timeout_ms || unloading || EmuLogHasNews(&board_log, q->from)) {
    *information = ReadLog(q->from, irp->AssociatedIrp.SystemBuffer, out_size);
    return STATUS_SUCCESS;
  }
  for (i = 0; i < EMU_WAITS_CAPACITY && !w; ++i) {
    if (!waits[i].irp) w = &waits[i];
  }
  if (!w) return STATUS_INSUFFICIENT_RESOURCES;
  w->irp = irp;
  w->file = file;
  w->from = q->from;
  w->due = Now() + (ULONGLONG)q->timeout_ms * 10000;
  EmuLogWaitFor(&board_log, q->from);
  IoMarkIrpPending(irp);
  IoAcquireCancelSpinLock(&irql);
  IoSetCancelRoutine(irp, CancelHeld);
  /* Cancelled before it was held: without its routine the worker ends it as cancelled. */
  if (irp->Cancel) IoSetCancelRoutine(irp, NULL);
  IoReleaseCancelSpinLock(irql);
  WakeBy(irp->Cancel ? 0 : w->due);
  return STATUS_PENDING;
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
  uint32_t release = EMU_NO_BOARD; /* the board whose held requests go now, if any */
  uint32_t i;

  if (code == EMU_IOCTL_RESET) {
    /* Held requests end before the log is cleared, so that nothing of before lands after. */
    Enter();
    for (i = 0; i < EMU_BOARD_COUNT; ++i)
      Unplug(&boards[i]);
    Leave();
    FinishHeld(EMU_ALL_BOARDS, NULL);
  }
  Enter();
  switch (code) {
    case EMU_IOCTL_RESET:
      for (i = 0; i < EMU_BOARD_COUNT; ++i)
        EmuBoardClear(&boards[i].rules);
      EmuLogClear(&board_log);
      break;
    case EMU_IOCTL_CLEAR_LOG:
      EmuLogClear(&board_log);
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
        release = n;
      }
      break;
    case EMU_IOCTL_SET_PORT_READ: {
      const EmuSourceArg* p = buffer;
      status = in_size < sizeof *p || !b ? STATUS_INVALID_PARAMETER
                                         : EmuSetSource(&b->rules, p->port, &p->source);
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
        status = EmuSetFault(&b->rules, f);
        if (NT_SUCCESS(status) && f->kind == EMU_FAULT_LATE && !f->count) release = n;
      }
      break;
    }
    case EMU_IOCTL_READ_LOG:
      if (in_size < sizeof(EmuLogQuery) || out_size < sizeof(EmuLogPage)) {
        status = STATUS_INVALID_PARAMETER;
      } else {
        EmuLogQuery query = *(const EmuLogQuery*)buffer; /* the page overwrites it */
        information = ReadLog(query.from, buffer, out_size);
      }
      break;
    case EMU_IOCTL_WAIT_LOG:
      if (in_size < sizeof(EmuLogWait) || out_size < sizeof(EmuLogPage) ||
          ((const EmuLogWait*)buffer)->timeout_ms > EMU_WAIT_MAX_MS) {
        status = STATUS_INVALID_PARAMETER;
      } else {
        EmuLogWait query = *(const EmuLogWait*)buffer; /* the page overwrites it */
        status = WaitLog(irp, &query, out_size, &information);
        if (status == STATUS_PENDING) {
          Leave();
          return STATUS_PENDING;
        }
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
        info->run = board_log.run;
        info->previous_run = previous_run.run;
        info->previous_end = previous_run.run ? previous_run.end : EMU_RUN_NOT_KNOWN;
        info->previous_next = previous_run.end == EMU_RUN_STOPPED ? previous_run.next : 0;
        information = sizeof *info;
      }
      break;
    case EMU_IOCTL_ADVANCE_LOG: {
      uint64_t from = in_size >= sizeof(EmuLogQuery) ? ((const EmuLogQuery*)buffer)->from : 0;
      if (!EmuLogAdvance(&board_log, from)) status = STATUS_INVALID_PARAMETER;
      break;
    }
    default:
      status = STATUS_INVALID_DEVICE_REQUEST;
      break;
  }
  Leave();
  if (release != EMU_NO_BOARD) FinishHeld(release, NULL);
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
  FinishHeld(EMU_ALL_BOARDS, NULL);
  /* The waits for the log get the page as it stands, held requests' ends in it; a wait that
   * comes from now on is answered at once. */
  FinishWaits(NULL, 1);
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

static const WCHAR kRunWordName[] = L"LastRun";

/* Leaves word of this run for the next one. */
static void LeaveWord(uint32_t end) {
  UNICODE_STRING name;
  RunWord word;
  if (!service_key) return;
  RtlZeroMemory(&word, sizeof word);
  word.run = board_log.run;
  word.next = end == EMU_RUN_STOPPED ? board_log.next : 0;
  word.end = end;
  RtlInitUnicodeString(&name, kRunWordName);
  ZwSetValueKey(service_key, &name, 0, REG_BINARY, &word, sizeof word);
}

/* What the run before this one left, if it left word; then this run's own: as it stands, one
 * that ended without a stop. */
static void TakeWord(PUNICODE_STRING registry_path) {
  OBJECT_ATTRIBUTES attributes;
  UNICODE_STRING name;
  union {
    KEY_VALUE_PARTIAL_INFORMATION info;
    uint8_t bytes[sizeof(KEY_VALUE_PARTIAL_INFORMATION) + sizeof(RunWord)];
  } value;
  ULONG size = 0;
  InitializeObjectAttributes(&attributes, registry_path, OBJ_KERNEL_HANDLE | OBJ_CASE_INSENSITIVE,
                             NULL, NULL);
  if (!NT_SUCCESS(ZwOpenKey(&service_key, KEY_QUERY_VALUE | KEY_SET_VALUE, &attributes))) {
    service_key = NULL;
    return;
  }
  RtlInitUnicodeString(&name, kRunWordName);
  if (NT_SUCCESS(ZwQueryValueKey(service_key, &name, KeyValuePartialInformation, &value,
                                 sizeof value, &size)) &&
      value.info.Type == REG_BINARY && value.info.DataLength == sizeof(RunWord)) {
    RtlCopyMemory(&previous_run, value.info.Data, sizeof previous_run);
  }
  LeaveWord(EMU_RUN_ENDED);
}

static void NTAPI DriverUnload(PDRIVER_OBJECT driver) {
  Teardown();
  Drain(driver);
  /* Nothing is logged from here on: what the next run says of this one is exact. */
  LeaveWord(EMU_RUN_STOPPED);
  if (service_key) ZwClose(service_key);
  service_key = NULL;
}

NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registry_path) {
  UNICODE_STRING control_name;
  unsigned i;
  NTSTATUS status;

  ExInitializeFastMutex(&lock);
  KeInitializeEvent(&wake, SynchronizationEvent, FALSE);
  KeQueryPerformanceCounter(&counter_frequency);
  while ((uint64_t)counter_frequency.QuadPart >> counter_shift > 0xFFFFFFFFu)
    ++counter_shift;
  EmuLogStart(&board_log, SystemTime());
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

  /* Before any client can ask what the run before this one left. */
  TakeWord(registry_path);
  RtlInitUnicodeString(&control_name, EMU_CONTROL_DEVICE_NAME);
  RtlInitUnicodeString(&control_link, EMU_CONTROL_LINK_NAME);
  control_device = NewDevice(driver, &control_name, CONTROL_DEVICE);
  status = control_device ? MakeLink(&control_link, &control_name) : STATUS_INSUFFICIENT_RESOURCES;
  if (!NT_SUCCESS(status)) {
    Teardown();
    if (service_key) ZwClose(service_key);
    service_key = NULL;
    return status;
  }
  control_link_made = 1;
  return STATUS_SUCCESS;
}
