/*
 * Reads one line of the language, typed or from a test file, into an Instruction, and a whole test
 * file into its steps. ReadInstruction splits the line and chooses how to read it by the first
 * word; the readers pass an index along the words, each part moving it past what it took, and the
 * first mistake ends the line with a column and a reason. ReadTestFile hands ReadInstruction the
 * lines that pass its own checks and goes on after a mistake, so one pass reports on the whole
 * file. Nothing is carried out here.
 */
#include "virtual-board/usbuart-emu/steps.h"

#include <cstdio>

#include "notation/pin_values.h"
#include "virtual-board/usbuart-emu/input.h"

namespace virtual_board {
namespace {

const char kFirstWords[] =
    "a board command (board N ...), when, reactions, remove reaction N, or clear reactions";
const char kTestFirstWords[] =
    "a board command (board N ...), when, reactions, remove reaction N, clear reactions, wait "
    "until, expect, or delay";

// False past the last word, so callers can ask about words[at] without checking the size first.
bool Is(const std::vector<Word>& words, size_t at, const char* text) {
  return at < words.size() && words[at].text == text;
}

// Puts one space between words whatever blanks the line had; its comment is gone already, dropped
// by Split.
std::string Joined(const std::vector<Word>& words) {
  std::string text;
  for (const Word& w : words)
    text += (text.empty() ? "" : " ") + w.text;
  return text;
}

// The rest of the line, from words[from] on, must be a board command. The reader says what is
// wrong in its own words; the column is that of the word it names ("..., not x"), or where the
// command begins.
bool ReadCommand(const std::vector<Word>& words, size_t from, size_t end, emu::BoardCommand* c,
                 Refusal* why) {
  if (!Is(words, from, "board")) {
    *why = At(words, from, end, "a board command (board N ...)");
    return false;
  }
  std::vector<std::string> texts;
  for (size_t i = from; i < words.size(); ++i)
    texts.push_back(words[i].text);
  std::string error;
  if (emu::ParseBoardCommand(texts, c, &error)) return true;
  size_t column = words[from].column;
  // The error carries no column, so one is looked up: what follows the last ", not " (6
  // characters) is sought among the command's words. Of several equal words the last one's column
  // is taken; with no match it stays at "board".
  const size_t not_at = error.rfind(", not ");
  if (not_at != std::string::npos) {
    const std::string named = error.substr(not_at + 6);
    for (size_t i = from; i < words.size(); ++i) {
      if (words[i].text == named) column = words[i].column;
    }
  }
  *why = Refusal{column, error};
  return false;
}

bool ReadWhen(const std::vector<Word>& w, size_t end, Instruction* in, Refusal* why) {
  size_t at = 1;
  if (!ReadCondition(w, &at, end, &in->condition, why)) return false;
  // The delay is optional: without it in->us keeps what Instruction() gave it.
  if (Is(w, at, "after")) {
    ++at;
    if (!ReadTime(w, &at, end, &in->us, why)) return false;
  } else if (!Is(w, at, "board")) {
    *why = At(w, at, end, "after T, or the board command to carry out");
    return false;
  }
  if (!ReadCommand(w, at, end, &in->command, why)) return false;
  // The condition stands before the command, so its board can be filled in from the command only
  // now that both are read.
  Resolve(&in->condition, in->command.board);
  in->kind = Instruction::kWhen;
  return true;
}

bool ReadWait(const std::vector<Word>& w, size_t end, Instruction* in, Refusal* why) {
  if (!Is(w, 1, "until")) {
    *why = At(w, 1, end, "until after wait (wait until CONDITION within T)");
    return false;
  }
  size_t at = 2;
  if (!ReadCondition(w, &at, end, &in->condition, why)) return false;
  if (!Is(w, at, "within")) {
    *why = At(w, at, end, "within T, the longest the wait may take");
    return false;
  }
  ++at;
  if (!ReadTime(w, &at, end, &in->us, why)) return false;
  // ReadTime stops after the unit, so words left over have to be refused here.
  if (at < w.size()) {
    *why = At(w, at, end, "the end of the line after the wait's time");
    return false;
  }
  in->kind = Instruction::kWait;
  return true;
}

}  // namespace

// Looks at the first word only. The test steps wait, expect and delay count as well, so that
// ReadInstruction can refuse them in a typed line with a reason of its own. Board commands, blank
// lines and lines with only a comment give false.
bool BeginsOurs(const std::string& line) {
  const std::vector<Word> words = Split(line);
  if (words.empty()) return false;
  for (const char* first : {"when", "reactions", "remove", "clear", "wait", "expect", "delay"}) {
    if (words[0].text == first) return true;
  }
  return false;
}

bool ReadInstruction(const std::string& line, Language language, Instruction* in, Refusal* why) {
  *in = Instruction();
  const std::vector<Word> w = Split(line);
  const size_t comment = line.find('#');
  // The column just past what counts of the line. In "wait until # x" the '#' is at index 11, so
  // the condition that is lacking is refused at column 12.
  const size_t end = (comment == std::string::npos ? line.size() : comment) + 1;
  // A blank line or a lone comment is no mistake: `in` stays as Instruction() made it.
  if (w.empty()) return true;
  in->text = Joined(w);
  const std::string& first = w[0].text;
  const bool test = language == Language::kTest;
  if (first == "board") {
    in->kind = Instruction::kCommand;
    return ReadCommand(w, 0, end, &in->command, why);
  }
  if (first == "when") return ReadWhen(w, end, in, why);
  if (first == "reactions" || (first == "clear" && Is(w, 1, "reactions"))) {
    // How many words the whole instruction has, and so also the index of the first word too many.
    const size_t words = first == "clear" ? 2 : 1;
    if (w.size() > words) {
      *why = At(w, words, end,
                std::string("the end of the line after ") +
                    (words == 2 ? "clear reactions" : "reactions"));
      return false;
    }
    in->kind = first == "clear" ? Instruction::kClear : Instruction::kList;
    return true;
  }
  if (first == "clear") {
    *why = At(w, 1, end, "reactions after clear");
    return false;
  }
  if (first == "remove") {
    long number = 0;
    if (!Is(w, 1, "reaction")) {
      *why = At(w, 1, end, "reaction N after remove");
      return false;
    }
    // The size is checked before w[2] is touched, and the upper bound INT32_MAX lets the number
    // fit the int it is cast to below.
    if (w.size() < 3 || !pin_values::Integer(w[2].text, 1, INT32_MAX, &number)) {
      *why = At(w, 2, end, "the number of a reaction (reactions lists them)");
      return false;
    }
    if (w.size() > 3) {
      *why = At(w, 3, end, "the end of the line after the reaction's number");
      return false;
    }
    in->kind = Instruction::kRemove;
    in->reaction = static_cast<int>(number);
    return true;
  }
  if (first == "wait" || first == "expect" || first == "delay") {
    // Refused at the first word, before the rest is read, so a typed step is told where it belongs
    // and not what else is wrong with it.
    if (!test) {
      *why = Refusal{w[0].column, first +
                                      " is a step of a test file (usbuart-emu --test FILE); typed "
                                      "lines take board commands and reactions"};
      return false;
    }
    if (first == "wait") return ReadWait(w, end, in, why);
    size_t at = 1;
    if (first == "expect") {
      if (!ReadCondition(w, &at, end, &in->condition, why)) return false;
      in->kind = Instruction::kExpect;
    } else {
      if (!ReadTime(w, &at, end, &in->us, why)) return false;
      in->kind = Instruction::kDelay;
    }
    // Both forms end here: `at` stands past the condition or the time, and must be past the last
    // word too.
    if (at < w.size()) {
      *why = At(w, at, end,
                first == "expect" ? "the end of the line after the condition"
                                  : "the end of the line after the time");
      return false;
    }
    return true;
  }
  *why = At(w, 0, end, test ? kTestFirstWords : kFirstWords);
  return false;
}

// True only when no line was wrong and at least one step was read. On false, file->steps may still
// hold the steps of the good lines, so the result has to be checked before they are used.
bool ReadTestFile(const std::string& bytes, TestFile* file, std::vector<std::string>* mistakes) {
  file->steps.clear();
  mistakes->clear();
  std::vector<InputLine> lines;
  InputReader reader = NewInputReader();
  Take(&reader, bytes.data(), bytes.size(), &lines);
  Finish(&reader, &lines);
  size_t count = 0;
  auto mistake = [&](uint64_t line, const std::string& text) {
    // `count` goes on past the cap while the texts stop, which is what gives the "and N more" at
    // the end.
    if (++count <= kMaxMistakes) mistakes->push_back("line " + std::to_string(line) + ", " + text);
  };
  for (const InputLine& l : lines) {
    // Plain ASCII up to the comment; the comment may hold anything.
    std::string text;
    bool plain = true;
    for (size_t i = 0; i < l.text.size() && l.text[i] != U'#'; ++i) {
      const char32_t c = l.text[i];
      // A tab passes because Split takes it as a blank.
      if ((c < 0x20 || c > 0x7E) && c != U'\t') {
        char said[96];
        // A value from kNotUtf8 up carries a raw byte, which the subtraction gets back; it must be
        // tested first, or the byte would be shown as a code point.
        if (c >= kNotUtf8) {
          std::snprintf(said, sizeof said, "column %u: holds the byte %02X, which is not UTF-8",
                        static_cast<unsigned>(i + 1), static_cast<unsigned>(c - kNotUtf8));
        } else {
          std::snprintf(said, sizeof said,
                        "column %u: holds U+%04X; steps are written in plain ASCII (comments "
                        "may hold any text)",
                        static_cast<unsigned>(i + 1), static_cast<unsigned>(c));
        }
        mistake(l.number, said);
        // The line is given up at its first such character: it gets one mistake and is not parsed.
        plain = false;
        break;
      }
      text += static_cast<char>(c);
    }
    if (!plain) continue;
    // The line was longer than the text kept of it. Equal sizes mean no '#' was met in that text,
    // so part of a step may be cut off; after a '#' only the comment is cut, and the line is read
    // as usual.
    if (l.length > l.text.size() && text.size() == l.text.size()) {
      mistake(l.number, "column " + std::to_string(kMaxLine + 1) + ": longer than " +
                            std::to_string(kMaxLine) + " characters, which no step comes near");
      continue;
    }
    Step step = {l.number, {}};
    Refusal why;
    if (!ReadInstruction(text, Language::kTest, &step.instruction, &why)) {
      mistake(l.number, Explained(why));
      continue;
    }
    // Blank and comment lines read well but make no step; the others keep their line number for
    // later reports.
    if (step.instruction.kind != Instruction::kNothing) file->steps.push_back(step);
  }
  if (count > kMaxMistakes) {
    mistakes->push_back("and " + std::to_string(count - kMaxMistakes) + " more");
  }
  // Said only when nothing else was wrong, so a file whose every line is refused does not also get
  // this.
  if (count == 0 && file->steps.empty()) {
    mistakes->push_back("it holds no step (usbuart-emu --help lists them)");
  }
  return count == 0 && !file->steps.empty();
}

}  // namespace virtual_board
