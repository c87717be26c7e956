/*
 * Cuts a line into words that remember their columns, and turns times into microseconds and back
 * into text. A line goes through Split once; a reader then walks the words by an index, which
 * ReadTime moves on only when it succeeds. A refusal is a column and a text, built by At for a
 * whole word or the line's end and by Found for a place inside a word; Explained joins the two.
 * Nothing is kept between calls.
 */
#include "virtual-board/usbuart-emu/step_words.h"

#include <cstdio>

#include "common/command_line.h"

namespace virtual_board {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

const char kTimeForms[] = "a time: a number followed by ms or s (200 ms, 1.5 s)";

}  // namespace

std::vector<Word> Split(const std::string& line) {
  std::vector<Word> words;
  const size_t end = line.find('#');
  const size_t length = end == std::string::npos ? line.size() : end;
  for (size_t i = 0; i < length;) {
    if (IsBlank(line[i])) {
      ++i;
      continue;
    }
    const size_t from = i;
    while (i < length && !IsBlank(line[i]))
      ++i;
    words.push_back(Word{line.substr(from, i - from), from + 1});
  }
  return words;
}

std::string Explained(const Refusal& r) {
  return "column " + std::to_string(r.column) + ": " + r.text;
}

Refusal At(const std::vector<Word>& words, size_t at, size_t end, const std::string& expected) {
  if (at >= words.size())
    return Refusal{end, "expected " + expected + ", found the end of the line"};
  return Refusal{words[at].column, "expected " + expected + ", found \"" +
                                       command_line::Quoted(words[at].text) + "\""};
}

namespace {

// What stands at `column` instead, quoted.
Refusal Found(size_t column, const std::string& expected, const std::string& text) {
  return Refusal{column, "expected " + expected + ", found \"" + command_line::Quoted(text) + "\""};
}

}  // namespace

bool ReadTime(const std::vector<Word>& words, size_t* at, size_t end, uint64_t* us, Refusal* why) {
  // Split makes no empty word, so text[0] is there to look at.
  if (*at >= words.size() || !IsDigit(words[*at].text[0])) {
    *why = At(words, *at, end, kTimeForms);
    return false;
  }
  const std::string& text = words[*at].text;
  // Whole digits, then at most one point and its digits, then the unit, here or in the next word.
  size_t i = 0;
  uint64_t whole = 0;
  // Stopping once `whole` passes kMaxTimeUs keeps it within 64 bits however many digits follow;
  // those left over end up in `unit`.
  while (i < text.size() && IsDigit(text[i]) && whole <= kMaxTimeUs)
    whole = whole * 10 + static_cast<uint64_t>(text[i++] - '0');
  std::string fraction;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && IsDigit(text[i]))
      fraction += text[i++];
  }
  std::string unit = text.substr(i);
  size_t unit_at = *at;
  // A bare number takes its unit from the next word; past the last word the empty unit is refused
  // below, at the line's end.
  if (unit.empty()) {
    unit_at = *at + 1;
    unit = unit_at < words.size() ? words[unit_at].text : "";
  }
  if (unit != "ms" && unit != "s") {
    // Digits where the unit should begin mean the loop above stopped at its bound, so the number
    // is refused as too long, not as lacking a unit.
    if (unit_at == *at && IsDigit(unit[0])) {
      *why = Found(words[*at].column, std::string(kTimeForms) + " of 24 hours at most", text);
    } else if (unit_at == *at) {
      *why = Found(words[*at].column + i, "ms or s after the number", unit);
    } else {
      *why = At(words, unit_at, end, "ms or s after the number");
    }
    return false;
  }
  const size_t places = unit == "s" ? 6 : 3;  // a microsecond at most
  if (fraction.size() > places) {
    *why = Found(words[*at].column, "a time to the microsecond at most", text);
    return false;
  }
  uint64_t scale = unit == "s" ? 1000000 : 1000;
  uint64_t value = whole <= kMaxTimeUs ? whole * scale : kMaxTimeUs + 1;
  // For 1.5 s, `whole` gives 1000000 and the digit 5 adds 5 * 100000: 1500000. The limit on
  // `places` keeps digit_scale at 1 or more, so no digit is lost.
  uint64_t digit_scale = scale;
  for (char c : fraction) {
    digit_scale /= 10;
    value += static_cast<uint64_t>(c - '0') * digit_scale;
  }
  if (value > kMaxTimeUs) {
    *why = Found(words[*at].column, "a time of 24 hours at most",
                 text + (unit_at == *at ? "" : " " + unit));
    return false;
  }
  *us = value;
  *at = unit_at + 1;
  return true;
}

std::string TimeText(uint64_t us) {
  // Zero divides evenly too, but is left to the next line and reads "0 ms".
  if (us % 1000000 == 0 && us) return std::to_string(us / 1000000) + " s";
  if (us % 1000 == 0) return std::to_string(us / 1000) + " ms";
  char text[48];
  std::snprintf(text, sizeof text, "%llu.%03u ms", static_cast<unsigned long long>(us / 1000),
                static_cast<unsigned>(us % 1000));
  std::string t = text;
  // This ends because us % 1000 is not zero here, so one of the decimals stays.
  while (t[t.size() - 4] == '0')  // "0.250 ms" -> "0.25 ms"
    t.erase(t.size() - 4, 1);
  return t;
}

std::string SecondsText(uint64_t us) {
  // Rounding comes before the split into seconds and decimals, so 1999500 carries over to "2.000
  // s".
  const uint64_t ms = (us + 500) / 1000;
  char text[48];
  std::snprintf(text, sizeof text, "%llu.%03u s", static_cast<unsigned long long>(ms / 1000),
                static_cast<unsigned>(ms % 1000));
  return text;
}

}  // namespace virtual_board
