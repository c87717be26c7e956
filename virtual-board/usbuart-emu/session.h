// A run of usbuart-emu in plain code: how its arguments become what it shows, and the one place
// where everything that happens during the run reaches whatever takes it (the console's monitor
// and the --log file). main.cpp reads the driver's log and the input and carries commands out;
// every record it reads and every command it carries out goes through Deliver.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "virtual-board/client/board_command.h"
#include "virtual-board/driver/protocol.h"
#include "virtual-board/usbuart-emu/arguments.h"
#include "virtual-board/usbuart-emu/input.h"
#include "virtual-board/usbuart-emu/json_events.h"
#include "virtual-board/usbuart-emu/monitor.h"
#include "virtual-board/usbuart-emu/screen.h"

namespace virtual_board {

// What happened during a run.
struct Event {
  enum Kind {
    kRecord,     // the driver logged `record`
    kCommand,    // `command` was carried out: typed on the input, or a board put back
    kLost,       // `count` records were overwritten in the driver's log before they were read
    kRestarted,  // the driver started anew: the boards and settings it had are gone
  } kind;
  uint64_t time;  // system time, 100 ns units since 1601
  EmuRecord record;
  emu::BoardCommand command;
  const char* from;  // kCommand: where it came from, as its line adds it ("  (from the panel)")
  uint64_t count;
};

// What usbuart-emu has set on a board, by plugging it and by commands.
struct BoardSetting {
  bool plugged;
  bool fixed[2];  // port P reads reads[P], whatever is written to it
  uint8_t reads[2];
};

struct Session {
  Monitor monitor;
  std::vector<int> boards;  // plugged at the start
  uint32_t shown;           // bit N: board N's records reach the screen
  bool quiet;               // the screen leaves out requests that simply succeeded
  bool logging;             // every line goes into `file` too
  uint32_t poll_ms;         // how often the driver's log is read: often enough to look live
  BoardSetting settings[EMU_BOARD_COUNT];
  std::vector<Piece> screen;  // for the console, since the caller last took it
  std::string file;           // for the --log file, likewise
  bool json;                  // --json: the console gets every event as JSON, not the lines
  JsonState json_state;
};

// The session of a run with these arguments, from `start` on.
Session Begin(const Arguments& args, uint64_t start, std::string (*status_text)(int32_t));

// The lines that open a run: what is plugged, what is shown where (`recording`: the line that
// says where the recording goes, if any), how it ends. Into the session's screen and file.
void Open(Session* s, const Arguments& args, const std::string& recording = "");

// Everything that happens goes through here, to every consumer in turn.
void Deliver(Session* s, const Event& e);

// A note of the program's own (the driver went away, and why), on the console and in the file.
void Say(Session* s, uint64_t time, const std::string& text);
// A line of the program's own without a time (what the recording holds), likewise.
void SayPlainly(Session* s, const std::string& line);
// What went wrong that the run goes on without: with --json an event, else for the caller to
// say on the error output (false).
bool Complain(Session* s, uint64_t time, const std::string& text);

// What became of a line of the input, after its command was carried out: `taken` the command
// (null when the line held none), or `refusal` why not, which the console says on its error
// output; with --json an answer event for every line.
void Answer(Session* s, uint64_t time, const InputLine& line, const emu::BoardCommand* taken,
            const std::string& refusal);

// What a driver that started anew must be told to be as usbuart-emu had set it: the boards to
// plug and the bytes their ports read. Faults armed before are not put back: they counted the
// requests of a driver that is gone.
std::vector<emu::BoardCommand> PutBack(const Session& s);

// The lines that end a run: why it ended, and what each board got.
void Close(Session* s, const std::string& why, bool unplugged);

}  // namespace virtual_board
