// A simulation step allocates nothing, and an open that finds no memory to record its handle
// gives the handle back. Every heap call the library makes goes through the counters below: the
// C heap through --wrap for malloc, calloc, realloc and free (the test links with them), and
// C++'s through this program's own operator new and delete, which replace the C++ library's
// (whose own would call malloc from inside the shared library, where no wrapper sees it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "plugin/pin_map.h"
#include "plugin/sim_cycle.h"
#include "tests/native/device_fixture.h"
#include "tests/native/values.h"

namespace {
int heap_calls;
bool realloc_fails;  // while set, every realloc finds no memory
}  // namespace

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
  return realloc_fails ? nullptr : __real_realloc(p, n);
}
void __wrap_free(void* p) {
  ++heap_calls;
  __real_free(p);
}
}

void* operator new(size_t n) {
  ++heap_calls;
  if (void* p = __real_malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  ++heap_calls;
  return __real_malloc(n ? n : 1);
}
void* operator new[](size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept {
  ++heap_calls;
  __real_free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, size_t) noexcept { operator delete(p); }
void operator delete[](void* p, size_t) noexcept { operator delete(p); }

namespace {

class AllocationTest : public DeviceTest {};

TEST_F(AllocationTest, StepsAllocateNothing) {
  for (int n = 0; n < 20; ++n)
    fake_kernel32::AddBoard(n);
  static ExtendedValue areas[20][cycle::kInstanceAreaSlots];
  static ExtendedValue inputs[pins::kInputCount], outputs[pins::kOutputCount];
  for (int n = 0; n < 20; ++n) {
    areas[n][cycle::DeviceNumber] = X(n);
    cycle::SimStart(areas[n]);  // opening may allocate: it records the handle
  }
  heap_calls = 0;
  for (int step = 0; step < 1000; ++step) {
    for (int i = 0; i < pins::kInputCount; ++i)
      inputs[i] = X((step * 7 + i) % 300);
    for (auto& area : areas)
      cycle::Calculate(inputs, outputs, area);
  }
  EXPECT_EQ(heap_calls, 0) << "heap calls during 20,000 steps";
  for (auto& area : areas)
    cycle::SimStop(area);
  EXPECT_EQ(fake_kernel32::OpenHandleCount(), 0u);
}

// More boards than the handle list has room for, opened while realloc fails: an open that
// needs more room closes its handle at once and reports a failed open, so nothing leaks, and
// the component's requests reach nothing.
TEST_F(AllocationTest, AnOpenWithNoRoomToRecordItsHandleGivesItBack) {
  constexpr int kBoards = 60;
  for (int n = 0; n < kBoards; ++n)
    fake_kernel32::AddBoard(n);
  static ExtendedValue areas[kBoards][cycle::kInstanceAreaSlots];
  static ExtendedValue inputs[pins::kInputCount], outputs[pins::kOutputCount];
  int refused = 0, opened = 0;
  realloc_fails = true;
  for (int n = 0; n < kBoards; ++n) {
    areas[n][cycle::DeviceNumber] = X(n);
    size_t before = fake_kernel32::Calls().size();
    cycle::SimStart(areas[n]);
    const fake_kernel32::Call& open = fake_kernel32::Calls().at(before);
    ASSERT_EQ(open.kind, fake_kernel32::CallKind::CreateFile) << "board " << n;
    ASSERT_NE(open.handle, kernel32::kInvalidHandle) << "board " << n;
    if (Same(areas[n][cycle::DeviceHandle], X(4294967295.0L))) {
      ++refused;
      ASSERT_EQ(fake_kernel32::Calls().size(), before + 2) << "board " << n;
      const fake_kernel32::Call& close = fake_kernel32::Calls().at(before + 1);
      EXPECT_EQ(close.kind, fake_kernel32::CallKind::CloseHandle) << "board " << n;
      EXPECT_EQ(close.handle, open.handle) << "board " << n << ": the new handle given back";
      EXPECT_EQ(USB_In_Out::CurrentHandle, kernel32::kInvalidHandle) << "board " << n;
      size_t at_step = fake_kernel32::Calls().size();
      cycle::Calculate(inputs, outputs, areas[n]);
      EXPECT_EQ(fake_kernel32::Calls().size(), at_step) << "board " << n << ": requests sent";
    } else {
      ++opened;
      EXPECT_TRUE(Same(areas[n][cycle::DeviceHandle], X(open.handle))) << "board " << n;
    }
  }
  realloc_fails = false;
  EXPECT_GT(refused, 0) << "no open needed more room";
  EXPECT_EQ(fake_kernel32::OpenHandleCount(), static_cast<size_t>(opened));
  for (auto& area : areas)
    cycle::SimStop(area);
  EXPECT_EQ(fake_kernel32::OpenHandleCount(), 0u);
}

}  // namespace
