/* What the emulated board's driver and its user-mode clients share: device names, control codes
 * and the records they exchange. Plain C, so that the driver and C++ code include the same file.
 *
 * The driver offers boards 0 to EMU_BOARD_COUNT - 1. Each board has a device object of its own,
 * reachable as "\\.\usbuart_N" only while the board is plugged: plugging makes the board's
 * \DosDevices link, unplugging deletes it (a failing open is not enough under Wine, where a
 * refused IRP_MJ_CREATE still gives the caller a handle). At driver start and after a reset no
 * board is plugged.
 *
 * Stopping the driver: from its start on, a plug fails with STATUS_DELETE_PENDING, so that no
 * name is made that would outlive it; held requests fail as an unplug fails them; every name
 * and device goes before it returns, and then every call on its handles fails. A name that a
 * driver left when its process ended without a stop (killed, or crashed) is deleted by the
 * next start, or by the plug that makes it.
 *
 * Board requests (control code 4, METHOD_BUFFERED, exactly 3 bytes in and 3 bytes out):
 *   20 port 0|1  read the port: the answer echoes the request with byte 1 replaced by the byte
 *                the port reads, by its read source (below)
 *   21 port 0|1  write the port latch; the answer echoes the request
 *   23 reg       write register 0-11, 16 or 17; the answer echoes the request
 * A request completes with STATUS_SUCCESS and Information 3. Other control codes fail with
 * STATUS_INVALID_DEVICE_REQUEST, other sizes, commands, ports or registers with
 * STATUS_INVALID_PARAMETER; read and write calls fail with STATUS_INVALID_DEVICE_REQUEST. All of
 * them are logged.
 *
 * What a read of a port answers is the port's read source, a rule carried out as the request
 * is answered, so that a read sees every write before it (virtual-board/driver/board_rules.h):
 *   EMU_READ_LOOP_BACK  what was last written to the port (the default)
 *   EMU_READ_FIXED      a byte, whatever is written
 *   EMU_READ_PORT       the byte last written to a port of the same board (0 or 1, itself too),
 *                       through up to EMU_READ_OPS_MAX operations in order, at most one of them
 *                       a table of 256 bytes
 *
 * Unplugging behaves like a USB removal: the name disappears, so new opens fail, and every
 * request on a handle opened before fails with STATUS_DEVICE_NOT_CONNECTED, also after the board
 * is plugged back (only new opens work then). A board plugged back starts as a board just
 * attached does: its port latches and registers are zero and count as never written; what its
 * ports are set to read, its armed faults and its count of requests stay. A reset unplugs every
 * board in the same way.
 * An open that reaches an unplugged board by its \Device name fails with the same status and
 * is logged; Wine still hands out a handle, on which every request fails.
 *
 * Faults, per board, each a countdown over the next well-formed requests (control code 4, both
 * sizes 3) on live handles of that board; several kinds may be armed at once and each counts
 * down on its own. A count of 0 disarms the kind, whatever the value:
 *   EMU_FAULT_FAIL   the request has no effect and completes with the given status, which must
 *                    be an error status (severity bits 11); 0 means STATUS_IO_DEVICE_ERROR
 *   EMU_FAULT_SHORT  the request takes effect, but completes with Information 0, 1 or 2, so
 *                    only that many answer bytes reach the caller
 *   EMU_FAULT_LATE   the request is held for the given number of milliseconds (1 to
 *                    EMU_LATE_MAX_MS, count x milliseconds at most EMU_LATE_TOTAL_MAX_MS), then
 *                    carried out; the hold is measured on a monotonic count, which a clock set
 *                    back does not lengthen. A held request is pending: the driver answers
 *                    every other call meanwhile, and the caller's own call returns when it
 *                    completes. Disarming the kind carries out what it holds at once;
 *                    unplugging the board or a reset fails it with STATUS_DEVICE_NOT_CONNECTED;
 *                    a caller that cancels it (CancelIo, or its process ending) or closes its
 *                    handle has it complete with STATUS_CANCELLED and no effect, logged before
 *                    the close. Each is logged when it completes; requests that end at once end
 *                    in the order they came.
 *
 * The log records every open, request, other call and close on a board device, in the order
 * they complete, numbered from 1. Within one run of the driver (from its start to its unload)
 * the numbers never go back (clearing and resetting do not restart them); each run has an id of
 * its own, which every page carries, so that a reader sees a restart. It is a ring of
 * EMU_LOG_CAPACITY records: a reader pages through it with EMU_IOCTL_READ_LOG from a sequence
 * number on, continues from `first + count` of the page it got, and learns how many records the
 * ring overwrote before it got to them. Operations on the control device are not logged.
 *
 * A reader that wants to learn of records as they come holds EMU_IOCTL_WAIT_LOG: the driver
 * keeps it pending until the log holds a record from `from` on, then completes it with the page
 * READ_LOG would give. It ends sooner with a page of no records when its timeout passes, as
 * STATUS_CANCELLED when its caller cancels it or closes its handle, and with the page as it
 * stands when the driver stops. A record wakes the driver's thread only when a wait is held for
 * it, once for each wait.
 *
 * Each run leaves word of how it ended for the next (EmuDriverInfo): a run that was stopped says
 * the number its next record would have had, so that a reader learns how many records it had
 * not read went with it; a run whose process ended without a stop (killed, or crashed) could
 * say nothing, and the next run says so.
 */
