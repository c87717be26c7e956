/*
 * Turns pin values and request records into short text tokens and prints them as a table. The
 * Describe functions each return a list of tokens, Wrap can pack such a list into lines, and
 * PrintRow takes a list of lines as one cell. Pin groups supply the offsets into the value arrays,
 * so those arrays must cover every channel the groups name. Nothing is kept between calls, and
 * only PrintHeader and PrintRow write to standard output.
 */
#include "tools/refhost/trace.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "model/values.h"
#include "notation/request_text.h"

namespace refhost {
namespace {

std::string Hex(unsigned value, int digits) {
  char text[32];
  digits = digits < 0 ? 0 : digits > 8 ? 8 : digits;
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

}  // namespace

const char kLegend[] =
    "Requests, in hexadecimal: regN<-V writes V to register N (regA..B<-V W ... writes registers\n"
    "A to B in turn), portN<-V writes port N, and portN->V reads port N, which answered V;\n"
    "portN-> alone: the answer came back too short to hold the byte. A request that ends in !\n"
    "failed. Outputs: each group's pins as a bit pattern, pin 0 in the lowest bit. A line that\n"
    "starts with !! is a finding: a call that differs from the model, or an expect not met.\n";

std::string Counted(int64_t count, const std::string& noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

std::string Summary(int steps, size_t components, size_t requests, double ms_per_step,
                    int findings) {
  char ms[32];
  std::snprintf(ms, sizeof ms, "%.2f", ms_per_step);
  return Counted(steps, "step") + ", " + Counted(static_cast<int64_t>(components), "component") +
         ", " + Counted(static_cast<int64_t>(requests), "request") + ", " + ms + " ms per step; " +
         (findings ? Counted(findings, "finding") : "every call as the model predicts");
}

std::string NumberText(const model::Value& v) {
  double d = static_cast<double>(model::Load(v));
  // Tested before formatting, because C libraries differ in how they print nan and infinity.
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  char text[32];
  std::snprintf(text, sizeof text, "%.10g", d);
  return text;
}

namespace {

// The group's bit pattern when every pin holds exactly 0.0 or 5.0, else -1.
int Pattern(const PinGroup& g, const model::Value* values) {
  const model::Value five = model::Store(5.0L), zero = model::Store(0.0L);
  int pattern = 0;
  for (int i = 0; i < g.count; ++i) {
    if (Same(values[g.first + i], five)) {
      pattern |= 1 << i;
    } else if (!Same(values[g.first + i], zero)) {
      return -1;
    }
  }
  return pattern;
}

// Four pins to a digit, rounded up: 8 pins take 2 digits, 9 take 3.
int HexDigits(int pins) { return (pins + 3) / 4; }

// The port's byte is response[1], so the answer must be at least two bytes long.
bool Answered(const EmuRecord& r) { return r.status == 0 && r.information >= 2; }

}  // namespace

// Tries the forms from shortest to longest for each group that changed. The pattern comes first,
// even for one changed pin: W00 going from 0.0 to 5.0, with the others at 0.0, shows as W0=01. If
// W00 goes to 4.0 the pattern fails and the pin is named, W00=4. The list runs from pin 0 to the
// last changed pin and includes unchanged ones between, since position tells which pin a value
// belongs to.
std::vector<std::string> DescribeChanges(const std::vector<PinGroup>& inputs,
                                         const std::vector<std::string>& input_names,
                                         const model::Value* before, const model::Value* after) {
  std::vector<std::string> tokens;
  for (const PinGroup& g : inputs) {
    int changed = 0, last = -1;
    for (int i = 0; i < g.count; ++i) {
      if (!Same(before[g.first + i], after[g.first + i])) {
        ++changed;
        last = i;
      }
    }
    if (!changed) continue;
    int pattern = g.count > 1 ? Pattern(g, after) : -1;
    if (pattern >= 0) {
      tokens.push_back(g.name + "=" + Hex(static_cast<unsigned>(pattern), HexDigits(g.count)));
    } else if (changed == 1) {
      tokens.push_back(input_names[g.first + last] + "=" + NumberText(after[g.first + last]));
    } else {
      std::string t = g.name + "=";
      for (int i = 0; i <= last; ++i)
        t += (i ? "," : "") + NumberText(after[g.first + i]);
      tokens.push_back(t);
    }
  }
  return tokens;
}

std::string DescribeRequest(const uint8_t request[3]) { return notation::RequestText(request); }

std::vector<std::string> DescribeRequests(const std::vector<EmuRecord>& records) {
  std::vector<std::string> tokens;
  for (size_t i = 0; i < records.size(); ++i) {
    const EmuRecord& r = records[i];
    if (r.kind != EMU_RECORD_REQUEST) continue;
    const bool failed = r.status != 0;
    if (r.request[0] == model::kWriteRegister && !failed) {
      // A run of writes to consecutive registers: reg0..7<-00 20 40 ...
      size_t end = i + 1;
      // The run ends at a record of another kind, another request, a failed write or a gap in the
      // register numbers. Writes of 00, 20 and 40 to registers 0, 1 and 2 become "reg0..2<-00 20
      // 40". A failed write stays apart so that its '!' marks it alone.
      while (end < records.size() && records[end].kind == EMU_RECORD_REQUEST &&
             records[end].request[0] == model::kWriteRegister && records[end].status == 0 &&
             records[end].request[1] == records[end - 1].request[1] + 1) {
        ++end;
      }
      if (end - i > 1) {
        std::string t = "reg" + std::to_string(r.request[1]) + ".." +
                        std::to_string(records[end - 1].request[1]) + "<-";
        for (size_t k = i; k < end; ++k)
          t += (k > i ? " " : "") + Hex(records[k].request[2], 2);
        tokens.push_back(t);
        // The loop's increment then lands on the first record after the run.
        i = end - 1;
        continue;
      }
    }
    std::string t = DescribeRequest(r.request);
    if (r.request[0] == model::kReadPort && Answered(r)) t += Hex(r.response[1], 2);
    if (failed) t += "!";
    tokens.push_back(t);
  }
  return tokens;
}

std::vector<std::string> DescribeOutputs(const std::vector<PinGroup>& outputs,
                                         const model::Value* values) {
  std::vector<std::string> tokens;
  for (const PinGroup& g : outputs) {
    unsigned bits = 0;
    for (int i = 0; i < g.count; ++i) {
      // Any level above 2.5 counts as high, unlike Pattern, which wants exact values; nan compares
      // false and shows as 0.
      if (model::Load(values[g.first + i]) > 2.5L) bits |= 1u << i;
    }
    tokens.push_back(Hex(bits, HexDigits(g.count)));
  }
  return tokens;
}

// The 1 is the joining space: tokens of 4 and 5 characters just fit a width of 10. An empty list
// still gives one empty line.
std::vector<std::string> Wrap(const std::vector<std::string>& tokens, size_t width) {
  std::vector<std::string> lines;
  std::string line;
  for (const std::string& t : tokens) {
    if (!line.empty() && line.size() + 1 + t.size() > width) {
      lines.push_back(line);
      line.clear();
    }
    line += (line.empty() ? "" : " ") + t;
  }
  if (!line.empty() || lines.empty()) lines.push_back(line);
  return lines;
}

namespace {

// Needs a text for each column. A text wider than its column is printed whole and pushes the rest
// of the line to the right.
void PrintLine(const std::vector<Column>& columns, const std::vector<std::string>& texts) {
  std::string line;
  for (size_t c = 0; c < columns.size(); ++c) {
    const std::string& t = texts[c];
    std::string pad =
        t.size() < columns[c].width ? std::string(columns[c].width - t.size(), ' ') : std::string();
    if (c) line += "  ";
    line += columns[c].right ? pad + t : t + pad;
  }
  while (!line.empty() && line.back() == ' ')
    line.pop_back();
  std::printf("%s\n", line.c_str());
}

}  // namespace

void PrintHeader(const std::vector<Column>& columns) {
  std::vector<std::string> headers, rules;
  for (const Column& c : columns) {
    headers.push_back(c.header);
    rules.push_back(std::string(c.width, '-'));
  }
  PrintLine(columns, headers);
  PrintLine(columns, rules);
}

void PrintRow(const std::vector<Column>& columns,
              const std::vector<std::vector<std::string>>& cells) {
  // Starts at 1 so that a row of empty cells still prints a line. Shorter cells are filled with
  // empty texts, which keeps the columns aligned down to the tallest cell's last line.
  size_t height = 1;
  for (const auto& cell : cells)
    height = cell.size() > height ? cell.size() : height;
  for (size_t row = 0; row < height; ++row) {
    std::vector<std::string> texts;
    for (const auto& cell : cells)
      texts.push_back(row < cell.size() ? cell[row] : "");
    PrintLine(columns, texts);
  }
}

}  // namespace refhost
