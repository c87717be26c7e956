/* The emulated board's log, in plain C: a ring of the latest EMU_LOG_CAPACITY records, numbered
 * from 1 within a run of the driver, the pages a reader gets from it, and when a record wakes a
 * reader that waits for it. The driver (usbuart_emu.c) keeps one under its lock and stamps each
 * record with its time and handle; the native tests compile it too. No C library and no 64-bit
 * division: the driver links neither. */
#ifndef BROVANT_VIRTUAL_BOARD_LOG_RING_H
#define BROVANT_VIRTUAL_BOARD_LOG_RING_H

#include <stdint.h>

#include "virtual-board/driver/protocol.h"

#ifdef __cplusplus
extern "C" {
#endif

#define EMU_NEVER 0xFFFFFFFFFFFFFFFFull

typedef struct EmuLog {
  uint64_t run;
  uint64_t next;           /* the number the next record gets */
  uint64_t cleared_before; /* records before this number were cleared */
  uint64_t wake_at;        /* the first number a waiting reader wants, or EMU_NEVER */
  EmuRecord ring[EMU_LOG_CAPACITY];
} EmuLog;

/* A log that holds nothing and numbers from 1. */
void EmuLogStart(EmuLog* log, uint64_t run);
/* The next record: zeroed, numbered, of `kind` and `board`. `*wake` (optional) becomes 1 when
 * it is the first record a waiting reader wants (EmuLogWaitFor), once for each EmuLogWaitFor. */
EmuRecord* EmuLogAppend(EmuLog* log, uint16_t kind, uint16_t board, int* wake);
/* The oldest number still held. */
uint64_t EmuLogOldest(const EmuLog* log);
/* Every record held is cleared; numbers go on counting. */
void EmuLogClear(EmuLog* log);
/* The next record gets the number `from`: never back, never above EMU_LOG_ADVANCE_MAX, and
 * ahead only over a log that holds no record. 0 when refused. */
int EmuLogAdvance(EmuLog* log, uint64_t from);
/* A page from `from` on: its header, and at most `capacity` records into `out`. Returns the
 * records copied. */
uint32_t EmuLogRead(const EmuLog* log, uint64_t from, EmuLogPage* page, EmuRecord* out,
                    uint32_t capacity);
/* Whether a page from `from` on would hold a record. */
int EmuLogHasNews(const EmuLog* log, uint64_t from);
/* A reader waits for a record from `from` on: the first one wakes it (EmuLogAppend). The driver
 * forgets every wish once it has woken (EmuLogWaitNone) and asks again for those still held. */
void EmuLogWaitFor(EmuLog* log, uint64_t from);
void EmuLogWaitNone(EmuLog* log);

/* A request for the log that the driver holds (EMU_IOCTL_WAIT_LOG). The slot is free while `irp`
 * is 0. */
typedef struct EmuWait {
  void* irp;        /* the driver's */
  const void* file; /* the handle it came on */
  uint64_t from;
  uint64_t due; /* when its timeout passes, on the monotonic count */
} EmuWait;

#define EMU_WAIT_NEWS 1    /* the log holds a record from `from` on */
#define EMU_WAIT_TIMEOUT 2 /* its timeout passed */
/* Why a held wait ends now, or 0 while it stays. A cancel, its handle's close and the driver's
 * stop end it too, which only the driver sees. */
int EmuWaitEnds(const EmuLog* log, const EmuWait* w, uint64_t now);
/* The earliest time a held wait's timeout passes, or 0 when none is held. */
uint64_t EmuNextWaitDue(const EmuWait waits[], uint32_t count);

#ifdef __cplusplus
}
#endif

#endif
