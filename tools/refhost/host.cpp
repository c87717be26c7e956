/*
 * Plays a scenario's actions against the loaded plug-in and judges each of its start, step and
 * stop calls by the model. Load, Connect and Layout prepare the Host, Run works through the
 * actions, and CloseAndSummarize releases what is left and gives the exit code. Start, Step and
 * Stop share one pattern: copy the area, mark the driver's log, make the call, read the records
 * since the mark, and hand both to the model. The Host carries what outlives a call: the
 * components, the handles the library should own, the driver's file ids with their handles, and
 * the count of findings.
 */
#include "tools/refhost/host.h"

#include <winternl.h>

#include <cstdio>
#include <cstring>
#include <sstream>

#include "common/error_text.h"
#include "common/pin_name.h"
#include "tools/host/handle_count.h"
#include "tools/refhost/areas.h"
#include "virtual-board/client/emu_client.h"

namespace refhost {
namespace {

// CreateFileA adds the right to read attributes: GENERIC_WRITE alone is granted as 0x120196.
constexpr ACCESS_MASK kWriteOnlyGranted = FILE_GENERIC_WRITE | FILE_READ_ATTRIBUTES;
// AddHandleView reports this in place of kWriteOnlyGranted, so the model sees the right as an
// opener asks for it, not as Windows expands it.
constexpr int64_t kGenericWrite = GENERIC_WRITE;
constexpr DWORD kStopSettleMs = 20;  // a close reaches the driver a little after CloseHandle

// Step fills the outputs with this pattern before each call and the model gets it too, so an
// output that the plug-in left alone can be told from one it wrote.
const Value kUnwritten = model::Make(0x5555, 0x5555555555555555);

HANDLE AsHandle(uint32_t h) { return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(h)); }
uint32_t Number(HANDLE h) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h)); }

// Prints a line of the run: under the table's component column once the table has begun.
void Say(Host* h, const std::string& text) {
  std::printf("%s%s\n", h->header_printed ? "       " : "", text.c_str());
}

// The count kept here decides the exit code, and Expect compares it before and after to see
// whether an expectation held. A finding does not stop the run by itself.
void Finding(Host* h, const std::string& text) {
  std::printf("    !! %s\n", text.c_str());
  ++h->findings;
}

void PrintFindings(Host* h, const std::vector<std::string>& findings) {
  for (const std::string& f : findings)
    Finding(h, f);
}

// A call to the emulated board's driver that failed is a finding, with the reason.
bool Did(Host* h, bool done, const std::string& what) {
  if (!done) Finding(h, what + " failed: " + host::ErrorText(GetLastError()));
  return done;
}

// Must be taken before the call under test, since Since returns what the driver logged after it.
uint64_t Mark(Host* h) {
  uint64_t mark = 0;
  Did(h, emu::LogMark(&mark), "reading the driver's log position");
  return mark;
}

// Lost records are a finding of their own, because the checks that follow would then judge a call
// by an incomplete log.
std::vector<EmuRecord> Since(Host* h, uint64_t mark) {
  std::vector<EmuRecord> records;
  uint64_t lost = 0;
  if (Did(h, emu::RecordsSince(mark, &records, &lost), "reading the driver's log") && lost) {
    Finding(h, "the driver's log lost " + Counted(lost, "record"));
  }
  return records;
}

// Each named handle counts once, plus the spares HostOpen had to keep on the way to it.
size_t OwnHandleCount(const Host* h) {
  size_t n = 0;
  for (const HostHandle& o : h->host_handles)
    n += 1 + o.spare.size();
  return n;
}

// The process holds the handles the library should hold, beside the host's own, and no others.
void CheckHandles(Host* h, const char* call) {
  DWORD now = host::OpenHandleCount();
  // With 100 handles at the start, 2 owned by the library and one host handle with 3 spares, 106
  // are expected. The library's set must already be updated by the model's check, so this comes
  // after it.
  DWORD want =
      h->handles_at_start + static_cast<DWORD>(h->library.owned.size() + OwnHandleCount(h));
  if (now != want) {
    Finding(h, std::string(call) + ": the process holds " + Counted(now, "handle") + ", expected " +
                   std::to_string(want));
  }
}

