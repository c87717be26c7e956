#include "virtual-board/usbuart-emu/json_events.h"

#include <nlohmann/json.hpp>

#include "device/usb_in_out.h"
#include "plugin/pin_map.h"
#include "virtual-board/usbuart-emu/board_view.h"
#include "virtual-board/usbuart-emu/file_name.h"
#include "virtual-board/usbuart-emu/session.h"

namespace virtual_board {

using F = JsonField;

const JsonFieldRow kJsonFieldTable[kJsonFields] = {
    {F::kKind, "kind", "string", "what the object tells: one of the kinds above"},
    {F::kSchema, "schema", "number",
     "the version of these objects, 1; it grows when a field changes its meaning or goes away, "
     "not when one is added"},
    {F::kTimeUs, "time_us", "number",
     "microseconds since the run started, as the monitor's seconds: for what the driver logged, "
     "when the driver completed it; 0 for what usbuart-emu says before the run"},
    {F::kBoards, "boards", "array of numbers", "the boards plugged at the start, in order"},
    {F::kPaths, "paths", "array of strings",
     "their names as a Windows program opens them (`\\\\.\\usbuart_0`)"},
    {F::kShown, "shown", "array of numbers",
     "the boards whose opens, requests and closes are written (`--board N`; every board "
     "without it)"},
    {F::kEndsAfterS, "ends_after_s", "number", "`--for S`: the run ends after S seconds"},
    {F::kTest, "test", "string", "`--test FILE`: the test file whose steps run"},
    {F::kRecord, "record", "string", "`--record FILE`: the file the recording goes into"},
    {F::kLog, "log", "string", "`--log FILE`: the file that gets the monitor's lines"},
    {F::kBoard, "board", "number", "the board, 0 to 15"},
    {F::kHandle, "handle", "number",
     "the driver's number for the open the call came through (the monitor's `#N`)"},
    {F::kOutcome, "outcome", "string",
     "`ok`; for an open `failed`; for a request `short` (carried out, but fewer than 3 answer "
     "bytes came back), `failed` (no effect: an armed fault, a board pulled) or `refused` (the "
     "board does not take it: another size or control code, no such port or register)"},
    {F::kStatus, "status", "number",
     "the NTSTATUS the call completed with, unsigned: 0 is success, 3221225629 (C000009D) a "
     "board that is not connected"},
    {F::kError, "error", "string", "what went wrong, in words"},
    {F::kText, "text", "string",
     "the request as the monitor writes it: `port0<-5A`, `reg16<-00`, `port1->0C` (a read "
     "with the byte it brought)"},
    {F::kRequest, "request", "array of numbers", "the request's bytes, as the host sent them"},
    {F::kAnswer, "answer", "array of numbers",
     "the answer's bytes, as many as came back (a read's second byte is what the port read)"},
    {F::kPins, "pins", "object",
     "the pins the request set, by the component's names, as the panel shows them: W, PU and R "
     "pins 0 or 1, IS levels 0 to 255 (`{\"W00\": 0, \"W01\": 1, ...}`); empty when it set "
     "none (it failed, or a read came back without its byte)"},
    {F::kGroup, "group", "string", "the group of those pins: W0, W1, PU0, PU1, IS0, IS1, R0, R1"},
    {F::kValue, "value", "number",
     "the group's pins as a number, bit i pin i (W0 = 90 for 0x5A); not for levels"},
    {F::kHeldMs, "held_ms", "number", "how long an armed late answer held the request"},
    {F::kFaults, "faults", "array of strings", "the armed faults that met it: fail, short, late"},
    {F::kCode, "code", "number", "a call that is no board request: its control code"},
    {F::kInSize, "in_size", "number", "and the bytes it sent"},
    {F::kOutSize, "out_size", "number", "and the bytes it had room for"},
    {F::kCall, "call", "string", "the call: ReadFile, WriteFile, or `call N` for another"},
    {F::kMajor, "major", "number", "its IRP major function"},
    {F::kSaid, "said", "string",
     "what usbuart-emu says of it, as the monitor's line: `board 0: port 1 reads 0C`, "
     "`reaction 3 set: ...`, `line 7: passed`"},
    {F::kFrom, "from", "string",
     "where it came from: `input` (a line of the input), `file` (a step of the test file), "
     "`panel` (touched on a board's window), `reaction` (a `when` reaction), `restart` (put "
     "back after the driver started anew)"},
    {F::kLine, "line", "number",
     "from `input`: the line of the input, from `file`: the test file's line, counted from 1"},
    {F::kReaction, "reaction", "number", "the reaction's number, as `reactions` lists it"},
    {F::kAction, "action", "string",
     "what the command does: plugged, absent, reads, loops_back, reads_port, fails, "
     "answers_short, answers_late"},
    {F::kPort, "port", "number", "reads, loops_back, reads_port: the port whose reads it sets"},
    {F::kByte, "byte", "number", "reads: the byte the port reads"},
    {F::kSource, "source", "number",
     "reads_port: the port whose last byte written it reads, through what `said` says"},
    {F::kTable, "table", "string", "reads_port through a table: the table's file, as named"},
    {F::kCount, "count", "number",
     "how many: the requests a fault meets; the records or events lost; the records a driver "
     "that stopped took with it"},
    {F::kLength, "length", "number", "answers_short: the answer bytes that come back, 0 to 2"},
    {F::kMs, "ms", "number", "answers_late: how long each request is held"},
    {F::kTaken, "taken", "boolean",
     "the line was taken: its command is carried out, or it held none (blank, a comment)"},
    {F::kReason, "reason", "string", "why it was not taken; nothing changed"},
    {F::kDueUs, "due_us", "number", "when the reaction's command falls due, as time_us counts"},
    {F::kResult, "result", "string", "the step's outcome: `passed`, `failed` or `not_run`"},
    {F::kCheck, "check", "boolean",
     "the step is a wait or an expect (a test case of its own in a JUnit report)"},
    {F::kFailure, "failure", "string",
     "what was expected and what the board had, or why the step failed"},
    {F::kBeganUs, "began_us", "number", "when the step began, as time_us counts"},
    {F::kUncounted, "uncounted", "boolean",
     "the driver's run before ended without a stop (its process was killed), so what it took "
     "with it cannot be counted"},
    {F::kNote, "note", "string", "what usbuart-emu says"},
    {F::kWhy, "why", "string",
     "what ended the run: `the end of the input`, `Ctrl+C`, `the time given`, `the end of the "
     "test`, ..."},
    {F::kUnplugged, "unplugged", "boolean",
     "every board was unplugged; false when they went with a driver that stopped"},
    {F::kTallies, "tallies", "array of objects",
     "one for each board plugged at the start, then for each other that was plugged or got a "
     "record: see tally"},
    {F::kRecordsLost, "records_lost", "number",
     "records the driver's log overwrote before they were read, or a driver's stop took, in "
     "all"},
    {F::kStepsPassed, "steps_passed", "number", "`--test`: the waits and expects that passed"},
    {F::kStepsFailed, "steps_failed", "number", "`--test`: the steps that failed"},
    {F::kOpens, "opens", "number", "opens of the board"},
    {F::kRequests, "requests", "number", "requests it got, whatever became of them"},
    {F::kPortReads, "port_reads", "number", "of them, port reads"},
    {F::kPortWrites, "port_writes", "number", "port writes"},
    {F::kRegisterWrites, "register_writes", "number", "register writes"},
    {F::kRefused, "refused", "number", "requests the board refused"},
    {F::kCloses, "closes", "number", "closes"},
    {F::kFailed, "failed", "number", "port reads and writes and register writes that failed"},
    {F::kAnsweredShort, "answered_short", "number", "those answered short"},
    {F::kOtherCalls, "other_calls", "number", "calls that are no request (ReadFile, ...)"},
};

namespace {

constexpr JsonFields kHead = Bit(F::kKind) | Bit(F::kSchema) | Bit(F::kTimeUs);
constexpr JsonFields kCall = Bit(F::kBoard) | Bit(F::kHandle);
constexpr JsonFields kWhere = Bit(F::kLine) | Bit(F::kReaction);

}  // namespace

const JsonKindRow kJsonKindTable[kJsonKinds] = {
    {JsonKind::kStarted, "started",
     "the run began: its boards are plugged and commands are taken (the first event)",
     kHead | Bit(F::kBoards) | Bit(F::kPaths) | Bit(F::kShown),
     Bit(F::kEndsAfterS) | Bit(F::kTest) | Bit(F::kRecord) | Bit(F::kLog)},
    {JsonKind::kOpen, "open", "a program opened a board",
     kHead | kCall | Bit(F::kOutcome) | Bit(F::kStatus), Bit(F::kError)},
    {JsonKind::kRequest, "request", "a board got a request and answered it",
     kHead | kCall | Bit(F::kOutcome) | Bit(F::kStatus) | Bit(F::kText) | Bit(F::kRequest) |
         Bit(F::kAnswer) | Bit(F::kPins),
     Bit(F::kError) | Bit(F::kGroup) | Bit(F::kValue) | Bit(F::kHeldMs) | Bit(F::kFaults) |
         Bit(F::kCode) | Bit(F::kInSize) | Bit(F::kOutSize)},
    {JsonKind::kClose, "close", "a program closed its handle of a board", kHead | kCall, kNoFields},
    {JsonKind::kOtherCall, "other_call",
     "a call that a board does not take (ReadFile, WriteFile), refused",
     kHead | kCall | Bit(F::kCall) | Bit(F::kMajor) | Bit(F::kStatus), kNoFields},
    {JsonKind::kCommand, "command",
     "a board command was carried out: it is in effect for the next request",
     kHead | Bit(F::kBoard) | Bit(F::kSaid) | Bit(F::kFrom) | Bit(F::kAction),
     kWhere | Bit(F::kPort) | Bit(F::kByte) | Bit(F::kSource) | Bit(F::kTable) | Bit(F::kCount) |
         Bit(F::kLength) | Bit(F::kMs)},
    {JsonKind::kAnswer, "answer",
     "what became of a line of the input (each gets one, in order, after its command), or of "
     "a reaction's or a step's command the driver refused",
     kHead | Bit(F::kFrom) | Bit(F::kTaken), kWhere | Bit(F::kSaid) | Bit(F::kReason)},
    {JsonKind::kReaction, "reaction",
     "a `when` reaction's condition became true (its time); its command falls due at due_us",
     kHead | Bit(F::kReaction) | Bit(F::kSaid) | Bit(F::kDueUs), kNoFields},
    {JsonKind::kStep, "step", "a step of the test file ended, or was not run",
     kHead | Bit(F::kLine) | Bit(F::kResult) | Bit(F::kCheck),
     Bit(F::kSaid) | Bit(F::kFailure) | Bit(F::kBeganUs)},
    {JsonKind::kRecordsLost, "records_lost",
     "the driver's log overwrote records before they were read (the summary counts them only as "
     "far as they were read)",
     kHead | Bit(F::kCount), kNoFields},
    {JsonKind::kEventsLost, "events_lost",
     "records (opens, requests, closes, other calls) were left out here because the reader fell "
     "behind (`--backlog`): every one from here to the next record it gets; it has no time",
     Bit(F::kKind) | Bit(F::kSchema) | Bit(F::kCount), kNoFields},
    {JsonKind::kDriverRestarted, "driver_restarted",
     "the driver started anew, with no board plugged; commands from `restart` put the boards "
     "back as they were",
     kHead, Bit(F::kCount) | Bit(F::kUncounted)},
    {JsonKind::kNote, "note", "usbuart-emu says something of its own", kHead | Bit(F::kNote),
     kNoFields},
    {JsonKind::kSummary, "summary",
     "the run ended and its boards are unplugged: what each got (after it, only the end's own "
     "notes: the recording's last word, a test's closing count)",
     kHead | Bit(F::kWhy) | Bit(F::kUnplugged) | Bit(F::kTallies) | Bit(F::kRecordsLost),
     Bit(F::kStepsPassed) | Bit(F::kStepsFailed)},
    {JsonKind::kTally, "tally", "not an event: one board in a summary's tallies",
     Bit(F::kBoard) | Bit(F::kOpens) | Bit(F::kRequests) | Bit(F::kPortReads) |
         Bit(F::kPortWrites) | Bit(F::kRegisterWrites) | Bit(F::kRefused) | Bit(F::kCloses) |
         Bit(F::kFailed) | Bit(F::kAnsweredShort) | Bit(F::kOtherCalls),
     kNoFields},
};

namespace {

using Json = nlohmann::ordered_json;

const char* NameOf(JsonField f) { return kJsonFieldTable[static_cast<int>(f)].name; }

// An object of a kind, its fields put by the table's names.
struct Object {
  Json json = Json::object();
  template <typename T>
  void Put(JsonField f, const T& value) {
    json[NameOf(f)] = value;
  }
};

Object Begin(JsonKind kind) {
  Object o;
  o.Put(F::kKind, kJsonKindTable[static_cast<int>(kind)].name);
  o.Put(F::kSchema, kJsonSchema);
  return o;
}

uint64_t Microseconds(const Monitor& m, uint64_t time) {
  return time > m.start ? (time - m.start) / 10 : 0;
}

Object Begin(JsonKind kind, const Monitor& m, JsonState* st, uint64_t time) {
  Object o = Begin(kind);
  o.Put(F::kTimeUs, Microseconds(m, time));
  st->last = time;
  return o;
}

std::string Line(const Object& o) {
  // Every byte that is not UTF-8 becomes U+FFFD; never an exception.
  return o.json.dump(-1, ' ', true, Json::error_handler_t::replace) + "\n";
}

// A line of the input as UTF-8, whatever it holds.
std::string Utf8(const std::u32string& text) {
  std::string out;
  for (char32_t c : text) {
    if (c >= 0x110000 || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// A file's name as Windows gives it, a surrogate without its other half as U+FFFD.
std::u32string Decoded(const std::u16string& name) {
  std::u32string text;
  for (size_t i = 0; i < name.size(); ++i) {
    const char32_t c = name[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < name.size() && name[i + 1] >= 0xDC00 &&
        name[i + 1] < 0xE000) {
      text += 0x10000 + ((c - 0xD800) << 10) + (name[++i] - 0xDC00);
    } else {
      text += c >= 0xD800 && c < 0xE000 ? char32_t{0xFFFD} : c;
    }
  }
  return text;
}

// What a request set, as the panel decodes it: folded alone into a view of its own, whatever
// is known afterwards is what this request set.
void PutPins(Object* o, const EmuRecord& r) {
  BoardView view = {};
  Fold(&view, r);
  const Pins p = PinsOf(view);
  Json pins = Json::object();
  const char* group = nullptr;
  int value = -1;
  const struct {
    const pins::Group& g;
    Known k;
  } patterns[] = {
      {pins::W0, p.w[0]},   {pins::W1, p.w[1]}, {pins::PU0, p.pu[0]},
      {pins::PU1, p.pu[1]}, {pins::R0, p.r[0]}, {pins::R1, p.r[1]},
  };
  for (const auto& pattern : patterns) {
    if (!pattern.k.known) continue;
    for (int i = 0; i < pattern.g.count; ++i)
      pins[pattern.g.name + std::to_string(i)] = pattern.k.value >> i & 1;
    group = pattern.g.name;
    value = pattern.k.value;
  }
  for (int i = 0; i < 12; ++i) {
    if (!p.is[i].known) continue;
    const pins::Group& g = i < 8 ? pins::IS0 : pins::IS1;
    pins[g.name + std::to_string(i < 8 ? i : i - 8)] = p.is[i].value;
    group = g.name;
  }
  o->Put(F::kPins, pins);
  if (group) o->Put(F::kGroup, group);
  if (value >= 0) o->Put(F::kValue, value);
}

std::string StatusText(const Monitor& m, int32_t status) {
  return m.status_text ? m.status_text(status) : std::to_string(status);
}

std::string Request(const Monitor& m, JsonState* st, const EmuRecord& r) {
  Object o = Begin(JsonKind::kRequest, m, st, r.time);
  o.Put(F::kBoard, r.board);
  o.Put(F::kHandle, r.file_id);
  const RequestOutcome outcome = OutcomeOf(r);
  o.Put(F::kOutcome, outcome == RequestOutcome::kCarriedOut      ? "ok"
                     : outcome == RequestOutcome::kAnsweredShort ? "short"
                     : outcome == RequestOutcome::kFailed        ? "failed"
                                                                 : "refused");
  o.Put(F::kStatus, static_cast<uint32_t>(r.status));
  if (r.status != 0) o.Put(F::kError, StatusText(m, r.status));
  o.Put(F::kText, RequestWords(r));
  Json request = Json::array(), answer = Json::array();
  for (uint32_t i = 0; i < r.in_size && i < 3; ++i)
    request.push_back(r.request[i]);
  for (uint32_t i = 0; r.status == 0 && i < r.information && i < 3; ++i)
    answer.push_back(r.response[i]);
  o.Put(F::kRequest, request);
  o.Put(F::kAnswer, answer);
  PutPins(&o, r);
  if (r.faults & EMU_FAULT_LATE) o.Put(F::kHeldMs, (r.elapsed_us + 500) / 1000);
  if (r.faults) {
    Json faults = Json::array();
    if (r.faults & EMU_FAULT_FAIL) faults.push_back("fail");
    if (r.faults & EMU_FAULT_SHORT) faults.push_back("short");
    if (r.faults & EMU_FAULT_LATE) faults.push_back("late");
    o.Put(F::kFaults, faults);
  }
  if (r.code != EMU_BOARD_REQUEST_CODE || r.in_size != 3 || r.out_size != 3) {
    o.Put(F::kCode, r.code);
    o.Put(F::kInSize, r.in_size);
    o.Put(F::kOutSize, r.out_size);
  }
  return Line(o);
}

constexpr uint8_t kMajorRead = 3, kMajorWrite = 4;

std::string Record(const Monitor& m, JsonState* st, const EmuRecord& r) {
  switch (r.kind) {
    case EMU_RECORD_REQUEST:
      return Request(m, st, r);
    case EMU_RECORD_OPEN: {
      Object o = Begin(JsonKind::kOpen, m, st, r.time);
      o.Put(F::kBoard, r.board);
      o.Put(F::kHandle, r.file_id);
      o.Put(F::kOutcome, r.status == 0 ? "ok" : "failed");
      o.Put(F::kStatus, static_cast<uint32_t>(r.status));
      if (r.status != 0) o.Put(F::kError, StatusText(m, r.status));
      return Line(o);
    }
    case EMU_RECORD_CLOSE: {
      Object o = Begin(JsonKind::kClose, m, st, r.time);
      o.Put(F::kBoard, r.board);
      o.Put(F::kHandle, r.file_id);
      return Line(o);
    }
    default: {
      Object o = Begin(JsonKind::kOtherCall, m, st, r.time);
      o.Put(F::kBoard, r.board);
      o.Put(F::kHandle, r.file_id);
      o.Put(F::kCall, r.major == kMajorRead    ? std::string("ReadFile")
                      : r.major == kMajorWrite ? std::string("WriteFile")
                                               : "call " + std::to_string(r.major));
      o.Put(F::kMajor, r.major);
      o.Put(F::kStatus, static_cast<uint32_t>(r.status));
      return Line(o);
    }
  }
}

// The command's own fields.
void PutCommand(Object* o, const emu::BoardCommand& c) {
  o->Put(F::kBoard, c.board);
  o->Put(F::kSaid, emu::Describe(c));
  switch (c.kind) {
    case emu::BoardCommand::kPlug:
      o->Put(F::kAction, "plugged");
      return;
    case emu::BoardCommand::kUnplug:
      o->Put(F::kAction, "absent");
      return;
    case emu::BoardCommand::kReadByte:
      o->Put(F::kAction, "reads");
      o->Put(F::kPort, c.port);
      o->Put(F::kByte, c.byte);
      return;
    case emu::BoardCommand::kLoopBack:
      o->Put(F::kAction, "loops_back");
      o->Put(F::kPort, c.port);
      return;
    case emu::BoardCommand::kReadPort:
      o->Put(F::kAction, "reads_port");
      o->Put(F::kPort, c.port);
      o->Put(F::kSource, c.source.port);
      if (!c.table_file.empty()) o->Put(F::kTable, c.table_file);
      return;
    case emu::BoardCommand::kFail:
      o->Put(F::kAction, "fails");
      o->Put(F::kCount, c.count);
      return;
    case emu::BoardCommand::kShort:
      o->Put(F::kAction, "answers_short");
      o->Put(F::kCount, c.count);
      o->Put(F::kLength, c.value);
      return;
    case emu::BoardCommand::kLate:
      o->Put(F::kAction, "answers_late");
      o->Put(F::kCount, c.count);
      o->Put(F::kMs, c.value);
      return;
  }
}

// Where a command or an answer came from, and its line or reaction.
void PutWhere(Object* o, Origin origin, uint64_t number) {
  switch (origin) {
    case Origin::kTyped:
      o->Put(F::kFrom, "input");
      o->Put(F::kLine, number);
      return;
    case Origin::kFile:
      o->Put(F::kFrom, "file");
      o->Put(F::kLine, number);
      return;
    case Origin::kPanel:
      o->Put(F::kFrom, "panel");
      return;
    case Origin::kReaction:
      o->Put(F::kFrom, "reaction");
      o->Put(F::kReaction, number);
      return;
    case Origin::kPutBack:
      o->Put(F::kFrom, "restart");
      return;
  }
}

// The console's words, without the program's name before them.
std::string Unnamed(const std::string& text) {
  const std::string self = "usbuart-emu: ";
  return text.rfind(self, 0) == 0 ? text.substr(self.size()) : text;
}

std::string Summary(Session* s, const Event& e) {
  const Monitor& m = s->monitor;
  Object o = Begin(JsonKind::kSummary, m, &s->json_state, e.time ? e.time : NowOf(s->json_state));
  o.Put(F::kWhy, e.text);
  o.Put(F::kUnplugged, e.taken);
  Json tallies = Json::array();
  for (int b : Summed(m, s->boards)) {
    const Tally& t = m.boards[b];
    Object tally;  // a part of the summary, not an object of its own
    tally.Put(F::kBoard, b);
    tally.Put(F::kOpens, t.opens);
    tally.Put(F::kRequests, t.port_reads + t.port_writes + t.register_writes + t.refused);
    tally.Put(F::kPortReads, t.port_reads);
    tally.Put(F::kPortWrites, t.port_writes);
    tally.Put(F::kRegisterWrites, t.register_writes);
    tally.Put(F::kRefused, t.refused);
    tally.Put(F::kCloses, t.closes);
    tally.Put(F::kFailed, t.failed);
    tally.Put(F::kAnsweredShort, t.short_answers);
    tally.Put(F::kOtherCalls, t.other);
    tallies.push_back(tally.json);
  }
  o.Put(F::kTallies, tallies);
  o.Put(F::kRecordsLost, m.lost);
  if (s->testing) {
    o.Put(F::kStepsPassed, s->test.passed);
    o.Put(F::kStepsFailed, s->test.failed);
  }
  return Line(o);
}

}  // namespace

uint64_t NowOf(const JsonState& st) { return st.now ? st.now() : st.last; }

std::string JsonStarted(Session* s, const Arguments& args) {
  Object o = Begin(JsonKind::kStarted, s->monitor, &s->json_state, NowOf(s->json_state));
  Json boards = Json::array(), paths = Json::array(), shown = Json::array();
  for (int b : args.boards) {
    boards.push_back(b);
    paths.push_back(EMU_BOARD_PATH_PREFIX + std::to_string(b));
  }
  for (int b = 0; b < EMU_BOARD_COUNT; ++b) {
    if (s->shown & (1u << b)) shown.push_back(b);
  }
  o.Put(F::kBoards, boards);
  o.Put(F::kPaths, paths);
  o.Put(F::kShown, shown);
  if (args.seconds) o.Put(F::kEndsAfterS, args.seconds);
  if (s->testing) o.Put(F::kTest, Utf8(Decoded(args.test)));
  if (args.record) o.Put(F::kRecord, Utf8(Decoded(args.record_file)));
  if (!args.log.empty()) o.Put(F::kLog, Utf8(Decoded(args.log)));
  return Line(o);
}

std::string JsonOf(Session* s, const Event& e) {
  const Monitor& m = s->monitor;
  JsonState* st = &s->json_state;
  // Every kind of event the run has, each with its row in the table.
  switch (e.kind) {
    case Event::kRecord:
      return Record(m, st, e.record);
    case Event::kCommand: {
      Object o = Begin(JsonKind::kCommand, m, st, e.time);
      PutCommand(&o, e.command);
      PutWhere(&o, e.origin, e.number);
      return Line(o);
    }
    case Event::kLost: {
      Object o = Begin(JsonKind::kRecordsLost, m, st, e.time);
      o.Put(F::kCount, e.count);
      return Line(o);
    }
    case Event::kRestarted: {
      Object o = Begin(JsonKind::kDriverRestarted, m, st, e.time);
      if (e.count) o.Put(F::kCount, e.count);
      if (e.uncounted) o.Put(F::kUncounted, true);
      return Line(o);
    }
    case Event::kAnswer: {
      Object o = Begin(JsonKind::kAnswer, m, st, e.time);
      PutWhere(&o, e.origin, e.number);
      o.Put(F::kTaken, e.taken);
      if (!e.text.empty()) o.Put(e.taken ? F::kSaid : F::kReason, Unnamed(e.text));
      return Line(o);
    }
    case Event::kFired: {
      Object o = Begin(JsonKind::kReaction, m, st, e.time);
      o.Put(F::kReaction, e.number);
      o.Put(F::kSaid, emu::Describe(e.command));
      o.Put(F::kDueUs, Microseconds(m, e.due));
      return Line(o);
    }
    case Event::kStep: {
      Object o = Begin(JsonKind::kStep, m, st, e.time);
      o.Put(F::kLine, e.number);
      const Outcome* out = e.outcome;
      o.Put(F::kResult, !out                              ? "not_run"
                        : out->result == Outcome::kPassed ? "passed"
                        : out->result == Outcome::kFailed ? "failed"
                                                          : "not_run");
      o.Put(F::kCheck, out && out->check);
      if (!e.text.empty()) o.Put(F::kSaid, e.text);
      if (out && out->result == Outcome::kFailed) o.Put(F::kFailure, out->failure);
      if (out && out->result != Outcome::kNotRun) o.Put(F::kBeganUs, Microseconds(m, out->began));
      return Line(o);
    }
    case Event::kNote: {
      Object o = Begin(JsonKind::kNote, m, st, e.plain ? NowOf(*st) : e.time);
      o.Put(F::kNote, e.text);
      return Line(o);
    }
    case Event::kEnded:
      return Summary(s, e);
  }
  return "";
}

std::string JsonNoteBefore(const std::string& text) {
  Object o = Begin(JsonKind::kNote);
  o.Put(F::kTimeUs, 0);
  o.Put(F::kNote, text);
  return Line(o);
}

std::string JsonEventsLost(uint64_t count, bool) {
  Object o = Begin(JsonKind::kEventsLost);
  o.Put(F::kCount, count);
  return Line(o);
}

}  // namespace virtual_board
