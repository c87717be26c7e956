// The emulated board's rules as the driver compiles them in (virtual-board/driver/board_rules.c):
// what each request answers and does, what each port reads, the faults' countdowns, a plug and a
// reset, and which held requests end when and in what order. Tables of cases, each named.
#include "virtual-board/driver/board_rules.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr uint8_t kRead = EMU_COMMAND_READ_PORT, kWrite = EMU_COMMAND_WRITE_PORT,
                  kRegister = EMU_COMMAND_WRITE_REGISTER;

EmuBoard Fresh() {
  EmuBoard b;
  EmuBoardClear(&b);
  return b;
}

EmuCall Request(uint8_t command, uint8_t address, uint8_t value) {
  EmuCall c = {};
  c.code = EMU_BOARD_REQUEST_CODE;
  c.in_size = c.out_size = 3;
  c.request[0] = command;
  c.request[1] = address;
  c.request[2] = value;
  return c;
}

// A request from its arrival to its end, as the driver carries out one that is not held.
struct Outcome {
  int32_t status;
  uint32_t information;
  uint8_t answer[3];
  uint32_t faults;
  EmuRecord record;
};

Outcome Send(EmuBoard* b, EmuCall c, int live = 1) {
  Outcome o = {};
  const int32_t arrived = EmuArrive(b, &c, live, 1);
  o.status = EmuFinish(b, &c, arrived, live, o.answer, &o.information, &o.record);
  o.faults = c.faults;
  return o;
}

std::string Bytes(const uint8_t* b, int n) {
  std::string text;
  char hex[4];
  for (int i = 0; i < n; ++i) {
    std::snprintf(hex, sizeof hex, "%s%02X", i ? " " : "", b[i]);
    text += hex;
  }
  return text;
}

EmuReadSource FromPort(uint8_t port, std::vector<std::pair<uint8_t, uint8_t>> ops) {
  EmuReadSource s = {};
  s.kind = EMU_READ_PORT;
  s.port = port;
  s.count = static_cast<uint8_t>(ops.size());
  for (size_t i = 0; i < ops.size() && i < EMU_READ_OPS_MAX; ++i) {
    s.ops[i] = ops[i].first;
    s.operands[i] = ops[i].second;
  }
  for (int i = 0; i < 256; ++i)
    s.table[i] = static_cast<uint8_t>(i * 7 + 3);  // a table that is no simple operation
  return s;
}

EmuReadSource Fixed(uint8_t byte) {
  EmuReadSource s = {};
  s.kind = EMU_READ_FIXED;
  s.byte = byte;
  return s;
}

