// The one step checker (model/check.h) against the library itself, with the recording kernel in
// the driver's place: every call of a table must be what the model of a step predicts, its
// requests, the area and the outputs it leaves, and what the library carries from one call to
// the next. A model that drifts from the library fails here, in the native loop.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "model/check.h"
#include "plugin/sim_cycle.h"
#include "tests/native/device_fixture.h"

namespace {

using fake_kernel32::CallKind;
using model::Make;
using model::Store;
using model::Value;

static_assert(sizeof(Value) == sizeof(ExtendedValue), "the model's values are the library's");

ExtendedValue* Ext(Value* v) { return reinterpret_cast<ExtendedValue*>(v); }

const Value kUnwritten = Make(0x5555, 0x5555555555555555);
const Value kNaN = Make(0x7FFF, 0xC000000000000000);

// What reached the recording kernel from call `from` on, as the checker takes it.
std::vector<model::Seen> SeenSince(size_t from) {
  std::vector<model::Seen> seen;
  for (size_t i = from; i < fake_kernel32::Calls().size(); ++i) {
    const fake_kernel32::Call& c = fake_kernel32::Calls().at(i);
    switch (c.kind) {
      case CallKind::CreateFile:
        seen.push_back(model::Seen::Open(c.file_name, c.handle, c.desired_access, c.share_mode,
                                         c.creation_disposition, c.flags_and_attributes,
                                         c.security_attributes));
        break;
      case CallKind::DeviceIoControl:
        seen.push_back(model::Seen::Request(c.handle, c.request, c.delivered, c.answer,
                                            c.control_code, c.in_size, c.out_size, c.overlapped));
        break;
      case CallKind::CloseHandle:
        seen.push_back(model::Seen::Close(c.handle));
        break;
    }
  }
  return seen;
}

struct Component {
  Value inputs[model::kInputs];
  Value outputs[model::kOutputsWithMargin];
  Value area[model::kAreaSlotsWithMargin];

  explicit Component(int device_number) {
    for (Value& v : inputs)
      v = model::kZero;
    for (Value& v : area)
      v = Make(0x1234, 0x5555AAAA5555AAAA);  // the host's, beyond the slots the rules use
    area[model::kDeviceNumber] = Store(device_number);
  }
};

enum class Call { kStart, kStep, kStop };

class ModelCheckTest : public DeviceTest {
 protected:
  // One entry-point call on `c`, and every difference the checker finds in it.
  std::string Check(Call call, Component* c) {
    const Component before = *c;
    for (Value& v : c->outputs)
      v = kUnwritten;
    const size_t from = fake_kernel32::Calls().size();
    if (call == Call::kStart) cycle::SimStart(Ext(c->area));
    if (call == Call::kStep) cycle::Calculate(Ext(c->inputs), Ext(c->outputs), Ext(c->area));
    if (call == Call::kStop) cycle::SimStop(Ext(c->area));
    const std::vector<model::Seen> seen = SeenSince(from);
    const model::Arrays a = {before.area, c->area,    model::kAreaSlotsWithMargin, before.inputs,
                             c->inputs,   c->outputs, model::kOutputsWithMargin,   kUnwritten};
    std::vector<std::string> findings;
    if (call == Call::kStart) {
      findings = model::CheckStart(
          a, seen, [](int64_t) { return true; }, &library_);
    }
    if (call == Call::kStep) findings = model::CheckStep(a, seen, &library_);
    if (call == Call::kStop) findings = model::CheckStop(a, seen, &library_);
    std::string all;
    for (const std::string& f : findings)
      all += "\n  " + f;
    return all;
  }

