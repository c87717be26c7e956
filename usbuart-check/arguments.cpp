#include "usbuart-check/arguments.h"

#include "common/command_line.h"
#include "common/pin_name.h"
#include "plugin/pin_map.h"

namespace arguments {
namespace {

const char kOptions[] = "--boards A-B, --watch, --count K, --set PIN=VALUE ..., --help";

std::string Name(int channel) { return host::PinName(pins::InputName, channel); }

// "W00-W07, W10-W13, ..., IS10-IS13, or the groups W0, W1, PU0, PU1, IS0, IS1"
std::string NamesAccepted() {
  std::string pins, groups;
  for (const pins::Group& g : pins::kInputGroups) {
    if (!pins.empty()) pins += ", ", groups += ", ";
    pins += Name(g.first) + "-" + Name(g.first + g.count - 1);
    groups += g.name;
  }
  return pins + ", or the groups " + groups;
}

bool IsLevel(int channel) {
  for (const pins::Group& g : {pins::IS0, pins::IS1}) {
    if (channel >= g.first && channel < g.first + g.count) return true;
  }
  return false;
}

// Ranges of the tool's own: a level carries a byte; a digital pin what a circuit drives it with.
bool InRange(const pin_values::Assigned& a, std::string* accepted) {
  if (IsLevel(a.channel)) {
    *accepted = Name(a.channel) + " is a level: a number from 0 to 255";
    return a.value >= 0 && a.value <= 255;
  }
  *accepted = Name(a.channel) + " is a digital input: a number from 0 to 5 (above 2.5 is high)";
  return a.value >= 0 && a.value <= 5;
}

// "--watch", "-h"; "-3" is a board number, if not one the tool takes.
bool IsOption(const std::string& arg) {
  return arg.size() > 1 && arg[0] == '-' && (arg[1] < '0' || arg[1] > '9');
}

bool IsHelp(const std::string& arg) { return arg == "--help" || arg == "-h" || arg == "/?"; }

// The message with each word cut short as Quoted cuts an argument: the messages about pin values
// repeat the argument, or a piece of it. The quotes and punctuation around a word stay whole
// outside the part quoted: "... (80 characters); inputs are", not "... (81 characters) inputs".
std::string QuotedWords(const std::string& text) {
  static const char kAround[] = "'\";:,.";
  std::string out;
  for (size_t from = 0; from <= text.size();) {
    size_t space = text.find(' ', from);
    if (space == std::string::npos) space = text.size();
    const std::string word = text.substr(from, space - from);
    const size_t first = word.find_first_not_of(kAround);
    const size_t last = word.find_last_not_of(kAround);
    if (first == std::string::npos) {
      out += word;
    } else {
      out += word.substr(0, first) + command_line::Quoted(word.substr(first, last + 1 - first)) +
             word.substr(last + 1);
    }
    if (space < text.size()) out += ' ';
    from = space + 1;
  }
  return out;
}

struct Parser {
  Arguments* args;
  std::string* error;
  std::vector<std::string> names;

  bool Fail(const std::string& arg, const std::string& message) {
    *error = "usbuart-check: " + command_line::Quoted(arg) + ": " + QuotedWords(message);
    return false;
  }

  bool Board(const std::string& arg, int* board) {
    long n = 0;
    if (!pin_values::Integer(arg, 0, kMaxBoard, &n)) {
      return Fail(arg, "a board number is a whole number from 0 to " + std::to_string(kMaxBoard));
    }
    *board = static_cast<int>(n);
    return true;
  }

  bool Range(const std::string& arg) {
    size_t dash = arg.find('-', 1);
    const std::string accepted = "--boards takes A-B, two board numbers from 0 to " +
                                 std::to_string(kMaxBoard) + " with A not above B, as in 0-15";
    long first = 0, last = 0;
    if (dash == std::string::npos ||
        !pin_values::Integer(arg.substr(0, dash), 0, kMaxBoard, &first) ||
        !pin_values::Integer(arg.substr(dash + 1), 0, kMaxBoard, &last) || last < first) {
      return Fail(arg, accepted);
    }
    args->boards = {static_cast<int>(first), static_cast<int>(last)};
    return true;
  }

  bool Value(const std::string& arg) {
    std::vector<pin_values::Assigned> values;
    std::string message;
    if (!pin_values::Assign(arg, names, &values, &message)) {
      if (pin_values::Channels(names, arg.substr(0, arg.find('='))).empty()) {
        message += "; inputs are " + NamesAccepted();
      }
      return Fail(arg, message);
    }
    for (const pin_values::Assigned& v : values) {
      std::string accepted;
      if (!InRange(v, &accepted)) return Fail(arg, accepted);
    }
    // A group named sets all its pins: those a list leaves out are 0.0.
    std::vector<int> channels = pin_values::Channels(names, arg.substr(0, arg.find('=')));
    for (size_t i = values.size(); i < channels.size(); ++i)
      values.push_back({channels[i], 0.0L});
    args->values.insert(args->values.end(), values.begin(), values.end());
    return true;
  }