#ifndef BROVANT_VIRTUAL_BOARD_PROTOCOL_H
#define BROVANT_VIRTUAL_BOARD_PROTOCOL_H

#include <stdint.h>

#define EMU_SERVICE_NAME "usbuart_emu"
#define EMU_DRIVER_FILE "usbuart_emu.sys"
#define EMU_BOARD_COUNT 16
#define EMU_BOARD_REQUEST_CODE 4

/* Board N is "\\.\usbuart_N" to user mode, the \DosDevices link the driver makes for it. */
#define EMU_BOARD_PATH_PREFIX "\\\\.\\usbuart_"
#define EMU_BOARD_LINK_PREFIX L"\\DosDevices\\usbuart_"

/* Bumped whenever a control code, a structure or a rule here changes: a client refuses a driver
 * of another version (EMU_IOCTL_GET_INFO). */
#define EMU_PROTOCOL_VERSION 4

/* The private control device; only code that knows this name reaches it. */
#define EMU_CONTROL_PATH "\\\\.\\BrovantUsbUartEmuControl"
#define EMU_CONTROL_DEVICE_NAME L"\\Device\\BrovantUsbUartEmuControl"
#define EMU_CONTROL_LINK_NAME L"\\DosDevices\\BrovantUsbUartEmuControl"

#define EMU_LOG_CAPACITY (1u << 16)

/* Limits of the late fault, and how many late requests the driver holds at once (one more fails
 * with STATUS_INSUFFICIENT_RESOURCES and no effect). */
#define EMU_LATE_MAX_MS 60000u
#define EMU_LATE_TOTAL_MAX_MS 600000u
#define EMU_HELD_CAPACITY 64u

/* Device type FILE_DEVICE_UNKNOWN, functions from 0x800 (the range left to vendors),
 * METHOD_BUFFERED, FILE_ANY_ACCESS. */
#define EMU_CONTROL_CODE(function) ((0x22u << 16) | ((0x800u + (function)) << 2))

/* in: none; releases what the late fault holds */
#define EMU_IOCTL_RESET EMU_CONTROL_CODE(0)
/* in: EmuBoardArg */
#define EMU_IOCTL_PLUG EMU_CONTROL_CODE(1)
#define EMU_IOCTL_UNPLUG EMU_CONTROL_CODE(2)
/* in: EmuSourceArg */
#define EMU_IOCTL_SET_PORT_READ EMU_CONTROL_CODE(3)
/* in: EmuBoardArg, out: EmuBoardState */
#define EMU_IOCTL_GET_BOARD EMU_CONTROL_CODE(4)
/* in: EmuFaultArg */
#define EMU_IOCTL_SET_FAULT EMU_CONTROL_CODE(5)
/* in: EmuLogQuery, out: EmuLogPage followed by as many EmuRecord as fit */
#define EMU_IOCTL_READ_LOG EMU_CONTROL_CODE(6)
/* in: none */
#define EMU_IOCTL_CLEAR_LOG EMU_CONTROL_CODE(7)
/* in: none, out: EmuDriverInfo */
#define EMU_IOCTL_GET_INFO EMU_CONTROL_CODE(8)
/* in: EmuLogQuery: the next record gets the number `from`, which must not be behind the next
 * one's nor above EMU_LOG_ADVANCE_MAX. The numbers between count as cleared; skipping any
 * takes a log that holds no record (cleared or reset since its last one), so that no record
 * held is discarded; a `from` equal to the next number changes nothing. For tests of long
 * runs. */