// What a component's last call did, for the scenario's expectations.
void NoteCall(Component* c, const std::vector<EmuRecord>& records, double ms) {
  c->requests = Requests(records);
  c->faulty = Faulty(records);
  c->ms = ms;
}

// Only the two "before" arrays are copies made ahead of the call; the rest points into the live
// component, so the result is good only while that component stays where it is. Start and Stop
// pass the live inputs for both, and so compare no inputs.
model::Arrays ArraysOf(const Component& c, const Value* area_before, const Value* inputs_before) {
  return model::Arrays{
      area_before,     c.area,           model::kAreaSlotsWithMargin,        inputs_before,
      c.inputs.data(), c.outputs.data(), static_cast<int>(c.outputs.size()), kUnwritten};
}

// Printed with the first row rather than at the start, so that the lines Say prints before any
// call stand above the table without an indent.
void Header(Host* h) {
  if (h->header_printed) return;
  std::printf("\n");
  PrintHeader(h->columns);
  h->header_printed = true;
}

void Row(Host* h, const std::string& step, const Component& c,
         const std::vector<std::string>& inputs, const std::vector<std::string>& requests,
         const std::vector<std::string>& outputs) {
  Header(h);
  PrintRow(h->columns, {{step},
                        {c.name},
                        Wrap(inputs, h->columns[2].width),
                        Wrap(requests, h->columns[3].width),
                        Wrap(outputs, 100)});
}

// What the driver cannot see of the open, read from the handle the library stored: the rights
// it was granted, and whether a child process would inherit it.
void AddHandleView(uint32_t handle, model::Seen* open) {
  PUBLIC_OBJECT_BASIC_INFORMATION info = {};
  ULONG length = 0;
  NTSTATUS status =
      NtQueryObject(AsHandle(handle), ObjectBasicInformation, &info, sizeof info, &length);
  // The two rights that make up kWriteOnlyGranted are folded back into GENERIC_WRITE; other rights
  // are passed on as granted, and a failed query gives 0.
  open->access = status == 0 && info.GrantedAccess == kWriteOnlyGranted
                     ? kGenericWrite
                     : static_cast<int64_t>(status == 0 ? info.GrantedAccess : 0);
  DWORD flags = 0;
  if (GetHandleInformation(AsHandle(handle), &flags)) {
    open->security_attributes = (flags & HANDLE_FLAG_INHERIT) ? 1 : 0;
  }
}

// Why an open of `name` fails, when it never reached the driver (under Wine an absent board has
// no name): the host makes the same open and takes Windows' error for it.
std::string WhyNoOpen(Host* h, const std::string& name) {
  uint32_t mark = Mark(h);
  HANDLE probe = CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             0, nullptr);
  // Read at once, before another call can replace the thread's last error.
  const DWORD error = GetLastError();
  if (probe == INVALID_HANDLE_VALUE) return host::ErrorText(error);
  // It opens now after all: closed again, and waited for, so that the close lands in no call.
  std::vector<EmuRecord> opened = Since(h, mark);
  CloseHandle(probe);
  for (const EmuRecord& r : opened) {
    Did(h, emu::WaitForClose(r.board, mark, r.file_id), "waiting for the close of " + name);
  }
  return "it opens when the host tries it";
}

// What SimStart's open came to, in words for the trace: the board and the handle, or why there
// is no board.
std::vector<std::string> OpenOutcome(Host* h, const Component& c,
                                     const std::vector<EmuRecord>& records) {
  const uint32_t handle = model::HandleOf(c.area);
  const EmuRecord* open = nullptr;
  for (const EmuRecord& r : records) {
    // Only the first open in the log counts, whether it succeeded or not.
    if (!open && r.kind == EMU_RECORD_OPEN) open = &r;
  }
  if (handle != model::kInvalid && open && open->status == 0) {
    return {"opened board " + std::to_string(open->board) + ", handle " + std::to_string(handle)};
  }
  const std::string name = model::DeviceName(model::RoundBytes(c.area[model::kDeviceNumber]));
  std::string why;
  if (!open) {
    why = WhyNoOpen(h, name);
  } else if (open->status != 0) {
    // The driver logs an NTSTATUS, while ErrorText is given Win32 error codes throughout, hence
    // the conversion.
    why = host::ErrorText(RtlNtStatusToDosError(open->status));
  } else {
    why = "the board opened, but the library gave its handle back";
  }
  // Split into single words because Row hands the list to Wrap, which can then break this long
  // sentence to the column's width.
  std::vector<std::string> words;
  std::istringstream text("no board: the open of " + name + " failed: " + why);
  for (std::string w; text >> w;)
    words.push_back(w);
  return words;
}

