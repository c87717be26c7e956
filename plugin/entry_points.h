// The exported entry points as plain cdecl functions. register_thunks.S exports each under the
// host's name and calls it from the host's register convention; the channel arrives as the whole
// 32-bit register, so each function takes what it needs of it itself.
#pragma once

#include <cstdint>

#include "plugin/extended_value.h"

extern "C" {
uint32_t EntryNumInputs();
uint32_t EntryNumOutputs();
void EntryInputName(uint32_t channel, uint8_t* name);
void EntryOutputName(uint32_t channel, uint8_t* name);
void EntrySimStart(const ExtendedValue* inputs, ExtendedValue* outputs, ExtendedValue* area);
void EntryCalculate(const ExtendedValue* inputs, ExtendedValue* outputs, ExtendedValue* area);
void EntrySimStop(const ExtendedValue* inputs, ExtendedValue* outputs, ExtendedValue* area);
// In the DLL only (configure.cpp): the dialog needs Windows.
void EntryConfigure(ExtendedValue* area);
}
