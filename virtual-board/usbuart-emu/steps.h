// usbuart-emu's own lines beside the board commands: the reactions, typed or in a test file, and
// a test file's steps.
//
//   board N ...                         a board command (emu::kBoardCommandForms)
//   when CONDITION [after T] COMMAND    a reaction (reactions.h; CONDITION: condition.h)
//   reactions                           lists them
//   remove reaction N                   removes one
//   clear reactions                     removes them all
// and in a test file only:
//
//   wait until CONDITION within T       passes as soon as CONDITION holds; fails when T passes
//                                       first
//   expect CONDITION                    passes when CONDITION holds now
//   delay T                             goes on after T
//
// T is a time (step_words.h). '#' starts a comment; blank lines do nothing. Each line is read
// whole, in one pass, and a mistake is refused with its column and what was expected there.
// Plain code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "virtual-board/client/board_command.h"
#include "virtual-board/usbuart-emu/condition.h"
#include "virtual-board/usbuart-emu/step_words.h"

namespace virtual_board {

struct Instruction {
  enum Kind {
    kNothing,  // blank, or a comment
    kCommand,
    kWhen,
    kList,
    kRemove,
    kClear,
    kWait,
    kExpect,
    kDelay,
  } kind;
  emu::BoardCommand command;  // kCommand, kWhen
  Condition condition;        // kWhen (resolved to its command's board), kWait, kExpect
  uint64_t us;                // kWhen: after; kWait: within; kDelay: how long
  int reaction;               // kRemove
  std::string text;           // its words, a space apart
};

enum class Language {
  kTyped,  // a line of the input: board commands and reactions
  kTest,   // a line of a test file: the steps too
};

// Whether a line's first word begins one of the forms above other than a board command's, so
// that it is read here rather than as a board command alone.
bool BeginsOurs(const std::string& line);

// One line, plain ASCII (its comment may hold anything). False, with where it is wrong and why.
bool ReadInstruction(const std::string& line, Language language, Instruction* instruction,
                     Refusal* why);

struct Step {
  uint64_t line;  // from 1
  Instruction instruction;
};

struct TestFile {
  std::string name;  // as the command line gave it
  std::vector<Step> steps;
};

// The most mistakes a refusal of a file lists.
constexpr size_t kMaxMistakes = 10;

// The whole of a test file, in time linear in its size: its bytes are UTF-8 (with or without a
// byte-order mark) or UTF-16 with its mark, as usbuart-emu's input (input.h). False, with a line
// for each mistake ("line 7, column 12: expected 0 or 1, found \"2\"", the first kMaxMistakes
// and how many more) in `mistakes`, when a line is none of the forms, or no line is a step.
bool ReadTestFile(const std::string& bytes, TestFile* file, std::vector<std::string>* mistakes);

}  // namespace virtual_board
