// usbuart-emu's console, its Windows side: what is shown goes through a queue to a thread of its
// own (screen.h), so that a slow terminal holds up nothing, and what is typed (or piped) comes in
// as lines (input.h). On a console, its keys are read one by one and the line being typed is
// drawn on the bottom row, under whatever is shown meanwhile (line_editor.h).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "virtual-board/usbuart-emu/input.h"
#include "virtual-board/usbuart-emu/screen.h"

namespace console {

// Starts the thread that writes the output and the error output. First, before anything is shown.
// For a program that reads the output (--json): `notice` says how many lines a reader that fell
// behind missed, and `backlog` bytes may wait for it.
void Start(virtual_board::LeftOutNotice notice = nullptr, size_t backlog = 0);
// Queues what is to be shown; `pieces` is left empty.
void Show(std::vector<virtual_board::Piece>* pieces);
// One line on the output (1) or the error output (2).
void Print(int stream, const std::string& line);
// Waits until everything queued is written; the last thing before the program ends.
void Finish();

// Writes the whole of `text` to a file or a pipe, as far as it takes it.
void WriteAll(HANDLE to, const std::string& text);

// Reads the input until it ends (or a line that ends it comes), handing each line that does not
// end it to `take`, in order, on the calling thread. Returns once the input has ended. A line
// typed on a console stays on the screen as it was typed, before what its command says.
void ReadLines(void (*take)(const virtual_board::InputLine& line));

}  // namespace console
