// usbuart-emu --json: every event of a run as one JSON object a line, for a program that plays
// the world around a circuit (a peripheral in Python, a test). Plain code, so that what each
// record, command, answer and summary becomes is tested natively and read back there by a JSON
// reader.
//
// Each object names its kind and the schema's version first; its fields are the table's for its
// kind, and the README's reference is made from the same table (tools/json_event_docs), so that
// neither names a field the other lacks. The writing is nlohmann/json's (Debian's
// nlohmann-json3-dev, header-only): every text is escaped as JSON needs it, the whole line is
// ASCII (\uXXXX beyond it, surrogate pairs beyond the first plane), and a byte that is not UTF-8
// stands as U+FFFD, so that a reader in any encoding takes every line whatever a command or a
// path holds. Lines end with a line feed alone, as JSON Lines do.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "virtual-board/client/board_command.h"
#include "virtual-board/driver/protocol.h"
#include "virtual-board/usbuart-emu/arguments.h"
#include "virtual-board/usbuart-emu/monitor.h"

namespace virtual_board {

struct Event;    // session.h
struct Session;  // session.h

// Grows when a field changes its meaning or goes away; a field or a kind added keeps it.
constexpr int kJsonSchema = 1;

enum class JsonKind : uint8_t {
  kStarted,
  kOpen,
  kRequest,
  kClose,
  kOtherCall,
  kCommand,
  kAnswer,
  kReaction,
  kStep,
  kRecordsLost,
  kEventsLost,
  kDriverRestarted,
  kNote,
  kSummary,
  kTally,  // not an event: one board's part of a summary
};
constexpr int kJsonKinds = static_cast<int>(JsonKind::kTally) + 1;

enum class JsonField : uint8_t {
  kKind,
  kSchema,
  kTimeUs,
  kBoards,
  kPaths,
  kShown,
  kEndsAfterS,
  kTest,
  kRecord,
  kLog,
  kBoard,
  kHandle,
  kOutcome,
  kStatus,
  kError,
  kText,
  kRequest,
  kAnswer,
  kPins,
  kGroup,
  kValue,
  kHeldMs,
  kFaults,
  kCode,
  kInSize,
  kOutSize,
  kCall,
  kMajor,
  kSaid,
  kFrom,
  kLine,
  kReaction,
  kAction,
  kPort,
  kByte,
  kSource,
  kTable,
  kCount,
  kLength,
  kMs,
  kTaken,
  kReason,
  kDueUs,
  kResult,
  kCheck,
  kFailure,
  kBeganUs,
  kUncounted,
  kNote,
  kWhy,
  kUnplugged,
  kTallies,
  kRecordsLost,
  kStepsPassed,
  kStepsFailed,
  kOpens,
  kRequests,
  kPortReads,
  kPortWrites,
  kRegisterWrites,
  kRefused,
  kCloses,
  kFailed,
  kAnsweredShort,
  kOtherCalls,
};
constexpr int kJsonFields = static_cast<int>(JsonField::kOtherCalls) + 1;

// A set of fields, bit N field N.
struct JsonFields {
  uint64_t bits[2];
  constexpr bool Has(int field) const { return bits[field / 64] >> (field % 64) & 1; }
};
static_assert(kJsonFields <= 128, "a set of fields holds 128");
constexpr JsonFields Bit(JsonField f) {
  const int n = static_cast<int>(f);
  return n < 64 ? JsonFields{{uint64_t{1} << n, 0}} : JsonFields{{0, uint64_t{1} << (n - 64)}};
}
constexpr JsonFields operator|(JsonFields a, JsonFields b) {
  return JsonFields{{a.bits[0] | b.bits[0], a.bits[1] | b.bits[1]}};
}
constexpr JsonFields kNoFields = {{0, 0}};

struct JsonFieldRow {
  JsonField field;
  const char* name;
  const char* type;     // as the reference says it: number, string, boolean, array of ..., object
  const char* meaning;  // what it holds, for the kinds that have it
};

struct JsonKindRow {
  JsonKind kind;
  const char* name;      // the value of "kind"
  const char* meaning;   // when it comes
  JsonFields always;     // the fields every object of the kind has
  JsonFields sometimes;  // and those it has where they apply
};

// The one table: the fields in JsonField's order, the kinds in JsonKind's.
extern const JsonFieldRow kJsonFieldTable[kJsonFields];
extern const JsonKindRow kJsonKindTable[kJsonKinds];

// What the writer keeps from one event to the next.
struct JsonState {
  uint64_t (*now)();  // the system time, for what carries no time of its own
  uint64_t last;      // the time of the latest event, when there is no clock
};

// The clock's time, or the latest event's without one.
uint64_t NowOf(const JsonState& st);

// Each returns one line, its line end included.

// The run began: its boards are plugged (the session's), its test (if any) begins.
std::string JsonStarted(Session* s, const Arguments& args);
// An event of the run (session.h), for the session's own boards and test.
std::string JsonOf(Session* s, const Event& e);
// A note said before the run began (installing the driver), at time 0.
std::string JsonNoteBefore(const std::string& text);
// `count` events were left out: the reader fell behind (or a console was held still, `paused`,
// which changes nothing for a program). A notice for the console's queue (screen.h).
std::string JsonEventsLost(uint64_t count, bool paused = false);

}  // namespace virtual_board
