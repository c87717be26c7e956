// Reading a form description: the text, stored as a resource of the library, that gives a form
// and each of its controls with their settings. One object per line: its name, its kind, then
// settings as Name=Value, where a value is a number, a word (True, bsDialog) or a text in double
// quotes. A line that starts with a space or a tab adds settings to the object above it; blank
// lines and lines whose first non-blank character is "#" are skipped. The first object is the
// form itself; every other one names its parent, which comes before it, with Parent=.
//
//   ConfigDlg TConfigDlg  Caption="Device" ClientWidth=209 ClientHeight=118
//   OKBtn TButton  Parent=ConfigDlg Left=47 Top=84 Width=75 Height=25
//     Caption="&OK" Default=True ModalResult=1
//
// The reader keeps no copy: every piece of text points into the description.
#pragma once

#include <cstddef>
#include <cstdint>

namespace form {

struct Text {
  const char* begin;
  size_t size;
};

bool Is(const Text& t, const char* s);
bool Same(const Text& a, const Text& b);

// The text with a terminating zero, into out[size]; false when it does not fit.
bool CopyTo(const Text& t, char* out, size_t size);

struct Setting {
  Text name;
  Text value;
  bool quoted;
  bool taken;
};

constexpr int kMaxSettings = 16;

struct Object {
  int line;  // where the object starts, counted from 1
  Text name;
  Text kind;
  Setting settings[kMaxSettings];
  int setting_count;
};

struct Reader {
  const char* at;
  const char* end;
  int line;  // of `at`, counted from 1
};

inline Reader Read(const char* text, size_t size) { return Reader{text, text + size, 1}; }

enum class Next { Object, End, Error };

// The next object, or End when only blank and comment lines are left. Error for a line that is
// not an object (no kind, a setting without "=", a text without its closing quote, more than
// kMaxSettings settings); reader->line then says where.
Next ReadObject(Reader* reader, Object* object);

// Each Take marks the setting as used and leaves *value alone when the object has no such setting.
// It fails when the setting is there but its value is not of the kind asked for; a setting given
// twice leaves the second one untaken.
bool TakeInt(Object* o, const char* name, int32_t* value);
bool TakeBool(Object* o, const char* name, bool* value);    // True or False
bool TakeWord(Object* o, const char* name, Text* value);    // unquoted
bool TakeQuoted(Object* o, const char* name, Text* value);  // the text between the quotes

// False when a setting was never taken: one that the object's kind does not have.
bool AllTaken(const Object& o);

}  // namespace form
