#include "virtual-board/usbuart-emu/session.h"

#include <algorithm>

#include "virtual-board/usbuart-emu/file_name.h"

namespace virtual_board {
namespace {

constexpr uint32_t kAllBoards = (1u << EMU_BOARD_COUNT) - 1;

// One whole line for the console (records: a line of a record, which a screen that fell behind
// may leave out; stream 2: the error output).
void Show(Session* s, const std::string& line, bool records, int stream = 1) {
  if (s->screen.empty() || s->screen.back().records != records ||
      s->screen.back().stream != stream) {
    s->screen.push_back(Piece{stream, records, 0, ""});
  }
  s->screen.back().text += line;
  ++s->screen.back().lines;
}

// A line of the monitor's for the console, which takes JSON instead with --json, and for the
// file.
void Write(Session* s, const std::string& line, bool to_screen, bool records, int stream = 1) {
  if (to_screen && !s->json) Show(s, line + kLineEnd, records, stream);
  if (s->logging) s->file += line + kLineEnd;
}

std::string BoardName(int board) { return EMU_BOARD_PATH_PREFIX + std::to_string(board); }

// "0", "0 and 3", "0, 3 and 5".
std::string Listed(const std::vector<std::string>& items) {
  std::string text;
  for (size_t i = 0; i < items.size(); ++i)
    text += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
  return text;
}

// Each line of `text` as a note at `time`.
void Notes(Session* s, uint64_t time, const std::string& text, int stream = 1) {
  for (size_t from = 0; from < text.size();) {
    size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    Write(s, Note(s->monitor, time, text.substr(from, end - from)), true, false, stream);
    from = end + 1;
  }
}

std::string Suffix(Origin origin, uint64_t number) {
  switch (origin) {
    case Origin::kTyped:
    case Origin::kPutBack:
      return "";
    case Origin::kFile:
      return "  (line " + std::to_string(number) + ")";
    case Origin::kPanel:
      return "  (from the panel)";
    case Origin::kReaction:
      return "  (reaction " + std::to_string(number) + ")";
  }
  return "";
}

// The test's outcomes that came since the last call, delivered in order.
void SayOutcomes(Session* s) {
  while (s->testing && s->test.said < s->test.outcomes.size()) {
    const Outcome& o = s->test.outcomes[s->test.said++];
    Event e = {};
    e.kind = Event::kStep;
    e.time = o.ended;
    e.outcome = &o;
    e.number = s->test.file.steps[o.step].line;
    e.text = o.line;
    Deliver(s, e);
  }
}

void Answer(Session* s, Origin origin, uint64_t number, uint64_t time, bool taken,
            const std::string& text) {
  Event e = {};
  e.kind = Event::kAnswer;
  e.time = time;
  e.origin = origin;
  e.number = number;
  e.taken = taken;
  e.text = text;
  Deliver(s, e);
}

// A reaction's step or line carried out: true, or false with why not.
bool CarryOut(Session* s, const Instruction& in, Origin origin, uint64_t number, uint64_t time,
              std::string* why) {
  const std::string from = Suffix(origin, number);
  switch (in.kind) {
    case Instruction::kWhen: {
      const int n = Add(&s->reactions, in.condition, in.us, in.command, in.text, s->now);
      Answer(s, origin, number, time, true,
             "reaction " + std::to_string(n) + " set: " + in.text + from);
      return true;
    }
    case Instruction::kList: {
      const std::vector<std::string> listed = Listed(s->reactions);
      std::string text = listed.empty() ? "no reaction is set" + from : "";
      for (size_t i = 0; i < listed.size(); ++i)
        text += (i ? "\n" : "") + listed[i] + (i + 1 == listed.size() ? from : "");
      Answer(s, origin, number, time, true, text);
      return true;
    }
    case Instruction::kRemove:
      if (!Remove(&s->reactions, in.reaction)) {
        *why =
            "there is no reaction " + std::to_string(in.reaction) + " (reactions lists those set)";
        return false;
      }
      Answer(s, origin, number, time, true,
             "reaction " + std::to_string(in.reaction) + " removed" + from);
      return true;
    case Instruction::kClear: {
      const size_t n = Clear(&s->reactions);
      Answer(s, origin, number, time, true,
             (n == 0   ? std::string("no reaction was set")
              : n == 1 ? std::string("1 reaction removed")
                       : std::to_string(n) + " reactions removed") +
                 from);
      return true;
    }
    default:
      *why = "not a reaction's line";
      return false;
  }
}

// The test's steps that the session carries out itself, as far as they go.
void RunSteps(Session* s) {
  while (s->testing) {
    SayOutcomes(s);
    const Step* step = Waiting(s->test);
    if (!step || step->instruction.kind == Instruction::kCommand) break;
    std::string why;
    const bool done =
        CarryOut(s, step->instruction, Origin::kFile, step->line, s->test.clock, &why);
    Done(&s->test, done, why, s->test.clock, s->now);
  }
  SayOutcomes(s);
}

// The boards changed at `time`: on `board`, or on every one (-1).
void Looked(Session* s, int board, uint64_t time) {
  std::vector<Due> fired;
  for (int b = 0; b < EMU_BOARD_COUNT; ++b) {
    if (board < 0 || b == board) Look(&s->reactions, b, s->now, time, &fired);
  }
  for (const Due& d : fired) {
    Event e = {};
    e.kind = Event::kFired;
    e.time = d.edge;
    e.number = static_cast<uint64_t>(d.reaction);
    e.command = d.command;
    e.due = d.time;
    Deliver(s, e);
  }
  if (s->testing) {
    Changed(&s->test, s->now, time);
    RunSteps(s);
  }
}

void Told(Session* s, uint64_t time) {
  if (!s->testing) return;
  Until(&s->test, s->now, time);
  RunSteps(s);
}

}  // namespace

std::string CommandLine(const emu::BoardCommand& c, Origin origin, uint64_t number) {
  return emu::Describe(c) + Suffix(origin, number);
}

Session Begin(const Arguments& args, uint64_t start, std::string (*status_text)(int32_t)) {
  Session s = {};
  s.monitor.start = start;
  s.monitor.status_text = status_text;
  s.boards = args.boards;
  s.shown = args.shown ? args.shown : kAllBoards;
  s.quiet = s.logging = !args.log.empty();
  s.json = args.json;
  // A test's steps must not be lost among the requests: its screen is as quiet as --log's.
  s.quiet = s.quiet || args.testing;
  // The driver wakes the run as a record comes; without one, the run looks at the time, the
  // recording and the driver twice as often as the recording is written.
  s.poll_ms = 250;
  for (int b : args.boards) {
    s.monitor.seen |= 1u << b;
    s.settings[b].plugged = true;
    Plugged(&s.now[b]);
  }
  return s;
}

void Open(Session* s, const Arguments& args, const std::string& recording) {
  std::vector<std::string> numbers, names, shown;
  for (int b : args.boards) {
    numbers.push_back(std::to_string(b));
    names.push_back(BoardName(b));
  }
  for (int b = 0; b < EMU_BOARD_COUNT; ++b) {
    if (args.shown & (1u << b)) shown.push_back(std::to_string(b));
  }
  const bool several = args.boards.size() > 1;
  Write(s,
        std::string("usbuart-emu: ") + (several ? "boards " : "board ") + Listed(numbers) +
            " plugged, as " + Listed(names) + (several ? "; their" : "; its") +
            " ports read back what is written to them.",
        true, false);
  Write(s,
        "Type board commands, one a line (board " + std::to_string(args.boards[0]) +
            " port 0 reads 0xA5; usbuart-emu --help lists them).",
        true, false);
  if (!recording.empty()) Write(s, recording, true, false);
  if (s->testing) {
    const size_t steps = s->test.file.steps.size();
    Write(s,
          "Testing " + ShownName(args.test) + ", " + std::to_string(steps) +
              (steps == 1 ? " step" : " steps") + ": it ends after the last one, or on Ctrl+C" +
              (args.seconds ? ", or after " + std::to_string(args.seconds) + " s." : "."),
          true, false);
  } else {
    Write(s,
          args.seconds ? "It ends after " + std::to_string(args.seconds) + " s, or on Ctrl+C."
                       : std::string("Ctrl+C, or Ctrl+D and Enter, ends it."),
          true, false);
  }
  if (args.shown) {
    Write(s,
          std::string("Showing ") + (shown.size() > 1 ? "boards " : "board ") + Listed(shown) +
              " alone; the summary counts every board.",
          true, false);
  }
  if (s->logging) {
    Write(s,
          "Every line goes into " + ShownName(args.log) + "; shown here: opens, closes, commands" +
              (s->testing ? ", the steps" : "") + " and the requests that did not simply succeed.",
          true, false);
  } else if (s->testing) {
    Write(s,
          "Shown here: opens, closes, commands, the steps and the requests that did not simply "
          "succeed; --log FILE keeps every line.",
          true, false);
  }
  Write(s, "", true, false);
  Write(s, Header(), true, false);
  if (s->json) Show(s, JsonStarted(s, args), false);
}

void Deliver(Session* s, const Event& e) {
  // A program gets every event (the records of the boards shown) before what it leads to.
  if (s->json && (e.kind != Event::kRecord ||
                  (e.record.board < EMU_BOARD_COUNT && (s->shown & (1u << e.record.board))))) {
    Show(s, JsonOf(s, e), e.kind == Event::kRecord);
  }
  switch (e.kind) {
    case Event::kRecord: {
      const int board = e.record.board;
      const bool known = board < EMU_BOARD_COUNT;
      if (known) Told(s, e.record.time);  // what fell due before it
      const std::string line = Line(&s->monitor, e.record);
      const bool shown = known && (s->shown & (1u << board));
      Write(s, line, shown && !(s->quiet && Routine(e.record)), true);
      if (known && Fold(&s->now[board], e.record)) Looked(s, board, e.record.time);
      break;
    }
    case Event::kCommand: {
      const emu::BoardCommand& c = e.command;
      BoardSetting& setting = s->settings[c.board];
      switch (c.kind) {
        case emu::BoardCommand::kPlug:
          setting.plugged = true;
          s->monitor.seen |= 1u << c.board;
          break;
        case emu::BoardCommand::kUnplug:
          setting.plugged = false;
          break;
        case emu::BoardCommand::kReadByte:
        case emu::BoardCommand::kReadPort:
          setting.set[c.port] = true;
          setting.reads[c.port] = c;
          break;
        case emu::BoardCommand::kLoopBack:
          setting.set[c.port] = false;
          break;
        case emu::BoardCommand::kFail:
        case emu::BoardCommand::kShort:
        case emu::BoardCommand::kLate:
          break;  // a fault counts the requests of this run of the driver only
      }
      Write(s, Note(s->monitor, e.time, CommandLine(c, e.origin, e.number)), true, false);
      if (c.kind == emu::BoardCommand::kPlug || c.kind == emu::BoardCommand::kUnplug) {
        // A board plugged again is a new device: nothing the host wrote before is known.
        if (c.kind == emu::BoardCommand::kPlug) {
          Plugged(&s->now[c.board]);
        } else {
          Unplugged(&s->now[c.board]);
        }
        Looked(s, c.board, e.time);
      }
      if (s->testing && e.origin == Origin::kFile) {
        Done(&s->test, true, "", e.time, s->now);
        RunSteps(s);
      }
      break;
    }
    case Event::kLost:
      Write(s, Lost(&s->monitor, e.count), true, false);
      for (BoardNow& b : s->now)
        Forget(&b);
      Looked(s, -1, e.time);
      break;
    case Event::kRestarted:
      Write(s,
            Note(s->monitor, e.time,
                 "the driver started anew, with no board plugged: putting the boards back as "
                 "they were"),
            true, false);
      if (e.count) Write(s, LostWithTheDriver(&s->monitor, e.count), true, false);
      if (e.uncounted) Write(s, LostUncounted(&s->monitor), true, false);
      for (BoardNow& b : s->now)
        Unplugged(&b);
      Looked(s, -1, e.time);
      break;
    case Event::kAnswer:
      if (!e.taken) {
        // A refusal: the error output, and for a test's step its failure.
        Write(s, e.text, true, false, 2);
        if (s->testing && e.origin == Origin::kFile) {
          Done(&s->test, false, e.text, e.time, s->now);
          RunSteps(s);
        }
      } else if (!e.text.empty()) {
        Notes(s, e.time, e.text);
      }
      break;
    case Event::kFired:
      break;  // its command's line says it, once carried out
    case Event::kStep:
      if (!e.text.empty()) Notes(s, e.time, e.text);
      break;
    case Event::kNote:
      if (e.plain) {
        Write(s, e.text, true, false);
      } else {
        Notes(s, e.time, e.text);
      }
      break;
    case Event::kEnded:
      Write(s, "", true, false);
      Write(s,
            "usbuart-emu: ended by " + e.text +
                (e.taken ? "; every board unplugged" : "; its boards went with the driver"),
            true, false);
      for (const std::string& line : Summary(s->monitor, s->boards))
        Write(s, line, true, false);
      break;
  }
  if (s->also) s->also(e);
}

void StartTest(Session* s, const TestFile& file, uint64_t now) {
  s->testing = true;
  Begin(&s->test, file, s->boards.empty() ? 0 : s->boards[0], s->monitor.start, now, s->now);
  RunSteps(s);
}

void Take(Session* s, const Instruction& in, uint64_t line, uint64_t time) {
  std::string why;
  if (!CarryOut(s, in, Origin::kTyped, line, time, &why)) {
    Answer(s, Origin::kTyped, line, time, false,
           "usbuart-emu: line " + std::to_string(line) + ": " + why + "; nothing changed");
  }
}

bool Next(Session* s, uint64_t now, Work* work) {
  // In the order of their times: a test's deadline that passed before a reaction's command fell
  // due ends first, whenever usbuart-emu gets to them.
  for (uint64_t told = 0;;) {
    const uint64_t due_at = NextDue(s->reactions);
    const uint64_t test_at = s->testing ? WakeAt(s->test) : UINT64_MAX;
    if (test_at <= now && test_at <= due_at && (test_at > told || told == 0)) {
      Told(s, test_at);
      told = test_at;
      continue;
    }
    Due due;
    if (!TakeDue(&s->reactions, now, &due)) break;
    *work = Work{due.command, Origin::kReaction, static_cast<uint64_t>(due.reaction)};
    return true;
  }
  if (!s->testing) return false;
  Told(s, now);
  const Step* step = Waiting(s->test);
  if (!step || step->instruction.kind != Instruction::kCommand || s->test.handed) return false;
  s->test.handed = true;
  *work = Work{step->instruction.command, Origin::kFile, step->line};
  return true;
}

uint32_t WaitMs(const Session& s, uint64_t now) {
  uint64_t at = NextDue(s.reactions);
  if (s.testing) at = std::min(at, WakeAt(s.test));
  if (at == UINT64_MAX) return s.poll_ms;
  const uint64_t ms = at > now ? (at - now + 9999) / 10000 : 0;
  return ms < s.poll_ms ? static_cast<uint32_t>(ms) : s.poll_ms;
}

bool TestOver(const Session& s) { return s.testing && s.test.over; }

void Say(Session* s, uint64_t time, const std::string& text) {
  Event e = {};
  e.kind = Event::kNote;
  e.time = time;
  e.text = text;
  Deliver(s, e);
}

void SayPlainly(Session* s, const std::string& line) {
  Event e = {};
  e.kind = Event::kNote;
  e.plain = true;
  e.text = line;
  Deliver(s, e);
}

std::vector<emu::BoardCommand> PutBack(const Session& s) {
  std::vector<emu::BoardCommand> commands;
  for (int b = 0; b < EMU_BOARD_COUNT; ++b) {
    const BoardSetting& setting = s.settings[b];
    emu::BoardCommand c = {};
    c.board = b;
    if (setting.plugged) {
      c.kind = emu::BoardCommand::kPlug;
      commands.push_back(c);
    }
    for (int port = 0; port < 2; ++port) {
      if (setting.set[port]) commands.push_back(setting.reads[port]);
    }
  }
  return commands;
}

void Close(Session* s, const std::string& why, bool unplugged, uint64_t time) {
  if (s->testing && !s->test.over) {
    Interrupt(&s->test, why, time);
    SayOutcomes(s);
  }
  Event e = {};
  e.kind = Event::kEnded;
  e.time = time;
  e.text = why;
  e.taken = unplugged;
  Deliver(s, e);
}

void SayClosing(Session* s) {
  if (s->testing) SayPlainly(s, Closing(s->test));
}

}  // namespace virtual_board
