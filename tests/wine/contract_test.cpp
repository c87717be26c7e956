// The real DLL as a host sees it: what loading it does, what it exports and imports, and the
// register convention of every entry point, with pin names and a simulation start without a
// board.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/pin_name.h"
#include "model/step.h"
#include "plugin/pin_map.h"
#include "plugin/sim_cycle.h"
#include "tests/wine/dialog_driver.h"
#include "tests/wine/wine_test.h"
#include "tools/host/handle_count.h"
#include "tools/host/plugin_host.h"

namespace {

using model::kInvalidHandle;
using model::kMinusOne;
using model::kZero;
using model::Make;
using model::Value;

const Value kUntouched = Make(0x1234, 0x5555AAAA5555AAAA);

uint16_t ControlWord() {
  uint16_t cw;
  __asm__ volatile("fnstcw %0" : "=m"(cw));
  return cw;
}

void SetControlWord(uint16_t cw) { __asm__ volatile("fldcw %0" : : "m"(cw)); }

// Loading runs nothing of the library's own: it opens nothing and leaves the caller's x87 state
// alone.
void TestLoading(Plugin* plugin) {
  const char* missing = nullptr;
  // The system DLLs the library imports open handles of their own when they start; they are
  // loaded first, so that what is counted is the library's own doing.
  for (const char* system : {"user32.dll", "gdi32.dll", "comctl32.dll"})
    LoadLibraryA(system);
  DWORD handles_before = host::OpenHandleCount();
  uint16_t own_cw = ControlWord();
  SetControlWord(kHostControlWord);
  uint16_t host_cw = ControlWord();
  bool loaded = LoadPlugin(kPluginFile, plugin, &missing);
  uint16_t cw_after = ControlWord();
  SetControlWord(own_cw);
  DWORD handles_after = host::OpenHandleCount();
  if (!ok(loaded, "loading: %s is missing", missing ? missing : "?")) ExitProcess(1);
  ok(cw_after == host_cw, "loading changed the x87 control word: %04x, was %04x", cw_after,
     host_cw);
  ok(handles_after == handles_before, "loading left %lu handles open, had %lu", handles_after,
     handles_before);
}

template <typename T>
const T* At(HMODULE module, DWORD rva) {
  return reinterpret_cast<const T*>(reinterpret_cast<const uint8_t*>(module) + rva);
}

const IMAGE_DATA_DIRECTORY& Directory(HMODULE module, int index) {
  const auto* dos = At<IMAGE_DOS_HEADER>(module, 0);
  const auto* nt = At<IMAGE_NT_HEADERS32>(module, dos->e_lfanew);
  return nt->OptionalHeader.DataDirectory[index];
}

void TestExportsAndImports(const Plugin& plugin) {
  const auto& dir = Directory(plugin.module, IMAGE_DIRECTORY_ENTRY_EXPORT);
  const auto* exports = At<IMAGE_EXPORT_DIRECTORY>(plugin.module, dir.VirtualAddress);
  const DWORD* names = At<DWORD>(plugin.module, exports->AddressOfNames);
  std::vector<std::string> exported;
  for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
    exported.push_back(At<char>(plugin.module, names[i]));
  }
  // Some linkers leave an empty slot below the first ordinal; only slots with code count.
  const DWORD* functions = At<DWORD>(plugin.module, exports->AddressOfFunctions);
  int with_code = 0;
  for (DWORD i = 0; i < exports->NumberOfFunctions; ++i)
    with_code += functions[i] != 0;
  ok(with_code == kEntryCount && exported.size() == kEntryCount,
     "exports: %d functions, %u names, expected %d", with_code,
     static_cast<unsigned>(exported.size()), kEntryCount);
  for (const std::string& name : exported) {
    bool known = false;
    for (const char* entry : kEntryNames)
      known |= name == entry;
    ok(known, "exports: unexpected name %s", name.c_str());
  }

  static const char* const kSystemDlls[] = {"KERNEL32.DLL", "USER32.DLL", "GDI32.DLL",
                                            "COMCTL32.DLL", "MSVCRT.DLL"};
  const auto& idir = Directory(plugin.module, IMAGE_DIRECTORY_ENTRY_IMPORT);
  int count = 0;
  for (const auto* d = At<IMAGE_IMPORT_DESCRIPTOR>(plugin.module, idir.VirtualAddress); d->Name;
       ++d, ++count) {
    std::string name = At<char>(plugin.module, d->Name);
    for (char& c : name)
      c = static_cast<char>(toupper(c));
    bool system = false;
    for (const char* s : kSystemDlls)
      system |= name == s;
    ok(system, "imports: %s is not a DLL every Windows has", name.c_str());
  }
  ok(count >= 1, "imports: none found");

  // No thread callbacks: nothing of the DLL runs when the host starts or ends a thread.
  const auto& tls = Directory(plugin.module, IMAGE_DIRECTORY_ENTRY_TLS);
  ok(tls.VirtualAddress == 0 && tls.Size == 0, "the DLL has a TLS directory");
}

