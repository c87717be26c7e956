// What each board command asks of the driver: the control calls, their codes and the fields of
// what they send, command by command. A command mapped to the wrong call, board, port or value
// fails here, long before a Wine session would show it.
#include "virtual-board/client/control_calls.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A call as its fields: the code, then the argument's 32-bit words in order; a port's read
// source after the board and the port as its fields (kind, byte, port, then each operation and
// its operand), without its table.
struct Fields {
  uint32_t code;
  std::vector<uint32_t> words;
};

Fields Of(const emu::ControlCall& call) {
  Fields f = {call.code, {}};
  if (call.code == EMU_IOCTL_SET_PORT_READ && call.size == sizeof(EmuSourceArg)) {
    EmuSourceArg a;
    std::memcpy(&a, call.in, sizeof a);
    f.words = {a.board, a.port, a.source.kind, a.source.byte, a.source.port};
    for (int i = 0; i < a.source.count; ++i) {
      f.words.push_back(a.source.ops[i]);
      f.words.push_back(a.source.operands[i]);
    }
    return f;
  }
  f.words.resize(call.size / 4);
  std::memcpy(f.words.data(), call.in, f.words.size() * 4);
  return f;
}

std::string Text(const Fields& f) {
  std::ostringstream out;
  out << std::hex << "code " << f.code << " [";
  for (uint32_t w : f.words)
    out << " " << w;
  return out.str() + " ]";
}

emu::BoardCommand Command(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;)
    words.push_back(w);
  emu::BoardCommand c;
  std::string error;
  EXPECT_TRUE(emu::ParseBoardCommand(words, &c, &error)) << line << ": " << error;
  return c;
}

TEST(ControlCalls, EachBoardCommandAsksTheDriverForWhatItSays) {
  // Board arguments: board. Sources: board, port, kind, byte, port read, then each operation
  // and its operand. Faults: board, kind, count, value.
  const struct {
    const char* line;
    std::vector<Fields> calls;
  } cases[] = {
      {"board 3 plugged", {{EMU_IOCTL_PLUG, {3}}}},
      {"board 15 absent", {{EMU_IOCTL_UNPLUG, {15}}}},
      {"board 2 port 1 reads 0xA5", {{EMU_IOCTL_SET_PORT_READ, {2, 1, EMU_READ_FIXED, 0xA5, 0}}}},
      {"board 2 port 0 reads 0", {{EMU_IOCTL_SET_PORT_READ, {2, 0, EMU_READ_FIXED, 0, 0}}}},
      {"board 4 port 1 loops back", {{EMU_IOCTL_SET_PORT_READ, {4, 1, EMU_READ_LOOP_BACK, 0, 0}}}},
      {"board 1 port 0 reads port 1", {{EMU_IOCTL_SET_PORT_READ, {1, 0, EMU_READ_PORT, 0, 1}}}},
      {"board 9 port 1 reads port 0 shifted right by 4 masked with 0x0F",
       {{EMU_IOCTL_SET_PORT_READ,
         {9, 1, EMU_READ_PORT, 0, 0, EMU_OP_SHIFT_RIGHT, 4, EMU_OP_AND, 0x0F}}}},
      // Until its table is read, a command that reads through one asks nothing.
      {"board 9 port 1 reads port 0 through decoder.txt", {}},
      {"board 5 fails next 7", {{EMU_IOCTL_SET_FAULT, {5, EMU_FAULT_FAIL, 7, 0}}}},
      {"board 6 answers next 3 with 1 bytes", {{EMU_IOCTL_SET_FAULT, {6, EMU_FAULT_SHORT, 3, 1}}}},
      {"board 7 answers next 2 late by 50 ms", {{EMU_IOCTL_SET_FAULT, {7, EMU_FAULT_LATE, 2, 50}}}},
  };
  for (const auto& c : cases) {
    std::vector<emu::ControlCall> got = emu::CallsFor(Command(c.line));
    ASSERT_EQ(got.size(), c.calls.size()) << c.line;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(Text(Of(got[i])), Text(c.calls[i])) << c.line << ", call " << i;
    }
  }
}

// A table goes to the driver whole, as it was read.
TEST(ControlCalls, ATableGoesToTheDriverAsItWasRead) {
  emu::BoardCommand c = Command("board 2 port 0 reads port 1 xor 0x0F through t.txt");
  std::string text, error;
  for (int i = 0; i < 256; ++i)
    text += std::to_string((i * 37 + 11) % 256) + " ";
  ASSERT_TRUE(emu::TakeTable(text, &c, &error)) << error;
  const std::vector<emu::ControlCall> calls = emu::CallsFor(c);
  ASSERT_EQ(calls.size(), 1u);
  EmuSourceArg a;
  std::memcpy(&a, calls[0].in, sizeof a);
  for (int i = 0; i < 256; ++i)
    ASSERT_EQ(a.source.table[i], (i * 37 + 11) % 256) << "byte " << i;
  EXPECT_EQ(a.source.ops[1], EMU_OP_TABLE);
}

TEST(ControlCalls, SendExactlyTheArgumentTheDriverReads) {
  EXPECT_EQ(emu::PlugCall(0).size, sizeof(EmuBoardArg));
  EXPECT_EQ(emu::UnplugCall(0).size, sizeof(EmuBoardArg));
  EXPECT_EQ(emu::SourceCall(0, 0, emu::LoopBackSource()).size, sizeof(EmuSourceArg));
  EXPECT_EQ(emu::FaultCall(0, EMU_FAULT_FAIL, 0, 0).size, sizeof(EmuFaultArg));
}

}  // namespace
