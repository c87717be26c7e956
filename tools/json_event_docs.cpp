// json_event_docs --write|--check README...
// Makes the users' README's reference of usbuart-emu's --json events from the table the writer
// puts them by (virtual-board/usbuart-emu/json_events.h), so that the README lists every kind
// and field a program gets, and none it does not. --check fails when the reference is stale.
#include <string>

#include "tools/made_section.h"
#include "virtual-board/usbuart-emu/json_events.h"

namespace {

const char kBegin[] = "<!-- JSON events: made by tools/json_event_docs -->\n";
const char kEnd[] = "<!-- end of JSON events -->\n";

using virtual_board::JsonField;

std::string Names(virtual_board::JsonFields fields) {
  std::string names;
  for (int f = 0; f < virtual_board::kJsonFields; ++f) {
    const JsonField field = static_cast<JsonField>(f);
    if (!fields.Has(f) || field == JsonField::kKind || field == JsonField::kSchema) continue;
    names +=
        std::string(names.empty() ? "" : ", ") + "`" + virtual_board::kJsonFieldTable[f].name + "`";
  }
  return names;
}

std::string Reference() {
  std::string text = "Every object begins with `kind` and `schema` (now " +
                     std::to_string(virtual_board::kJsonSchema) +
                     "); the fields after the semicolon come where they apply.\n\n"
                     "| Kind | When | Fields |\n|---|---|---|\n";
  for (const virtual_board::JsonKindRow& k : virtual_board::kJsonKindTable) {
    std::string fields = Names(k.always);
    const std::string sometimes = Names(k.sometimes);
    if (!sometimes.empty()) fields += "; " + sometimes;
    text += std::string("| `") + k.name + "` | " + k.meaning + " | " + fields + " |\n";
  }
  text += "\n| Field | Type | What it holds |\n|---|---|---|\n";
  for (const virtual_board::JsonFieldRow& f : virtual_board::kJsonFieldTable)
    text += std::string("| `") + f.name + "` | " + f.type + " | " + f.meaning + " |\n";
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  return made::Main(argc, argv, kBegin, kEnd, Reference(), "the reference of the JSON events",
                    "json_event_docs");
}
