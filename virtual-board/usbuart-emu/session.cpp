#include "virtual-board/usbuart-emu/session.h"

#include "virtual-board/usbuart-emu/file_name.h"

namespace virtual_board {
namespace {

constexpr uint32_t kAllBoards = (1u << EMU_BOARD_COUNT) - 1;

// One whole line for the console (records: a line of a record, which a screen that fell behind
// may leave out).
void Show(Session* s, const std::string& line, bool records) {
  if (s->screen.empty() || s->screen.back().records != records) {
    s->screen.push_back(Piece{1, records, 0, ""});
  }
  s->screen.back().text += line;
  ++s->screen.back().lines;
}

// A line of the monitor's for the console, which takes JSON instead with --json, and for the
// file.
void Write(Session* s, const std::string& line, bool to_screen, bool records) {
  if (to_screen && !s->json) Show(s, line + kLineEnd, records);
  if (s->logging) s->file += line + kLineEnd;
}

// An event's JSON line, made only with --json.
void Emit(Session* s, const std::string& line, bool records = false) { Show(s, line, records); }

std::string BoardName(int board) { return EMU_BOARD_PATH_PREFIX + std::to_string(board); }

// "0", "0 and 3", "0, 3 and 5".
std::string Listed(const std::vector<std::string>& items) {
  std::string text;
  for (size_t i = 0; i < items.size(); ++i)
    text += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
  return text;
}

}  // namespace

Session Begin(const Arguments& args, uint64_t start, std::string (*status_text)(int32_t)) {
  Session s = {};
  s.monitor.start = start;
  s.monitor.status_text = status_text;
  s.boards = args.boards;
  s.shown = args.shown ? args.shown : kAllBoards;
  s.quiet = s.logging = !args.log.empty();
  s.json = args.json;
  // A panel's window shows a request within 100 ms: a reading every 50 ms, and the drawing.
  s.poll_ms = args.panel ? 50 : 100;
  for (int b : args.boards) {
    s.monitor.seen |= 1u << b;
    s.settings[b].plugged = true;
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
  Write(s,
        args.seconds ? "It ends after " + std::to_string(args.seconds) + " s, or on Ctrl+C."
                     : std::string("Ctrl+C, or Ctrl+D and Enter, ends it."),
        true, false);
  if (args.shown) {
    Write(s,
          std::string("Showing ") + (shown.size() > 1 ? "boards " : "board ") + Listed(shown) +
              " alone; the summary counts every board.",
          true, false);
  }
  if (s->logging) {
    Write(s,
          "Every line goes into " + ShownName(args.log) +
              "; shown here: opens, closes, commands and the requests that did not simply "
              "succeed.",
          true, false);
  }
  Write(s, "", true, false);
  Write(s, Header(), true, false);
  if (s->json) Emit(s, JsonStarted(s->monitor, &s->json_state, args, s->shown));
  if (s->json && !recording.empty()) {
    Emit(s, JsonNote(s->monitor, &s->json_state, NowOf(s->json_state), recording));
  }
}

void Deliver(Session* s, const Event& e) {
  switch (e.kind) {
    case Event::kRecord: {
      const std::string line = Line(&s->monitor, e.record);
      const bool shown = e.record.board < EMU_BOARD_COUNT && (s->shown & (1u << e.record.board));
      Write(s, line, shown && !(s->quiet && Routine(e.record)), true);
      if (shown && s->json) Emit(s, JsonOf(s->monitor, &s->json_state, e), true);
      return;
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
          setting.fixed[c.port] = true;
          setting.reads[c.port] = c.byte;
          break;
        case emu::BoardCommand::kLoopBack:
          setting.fixed[c.port] = false;
          break;
        default:
          break;
      }
      Write(s, Note(s->monitor, e.time, emu::Describe(c) + (e.from ? e.from : "")), true, false);
      if (s->json) Emit(s, JsonOf(s->monitor, &s->json_state, e));
      return;
    }
    case Event::kLost:
      Write(s, Lost(&s->monitor, e.count), true, false);
      if (s->json) Emit(s, JsonOf(s->monitor, &s->json_state, e));
      return;
    case Event::kRestarted:
      Write(s,
            Note(s->monitor, e.time,
                 "the driver started anew, with no board plugged: putting the boards back as "
                 "they were"),
            true, false);
      if (s->json) Emit(s, JsonOf(s->monitor, &s->json_state, e));
      return;
  }
}

void Say(Session* s, uint64_t time, const std::string& text) {
  Write(s, Note(s->monitor, time, text), true, false);
  if (s->json) Emit(s, JsonNote(s->monitor, &s->json_state, time, text));
}

void SayPlainly(Session* s, const std::string& line) {
  Write(s, line, true, false);
  if (s->json) Emit(s, JsonNote(s->monitor, &s->json_state, NowOf(s->json_state), line));
}

bool Complain(Session* s, uint64_t time, const std::string& text) {
  if (s->json) Emit(s, JsonNote(s->monitor, &s->json_state, time, text, true));
  return s->json;
}

void Answer(Session* s, uint64_t time, const InputLine& line, const emu::BoardCommand* taken,
            const std::string& refusal) {
  if (s->json) Emit(s, JsonAnswer(s->monitor, &s->json_state, time, line, taken, refusal));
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
      if (!setting.fixed[port]) continue;
      c.kind = emu::BoardCommand::kReadByte;
      c.port = port;
      c.byte = setting.reads[port];
      commands.push_back(c);
    }
  }
  return commands;
}

void Close(Session* s, const std::string& why, bool unplugged) {
  Write(s, "", true, false);
  Write(s,
        "usbuart-emu: ended by " + why +
            (unplugged ? "; every board unplugged" : "; its boards went with the driver"),
        true, false);
  for (const std::string& line : Summary(s->monitor, s->boards))
    Write(s, line, true, false);
  if (s->json) Emit(s, JsonSummary(s->monitor, &s->json_state, s->boards, why, unplugged));
}

}  // namespace virtual_board