// Requests in order on one board, each with what it answers and what it leaves: the ports loop
// back, registers take their bytes, and what the board does not take is refused and changes
// nothing.
TEST(BoardRules, EachRequestAnswersAndLeavesWhatItSays) {
  const int32_t kRefused = EMU_STATUS_INVALID_PARAMETER;
  const struct {
    const char* name;
    uint8_t request[3];
    int32_t status;
    uint8_t answer[3];  // when it succeeds
    uint8_t latches[2];
    uint32_t written;  // registers written, by bit
    uint32_t requests;
  } steps[] = {
      {"a fresh port reads 00", {kRead, 0, 0x77}, 0, {kRead, 0, 0x77}, {0, 0}, 0, 1},
      {"a write echoes", {kWrite, 0, 0xA5}, 0, {kWrite, 0, 0xA5}, {0xA5, 0}, 0, 2},
      {"port 0 loops back", {kRead, 0, 0x11}, 0, {kRead, 0xA5, 0x11}, {0xA5, 0}, 0, 3},
      {"port 1 is its own", {kRead, 1, 0}, 0, {kRead, 0, 0}, {0xA5, 0}, 0, 4},
      {"write port 1", {kWrite, 1, 0x09}, 0, {kWrite, 1, 0x09}, {0xA5, 0x09}, 0, 5},
      {"port 1 loops back", {kRead, 1, 0}, 0, {kRead, 0x09, 0}, {0xA5, 0x09}, 0, 6},
      {"register 0", {kRegister, 0, 1}, 0, {kRegister, 0, 1}, {0xA5, 0x09}, 1u << 0, 7},
      {"register 11", {kRegister, 11, 2}, 0, {kRegister, 11, 2}, {0xA5, 0x09}, 0x801, 8},
      {"register 16", {kRegister, 16, 3}, 0, {kRegister, 16, 3}, {0xA5, 0x09}, 0x10801, 9},
      {"register 17", {kRegister, 17, 4}, 0, {kRegister, 17, 4}, {0xA5, 0x09}, 0x30801, 10},
      {"registers leave the ports", {kRead, 0, 0}, 0, {kRead, 0xA5, 0}, {0xA5, 0x09}, 0x30801, 11},
      {"read port 2", {kRead, 2, 0}, kRefused, {}, {0xA5, 0x09}, 0x30801, 11},
      {"write port 2", {kWrite, 2, 1}, kRefused, {}, {0xA5, 0x09}, 0x30801, 11},
      {"write port 255", {kWrite, 255, 1}, kRefused, {}, {0xA5, 0x09}, 0x30801, 11},
      {"register 12", {kRegister, 12, 1}, kRefused, {}, {0xA5, 0x09}, 0x30801, 11},
      {"register 15", {kRegister, 15, 1}, kRefused, {}, {0xA5, 0x09}, 0x30801, 11},
      {"register 18", {kRegister, 18, 1}, kRefused, {}, {0xA5, 0x09}, 0x30801, 11},
      {"command 22", {22, 0, 1}, kRefused, {}, {0xA5, 0x09}, 0x30801, 11},
      {"command 0", {0, 0, 0}, kRefused, {}, {0xA5, 0x09}, 0x30801, 11},
  };
  EmuBoard b = Fresh();
  for (const auto& s : steps) {
    const Outcome o = Send(&b, Request(s.request[0], s.request[1], s.request[2]));
    EXPECT_EQ(o.status, s.status) << s.name;
    EXPECT_EQ(o.information, s.status ? 0u : 3u) << s.name;
    if (!s.status) {
      EXPECT_EQ(Bytes(o.answer, 3), Bytes(s.answer, 3)) << s.name;
    }
    EXPECT_EQ(Bytes(o.record.response, 3), s.status ? "00 00 00" : Bytes(s.answer, 3)) << s.name;
    EXPECT_EQ(Bytes(o.record.request, 3), Bytes(s.request, 3)) << s.name;
    EXPECT_EQ(o.record.status, s.status) << s.name;
    EXPECT_EQ(Bytes(b.latches, 2), Bytes(s.latches, 2)) << s.name;
    EXPECT_EQ(b.registers_written, s.written) << s.name;
    EXPECT_EQ(b.requests, s.requests) << s.name;
  }
  EXPECT_EQ(b.registers[0], 1);
  EXPECT_EQ(b.registers[11], 2);
  EXPECT_EQ(b.registers[16], 3);
  EXPECT_EQ(b.registers[17], 4);
}

