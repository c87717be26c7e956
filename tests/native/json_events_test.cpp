// usbuart-emu --json: what each record, command, answer, note and summary becomes, read back by
// a JSON reader (nlohmann/json's parser, not the writer's own code); that every object keeps to
// the table the README's reference is made from; what the session routes where with --json; and
// a reader that falls behind, whose left-out events are counted exactly.
#include "virtual-board/usbuart-emu/json_events.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/native/run_clock.h"
#include "virtual-board/usbuart-emu/screen.h"
#include "virtual-board/usbuart-emu/session.h"

namespace {

using Json = nlohmann::json;
using virtual_board::Event;
using virtual_board::JsonKind;

using run_test::kInvalidParameter;
using run_test::kMs;
using run_test::kNotConnected;
using run_test::kStart;
using run_test::StatusText;

uint64_t Clock() { return kStart + 9000 * kMs; }

std::u16string FullPath(const std::u16string& name) { return u"C:\\run\\" + name; }

EmuRecord Record(uint16_t kind, uint16_t board, uint32_t file, uint64_t ms) {
  EmuRecord r = {};
  r.kind = kind;
  r.board = board;
  r.file_id = file;
  r.time = kStart + ms * kMs;
  return r;
}

EmuRecord Request(uint8_t command, uint8_t address, uint8_t value, uint8_t answer,
                  uint32_t information = 3, int32_t status = 0) {
  EmuRecord r = Record(EMU_RECORD_REQUEST, 1, 7, 2);
  r.code = EMU_BOARD_REQUEST_CODE;
  r.in_size = r.out_size = 3;
  r.request[0] = command;
  r.request[1] = address;
  r.request[2] = value;
  const uint8_t full[3] = {command, command == 20 ? answer : address, value};
  for (uint32_t i = 0; status == 0 && i < information && i < 3; ++i)
    r.response[i] = full[i];
  r.information = status == 0 ? information : 0;
  r.status = status;
  return r;
}

// A run's session with --json and these arguments, its clock at 9 s.
virtual_board::Session JsonRun(const std::u16string& line = u"usbuart-emu 0 --json") {
  virtual_board::Arguments args;
  std::string error;
  EXPECT_TRUE(virtual_board::ReadCommandLine(line, FullPath, &args, &error)) << error;
  virtual_board::Session s = virtual_board::Begin(args, kStart, StatusText);
  s.json_state.now = Clock;
  return s;
}

Event Happened(Event::Kind kind, uint64_t ms) {
  Event e = {};
  e.kind = kind;
  e.time = kStart + ms * kMs;
  return e;
}

// The line as a reader takes it: one object, every byte ASCII, a line feed at its end, kind and
// schema first.
Json ReadBack(const std::string& line, const std::string& name) {
  EXPECT_FALSE(line.empty()) << name;
  if (line.empty()) return Json();
  EXPECT_EQ(line.back(), '\n') << name;
  EXPECT_EQ(line.find('\n'), line.size() - 1) << name << ": one line";
  for (unsigned char c : line)
    EXPECT_TRUE((c >= 0x20 && c < 0x7F) || c == '\n')
        << name << ": byte " << int(c) << " in " << line;
  EXPECT_EQ(line.rfind("{\"kind\":", 0), 0u) << name << ": " << line;
  EXPECT_NE(line.find(",\"schema\":1"), std::string::npos) << name << ": " << line;
  return Json::parse(line);
}

// The table's rule for one object: every field it must have, and none it may not.
void KeepsToTheTable(const Json& object, JsonKind kind, const std::string& name) {
  const virtual_board::JsonKindRow& row = virtual_board::kJsonKindTable[static_cast<int>(kind)];
  for (int f = 0; f < virtual_board::kJsonFields; ++f) {
    const char* field = virtual_board::kJsonFieldTable[f].name;
    if (row.always.Has(f)) {
      EXPECT_TRUE(object.contains(field)) << name << " lacks " << field;
    }
    if (!(row.always | row.sometimes).Has(f)) {
      EXPECT_FALSE(object.contains(field))
          << name << " has " << field << ", which " << row.name << " does not list";
    }
  }
  EXPECT_EQ(object.size(),
            [&] {
              size_t listed = 0;
              for (int f = 0; f < virtual_board::kJsonFields; ++f) {
                listed += (row.always | row.sometimes).Has(f) &&
                          object.contains(virtual_board::kJsonFieldTable[f].name);
              }
              return listed;
            }())
      << name << ": a field no row names";
}

TEST(JsonEvents, TheTableNamesEachKindAndFieldOnceInOrder) {
  std::vector<std::string> kinds, fields;
  virtual_board::JsonFields used = virtual_board::kNoFields;
  for (int k = 0; k < virtual_board::kJsonKinds; ++k) {
    EXPECT_EQ(static_cast<int>(virtual_board::kJsonKindTable[k].kind), k);
    kinds.push_back(virtual_board::kJsonKindTable[k].name);
    used =
        used | virtual_board::kJsonKindTable[k].always | virtual_board::kJsonKindTable[k].sometimes;
  }
  for (int f = 0; f < virtual_board::kJsonFields; ++f) {
    EXPECT_EQ(static_cast<int>(virtual_board::kJsonFieldTable[f].field), f);
    fields.push_back(virtual_board::kJsonFieldTable[f].name);
    EXPECT_TRUE(used.Has(f)) << virtual_board::kJsonFieldTable[f].name << " is in no kind";
  }
  for (std::vector<std::string>* names : {&kinds, &fields}) {
    std::sort(names->begin(), names->end());
    EXPECT_EQ(std::adjacent_find(names->begin(), names->end()), names->end()) << "a name twice";
  }
}

// --json and --backlog MB, which only a run for a program takes.
TEST(JsonEvents, TheCommandLineTakesJsonWithItsBacklog) {
  const struct {
    std::vector<std::string> args;
    bool json;
    uint32_t backlog_mb;
    const char* error;  // the start of the refusal, or null
  } cases[] = {
      {{"0"}, false, 64, nullptr},
      {{"0", "--json"}, true, 64, nullptr},
      {{"--json", "1", "--backlog", "1"}, true, 1, nullptr},
      {{"--backlog", "1024", "--json"}, true, 1024, nullptr},
      {{"--json", "--json"}, false, 0, "usbuart-emu: --json: --json is given once at most"},
      {{"--backlog", "8"}, false, 0, "usbuart-emu: --backlog: --backlog goes with --json"},
      {{"--json", "--backlog", "0"}, false, 0, "usbuart-emu: --backlog 0: --backlog takes"},
      {{"--json", "--backlog", "1025"}, false, 0, "usbuart-emu: --backlog 1025: --backlog takes"},
      {{"--json", "--backlog"}, false, 0, "usbuart-emu: --backlog: --backlog takes"},
      {{"--json", "--backlog", "2", "--backlog", "2"},
       false,
       0,
       "usbuart-emu: --backlog: --backlog is given once at most"},
      {{"install", "--json"}, false, 0, "usbuart-emu: install: installs alone"},
  };
  for (const auto& c : cases) {
    std::string text;
    for (const std::string& a : c.args)
      text += " " + a;
    virtual_board::Arguments got;
    std::string error;
    const bool taken = virtual_board::Parse(c.args, &got, &error);
    EXPECT_EQ(taken, c.error == nullptr) << text << ": " << error;
    if (!taken) {
      EXPECT_EQ(error.rfind(c.error, 0), 0u) << text << " gave: " << error;
      continue;
    }
    EXPECT_EQ(got.json, c.json) << text;
    EXPECT_EQ(got.backlog_mb, c.backlog_mb) << text;
  }
}

// Each record of the driver's log, as the monitor's line says it and with the pins the panel
// shows for it.
TEST(JsonEvents, EachRecordBecomesItsObjectWithThePinsItSet) {
  EmuRecord late = Request(20, 1, 0, 0x0C);
  late.faults = EMU_FAULT_LATE;
  late.elapsed_us = 49700;
  EmuRecord armed = Request(21, 0, 7, 0, 0, kInvalidParameter);
  armed.faults = EMU_FAULT_FAIL;
  EmuRecord no_request = Request(20, 0, 0, 0, 0, static_cast<int32_t>(0xC0000010));
  no_request.code = 5;
  no_request.in_size = 2;
  EmuRecord read_file = Record(EMU_RECORD_OTHER, 3, 9, 600);
  read_file.major = 3;
  read_file.status = static_cast<int32_t>(0xC0000010);
  EmuRecord failed_open = Record(EMU_RECORD_OPEN, 3, 2, 700);
  failed_open.status = kNotConnected;
  const struct {
    const char* name;
    EmuRecord record;
    JsonKind kind;
    const char* object;  // what it must read back as, whatever the order of its fields
  } cases[] = {
      {"an open", Record(EMU_RECORD_OPEN, 0, 1, 1), JsonKind::kOpen,
       R"({"kind":"open","schema":1,"time_us":1000,"board":0,"handle":1,"outcome":"ok",
           "status":0})"},
      {"an open that failed", failed_open, JsonKind::kOpen,
       R"({"kind":"open","schema":1,"time_us":700000,"board":3,"handle":2,"outcome":"failed",
           "status":3221225629,"error":"status C000009D"})"},
      {"a close", Record(EMU_RECORD_CLOSE, 15, 3, 3600000), JsonKind::kClose,
       R"({"kind":"close","schema":1,"time_us":3600000000,"board":15,"handle":3})"},
      {"ReadFile", read_file, JsonKind::kOtherCall,
       R"({"kind":"other_call","schema":1,"time_us":600000,"board":3,"handle":9,
           "call":"ReadFile","major":3,"status":3221225488})"},
      {"port 0 written", Request(21, 0, 0x5A, 0), JsonKind::kRequest,
       R"({"kind":"request","schema":1,"time_us":2000,"board":1,"handle":7,"outcome":"ok",
           "status":0,"text":"port0<-5A","request":[21,0,90],"answer":[21,0,90],
           "pins":{"W00":0,"W01":1,"W02":0,"W03":1,"W04":1,"W05":0,"W06":1,"W07":0},
           "group":"W0","value":90})"},
      {"port 1 written: its four pins", Request(21, 1, 0xF3, 0), JsonKind::kRequest,
       R"({"kind":"request","schema":1,"time_us":2000,"board":1,"handle":7,"outcome":"ok",
           "status":0,"text":"port1<-F3","request":[21,1,243],"answer":[21,1,243],
           "pins":{"W10":1,"W11":1,"W12":0,"W13":0},"group":"W1","value":3})"},
      {"the pull-ups of group 0, sent as their complement", Request(23, 16, 0x0F, 0),
       JsonKind::kRequest,
       R"({"kind":"request","schema":1,"time_us":2000,"board":1,"handle":7,"outcome":"ok",
           "status":0,"text":"reg16<-0F","request":[23,16,15],"answer":[23,16,15],
           "pins":{"PU00":0,"PU01":0,"PU02":0,"PU03":0,"PU04":1,"PU05":1,"PU06":1,"PU07":1},
           "group":"PU0","value":240})"},
      {"the pull-ups of group 1", Request(23, 17, 0x0A, 0), JsonKind::kRequest,
       R"({"kind":"request","schema":1,"time_us":2000,"board":1,"handle":7,"outcome":"ok",
           "status":0,"text":"reg17<-0A","request":[23,17,10],"answer":[23,17,10],
           "pins":{"PU10":1,"PU11":0,"PU12":1,"PU13":0},"group":"PU1","value":5})"},
      {"a level of group 0", Request(23, 2, 200, 0), JsonKind::kRequest,
       R"({"kind":"request","schema":1,"time_us":2000,"board":1,"handle":7,"outcome":"ok",
           "status":0,"text":"reg2<-C8","request":[23,2,200],"answer":[23,2,200],
           "pins":{"IS02":200},"group":"IS0"})"},
      {"a level of group 1", Request(23, 11, 1, 0), JsonKind::kRequest,
       R"({"kind":"request","schema":1,"time_us":2000,"board":1,"handle":7,"outcome":"ok",
           "status":0,"text":"reg11<-01","request":[23,11,1],"answer":[23,11,1],
           "pins":{"IS13":1},"group":"IS1"})"},
      {"port 0 read", Request(20, 0, 0, 0xA5), JsonKind::kRequest,
       R"({"kind":"request","schema":1,"time_us":2000,"board":1,"handle":7,"outcome":"ok",
           "status":0,"text":"port0->A5","request":[20,0,0],"answer":[20,165,0],
           "pins":{"R00":1,"R01":0,"R02":1,"R03":0,"R04":0,"R05":1,"R06":0,"R07":1},
           "group":"R0","value":165})"},
      {"port 1 read: its four pins", Request(20, 1, 0, 0xFC), JsonKind::kRequest,
       R"({"kind":"request","schema":1,"time_us":2000,"board":1,"handle":7,"outcome":"ok",
           "status":0,"text":"port1->FC","request":[20,1,0],"answer":[20,252,0],
           "pins":{"R10":0,"R11":0,"R12":1,"R13":1},"group":"R1","value":12})"},
      {"a read answered without its byte", Request(20, 1, 0, 0x0C, 1), JsonKind::kRequest,
       R"({"kind":"request","schema":1,"time_us":2000,"board":1,"handle":7,"outcome":"short",
           "status":0,"text":"port1->","request":[20,1,0],"answer":[20],"pins":{}})"},
      {"a write answered short took effect", Request(21, 0, 0x01, 0, 0), JsonKind::kRequest,
       R"({"kind":"request","schema":1,"time_us":2000,"board":1,"handle":7,"outcome":"short",
           "status":0,"text":"port0<-01","request":[21,0,1],"answer":[],
           "pins":{"W00":1,"W01":0,"W02":0,"W03":0,"W04":0,"W05":0,"W06":0,"W07":0},
           "group":"W0","value":1})"},
      {"a request on a board pulled", Request(21, 0, 0x01, 0, 0, kNotConnected), JsonKind::kRequest,
       R"({"kind":"request","schema":1,"time_us":2000,"board":1,"handle":7,"outcome":"failed",
           "status":3221225629,"error":"status C000009D","text":"port0<-01",
           "request":[21,0,1],"answer":[],"pins":{}})"},
      {"a request an armed failure met", armed, JsonKind::kRequest,
       R"({"kind":"request","schema":1,"time_us":2000,"board":1,"handle":7,"outcome":"failed",
           "status":3221225485,"error":"status C000000D","text":"port0<-07",
           "request":[21,0,7],"answer":[],"pins":{},"faults":["fail"]})"},
      {"a request held late", late, JsonKind::kRequest,
       R"({"kind":"request","schema":1,"time_us":2000,"board":1,"handle":7,"outcome":"ok",
           "status":0,"text":"port1->0C","request":[20,1,0],"answer":[20,12,0],
           "pins":{"R10":0,"R11":0,"R12":1,"R13":1},"group":"R1","value":12,"held_ms":50,
           "faults":["late"]})"},
      {"a port the board lacks", Request(20, 2, 0, 0, 0, kInvalidParameter), JsonKind::kRequest,
       R"({"kind":"request","schema":1,"time_us":2000,"board":1,"handle":7,"outcome":"refused",
           "status":3221225485,"error":"status C000000D","text":"port2->",
           "request":[20,2,0],"answer":[],"pins":{}})"},
      {"a register the board lacks", Request(23, 12, 0, 0, 0, kInvalidParameter),
       JsonKind::kRequest,
       R"({"kind":"request","schema":1,"time_us":2000,"board":1,"handle":7,"outcome":"refused",
           "status":3221225485,"error":"status C000000D","text":"reg12<-00",
           "request":[23,12,0],"answer":[],"pins":{}})"},
      {"a call that is no board request", no_request, JsonKind::kRequest,
       R"({"kind":"request","schema":1,"time_us":2000,"board":1,"handle":7,"outcome":"refused",
           "status":3221225488,"error":"status C0000010",
           "text":"control code 5, 2 bytes in, 3 out","request":[20,0],"answer":[],"pins":{},
           "code":5,"in_size":2,"out_size":3})"},
  };
  for (const auto& c : cases) {
    virtual_board::Session s = JsonRun();
    Event e = {};
    e.kind = Event::kRecord;
    e.record = c.record;
    const Json got = ReadBack(virtual_board::JsonOf(&s, e), c.name);
    EXPECT_EQ(got, Json::parse(c.object)) << c.name << ":\n" << got.dump();
    KeepsToTheTable(got, c.kind, c.name);
  }
}

