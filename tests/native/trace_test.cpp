// The reference host's trace, natively: the marks of a request (what the legend above the trace
// explains) and the counts of the last line.
#include "tools/refhost/trace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The port's byte sits in the middle of the answer, so `answer` goes there and the bytes around it
// stay zero.
EmuRecord Request(uint8_t command, uint8_t address, uint8_t value, int32_t status,
                  uint32_t information, uint8_t answer) {
  EmuRecord r = {};
  r.kind = EMU_RECORD_REQUEST;
  r.status = status;
  r.information = information;
  r.request[0] = command;
  r.request[1] = address;
  r.request[2] = value;
  r.response[1] = answer;
  return r;
}

TEST(Trace, RequestsShowTheAnswerAShortAnswerAndAFailure) {
  const int32_t kFailed = static_cast<int32_t>(0xC0000185);  // an I/O device error
  const std::vector<EmuRecord> records = {
      Request(model::kWritePort, 0, 0x5A, 0, 3, 0),
      Request(model::kReadPort, 0, 0x5A, 0, 3, 0x5A),
      Request(model::kReadPort, 1, 0x5A, 0, 1, 0),  // one answer byte: no port byte
      Request(model::kReadPort, 1, 0x5A, kFailed, 0, 0),
      Request(model::kWriteRegister, 3, 0x07, kFailed, 0, 0),
      Request(model::kWriteRegister, 0, 0x01, 0, 3, 0),
      Request(model::kWriteRegister, 1, 0x02, 0, 3, 0),
      Request(model::kWriteRegister, 2, 0x03, 0, 3, 0),
  };
  // A read shows the byte that came back, not the 5A in its request: with one answer byte nothing
  // follows the arrow. The last three writes went through to registers 0, 1 and 2 in a row, so
  // they share one mark; the failed write to register 3 keeps its own.
  EXPECT_EQ(refhost::DescribeRequests(records),
            (std::vector<std::string>{"port0<-5A", "port0->5A", "port1->", "port1->!", "reg3<-07!",
                                      "reg0..2<-01 02 03"}));
}

// Each count picks its own word, and zero takes the plural. Without findings the line ends in a
// sentence instead of a count.
TEST(Trace, TheLastLineCountsOneInTheSingular) {
  const struct {
    int steps;
    size_t components, requests;
    double ms;
    int findings;
    const char* line;
  } cases[] = {
      {1, 1, 1, 0.5, 0,
       "1 step, 1 component, 1 request, 0.50 ms per step; every call as the model predicts"},
      {6, 2, 67, 1.4, 1, "6 steps, 2 components, 67 requests, 1.40 ms per step; 1 finding"},
      {0, 2, 0, 0, 3, "0 steps, 2 components, 0 requests, 0.00 ms per step; 3 findings"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(refhost::Summary(c.steps, c.components, c.requests, c.ms, c.findings), c.line);
}

}  // namespace