// What the driver refuses before any bytes are looked at: a handle that no longer reaches the
// board, another control code, other sizes. None of them counts down an armed fault.
TEST(BoardRules, RefusesWhatIsNoRequestBeforeTheFaultsCountIt) {
  const struct {
    const char* name;
    uint32_t code, in_size, out_size;
    int live, buffer;
    int32_t status;
  } cases[] = {
      {"a dead handle", 4, 3, 3, 0, 1, EMU_STATUS_DEVICE_NOT_CONNECTED},
      {"control code 5", 5, 3, 3, 1, 1, EMU_STATUS_INVALID_DEVICE_REQUEST},
      {"control code 0", 0, 3, 3, 1, 1, EMU_STATUS_INVALID_DEVICE_REQUEST},
      {"input of 2", 4, 2, 3, 1, 1, EMU_STATUS_INVALID_PARAMETER},
      {"input of 4", 4, 4, 3, 1, 1, EMU_STATUS_INVALID_PARAMETER},
      {"output of 2", 4, 3, 2, 1, 1, EMU_STATUS_INVALID_PARAMETER},
      {"no buffer", 4, 3, 3, 1, 0, EMU_STATUS_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    EmuBoard b = Fresh();
    const EmuFaultArg fail = {0, EMU_FAULT_FAIL, 1, 0};
    ASSERT_EQ(EmuSetFault(&b, &fail), EMU_STATUS_SUCCESS);
    EmuCall call = Request(kWrite, 0, 0x42);
    call.code = c.code;
    call.in_size = c.in_size;
    call.out_size = c.out_size;
    const int32_t arrived = EmuArrive(&b, &call, c.live, c.buffer);
    EXPECT_EQ(arrived, c.status) << c.name;
    uint8_t answer[3];
    uint32_t information = 7;
    EmuRecord r = {};
    EXPECT_EQ(EmuFinish(&b, &call, arrived, c.live, answer, &information, &r), c.status) << c.name;
    EXPECT_EQ(information, 0u) << c.name;
    EXPECT_EQ(r.faults, 0) << c.name;
    EXPECT_EQ(b.fail_left, 1u) << c.name << ": the fault counted it";
    EXPECT_EQ(b.latches[0], 0) << c.name;
    EXPECT_EQ(b.requests, 0u) << c.name;
  }
}

// Each kind of fault affects exactly the next `count` well-formed requests, with its own
// effect, and several kinds armed at once count down each on its own.
TEST(BoardRules, EachFaultCountsDownItsRequestsAndSeveralCountApart) {
  struct Arm {
    uint32_t kind, count, value;
  };
  struct Want {
    int32_t status;
    uint32_t information;
    uint32_t faults;
    bool takes_effect;
    uint32_t delay_ms;
  };
  const int32_t kTimeout = static_cast<int32_t>(0xC00000B5u);
  const struct {
    const char* name;
    std::vector<Arm> arms;
    std::vector<Want> requests;  // in order, then the board answers plainly again
  } cases[] = {
      {"fail 2",
       {{EMU_FAULT_FAIL, 2, 0}},
       {{EMU_STATUS_IO_DEVICE_ERROR, 0, EMU_FAULT_FAIL, false, 0},
        {EMU_STATUS_IO_DEVICE_ERROR, 0, EMU_FAULT_FAIL, false, 0}}},
      {"fail with a status of its own",
       {{EMU_FAULT_FAIL, 1, static_cast<uint32_t>(kTimeout)}},
       {{kTimeout, 0, EMU_FAULT_FAIL, false, 0}}},
      {"short to 0 bytes", {{EMU_FAULT_SHORT, 1, 0}}, {{0, 0, EMU_FAULT_SHORT, true, 0}}},
      {"short to 1 byte",
       {{EMU_FAULT_SHORT, 2, 1}},
       {{0, 1, EMU_FAULT_SHORT, true, 0}, {0, 1, EMU_FAULT_SHORT, true, 0}}},
      {"short to 2 bytes", {{EMU_FAULT_SHORT, 1, 2}}, {{0, 2, EMU_FAULT_SHORT, true, 0}}},
      {"late 2 by 40 ms",
       {{EMU_FAULT_LATE, 2, 40}},
       {{0, 3, EMU_FAULT_LATE, true, 40}, {0, 3, EMU_FAULT_LATE, true, 40}}},
      {"fail 1, short 3, late 2 at once",
       {{EMU_FAULT_FAIL, 1, 0}, {EMU_FAULT_SHORT, 3, 1}, {EMU_FAULT_LATE, 2, 5}},
       {{EMU_STATUS_IO_DEVICE_ERROR, 0, EMU_FAULT_FAIL | EMU_FAULT_SHORT | EMU_FAULT_LATE, false,
         5},
        {0, 1, EMU_FAULT_SHORT | EMU_FAULT_LATE, true, 5},
        {0, 1, EMU_FAULT_SHORT, true, 0}}},
      {"armed again: the last count holds",
       {{EMU_FAULT_FAIL, 5, 0}, {EMU_FAULT_FAIL, 1, 0}},
       {{EMU_STATUS_IO_DEVICE_ERROR, 0, EMU_FAULT_FAIL, false, 0}}},
      {"disarmed", {{EMU_FAULT_SHORT, 4, 1}, {EMU_FAULT_SHORT, 0, 0}}, {}},
  };
  for (const auto& c : cases) {
    EmuBoard b = Fresh();
    for (const Arm& a : c.arms) {
      const EmuFaultArg f = {0, a.kind, a.count, a.value};
      ASSERT_EQ(EmuSetFault(&b, &f), EMU_STATUS_SUCCESS) << c.name;
    }
    uint8_t latch = 0;
    for (size_t i = 0; i <= c.requests.size(); ++i) {
      const bool plain = i == c.requests.size();
      const Want w = plain ? Want{0, 3, 0, true, 0} : c.requests[i];
      const uint8_t value = static_cast<uint8_t>(0x10 + i);
      EmuCall call = Request(kWrite, 0, value);
      ASSERT_EQ(EmuArrive(&b, &call, 1, 1), EMU_STATUS_SUCCESS) << c.name << ", request " << i;
      EXPECT_EQ(call.faults, w.faults) << c.name << ", request " << i;
      EXPECT_EQ(call.delay_ms, w.delay_ms) << c.name << ", request " << i;
      uint8_t answer[3];
      uint32_t information = 0;
      EmuRecord r = {};
      const int32_t status = EmuFinish(&b, &call, EMU_STATUS_SUCCESS, 1, answer, &information, &r);
      EXPECT_EQ(status, w.status) << c.name << ", request " << i;
      EXPECT_EQ(information, w.information) << c.name << ", request " << i;
      EXPECT_EQ(r.faults, w.faults) << c.name << ", request " << i;
      EXPECT_EQ(r.information, w.information) << c.name << ", request " << i;
      uint8_t logged[3] = {kWrite, 0, value};  // as far as the answer goes, then 0
      for (uint32_t k = w.information; k < 3; ++k)
        logged[k] = 0;
      EXPECT_EQ(Bytes(r.response, 3), Bytes(logged, 3))
          << c.name << ", request " << i << ": only the bytes answered are logged";
      if (w.takes_effect) latch = value;
      EXPECT_EQ(b.latches[0], latch) << c.name << ", request " << i;
    }
    EXPECT_EQ(b.fail_left + b.short_left + b.late_left, 0u) << c.name << ": faults left";
  }
}

// What a fault may be armed with: an error status, at most 2 bytes, a bounded hold; a count
// of 0 disarms whatever the value.
TEST(BoardRules, FaultsAreArmedOnlyWithWhatTheyCanDo) {
  const struct {
    const char* name;
    EmuFaultArg f;
    bool taken;
  } cases[] = {
      {"fail with an error", {0, EMU_FAULT_FAIL, 1, 0xC00000B5u}, true},
      {"fail with 0: the device error", {0, EMU_FAULT_FAIL, 1, 0}, true},
      {"fail with a success", {0, EMU_FAULT_FAIL, 1, 1}, false},
      {"fail with STATUS_PENDING", {0, EMU_FAULT_FAIL, 1, 0x103}, false},
      {"fail with an informational status", {0, EMU_FAULT_FAIL, 1, 0x40000001u}, false},
      {"fail with a warning", {0, EMU_FAULT_FAIL, 1, 0x80000005u}, false},
      {"fail disarmed with a warning", {0, EMU_FAULT_FAIL, 0, 0x80000005u}, true},
      {"short to 2", {0, EMU_FAULT_SHORT, 1, 2}, true},
      {"short to 3", {0, EMU_FAULT_SHORT, 1, 3}, false},
      {"short disarmed with 3", {0, EMU_FAULT_SHORT, 0, 3}, true},
      {"late by 0 ms", {0, EMU_FAULT_LATE, 1, 0}, false},
      {"late by the most", {0, EMU_FAULT_LATE, 1, EMU_LATE_MAX_MS}, true},
      {"late by one more", {0, EMU_FAULT_LATE, 1, EMU_LATE_MAX_MS + 1}, false},
      {"late by the most in all", {0, EMU_FAULT_LATE, 10, EMU_LATE_MAX_MS}, true},
      {"late by more in all", {0, EMU_FAULT_LATE, 11, EMU_LATE_MAX_MS}, false},
      {"late past 2^32 ms in all", {0, EMU_FAULT_LATE, 71583, EMU_LATE_MAX_MS}, false},
      {"late 2^32 - 1 times", {0, EMU_FAULT_LATE, 0xFFFFFFFFu, 2}, false},
      {"late disarmed with 0 ms", {0, EMU_FAULT_LATE, 0, 0}, true},
      {"a kind that is none", {0, 3, 1, 0}, false},
  };
  for (const auto& c : cases) {
    EmuBoard b = Fresh();
    EXPECT_EQ(EmuSetFault(&b, &c.f) == EMU_STATUS_SUCCESS, c.taken) << c.name;
    if (!c.taken) {
      EXPECT_EQ(b.fail_left + b.short_left + b.late_left, 0u) << c.name << ": armed anyway";
    } else if (!c.f.count) {
      EXPECT_EQ(b.fail_status + b.short_length + b.late_ms, 0u) << c.name << ": a value kept";
    }
  }
}

// Plugged again, a board is one just attached: nothing the host wrote is there, while what its
// ports read, its faults and its count of requests stay. A reset takes everything.
TEST(BoardRules, APlugForgetsWhatTheHostWroteAndAResetEverything) {
  EmuBoard b = Fresh();
  Send(&b, Request(kWrite, 0, 0x5A));
  Send(&b, Request(kWrite, 1, 0x0C));
  Send(&b, Request(kRegister, 5, 0x80));
  Send(&b, Request(kRegister, 17, 0x01));
  const EmuReadSource fixed = Fixed(0xA5);
  ASSERT_EQ(EmuSetSource(&b, 1, &fixed), EMU_STATUS_SUCCESS);
  const EmuFaultArg late = {0, EMU_FAULT_LATE, 3, 20};
  ASSERT_EQ(EmuSetFault(&b, &late), EMU_STATUS_SUCCESS);

  EmuBoardPlugged(&b);
  EXPECT_EQ(Bytes(b.latches, 2), "00 00");
  EXPECT_EQ(b.registers[5], 0);
  EXPECT_EQ(b.registers[17], 0);
  EXPECT_EQ(b.registers_written, 0u);
  EXPECT_EQ(b.sources[1].kind, EMU_READ_FIXED);
  EXPECT_EQ(b.sources[1].byte, 0xA5);
  EXPECT_EQ(b.late_left, 3u);
  EXPECT_EQ(b.requests, 4u);
  EmuBoardState s;
  EmuBoardStateOf(&b, &s);
  EXPECT_EQ(s.requests, 4u);
  EXPECT_EQ(s.sources[1].byte, 0xA5);
  EXPECT_EQ(s.late_left, 3u);
  EXPECT_EQ(s.late_ms, 20u);

  EmuBoardClear(&b);
  EmuBoardStateOf(&b, &s);
  const EmuBoardState zero = {};
  EXPECT_EQ(Bytes(reinterpret_cast<const uint8_t*>(&s), sizeof s),
            Bytes(reinterpret_cast<const uint8_t*>(&zero), sizeof zero));
}

// What a read answers by each kind of source and each operation, on latches 5A (port 0) and
// 0C (port 1).
TEST(BoardRules, APortReadsByItsSource) {
  using Op = std::pair<uint8_t, uint8_t>;
  const struct {
    const char* name;
    EmuReadSource source;
    uint32_t port;  // the port read
    uint8_t reads;
  } cases[] = {
      {"loop back, port 0", EmuReadSource{}, 0, 0x5A},
      {"loop back, port 1", EmuReadSource{}, 1, 0x0C},
      {"a fixed byte", Fixed(0xA5), 0, 0xA5},
      {"a wire from the other port", FromPort(1, {}), 0, 0x0C},
      {"a wire from port 0 to port 1", FromPort(0, {}), 1, 0x5A},
      {"a port from itself", FromPort(1, {}), 1, 0x0C},
      {"inverted", FromPort(0, {Op{EMU_OP_INVERT, 0}}), 1, 0xA5},
      {"masked with 0F", FromPort(0, {Op{EMU_OP_AND, 0x0F}}), 1, 0x0A},
      {"masked with F0", FromPort(0, {Op{EMU_OP_AND, 0xF0}}), 1, 0x50},
      {"xor 55", FromPort(0, {Op{EMU_OP_XOR, 0x55}}), 1, 0x0F},
      {"shifted left by 1", FromPort(0, {Op{EMU_OP_SHIFT_LEFT, 1}}), 1, 0xB4},
      {"shifted left by 7: the byte kept", FromPort(0, {Op{EMU_OP_SHIFT_LEFT, 7}}), 1, 0x00},
      {"shifted left by 4", FromPort(1, {Op{EMU_OP_SHIFT_LEFT, 4}}), 0, 0xC0},
      {"shifted right by 4", FromPort(0, {Op{EMU_OP_SHIFT_RIGHT, 4}}), 1, 0x05},
      {"shifted right by 1", FromPort(0, {Op{EMU_OP_SHIFT_RIGHT, 1}}), 1, 0x2D},
      {"plus 1", FromPort(0, {Op{EMU_OP_PLUS, 1}}), 1, 0x5B},
      {"plus 255: modulo 256", FromPort(0, {Op{EMU_OP_PLUS, 255}}), 1, 0x59},
      {"minus 1", FromPort(1, {Op{EMU_OP_MINUS, 1}}), 0, 0x0B},
      {"minus 13: modulo 256", FromPort(1, {Op{EMU_OP_MINUS, 13}}), 0, 0xFF},
      {"through a table", FromPort(0, {Op{EMU_OP_TABLE, 0}}), 1,
       static_cast<uint8_t>(0x5A * 7 + 3)},
      {"through a table from byte 0C", FromPort(1, {Op{EMU_OP_TABLE, 0}}), 1,
       static_cast<uint8_t>(0x0C * 7 + 3)},
      {"shifted right by 4, masked with 03",
       FromPort(0, {Op{EMU_OP_SHIFT_RIGHT, 4}, Op{EMU_OP_AND, 0x03}}), 1, 0x01},
      {"masked with 03, shifted right by 4: in order",
       FromPort(0, {Op{EMU_OP_AND, 0x03}, Op{EMU_OP_SHIFT_RIGHT, 4}}), 1, 0x00},
      {"four operations",
       FromPort(0, {Op{EMU_OP_INVERT, 0}, Op{EMU_OP_XOR, 0xFF}, Op{EMU_OP_PLUS, 6},
                    Op{EMU_OP_TABLE, 0}}),
       1, static_cast<uint8_t>(0x60 * 7 + 3)},
  };
  for (const auto& c : cases) {
    EmuBoard b = Fresh();
    b.latches[0] = 0x5A;
    b.latches[1] = 0x0C;
    ASSERT_EQ(EmuSetSource(&b, c.port, &c.source), EMU_STATUS_SUCCESS) << c.name;
    char want[8];
    std::snprintf(want, sizeof want, "%02X", c.reads);
    const Outcome o = Send(&b, Request(kRead, static_cast<uint8_t>(c.port), 0));
    EXPECT_EQ(Bytes(&o.answer[1], 1), want) << c.name;
    EXPECT_EQ(Bytes(&o.record.response[1], 1), want) << c.name;
    const uint8_t other = EmuPortReads(b.sources, b.latches, c.port ^ 1);
    EXPECT_EQ(other, b.latches[c.port ^ 1]) << c.name << ": the other port loops back still";
  }
}

// A read sees the write just before it, on the same board, through every kind of source.
TEST(BoardRules, AReadSeesTheWriteBeforeIt) {
  using Op = std::pair<uint8_t, uint8_t>;
  const struct {
    const char* name;
    EmuReadSource source;  // what port 1 reads
    uint8_t reads[3];      // after writing 00, 5A and FF to port 0
  } cases[] = {
      {"a wire", FromPort(0, {}), {0x00, 0x5A, 0xFF}},
      {"inverted", FromPort(0, {Op{EMU_OP_INVERT, 0}}), {0xFF, 0xA5, 0x00}},
      {"a table",
       FromPort(0, {Op{EMU_OP_TABLE, 0}}),
       {0x03, static_cast<uint8_t>(0x5A * 7 + 3), static_cast<uint8_t>(0xFF * 7 + 3)}},
  };
  for (const auto& c : cases) {
    EmuBoard b = Fresh();
    ASSERT_EQ(EmuSetSource(&b, 1, &c.source), EMU_STATUS_SUCCESS) << c.name;
    const uint8_t written[3] = {0x00, 0x5A, 0xFF};
    for (int i = 0; i < 3; ++i) {
      Send(&b, Request(kWrite, 0, written[i]));
      EXPECT_EQ(Send(&b, Request(kRead, 1, 0)).answer[1], c.reads[i])
          << c.name << ", after " << Bytes(&written[i], 1);
    }
  }
}

// Sources the driver refuses, and what a board keeps of one it takes.
TEST(BoardRules, TakesOnlySourcesItCanCarryOut) {
  using Op = std::pair<uint8_t, uint8_t>;
  EmuReadSource unknown_kind = Fixed(1);
  unknown_kind.kind = 3;
  EmuReadSource from_port_2 = FromPort(2, {});
  EmuReadSource five_ops = FromPort(0, {});
  five_ops.count = 5;
  EmuReadSource two_tables = FromPort(0, {Op{EMU_OP_TABLE, 0}, Op{EMU_OP_TABLE, 0}});
  const struct {
    const char* name;
    EmuReadSource source;
    uint32_t port;
    bool taken;
  } cases[] = {
      {"loop back", EmuReadSource{}, 0, true},
      {"a fixed byte", Fixed(0xFF), 1, true},
      {"port 2 set", Fixed(1), 2, false},
      {"a kind that is none", unknown_kind, 0, false},
      {"from port 2", from_port_2, 0, false},
      {"five operations", five_ops, 0, false},
      {"four operations", FromPort(0, {Op{1, 0}, Op{2, 1}, Op{3, 1}, Op{6, 1}}), 0, true},
      {"operation 0", FromPort(0, {Op{0, 0}}), 0, false},
      {"operation 9", FromPort(0, {Op{9, 0}}), 0, false},
      {"shifted left by 0", FromPort(0, {Op{EMU_OP_SHIFT_LEFT, 0}}), 0, false},
      {"shifted left by 7", FromPort(0, {Op{EMU_OP_SHIFT_LEFT, 7}}), 0, true},
      {"shifted right by 8", FromPort(0, {Op{EMU_OP_SHIFT_RIGHT, 8}}), 0, false},
      {"plus 0", FromPort(0, {Op{EMU_OP_PLUS, 0}}), 0, false},
      {"minus 0", FromPort(0, {Op{EMU_OP_MINUS, 0}}), 0, false},
      {"minus 255", FromPort(0, {Op{EMU_OP_MINUS, 255}}), 0, true},
      {"masked with 0", FromPort(0, {Op{EMU_OP_AND, 0}}), 0, true},
      {"two tables", two_tables, 0, false},
  };
  for (const auto& c : cases) {
    EmuBoard b = Fresh();
    const EmuReadSource before = b.sources[0];
    EXPECT_EQ(EmuSetSource(&b, c.port, &c.source) == EMU_STATUS_SUCCESS, c.taken) << c.name;
    if (!c.taken) {
      EXPECT_EQ(b.sources[0].kind, before.kind) << c.name << ": changed anyway";
    }
  }
  // Kept: what the kind uses, nothing else, so that the board says back just what it reads.
  EmuReadSource fixed = Fixed(0x3C);
  fixed.port = 1;
  fixed.count = 2;
  fixed.table[9] = 9;
  EmuBoard b = Fresh();
  ASSERT_EQ(EmuSetSource(&b, 0, &fixed), EMU_STATUS_SUCCESS);
  EXPECT_EQ(b.sources[0].port + b.sources[0].count + b.sources[0].table[9], 0);
  EmuReadSource wire = FromPort(1, {Op{EMU_OP_INVERT, 7}, Op{EMU_OP_PLUS, 2}});
  ASSERT_EQ(EmuSetSource(&b, 1, &wire), EMU_STATUS_SUCCESS);
  EXPECT_EQ(b.sources[1].operands[0], 0) << "an inversion keeps no operand";
  EXPECT_EQ(b.sources[1].operands[1], 2);
  EXPECT_EQ(b.sources[1].table[9], 0) << "a table kept without an operation that reads it";
}

// A request held by a late fault is carried out when it ends: on a board that is still there as
// it would have been at once, on one pulled meanwhile as not connected, and cancelled with no
// effect.
TEST(BoardRules, AHeldRequestEndsAsItsBoardAndItsCallerLeaveIt) {
  const struct {
    const char* name;
    int32_t ending;  // what the driver ends it with
    int live;
    int32_t status;
    uint8_t latch;
  } cases[] = {
      {"carried out", EMU_STATUS_SUCCESS, 1, EMU_STATUS_SUCCESS, 0x77},
      {"its board pulled", EMU_STATUS_SUCCESS, 0, EMU_STATUS_DEVICE_NOT_CONNECTED, 0},
      {"cancelled", EMU_STATUS_CANCELLED, 1, EMU_STATUS_CANCELLED, 0},
  };
  for (const auto& c : cases) {
    EmuBoard b = Fresh();
    const EmuFaultArg late = {0, EMU_FAULT_LATE, 1, 100};
    ASSERT_EQ(EmuSetFault(&b, &late), EMU_STATUS_SUCCESS);
    EmuCall call = Request(kWrite, 0, 0x77);
    ASSERT_EQ(EmuArrive(&b, &call, 1, 1), EMU_STATUS_SUCCESS);
    uint8_t answer[3];
    uint32_t information = 0;
    EmuRecord r = {};
    EXPECT_EQ(EmuFinish(&b, &call, c.ending, c.live, answer, &information, &r), c.status) << c.name;
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.faults, EMU_FAULT_LATE) << c.name;
    EXPECT_EQ(information, c.status ? 0u : 3u) << c.name;
    EXPECT_EQ(b.latches[0], c.latch) << c.name;
    EXPECT_EQ(b.requests, c.status ? 0u : 1u) << c.name;
  }
}

