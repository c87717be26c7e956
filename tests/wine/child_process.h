// One of the project's programs run as a child process, as a user runs it: its output and error
// read from pipes as they come, its input a pipe of ours when asked for, Ctrl+C sent into a
// console of its own.
#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

namespace winetest {

// A program in this test's folder.
inline std::string BesideThis(const char* program) {
  char path[MAX_PATH];
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string here = path;
  return here.substr(0, here.find_last_of('\\') + 1) + program;
}

struct Child {
  PROCESS_INFORMATION process;
  HANDLE in;        // our end of its stdin, when it reads from us; else null
  HANDLE out, err;  // our ends of its stdout and stderr
  std::string out_text, err_text;
  size_t out_taken, err_taken;  // characters NextLine has handed out
};

inline bool Pipe(HANDLE* ours, HANDLE* theirs, bool ours_reads) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE read = nullptr, write = nullptr;
  if (!CreatePipe(&read, &write, &inherit, 1 << 16)) return false;
  *ours = ours_reads ? read : write;
  *theirs = ours_reads ? write : read;
  return SetHandleInformation(*ours, HANDLE_FLAG_INHERIT, 0) != FALSE;
}

// `console`: the child gets a console of its own, so that Ctrl+C can reach it there. `input`:
// its stdin is a pipe that WriteLine writes to; else it inherits this process's. The arguments
// are UTF-8, and the child gets them as Windows keeps a command line, in UTF-16.
inline bool Start(const std::string& program, const std::vector<std::string>& args, Child* c,
                  bool console = false, bool input = false) {
  *c = Child();
  HANDLE in = nullptr, out = nullptr, err = nullptr;
  if (!Pipe(&c->out, &out, true) || !Pipe(&c->err, &err, true)) return false;
  if (input && !Pipe(&c->in, &in, false)) return false;
  std::string command = "\"" + program + "\"";
  for (const std::string& a : args)
    command += " " + a;
  std::wstring wide(command.size() + 1, L'\0');
  wide.resize(static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, command.c_str(), -1, &wide[0],
                                                      static_cast<int>(wide.size()))));
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input ? in : GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = out;
  startup.hStdError = err;
  bool started =
      CreateProcessW(nullptr, &wide[0], nullptr, nullptr, TRUE, console ? CREATE_NEW_CONSOLE : 0,
                     nullptr, nullptr, &startup, &c->process) != FALSE;
  if (in) CloseHandle(in);
  CloseHandle(out);
  CloseHandle(err);
  return started;
}

// Ctrl+C, as a user presses it in the child's console; this process ignores it meanwhile.
inline bool CtrlC(const Child& c) {
  FreeConsole();
  bool sent = AttachConsole(c.process.dwProcessId) && SetConsoleCtrlHandler(nullptr, TRUE) &&
              GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
  FreeConsole();
  return sent;
}

inline bool WriteLine(Child* c, const std::string& line) {
  std::string text = line + "\n";
  DWORD n = 0;
  return c->in && WriteFile(c->in, text.data(), static_cast<DWORD>(text.size()), &n, nullptr) &&
         n == text.size();
}

// The end of its input, as at the end of a file or a closed pipe.
inline void CloseInput(Child* c) {
  if (c->in) CloseHandle(c->in);
  c->in = nullptr;
}

// Takes in what the child has written so far; false once both pipes are closed and empty.
inline bool Pump(Child* c) {
  bool open = false;
  for (auto [pipe, text] : {std::pair(c->out, &c->out_text), std::pair(c->err, &c->err_text)}) {
    DWORD available = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) continue;
    open = true;
    while (available > 0) {
      char buffer[4096];
      DWORD got = 0;
      if (!ReadFile(pipe, buffer, available < sizeof buffer ? available : sizeof buffer, &got,
                    nullptr) ||
          got == 0) {
        break;
      }
      text->append(buffer, got);
      available -= got;
    }
  }
  return open;
}

// The next whole line of the child's stdout (or stderr), without its line end.
inline bool NextLine(Child* c, std::string* line, DWORD timeout_ms, bool from_err = false) {
  const std::string& text = from_err ? c->err_text : c->out_text;
  size_t& taken = from_err ? c->err_taken : c->out_taken;
  DWORD start = GetTickCount();
  for (;;) {
    size_t end = text.find('\n', taken);
    if (end != std::string::npos) {
      *line = text.substr(taken, end - taken);
      if (!line->empty() && line->back() == '\r') line->pop_back();
      taken = end + 1;
      return true;
    }
    if (!Pump(c) || GetTickCount() - start > timeout_ms) return false;
    Sleep(5);
  }
}

// Waits for the child to end, killing it after `timeout_ms`, and takes in the rest of its
// output; its exit code (99 when it had to be killed).
inline DWORD Finish(Child* c, DWORD timeout_ms) {
  CloseInput(c);
  if (WaitForSingleObject(c->process.hProcess, timeout_ms) != WAIT_OBJECT_0) {
    TerminateProcess(c->process.hProcess, 99);
    WaitForSingleObject(c->process.hProcess, INFINITE);
  }
  while (Pump(c)) {
  }
  DWORD code = 99;
  GetExitCodeProcess(c->process.hProcess, &code);
  CloseHandle(c->process.hProcess);
  CloseHandle(c->process.hThread);
  CloseHandle(c->out);
  CloseHandle(c->err);
  return code;
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t from = 0; from < text.size();) {
    size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(from, end - from);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    from = end + 1;
  }
  return lines;
}

inline std::wstring Wide(const std::string& utf8) {
  std::wstring wide(utf8.size() + 1, L'\0');
  wide.resize(static_cast<size_t>(
      MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, &wide[0], static_cast<int>(wide.size())) -
      1));
  return wide;
}

// A file's bytes as they stand, also while a program still writes it; empty when there is none.
inline std::string ReadWhole(const std::string& path) {
  std::string text;
  HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return text;
  char buffer[1 << 16];
  DWORD n = 0;
  while (ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n)
    text.append(buffer, n);
  CloseHandle(h);
  return text;
}

// '*' stands for any text, also none.
inline bool Matches(const char* text, const char* pattern) {
  if (*pattern == '\0') return *text == '\0';
  if (*pattern == '*') {
    for (const char* t = text;; ++t) {
      if (Matches(t, pattern + 1)) return true;
      if (*t == '\0') return false;
    }
  }
  return *text == *pattern && Matches(text + 1, pattern + 1);
}

}  // namespace winetest