  model::Library library_;
};

// Values around each rule: the threshold and its neighbours, the ends of a level and the halves
// between whole numbers, and the encodings that are not plain numbers.
const struct {
  const char* name;
  Value value;
} kValues[] = {
    {"0", Store(0)},
    {"5", Store(5)},
    {"2.5", Store(2.5L)},
    {"2.5 + ulp", Make(0x4000, 0xA000000000000001)},
    {"2.5 - ulp", Make(0x4000, 0x9FFFFFFFFFFFFFFF)},
    {"-5", Store(-5)},
    {"-0.4", Store(-0.4L)},
    {"-0", Make(0x8000, 0)},
    {"0.5", Store(0.5L)},
    {"1.5", Store(1.5L)},
    {"100.2", Store(100.2L)},
    {"253.5", Store(253.5L)},
    {"254.5", Store(254.5L)},
    {"255.4", Store(255.4L)},
    {"255.5", Store(255.5L)},
    {"300", Store(300)},
    {"1e30", Store(1e30L)},
    {"+inf", Make(0x7FFF, 0x8000000000000000)},
    {"-inf", Make(0xFFFF, 0x8000000000000000)},
    {"quiet NaN", kNaN},
    {"signalling NaN", Make(0x7FFF, 0x8000000000000001)},
    {"unnormal", Make(0x4000, 0x2000000000000000)},
    {"denormal", Make(0, 1)},
    {"pseudo-denormal", Make(0, 0x8000000000000000)},
};

// One component on a board that reads back what is written, through a run of steps: for each
// value every input at it, then a step that changes nothing, then every other pin at 5.0 instead.
TEST_F(ModelCheckTest, EveryStepOfARunIsAsTheModelPredicts) {
  fake_kernel32::AddBoard(0);
  Component c(0);
  ASSERT_EQ(Check(Call::kStart, &c), "");
  for (const auto& v : kValues) {
    const struct {
      std::string name;
      std::function<void()> set;
    } steps[] = {
        {std::string("every input at ") + v.name,
         [&] {
           for (Value& in : c.inputs)
             in = v.value;
         }},
        {std::string("nothing changed after ") + v.name, [] {}},
        {std::string("every other input at 5, the rest at ") + v.name,
         [&] {
           for (int i = 0; i < model::kInputs; i += 2)
             c.inputs[i] = Store(5);
         }},
    };
    for (const auto& step : steps) {
      step.set();
      EXPECT_EQ(Check(Call::kStep, &c), "") << step.name;
    }
  }
  EXPECT_EQ(Check(Call::kStop, &c), "");
}

// Several components, each call as the model predicts it: what the library carries from call to
// call (the value byte of reads, the latest answer of any board, the handles it owns) goes from
// one component to the next.
TEST_F(ModelCheckTest, WhatTheLibraryCarriesFromCallToCallIsAsTheModelPredicts) {
  fake_kernel32::Board* fixed = fake_kernel32::AddBoard(0);
  fixed->fixed_reads = true;
  fixed->read_bytes[0] = 0xA5;
  fixed->read_bytes[1] = 0x0C;
  fake_kernel32::AddBoard(1)->failing = true;
  Component a(0), failing(1), missing(7), copy(0);
  const struct {
    const char* name;
    std::function<void()> prepare;
    Call call;
    Component* component;
  } calls[] = {
      {"A starts on a board with fixed reads", [] {}, Call::kStart, &a},
      {"B starts on a board that fails every request", [] {}, Call::kStart, &failing},
      {"C starts where there is no board", [] {}, Call::kStart, &missing},
      {"A's first step", [&] { a.inputs[3] = Store(5); }, Call::kStep, &a},
      {"B's requests fail: its outputs show A's last answer",
       [&] { failing.inputs[30] = Store(77); }, Call::kStep, &failing},
      {"C sends nothing and shows the same", [&] { missing.inputs[0] = Store(5); }, Call::kStep,
       &missing},
      {"a copy of A's area steps through A's handle",
       [&] { std::memcpy(copy.area, a.area, sizeof a.area); }, Call::kStep, &copy},
      {"a shadow that is not a number sends nothing",
       [&] {
         a.area[model::kLastW1] = kNaN;
         a.inputs[8] = Store(5);
       },
       Call::kStep, &a},
      {"A stops", [] {}, Call::kStop, &a},
      {"A steps after its stop", [&] { a.inputs[24] = Store(9); }, Call::kStep, &a},
      {"A stops a second time", [] {}, Call::kStop, &a},
      {"the copy of the stopped A reaches nothing", [] {}, Call::kStep, &copy},
      {"A starts again and takes its number back", [] {}, Call::kStart, &a},
      {"A's first step after the new start", [] {}, Call::kStep, &a},
      {"B stops", [] {}, Call::kStop, &failing},
      {"C stops with nothing to close", [] {}, Call::kStop, &missing},
      {"A stops for good", [] {}, Call::kStop, &a},
  };
  for (const auto& c : calls) {
    c.prepare();
    EXPECT_EQ(Check(c.call, c.component), "") << c.name;
  }
  EXPECT_EQ(fake_kernel32::OpenHandleCount(), 0u);
}

}  // namespace
