#include "virtual-board/usbuart-emu/json_events.h"

#include <nlohmann/json.hpp>

#include "device/usb_in_out.h"
#include "plugin/pin_map.h"
#include "virtual-board/usbuart-emu/board_view.h"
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
    {F::kSaid, "said", "string", "the command as the monitor says it: `board 0: port 1 reads 0C`"},
    {F::kFrom, "from", "string",
     "where the command came from: `input` (a line of the input), `panel` (touched on a "
     "board's window), `restart` (put back after the driver started anew)"},
    {F::kAction, "action", "string",
     "what the command does: plugged, absent, reads, loops_back, fails, answers_short, "
     "answers_late"},
    {F::kPort, "port", "number", "reads, loops_back: the port, 0 or 1"},
    {F::kByte, "byte", "number", "reads: the byte the port reads"},
    {F::kCount, "count", "number",
     "how many: the requests a fault meets; the records or events lost"},
    {F::kLength, "length", "number", "answers_short: the answer bytes that come back, 0 to 2"},
    {F::kMs, "ms", "number", "answers_late: how long each request is held"},
    {F::kLine, "line", "number", "the line of the input, counted from 1"},
    {F::kTaken, "taken", "boolean",
     "the line was taken: its command is carried out, or it held none (blank, a comment)"},
    {F::kReason, "reason", "string", "why the line was not taken; nothing changed"},
    {F::kInput, "input", "string",
     "the line as it came, up to 4096 characters, a byte that is not UTF-8 as U+FFFD"},
    {F::kNote, "note", "string", "what usbuart-emu says"},
    {F::kWhy, "why", "string",
     "what ended the run: `the end of the input`, `Ctrl+C`, `the time given`, ..."},
    {F::kUnplugged, "unplugged", "boolean",
     "every board was unplugged; false when they went with a driver that stopped"},
    {F::kTallies, "tallies", "array of objects",
     "one for each board plugged at the start, then for each other that was plugged or got a "
     "record: see tally"},
    {F::kRecordsLost, "records_lost", "number",
     "records the driver's log overwrote before they were read, in all"},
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

constexpr uint64_t kHead = Bit(F::kKind) | Bit(F::kSchema) | Bit(F::kTimeUs);
constexpr uint64_t kCall = Bit(F::kBoard) | Bit(F::kHandle);

}  // namespace

