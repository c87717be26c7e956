// What a host does with the plug-in: load it, find its entry points by name, and call them in
// its register convention with the floating-point state a Pascal-built host keeps.
#pragma once

#include <windows.h>

#include <cstdint>

#include "tools/host/register_call.h"

constexpr const char* kPluginFile = "BROVANT_USB_UART.dll";
constexpr int kEntryCount = 8;
extern const char* const kEntryNames[kEntryCount];

// The x87 control word such hosts run with: overflow, zero-divide and invalid-operation
// exceptions unmasked, 64-bit precision, round to nearest.
constexpr uint16_t kHostControlWord = 0x1332;
constexpr uint32_t kHostMxcsr = 0x1F80;

struct Plugin {
  HMODULE module;
  const void* entries[kEntryCount];  // in the order of kEntryNames
  const void* NumInputs() const { return entries[0]; }
  const void* NumOutputs() const { return entries[1]; }
  const void* InputName() const { return entries[2]; }
  const void* OutputName() const { return entries[3]; }
  const void* SimStart() const { return entries[4]; }
  const void* Calculate() const { return entries[5]; }
  const void* SimStop() const { return entries[6]; }
  const void* Configure() const { return entries[7]; }
};

// False, with the name of what is missing in `missing`, when the DLL or an entry point is not
// there.
bool LoadPlugin(const char* file, Plugin* plugin, const char** missing);

// One call as the host makes it; the whole register record in `record` when given.
uint32_t CallEntry(const void* entry, uint32_t eax, uint32_t edx = 0, uint32_t ecx = 0,
                   RegisterCall* record = nullptr);

inline uint32_t Arg(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }
