// The reference host's trace: what changed on a component's inputs, what its board received,
// and what its outputs show, as short tokens laid out in an aligned table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/step.h"
#include "tools/refhost/scenario.h"
#include "virtual-board/driver/protocol.h"

namespace refhost {

// The inputs that differ between `before` and `after`: a group whose pins all hold 0.0 or 5.0
// as its bit pattern in hexadecimal (W0=5A), one changed pin by its name (IS03=128), several
// changed levels as a list from pin 0 on (IS1=200,100).
std::vector<std::string> DescribeChanges(const std::vector<PinGroup>& inputs,
                                         const std::vector<std::string>& input_names,
                                         const model::Value* before, const model::Value* after);

// What the trace's marks mean, for the lines above it.
extern const char kLegend[];

// Board requests as the board received them: reg5<-80 (register 5 written with 0x80),
// port0<-5A (port 0 written), port1->0C (port 1 read, with the byte it answered; port1-> alone
// when the answer came back too short to hold it). Writes to consecutive registers share a token
// (reg0..7<-00 20 40 ...). A request that failed ends in '!'.
std::vector<std::string> DescribeRequests(const std::vector<EmuRecord>& records);
std::string DescribeRequest(const uint8_t request[3]);

// A pin value as a person reads it: 2.5, -3, nan, inf.
std::string NumberText(const model::Value& v);

// Each output group's pins as a bit pattern in hexadecimal, pin 0 in the lowest bit.
std::vector<std::string> DescribeOutputs(const std::vector<PinGroup>& outputs,
                                         const model::Value* values);

// "1 step", "2 steps": a count and its noun, which takes an s unless the count is 1.
std::string Counted(int64_t count, const std::string& noun);

// The run's last line: "6 steps, 2 components, 67 requests, 1.40 ms per step; " and either
// "every call as the model predicts" or the number of findings.
std::string Summary(int steps, size_t components, size_t requests, double ms_per_step,
                    int findings);

// Joins tokens into lines of at most `width` characters (a longer token has a line of its own).
std::vector<std::string> Wrap(const std::vector<std::string>& tokens, size_t width);

// A table whose cells may hold several lines, each column padded to its width.
struct Column {
  const char* header;
  size_t width;
  bool right;  // aligned to the right
};

void PrintHeader(const std::vector<Column>& columns);
void PrintRow(const std::vector<Column>& columns,
              const std::vector<std::vector<std::string>>& cells);

}  // namespace refhost