// The order matters: the new file ids must be in h->files before SeenOf translates the records
// with it, and the handle's rights must be added to the open before the model checks it.
// CheckHandles comes last, as it relies on the library's set that CheckStart is given to update.
void Start(Host* h, Component* c) {
  Value before[model::kAreaSlotsWithMargin];
  std::memcpy(before, c->area, sizeof before);
  uint64_t mark = Mark(h);
  CallEntry(h->plugin.SimStart(), 0, 0, Arg(c->area));
  std::vector<EmuRecord> records = Since(h, mark);
  const uint32_t handle = model::HandleOf(c->area);
  for (const EmuRecord& r : records) {
    if (r.kind == EMU_RECORD_OPEN && r.status == 0) {
      // A board may have opened although the area holds no valid handle; its file id is still
      // remembered, under kUnknownHandle, so that later records of it can be matched.
      Remember(&h->files, r.file_id, handle != model::kInvalid ? handle : kUnknownHandle, r.board);
    }
  }
  std::vector<model::Seen> seen = SeenOf(records, h->files);
  // The handle in the area is queried only when the call began with a successful open, since
  // otherwise it may be a number left from earlier that has nothing to do with this call.
  if (!seen.empty() && seen[0].kind == model::Seen::kOpen && seen[0].handle != model::kInvalid &&
      handle != model::kInvalid) {
    AddHandleView(handle, &seen[0]);
  }
  // The range is tested first because the number comes from a slot and may be anything, while
  // plugged has EMU_BOARD_COUNT entries.
  auto reaches = [h](int64_t n) { return n >= 0 && n < EMU_BOARD_COUNT && h->plugged[n]; };
  std::vector<std::string> findings =
      model::CheckStart(ArraysOf(*c, before, c->inputs.data()), seen, reaches, &h->library);
  NoteCall(c, records, 0);
  Row(h, "start", *c, {"DeviceNumber", NumberText(c->area[model::kDeviceNumber])},
      OpenOutcome(h, *c, records), {});
  PrintFindings(h, findings);
  CheckHandles(h, "SimStart");
}

void Step(Host* h, Component* c, const std::string& number) {
  Value before[model::kAreaSlotsWithMargin];
  std::memcpy(before, c->area, sizeof before);
  // A copy, so that the model can tell whether the plug-in wrote to its inputs.
  std::vector<Value> inputs_before = c->inputs;
  for (Value& v : c->outputs)
    v = kUnwritten;
  // Marked before the clock starts, and the log is read after it stops, so the time covers the
  // plug-in's call alone.
  uint64_t mark = Mark(h);
  LARGE_INTEGER t0, t1, frequency;
  QueryPerformanceCounter(&t0);
  CallEntry(h->plugin.Calculate(), Arg(c->inputs.data()), Arg(c->outputs.data()), Arg(c->area));
  QueryPerformanceCounter(&t1);
  QueryPerformanceFrequency(&frequency);
  h->step_ticks += t1.QuadPart - t0.QuadPart;
  std::vector<EmuRecord> records = Since(h, mark);
  std::vector<std::string> findings = model::CheckStep(ArraysOf(*c, before, inputs_before.data()),
                                                       SeenOf(records, h->files), &h->library);
  // Ticks become milliseconds through the counter's frequency: 25,000 ticks at 10,000,000 per
  // second are 2.5 ms.
  NoteCall(c, records,
           1000.0 * static_cast<double>(t1.QuadPart - t0.QuadPart) /
               static_cast<double>(frequency.QuadPart));
  h->requests += records.size();
  std::vector<std::string> sent = DescribeRequests(records);
  sent.insert(sent.begin(), records.empty() ? "none" : std::to_string(records.size()) + ":");
  Row(h, number, *c,
      DescribeChanges(h->input_groups, h->input_names, c->previous.data(), c->inputs.data()), sent,
      DescribeOutputs(h->output_groups, c->outputs.data()));
  PrintFindings(h, findings);
  // Moved on only after the row is printed, so each row shows what changed since this component's
  // own last step, even when other steps left it out.
  c->previous = c->inputs;
}