  bool Run(const std::vector<std::string>& argv) {
    for (size_t i = 0; i < argv.size(); ++i) {
      if (argv[i].empty()) {
        *error = "usbuart-check: " + command_line::Empty(i);
        return false;
      }
    }
    for (const std::string& arg : argv) {
      if (IsHelp(arg)) {
        args->mode = Mode::kHelp;
        return true;
      }
    }
    bool have_board = false, have_range = false, have_count = false, in_set = false;
    for (size_t i = 0; i < argv.size(); ++i) {
      const std::string& arg = argv[i];
      if (!IsOption(arg)) {
        if (in_set) {
          if (!Value(arg)) return false;
        } else if (!have_board && !have_range) {
          if (!Board(arg, &args->board)) return false;
          have_board = true;
        } else {
          return Fail(arg, "one board number at most, before the options; accepted: " +
                               std::string(kOptions));
        }
        continue;
      }
      in_set = false;
      const bool has_next = i + 1 < argv.size();
      if (arg == "--boards") {
        if (!has_next) return Fail(arg, "takes A-B, as in --boards 0-15");
        if (!Range(argv[++i])) return false;
        have_range = true;
      } else if (arg == "--watch") {
        args->watch = true;
      } else if (arg == "--count") {
        long n = 0;
        if (!has_next || !pin_values::Integer(argv[i + 1], 1, 1000000000, &n)) {
          return Fail(has_next ? arg + " " + argv[i + 1] : arg,
                      "--count takes a number of readings from 1 to 1000000000");
        }
        ++i;
        args->count = n;
        have_count = true;
      } else if (arg == "--set") {
        if (!has_next || IsOption(argv[i + 1])) {
          return Fail(arg, "takes one or more PIN=VALUE, as in --set W0=0x5A IS03=128");
        }
        args->set = true;
        in_set = true;
      } else {
        return Fail(arg, std::string("unknown option; accepted: ") + kOptions);
      }
    }
    if (have_board && have_range) {
      return Fail("--boards", "scans a range of boards, so it takes no board number before it");
    }
    if (!have_board && (args->watch || args->set)) {
      return Fail(args->watch ? "--watch" : "--set",
                  "needs the board's number first, as in usbuart-check 0 " +
                      std::string(args->watch ? "--watch" : "--set W0=0x5A"));
    }
    if (have_count && !args->watch) {
      return Fail("--count",
                  "counts the readings of --watch, as in usbuart-check 0 --watch "
                  "--count 20");
    }
    args->mode = have_board ? Mode::kBoard : Mode::kScan;
    return true;
  }
};

}  // namespace

std::vector<std::string> InputNames() {
  std::vector<std::string> names;
  for (int k = 0; k < pins::kInputCount; ++k)
    names.push_back(Name(k));
  return names;
}

bool Parse(const std::vector<std::string>& args, const dialog_range::Range& dialog,
           Arguments* parsed, std::string* error) {
  *parsed = Arguments();
  parsed->boards = dialog;
  Parser p = {parsed, error, InputNames()};
  return p.Run(args);
}

std::string Usage(const dialog_range::Range& dialog) {
  return "usage:\n"
         "  usbuart-check [--boards A-B]\n"
         "      opens boards " +
         dialog_range::Words(dialog) +
         ", those the component's dialog offers (or A to B), as the\n"
         "      plug-in does, and says for each whether it answers; exit code 0 when one does,\n"
         "      1 when none does\n"
         "  usbuart-check N\n"
         "      board N in detail: the open, both port reads, and the round trip\n"
         "  usbuart-check N --watch [--count K]\n"
         "      reads both ports over and over and shows their pins, until Ctrl+C or K readings\n"
         "      (answered or not); exit code 0 when one answered\n"
         "  usbuart-check N --set PIN=VALUE ...\n"
         "      sends what the plug-in sends for the pins named, then reads both ports back;\n"
         "      a pin takes a number (W03=5, IS03=128), a group a bit pattern or a list\n"
         "      (W0=0x5A, PU1=0x3, IS0=0,64,128); the rest of a group named counts as 0\n"
         "  usbuart-check --help (or -h, /?)\n"
         "      this text\n"
         "examples:\n"
         "  usbuart-check\n"
         "  usbuart-check --boards 0-99\n"
         "  usbuart-check 0\n"
         "  usbuart-check 0 --watch\n"
         "  usbuart-check 0 --watch --count 20\n"
         "  usbuart-check 0 --set W0=0x5A\n"
         "  usbuart-check 0 --set PU0=0xFF IS03=128 --watch\n";
}

}  // namespace arguments
