// The emulated board's log as the driver compiles it in (virtual-board/driver/log_ring.c): how
// records are numbered and paged, what a reader that fell behind learns, what a clear and an
// advance do, and when a record wakes a reader that waits for it.
#include "virtual-board/driver/log_ring.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

struct Log {
  std::unique_ptr<EmuLog> log{new EmuLog};
  Log() { EmuLogStart(log.get(), 77); }
  EmuLog* operator->() { return log.get(); }
  EmuLog* get() { return log.get(); }
  void Add(uint64_t n) {
    for (uint64_t i = 0; i < n; ++i) {
      EmuRecord* r = EmuLogAppend(log.get(), EMU_RECORD_REQUEST, 0, nullptr);
      r->request[2] = static_cast<uint8_t>(r->sequence - 1);
    }
  }
};

struct Page {
  EmuLogPage header;
  std::vector<EmuRecord> records;
};

Page Read(EmuLog* log, uint64_t from, uint32_t capacity) {
  Page p = {};
  p.records.resize(capacity + 1);
  const uint32_t n = EmuLogRead(log, from, &p.header, p.records.data(), capacity);
  EXPECT_EQ(n, p.header.count);
  p.records.resize(n);
  return p;
}

// A page from a number on: as many records as it holds and fit, consecutive, with where the log
// ends, what it still holds and what a reader from there missed.
TEST(LogRing, PagesSayWhatTheyHoldAndWhatWasMissed) {
  const uint64_t kCap = EMU_LOG_CAPACITY;
  const struct {
    const char* name;
    uint64_t records;  // appended to a fresh log
    bool cleared;      // then cleared, and 3 more appended
    uint64_t from;
    uint32_t capacity;
    uint64_t first, count, next, oldest, lost;
  } cases[] = {
      {"an empty log", 0, false, 1, 10, 1, 0, 1, 1, 0},
      {"from 0: all of it", 5, false, 0, 10, 1, 5, 6, 1, 0},
      {"from the middle", 5, false, 3, 10, 3, 3, 6, 1, 0},
      {"cut by the capacity", 5, false, 1, 2, 1, 2, 6, 1, 0},
      {"from the next number", 5, false, 6, 10, 6, 0, 6, 1, 0},
      {"from beyond it", 5, false, 1000, 10, 6, 0, 6, 1, 0},
      {"from the highest number: the header only", 5, false, UINT64_MAX, 0, 6, 0, 6, 1, 0},
      {"the ring overwrote the oldest", kCap + 100, false, 1, 10, 101, 10, kCap + 101, 101, 100},
      {"a reader behind by a few", kCap + 100, false, 60, 10, 101, 10, kCap + 101, 101, 41},
      {"a reader just in time", kCap + 100, false, 101, 10, 101, 10, kCap + 101, 101, 0},
      {"cleared: no loss", 5, true, 1, 10, 6, 3, 9, 6, 0},
      {"cleared, then overwritten: only what came after the clear", kCap, true, 1, 10, kCap + 1, 3,
       kCap + 4, kCap + 1, 0},
  };
  for (const auto& c : cases) {
    Log log;
    log.Add(c.records);
    if (c.cleared) {
      EmuLogClear(log.get());
      log.Add(3);
    }
    const Page p = Read(log.get(), c.from, c.capacity);
    EXPECT_EQ(p.header.run, 77u) << c.name;
    EXPECT_EQ(p.header.first, c.first) << c.name;
    EXPECT_EQ(p.header.count, c.count) << c.name;
    EXPECT_EQ(p.header.next, c.next) << c.name;
    EXPECT_EQ(p.header.oldest, c.oldest) << c.name;
    EXPECT_EQ(p.header.lost, c.lost) << c.name;
    for (size_t i = 0; i < p.records.size(); ++i) {
      EXPECT_EQ(p.records[i].sequence, c.first + i) << c.name << ", record " << i;
      EXPECT_EQ(p.records[i].request[2], static_cast<uint8_t>(c.first + i - 1)) << c.name;
    }
    EXPECT_EQ(EmuLogHasNews(log.get(), c.from),
              c.count > 0 || (c.capacity == 0 && c.first < c.next))
        << c.name;
  }
}

// A record is handed out zeroed, numbered and of its kind and board; numbers never wrap at 2^32.
TEST(LogRing, RecordsAreNumberedPast2To32) {
  Log log;
  EmuRecord* r = EmuLogAppend(log.get(), EMU_RECORD_OPEN, 3, nullptr);
  r->status = -1;
  r->information = 99;
  EXPECT_EQ(r->sequence, 1u);
  ASSERT_TRUE(EmuLogAdvance(log.get(), 2));
  EmuLogClear(log.get());
  ASSERT_TRUE(EmuLogAdvance(log.get(), (1ull << 32) - 1));
  for (uint32_t i = 0; i < EMU_LOG_CAPACITY; ++i)
    r = EmuLogAppend(log.get(), EMU_RECORD_REQUEST, 0, nullptr);
  r = EmuLogAppend(log.get(), EMU_RECORD_CLOSE, 15, nullptr);
  EXPECT_EQ(r->sequence, (1ull << 32) - 1 + EMU_LOG_CAPACITY);
  EXPECT_EQ(r->kind, EMU_RECORD_CLOSE);
  EXPECT_EQ(r->board, 15);
  EXPECT_EQ(r->status, 0) << "the slot was not zeroed";
  EXPECT_EQ(r->information, 0u);
  const Page p = Read(log.get(), r->sequence, 4);
  ASSERT_EQ(p.records.size(), 1u);
  EXPECT_EQ(p.records[0].kind, EMU_RECORD_CLOSE);
}