struct Case {
  const char* name;
  const void* entry;
  uint32_t eax, edx, ecx;
  int result;  // the byte expected in AL, or -1
};

// Configure returns once its dialog is closed: a second thread closes it with Escape.
DWORD WINAPI CloseDialog(void* host_thread) {
  return dialog::CloseWithEscape(static_cast<DWORD>(reinterpret_cast<uintptr_t>(host_thread)));
}

// Every entry point keeps what the host expects kept, whatever the stack's alignment.
void TestRegisterConvention(const Plugin& plugin) {
  static Value inputs[pins::kInputCount], outputs[pins::kOutputCount];
  static Value area[cycle::kInstanceAreaSlots];
  static uint8_t name[256];
  const uint32_t kGarbage = 0xDEADBE00;
  const Case cases[] = {
      {"NumInputs", plugin.NumInputs(), kGarbage, kGarbage, kGarbage, 36},
      {"NumOutputs", plugin.NumOutputs(), kGarbage, kGarbage, kGarbage, 12},
      {"InputName", plugin.InputName(), kGarbage | 5, Arg(name), kGarbage, -1},
      {"OutputName", plugin.OutputName(), 261, Arg(name), kGarbage, -1},
      {"SimStart", plugin.SimStart(), 1, 3, Arg(area), -1},  // only the area is used
      {"Calculate", plugin.Calculate(), Arg(inputs), Arg(outputs), Arg(area), -1},
      {"SimStop", plugin.SimStop(), 1, 3, Arg(area), -1},
      {"Configure", plugin.Configure(), Arg(area), kGarbage, kGarbage, -1},
  };
  for (const Case& c : cases) {
    winetest::Context entry("%s", c.name);
    for (uint32_t misalign : {0u, 4u, 8u, 12u}) {
      winetest::Context stack("misalign %u", misalign);
      RegisterCall r = {};
      r.entry = c.entry;
      r.eax = c.eax;
      r.edx = c.edx;
      r.ecx = c.ecx;
      r.misalign = misalign;
      r.control_word = kHostControlWord;
      r.mxcsr = 0x3F80;  // round down, all masked: a host's own choice, to be kept
      bool opens_dialog = c.entry == plugin.Configure();
      HANDLE closer = nullptr;
      if (opens_dialog) {
        void* host = reinterpret_cast<void*>(static_cast<uintptr_t>(GetCurrentThreadId()));
        closer = CreateThread(nullptr, 0, &CloseDialog, host, 0, nullptr);
      }
      CallRegister(&r);
      if (closer) {
        DWORD closed = 0;
        WaitForSingleObject(closer, INFINITE);
        GetExitCodeThread(closer, &closed);
        CloseHandle(closer);
        ok(closed, "the dialog did not open and close");
      }
      if (c.result >= 0) {
        ok((r.result & 0xFF) == static_cast<uint32_t>(c.result), "AL %u", r.result & 0xFF);
      }
      ok(r.ebx == kCanaryEbx && r.esi == kCanaryEsi && r.edi == kCanaryEdi && r.ebp == kCanaryEbp,
         "EBX %08lx ESI %08lx EDI %08lx EBP %08lx not kept", static_cast<unsigned long>(r.ebx),
         static_cast<unsigned long>(r.esi), static_cast<unsigned long>(r.edi),
         static_cast<unsigned long>(r.ebp));
      ok(r.stack_delta == 0, "callee moved ESP by %ld", static_cast<long>(r.stack_delta));
      ok(!(r.eflags & 0x400), "direction flag set");
      ok(r.control_word_after == r.control_word_before, "x87 control word %04x, was %04x",
         r.control_word_after, r.control_word_before);
      ok(r.tag_word_after == 0xFFFF && !(r.status_word_after & 0x3800),
         "x87 stack not empty (tag %04x, status %04x)", r.tag_word_after, r.status_word_after);
      // The dialog runs the platform's window code on the host's thread, and Wine's leaves the
      // precision flag (inexact result, masked at 0x1332) behind; the DLL has no instruction to
      // clear it with, and that flag is all it may leave.
      uint16_t allowed = opens_dialog ? 0x20 : 0;
      ok(!(r.status_word_after & 0x3F & ~allowed), "x87 exception flags %04x", r.status_word_after);
      ok(r.mxcsr_after == r.mxcsr_before, "MXCSR %08lx, was %08lx",
         static_cast<unsigned long>(r.mxcsr_after), static_cast<unsigned long>(r.mxcsr_before));
    }
  }
}

std::string NameOf(const void* entry, uint32_t channel, bool* tail_intact) {
  uint8_t buffer[host::kPinNameBufferSize];
  std::memset(buffer, 0xFF, sizeof buffer);
  CallEntry(entry, channel, Arg(buffer), 0xDEADBEEF);
  const bool unchanged = buffer[0] == 0xFF;
  *tail_intact = true;
  for (size_t i = unchanged ? 0 : 1 + buffer[0]; i < sizeof buffer; ++i)
    *tail_intact &= buffer[i] == 0xFF;
  return unchanged ? "(unchanged)" : host::DecodePinName(buffer);
}