Event CommandEvent(const std::vector<std::string>& words, uint64_t ms,
                   virtual_board::Origin origin = virtual_board::Origin::kTyped,
                   uint64_t number = 0) {
  Event e = Happened(Event::kCommand, ms);
  e.origin = origin;
  e.number = number;
  std::string error;
  EXPECT_TRUE(emu::ParseBoardCommand(words, &e.command, &error)) << error;
  return e;
}

Event Counted(Event::Kind kind, uint64_t ms, uint64_t count, bool uncounted = false) {
  Event e = Happened(kind, ms);
  e.count = count;
  e.uncounted = uncounted;
  return e;
}

Event Answer(uint64_t ms, virtual_board::Origin origin, uint64_t number, bool taken,
             const std::string& text) {
  Event e = Happened(Event::kAnswer, ms);
  e.origin = origin;
  e.number = number;
  e.taken = taken;
  e.text = text;
  return e;
}

Event Note(uint64_t ms, const std::string& text, bool plain = false) {
  Event e = Happened(Event::kNote, ms);
  e.text = text;
  e.plain = plain;
  return e;
}

const virtual_board::Outcome kFailedWait = {virtual_board::Outcome::kFailed,
                                            2,
                                            true,
                                            "expected W0 = 5A, got 58: W01 is 0, W03 is 1",
                                            "line 7: failed: expected W0 = 5A, got 58",
                                            kStart + 20 * kMs,
                                            kStart + 30 * kMs};
