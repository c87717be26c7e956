// The reference host's scenario language, read natively: what each command becomes, and the
// lines that are not a scenario, each refused with its line number and what is accepted.
#include "tools/refhost/scenario.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/step.h"
#include "plugin/pin_map.h"
#include "tools/host/pin_name.h"

namespace {

using refhost::Action;
using refhost::Op;

// With the plug-in's own pin names, from its pin map.
bool Parse(const std::string& text, refhost::Scenario* s, std::string* error) {
  static const std::vector<std::string> inputs = host::PinNames(pins::InputName, pins::kInputCount);
  static const std::vector<std::string> outputs =
      host::PinNames(pins::OutputName, pins::kOutputCount);
  return refhost::ParseScenario(text, inputs, outputs, s, error);
}

// What the step gives component A's input `channel`.
long double Input(const Action& a, int channel) {
  for (const auto& in : a.inputs) {
    if (in.component == 0 && in.channel == channel) return model::Load(in.value);
  }
  return -999;  // not assigned
}

TEST(Scenario, StepsAssignPinsGroupsListsAndSets) {
  refhost::Scenario s;
  std::string error;
  ASSERT_TRUE(
      Parse("component A 2.5\n"
            "component B 0\n"
            "define both W1=0x3 IS13=7\n"
            "# a note on the step\n"
            "step  A: W0=0x5A IS03=128 IS1=1,2,3  B: W07=2.5 both\n"
            "step B\n",
            &s, &error))
      << error;
  ASSERT_EQ(s.components.size(), 2u);
  EXPECT_EQ(model::Load(s.components[0].device_number), 2.5L);
  ASSERT_EQ(s.actions.size(), 4u);  // two components, two steps; a definition is no action
  const Action& step = s.actions[2];
  EXPECT_EQ(step.op, Op::kStep);
  EXPECT_TRUE(step.components.empty()) << "no names before the first NAME: steps everyone";
  EXPECT_EQ(step.notes, std::vector<std::string>{"a note on the step"});
  std::vector<long double> w0;
  for (int ch = 0; ch < 8; ++ch)
    w0.push_back(Input(step, ch));
  EXPECT_EQ(w0, (std::vector<long double>{0, 5, 0, 5, 5, 0, 5, 0})) << "0x5A, pin 0 in bit 0";
  EXPECT_EQ(Input(step, 27), 128) << "IS03";
  EXPECT_EQ(Input(step, 32), 1);
  EXPECT_EQ(Input(step, 34), 3);
  EXPECT_EQ(Input(step, 35), -999) << "a short list leaves the pins after it";
  int b_inputs = 0;
  for (const auto& in : step.inputs) {
    if (in.component != 1) continue;
    ++b_inputs;
    EXPECT_TRUE(in.channel == 7 || in.channel == 8 || in.channel == 9 || in.channel == 10 ||
                in.channel == 11 || in.channel == 35)
        << "channel " << in.channel;
  }
  EXPECT_EQ(b_inputs, 6) << "W07, W1's four pins and IS13";
  EXPECT_EQ(s.actions[3].components, std::vector<int>{1}) << "step B steps B alone";
}

TEST(Scenario, BoardsFaultsHandlesSlotsAndExpectations) {
  refhost::Scenario s;
  std::string error;
  ASSERT_TRUE(
      Parse("board 3 plugged\n"
            "board 3 port 1 reads 0xC3\n"
            "board 3 fails next 2\n"
            "board 3 answers next 18 with 1 bytes\n"
            "board 3 answers next 4 late by 40 ms\n"
            "component A 3\n"
            "component B 3\n"
            "host opens board 3 as F reusing A\n"
            "slot B DeviceHandle F+4294967296\n"
            "slot B 31 -2.5\n"
            "copy A to B\n"
            "start B\n"
            "expect A: R0=0xA5 R1=9 requests 18 faulty 2 took 80 ms\n"
            "expect handles 1\n"
            "expect board 3 handles 2\n"
            "expect F works\n"
            "host closes F\n",
            &s, &error))
      << error;
  const std::vector<Action>& a = s.actions;
  ASSERT_EQ(a.size(), 17u);
  EXPECT_EQ(a[1].op, Op::kReadByte);
  EXPECT_EQ(a[1].byte, 0xC3);
  EXPECT_EQ(a[2].fault.kind, refhost::Fault::kFail);
  EXPECT_EQ(a[2].fault.count, 2u);
  EXPECT_EQ(a[3].fault.kind, refhost::Fault::kShort);
  EXPECT_EQ(a[3].fault.value, 1u);
  EXPECT_EQ(a[4].fault.kind, refhost::Fault::kLate);
  EXPECT_EQ(a[4].fault.value, 40u);
  EXPECT_EQ(a[7].op, Op::kHostOpen);
  EXPECT_EQ(a[7].board, 3);
  EXPECT_EQ(a[7].other, 0) << "reusing A";
  EXPECT_EQ(a[8].slot, model::kDeviceHandle);
  EXPECT_EQ(a[8].value.ref, "F");
  EXPECT_EQ(a[8].value.number, 4294967296.0L);
  EXPECT_EQ(a[9].slot, 31);
  EXPECT_TRUE(a[9].value.ref.empty());
  EXPECT_EQ(a[9].value.number, -2.5L);
  EXPECT_EQ(a[10].op, Op::kCopy);
  EXPECT_EQ(a[11].components, std::vector<int>{1});
  const refhost::Expectation& e = a[12].expect;
  EXPECT_EQ(e.kind, refhost::Expectation::kCall);
  EXPECT_EQ(e.outputs, (std::vector<int>{0xA5, 9}));
  EXPECT_EQ(e.requests, 18);
  EXPECT_EQ(e.faulty, 2);
  EXPECT_EQ(e.took_ms, 80);
  EXPECT_EQ(a[13].expect.count, 1);
  EXPECT_EQ(a[14].expect.board, 3);
  EXPECT_EQ(a[14].expect.count, 2);
  EXPECT_EQ(a[15].expect.handle_name, "F");
  EXPECT_EQ(a[16].op, Op::kHostClose);
}

TEST(Scenario, RefusesWhatIsNoScenarioAndSaysWhere) {
  const struct {
    const char* text;
    const char* error;  // the start of the message
  } cases[] = {
      {"", "the scenario declares no component"},
      {"component A 0\nfly away\n", "line 2: unknown command fly"},
      {"component A x\n", "line 1: expected: component NAME NUMBER"},
      {"component A 0\ncomponent A 1\n", "line 2: the name A is taken already"},
      {"component A 0\nstep A: X9=1\n", "line 2: no input or group is called X9"},
      {"component A 0\nstep A: W1=0x10\n", "line 2: W1 takes a bit pattern from 0 to 15"},
      {"component A 0\nstep A: IS1=1,2,3,4,5\n", "line 2: IS1 has only 4 pins"},
      {"component A 0\nstep A: IS00=abc\n", "line 2: not a number: 'abc'"},
      {"component A 0\nstep A: IS1=1,,3\n", "line 2: not a number: ''"},
      {"component A 0\nstep C: W0=1\n", "line 2: no component is called C"},
      {"component A 0\nstep A: nothing\n", "line 2: expected PIN=VALUE or a defined set"},
      {"component A 0\nboard 1 port 2 reads 1\n", "line 2: a port takes a whole number from 0"},
      {"component A 0\nboard 1 port 0 reads 256\n", "line 2: a port's byte takes"},
      {"component A 0\nboard 1 answers next 2 with 3 bytes\n", "line 2: an answer takes"},
      {"component A 0\nboard 1 answers next 0 late by 5 ms\n", "line 2: next takes"},
      {"component A 0\nboard 1 sings\n", "line 2: expected: board N plugged|absent"},
      {"component A 0\nslot A DeviceHandle G+1\n", "line 2: a slot takes a number"},
      {"component A 0\nhost closes F\n", "line 2: no host handle is called F"},
      {"component A 0\nhost opens file A\n", "line 2: a host handle needs a name of its own"},
      {"component A 0\nexpect A: R2=1\n", "line 2: no output group is called R2"},
      {"component A 0\nexpect A: R1=0x10\n", "line 2: R1 takes a whole number from 0 to 15"},
      {"component A 0\nexpect A: took 5\n", "line 2: expected: expect NAME:"},
      {"component A 0\nstart A B\n", "line 2: no component is called B"},
      {"component A 0\nstop now:\n", "line 2: stop takes names only"},
  };
  for (const auto& c : cases) {
    refhost::Scenario s;
    std::string error;
    EXPECT_FALSE(Parse(c.text, &s, &error)) << c.text;
    EXPECT_EQ(error.compare(0, std::string(c.error).size(), c.error), 0)
        << "\"" << c.text << "\" gave: " << error;
  }
}

TEST(Scenario, TheBuiltInScenarioReads) {
  refhost::Scenario s;
  std::string error;
  EXPECT_TRUE(Parse(refhost::kDefaultScenario, &s, &error)) << error;
  EXPECT_EQ(s.components.size(), 2u);
}

}  // namespace
