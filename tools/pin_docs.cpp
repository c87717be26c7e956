// pin_docs --write|--check dist/README.md docs/pins.svg
// Makes the users' README's pin table and the pin diagram from the plug-in's own pin map, so that
// neither can drift from what the DLL tells the host. --check fails when either is stale, and
// says the command that makes them again.
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include "common/pin_name.h"
#include "plugin/pin_map.h"
#include "tools/made_section.h"

namespace {

// What each group is for, by its name in the pin map; a group the map gains must get a line
// here before the docs can be made.
const struct {
  const char* group;
  const char* use;
} kUses[] = {
    {"W0", "bits 0-7 written to port 0"},   {"W1", "bits 0-3 written to port 1"},
    {"PU0", "pull-ups, register 16"},       {"PU1", "pull-ups, register 17"},
    {"IS0", "levels 0-255, registers 0-7"}, {"IS1", "levels 0-255, registers 8-11"},
    {"R0", "bits 0-7 read from port 0"},    {"R1", "bits 0-3 read from port 1"},
};

// Searches kUses by name and gives null for a group without a line there. Rows streams the result
// as it is, so AllUsesKnown has to pass before Table is called.
const char* UseOf(const pins::Group& g) {
  for (const auto& u : kUses) {
    if (std::strcmp(u.group, g.name) == 0) return u.use;
  }
  return nullptr;
}

// The array is taken by reference so that N is deduced and the loop knows its length. A row names
// just the two ends of the group's channel range.
template <int N>
void Rows(std::ostringstream& out, const char* kind, const pins::Group (&groups)[N],
          void (*name_of)(uint8_t, uint8_t*)) {
  for (const pins::Group& group : groups) {
    // The range includes both ends: a group of 8 from channel 0 gives 0 + 8 - 1 = 7, shown as 0-7.
    int last = group.first + group.count - 1;
    out << "| " << kind << " | " << int(group.first) << "-" << last << " | "
        << host::PinName(name_of, group.first) << "-" << host::PinName(name_of, last) << " | "
        << UseOf(group) << " |\n";
  }
}

std::string Table() {
  std::ostringstream out;
  out << "| Pins | Channels | Names | Use |\n|---|---|---|---|\n";
  Rows(out, "inputs", pins::kInputGroups, pins::InputName);
  Rows(out, "outputs", pins::kOutputGroups, pins::OutputName);
  return out.str();
}

// Every group has its use.
bool AllUsesKnown() {
  bool known = true;
  for (const pins::Group& g : pins::kInputGroups)
    known &= UseOf(g) != nullptr;
  for (const pins::Group& g : pins::kOutputGroups)
    known &= UseOf(g) != nullptr;
  return known;
}

// The component as the host draws it: inputs down the left, outputs down the right, a gap
// between groups.
std::string Diagram() {
  const int kPitch = 16, kGap = 10, kTop = 40, kBoxLeft = 120, kBoxWidth = 200;
  std::ostringstream pins_svg;
  // Draws one column of pins from the top of the box down and returns the y below its last group,
  // gap included. Each pin gives a line, its name inside the box and its channel number outside.
  auto side = [&](const auto& groups, void (*name_of)(uint8_t, uint8_t*), bool left) {
    int y = kTop + 20;
    for (const pins::Group& group : groups) {
      for (int i = 0; i < group.count; ++i, y += kPitch) {
        int channel = group.first + i;
        // The pin lines are 40 long and touch the box: x 80 to 120 on the left, 320 to 360 on the
        // right.
        int x0 = left ? kBoxLeft - 40 : kBoxLeft + kBoxWidth;
        pins_svg << "  <line x1=\"" << x0 << "\" y1=\"" << y << "\" x2=\"" << x0 + 40 << "\" y2=\""
                 << y << "\"/>\n";
        int tx = left ? kBoxLeft + 6 : kBoxLeft + kBoxWidth - 6;
        pins_svg << "  <text x=\"" << tx << "\" y=\"" << y + 4 << "\" text-anchor=\""
                 << (left ? "start" : "end") << "\">" << host::PinName(name_of, channel)
                 << "</text>\n";
        // The number stands 4 beyond the line's outer end, at 76 or 364, and is anchored so that
        // it grows away from the line.
        int nx = left ? kBoxLeft - 44 : kBoxLeft + kBoxWidth + 44;
        pins_svg << "  <text class=\"n\" x=\"" << nx << "\" y=\"" << y + 4 << "\" text-anchor=\""
                 << (left ? "end" : "start") << "\">" << channel << "</text>\n";
      }
      y += kGap;
    }
    return y;
  };
  // Only the input column sets the height, so the output column must not be the taller one.
  int bottom = side(pins::kInputGroups, pins::InputName, true);
  side(pins::kOutputGroups, pins::OutputName, false);
  // The box's height takes the 10 off again, so its lower edge falls on `bottom`: 16 + 10 = 26
  // below the last input pin. The picture ends 20 below that.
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

// Both markers end in their newline, so the text between them is whole lines, as Table makes them.
const char kBegin[] = "<!-- pin table: made by tools/pin_docs -->\n";
const char kEnd[] = "<!-- end of pin table -->\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || (std::strcmp(argv[1], "--write") && std::strcmp(argv[1], "--check"))) {
    std::fprintf(stderr, "usage: pin_docs --write|--check README.md pins.svg\n");
    return 2;
  }
  bool write = std::strcmp(argv[1], "--write") == 0;
  if (!AllUsesKnown()) {
    std::fprintf(stderr, "pin_docs: a pin group has no use in its table (tools/pin_docs.cpp)\n");
    return 1;
  }
  const std::string diagram = Diagram();
  const std::string again = made::Again(argc, argv);
  int status =
      made::Sections(argv[2], kBegin, kEnd, Table(), write, "the pin table", "pin_docs", again);
  std::string svg;
  if (write) {
    if (!made::Write(argv[3], diagram))
      return std::fprintf(stderr, "cannot write %s\n", argv[3]), 1;
  } else if (!made::Read(argv[3], &svg) || svg != diagram) {
    std::fprintf(stderr, "%s: the pin diagram is stale; to make it again, run:\n  %s\n", argv[3],
                 again.c_str());
    status = 1;
  }
  return status;
}