void Stop(Host* h, Component* c) {
  Value before[model::kAreaSlotsWithMargin];
  std::memcpy(before, c->area, sizeof before);
  // The handle and its ownership are read before the call, because SimStop may change the slot and
  // CheckStop is given the library's set to update.
  const uint32_t handle = model::HandleOf(c->area);
  const bool closes = h->library.Owns(handle);
  uint64_t mark = Mark(h);
  CallEntry(h->plugin.SimStop(), 0, 0, Arg(c->area));
  uint32_t file_id = 0;
  int board = -1;
  // Waiting makes sense only for a handle the library owns and whose file id is known; without an
  // id there is nothing to wait for, and the fixed pause has to do.
  if (closes && FileOf(h->files, handle, &file_id, &board)) {
    // The close reaches the driver a little after CloseHandle returns.
    Did(h, emu::WaitForClose(board, mark, file_id),
        "SimStop: waiting for the close of handle " + std::to_string(handle));
  } else {
    Sleep(kStopSettleMs);  // so that a close that should not be lands here, not in the next call
  }
  std::vector<EmuRecord> records = Since(h, mark);
  std::vector<std::string> findings = model::CheckStop(ArraysOf(*c, before, c->inputs.data()),
                                                       SeenOf(records, h->files), &h->library);
  NoteCall(c, records, 0);
  std::string what = "nothing to close";
  if (closes) {
    // The board is still -1 when no file id was known for the handle, and the trace then names the
    // handle instead.
    what = board >= 0 ? "closed board " + std::to_string(board)
                      : "closed handle " + std::to_string(handle);
  }
  Row(h, "stop", *c, {}, {what}, {});
  PrintFindings(h, findings);
  CheckHandles(h, "SimStop");
}

// An empty list means every component. The pointers lead into h->components, so they must be used
// up before another component is added, which may move them all.
std::vector<Component*> Chosen(Host* h, const std::vector<int>& named) {
  std::vector<Component*> chosen;
  if (named.empty()) {
    for (Component& c : h->components)
      chosen.push_back(&c);
  }
  for (int i : named)
    chosen.push_back(&h->components[i]);
  return chosen;
}

HostHandle* HostHandleNamed(Host* h, const std::string& name) {
  for (HostHandle& o : h->host_handles) {
    if (o.name == name) return &o;
  }
  return nullptr;
}

