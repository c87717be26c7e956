/*
 * Builds the XML text of a test report from the outcomes of a run. JUnitReport walks the outcomes
 * once, appending an element for each one that counts and tallying as it goes, and only then
 * writes the opening tags, whose totals need the finished tally. File names, step texts and
 * failure messages go through XmlEscaped, mostly by way of Attribute, so a quote or '<' in them
 * stays text. Times come in as counts of 100 ns since 1601, and Seconds and Timestamp turn them
 * into text. Nothing is kept between calls.
 */
#include "virtual-board/usbuart-emu/junit.h"

#include <cstdio>

namespace virtual_board {
namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// The length of the UTF-8 sequence at text[i], or 0 when none begins there.
size_t Utf8At(const std::string& text, size_t i) {
  // 0x80 to 0xBF only continue a sequence, 0xC0 and 0xC1 could only encode ASCII a second way, and
  // 0xF5 upwards lies beyond U+10FFFF, so none of them begins one.
  const unsigned char lead = static_cast<unsigned char>(text[i]);
  size_t n = lead >= 0xC2 && lead <= 0xDF   ? 2
             : lead >= 0xE0 && lead <= 0xEF ? 3
             : lead >= 0xF0 && lead <= 0xF4 ? 4
                                            : 0;
  // This also guards the reads below: a sequence cut off by the end of the text counts as none.
  if (!n || i + n > text.size()) return 0;
  const unsigned char second = static_cast<unsigned char>(text[i + 1]);
  // No character with two encodings, no surrogate, nothing beyond U+10FFFF.
  const bool fits = lead == 0xE0   ? second >= 0xA0 && second <= 0xBF
                    : lead == 0xED ? second >= 0x80 && second <= 0x9F
                    : lead == 0xF0 ? second >= 0x90 && second <= 0xBF
                    : lead == 0xF4 ? second >= 0x80 && second <= 0x8F
                                   : second >= 0x80 && second <= 0xBF;
  if (!fits) return 0;
  for (size_t k = 2; k < n; ++k) {
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 0;
  }
  // U+FFFE and U+FFFF are not XML characters either.
  if (n == 3 && lead == 0xEF && second == 0xBF && static_cast<unsigned char>(text[i + 2]) >= 0xBE) {
    return 0;
  }
  return n;
}

// Seconds as JUnit's time attribute takes them: "1.234".
std::string Seconds(uint64_t from, uint64_t to) {
  // 10000 units make a millisecond, and adding 5000 rounds to the nearest: 12345000 units give
  // 1235 ms, "1.235". An end before its start, as after the clock was set back, gives 0 instead of
  // wrapping around.
  const uint64_t ms = to > from ? (to - from + 5000) / 10000 : 0;
  char text[32];
  std::snprintf(text, sizeof text, "%llu.%03u", static_cast<unsigned long long>(ms / 1000),
                static_cast<unsigned>(ms % 1000));
  return text;
}

// ISO 8601, UTC, as JUnit's timestamp takes it: "2026-12-25T21:41:13".
std::string Timestamp(uint64_t time) {
  const uint64_t seconds = time / 10000000;
  // Days from 1601-01-01 to 1970-01-01.
  const int64_t days = static_cast<int64_t>(seconds / 86400) - 134774;
  const unsigned secs = static_cast<unsigned>(seconds % 86400);
  // The civil date of a day count from 1970, in the Gregorian calendar by eras of 400 years.
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February end a year that began in March, so they belong to the next calendar year.
  const int64_t year = yoe + era * 400 + (month <= 2);
  char text[40];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02u:%02u:%02u",
                static_cast<long long>(year), static_cast<long long>(month),
                static_cast<long long>(day), secs / 3600, secs / 60 % 60, secs % 60);
  return text;
}

// The leading space lets calls be joined directly after an element's name. Only the value is
// escaped; the name must already be valid XML.
std::string Attribute(const char* name, const std::string& value) {
  return std::string(" ") + name + "=\"" + XmlEscaped(value) + "\"";
}

}  // namespace

std::string XmlEscaped(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const size_t n = Utf8At(text, i);
      // A bad byte is replaced alone and reading resumes at the very next one, so a good character
      // after it survives: 0xC3 followed by 'A' gives U+FFFD and then 'A'.
      out += n ? text.substr(i, n) : kReplacement;
      i += n ? n : 1;
      continue;
    }
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      // An XML parser turns a literal tab or line end in an attribute into a space; a character
      // reference keeps it.
      case '\t':
        out += "&#9;";
        break;
      case '\n':
        out += "&#10;";
        break;
      case '\r':
        out += "&#13;";
        break;
      default:
        // XML 1.0 does not allow these characters even as references, so they have to be replaced.
        if (c < 0x20) {
          out += kReplacement;
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  return out;
}

std::string JUnitReport(const TestRun& run, uint64_t started, uint64_t ended) {
  std::string cases;
  size_t tests = 0, failures = 0, skipped = 0;
  for (const Outcome& o : run.outcomes) {
    // Other steps appear only when they failed, so the totals can be lower than the number of
    // outcomes.
    if (!o.check && o.result != Outcome::kFailed) continue;
    const Step& s = run.file.steps[o.step];
    ++tests;
    cases += "    <testcase" +
             Attribute("name", "line " + std::to_string(s.line) + ": " + s.instruction.text) +
             Attribute("classname", run.file.name) + Attribute("file", run.file.name) +
             Attribute("line", std::to_string(s.line)) +
             Attribute("time", Seconds(o.began, o.ended));
    if (o.result == Outcome::kPassed) {
      cases += "/>\n";
      continue;
    }
    cases += ">\n";
    if (o.result == Outcome::kFailed) {
      ++failures;
      const char* type = s.instruction.kind == Instruction::kWait     ? "wait"
                         : s.instruction.kind == Instruction::kExpect ? "expect"
                                                                      : "step";
      cases += "      <failure" + Attribute("message", o.failure) + Attribute("type", type) + ">" +
               XmlEscaped("line " + std::to_string(s.line) + ": " + o.failure) + "</failure>\n";
    } else {
      ++skipped;
      cases += "      <skipped" + Attribute("message", "not run: " + o.failure) + "/>\n";
    }
    cases += "    </testcase>\n";
  }
  // Both the outer and the inner element carry these totals, as the report holds a single suite.
  // The time is that of the whole run, not the sum of the cases.
  const std::string counts =
      Attribute("tests", std::to_string(tests)) + Attribute("failures", std::to_string(failures)) +
      Attribute("errors", "0") + Attribute("skipped", std::to_string(skipped)) +
      Attribute("time", Seconds(started, ended));
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites" +
         Attribute("name", "usbuart-emu --test") + counts + ">\n  <testsuite" +
         Attribute("name", run.file.name) + counts + Attribute("timestamp", Timestamp(started)) +
         ">\n" + cases + "  </testsuite>\n</testsuites>\n";
}

}  // namespace virtual_board
