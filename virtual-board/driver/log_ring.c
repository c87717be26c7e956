/* The emulated board's log: see log_ring.h. */
#include "virtual-board/driver/log_ring.h"

/* Record n sits at index n - 1 modulo the capacity; the mask does this because the capacity is a
   power of two. Numbers 1 and 65537 both map to index 0, so the later one overwrites the earlier. */
static EmuRecord* Slot(EmuLog* log, uint64_t sequence) {
  return &log->ring[(sequence - 1) & (EMU_LOG_CAPACITY - 1)];
}

void EmuLogStart(EmuLog* log, uint64_t run) {
  log->run = run;
  log->next = 1;
  log->cleared_before = 1;
  log->wake_at = EMU_NEVER;
}

EmuRecord* EmuLogAppend(EmuLog* log, uint16_t kind, uint16_t board, int* wake) {
  EmuRecord* r = Slot(log, log->next);
  uint8_t* bytes = (uint8_t*)r;
  uint32_t i;
  for (i = 0; i < sizeof *r; ++i)
    bytes[i] = 0;
  r->sequence = log->next++;
  r->kind = kind;
  r->board = board;
  /* A reader that wants this record or an earlier one is woken, once. */
  if (log->wake_at < log->next) {
    log->wake_at = EMU_NEVER;
    if (wake) *wake = 1;
  }
  return r;
}

uint64_t EmuLogOldest(const EmuLog* log) {
  /* With next at 65538 the ring holds 2 to 65537, so the oldest is 2. */
  uint64_t oldest = log->next > EMU_LOG_CAPACITY ? log->next - EMU_LOG_CAPACITY : 1;
  return oldest > log->cleared_before ? oldest : log->cleared_before;
}

/* Only the bound moves: the old records' bytes stay in the ring, but no page reaches below it. */
void EmuLogClear(EmuLog* log) { log->cleared_before = log->next; }

int EmuLogAdvance(EmuLog* log, uint64_t from) {
  /* A skip only over an empty log, so that no record held is discarded by it. */
  if (from < log->next || from > EMU_LOG_ADVANCE_MAX ||
      (from > log->next && log->cleared_before != log->next)) {
    return 0;
  }
  /* Both move together, so the log stays empty; otherwise the skipped numbers would count as held
     and stale slots would be read. */
  if (from > log->next) log->next = log->cleared_before = from;
  return 1;
}

/* The first number a page from `from` on holds. */
static uint64_t First(const EmuLog* log, uint64_t from) {
  uint64_t oldest = EmuLogOldest(log);
  uint64_t first = from > oldest ? from : oldest;
  /* Capped at next, so that next - first cannot wrap below zero when a reader asks ahead. */
  return first > log->next ? log->next : first;
}

uint32_t EmuLogRead(const EmuLog* log, uint64_t from, EmuLogPage* page, EmuRecord* out,
                    uint32_t capacity) {
  uint64_t first, uncleared;
  uint32_t count, i;
  if (!from) from = 1;
  first = First(log, from);
  /* Cleared records do not count as lost: from 1, cleared before 5 and next 65546, the oldest is
     10 and lost is 5. */
  uncleared = from > log->cleared_before ? from : log->cleared_before;
  count = log->next - first > capacity ? capacity : (uint32_t)(log->next - first);
  page->run = log->run;
  page->first = first;
  page->count = count;
  page->reserved = 0;
  page->next = log->next;
  page->oldest = EmuLogOldest(log);
  page->lost = first > uncleared ? first - uncleared : 0;
  for (i = 0; i < count; ++i)
    out[i] = log->ring[(first + i - 1) & (EMU_LOG_CAPACITY - 1)];
  return count;
}

int EmuLogHasNews(const EmuLog* log, uint64_t from) {
  return First(log, from ? from : 1) < log->next;
}

void EmuLogWaitFor(EmuLog* log, uint64_t from) {
  if (!from) from = 1;
  /* The lowest wish is kept, so one number serves several waiting readers. */
  if (from < log->wake_at) log->wake_at = from;
}

void EmuLogWaitNone(EmuLog* log) { log->wake_at = EMU_NEVER; }

int EmuWaitEnds(const EmuLog* log, const EmuWait* w, uint64_t now) {
  if (!w->irp) return 0;
  /* News is tested first, so a wait that is also due still reports it. */
  if (EmuLogHasNews(log, w->from)) return EMU_WAIT_NEWS;
  return w->due <= now ? EMU_WAIT_TIMEOUT : 0;
}

uint64_t EmuNextWaitDue(const EmuWait waits[], uint32_t count) {
  uint64_t next = 0;
  uint32_t i;
  for (i = 0; i < count; ++i) {
    if (waits[i].irp && (!next || waits[i].due < next)) next = waits[i].due;
  }
  return next;
}
