#include "virtual-board/usbuart-emu/session.h"

namespace virtual_board {
namespace {

constexpr uint32_t kAllBoards = (1u << EMU_BOARD_COUNT) - 1;

// A line for the console (records: a line of a record, which a screen that fell behind may
// leave out) and for the file.
void Write(Session* s, const std::string& line, bool to_screen, bool records) {
  if (to_screen) {
    if (s->screen.empty() || s->screen.back().records != records) {
      s->screen.push_back(Piece{1, records, 0, ""});
    }
    s->screen.back().text += line + kLineEnd;
    ++s->screen.back().lines;
  }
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

}  // namespace

Session Begin(const Arguments& args, uint64_t start, std::string (*status_text)(int32_t)) {
  Session s = {};
  s.monitor.start = start;
  s.monitor.status_text = status_text;
  s.boards = args.boards;
  s.shown = args.shown ? args.shown : kAllBoards;
  s.quiet = s.logging = !args.log.empty();
  // The driver wakes the run as a record comes; without one, the run looks at the time, the
  // recording and the driver twice as often as the recording is written.
  s.poll_ms = 250;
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
          "Every line goes into " + args.log +
              "; shown here: opens, closes, commands and the requests that did not simply "
              "succeed.",
          true, false);
  }
  Write(s, "", true, false);
  Write(s, Header(), true, false);
}

void Deliver(Session* s, const Event& e) {
  switch (e.kind) {
    case Event::kRecord: {
      const std::string line = Line(&s->monitor, e.record);
      const bool shown = e.record.board < EMU_BOARD_COUNT && (s->shown & (1u << e.record.board));
      Write(s, line, shown && !(s->quiet && Routine(e.record)), true);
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
      Write(s, Note(s->monitor, e.time, emu::Describe(c) + (e.from ? e.from : "")), true, false);
      return;
    }
    case Event::kLost:
      Write(s, Lost(&s->monitor, e.count), true, false);
      return;
    case Event::kRestarted:
      Write(s,
            Note(s->monitor, e.time,
                 "the driver started anew, with no board plugged: putting the boards back as "
                 "they were"),
            true, false);
      if (e.count) Write(s, LostWithTheDriver(&s->monitor, e.count), true, false);
      if (e.uncounted) Write(s, LostUncounted(&s->monitor), true, false);
      return;
  }
}

void Say(Session* s, uint64_t time, const std::string& text) {
  Write(s, Note(s->monitor, time, text), true, false);
}

void SayPlainly(Session* s, const std::string& line) { Write(s, line, true, false); }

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

void Close(Session* s, const std::string& why, bool unplugged) {
  Write(s, "", true, false);
  Write(s,
        "usbuart-emu: ended by " + why +
            (unplugged ? "; every board unplugged" : "; its boards went with the driver"),
        true, false);
  for (const std::string& line : Summary(s->monitor, s->boards))
    Write(s, line, true, false);
}

}  // namespace virtual_board