#define EMU_IOCTL_ADVANCE_LOG EMU_CONTROL_CODE(9)
/* 2^64 - 2^32: the 2^32 numbers left above it are more than a run logs, so that numbers never
 * wrap past 2^64 (and UINT64_MAX, which asks for no record, is never one). */
#define EMU_LOG_ADVANCE_MAX 0xFFFFFFFF00000000ull
/* in: EmuLogWait, out: EmuLogPage followed by as many EmuRecord as fit; held until there is a
 * record from `from` on (see above). At most EMU_WAITS_CAPACITY are held at once: one more fails
 * with STATUS_INSUFFICIENT_RESOURCES. */
#define EMU_IOCTL_WAIT_LOG EMU_CONTROL_CODE(10)
#define EMU_WAITS_CAPACITY 16u
#define EMU_WAIT_MAX_MS 600000u
/* in: none; every board is unplugged when the handle this came on closes, as a program that plugs
 * boards for its run asks, so that they go with it however it ends (killed, too) */
#define EMU_IOCTL_TIE_BOARDS EMU_CONTROL_CODE(11)

typedef struct EmuBoardArg {
  uint32_t board;
} EmuBoardArg;

/* A port's read source. */
#define EMU_READ_LOOP_BACK 0u
#define EMU_READ_FIXED 1u
#define EMU_READ_PORT 2u

/* The operations of EMU_READ_PORT, each on the byte the one before it gave. */
#define EMU_OP_INVERT 1u      /* ~x */
#define EMU_OP_AND 2u         /* x & operand */
#define EMU_OP_XOR 3u         /* x ^ operand */
#define EMU_OP_SHIFT_LEFT 4u  /* x << operand, operand 1 to 7, the byte kept */
#define EMU_OP_SHIFT_RIGHT 5u /* x >> operand, operand 1 to 7 */
#define EMU_OP_PLUS 6u        /* x + operand, operand 1 to 255, modulo 256 */
#define EMU_OP_MINUS 7u       /* x - operand, operand 1 to 255, modulo 256 */
#define EMU_OP_TABLE 8u       /* table[x]; one table a source */
#define EMU_READ_OPS_MAX 4

typedef struct EmuReadSource {
  uint8_t kind;  /* EMU_READ_* */
  uint8_t byte;  /* EMU_READ_FIXED: what the port reads */
  uint8_t port;  /* EMU_READ_PORT: the port whose latch it reads, 0 or 1 */
  uint8_t count; /* EMU_READ_PORT: operations, 0 to EMU_READ_OPS_MAX */
  uint8_t ops[EMU_READ_OPS_MAX];
  uint8_t operands[EMU_READ_OPS_MAX];
  uint8_t table[256]; /* for EMU_OP_TABLE: what input byte i reads */
} EmuReadSource;

typedef struct EmuSourceArg {
  uint32_t board;
  uint32_t port; /* the port that reads by `source`, 0 or 1 */
  EmuReadSource source;
} EmuSourceArg;

#define EMU_FAULT_FAIL 1u
#define EMU_FAULT_SHORT 2u
#define EMU_FAULT_LATE 4u

typedef struct EmuFaultArg {
  uint32_t board;
  uint32_t kind;  /* one EMU_FAULT_* */
  uint32_t count; /* requests to affect; 0 disarms the kind */
  uint32_t value; /* FAIL: NTSTATUS (0: STATUS_IO_DEVICE_ERROR); SHORT: bytes 0-2; LATE: ms */
} EmuFaultArg;

#define EMU_REGISTER_COUNT 18 /* registers 0-11, 16 and 17; 12-15 do not exist */