const virtual_board::Outcome kPassedCommand = {
    virtual_board::Outcome::kPassed, 0, false, "", "", kStart + 10 * kMs, kStart + 10 * kMs};
const virtual_board::Outcome kNotRun = {virtual_board::Outcome::kNotRun, 3, true, "", "", 0, 0};

Event Step(uint64_t ms, uint64_t line, const virtual_board::Outcome* outcome) {
  Event e = Happened(Event::kStep, ms);
  e.number = line;
  e.outcome = outcome;
  e.text = outcome->line;
  return e;
}

// Every other event of a run, in the order a run may deliver them: each command with its own
// fields and where it came from, the answers, a reaction fired, a test's steps, what was lost, a
// restart, and notes, whatever text they hold. A text reaches the reader as it was, or as U+FFFD
// for what is no text at all, and the line stays one line of ASCII.
TEST(JsonEvents, EachEventSaysWhatItIsAndWhereItCameFrom) {
  using virtual_board::Origin;
  Event fired = Happened(Event::kFired, 13);
  fired.number = 2;
  fired.due = kStart + 213 * kMs;
  std::string error;
  ASSERT_TRUE(
      emu::ParseBoardCommand({"board", "0", "port", "1", "reads", "0x80"}, &fired.command, &error));
  const std::string hostile =
      "a \"quoted\" C:\\path\\ \x01\x1f\x7f\t\r\n \xc3\xa9\xe8\xa8\x98\xf0\x9f\x98\x80 "
      "\xff\xfe\xc3( \xe8\xa8 \x80";
  const std::string hostile_read =
      "a \"quoted\" C:\\path\\ \x01\x1f\x7f\t\r\n \u00e9\u8a18\U0001F600 "
      "\uFFFD\uFFFD\uFFFD( \uFFFD \uFFFD";
  const struct {
    Event event;
    JsonKind kind;
    Json object;
  } cases[] = {
      {CommandEvent({"board", "3", "plugged"}, 1, Origin::kTyped, 4), JsonKind::kCommand,
       Json::parse(R"({"kind":"command","schema":1,"time_us":1000,"board":3,
           "said":"board 3 plugged","action":"plugged","from":"input","line":4})")},
      {CommandEvent({"board", "3", "absent"}, 2, Origin::kPanel), JsonKind::kCommand,
       Json::parse(R"({"kind":"command","schema":1,"time_us":2000,"board":3,
           "said":"board 3 absent","action":"absent","from":"panel"})")},
      {CommandEvent({"board", "0", "port", "1", "reads", "0x0C"}, 3, Origin::kFile, 12),
       JsonKind::kCommand, Json::parse(R"({"kind":"command","schema":1,"time_us":3000,"board":0,
           "said":"board 0: port 1 reads 0C","action":"reads","port":1,"byte":12,
           "from":"file","line":12})")},
      {CommandEvent({"board", "0", "port", "0", "loops", "back"}, 4, Origin::kReaction, 2),
       JsonKind::kCommand, Json::parse(R"({"kind":"command","schema":1,"time_us":4000,"board":0,
           "said":"board 0: port 0 reads back what is written","action":"loops_back","port":0,
           "from":"reaction","reaction":2})")},
      {CommandEvent({"board", "1", "port", "1", "reads", "port", "0", "inverted"}, 4),
       JsonKind::kCommand, Json::parse(R"({"kind":"command","schema":1,"time_us":4000,"board":1,
           "said":"board 1: port 1 reads port 0 inverted","action":"reads_port","port":1,
           "source":0,"from":"input","line":0})")},
      {CommandEvent({"board", "1", "port", "1", "reads", "port", "0", "through", "keys.txt"}, 4),
       JsonKind::kCommand, Json::parse(R"({"kind":"command","schema":1,"time_us":4000,"board":1,
           "said":"board 1: port 1 reads port 0 through keys.txt","action":"reads_port",
           "port":1,"source":0,"table":"keys.txt","from":"input","line":0})")},
      {CommandEvent({"board", "2", "fails", "next", "5"}, 5, Origin::kPutBack), JsonKind::kCommand,
       Json::parse(R"({"kind":"command","schema":1,"time_us":5000,"board":2,
           "said":"board 2: the next 5 requests fail","action":"fails","count":5,
           "from":"restart"})")},
      {CommandEvent({"board", "2", "answers", "next", "1", "with", "2", "bytes"}, 6),
       JsonKind::kCommand, Json::parse(R"({"kind":"command","schema":1,"time_us":6000,"board":2,
           "said":"board 2: the next request answers with 2 bytes","action":"answers_short",
           "count":1,"length":2,"from":"input","line":0})")},
      {CommandEvent({"board", "2", "answers", "next", "3", "late", "by", "40", "ms"}, 7),
       JsonKind::kCommand, Json::parse(R"({"kind":"command","schema":1,"time_us":7000,"board":2,
           "said":"board 2: the next 3 requests answer 40 ms late","action":"answers_late",
           "count":3,"ms":40,"from":"input","line":0})")},
      {Answer(8, Origin::kTyped, 5, true, ""), JsonKind::kAnswer,
       Json::parse(R"({"kind":"answer","schema":1,"time_us":8000,"from":"input","line":5,
           "taken":true})")},
      {Answer(8, Origin::kTyped, 6, true,
              "reaction 2 set: when W03 is 1 board 0 port 1 reads "
              "0x80"),
       JsonKind::kAnswer,
       Json::parse(R"({"kind":"answer","schema":1,"time_us":8000,"from":"input","line":6,
           "taken":true,"said":"reaction 2 set: when W03 is 1 board 0 port 1 reads 0x80"})")},
      {Answer(8, Origin::kTyped, 7, false, "usbuart-emu: line 7 holds " + hostile),
       JsonKind::kAnswer,
       Json{{"kind", "answer"},
            {"schema", 1},
            {"time_us", 8000},
            {"from", "input"},
            {"line", 7},
            {"taken", false},
            {"reason", "line 7 holds " + hostile_read}}},
      {Answer(9, Origin::kReaction, 2, false,
              "usbuart-emu: reaction 2, \"board 0: port 1 reads "
              "80\": the driver refused it: gone"),
       JsonKind::kAnswer,
       Json::parse(R"({"kind":"answer","schema":1,"time_us":9000,"from":"reaction",
           "reaction":2,"taken":false,
           "reason":"reaction 2, \"board 0: port 1 reads 80\": the driver refused it: gone"})")},
      {fired, JsonKind::kReaction,
       Json::parse(R"({"kind":"reaction","schema":1,"time_us":13000,"reaction":2,
           "said":"board 0: port 1 reads 80","due_us":213000})")},
      {Step(30, 7, &kFailedWait), JsonKind::kStep,
       Json::parse(R"({"kind":"step","schema":1,"time_us":30000,"line":7,"result":"failed",
           "check":true,"said":"line 7: failed: expected W0 = 5A, got 58",
           "failure":"expected W0 = 5A, got 58: W01 is 0, W03 is 1","began_us":20000})")},
      {Step(10, 3, &kPassedCommand), JsonKind::kStep,
       Json::parse(R"({"kind":"step","schema":1,"time_us":10000,"line":3,"result":"passed",
           "check":false,"began_us":10000})")},
      {Step(31, 9, &kNotRun), JsonKind::kStep,
       Json::parse(R"({"kind":"step","schema":1,"time_us":31000,"line":9,"result":"not_run",
           "check":true})")},
      {Counted(Event::kLost, 32, 41), JsonKind::kRecordsLost,
       Json::parse(R"({"kind":"records_lost","schema":1,"time_us":32000,"count":41})")},
      {Counted(Event::kRestarted, 33, 0), JsonKind::kDriverRestarted,
       Json::parse(R"({"kind":"driver_restarted","schema":1,"time_us":33000})")},
      {Counted(Event::kRestarted, 34, 12, true), JsonKind::kDriverRestarted,
       Json::parse(R"({"kind":"driver_restarted","schema":1,"time_us":34000,"count":12,
           "uncounted":true})")},
      {Note(35, "Recording into Z:\\home\\me\\\"\xd0\xb7\xd0\xb0\xd0\xbf\"\\\xe8\xa8\x98.vcd"),
       JsonKind::kNote,
       Json{{"kind", "note"},
            {"schema", 1},
            {"time_us", 35000},
            {"note", "Recording into Z:\\home\\me\\\"\u0437\u0430\u043f\"\\\u8a18.vcd"}}},
      {Note(0, hostile, true), JsonKind::kNote,  // said without a time: the clock's
       Json{{"kind", "note"}, {"schema", 1}, {"time_us", 9000000}, {"note", hostile_read}}},
  };
  virtual_board::Session s = JsonRun();
  for (const auto& c : cases) {
    const std::string name = c.object.dump();
    const Json got = ReadBack(virtual_board::JsonOf(&s, c.event), name);
    EXPECT_EQ(got, c.object) << got.dump();
    KeepsToTheTable(got, c.kind, name);
  }
  const Json lost = ReadBack(virtual_board::JsonEventsLost(12345), "events lost");
  EXPECT_EQ(lost, Json::parse(R"({"kind":"events_lost","schema":1,"count":12345})"));
  KeepsToTheTable(lost, JsonKind::kEventsLost, "events lost");
  const Json before = ReadBack(virtual_board::JsonNoteBefore("installed \"it\""), "before");
  EXPECT_EQ(before, Json::parse(R"({"kind":"note","schema":1,"time_us":0,
      "note":"installed \"it\""})"));
}