// --- held requests: which end when, and in what order

struct Held {
  uint32_t board;
  int file;         // which handle, 1 or 2
  uint64_t due_ms;  // on the monotonic count
};

int files[3];  // the handles: only their addresses count

// The table as the driver fills it, the requests held in the order given.
std::vector<EmuHeld> Table(const std::vector<Held>& requests, uint64_t* holds) {
  std::vector<EmuHeld> held(EMU_HELD_CAPACITY);
  static int irps[EMU_HELD_CAPACITY];
  for (size_t i = 0; i < requests.size(); ++i) {
    EmuCall c = Request(kWrite, 0, static_cast<uint8_t>(i));
    c.board = requests[i].board;
    c.start = 1000 * 10000;  // each held from 1 s on, for as long as it is due after
    c.delay_ms = static_cast<uint32_t>(requests[i].due_ms - 1000);
    EXPECT_EQ(EmuHold(held.data(), holds, &irps[i], &files[requests[i].file], &c),
              static_cast<int>(i));
  }
  return held;
}

// Which requests end, and in what order: those due, and those released or whose handle closes
// at once. They end when they were due or now, whichever came first, and together in the order
// they came, also where a later one was due sooner; so requests that fall due together while the
// driver's thread wakes late end in the order they were due.
TEST(BoardRules, HeldRequestsEndInTheOrderTheyEndAndCameIn) {
  const struct {
    const char* name;
    std::vector<Held> held;  // in the order they came
    uint64_t now_ms;
    uint32_t release;        // a board, EMU_ALL_BOARDS or EMU_NO_BOARD
    int closing;             // the handle closing, or 0
    std::vector<int> order;  // the requests that end, by the order they came in
  } cases[] = {
      {"none due yet", {{0, 1, 3000}, {0, 1, 2000}}, 1500, EMU_NO_BOARD, 0, {}},
      {"the one due", {{0, 1, 3000}, {0, 1, 2000}}, 2000, EMU_NO_BOARD, 0, {1}},
      {"due together, woken late: in the order they were due",
       {{0, 1, 3000}, {0, 1, 2000}, {0, 1, 2500}},
       4000,
       EMU_NO_BOARD,
       0,
       {1, 2, 0}},
      {"due at the same time: in the order they came",
       {{0, 1, 2000}, {1, 2, 2000}, {0, 2, 2000}},
       2000,
       EMU_NO_BOARD,
       0,
       {0, 1, 2}},
      {"released together: in the order they came, though the last was due first",
       {{0, 1, 6000}, {0, 1, 5900}, {0, 1, 5800}},
       2000,
       0,
       0,
       {0, 1, 2}},
      {"a release takes its board's alone",
       {{0, 1, 6000}, {1, 1, 5000}, {0, 2, 7000}},
       2000,
       0,
       0,
       {0, 2}},
      {"a reset takes every board's",
       {{0, 1, 6000}, {1, 1, 5000}, {3, 2, 7000}},
       2000,
       EMU_ALL_BOARDS,
       0,
       {0, 1, 2}},
      {"due ones before those released now",
       {{0, 1, 6000}, {1, 1, 1500}, {0, 1, 5000}},
       2000,
       0,
       0,
       {1, 0, 2}},
      {"a closing handle's alone",
       {{0, 1, 6000}, {0, 2, 5000}, {0, 1, 7000}},
       2000,
       EMU_NO_BOARD,
       1,
       {0, 2}},
  };
  for (const auto& c : cases) {
    uint64_t holds = 0;
    std::vector<EmuHeld> held = Table(c.held, &holds);
    const uint64_t now = c.now_ms * 10000;
    std::vector<uint32_t> slots;
    for (uint32_t i = 0; i < EMU_HELD_CAPACITY; ++i) {
      if (EmuHeldEnds(&held[i], now, c.release, c.closing ? &files[c.closing] : nullptr)) {
        slots.push_back(i);
      }
    }
    EmuEndingOrder(held.data(), now, slots.data(), static_cast<uint32_t>(slots.size()));
    std::vector<int> order;
    for (uint32_t s : slots)
      order.push_back(static_cast<int>(held[s].arrival - 1));
    EXPECT_EQ(order, c.order) << c.name;
  }
}

