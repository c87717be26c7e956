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
#include "virtual-board/usbuart-emu/input.h"
#include "virtual-board/usbuart-emu/monitor.h"

namespace virtual_board {

struct Event;  // session.h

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
  kRecordsLost,
  kEventsLost,
  kDriverRestarted,
  kNote,
  kError,
  kSummary,
  kTally,  // not an event: one board's part of a summary
  // A reaction fired and a test step's outcome come here, once the run has them.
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
  kAction,
  kPort,
  kByte,
  kCount,
  kLength,
  kMs,
  kLine,
  kTaken,
  kReason,
  kInput,
  kNote,
  kWhy,
  kUnplugged,
  kTallies,
  kRecordsLost,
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
static_assert(kJsonFields <= 64, "a kind's fields are a 64-bit mask");

constexpr uint64_t Bit(JsonField f) { return uint64_t{1} << static_cast<int>(f); }

struct JsonFieldRow {
  JsonField field;
  const char* name;
  const char* type;     // as the reference says it: number, string, boolean, array of ..., object
  const char* meaning;  // what it holds, for the kinds that have it
};

struct JsonKindRow {
  JsonKind kind;
  const char* name;     // the value of "kind"
  const char* meaning;  // when it comes
  uint64_t always;      // Bit() of the fields every object of the kind has
  uint64_t sometimes;   // and of those it has where they apply
};

// The one table: the fields in JsonField's order, the kinds in JsonKind's.
extern const JsonFieldRow kJsonFieldTable[kJsonFields];
extern const JsonKindRow kJsonKindTable[kJsonKinds];

// What the writer keeps from one event to the next.
struct JsonState {
  uint64_t (*now)();  // the system time, for what carries no time of its own (the summary)
  uint64_t last;      // the time of the latest event, when there is no clock
  bool putting_back;  // the commands that follow a restart put back what usbuart-emu had set
};

// The clock's time, or the latest event's without one.
uint64_t NowOf(const JsonState& st);

// Each returns one line, its line end included.

// The run began: its boards are plugged. `shown`: bit N, board N's records are written.
std::string JsonStarted(const Monitor& m, JsonState* st, const Arguments& args, uint32_t shown);
// A record of the driver's log, a command carried out, records lost, a driver that started anew.
std::string JsonOf(const Monitor& m, JsonState* st, const Event& e);
// What became of a line of the input: `taken` the command it held (null: it held none), or
// `refusal` why it was not carried out (empty when it was).
std::string JsonAnswer(const Monitor& m, JsonState* st, uint64_t time, const InputLine& line,
                       const emu::BoardCommand* taken, const std::string& refusal);
// A note of the program's own; `error`: one the console would say on its error output.
std::string JsonNote(const Monitor& m, JsonState* st, uint64_t time, const std::string& text,
                     bool error = false);
// `count` events were left out: the reader fell behind (or a console was held still, `paused`,
// which changes nothing for a program). A notice for the console's queue (screen.h).
std::string JsonEventsLost(uint64_t count, bool paused = false);
// The run ended (`why`), its boards unplugged or gone with the driver, and what each got.
std::string JsonSummary(const Monitor& m, JsonState* st, const std::vector<int>& boards,
                        const std::string& why, bool unplugged);

}  // namespace virtual_board
