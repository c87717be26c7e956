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
 *                the port reads (what was last written to it, or the byte set for it)
 *   21 port 0|1  write the port latch; the answer echoes the request
 *   23 reg       write register 0-11, 16 or 17; the answer echoes the request
 * A request completes with STATUS_SUCCESS and Information 3. Other control codes fail with
 * STATUS_INVALID_DEVICE_REQUEST, other sizes, commands, ports or registers with
 * STATUS_INVALID_PARAMETER; read and write calls fail with STATUS_INVALID_DEVICE_REQUEST. All of
 * them are logged.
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
/* in: EmuPortArg */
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
/* in: none; every board is unplugged when the handle this came on closes, as a program that plugs
 * boards for its run asks, so that they go with it however it ends (killed, too) */
#define EMU_IOCTL_TIE_BOARDS EMU_CONTROL_CODE(10)
/* 2^64 - 2^32: the 2^32 numbers left above it are more than a run logs, so that numbers never
 * wrap past 2^64 (and UINT64_MAX, which asks for no record, is never one). */
#define EMU_LOG_ADVANCE_MAX 0xFFFFFFFF00000000ull

typedef struct EmuBoardArg {
  uint32_t board;
} EmuBoardArg;

typedef struct EmuPortArg {
  uint32_t board;
  uint32_t port;  /* 0 or 1 */
  uint32_t fixed; /* 1: the port reads `value`; 0: back to reading what was last written */
  uint32_t value; /* 0-255 */
} EmuPortArg;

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

/* The byte a read of port 0 or 1 answers: the byte set for the port where one is, else what was
 * last written to it. The driver answers by this rule, and a test that follows a board's ports
 * predicts its answers by it. */
static inline uint8_t EmuPortReads(const uint8_t latches[2], const uint8_t read_fixed[2],
                                   const uint8_t read_bytes[2], uint32_t port) {
  return read_fixed[port] ? read_bytes[port] : latches[port];
}

typedef struct EmuBoardState {
  uint32_t plugged;
  uint32_t open_handles; /* opens of this board not yet closed, live or not */
  uint32_t requests;     /* requests carried out since the last reset */
  uint8_t latches[2];    /* last byte written to each port since the board was plugged */
  uint8_t read_fixed[2]; /* 1 where the port reads read_bytes instead of its latch */
  uint8_t read_bytes[2];
  uint8_t reserved[2];
  uint8_t registers[EMU_REGISTER_COUNT];
  uint8_t reserved2[2];
  uint32_t registers_written; /* bit N: register N was written since the board was plugged */
  uint32_t fail_left, fail_status;
  uint32_t short_left, short_length;
  uint32_t late_left, late_ms;
  uint32_t held; /* late requests held now */
} EmuBoardState;

typedef struct EmuDriverInfo {
  uint32_t protocol; /* EMU_PROTOCOL_VERSION */
  uint32_t boards;   /* EMU_BOARD_COUNT */
  uint32_t log_capacity;
  uint32_t reserved;
  uint64_t run; /* this run's id: the system time at the driver's start, 100 ns units */
} EmuDriverInfo;

typedef struct EmuLogQuery {
  uint64_t from; /* first sequence number wanted; 0 or 1 for all that is held */
} EmuLogQuery;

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

#endif
