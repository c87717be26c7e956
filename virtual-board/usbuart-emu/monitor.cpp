/*
 * Turns the driver's records into console lines and keeps the counts behind the closing summary.
 * Line is the entry for a record: it picks the board's tally, marks the board in `seen`, and
 * chooses the wording by the record's kind. A request goes on to Request, which sorts it with
 * OutcomeOf, words it with RequestWords and counts it. Summary reads those same tallies at the
 * end, so it knows only the records that went through Line and the losses reported through the
 * Lost functions.
 */
#include "virtual-board/usbuart-emu/monitor.h"

#include <cstdio>

#include "device/usb_in_out.h"
#include "notation/request_text.h"

namespace virtual_board {
namespace {

constexpr uint8_t kMajorRead = 3, kMajorWrite = 4;

std::string Seconds(const Monitor& m, uint64_t time) {
  // Times are in units of 100 ns, so 10000 of them make a millisecond: 12,345,678 units after the
  // start give 1234 ms, shown as 1.234. A time before the start shows as zero, where the unsigned
  // subtraction would wrap to a huge number.
  uint64_t ms = time > m.start ? (time - m.start) / 10000 : 0;
  char text[32];
  std::snprintf(text, sizeof text, "%8llu.%03u", static_cast<unsigned long long>(ms / 1000),
                static_cast<unsigned>(ms % 1000));
  return text;
}

std::string Columns(const Monitor& m, const EmuRecord& r, const std::string& event) {
  char text[64];
  std::snprintf(text, sizeof text, "%s  %5u  %6s  ", Seconds(m, r.time).c_str(), r.board,
                ("#" + std::to_string(r.file_id)).c_str());
  // The event is added outside the fixed buffer, so its length is not bounded by the 64 characters
  // that hold the columns.
  return text + event;
}

std::string Plural(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

constexpr int32_t kInvalidParameter = static_cast<int32_t>(0xC000000D);
constexpr int32_t kInvalidDeviceRequest = static_cast<int32_t>(0xC0000010);

// A request the board refuses in its own words, STATUS_INVALID_PARAMETER or
// STATUS_INVALID_DEVICE_REQUEST: another control code or size, or bytes that name no port,
// register or command. An armed failure may complete a request with the same status: that one
// the board took.
bool RefusedByTheBoard(const EmuRecord& r) {
  return (r.status == kInvalidParameter || r.status == kInvalidDeviceRequest) &&
         !(r.faults & EMU_FAULT_FAIL);
}

// Only when this holds do the request's bytes stand for a command, so OutcomeOf and RequestWords
// both ask it before anything reads them.
bool WellFormed(const EmuRecord& r) {
  return r.code == EMU_BOARD_REQUEST_CODE && r.in_size == 3 && r.out_size == 3;
}

// A board request, as the demo and usbuart-check write it, and what became of it.
std::string Request(Monitor* m, const EmuRecord& r, Tally* t) {
  const RequestOutcome outcome = OutcomeOf(r);
  std::string text = RequestWords(r);
  // Refusals are taken out first, because the first byte is worth comparing only in a well-formed
  // request. Each request adds to exactly one of these four counts, and Summary relies on that for
  // its total.
  if (outcome == RequestOutcome::kRefused) {
    ++t->refused;
  } else if (r.request[0] == USB_In_Out::CmdReadPort) {
    ++t->port_reads;
  } else if (r.request[0] == USB_In_Out::CmdWritePort) {
    ++t->port_writes;
  } else {
    ++t->register_writes;
  }
  if (r.status != 0) {
    // A refused request is already in its own count. `failed` therefore stays a part of the port
    // reads, port writes and register writes.
    if (outcome != RequestOutcome::kRefused) ++t->failed;
    // The status alone does not decide the word: 0xC000000D with EMU_FAULT_FAIL set reads
    // "failed", and without it "refused".
    text += (RefusedByTheBoard(r) ? "  refused: " : "  failed: ") + m->status_text(r.status);
  } else if (r.information < 3) {
    ++t->short_answers;
    text += "  answered " + std::to_string(r.information) + " of 3 bytes";
  }
  if (r.faults & EMU_FAULT_LATE) {
    // Adding 500 rounds to the nearest millisecond: 1499 us shows as 1 ms, 1500 us as 2 ms.
    text += "  (held " + std::to_string((r.elapsed_us + 500) / 1000) + " ms)";
  }
  return text;
}

}  // namespace

std::string Header() { return "        time  board  handle  what"; }

std::string Line(Monitor* m, const EmuRecord& r) {
  // A record whose board number is out of range still gets its line, but its counts go to this
  // throwaway tally and no bit is set in `seen`.
  Tally dummy = {};
  Tally* t = &dummy;
  if (r.board < EMU_BOARD_COUNT) {
    t = &m->boards[r.board];
    m->seen |= 1u << r.board;
  }
  switch (r.kind) {
    case EMU_RECORD_OPEN:
      // An open that failed is counted here too; only the line tells the two apart.
      ++t->opens;
      return Columns(*m, r, r.status == 0 ? "open" : "open failed: " + m->status_text(r.status));
    case EMU_RECORD_CLOSE:
      ++t->closes;
      return Columns(*m, r, "close");
    case EMU_RECORD_REQUEST:
      return Columns(*m, r, Request(m, r, t));
    default: {
      ++t->other;
      std::string call = r.major == kMajorRead    ? "ReadFile"
                         : r.major == kMajorWrite ? "WriteFile"
                                                  : "call " + std::to_string(r.major);
      return Columns(*m, r, call + ", which a board does not take: refused");
    }
  }
}

RequestOutcome OutcomeOf(const EmuRecord& r) {
  // This test comes before the status test, since a refusal also carries a failing status and
  // would otherwise end as kFailed.
  if (!WellFormed(r) || RefusedByTheBoard(r)) return RequestOutcome::kRefused;
  if (r.status != 0) return RequestOutcome::kFailed;
  return r.information < 3 ? RequestOutcome::kAnsweredShort : RequestOutcome::kCarriedOut;
}

std::string RequestWords(const EmuRecord& r) {
  if (!WellFormed(r)) {
    char sizes[80];
    // Three ten-digit numbers make 60 characters, so the text always fits.
    std::snprintf(sizes, sizeof sizes, "control code %u, %u bytes in, %u out", r.code, r.in_size,
                  r.out_size);
    return sizes;
  }
  std::string text = notation::RequestText(r.request);
  // A read shows the byte it brought, when the answer reached it.
  if (r.status == 0 && r.request[0] == USB_In_Out::CmdReadPort && r.information >= 2) {
    text += notation::HexByte(r.response[1]);
  }
  return text;
}

bool Routine(const EmuRecord& r) {
  return r.kind == EMU_RECORD_REQUEST && r.status == 0 && r.information >= 3 &&
         !(r.faults & EMU_FAULT_LATE);
}

std::string Note(const Monitor& m, uint64_t time, const std::string& text) {
  return Seconds(m, time) + "  " + text;
}

std::string Lost(Monitor* m, uint64_t count) {
  // Added to a total shared with LostWithTheDriver, so `count` must be the new loss alone, not a
  // running sum.
  m->lost += count;
  return "        ...  " + Plural(count, "record", "records") +
         " lost: the driver's log overwrote them before they were read";
}

std::string LostWithTheDriver(Monitor* m, uint64_t count) {
  m->lost += count;
  return "        ...  " + Plural(count, "record", "records") +
         " lost: the driver stopped before they were read";
}

std::string LostUncounted(Monitor* m) {
  m->lost_uncounted = true;
  return "        ...  records may be lost: the driver's process ended without a stop, so what it "
         "logged last cannot be counted";
}

std::string NotShown(uint64_t lines, bool paused) {
  return "        ...  " + Plural(lines, "line", "lines") +
         (paused ? " not shown while the screen was held (Ctrl+S)"
                 : " not shown: the screen fell behind") +
         " (the summary counts them, --log FILE keeps them)";
}

// The given boards keep their order, and the rest follow in rising order. With boards 2 and 0
// given and bits 0 to 3 seen, bits 1 and 3 remain, and the result is 2, 0, 1, 3.
std::vector<int> Summed(const Monitor& m, const std::vector<int>& boards) {
  std::vector<int> named = boards;
  uint32_t others = m.seen;
  for (int b : boards)
    others &= ~(1u << b);
  for (int b = 0; b < EMU_BOARD_COUNT; ++b) {
    if (others & (1u << b)) named.push_back(b);
  }
  return named;
}

std::vector<std::string> Summary(const Monitor& m, const std::vector<int>& boards) {
  std::vector<std::string> lines;
  for (int b : Summed(m, boards)) {
    // Used as an index unchecked, so the caller's board numbers must be below EMU_BOARD_COUNT.
    const Tally& t = m.boards[b];
    // Failed and short answers are left out, being counted under their kind already: 3 reads, one
    // of them failed, and 1 refusal make 4 requests.
    const uint64_t requests = t.port_reads + t.port_writes + t.register_writes + t.refused;
    std::string line = "board " + std::to_string(b) + ": " + Plural(t.opens, "open", "opens") +
                       ", " + Plural(requests, "request", "requests");
    if (requests) {
      line += " (" + Plural(t.port_reads, "port read", "port reads") + ", " +
              Plural(t.port_writes, "port write", "port writes") + ", " +
              Plural(t.register_writes, "register write", "register writes");
      if (t.refused) line += ", " + std::to_string(t.refused) + " refused";
      line += ")";
    }
    line +=
        ", " + Plural(t.closes, "close", "closes") + ", " + std::to_string(t.failed) + " failed";
    if (t.short_answers) line += ", " + std::to_string(t.short_answers) + " answered short";
    if (t.other) line += ", " + Plural(t.other, "other call", "other calls");
    lines.push_back(line);
  }
  if (m.lost) {
    lines.push_back(Plural(m.lost, "record", "records") +
                    " lost in all: counted above only as far as they were read");
  }
  if (m.lost_uncounted) {
    // "and more" continues the line above, which is there only when some losses were counted.
    lines.push_back(std::string(m.lost ? "and more" : "records") +
                    " lost when the driver's process ended without a stop: how many, nothing "
                    "can tell");
  }
  return lines;
}

}  // namespace virtual_board