const JsonKindRow kJsonKindTable[kJsonKinds] = {
    {JsonKind::kStarted, "started",
     "the run began: its boards are plugged and commands are taken (the first event)",
     kHead | Bit(F::kBoards) | Bit(F::kPaths) | Bit(F::kShown),
     Bit(F::kEndsAfterS) | Bit(F::kRecord) | Bit(F::kLog)},
    {JsonKind::kOpen, "open", "a program opened a board",
     kHead | kCall | Bit(F::kOutcome) | Bit(F::kStatus), Bit(F::kError)},
    {JsonKind::kRequest, "request", "a board got a request and answered it",
     kHead | kCall | Bit(F::kOutcome) | Bit(F::kStatus) | Bit(F::kText) | Bit(F::kRequest) |
         Bit(F::kAnswer) | Bit(F::kPins),
     Bit(F::kError) | Bit(F::kGroup) | Bit(F::kValue) | Bit(F::kHeldMs) | Bit(F::kFaults) |
         Bit(F::kCode) | Bit(F::kInSize) | Bit(F::kOutSize)},
    {JsonKind::kClose, "close", "a program closed its handle of a board", kHead | kCall, 0},
    {JsonKind::kOtherCall, "other_call",
     "a call that a board does not take (ReadFile, WriteFile), refused",
     kHead | kCall | Bit(F::kCall) | Bit(F::kMajor) | Bit(F::kStatus), 0},
    {JsonKind::kCommand, "command",
     "a board command was carried out: it is in effect for the next request",
     kHead | Bit(F::kBoard) | Bit(F::kSaid) | Bit(F::kFrom) | Bit(F::kAction),
     Bit(F::kPort) | Bit(F::kByte) | Bit(F::kCount) | Bit(F::kLength) | Bit(F::kMs)},
    {JsonKind::kAnswer, "answer",
     "what became of a line of the input, after its command (each line gets one, in order)",
     kHead | Bit(F::kLine) | Bit(F::kTaken) | Bit(F::kInput), Bit(F::kSaid) | Bit(F::kReason)},
    {JsonKind::kRecordsLost, "records_lost",
     "the driver's log overwrote records before they were read (the summary counts them only as "
     "far as they were read)",
     kHead | Bit(F::kCount), 0},
    {JsonKind::kEventsLost, "events_lost",
     "records (opens, requests, closes, other calls) were left out here because the reader fell "
     "behind (`--backlog`): every one from here to the next record it gets; it has no time",
     Bit(F::kKind) | Bit(F::kSchema) | Bit(F::kCount), 0},
    {JsonKind::kDriverRestarted, "driver_restarted",
     "the driver started anew, with no board plugged; commands from `restart` put the boards "
     "back as they were",
     kHead, 0},
    {JsonKind::kNote, "note", "usbuart-emu says something of its own", kHead | Bit(F::kNote), 0},
    {JsonKind::kError, "error",
     "something went wrong that the run goes on without (a recording that cannot go on)",
     kHead | Bit(F::kError), 0},
    {JsonKind::kSummary, "summary",
     "the run ended and its boards are unplugged: what each got (the last event)",
     kHead | Bit(F::kWhy) | Bit(F::kUnplugged) | Bit(F::kTallies) | Bit(F::kRecordsLost), 0},
    {JsonKind::kTally, "tally", "not an event: one board in a summary's tallies",
     Bit(F::kBoard) | Bit(F::kOpens) | Bit(F::kRequests) | Bit(F::kPortReads) |
         Bit(F::kPortWrites) | Bit(F::kRegisterWrites) | Bit(F::kRefused) | Bit(F::kCloses) |
         Bit(F::kFailed) | Bit(F::kAnsweredShort) | Bit(F::kOtherCalls),
     0},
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
  const Outcome outcome = OutcomeOf(r);
  o.Put(F::kOutcome, outcome == Outcome::kCarriedOut      ? "ok"
                     : outcome == Outcome::kAnsweredShort ? "short"
                     : outcome == Outcome::kFailed        ? "failed"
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

// Where a command came from. The monitor marks the panel's ("  (from the panel)") and none
// else; what follows a restart puts the boards back.
std::string From(const JsonState& st, const Event& e) {
  if (st.putting_back) return "restart";
  if (!e.from) return "input";
  std::string from = e.from;
  const size_t first = from.find_first_not_of(" (");
  const size_t last = from.find_last_not_of(" )");
  from = first == std::string::npos ? "" : from.substr(first, last + 1 - first);
  if (from.rfind("from the ", 0) == 0) from = from.substr(9);
  return from;
}

}  // namespace

uint64_t NowOf(const JsonState& st) { return st.now ? st.now() : st.last; }

std::string JsonStarted(const Monitor& m, JsonState* st, const Arguments& args, uint32_t shown) {
  Object o = Begin(JsonKind::kStarted, m, st, NowOf(*st));
  Json boards = Json::array(), paths = Json::array(), shown_boards = Json::array();
  for (int b : args.boards) {
    boards.push_back(b);
    paths.push_back(EMU_BOARD_PATH_PREFIX + std::to_string(b));
  }
  for (int b = 0; b < EMU_BOARD_COUNT; ++b) {
    if (shown & (1u << b)) shown_boards.push_back(b);
  }
  o.Put(F::kBoards, boards);
  o.Put(F::kPaths, paths);
  o.Put(F::kShown, shown_boards);
  if (args.seconds) o.Put(F::kEndsAfterS, args.seconds);
  if (args.record) o.Put(F::kRecord, Utf8(Decoded(args.record_file)));
  if (!args.log.empty()) o.Put(F::kLog, Utf8(Decoded(args.log)));
  return Line(o);
}

std::string JsonOf(const Monitor& m, JsonState* st, const Event& e) {
  // Every kind of event the run has, each with its row in the table: a reaction fired and a
  // test step's outcome are the next ones.
  switch (e.kind) {
    case Event::kRecord:
      st->putting_back = false;
      return Record(m, st, e.record);
    case Event::kCommand: {
      Object o = Begin(JsonKind::kCommand, m, st, e.time);
      PutCommand(&o, e.command);
      o.Put(F::kFrom, From(*st, e));
      return Line(o);
    }
    case Event::kLost: {
      st->putting_back = false;
      Object o = Begin(JsonKind::kRecordsLost, m, st, e.time);
      o.Put(F::kCount, e.count);
      return Line(o);
    }
    case Event::kRestarted:
      st->putting_back = true;
      return Line(Begin(JsonKind::kDriverRestarted, m, st, e.time));
  }
  return "";
}

std::string JsonAnswer(const Monitor& m, JsonState* st, uint64_t time, const InputLine& line,
                       const emu::BoardCommand* taken, const std::string& refusal) {
  st->putting_back = false;
  Object o = Begin(JsonKind::kAnswer, m, st, time);
  o.Put(F::kLine, line.number);
  o.Put(F::kTaken, refusal.empty());
  o.Put(F::kInput, Utf8(line.text));
  if (!refusal.empty()) {
    // The console's words, without the program's name before them.
    const std::string self = "usbuart-emu: ";
    o.Put(F::kReason, refusal.rfind(self, 0) == 0 ? refusal.substr(self.size()) : refusal);
  } else if (taken) {
    o.Put(F::kSaid, emu::Describe(*taken));
  }
  return Line(o);
}

std::string JsonNote(const Monitor& m, JsonState* st, uint64_t time, const std::string& text,
                     bool error) {
  Object o = Begin(error ? JsonKind::kError : JsonKind::kNote, m, st, time);
  o.Put(error ? F::kError : F::kNote, text);
  return Line(o);
}

std::string JsonEventsLost(uint64_t count, bool) {
  Object o = Begin(JsonKind::kEventsLost);
  o.Put(F::kCount, count);
  return Line(o);
}

std::string JsonSummary(const Monitor& m, JsonState* st, const std::vector<int>& boards,
                        const std::string& why, bool unplugged) {
  Object o = Begin(JsonKind::kSummary, m, st, NowOf(*st));
  o.Put(F::kWhy, why);
  o.Put(F::kUnplugged, unplugged);
  Json tallies = Json::array();
  for (int b : Summed(m, boards)) {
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
  return Line(o);
}

}  // namespace virtual_board
