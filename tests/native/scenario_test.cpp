// The reference host's scenario language, read natively: what each command becomes, and the
// lines that are not a scenario, each refused with its line number and what is accepted.
#include "tools/refhost/scenario.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/pin_name.h"
#include "model/step.h"
#include "plugin/pin_map.h"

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
  // A is component 0 because the scenario declares it first. Channels count the inputs from zero
  // in pin order: W0 takes 0 to 7, W1 8 to 11, PU0 12 to 19, PU1 20 to 23, IS0 24 to 31 and IS1 32
  // to 35. The first assignment found wins.
  for (const auto& in : a.inputs) {
    if (in.component == 0 && in.channel == channel) return model::Load(in.value);
  }
  // A pin the step leaves alone has no entry at all, which must stay distinct from one assigned 0,
  // so the answer is a number the scenario does not use.
  return -999;  // not assigned
}

TEST(Scenario, StepsAssignPinsGroupsListsAndSets) {
  refhost::Scenario s;
  std::string error;
  // The text mixes the ways to assign: a whole group as a bit pattern, a single pin, a list, and a
  // defined set. A failed parse ends the test here, since the checks below index into the actions.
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
  // The fraction survives the parse; rounding to a board number happens in SimStart.
  EXPECT_EQ(model::Load(s.components[0].device_number), 2.5L);
  ASSERT_EQ(s.actions.size(), 4u);  // two components, two steps; a definition is no action
  const Action& step = s.actions[2];
  EXPECT_EQ(step.op, Op::kStep);
  EXPECT_TRUE(step.components.empty()) << "no names before the first NAME: steps everyone";
  EXPECT_EQ(step.notes, std::vector<std::string>{"a note on the step"});
  // A set bit becomes 5 and a clear bit an assigned 0, not a missing entry. 0x5A is 64 + 16 + 8 +
  // 2, so pins 1, 3, 4 and 6 are high.
  std::vector<long double> w0;
  for (int ch = 0; ch < 8; ++ch)
    w0.push_back(Input(step, ch));
  EXPECT_EQ(w0, (std::vector<long double>{0, 5, 0, 5, 5, 0, 5, 0})) << "0x5A, pin 0 in bit 0";
  // A pin's last digit counts within its group: IS03 is 24 + 3 = 27.
  EXPECT_EQ(Input(step, 27), 128) << "IS03";
  EXPECT_EQ(Input(step, 32), 1);
  EXPECT_EQ(Input(step, 34), 3);
  EXPECT_EQ(Input(step, 35), -999) << "a short list leaves the pins after it";
  // Component 1 is B. The count and the channel check go together: the one catches a missing pin,
  // the other an entry that belongs to A's part of the line.
  int b_inputs = 0;
  for (const auto& in : step.inputs) {
    if (in.component != 1) continue;
    ++b_inputs;
    EXPECT_TRUE(in.channel == 7 || in.channel == 8 || in.channel == 9 || in.channel == 10 ||
                in.channel == 11 || in.channel == 35)
        << "channel " << in.channel;
  }
  // W1=0x3 in the set assigns all four pins, the two clear bits included, so the sum is 1 + 4 + 1.
  EXPECT_EQ(b_inputs, 6) << "W07, W1's four pins and IS13";
  EXPECT_EQ(s.actions[3].components, std::vector<int>{1}) << "step B steps B alone";
}

