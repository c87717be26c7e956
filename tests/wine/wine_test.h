// A small harness in the manner of Wine's conformance tests: ok() checks a condition and names the
// case in its message, with the contexts pushed around it ("misalign 4: Calculate: ..."); skip()
// says why a check could not be made and counts it; a child process of the test reports its
// failures in its exit code, which the parent adds to its own; and a program made of named tests
// runs one of them when given its name. The program ends with a summary and fails if any check
// failed.
#pragma once

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace winetest {

struct Counts {
  int executed;
  int failed;
  int skipped;
};

inline Counts& Tally() {
  static Counts counts;
  return counts;
}

inline std::vector<std::string>& Contexts() {
  static std::vector<std::string> contexts;
  return contexts;
}

inline std::string Format(const char* format, va_list args) {
  char text[1024];
  std::vsnprintf(text, sizeof text, format, args);
  return text;
}

// While it lives, every message starts with its text.
class Context {
 public:
#if defined(__GNUC__)
  __attribute__((format(printf, 2, 3)))
#endif
  explicit Context(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Contexts().push_back(Format(format, args));
    va_end(args);
  }
  ~Context() { Contexts().pop_back(); }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
};

inline void Print(const char* file, int line, const char* kind, const char* format, va_list args) {
  std::string text;
  for (const std::string& c : Contexts())
    text += c + ": ";
  text += Format(format, args);
  std::fprintf(stderr, "%s:%d: %s: %s\n", file, line, kind, text.c_str());
}

#if defined(__GNUC__)
__attribute__((format(printf, 4, 5)))
#endif
inline bool
Ok(const char* file, int line, bool condition, const char* format, ...) {
  ++Tally().executed;
  if (condition) return true;
  ++Tally().failed;
  va_list args;
  va_start(args, format);
  Print(file, line, "Test failed", format, args);
  va_end(args);
  return false;
}

#if defined(__GNUC__)
__attribute__((format(printf, 3, 4)))
#endif
inline void
Skip(const char* file, int line, const char* format, ...) {
  ++Tally().skipped;
  va_list args;
  va_start(args, format);
  Print(file, line, "Tests skipped", format, args);
  va_end(args);
}

// The program's exit code: its failures, as many as an exit code holds, so that a parent that
// started it as a child can count them.
inline int Finish(const char* name) {
  std::printf("%s: %d tests executed (%d skipped), %d failures\n", name, Tally().executed,
              Tally().skipped, Tally().failed);
  std::fflush(stdout);
  return Tally().failed > 255 ? 255 : Tally().failed;
}

// Waits for a child process of the test and adds its failures (its exit code) to this one's.
inline void WaitChild(HANDLE process, const char* name, DWORD timeout_ms = 120000) {
  DWORD code = 1;
  bool ended = WaitForSingleObject(process, timeout_ms) == WAIT_OBJECT_0;
  if (!ended) TerminateProcess(process, 1);
  GetExitCodeProcess(process, &code);
  ++Tally().executed;
  if (ended && code == 0) return;
  Tally().failed += ended && code > 0 ? static_cast<int>(code) : 1;
  std::fprintf(stderr, "%s: %s\n", name,
               ended ? ("the child process failed " + std::to_string(code) + " tests").c_str()
                     : "the child process did not end");
}

struct Test {
  const char* name;
  void (*run)();
};

// Runs every test, or only the one named as the program's first argument.
inline int Run(const char* program, int argc, char** argv, const std::vector<Test>& tests) {
  const char* only = argc > 1 ? argv[1] : nullptr;
  bool found = !only;
  for (const Test& t : tests) {
    if (only && std::strcmp(only, t.name) != 0) continue;
    found = true;
    Context context("%s", t.name);
    t.run();
  }
  if (!found) {
    std::fprintf(stderr, "%s: no test is called %s; the tests are:", program, only);
    for (const Test& t : tests)
      std::fprintf(stderr, " %s", t.name);
    std::fprintf(stderr, "\n");
    return 2;
  }
  return Finish(program);
}

}  // namespace winetest

#define ok(condition, ...) winetest::Ok(__FILE__, __LINE__, (condition), __VA_ARGS__)
#define skip(...) winetest::Skip(__FILE__, __LINE__, __VA_ARGS__)
