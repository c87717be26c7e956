// Calls a plug-in entry point the way the host does: the first three arguments in EAX, EDX and
// ECX, nothing on the stack. Around the call it sets up what a host may have (canaries in the
// registers the callee must keep, a stack aligned to 4 bytes only, the x87 control word and
// MXCSR of the host's choosing, an empty x87 stack) and records what the callee left behind.
#pragma once

#include <cstddef>
#include <cstdint>

struct RegisterCall {
  // Set by the caller.
  const void* entry;
  uint32_t eax, edx, ecx;
  uint32_t misalign;      // bytes below a 16-byte boundary at the call: 0, 4, 8 or 12
  uint16_t control_word;  // loaded before the call
  uint16_t reserved;
  uint32_t mxcsr;  // loaded before the call

  // Filled in by CallRegister.
  uint32_t result;  // EAX after the call
  uint32_t ebx, esi, edi, ebp;
  int32_t stack_delta;  // ESP after the call minus ESP before it
  uint32_t eflags;
  uint16_t control_word_before, control_word_after;  // as the processor holds them
  uint16_t status_word_after, tag_word_after;
  uint32_t mxcsr_before, mxcsr_after;
};

// The values CallRegister puts into the registers the callee must keep.
constexpr uint32_t kCanaryEbx = 0xB0B1B2B3;
constexpr uint32_t kCanaryEsi = 0x51525354;
constexpr uint32_t kCanaryEdi = 0xD1D2D3D4;
constexpr uint32_t kCanaryEbp = 0xEBEBEBE0;

extern "C" void CallRegister(RegisterCall* call);

// The offsets register_call.S uses.
static_assert(offsetof(RegisterCall, misalign) == 16, "layout shared with register_call.S");
static_assert(offsetof(RegisterCall, control_word) == 20, "layout shared with register_call.S");
static_assert(offsetof(RegisterCall, mxcsr) == 24, "layout shared with register_call.S");
static_assert(offsetof(RegisterCall, result) == 28, "layout shared with register_call.S");
static_assert(offsetof(RegisterCall, stack_delta) == 48, "layout shared with register_call.S");
static_assert(offsetof(RegisterCall, control_word_before) == 56, "layout shared with .S");
static_assert(offsetof(RegisterCall, status_word_after) == 60, "layout shared with .S");
static_assert(offsetof(RegisterCall, mxcsr_before) == 64, "layout shared with .S");
static_assert(sizeof(RegisterCall) == 72, "layout shared with register_call.S");
