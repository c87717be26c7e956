#include "virtual-board/usbuart-emu/recording.h"

#include <algorithm>
#include <cstdio>

namespace virtual_board {
namespace {

const char* const kPortByteNames[] = {"port0_written", "port1_written", "port0_read", "port1_read"};

// A pin of a group of eight and four: W00-W07, then W10-W13.
std::string PinName(const char* group, int i) {
  return group + std::to_string(i < 8 ? 0 : 1) + std::to_string(i < 8 ? i : i - 8);
}

// The identifier codes of the $var lines: a number in base 94, in the printable characters.
std::string Id(int n) {
  std::string id;
  do {
    id += static_cast<char>('!' + n % 94);
    n /= 94;
  } while (n);
  return id;
}

int ScopeOf(const Recording& r, int board) {
  for (size_t i = 0; i < r.boards.size(); ++i) {
    if (r.boards[i] == board) return static_cast<int>(i);
  }
  return -1;
}

// A time in the file's microseconds.
uint64_t Micros(const Recording& r, uint64_t time) {
  return time > r.start ? (time - r.start) / 10 : 0;
}

char Bit(Known k, int bit) {
  if (!k.known) return 'x';
  return (k.value >> bit & 1) ? '1' : '0';
}

void Byte(Known k, char* bits) {
  for (int b = 0; b < 8; ++b)
    bits[b] = Bit(k, 7 - b);
}

// What each bit of a board's scope shows now.
void Frame(const Recording& r, int board, char* bits) {
  const BoardView& v = r.views[board];
  const Pins p = PinsOf(v);
  bits[kPlugged] = v.plugged ? '1' : '0';
  bits[kOpen] = v.open ? '1' : '0';
  bits[kFailed] = r.failed[board] ? '1' : '0';
  for (int i = 0; i < 12; ++i) {
    const int group = i < 8 ? 0 : 1, bit = i < 8 ? i : i - 8;
    bits[kW0 + i] = Bit(p.w[group], bit);
    bits[kPU0 + i] = Bit(p.pu[group], bit);
    bits[kR0 + i] = Bit(p.r[group], bit);
  }
  for (int i = 0; i < 12; ++i)
    Byte(p.is[i], &bits[kIS + kNumberBits * i]);
  const Known raw[] = {v.latch[0], v.latch[1], v.answer[0], v.answer[1]};
  for (int i = 0; i < 4; ++i)
    Byte(raw[i], &bits[kPortBytes + kNumberBits * i]);
}

int SignalsOf(const Recording& r) { return kBits + (r.numbers ? kNumbers : 0); }

// What follows happened at `us`. A record never goes before what is written: a clock set back
// holds the file's time where it was.
void At(Recording* r, uint64_t us) {
  if (us <= r->now) return;
  r->text += '#' + std::to_string(us) + '\n';
  r->now = us;
}

// Writes what changed on `board` since the file last showed it, at `us`.
void Show(Recording* r, int board, uint64_t us) {
  char bits[kFrame];
  Frame(*r, board, bits);
  char* shown = r->shown[board];
  const int first = ScopeOf(*r, board) * SignalsOf(*r);
  for (int s = 0; s < kBits; ++s) {
    if (bits[s] == shown[s]) continue;
    At(r, us);
    r->text += bits[s];
    r->text += Id(first + s);
    r->text += '\n';
    shown[s] = bits[s];
  }
  for (int n = 0; r->numbers && n < kNumbers; ++n) {
    const int at = kBits + kNumberBits * n;
    if (std::equal(bits + at, bits + at + kNumberBits, shown + at)) continue;
    At(r, us);
    r->text += 'b';
    r->text.append(bits + at, kNumberBits);
    r->text += ' ' + Id(first + kBits + n) + '\n';
    std::copy(bits + at, bits + at + kNumberBits, shown + at);
  }
}

// Writes the plugs and unplugs held up to `time`.
void Pass(Recording* r, uint64_t time) {
  size_t n = 0;
  for (; n < r->plugs.size() && r->plugs[n].time <= time; ++n) {
    const Recording::Plug& p = r->plugs[n];
    if (p.plugged) {
      virtual_board::Plugged(&r->views[p.board]);
    } else {
      Unplugged(&r->views[p.board]);
    }
    Show(r, p.board, Micros(*r, p.time));
  }
  r->plugs.erase(r->plugs.begin(), r->plugs.begin() + static_cast<long>(n));
}

// Nothing written is known any more, as after a plug; whether the board is plugged still is.
void Forget(BoardView* v) {
  const bool plugged = v->plugged;
  virtual_board::Plugged(v);
  v->plugged = plugged;
}

}  // namespace

std::string SignalName(int s) {
  if (s == kPlugged) return "plugged";
  if (s == kOpen) return "open";
  if (s == kFailed) return "failed";
  if (s < kPU0) return PinName("W", s - kW0);
  if (s < kR0) return PinName("PU", s - kPU0);
  if (s < kBits) return PinName("R", s - kR0);
  const int n = s - kBits;
  return (n < 12 ? PinName("IS", n) : std::string(kPortByteNames[n - 12])) + " [7:0]";
}

void Begin(Recording* r, const std::vector<int>& boards, bool numbers, uint64_t start,
           const std::string& version) {
  *r = Recording{};
  r->start = start - start % 10;  // a whole microsecond, as the header says it
  r->boards = boards;
  r->numbers = numbers;
  std::string names;
  for (size_t i = 0; i < boards.size(); ++i) {
    names += (i == 0 ? "" : i + 1 == boards.size() ? " and " : ", ") + std::to_string(boards[i]);
  }
  std::string& t = r->text;
  t = "$date\n\t" + DateOf(start) + "\n$end\n";
  t += "$version\n\tusbuart-emu " + version + "\n$end\n";
  t += "$comment\n\tWhat the virtual board's " +
       std::string(boards.size() > 1 ? "boards " : "board ") + names +
       " got, in microseconds from usbuart-emu's start.\n$end\n";
  t += "$timescale 1 us $end\n";
  for (size_t i = 0; i < boards.size(); ++i) {
    t += "$scope module board" + std::to_string(boards[i]) + " $end\n";
    for (int s = 0; s < SignalsOf(*r); ++s) {
      t += std::string("$var wire ") + (s < kBits ? "1 " : "8 ") +
           Id(static_cast<int>(i) * SignalsOf(*r) + s) + " " + SignalName(s) + " $end\n";
    }
    t += "$upscope $end\n";
  }
  t += "$enddefinitions $end\n#0\n$dumpvars\n";
  for (int board : boards) {
    for (char& c : r->shown[board])
      c = '?';  // none yet: every bit is written
    Show(r, board, 0);
  }
  t += "$end\n";
}

void Record(Recording* r, const EmuRecord& record) {
  Pass(r, record.time);
  const bool recorded = record.board < EMU_BOARD_COUNT && Recorded(*r, record.board);
  if (!recorded && !r->forget) return;
  if (r->forget) {
    for (int board : r->boards)
      Forget(&r->views[board]);
  }
  if (recorded) {
    BoardView& v = r->views[record.board];
    const uint64_t failed = v.failed;
    Fold(&v, record);
    if (record.kind == EMU_RECORD_REQUEST) r->failed[record.board] = v.failed != failed;
  }
  const uint64_t us = Micros(*r, record.time);
  if (r->forget) {
    r->forget = false;
    for (int board : r->boards)
      Show(r, board, us);
  } else {
    Show(r, record.board, us);
  }
}

void Lost(Recording* r) { r->forget = true; }

void Plugged(Recording* r, int board, bool plugged, uint64_t time) {
  if (Recorded(*r, board)) r->plugs.push_back({time, board, plugged});
}

void Mark(Recording* r, uint64_t time) {
  Pass(r, time);
  At(r, Micros(*r, time));
}

bool Recorded(const Recording& r, int board) { return ScopeOf(r, board) >= 0; }

std::string DateOf(uint64_t time) {
  // Days from 1601-01-01 to 1970-01-01, then the civil date of a day count (H. Hinnant's
  // algorithm, from 0000-03-01 on).
  const uint64_t us = time / 10, seconds = us / 1000000;
  const int64_t days = static_cast<int64_t>(seconds / 86400) - 134774 + 719468;
  const int64_t era = days / 146097, doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153, day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9, year = yoe + era * 400 + (month <= 2);
  const uint64_t s = seconds % 86400;
  char text[64];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld %02u:%02u:%02u.%06u UTC",
                static_cast<long long>(year), static_cast<long long>(month),
                static_cast<long long>(day), static_cast<unsigned>(s / 3600),
                static_cast<unsigned>(s / 60 % 60), static_cast<unsigned>(s % 60),
                static_cast<unsigned>(us % 1000000));
  return text;
}

}  // namespace virtual_board