TEST(BoardRules, TheHeldTableSaysWhatItHoldsAndWhenItIsNextDue) {
  uint64_t holds = 0;
  std::vector<EmuHeld> held = Table({{0, 1, 3000}, {2, 1, 1200}, {0, 2, 2000}}, &holds);
  EXPECT_EQ(EmuHeldOn(held.data(), 0), 2u);
  EXPECT_EQ(EmuHeldOn(held.data(), 2), 1u);
  EXPECT_EQ(EmuHeldOn(held.data(), 1), 0u);
  EXPECT_EQ(EmuNextDue(held.data()), 1200u * 10000);
  held[1].irp = nullptr;  // completed
  EXPECT_EQ(EmuNextDue(held.data()), 2000u * 10000);
  EXPECT_EQ(EmuHeldOn(held.data(), 2), 0u);
  for (EmuHeld& h : held)
    h.irp = nullptr;
  EXPECT_EQ(EmuNextDue(held.data()), 0u) << "nothing held";
  // Full: one more is refused.
  static int irp;
  EmuCall c = Request(kWrite, 0, 0);
  for (uint32_t i = 0; i < EMU_HELD_CAPACITY; ++i)
    ASSERT_GE(EmuHold(held.data(), &holds, &irp, nullptr, &c), 0) << i;
  EXPECT_EQ(EmuHold(held.data(), &holds, &irp, nullptr, &c), -1);
}

}  // namespace
