// A small harness in the manner of Wine's conformance tests: ok() checks a condition and names the
// case in its message; the program ends with a summary and fails if any check failed.
#pragma once

#include <cstdarg>
#include <cstdio>

namespace winetest {

struct Counts {
  int executed;
  int failed;
};

inline Counts& Tally() {
  static Counts counts;
  return counts;
}

#if defined(__GNUC__)
__attribute__((format(printf, 4, 5)))
#endif
inline bool
Ok(const char* file, int line, bool condition, const char* format, ...) {
  ++Tally().executed;
  if (condition) return true;
  ++Tally().failed;
  std::fprintf(stderr, "%s:%d: Test failed: ", file, line);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
  return false;
}

inline int Finish(const char* name) {
  std::printf("%s: %d tests executed, %d failures\n", name, Tally().executed, Tally().failed);
  return Tally().failed ? 1 : 0;
}

}  // namespace winetest

#define ok(condition, ...) winetest::Ok(__FILE__, __LINE__, (condition), __VA_ARGS__)
