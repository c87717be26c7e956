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
#include "virtual-board/usbuart-emu/condition.h"
#include "virtual-board/usbuart-emu/json_events.h"
#include "virtual-board/usbuart-emu/monitor.h"
#include "virtual-board/usbuart-emu/reactions.h"
#include "virtual-board/usbuart-emu/screen.h"
#include "virtual-board/usbuart-emu/steps.h"
#include "virtual-board/usbuart-emu/test_runner.h"

namespace virtual_board {

// Where a command carried out came from.
enum class Origin {
  kTyped,     // a line of the input: `number` is its line
  kFile,      // a step of the test file: `number` is its line
  kPanel,     // a board's window
  kReaction,  // a `when` reaction: `number` is the reaction's
  kPutBack,   // a driver that started anew got back what usbuart-emu had set
};

// What happened during a run.
struct Event {
  enum Kind {
    kRecord,     // the driver logged `record`
    kCommand,    // `command` was carried out; `origin` and `number` say where it came from
    kLost,       // `count` records were overwritten in the driver's log before they were read
    kRestarted,  // the driver started anew: the boards and settings it had are gone, and
                 // `count` records it logged before it stopped that were not read yet
    kAnswer,     // a line of the input (`origin`, `number`) was `taken`, and `text` says what
                 // it did (or nothing more than its command's line does), or it was refused,
                 // and `text` says why; also a command of a reaction or a test's step that the
                 // driver refused
    kFired,      // reaction `number`'s condition became true at `time`; its `command` falls due
                 // at `due`
    kStep,       // a step of the test ended (`outcome`, with its line and `text` as shown), or
                 // was not run
    kNote,       // a note of the program's own: `text`, at `time` (none when `plain`)
    kEnded,      // the run ended, by `text`; `taken`: with every board unplugged
  } kind;
  uint64_t time;  // system time, 100 ns units since 1601
  EmuRecord record;
  emu::BoardCommand command;
  Origin origin;
  uint64_t number;
  uint64_t count;
  bool taken;
  bool plain;
  uint64_t due;
  const Outcome* outcome;
  std::string text;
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
  std::vector<Piece> screen;      // for the console, since the caller last took it
  std::string file;               // for the --log file, likewise
  BoardNow now[EMU_BOARD_COUNT];  // as the driver's log leaves them, for the conditions
  Reactions reactions;            // usbuart-emu's own: a driver started anew keeps them
  bool testing;                   // --test: `test` runs
  TestRun test;
  // The consumers beside the session's own, in main.cpp: each event goes to this too.
  void (*also)(const Event& e);
  bool json;  // --json: the console gets every event as JSON, not the monitor's lines
  JsonState json_state;
};

// A board command for main.cpp to carry out, from a reaction or a test's step.
struct Work {
  emu::BoardCommand command;
  Origin origin;    // kReaction or kFile
  uint64_t number;  // the reaction, or the step's line
};

// The session of a run with these arguments, from `start` on.
Session Begin(const Arguments& args, uint64_t start, std::string (*status_text)(int32_t));

// The lines that open a run: what is plugged, what is shown where (`recording`: the line that
// says where the recording goes, if any), how it ends. Into the session's screen and file.
void Open(Session* s, const Arguments& args, const std::string& recording = "");

// Everything that happens goes through here, to every consumer in turn: the screen and the file,
// the boards' state, the reactions and the test, and `also`. What an event leads to (a reaction
// that fires, a step that ends) is delivered in its turn.
void Deliver(Session* s, const Event& e);

// A test of `file`'s steps begins at `now`, on the run's first board.
void StartTest(Session* s, const TestFile& file, uint64_t now);

// A line of the input that is none of the board commands, read by ReadInstruction: a reaction
// set, listed, removed or cleared at `time`, and answered. A step of a test file is refused.
void Take(Session* s, const Instruction& instruction, uint64_t line, uint64_t time);

// The next board command to carry out at `now` (a reaction's that fell due, a test's step), or
// false when none is due. main.cpp carries it out and delivers what came of it: a kCommand, or a
// kAnswer that says why the driver refused it, with the work's origin and number.
bool Next(Session* s, uint64_t now, Work* work);

// The longest main.cpp may wait from `now` before it reads the log again: `poll_ms`, or less
// when a reaction's command or a test's deadline falls due sooner.
uint32_t WaitMs(const Session& s, uint64_t now);

// Whether a test ran, and every step ended (or will not run).
bool TestOver(const Session& s);

// A note of the program's own (the driver went away, and why), on the console and in the file.
void Say(Session* s, uint64_t time, const std::string& text);
// A line of the program's own without a time (what the recording holds), likewise.
void SayPlainly(Session* s, const std::string& line);

// The line that ends a command: "board 0: port 1 reads 80  (reaction 2)".
std::string CommandLine(const emu::BoardCommand& command, Origin origin, uint64_t number);

// What a driver that started anew must be told to be as usbuart-emu had set it: the boards to
// plug and what their ports read (a byte, or a port's latch through its operations and table, as
// the table was read then). Faults armed before are not put back: they counted the requests of
// a driver that is gone.
std::vector<emu::BoardCommand> PutBack(const Session& s);

// The lines that end a run: why it ended, and what each board got. A test not over is ended by
// `why` first, at `time`.
void Close(Session* s, const std::string& why, bool unplugged, uint64_t time = 0);
// A test's closing line, the last of its run: "3 passed, 1 failed".
void SayClosing(Session* s);

}  // namespace virtual_board
