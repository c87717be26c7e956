/* The emulated board's rules, in plain C: what a request does to a board (its ports and
 * registers, what each port reads, the armed faults' countdowns), and which held requests end
 * when, in what order. The driver (usbuart_emu.c) compiles this in and keeps only what is
 * Windows: the IRPs, the handles and their generations, the lock, its thread, names and devices.
 * The native tests compile it too, and the tests that follow a board predict its reads by
 * EmuPortReads. No C library and no 64-bit division: the driver links neither.
 *
 * Statuses are NTSTATUS values, as the driver completes requests with them. */
#ifndef BROVANT_VIRTUAL_BOARD_BOARD_RULES_H
#define BROVANT_VIRTUAL_BOARD_BOARD_RULES_H

#include <stdint.h>

#include "virtual-board/driver/protocol.h"

#ifdef __cplusplus
extern "C" {
#endif

#define EMU_STATUS_SUCCESS 0
#define EMU_STATUS_INVALID_PARAMETER ((int32_t)0xC000000Du)
#define EMU_STATUS_INVALID_DEVICE_REQUEST ((int32_t)0xC0000010u)
#define EMU_STATUS_DEVICE_NOT_CONNECTED ((int32_t)0xC000009Du)
#define EMU_STATUS_CANCELLED ((int32_t)0xC0000120u)
#define EMU_STATUS_IO_DEVICE_ERROR ((int32_t)0xC0000185u)

/* The board commands (byte 0 of a request). */
#define EMU_COMMAND_READ_PORT 20
#define EMU_COMMAND_WRITE_PORT 21
#define EMU_COMMAND_WRITE_REGISTER 23

/* What a board holds, beside its name and its handles. */
typedef struct EmuBoard {
  uint32_t requests; /* carried out since the last reset */
  uint8_t latches[2];
  uint8_t registers[EMU_REGISTER_COUNT];
  uint32_t registers_written;
  EmuReadSource sources[2];
  uint32_t fail_left, fail_status;
  uint32_t short_left, short_length;
  uint32_t late_left, late_ms;
} EmuBoard;

/* A reset: nothing written, loop back, no faults, no requests counted. */
void EmuBoardClear(EmuBoard* b);
/* Plugged (again): a board just attached holds nothing the host wrote; what its ports read, its
 * faults and its count of requests stay. */
void EmuBoardPlugged(EmuBoard* b);

/* The byte a read of `port` answers, by the port's read source. */
uint8_t EmuPortReads(const EmuReadSource sources[2], const uint8_t latches[2], uint32_t port);
/* What a source's operations make of byte x. */
uint8_t EmuThrough(const EmuReadSource* s, uint8_t x);
/* Whether the driver takes the source: a kind it knows and, from a port, operations it knows
 * with operands in range, one table at most. Fields a kind does not use are not looked at. */
int EmuSourceValid(const EmuReadSource* s);
/* The source as a board keeps it: what its kind does not use is zero, so that a board says
 * back what it reads and nothing else. */
EmuReadSource EmuSourceKept(const EmuReadSource* s);
/* Sets what `port` reads; STATUS_INVALID_PARAMETER for a port or a source the driver refuses. */
int32_t EmuSetSource(EmuBoard* b, uint32_t port, const EmuReadSource* s);
/* Arms or disarms a fault; STATUS_INVALID_PARAMETER for a kind or a value it refuses. */
int32_t EmuSetFault(EmuBoard* b, const EmuFaultArg* f);

/* The board's part of what GET_BOARD says (the driver adds plugged, open_handles and held). */
void EmuBoardStateOf(const EmuBoard* b, EmuBoardState* s);

/* One board request, from its arrival to its completion: what came, and what the faults armed at
 * its arrival make of it. */
typedef struct EmuCall {
  uint32_t board;
  uint64_t start; /* on the monotonic count, 100 ns units */
  uint32_t code, in_size, out_size;
  uint8_t request[3]; /* the first input bytes, as many as came */
  uint32_t faults, delay_ms, fail_status, short_length;
} EmuCall;

/* A request that arrives on a board: `live` whether its handle reaches the plugged board,
 * `buffer` whether it came with one. Refused (a status that is no success), or well-formed with
 * the faults it counts down. */
int32_t EmuArrive(EmuBoard* b, EmuCall* c, int live, int buffer);
/* Carries out a well-formed request and fills in the answer: STATUS_INVALID_PARAMETER for a
 * command, a port or a register the board does not take. */
int32_t EmuCarryOut(EmuBoard* b, const uint8_t request[3], uint8_t answer[3]);
/* Ends a request that arrived: unless `status` failed it already, it is carried out as its faults
 * say, on a handle that is `live` still. Returns the status to complete with; `answer` and
 * `information` get what reaches the caller. `record` (optional) gets the request's fields but
 * the times and the handle's number, which the driver fills in. */
int32_t EmuFinish(EmuBoard* b, const EmuCall* c, int32_t status, int live, uint8_t answer[3],
                  uint32_t* information, EmuRecord* record);

/* A late request held until `due`. The slot is free while `irp` is 0. */
typedef struct EmuHeld {
  void* irp;        /* the driver's; the rules only tell a free slot by it */
  const void* file; /* the handle it came on */
  uint64_t due;     /* on the monotonic count */
  uint64_t arrival; /* held requests are numbered in the order they came */
  EmuCall call;
} EmuHeld;

#define EMU_ALL_BOARDS 0xFFFFFFFFu
#define EMU_NO_BOARD 0xFFFFFFFEu

/* Holds a late request in a free slot of `held` (of EMU_HELD_CAPACITY), due its delay after its
 * start; its number comes from `*holds`. The slot, or -1 when every one is taken. */
int EmuHold(EmuHeld held[], uint64_t* holds, void* irp, const void* file, const EmuCall* c);
/* Whether a held request ends now of itself: it is due, or `board` (a board, EMU_ALL_BOARDS or
 * EMU_NO_BOARD) releases it, or it came on the handle `closing` (or 0). A cancel ends it too,
 * which only the driver sees. */
int EmuHeldEnds(const EmuHeld* h, uint64_t now, uint32_t board, const void* closing);
/* Puts `count` slots of held requests that end now in the order they end: each when it was due
 * or now, whichever came first, and those that end at the same time in the order they came. */
void EmuEndingOrder(const EmuHeld held[], uint64_t now, uint32_t slots[], uint32_t count);
/* Requests held on `board`, and the earliest time one is due (0 when none is held). */
uint32_t EmuHeldOn(const EmuHeld held[], uint32_t board);
uint64_t EmuNextDue(const EmuHeld held[]);

#ifdef __cplusplus
}
#endif

#endif