int ComponentNamed(const Host* h, const std::string& name) {
  for (size_t i = 0; i < h->components.size(); ++i) {
    if (h->components[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

// Keeps h->plugged in step with the command, since Start's check predicts from it whether an open
// can reach a board. A command that fails returns false, which ends the run.
bool Board(Host* h, const Action& a) {
  const emu::BoardCommand& c = a.command;
  bool done = emu::Apply(c);
  if (c.kind == emu::BoardCommand::kPlug) h->plugged[c.board] = true;
  if (c.kind == emu::BoardCommand::kUnplug) h->plugged[c.board] = false;
  const std::string what = emu::Describe(c);
  Say(h, what);
  return Did(h, done, "line " + std::to_string(a.line) + ": " + what);
}

// The handle a slot's value names, as the area or the host holds it now.
bool SlotNumber(Host* h, const SlotValue& v, long double* number) {
  *number = v.number;
  if (v.ref.empty()) return true;
  int c = ComponentNamed(h, v.ref);
  if (c >= 0) {
    *number += model::HandleOf(h->components[c].area);
    return true;
  }
  HostHandle* o = HostHandleNamed(h, v.ref);
  if (!o) return false;
  *number += Number(o->handle);
  return true;
}

HANDLE OpenOwn(Host* h, int board, int attempt) {
  if (board >= 0) {
    std::string name = model::DeviceName(board);
    return CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                       nullptr);
  }
  char dir[MAX_PATH];
  GetTempPathA(MAX_PATH, dir);
  // The attempt is part of the name because spares from earlier attempts are still open without
  // sharing, so opening the same name again would fail. Process 1234 with 2 named handles starts
  // at refhost_1234_2_0.tmp; each file vanishes when its handle closes.
  std::string file = std::string(dir) + "refhost_" + std::to_string(GetCurrentProcessId()) + "_" +
                     std::to_string(h->host_handles.size()) + "_" + std::to_string(attempt) +
                     ".tmp";
  return CreateFileA(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                     FILE_FLAG_DELETE_ON_CLOSE, nullptr);
}

// Opens until Windows hands out `wanted` (the lowest free number comes first, so it comes
// quickly), keeping what it opens on the way.
bool HostOpen(Host* h, const Action& a) {
  HostHandle o = {a.name, INVALID_HANDLE_VALUE, a.board, {}, {}};
  // Without a component to match, the first handle opened is taken and this 0 is not compared.
  const uint32_t wanted = a.other >= 0 ? model::HandleOf(h->components[a.other].area) : 0;
  for (int attempt = 0; attempt < 64; ++attempt) {
    uint64_t mark = Mark(h);
    HANDLE handle = OpenOwn(h, a.board, attempt);
    if (handle == INVALID_HANDLE_VALUE) {
      Finding(h, "line " + std::to_string(a.line) +
                     ": the host's open failed: " + host::ErrorText(GetLastError()));
      break;
    }
    // The file ids are kept in two places: in o.files for HostClose to wait on, and in h->files so
    // that a request through this handle can be traced to it.
    for (const EmuRecord& r : Since(h, mark)) {
      o.files.push_back(r.file_id);
      Remember(&h->files, r.file_id, Number(handle), r.board);
    }
    if (a.other < 0 || Number(handle) == wanted) {
      o.handle = handle;
      break;
    }
    // Kept open on purpose, because closing it would make Windows hand out the same number again.
    // If 92 is wanted and 80, 88 and 92 come, the first two become spares.
    o.spare.push_back(handle);
  }
  if (o.handle == INVALID_HANDLE_VALUE && !o.spare.empty()) {
    // The case still shows that nothing reaches the driver, though not through that number.
    o.handle = o.spare.back();
    // Taken off the list so that it is neither counted nor closed twice.
    o.spare.pop_back();
    Say(h, "host: handle " + std::to_string(wanted) + " was not handed out again");
  }
  if (o.handle == INVALID_HANDLE_VALUE) return false;
  Say(h, "host opens " +
             (a.board >= 0 ? "board " + std::to_string(a.board) : std::string("a file")) + " as " +
             a.name + ": handle " + std::to_string(Number(o.handle)));
  h->host_handles.push_back(o);
  return true;
}

// Closes the handle and what was opened on the way, and waits until the driver has seen every
// board handle among them close, so that no late close lands in a later call.
void HostClose(Host* h, const Action& a) {
  for (size_t i = 0; i < h->host_handles.size(); ++i) {
    HostHandle& o = h->host_handles[i];
    if (o.name != a.name) continue;
    // Marked before the first CloseHandle, so that the waits below also find closes that reach the
    // driver straight away.
    uint64_t mark = Mark(h);
    CloseHandle(o.handle);
    for (HANDLE s : o.spare)
      CloseHandle(s);
    for (uint32_t file : o.files) {
      Did(h, emu::WaitForClose(o.board, mark, file), "waiting for the close of " + a.name);
      // Forgotten only once the close is seen, as Windows may give the same handle number to a
      // later open.
      h->files.erase(file);
    }
    Say(h, "host closes " + a.name);
    // The erase ends the life of what `o` refers to and shifts the elements after it, so the loop
    // must not go on.
    h->host_handles.erase(h->host_handles.begin() + static_cast<long>(i));
    return;
  }
}

// The host's own handle still does its job: a file reads back what was written to it, a board
// handle carries a request.
bool Works(const HostHandle& o) {
  DWORD n = 0;
  if (o.board >= 0) {
    uint8_t request[3] = {model::kWritePort, 1, 0x42}, answer[3] = {};
    // Success needs all 3 answer bytes as well as a call that did not fail.
    return DeviceIoControl(o.handle, EMU_BOARD_REQUEST_CODE, request, 3, answer, 3, &n, nullptr) &&
           n == 3;
  }
  const char text[] = "own";
  char back[sizeof text] = {};
  // The file is rewound before the write and again before the read, because both share one
  // position; the first rewind also lets the test be repeated on the same handle.
  return SetFilePointer(o.handle, 0, nullptr, FILE_BEGIN) == 0 &&
         WriteFile(o.handle, text, 3, &n, nullptr) &&
         SetFilePointer(o.handle, 0, nullptr, FILE_BEGIN) == 0 &&
         ReadFile(o.handle, back, 3, &n, nullptr) && n == 3 && std::memcmp(text, back, 3) == 0;
}

void Expect(Host* h, const Action& a) {
  const Expectation& e = a.expect;
  const std::string where = "line " + std::to_string(a.line) + ": ";
  // Kept so that the end can tell whether this expectation added a finding; only if none was added
  // is it reported as met.
  size_t findings = static_cast<size_t>(h->findings);
  switch (e.kind) {
    case Expectation::kCall: {
      const Component& c = h->components[e.component];
      std::vector<std::string> shown = DescribeOutputs(h->output_groups, c.outputs.data());
      for (size_t g = 0; g < e.outputs.size(); ++g) {
        // A negative value means the scenario says nothing about this group.
        if (e.outputs[g] < 0) continue;
        char want[16];
        // One hexadecimal digit for each four pins, rounded up: 8 pins give 2 digits and 9 give 3,
        // so a value of 10 on 8 pins is compared as 0A.
        std::snprintf(want, sizeof want, "%0*X", (h->output_groups[g].count + 3) / 4, e.outputs[g]);
        if (shown[g] != want) {
          Finding(h, where + c.name + ": " + h->output_groups[g].name + " shows " + shown[g] +
                         ", expected " + want);
        }
      }
      auto count = [&](const char* what, int64_t want, size_t got) {
        if (want >= 0 && static_cast<size_t>(want) != got) {
          Finding(h, where + c.name + ": " + Counted(static_cast<int64_t>(got), "request") + " " +
                         what + ", expected " + std::to_string(want));
        }
      };
      count("logged", e.requests, c.requests);
      count("hit by a fault", e.faulty, c.faulty);
      // Loosely: a late board makes the step last as long as its delays, and little more.
      if (e.took_ms >= 0 && (c.ms + 2 < e.took_ms || c.ms > e.took_ms + 1000)) {
        // For an expected 50 ms, a call of 48 to 1050 ms passes.
        Finding(h, where + c.name + ": the call took " + std::to_string(c.ms) + " ms, expected " +
                       std::to_string(e.took_ms));
      }
      break;
    }
    case Expectation::kHandles: {
      // What is left after the handles at the start and the host's own is put down to the library:
      // 103 now, 100 at the start and 1 of the host's make 2.
      DWORD now = host::OpenHandleCount();
      int64_t library =
          static_cast<int64_t>(now) - h->handles_at_start - static_cast<int64_t>(OwnHandleCount(h));
      if (library != e.count) {
        Finding(h, where + "the library holds " + Counted(library, "handle") + ", expected " +
                       std::to_string(e.count));
      }
      break;
    }
    case Expectation::kBoardHandles: {
      EmuBoardState s = {};
      if (e.board >= EMU_BOARD_COUNT ||
          !Did(h, emu::GetBoard(e.board, &s), where + "reading board " + std::to_string(e.board))) {
        break;
      }
      // Counted from the state at Connect, so handles already open on the board then, as may be
      // when attached to a running one, are left out.
      int64_t open = static_cast<int64_t>(s.open_handles) - h->board_handles_at_start[e.board];
      if (open != e.count) {
        Finding(h, where + "board " + std::to_string(e.board) + " holds " +
                       Counted(open, "handle") + ", expected " + std::to_string(e.count));
      }
      break;
    }
    case Expectation::kWorks: {
      const HostHandle* o = HostHandleNamed(h, e.handle_name);
      if (o && !Works(*o)) {
        Finding(h, where + "the host's handle " + e.handle_name +
                       " no longer works: " + host::ErrorText(GetLastError()));
      }
      break;
    }
  }
  if (static_cast<size_t>(h->findings) == findings) Say(h, a.source + ": as expected");
}

// The entries point at the components' own slots, so LoadAreas writes straight into them. The
// margin slots are included, so a save and a load cover the same range that the checks look at.
std::vector<NamedArea> Areas(Host* h) {
  std::vector<NamedArea> areas;
  for (Component& c : h->components)
    areas.push_back({c.name, c.area, model::kAreaSlotsWithMargin});
  return areas;
}

// The DLL's pin names, through its entry point as a host asks for them.
std::vector<std::string> PinNames(const void* entry, int count) {
  return host::PinNames(
      [entry](uint8_t channel, uint8_t* name) { CallEntry(entry, channel, Arg(name)); }, count);
}

// Actions name components by index, both in the scenario and in h->components, so components must
// be added in the scenario's order for the two to agree.
void AddComponent(Host* h, const ComponentLine& line) {
  Component c = {};
  c.name = line.name;
  c.inputs.assign(h->input_names.size(), model::kZero);
  c.previous = c.inputs;
  // More outputs than the plug-in should fill, so that a write past the last one lands where the
  // model can see it.
  c.outputs.assign(model::kOutputsWithMargin, kUnwritten);
  std::memset(c.area, 0, sizeof c.area);
  // Has to follow the memset, which clears the whole area.
  c.area[model::kDeviceNumber] = line.device_number;
  h->components.push_back(c);
  Say(h, "component " + c.name + ": DeviceNumber " + NumberText(line.device_number));
}

// Only the area is copied, not inputs or outputs. Both components then hold the same handle
// number, while the library's set of owned handles stays as it is.
void Copy(Host* h, const Action& a) {
  Component& from = h->components[a.component];
  Component& to = h->components[a.other];
  std::memcpy(to.area, from.area, sizeof from.area);
  Say(h, "copy " + from.name + " to " + to.name);
}

bool SetSlot(Host* h, const Action& a) {
  long double number = 0;
  if (!SlotNumber(h, a.value, &number)) {
    Finding(h, "line " + std::to_string(a.line) + ": no handle is called " + a.value.ref);
    return false;
  }
  Component& c = h->components[a.component];
  c.area[a.slot] = model::Store(number);
  Say(h, "slot " + std::to_string(a.slot) + " of " + c.name + " = " + NumberText(c.area[a.slot]));
  return true;
}

bool LoadOrSave(Host* h, const Action& a) {
  std::string error;
  const bool load = a.op == Op::kLoad;
  // Saving gets the scenario by pointer because FileToSave also records the file as saved, which
  // FileToLoad needs to find it again later.
  const std::string file =
      load ? FileToLoad(h->scenario, a.file) : FileToSave(&h->scenario, a.file);
  if (!(load ? LoadAreas(file, Areas(h), &error) : SaveAreas(file, Areas(h), &error))) {
    Finding(h, "line " + std::to_string(a.line) + ": " + error);
    return false;
  }
  Say(h, std::string("instance areas ") + (load ? "loaded from " : "saved to ") + file);
  return true;
}

void StepAll(Host* h, const Action& a) {
  // All inputs are set before any component steps. One given to a component that this action does
  // not step stays in place and shows in its next row.
  for (const Assignment& in : a.inputs)
    h->components[in.component].inputs[in.channel] = in.value;
  // Counted once per action however many components it steps, so the components' rows share a
  // number and the summary's mean time is per action.
  ++h->steps;
  const std::string number = std::to_string(h->steps);
  for (Component* c : Chosen(h, a.components))
    Step(h, c, number);
}

void StartOrStop(Host* h, const Action& a) {
  for (Component* c : Chosen(h, a.components)) {
    if (a.op == Op::kStart) {
      Start(h, c);
    } else {
      Stop(h, c);
    }
  }
}

}  // namespace

bool Load(Host* h, std::string* error) {
  const char* missing = nullptr;
  if (!LoadPlugin(kPluginFile, &h->plugin, &missing)) {
    *error = std::string("cannot load ") + kPluginFile + ": " + missing + " is missing";
    return false;
  }
  // Only the low byte of the result is the count; the rest of the register need not be zero. A
  // result of 0x1200000C means 12 pins.
  const int inputs = static_cast<int>(CallEntry(h->plugin.NumInputs(), 0) & 0xFF);
  const int outputs = static_cast<int>(CallEntry(h->plugin.NumOutputs(), 0) & 0xFF);
  h->input_names = PinNames(h->plugin.InputName(), inputs);
  h->output_names = PinNames(h->plugin.OutputName(), outputs);
  h->input_groups = GroupsOf(h->input_names);
  h->output_groups = GroupsOf(h->output_names);
  return true;
}

bool Connect(Host* h, std::string* error) {
  // When attached, the boards are left as they are; otherwise a reset gives the scenario a known
  // start.
  if (!emu::Connect() || (!h->attached && !emu::Reset())) {
    *error = "cannot reach the emulated board (" + host::ErrorText(GetLastError()) +
             "); usbuart-emu install puts its driver into a Wine prefix";
    return false;
  }
  // Takes the baseline for later: the open handles that a board expectation subtracts, and the
  // plugged flags that Start's check and Board rely on.
  for (int b = 0; b < EMU_BOARD_COUNT; ++b) {
    EmuBoardState s = {};
    emu::GetBoard(b, &s);
    h->board_handles_at_start[b] = s.open_handles;
    h->plugged[b] = s.plugged != 0;
  }
  return true;
}

void Layout(Host* h, const Scenario& s) {
  // 4 is the width of the heading "comp", so shorter names do not make the column narrower than
  // its title.
  size_t name_width = 4;
  for (const ComponentLine& c : s.components)
    name_width = c.name.size() > name_width ? c.name.size() : name_width;
  h->output_header.clear();
  for (const PinGroup& g : h->output_groups)
    h->output_header += (h->output_header.empty() ? "" : " ") + g.name;
  // The last column points into h->output_header, so that string must stay unchanged while the
  // columns are in use. Row reads the widths of columns 2 and 3 by index, which ties it to this
  // order.
  h->columns = {{"step", 5, true},
                {"comp", name_width, false},
                {"inputs that changed", 24, false},
                {"requests the board received", 46, false},
                {h->output_header.c_str(), h->output_header.size(), false}};
}

// Load, Connect and Layout must have run: handles they opened belong to the baseline taken here,
// and Row needs the columns. A failed board command, slot, host open, load or save ends the run
// with false, while findings from checks and expectations let it go on.
bool Run(Host* h, const Scenario& s) {
  h->handles_at_start = host::OpenHandleCount();
  for (const Action& a : s.actions) {
    for (const std::string& note : a.notes)
      Say(h, "# " + note);
    bool done = true;
    switch (a.op) {
      case Op::kBoard:
        if (!Board(h, a)) return false;
        break;
      case Op::kComponent:
        AddComponent(h, s.components[a.component]);
        break;
      case Op::kCopy:
        Copy(h, a);
        break;
      case Op::kSlot:
        done = SetSlot(h, a);
        break;
      case Op::kHostOpen:
        done = HostOpen(h, a);
        break;
      case Op::kHostClose:
        HostClose(h, a);
        break;
      case Op::kLoad:
      case Op::kSave:
        done = LoadOrSave(h, a);
        break;
      case Op::kStart:
      case Op::kStop:
        StartOrStop(h, a);
        break;
      case Op::kStep:
        StepAll(h, a);
        break;
      case Op::kExpect:
        Expect(h, a);
        break;
      case Op::kWait:
        Say(h, "# waits " + std::to_string(a.ms) + " ms");
        Sleep(a.ms);
        break;
    }
    if (!done) return false;
  }
  return true;
}

int CloseAndSummarize(Host* h, bool ran) {
  // The host's own handles go before the summary, and with them what the driver holds.
  for (HostHandle& o : h->host_handles) {
    CloseHandle(o.handle);
    for (HANDLE s : o.spare)
      CloseHandle(s);
  }
  h->host_handles.clear();
  // Boards the host only attached to are not reset, so they keep their state after the run.
  if (!h->attached) emu::Reset();
  double ms = 0;
  // Guards the division for a scenario without steps. Otherwise 50,000 ticks at 10,000,000 per
  // second over 4 steps give 1.25 ms each.
  if (h->steps) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    ms = 1000.0 * static_cast<double>(h->step_ticks) / static_cast<double>(frequency.QuadPart) /
         h->steps;
  }
  std::printf("\n%s\n",
              Summary(h->steps, h->components.size(), h->requests, ms, h->findings).c_str());
  // Zero needs both a run that reached its end and no finding at all, including those counted
  // before the run broke off.
  return ran && !h->findings ? 0 : 1;
}

}  // namespace refhost