// Each command as the action it becomes, after a start that every case may refer to: a board,
// two components on it and a host handle.
TEST(Scenario, BoardsFaultsHandlesSlotsAndExpectations) {
  const std::string start =
      "board 3 plugged\n"
      "component A 3\n"
      "component B 3\n"
      "host opens file F\n";
  const struct {
    const char* command;
    std::function<void(const Action&)> check;
  } cases[] = {
      // The board commands' own reading is virtual-board/client/board_command's; here, that the
      // scenario
      // hands them on.
      {"board 3 port 1 reads 0xC3",
       [](const Action& a) {
         EXPECT_EQ(a.op, Op::kBoard);
         EXPECT_EQ(a.command.kind, emu::BoardCommand::kReadByte);
         EXPECT_EQ(a.command.board, 3);
         EXPECT_EQ(a.command.port, 1);
         EXPECT_EQ(a.command.byte, 0xC3);
       }},
      {"board 3 answers next 4 late by 40 ms",
       [](const Action& a) {
         EXPECT_EQ(a.op, Op::kBoard);
         EXPECT_EQ(a.command.kind, emu::BoardCommand::kLate);
         EXPECT_EQ(a.command.count, 4u);
         EXPECT_EQ(a.command.value, 40u);
       }},
      {"host opens board 3 as G reusing A",
       [](const Action& a) {
         EXPECT_EQ(a.op, Op::kHostOpen);
         EXPECT_EQ(a.board, 3);
         EXPECT_EQ(a.name, "G");
         EXPECT_EQ(a.other, 0) << "reusing A";
       }},
      {"host closes F",
       [](const Action& a) {
         EXPECT_EQ(a.op, Op::kHostClose);
         EXPECT_EQ(a.name, "F");
       }},
      {"slot B DeviceHandle F+4294967296",
       [](const Action& a) {
         EXPECT_EQ(a.op, Op::kSlot);
         EXPECT_EQ(a.component, 1);
         EXPECT_EQ(a.slot, model::kDeviceHandle);
         EXPECT_EQ(a.value.ref, "F");
         EXPECT_EQ(a.value.number, 4294967296.0L);
       }},
      {"slot B 31 -2.5",
       [](const Action& a) {
         EXPECT_EQ(a.slot, 31);
         EXPECT_TRUE(a.value.ref.empty());
         EXPECT_EQ(a.value.number, -2.5L);
       }},
      {"copy A to B",
       [](const Action& a) {
         EXPECT_EQ(a.op, Op::kCopy);
         EXPECT_EQ(a.component, 0);
         EXPECT_EQ(a.other, 1);
       }},
      {"start B", [](const Action& a) { EXPECT_EQ(a.components, std::vector<int>{1}); }},
      {"save areas.txt",
       [](const Action& a) {
         EXPECT_EQ(a.op, Op::kSave);
         EXPECT_EQ(a.file, "areas.txt");
       }},
      {"expect A: R0=0xA5 R1=9 requests 18 faulty 2 took 80 ms",
       [](const Action& a) {
         const refhost::Expectation& e = a.expect;
         EXPECT_EQ(e.kind, refhost::Expectation::kCall);
         EXPECT_EQ(e.component, 0);
         EXPECT_EQ(e.outputs, (std::vector<int>{0xA5, 9}));
         EXPECT_EQ(e.requests, 18);
         EXPECT_EQ(e.faulty, 2);
         EXPECT_EQ(e.took_ms, 80);
       }},
      {"expect handles 1",
       [](const Action& a) {
         EXPECT_EQ(a.expect.kind, refhost::Expectation::kHandles);
         EXPECT_EQ(a.expect.count, 1);
       }},
      {"expect board 3 handles 2",
       [](const Action& a) {
         EXPECT_EQ(a.expect.kind, refhost::Expectation::kBoardHandles);
         EXPECT_EQ(a.expect.board, 3);
         EXPECT_EQ(a.expect.count, 2);
       }},
      {"expect F works",
       [](const Action& a) {
         EXPECT_EQ(a.expect.kind, refhost::Expectation::kWorks);
         EXPECT_EQ(a.expect.handle_name, "F");
       }},
      {"wait 250 ms",
       [](const Action& a) {
         EXPECT_EQ(a.op, Op::kWait);
         EXPECT_EQ(a.ms, 250u);
       }},
  };
  for (const auto& c : cases) {
    refhost::Scenario s;
    std::string error;
    ASSERT_TRUE(Parse(start + c.command + "\n", &s, &error)) << c.command << ": " << error;
    SCOPED_TRACE(c.command);
    EXPECT_EQ(s.actions.back().source, c.command);
    c.check(s.actions.back());
  }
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
      {"component A 0\nboard 1 sings\n", "line 2: expected: board N plugged, board N absent"},
      {"component A 0\nslot A DeviceHandle G+1\n", "line 2: a slot takes a number"},
      {"component A 0\nhost closes F\n", "line 2: no host handle is called F"},
      {"component A 0\nhost opens file A\n", "line 2: a host handle needs a name of its own"},
      {"component A 0\nexpect A: R2=1\n", "line 2: no output group is called R2"},
      {"component A 0\nexpect A: R1=0x10\n", "line 2: R1 takes a whole number from 0 to 15"},
      {"component A 0\nexpect A: took 5\n", "line 2: expected: expect NAME:"},
      {"component A 0\nstart A B\n", "line 2: no component is called B"},
      {"component A 0\nstop now:\n", "line 2: stop takes names only"},
      {"component A 0\nwait 5 s\n", "line 2: expected: wait M ms"},
      {"component A 0\nwait 60001 ms\n", "line 2: wait takes a whole number from 0 to 60000"},
  };
  for (const auto& c : cases) {
    refhost::Scenario s;
    std::string error;
    EXPECT_FALSE(Parse(c.text, &s, &error)) << c.text;
    EXPECT_EQ(error.compare(0, std::string(c.error).size(), c.error), 0)
        << "\"" << c.text << "\" gave: " << error;
  }
}

// Ties the host's default scenario to the same pin map, so that a renamed pin shows up here.
TEST(Scenario, TheBuiltInScenarioReads) {
  refhost::Scenario s;
  std::string error;
  EXPECT_TRUE(Parse(refhost::kDefaultScenario, &s, &error)) << error;
  EXPECT_EQ(s.components.size(), 2u);
}

}  // namespace