// Where the numbers may be moved on: never back, never so far that they could wrap past 2^64,
// to the next number itself without discarding anything, and ahead only over a log that holds
// no record.
TEST(LogRing, AdvancesOnlyOverAnEmptyLogAndNeverFarEnoughToWrap) {
  const struct {
    const char* name;
    bool clear;
    bool relative;  // `to` is from the next number on
    uint64_t to;
    bool taken;
  } cases[] = {
      {"behind the next number", false, true, ~0ull, false},
      {"to the next number", false, true, 0, true},
      {"ahead while records are held", false, true, 10, false},
      {"ahead of a cleared log", true, true, 10, true},
      {"one past the highest", true, false, EMU_LOG_ADVANCE_MAX + 1, false},
      {"to 2^64 - 1", true, false, ~0ull, false},
      {"to the highest", true, false, EMU_LOG_ADVANCE_MAX, true},
  };
  for (const auto& c : cases) {
    Log log;
    log.Add(3);
    if (c.clear) EmuLogClear(log.get());
    const uint64_t next = log->next, to = c.relative ? next + c.to : c.to;
    const Page before = Read(log.get(), 1, 10);
    EXPECT_EQ(EmuLogAdvance(log.get(), to) != 0, c.taken) << c.name;
    const Page after = Read(log.get(), 1, 10);
    EXPECT_EQ(after.records.size(), before.records.size()) << c.name << ": records discarded";
    EXPECT_EQ(EmuLogAppend(log.get(), EMU_RECORD_REQUEST, 0, nullptr)->sequence,
              c.taken ? to : next)
        << c.name;
  }
  Log log;
  EmuLogClear(log.get());
  ASSERT_TRUE(EmuLogAdvance(log.get(), EMU_LOG_ADVANCE_MAX));
  log.Add(3);
  EXPECT_EQ(log->next, EMU_LOG_ADVANCE_MAX + 3) << "the numbers wrapped";
}

// A reader that waits for a record from a number on is woken by the first such record, once, and
// by nothing else: no record wakes anyone while no one waits.
TEST(LogRing, ARecordWakesAWaitingReaderOnce) {
  const struct {
    const char* name;
    uint64_t before;              // records in the log before the wait
    std::vector<uint64_t> waits;  // the numbers the readers wait for
    uint64_t after;               // records appended then
    std::vector<int> woken;       // which of them wake someone, from 0
  } cases[] = {
      {"no one waits", 3, {}, 5, {}},
      {"the next record", 3, {4}, 3, {0}},
      {"a later one", 3, {6}, 5, {2}},
      {"two readers: the first wanted wakes", 3, {6, 5}, 5, {1}},
      {"from 0: the next record", 0, {0}, 2, {0}},
  };
  for (const auto& c : cases) {
    Log log;
    log.Add(c.before);
    for (uint64_t from : c.waits)
      EmuLogWaitFor(log.get(), from);
    std::vector<int> woken;
    for (uint64_t i = 0; i < c.after; ++i) {
      int wake = 0;
      EmuLogAppend(log.get(), EMU_RECORD_REQUEST, 0, &wake);
      if (wake) woken.push_back(static_cast<int>(i));
    }
    EXPECT_EQ(woken, c.woken) << c.name;
  }
  // Forgotten wishes wake no one; a wish made again wakes once more.
  Log log;
  EmuLogWaitFor(log.get(), 1);
  EmuLogWaitNone(log.get());
  int wake = 0;
  EmuLogAppend(log.get(), EMU_RECORD_REQUEST, 0, &wake);
  EXPECT_EQ(wake, 0);
  EmuLogWaitFor(log.get(), 1);  // wanted already: the next record wakes
  EmuLogAppend(log.get(), EMU_RECORD_REQUEST, 0, &wake);
  EXPECT_EQ(wake, 1);
}

// A held wait ends with news as soon as the log holds a record it wants (also after a clear,
// only once a record came since), and with none once its time passed.
TEST(LogRing, AHeldWaitEndsWithNewsOrItsTime) {
  static int irp;
  const struct {
    const char* name;
    uint64_t records;  // in the log
    bool cleared;      // then cleared
    uint64_t from, due, now;
    int ends;
  } cases[] = {
      {"nothing yet", 3, false, 4, 100, 50, 0},
      {"a record it wants", 3, false, 3, 100, 50, EMU_WAIT_NEWS},
      {"from 0: anything", 3, false, 0, 100, 50, EMU_WAIT_NEWS},
      {"its time passed", 3, false, 4, 100, 100, EMU_WAIT_TIMEOUT},
      {"news wins over the time", 3, false, 2, 100, 200, EMU_WAIT_NEWS},
      {"cleared records are no news", 3, true, 1, 100, 50, 0},
      {"far ahead", 3, false, UINT64_MAX, 100, 50, 0},
  };
  for (const auto& c : cases) {
    Log log;
    log.Add(c.records);
    if (c.cleared) EmuLogClear(log.get());
    const EmuWait w = {&irp, nullptr, c.from, c.due};
    EXPECT_EQ(EmuWaitEnds(log.get(), &w, c.now), c.ends) << c.name;
    const EmuWait free_slot = {nullptr, nullptr, c.from, c.due};
    EXPECT_EQ(EmuWaitEnds(log.get(), &free_slot, c.now), 0) << c.name << ": a free slot";
  }
  EmuWait waits[3] = {{&irp, nullptr, 1, 300}, {nullptr, nullptr, 1, 100}, {&irp, nullptr, 1, 200}};
  EXPECT_EQ(EmuNextWaitDue(waits, 3), 200u);
  waits[0].irp = waits[2].irp = nullptr;
  EXPECT_EQ(EmuNextWaitDue(waits, 3), 0u);
}

}  // namespace
