// pin_docs --write|--check README.md docs/pins.svg
// Makes the README's pin table and the pin diagram from the plug-in's own pin map, so that
// neither can drift from what the DLL tells the host. --check fails when either is stale.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "plugin/pin_map.h"

namespace {

const char* const kUses[] = {
    "bits 0-7 written to port 0", "bits 0-3 written to port 1",  "pull-ups, register 16",
    "pull-ups, register 17",      "levels 0-255, registers 0-7", "levels 0-255, registers 8-11",
};
const char* const kOutputUses[] = {"bits 0-7 read from port 0", "bits 0-3 read from port 1"};

std::string Name(void (*name_of)(uint8_t, uint8_t*), int channel) {
  uint8_t buffer[8] = {};
  name_of(static_cast<uint8_t>(channel), buffer);
  return std::string(reinterpret_cast<char*>(buffer) + 1, buffer[0]);
}

std::string Table() {
  std::ostringstream out;
  out << "| Pins | Channels | Names | Use |\n|---|---|---|---|\n";
  for (size_t g = 0; g < 6; ++g) {
    const pins::Group& group = pins::kInputGroups[g];
    int last = group.first + group.count - 1;
    out << "| inputs | " << int(group.first) << "-" << last << " | "
        << Name(pins::InputName, group.first) << "-" << Name(pins::InputName, last) << " | "
        << kUses[g] << " |\n";
  }
  for (size_t g = 0; g < 2; ++g) {
    const pins::Group& group = pins::kOutputGroups[g];
    int last = group.first + group.count - 1;
    out << "| outputs | " << int(group.first) << "-" << last << " | "
        << Name(pins::OutputName, group.first) << "-" << Name(pins::OutputName, last) << " | "
        << kOutputUses[g] << " |\n";
  }
  return out.str();
}

// The component as the host draws it: inputs down the left, outputs down the right, a gap
// between groups.
std::string Diagram() {
  const int kPitch = 16, kGap = 10, kTop = 40, kBoxLeft = 120, kBoxWidth = 200;
  std::ostringstream pins_svg;
  auto side = [&](const pins::Group* groups, int count, void (*name_of)(uint8_t, uint8_t*),
                  bool left) {
    int y = kTop + 20;
    for (int g = 0; g < count; ++g) {
      for (int i = 0; i < groups[g].count; ++i, y += kPitch) {
        int channel = groups[g].first + i;
        int x0 = left ? kBoxLeft - 40 : kBoxLeft + kBoxWidth;
        pins_svg << "  <line x1=\"" << x0 << "\" y1=\"" << y << "\" x2=\"" << x0 + 40 << "\" y2=\""
                 << y << "\"/>\n";
        int tx = left ? kBoxLeft + 6 : kBoxLeft + kBoxWidth - 6;
        pins_svg << "  <text x=\"" << tx << "\" y=\"" << y + 4 << "\" text-anchor=\""
                 << (left ? "start" : "end") << "\">" << Name(name_of, channel) << "</text>\n";
        int nx = left ? kBoxLeft - 44 : kBoxLeft + kBoxWidth + 44;
        pins_svg << "  <text class=\"n\" x=\"" << nx << "\" y=\"" << y + 4 << "\" text-anchor=\""
                 << (left ? "end" : "start") << "\">" << channel << "</text>\n";
      }
      y += kGap;
    }
    return y;
  };
  int bottom = side(pins::kInputGroups, 6, pins::InputName, true);
  side(pins::kOutputGroups, 2, pins::OutputName, false);
  int height = bottom + 10;
  std::ostringstream svg;
  svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"440\" height=\"" << height + 10
      << "\" font-family=\"monospace\" font-size=\"12\">\n"
      << "  <style>line { stroke: #333; stroke-width: 2 } .n { fill: #777 }</style>\n"
      << "  <rect x=\"0\" y=\"0\" width=\"440\" height=\"" << height + 10 << "\" fill=\"#fff\"/>\n"
      << "  <rect x=\"" << kBoxLeft << "\" y=\"" << kTop << "\" width=\"" << kBoxWidth
      << "\" height=\"" << height - kTop - 10
      << "\" fill=\"#f4f4ee\" stroke=\"#333\" stroke-width=\"2\"/>\n"
      << "  <text x=\"" << kBoxLeft + kBoxWidth / 2 << "\" y=\"" << kTop - 12
      << "\" text-anchor=\"middle\" font-weight=\"bold\">BROVANT_USB_UART</text>\n"
      << pins_svg.str() << "</svg>\n";
  return svg.str();
}

const char kBegin[] = "<!-- pin table: made by tools/pin_docs -->\n";
const char kEnd[] = "<!-- end of pin table -->\n";

bool Read(const char* path, std::string* text) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::ostringstream s;
  s << f.rdbuf();
  *text = s.str();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || (std::strcmp(argv[1], "--write") && std::strcmp(argv[1], "--check"))) {
    std::fprintf(stderr, "usage: pin_docs --write|--check README.md pins.svg\n");
    return 2;
  }
  bool write = std::strcmp(argv[1], "--write") == 0;
  std::string readme;
  if (!Read(argv[2], &readme)) return std::fprintf(stderr, "cannot read %s\n", argv[2]), 1;
  size_t begin = readme.find(kBegin), end = readme.find(kEnd);
  if (begin == std::string::npos || end == std::string::npos || end < begin) {
    return std::fprintf(stderr, "%s has no pin table markers\n", argv[2]), 1;
  }
  begin += sizeof kBegin - 1;
  std::string table = Table(), diagram = Diagram(), svg;
  Read(argv[3], &svg);
  if (write) {
    readme.replace(begin, end - begin, table);
    std::ofstream(argv[2], std::ios::binary) << readme;
    std::ofstream(argv[3], std::ios::binary) << diagram;
    return 0;
  }
  int status = 0;
  if (readme.compare(begin, end - begin, table) != 0) {
    std::fprintf(stderr, "%s: the pin table is stale; run pin_docs --write\n", argv[2]);
    status = 1;
  }
  if (svg != diagram) {
    std::fprintf(stderr, "%s: the pin diagram is stale; run pin_docs --write\n", argv[3]);
    status = 1;
  }
  return status;
}