// The run's first and last events: what was plugged and shown, and what each board got.
TEST(JsonEvents, TheRunStartsWithItsBoardsAndEndsWithTheirTallies) {
  virtual_board::Arguments args;
  std::string error;
  // The files' names in any language, as Windows gives them.
  const std::u16string line =
      u"usbuart-emu 0 2 --board 2 --for 60 --json --record \u8a18\u9332.vcd --log \"r\u00e9 "
      u"\U0001F600.log\"";
  ASSERT_TRUE(virtual_board::ReadCommandLine(line, FullPath, &args, &error)) << error;
  virtual_board::Session s = JsonRun(line);
  const Json started = ReadBack(virtual_board::JsonStarted(&s, args), "started");
  EXPECT_EQ(started, Json::parse(R"({"kind":"started","schema":1,"time_us":9000000,
      "boards":[0,2],"paths":["\\\\.\\usbuart_0","\\\\.\\usbuart_2"],"shown":[2],
      "ends_after_s":60,"record":"\u8a18\u9332.vcd","log":"r\u00e9 \ud83d\ude00.log"})"))
      << started.dump();
  KeepsToTheTable(started, JsonKind::kStarted, "started");

  const EmuRecord records[] = {
      Record(EMU_RECORD_OPEN, 0, 1, 1),
      Request(21, 0, 1, 0),
      Request(20, 0, 0, 1),
      Request(20, 1, 0, 0, 1),
      Request(20, 2, 0, 0, 0, kInvalidParameter),
      Request(23, 0, 3, 0, 0, kNotConnected),
      Record(EMU_RECORD_OTHER, 0, 1, 5),
      Record(EMU_RECORD_CLOSE, 0, 1, 7),
      Record(EMU_RECORD_OPEN, 7, 3, 9),
  };
  for (EmuRecord r : records) {
    if (r.kind == EMU_RECORD_REQUEST) r.board = 0;
    Event e = Happened(Event::kRecord, 0);
    e.record = r;
    virtual_board::Deliver(&s, e);
  }
  virtual_board::Deliver(&s, Counted(Event::kLost, 10, 3));
  s.screen.clear();
  virtual_board::Close(&s, "the end of the input", true, kStart + 12 * kMs);
  ASSERT_EQ(s.screen.size(), 1u);
  const Json summary = ReadBack(s.screen[0].text, "summary");
  EXPECT_EQ(summary, Json::parse(R"({"kind":"summary","schema":1,"time_us":12000,
      "why":"the end of the input","unplugged":true,"records_lost":3,"tallies":[
      {"board":0,"opens":1,"requests":5,"port_reads":2,"port_writes":1,"register_writes":1,
       "refused":1,"closes":1,"failed":1,"answered_short":1,"other_calls":1},
      {"board":2,"opens":0,"requests":0,"port_reads":0,"port_writes":0,"register_writes":0,
       "refused":0,"closes":0,"failed":0,"answered_short":0,"other_calls":0},
      {"board":7,"opens":1,"requests":0,"port_reads":0,"port_writes":0,"register_writes":0,
       "refused":0,"closes":0,"failed":0,"answered_short":0,"other_calls":0}]})"))
      << summary.dump();
  KeepsToTheTable(summary, JsonKind::kSummary, "summary");
  for (const Json& tally : summary["tallies"])
    KeepsToTheTable(tally, JsonKind::kTally, "a tally");
  // A test's run adds its count.
  s.testing = true;
  s.test.over = true;
  s.test.passed = 3;
  s.test.failed = 1;
  const Json tested = ReadBack(virtual_board::JsonOf(&s,
                                                     [] {
                                                       Event e = Happened(Event::kEnded, 13);
                                                       e.text = "the end of the test";
                                                       e.taken = true;
                                                       return e;
                                                     }()),
                               "a test's summary");
  EXPECT_EQ(tested["steps_passed"], 3);
  EXPECT_EQ(tested["steps_failed"], 1);
  KeepsToTheTable(tested, JsonKind::kSummary, "a test's summary");
}

