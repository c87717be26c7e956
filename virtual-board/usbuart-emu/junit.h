// A test's run as a JUnit XML report (usbuart-emu --test FILE --junit REPORT), as CI systems read
// them: one test suite, named after the test file, with a test case for each wait and expect
// (and for any other step that failed), named "line N: STEP", with its line, its time in seconds
// and, when it failed, its message; a step that was not run is skipped. Plain code.
#pragma once

#include <cstdint>
#include <string>

#include "virtual-board/usbuart-emu/test_runner.h"

namespace virtual_board {

// The report's text, UTF-8. `started`, `ended`: system time of the run's start and end.
std::string JUnitReport(const TestRun& run, uint64_t started, uint64_t ended);

// Text as XML takes it in an attribute's value or between tags: the five marks escaped, line
// ends and tabs as character references, and what XML 1.0 cannot hold at all (other control
// characters, bytes that are not UTF-8) written as U+FFFD.
std::string XmlEscaped(const std::string& text);

}  // namespace virtual_board
