/*
 * Loads the plug-in's DLL, finds its entry points by name and calls them through CallRegister with
 * the host's floating-point state; LoadPlugin has to return true before CallEntry is given one of
 * the entries.
 */
#include "tools/host/plugin_host.h"

const char* const kEntryNames[kEntryCount] = {"NumInputs", "NumOutputs", "InputName", "OutputName",
                                              "SimStart",  "Calculate",  "SimStop",   "Configure"};

bool LoadPlugin(const char* file, Plugin* plugin, const char** missing) {
  plugin->module = LoadLibraryA(file);
  if (!plugin->module) {
    *missing = file;
    return false;
  }
  for (int i = 0; i < kEntryCount; ++i) {
    plugin->entries[i] =
        reinterpret_cast<const void*>(GetProcAddress(plugin->module, kEntryNames[i]));
    if (!plugin->entries[i]) {
      *missing = kEntryNames[i];
      return false;
    }
  }
  return true;
}

uint32_t CallEntry(const void* entry, uint32_t eax, uint32_t edx, uint32_t ecx,
                   RegisterCall* record) {
  RegisterCall call = {};
  call.entry = entry;
  call.eax = eax;
  call.edx = edx;
  call.ecx = ecx;
  // The stack lies 4 bytes below a 16-byte boundary at the call, so the entry point runs without
  // 16-byte alignment.
  call.misalign = 4;
  call.control_word = kHostControlWord;
  call.mxcsr = kHostMxcsr;
  CallRegister(&call);
  if (record) *record = call;
  return call.result;
}