std::vector<Json> Objects(const std::vector<virtual_board::Piece>& pieces) {
  std::vector<Json> objects;
  for (const virtual_board::Piece& p : pieces) {
    size_t lines = 0;
    for (size_t at = 0, end; (end = p.text.find('\n', at)) != std::string::npos; at = end + 1) {
      objects.push_back(ReadBack(p.text.substr(at, end + 1 - at), "a line of the screen"));
      ++lines;
    }
    EXPECT_EQ(lines, p.lines) << p.text;
  }
  return objects;
}

std::vector<std::string> Kinds(const std::vector<Json>& objects) {
  std::vector<std::string> kinds;
  for (const Json& o : objects)
    kinds.push_back(o["kind"]);
  return kinds;
}

// With --json the screen gets an object for every event of the run, before what it leads to,
// and no line of the monitor's; --board still picks the boards whose records it gets, and the
// --log file keeps the monitor's lines, all of them.
TEST(JsonEvents, TheSessionSendsEveryEventAsJsonAndTheFileKeepsTheLines) {
  const std::u16string line = u"usbuart-emu 0 1 --board 0 --log r.log --json";
  virtual_board::Arguments args;
  std::string error;
  ASSERT_TRUE(virtual_board::ReadCommandLine(line, FullPath, &args, &error)) << error;
  virtual_board::Session s = JsonRun(line);
  virtual_board::Open(&s, args, "Recording into run.vcd.");
  EmuRecord shown = Request(21, 0, 0x5A, 0), hidden = Request(21, 0, 0x5B, 0);
  shown.board = 0;
  Event shown_event = Happened(Event::kRecord, 2), hidden_event = Happened(Event::kRecord, 2);
  shown_event.record = shown;
  hidden_event.record = hidden;  // board 1: not shown
  const Event events[] = {
      CommandEvent({"board", "0", "port", "1", "reads", "0x0C"}, 1, virtual_board::Origin::kTyped,
                   1),
      Answer(1, virtual_board::Origin::kTyped, 1, true, ""),
      shown_event,
      hidden_event,
      Counted(Event::kLost, 3, 2),
      Counted(Event::kRestarted, 4, 0),
      CommandEvent({"board", "0", "plugged"}, 4, virtual_board::Origin::kPutBack),
      Answer(5, virtual_board::Origin::kTyped, 2, false, "usbuart-emu: line 2: no such command"),
  };
  for (const Event& e : events)
    virtual_board::Deliver(&s, e);
  virtual_board::Say(&s, kStart + 5 * kMs, "the driver went away");
  virtual_board::SayPlainly(&s, "Recorded 2 s.");
  virtual_board::Close(&s, "Ctrl+C", true, kStart + 6 * kMs);
  const std::vector<Json> objects = Objects(s.screen);
  EXPECT_EQ(Kinds(objects), (std::vector<std::string>{"started", "command", "answer", "request",
                                                      "records_lost", "driver_restarted", "command",
                                                      "answer", "note", "note", "summary"}));
  if (objects.size() == 11) {
    EXPECT_EQ(objects[3]["value"], 0x5A);
    EXPECT_EQ(objects[6]["from"], "restart");
    EXPECT_EQ(objects[7]["reason"], "line 2: no such command");
    EXPECT_EQ(objects[8]["time_us"], 5000);
  }
  // Each record is a line the screen may leave out when it falls behind; nothing else is, and
  // nothing goes to the error output.
  for (const virtual_board::Piece& p : s.screen) {
    EXPECT_EQ(p.records, p.text.find("\"kind\":\"request\"") != std::string::npos) << p.text;
    EXPECT_EQ(p.stream, 1) << p.text;
  }
  EXPECT_NE(s.file.find("       0.002      0      #7  port0<-5A\r\n"), std::string::npos);
  EXPECT_NE(s.file.find("       0.002      1      #7  port0<-5B\r\n"), std::string::npos);
  EXPECT_NE(s.file.find("usbuart-emu: ended by Ctrl+C"), std::string::npos);

  // Without --json, nothing of it.
  virtual_board::Session plain = JsonRun(u"usbuart-emu 0");
  ASSERT_TRUE(virtual_board::ReadCommandLine(u"usbuart-emu 0", FullPath, &args, &error));
  virtual_board::Open(&plain, args);
  for (const Event& e : events)
    virtual_board::Deliver(&plain, e);
  for (const virtual_board::Piece& p : plain.screen)
    EXPECT_EQ(p.text.find('{'), std::string::npos) << p.text;
}

// A reader that falls behind: records are left out once the backlog is full, an event in their
// place says exactly how many, and everything else still reaches it in order.
TEST(JsonEvents, AReaderThatFallsBehindIsToldExactlyHowManyEventsItMissed) {
  virtual_board::ScreenQueue q = virtual_board::NewScreenQueue(
      virtual_board::ScreenLimits{UINT64_MAX, 1000}, virtual_board::JsonEventsLost);
  virtual_board::Session s = JsonRun();
  uint64_t made = 0;
  auto requests = [&](int n) {
    virtual_board::Piece p = {1, true, 0, ""};
    for (int i = 0; i < n; ++i) {
      Event e = Happened(Event::kRecord, 1);
      e.record = Request(20, 0, 0, static_cast<uint8_t>(made++));
      p.text += virtual_board::JsonOf(&s, e);
      ++p.lines;
    }
    return p;
  };
  std::vector<virtual_board::Piece> taken;
  for (int round = 0; round < 40; ++round) {
    virtual_board::Queue(&q, requests(1 + round % 3), static_cast<uint64_t>(round));
    if (round % 10 == 9) {
      virtual_board::Queue(
          &q,
          virtual_board::Piece{1, false, 1,
                               virtual_board::JsonOf(&s, Note(1, std::to_string(round)))},
          static_cast<uint64_t>(round));
    }
    if (round % 20 == 19) {
      for (virtual_board::Piece& p : virtual_board::Take(&q))
        taken.push_back(p);
    }
  }
  // Each request carries its number as the byte read: those read and those counted lost make
  // up every number once, in order.
  uint64_t next = 0, read = 0, lost = 0, notes = 0;
  for (const Json& o : Objects(taken)) {
    if (o["kind"] == "request") {
      EXPECT_EQ(o["answer"][1], next) << "the events lost before it are counted before it";
      next = o["answer"][1].get<uint64_t>() + 1;
      ++read;
    } else if (o["kind"] == "events_lost") {
      lost += o["count"].get<uint64_t>();
      next += o["count"].get<uint64_t>();
    } else if (o["kind"] == "note") {
      EXPECT_EQ(o["note"], std::to_string(notes * 10 + 9));
      ++notes;
    }
  }
  ASSERT_LT(made, 256u);
  EXPECT_GT(lost, 0u);
  EXPECT_GT(read, 0u);
  EXPECT_EQ(read + lost, made);
  EXPECT_EQ(next, made);
  EXPECT_EQ(lost, q.left_out_in_all);
  EXPECT_EQ(notes, 4u) << "notes are never left out";
}

}  // namespace