typedef struct EmuBoardState {
  uint32_t plugged;
  uint32_t open_handles; /* opens of this board not yet closed, live or not */
  uint32_t requests;     /* requests carried out since the last reset */
  uint8_t latches[2];    /* last byte written to each port since the board was plugged */
  uint8_t reserved[2];
  EmuReadSource sources[2]; /* what each port reads */
  uint8_t registers[EMU_REGISTER_COUNT];
  uint8_t reserved2[2];
  uint32_t registers_written; /* bit N: register N was written since the board was plugged */
  uint32_t fail_left, fail_status;
  uint32_t short_left, short_length;
  uint32_t late_left, late_ms;
  uint32_t held; /* late requests held now */
} EmuBoardState;

/* How the run before this one ended, as it left word: EMU_RUN_NOT_KNOWN when no run did (the
 * first start since the driver was installed); EMU_RUN_STOPPED when it was stopped, and
 * `previous_next` is exact; EMU_RUN_ENDED when its process ended without a stop (killed, or
 * crashed), and how far it logged is not known. */
#define EMU_RUN_NOT_KNOWN 0u
#define EMU_RUN_STOPPED 1u
#define EMU_RUN_ENDED 2u

typedef struct EmuDriverInfo {
  uint32_t protocol; /* EMU_PROTOCOL_VERSION */
  uint32_t boards;   /* EMU_BOARD_COUNT */
  uint32_t log_capacity;
  uint32_t previous_end;  /* EMU_RUN_* */
  uint64_t run;           /* this run's id: the system time at the driver's start, 100 ns units */
  uint64_t previous_run;  /* the run before this one, when it left word; else 0 */
  uint64_t previous_next; /* EMU_RUN_STOPPED: the number its next record would have had */
} EmuDriverInfo;

typedef struct EmuLogQuery {
  uint64_t from; /* first sequence number wanted; 0 or 1 for all that is held */
} EmuLogQuery;

typedef struct EmuLogWait {
  uint64_t from;       /* as EmuLogQuery's */
  uint32_t timeout_ms; /* 0 to EMU_WAIT_MAX_MS: 0 answers at once, as READ_LOG does */
  uint32_t reserved;
} EmuLogWait;

typedef struct EmuLogPage {
  uint64_t run;    /* the driver run the numbers belong to */
  uint64_t first;  /* sequence number of the first record returned */
  uint64_t next;   /* sequence number the next record will get */
  uint64_t oldest; /* oldest sequence number still held */
  uint64_t lost;   /* records the ring overwrote from `from` (or the last clear, if later) on */
  uint32_t count;  /* records returned after this header, consecutive from `first` */
  uint32_t reserved;
} EmuLogPage;

#define EMU_RECORD_OPEN 1u
#define EMU_RECORD_REQUEST 2u /* a control call on a board */
#define EMU_RECORD_OTHER 3u   /* any other call on a board: `major` says which */
#define EMU_RECORD_CLOSE 4u

typedef struct EmuRecord {
  uint64_t sequence;
  uint64_t time;    /* the system time at completion, 100 ns units since 1601 (it follows the
                       clock, set back or forward) */
  uint32_t file_id; /* the handle's file object: numbered from 1 by open, never reused */
  uint16_t kind;    /* EMU_RECORD_* */
  uint16_t board;
  int32_t status; /* what the call completed with */
  uint32_t information;
  /* opens, as the driver sees them */
  uint32_t access;  /* desired access; 0 under Wine whatever the caller asked */
  uint32_t share;   /* share access */
  uint32_t options; /* create options in bits 0-23, disposition in bits 24-31 */
  /* requests */
  uint32_t code;
  uint32_t in_size;
  uint32_t out_size;
  uint8_t request[3];  /* the first 3 input bytes (as many as there were) */
  uint8_t response[3]; /* the answer bytes returned, as far as `information` goes; else 0 */
  uint8_t faults;      /* EMU_FAULT_* that applied */
  uint8_t major;       /* IRP major function */
  uint32_t elapsed_us; /* from the call's arrival to its completion, a hold included, on the
                          monotonic count that times holds */
  uint32_t reserved;
} EmuRecord;

typedef char EmuRecordIs72Bytes[sizeof(EmuRecord) == 72 ? 1 : -1];
typedef char EmuLogPageIs48Bytes[sizeof(EmuLogPage) == 48 ? 1 : -1];
typedef char EmuReadSourceIs268Bytes[sizeof(EmuReadSource) == 268 ? 1 : -1];
typedef char EmuDriverInfoIs40Bytes[sizeof(EmuDriverInfo) == 40 ? 1 : -1];

#endif