void TestNames(const Plugin& plugin) {
  const struct {
    uint32_t channel;
    const char* input;
    const char* output;
  } cases[] = {
      {0, "W00", "R00"},
      {5, "W05", "R05"},
      {11, "W13", "R13"},
      {12, "PU00", "(unchanged)"},
      {20, "PU10", "(unchanged)"},
      {27, "IS03", "(unchanged)"},
      {35, "IS13", "(unchanged)"},
      {36, "(unchanged)", "(unchanged)"},
      {255, "(unchanged)", "(unchanged)"},
      {261, "W05", "R05"},
      {0xDEADBE05, "W05", "R05"},
      {0x00000100, "W00", "R00"},
  };
  for (const auto& c : cases) {
    bool intact;
    std::string got = NameOf(plugin.InputName(), c.channel, &intact);
    ok(got == c.input && intact, "InputName(%lu): \"%s\"%s, expected \"%s\"",
       static_cast<unsigned long>(c.channel), got.c_str(), intact ? "" : " and more bytes",
       c.input);
    got = NameOf(plugin.OutputName(), c.channel, &intact);
    ok(got == c.output && intact, "OutputName(%lu): \"%s\"%s, expected \"%s\"",
       static_cast<unsigned long>(c.channel), got.c_str(), intact ? "" : " and more bytes",
       c.output);
  }
  uint8_t bytes[5] = {};
  CallEntry(plugin.InputName(), 12, Arg(bytes));
  ok(std::memcmp(bytes, "\x04PU00", 5) == 0, "InputName(12) bytes %02x %02x %02x %02x %02x",
     bytes[0], bytes[1], bytes[2], bytes[3], bytes[4]);
  for (int i = 0; i < 3; ++i) {
    ok((CallEntry(plugin.NumInputs(), 0xFFFFFFFF) & 0xFF) == 36, "NumInputs, call %d", i);
    ok((CallEntry(plugin.NumOutputs(), 0xFFFFFFFF) & 0xFF) == 12, "NumOutputs, call %d", i);
  }
}

// With no board 0, the open fails: the area says so, in exactly the slots it names.
void TestStartWithoutBoard(const Plugin& plugin) {
  HANDLE probe = CreateFileA("\\\\.\\usbuart_0", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
  if (probe != INVALID_HANDLE_VALUE) {
    CloseHandle(probe);
    ok(false, "SimStart without a board: a board 0 is present in this prefix");
    return;
  }
  Value area[model::kAreaSlotsWithMargin], inputs[pins::kInputCount],
      outputs[model::kOutputsWithMargin];
  for (Value& e : area)
    e = kUntouched;
  for (Value& e : outputs)
    e = kUntouched;
  for (Value& e : inputs)
    e = Make(0x4001, 0xA000000000000000);  // 5.0
  area[model::kDeviceNumber] = kZero;      // an all-zero area selects board 0
  CallEntry(plugin.SimStart(), 0, 0, Arg(area));
  ok(Same(area[model::kDeviceHandle], kInvalidHandle),
     "SimStart: DeviceHandle %s, expected 4294967295.0", Hex(area[model::kDeviceHandle]).c_str());
  for (int k = 0; k < model::kAreaSlotsWithMargin; ++k) {
    bool shadow = false;
    for (int s : model::kShadowSlots)
      shadow |= s == k;
    const Value& want = shadow                      ? kMinusOne
                        : k == model::kDeviceHandle ? kInvalidHandle
                        : k == model::kDeviceNumber ? kZero
                                                    : kUntouched;
    ok(Same(area[k], want), "SimStart: slot %d is %s, expected %s", k, Hex(area[k]).c_str(),
       Hex(want).c_str());
  }
  CallEntry(plugin.Calculate(), Arg(inputs), Arg(outputs), Arg(area));
  for (int i = 0; i < model::kOutputsWithMargin; ++i) {
    const Value& want = i < model::kOutputs ? kZero : kUntouched;
    ok(Same(outputs[i], want), "Calculate without a board: output %d is %s", i,
       Hex(outputs[i]).c_str());
  }
  ok(Same(area[model::kLastW0], Make(0x4006, 0xFF00000000000000)),
     "Calculate without a board: LastW0 %s, expected 255.0", Hex(area[model::kLastW0]).c_str());
  CallEntry(plugin.SimStop(), 0, 0, Arg(area));
  ok(Same(area[model::kDeviceHandle], kInvalidHandle), "SimStop wrote DeviceHandle");
}

Plugin plugin;

}  // namespace

int main(int argc, char** argv) {
  dialog::InstallInputSync();
  TestLoading(&plugin);  // always: the other tests need the DLL loaded
  return winetest::Run("contract", argc, argv,
                       {{"exports", [] { TestExportsAndImports(plugin); }},
                        {"convention", [] { TestRegisterConvention(plugin); }},
                        {"names", [] { TestNames(plugin); }},
                        {"start_without_board", [] { TestStartWithoutBoard(plugin); }}});
}
