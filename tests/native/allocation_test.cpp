// A simulation step allocates nothing: every heap call the library makes goes through the
// wrappers below (the test links with --wrap for malloc, calloc, realloc and free).
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "plugin/sim_cycle.h"
#include "tests/native/device_fixture.h"
#include "tests/native/values.h"

namespace {
int heap_calls;
}

extern "C" {
void* __real_malloc(size_t);
void* __real_calloc(size_t, size_t);
void* __real_realloc(void*, size_t);
void __real_free(void*);
void* __wrap_malloc(size_t n) {
  ++heap_calls;
  return __real_malloc(n);
}
void* __wrap_calloc(size_t n, size_t size) {
  ++heap_calls;
  return __real_calloc(n, size);
}
void* __wrap_realloc(void* p, size_t n) {
  ++heap_calls;
  return __real_realloc(p, n);
}
void __wrap_free(void* p) {
  ++heap_calls;
  __real_free(p);
}
}

namespace {

class AllocationTest : public DeviceTest {};

TEST_F(AllocationTest, StepsAllocateNothing) {
  for (int n = 0; n < 20; ++n)
    fake_kernel32::AddBoard(n);
  static ExtendedValue areas[20][41], inputs[36], outputs[12];
  for (int n = 0; n < 20; ++n) {
    areas[n][cycle::DeviceNumber] = ext::FromInt64(n);
    cycle::SimStart(areas[n]);  // opening may allocate: it records the handle
  }
  heap_calls = 0;
  for (int step = 0; step < 1000; ++step) {
    for (int i = 0; i < 36; ++i)
      inputs[i] = ext::FromInt64((step * 7 + i) % 300);
    for (auto& area : areas)
      cycle::Calculate(inputs, outputs, area);
  }
  EXPECT_EQ(heap_calls, 0) << "heap calls during 20,000 steps";
  for (auto& area : areas)
    cycle::SimStop(area);
  EXPECT_EQ(fake_kernel32::OpenHandleCount(), 0u);
}

}  // namespace
