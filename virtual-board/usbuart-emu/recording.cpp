#include "virtual-board/usbuart-emu/recording.h"

#include <algorithm>
#include <cstdio>

namespace virtual_board {
namespace {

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

// What a group's signals show: a byte whose bit i is its signal i, or each signal's number.
Known ValueOf(const Recording& r, int board, const SignalGroup& g, const Pins& p, int i) {
  const BoardView& v = r.views[board];
  switch (g.source) {
    case Source::kPlugged:
      return {v.plugged, true};
    case Source::kOpen:
      return {v.open != 0, true};
    case Source::kFailed:
      return {r.failed[board], true};
    case Source::kWritten:
      return p.w[g.port];
    case Source::kPullUp:
      return p.pu[g.port];
    case Source::kRead:
      return p.r[g.port];
    case Source::kLevel:
      return p.is[8 * g.port + i];
    case Source::kPortWritten:
      return v.latch[g.port];
    case Source::kPortRead:
      return v.answer[g.port];
  }
  return {};
}

// What each bit of a board's scope shows now, in the order of kSignalGroups: a 1-bit signal a
// character, a number eight, bit 7 first.
void Frame(const Recording& r, int board, char* bits) {
  const Pins p = PinsOf(r.views[board]);
  int at = 0;
  for (const SignalGroup& g : kSignalGroups) {
    for (int i = 0; i < g.count; ++i) {
      const Known k = ValueOf(r, board, g, p, i);
      if (!g.number) {
        bits[at++] = Bit(k, i);
        continue;
      }
      for (int b = kNumberBits - 1; b >= 0; --b)
        bits[at++] = Bit(k, b);
    }
  }
}

int SignalsOf(const Recording& r) { return SignalCount(r.numbers); }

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
  int at = 0;
  for (int s = 0; s < SignalsOf(*r); ++s) {
    const int width = IsNumber(s) ? kNumberBits : 1;
    if (!std::equal(bits + at, bits + at + width, shown + at)) {
      At(r, us);
      if (width == 1) {
        r->text += bits[at];
        r->text += Id(first + s);
      } else {
        r->text += 'b';
        r->text.append(bits + at, kNumberBits);
        r->text += ' ' + Id(first + s);
      }
      r->text += '\n';
      std::copy(bits + at, bits + at + width, shown + at);
    }
    at += width;
  }
}

// The group of signal `signal` and its place in it; false past the last.
bool GroupOf(int signal, const SignalGroup** group, int* index) {
  for (const SignalGroup& g : kSignalGroups) {
    if (signal < g.count) {
      *group = &g;
      *index = signal;
      return true;
    }
    signal -= g.count;
  }
  return false;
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

std::string SignalName(int signal) {
  const SignalGroup* g = nullptr;
  int i = 0;
  if (!GroupOf(signal, &g, &i)) return "";
  return g->name + (g->count > 1 ? std::to_string(i) : "") + (g->number ? " [7:0]" : "");
}

bool IsNumber(int signal) {
  const SignalGroup* g = nullptr;
  int i = 0;
  return GroupOf(signal, &g, &i) && g->number;
}

std::string SignalsInWords(bool numbers) {
  // The named signals alone (plugged), and the ranges of the pins and of the numbers, each from
  // the first signal of its kind to the last.
  std::vector<std::string> alone;
  std::string range[2][2][2];  // [number][of a group][first, last]
  for (int s = 0; s < SignalCount(true); ++s) {
    const SignalGroup* g = nullptr;
    int i = 0;
    GroupOf(s, &g, &i);
    const std::string name = g->name + (g->count > 1 ? std::to_string(i) : "");
    if (!g->number && g->count == 1) {
      alone.push_back(name);
      continue;
    }
    std::string* r = range[g->number][g->count > 1];
    if (r[0].empty()) r[0] = name;
    r[1] = name;
  }
  if (numbers) {
    return "the levels " + range[1][1][0] + " to " + range[1][1][1] + " and the raw port bytes " +
           range[1][0][0] + " to " + range[1][0][1];
  }
  std::string words;
  for (const std::string& name : alone)
    words += name + ", ";
  words.replace(words.size() - 2, 2, " and the pins ");
  return words + range[0][1][0] + " to " + range[0][1][1];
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
      t += std::string("$var wire ") + (IsNumber(s) ? "8 " : "1 ") +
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

void Mark(Recording* r, uint64_t time) { Pass(r, time); }

std::string EndLine(const Recording& r, uint64_t time) {
  // Records logged while the log was read may be later than `time`: the end is after them, so
  // that a viewer that takes no sample at the last time line (sigrok) shows them too.
  return '#' + std::to_string(std::max(Micros(r, time), r.now + 1)) + '\n';
}

bool Recorded(const Recording& r, int board) { return ScopeOf(r, board) >= 0; }

std::string SaveFile(const std::vector<int>& boards, bool numbers, const std::string& dump) {
  // GTKWave's trace flags: a group's begin and its end (each with a blank line's flag), and the
  // radix of the traces that follow: binary, decimal, hexadecimal (right-justified).
  const std::string begin = "@800200\n-", end = "@1000200\n-";
  std::string t = "[dumpfile] \"" + dump + "\"\n";
  for (int board : boards) {
    const std::string scope = "board" + std::to_string(board);
    t += begin + scope + "\n";
    std::string kind;  // of the group being filled
    int signal = 0;
    for (const SignalGroup& g : kSignalGroups) {
      if (g.number && !numbers) break;  // the numbers come last
      if (g.kind != kind) {
        if (!kind.empty()) t += end + kind + "\n";
        kind = g.kind;
        t += begin + kind + "\n";
        t += !g.number ? "@28\n" : g.count > 1 ? "@24\n" : "@22\n";
      }
      for (int i = 0; i < g.count; ++i, ++signal) {
        std::string name = SignalName(signal);
        if (g.number) name.erase(name.find(' '), 1);  // GTKWave names a vector "IS00[7:0]"
        t += scope + "." + name + "\n";
      }
    }
    t += end + kind + "\n" + end + scope + "\n";
  }
  return t;
}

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
