/*
 * Parses a description in place, moving one cursor forward and recording names and values as
 * ranges of the text, which must therefore outlive each Object. ReadObject collects one object's
 * settings without judging their values. The Take functions then convert them on demand and mark
 * what they used, so AllTaken, called last, turns a misspelt or repeated setting into a failure.
 */
#include "config/form_description.h"

namespace form {
namespace {

// The carriage return counts as blank, so lines that end in CR LF parse like those that end in LF
// alone.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
bool IsWordChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

void SkipBlanks(Reader* r) {
  while (r->at < r->end && IsBlank(*r->at))
    ++r->at;
}

bool AtLineEnd(const Reader& r) { return r.at == r.end || *r.at == '\n'; }

void NextLine(Reader* r) {
  while (r->at < r->end && *r->at != '\n')
    ++r->at;
  if (r->at < r->end) {
    ++r->at;
    ++r->line;
  }
}

// Blank and comment lines, from the start of a line.
void SkipEmptyLines(Reader* r) {
  while (r->at < r->end) {
    const char* start = r->at;
    SkipBlanks(r);
    if (AtLineEnd(*r) || *r->at == '#') {
      NextLine(r);
    } else {
      // The indent is given back: ReadObject tells a line that continues an object from a new one
      // by it.
      r->at = start;
      return;
    }
  }
}

bool ReadWord(Reader* r, Text* word) {
  word->begin = r->at;
  while (r->at < r->end && IsWordChar(*r->at))
    ++r->at;
  word->size = static_cast<size_t>(r->at - word->begin);
  return word->size > 0;
}

bool ReadSetting(Reader* r, Setting* s) {
  *s = Setting{};
  if (!ReadWord(r, &s->name) || r->at == r->end || *r->at != '=') return false;
  ++r->at;
  if (r->at < r->end && *r->at == '"') {
    s->quoted = true;
    s->value.begin = ++r->at;
    // The first quote ends the text, as there is no escape for one, and a line end before it is an
    // error.
    while (r->at < r->end && *r->at != '"' && *r->at != '\n')
      ++r->at;
    if (r->at == r->end || *r->at != '"') return false;
    s->value.size = static_cast<size_t>(r->at - s->value.begin);
    ++r->at;
  } else {
    s->value.begin = r->at;
    while (r->at < r->end && !IsBlank(*r->at) && *r->at != '\n' && *r->at != '"')
      ++r->at;
    s->value.size = static_cast<size_t>(r->at - s->value.begin);
    if (!s->value.size) return false;
  }
  // Settings are apart from each other.
  return r->at == r->end || IsBlank(*r->at) || *r->at == '\n';
}

// The settings up to the end of the current line.
bool ReadSettings(Reader* r, Object* o) {
  for (;;) {
    SkipBlanks(r);
    if (AtLineEnd(*r) || *r->at == '#') {
      NextLine(r);
      return true;
    }
    if (o->setting_count == kMaxSettings) return false;
    if (!ReadSetting(r, &o->settings[o->setting_count++])) return false;
  }
}

// The setting is marked even when the caller then refuses its value. Taken ones are passed over,
// so a second Take of the same name would get the duplicate.
Setting* Find(Object* o, const char* name) {
  for (int i = 0; i < o->setting_count; ++i) {
    Setting& s = o->settings[i];
    if (!s.taken && Is(s.name, name)) {
      s.taken = true;
      return &s;
    }
  }
  return nullptr;
}

}  // namespace

bool Is(const Text& t, const char* s) {
  size_t i = 0;
  for (; i < t.size; ++i) {
    // A zero byte in the text must not match the string's end.
    if (s[i] == '\0' || s[i] != t.begin[i]) return false;
  }
  return s[i] == '\0';
}

bool Same(const Text& a, const Text& b) {
  if (a.size != b.size) return false;
  for (size_t i = 0; i < a.size; ++i) {
    if (a.begin[i] != b.begin[i]) return false;
  }
  return true;
}

bool CopyTo(const Text& t, char* out, size_t size) {
  // One byte is kept for the zero: 127 characters fit a size of 128, 128 do not, and out is then
  // untouched.
  if (t.size >= size) return false;
  for (size_t i = 0; i < t.size; ++i)
    out[i] = t.begin[i];
  out[t.size] = '\0';
  return true;
}

Next ReadObject(Reader* r, Object* o) {
  *o = Object{};
  SkipEmptyLines(r);
  if (r->at == r->end) return Next::End;
  o->line = r->line;
  if (!ReadWord(r, &o->name)) return Next::Error;
  if (r->at == r->end || !IsBlank(*r->at)) return Next::Error;
  SkipBlanks(r);
  if (!ReadWord(r, &o->kind)) return Next::Error;
  if (!AtLineEnd(*r) && !IsBlank(*r->at)) return Next::Error;
  if (!ReadSettings(r, o)) return Next::Error;
  // Indented lines continue the object.
  for (;;) {
    SkipEmptyLines(r);
    // ReadSettings and SkipEmptyLines both stop at a line's start, so a first character that is
    // not blank belongs to the next object and stays for the next call.
    if (r->at == r->end || !IsBlank(*r->at)) return Next::Object;
    if (!ReadSettings(r, o)) return Next::Error;
  }
}

bool TakeInt(Object* o, const char* name, int32_t* value) {
  Setting* s = Find(o, name);
  if (!s) return true;
  if (s->quoted) return false;
  const Text& t = s->value;
  // Reading the first character is within bounds because ReadSetting refuses an empty unquoted
  // value.
  size_t i = t.begin[0] == '-' ? 1 : 0;
  if (i == t.size) return false;
  int64_t magnitude = 0;
  for (; i < t.size; ++i) {
    if (t.begin[i] < '0' || t.begin[i] > '9') return false;
    magnitude = magnitude * 10 + (t.begin[i] - '0');
    // Checked after each digit, so the 64-bit sum cannot overflow however long the text.
    // 2147483648 passes here, as -2147483648 is valid; without the minus it fails below.
    if (magnitude > (int64_t{1} << 31)) return false;
  }
  int64_t v = t.begin[0] == '-' ? -magnitude : magnitude;
  if (v > INT32_MAX) return false;
  *value = static_cast<int32_t>(v);
  return true;
}

bool TakeBool(Object* o, const char* name, bool* value) {
  Setting* s = Find(o, name);
  if (!s) return true;
  if (s->quoted || !(Is(s->value, "True") || Is(s->value, "False"))) return false;
  *value = Is(s->value, "True");
  return true;
}

bool TakeWord(Object* o, const char* name, Text* value) {
  Setting* s = Find(o, name);
  if (!s) return true;
  if (s->quoted) return false;
  *value = s->value;
  return true;
}

bool TakeQuoted(Object* o, const char* name, Text* value) {
  Setting* s = Find(o, name);
  if (!s) return true;
  if (!s->quoted) return false;
  *value = s->value;
  return true;
}

bool AllTaken(const Object& o) {
  for (int i = 0; i < o.setting_count; ++i) {
    if (!o.settings[i].taken) return false;
  }
  return true;
}

}  // namespace form
