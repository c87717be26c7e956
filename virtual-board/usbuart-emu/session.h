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
#include "virtual-board/usbuart-emu/monitor.h"
#include "virtual-board/usbuart-emu/screen.h"

namespace virtual_board {

// What happened during a run.
struct Event {
  enum Kind {
    kRecord,     // the driver logged `record`
    kCommand,    // `command` was carried out: typed on the input, or a board put back
    kLost,       // `count` records were overwritten in the driver's log before they were read
    kRestarted,  // the driver started anew: the boards and settings it had are gone, and
                 // `count` records it logged before it stopped that were not read yet
  } kind;
  uint64_t time;  // system time, 100 ns units since 1601
  EmuRecord record;
  emu::BoardCommand command;
  const char* from;  // kCommand: where it came from, as its line adds it ("  (from the panel)")
  uint64_t count;
  bool uncounted;  // kRestarted: the driver's last run ended without a stop (its process was
                   // killed), so what it logged after the records read cannot be counted
};

// What usbuart-emu has set on a board, by plugging it and by commands.
struct BoardSetting {
  bool plugged;
  bool set[2];                 // port P was told what to read: reads[P], a byte or a port's latch
  emu::BoardCommand reads[2];  // and in that command's words, a table's bytes with it
};

struct Session {
  Monitor monitor;
  std::vector<int> boards;  // plugged at the start
  uint32_t shown;           // bit N: board N's records reach the screen
  bool quiet;               // the screen leaves out requests that simply succeeded
  bool logging;             // every line goes into `file` too
  uint32_t poll_ms;         // how long a wait for the driver's news lasts at most
  BoardSetting settings[EMU_BOARD_COUNT];
  std::vector<Piece> screen;  // for the console, since the caller last took it
  std::string file;           // for the --log file, likewise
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

// What a driver that started anew must be told to be as usbuart-emu had set it: the boards to
// plug and what their ports read (a byte, or a port's latch through its operations and table, as
// the table was read then). Faults armed before are not put back: they counted the requests of
// a driver that is gone.
std::vector<emu::BoardCommand> PutBack(const Session& s);

// The lines that end a run: why it ended, and what each board got.
void Close(Session* s, const std::string& why, bool unplugged);

}  // namespace virtual_board
