// Fuzzes the dialog's plain code: the form reader over any bytes, and the number field's rules
// with any settings and texts. Every text reaches the code under test as a heap copy of exactly
// its size, so a read past its end is an AddressSanitizer report; the properties below are
// checked against a small reference of their own.
//
// An input that starts with "N" drives the number field (the layout is at NumberField); every
// input, that one too, is read as a form description.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "config/form_description.h"
#include "config/spin_edit_model.h"

namespace {

void Fail(const char* what) {
  std::fprintf(stderr, "property broken: %s\n", what);
  std::abort();
}

#define CHECK(condition, what)    \
  do {                            \
    if (!(condition)) Fail(what); \
  } while (0)

// A heap block of exactly the bytes given, with a terminating zero when asked for.
class Exact {
 public:
  explicit Exact(size_t n) : size_(n), bytes_(new char[n]) {}
  Exact(const char* p, size_t n, bool terminated) : Exact(n + terminated) {
    if (n) std::memcpy(bytes_.get(), p, n);
    if (terminated) bytes_[n] = '\0';
  }
  char* data() const { return bytes_.get(); }
  size_t size() const { return size_; }

 private:
  size_t size_;
  std::unique_ptr<char[]> bytes_;
};

// The reference for numbers in text: optional spaces (only where allowed), an optional sign
// ("+" only where allowed), then one or more decimal digits and nothing else, within int32_t.
bool DecimalInt32(const char* p, size_t n, bool spaces_and_plus, int32_t* value) {
  size_t i = 0;
  if (spaces_and_plus) {
    while (i < n && p[i] == ' ')
      ++i;
  }
  bool negative = false;
  if (i < n && (p[i] == '-' || (spaces_and_plus && p[i] == '+'))) negative = p[i++] == '-';
  if (i == n) return false;
  for (size_t j = i; j < n; ++j) {
    if (p[j] < '0' || p[j] > '9') return false;
  }
  while (i + 1 < n && p[i] == '0')
    ++i;
  if (n - i > 10) return false;
  long long magnitude = std::stoll(std::string(p + i, n - i));
  long long v = negative ? -magnitude : magnitude;
  if (v < INT32_MIN || v > INT32_MAX) return false;
  *value = static_cast<int32_t>(v);
  return true;
}

bool IsWordChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

bool Within(const form::Text& t, const char* begin, const char* end) {
  return t.begin >= begin && t.begin <= end && t.size <= static_cast<size_t>(end - t.begin);
}

bool AllOf(const form::Text& t, bool (*ok)(char)) {
  for (size_t i = 0; i < t.size; ++i) {
    if (!ok(t.begin[i])) return false;
  }
  return true;
}

bool Holds(const form::Text& t, char c) { return std::memchr(t.begin, c, t.size) != nullptr; }

int Lines(const char* begin, const char* at) {
  int lines = 1;
  for (const char* p = begin; p < at; ++p)
    lines += *p == '\n';
  return lines;
}

// Is, Same and CopyTo against byte comparisons, with every C string an exact heap copy.
void CheckText(const form::Text& t) {
  bool has_zero = Holds(t, '\0');
  Exact whole(t.begin, t.size, true);
  CHECK(form::Is(t, whole.data()) == !has_zero, "Is: the text against its own copy");
  // Shorter strings, ending one byte early and at the text's first zero.
  size_t zero = has_zero
                    ? static_cast<size_t>(
                          static_cast<const char*>(std::memchr(t.begin, '\0', t.size)) - t.begin)
                    : t.size;
  for (size_t k : {t.size ? t.size - 1 : 0, zero}) {
    if (k >= t.size) continue;
    Exact prefix(t.begin, k, true);
    CHECK(!form::Is(t, prefix.data()), "Is: the text against a shorter string");
  }
  CHECK(form::Same(t, form::Text{whole.data(), t.size}), "Same: a text and its copy");

  Exact out(t.size + 1);
  std::memset(out.data(), 0x55, out.size());
  CHECK(!form::CopyTo(t, out.data(), t.size), "CopyTo: no room for the zero");
  for (size_t i = 0; i < out.size(); ++i)
    CHECK(out.data()[i] == 0x55, "CopyTo: a copy that does not fit writes nothing");
  CHECK(form::CopyTo(t, out.data(), t.size + 1), "CopyTo: room for text and zero");
  CHECK(std::memcmp(out.data(), t.begin, t.size) == 0 && out.data()[t.size] == '\0',
        "CopyTo: the text and a zero");
}

// Takes every setting once, in order, with the Take that its index picks, and checks what each
// answers; a name that no setting has is taken on the way and changes nothing.
void CheckTakes(form::Object* o) {
  const int count = o->setting_count;
  for (int i = 0; i < count; ++i) {
    const form::Setting s = o->settings[i];
    CHECK(!s.taken, "a setting read is not taken yet");
    CHECK(!form::AllTaken(*o), "AllTaken: a setting is left");
    Exact name(s.name.begin, s.name.size, true);

    constexpr int32_t kUntouchedInt = 0x5A5A5A5A;
    int32_t n = kUntouchedInt;
    form::Text t = {nullptr, 7};
    bool ok = false, expected = false;
    switch (i % 4) {
      case 0: {
        int32_t want = 0;
        expected = !s.quoted && DecimalInt32(s.value.begin, s.value.size, false, &want);
        ok = form::TakeInt(o, name.data(), &n);
        CHECK(n == (expected ? want : kUntouchedInt), "TakeInt's value");
        if (ok) {
          // What the form accepts as a number, the number field reads the same.
          const spin::Settings any = {INT32_MIN, INT32_MAX, 1, true};
          Exact copy(s.value.begin, s.value.size, false);
          CHECK(spin::Read(any, copy.data(), s.value.size) == n, "TakeInt and spin::Read agree");
        }
        break;
      }
      case 1: {
        const bool is_true = s.value.size == 4 && std::memcmp(s.value.begin, "True", 4) == 0;
        const bool is_false = s.value.size == 5 && std::memcmp(s.value.begin, "False", 5) == 0;
        expected = !s.quoted && (is_true || is_false);
        const bool untouched = s.value.size % 2;  // either way, a refused value leaves it
        bool got = untouched;
        ok = form::TakeBool(o, name.data(), &got);
        CHECK(got == (expected ? is_true : untouched), "TakeBool's value");
        break;
      }
      case 2:
        expected = !s.quoted;
        ok = form::TakeWord(o, name.data(), &t);
        CHECK(expected ? t.begin == s.value.begin && t.size == s.value.size
                       : t.begin == nullptr && t.size == 7,
              "TakeWord's value");
        break;
      case 3:
        expected = s.quoted;
        ok = form::TakeQuoted(o, name.data(), &t);
        CHECK(expected ? t.begin == s.value.begin && t.size == s.value.size
                       : t.begin == nullptr && t.size == 7,
              "TakeQuoted's value");
        break;
    }
    CHECK(ok == expected, "a Take accepts exactly the values of its kind");
    CHECK(o->settings[i].taken, "a Take takes the first setting of its name that is left");

    n = kUntouchedInt;
    CHECK(form::TakeInt(o, "no such", &n) && n == kUntouchedInt, "a Take of no setting");
  }
  CHECK(form::AllTaken(*o), "AllTaken once every setting is taken");
  for (int i = 0; i < count; ++i) {
    Exact name(o->settings[i].name.begin, o->settings[i].name.size, true);
    form::Text t = {nullptr, 7};
    CHECK(form::TakeWord(o, name.data(), &t) && t.begin == nullptr, "a setting is taken once");
  }
}

void FormReader(const uint8_t* data, size_t size) {
  Exact text(reinterpret_cast<const char*>(data), size, false);
  const char* begin = text.data();
  const char* end = begin + size;
  form::Reader r = form::Read(begin, size);
  int last_line = 0;
  for (size_t objects = 0;; ++objects) {
    CHECK(objects <= size, "the reader ends");
    const char* before = r.at;
    form::Object o;
    form::Next next = form::ReadObject(&r, &o);
    CHECK(r.at >= begin && r.at <= end, "the reader stays inside the text");
    CHECK(r.line == Lines(begin, r.at), "the reader's line is the line of its place");
    if (next == form::Next::Error) return;
    if (next == form::Next::End) {
      CHECK(r.at == end, "End at the end of the text");
      CHECK(form::ReadObject(&r, &o) == form::Next::End && r.at == end, "End stays End");
      return;
    }
    CHECK(r.at > before, "an object moves the reader on");
    CHECK(o.line > last_line && o.line <= r.line, "an object's line");
    last_line = o.line;
    CHECK(Within(o.name, begin, end) && Within(o.kind, begin, end), "names inside the text");
    CHECK(o.name.size && AllOf(o.name, IsWordChar), "an object's name is a word");
    CHECK(o.kind.size && AllOf(o.kind, IsWordChar), "an object's kind is a word");
    CHECK(Lines(begin, o.name.begin) == o.line, "an object starts on its line");
    CHECK(o.setting_count >= 0 && o.setting_count <= form::kMaxSettings, "setting count");
    for (int i = 0; i < o.setting_count; ++i) {
      const form::Setting& s = o.settings[i];
      CHECK(Within(s.name, begin, end) && Within(s.value, begin, end), "settings inside the text");
      CHECK(s.name.size && AllOf(s.name, IsWordChar), "a setting's name is a word");
      CHECK(!Holds(s.value, '\n') && !Holds(s.value, '"'), "a value ends at its line and quote");
      if (!s.quoted) {
        CHECK(
            s.value.size && !Holds(s.value, ' ') && !Holds(s.value, '\t') && !Holds(s.value, '\r'),
            "a bare value is one piece");
      }
      CheckText(s.value);
    }
    CheckText(o.name);
    CHECK(form::Same(o.name, o.kind) == (o.name.size == o.kind.size &&
                                         std::memcmp(o.name.begin, o.kind.begin, o.name.size) == 0),
          "Same: name and kind");
    CheckTakes(&o);
  }
}

// After "N": one byte that picks preset settings (below 128) or takes the next twelve bytes as
// MinValue, MaxValue and Increment; one byte of flags (AutoSelect, arrow up, focus by mouse);
// the decimal separator; eight bytes of a value for Clamp and Format; then the field's text.
struct Bytes {
  const uint8_t* data;
  size_t size;
  size_t at;
  uint8_t Byte() { return at < size ? data[at++] : 0; }
  uint64_t Little(int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i)
      v |= uint64_t{Byte()} << (8 * i);
    return v;
  }
};

const spin::Settings kPresets[] = {
    {0, 9, 1, true},         {3, 9, 1, true},
    {5, 5, 1, true},         {-5, -1, 2, false},
    {0, 9, -1, true},        {9, 0, 1, true},
    {0, 9, INT32_MAX, true}, {INT32_MIN, INT32_MAX, INT32_MIN, true},
};

void CheckClamp(const spin::Settings& s, int64_t value) {
  int32_t c = spin::Clamp(s, value);
  if (s.MinValue == s.MaxValue) {
    CHECK(c == static_cast<int32_t>(static_cast<uint32_t>(value)), "Clamp with equal limits");
  } else if (s.MinValue < s.MaxValue) {
    CHECK(c >= s.MinValue && c <= s.MaxValue, "Clamp stays inside the limits");
    CHECK(c == (value < s.MinValue   ? s.MinValue
                : value > s.MaxValue ? s.MaxValue
                                     : value),
          "Clamp: the nearer limit, or the value itself");
  } else {
    CHECK(c == s.MinValue || c == s.MaxValue, "Clamp with crossed limits gives one of them");
  }
}

void NumberField(const uint8_t* data, size_t size) {
  Bytes in{data, size, 1};
  spin::Settings s;
  uint8_t preset = in.Byte();
  if (preset < 128) {
    s = kPresets[preset % (sizeof kPresets / sizeof kPresets[0])];
  } else {
    s.MinValue = static_cast<int32_t>(in.Little(4));
    s.MaxValue = static_cast<int32_t>(in.Little(4));
    s.Increment = static_cast<int32_t>(in.Little(4));
  }
  uint8_t flags = in.Byte();
  s.AutoSelect = flags & 1;
  const int direction = flags & 2 ? 1 : -1;
  const bool by_mouse = flags & 4;
  const char separator = static_cast<char>(in.Byte());
  const int64_t raw = static_cast<int64_t>(in.Little(8));
  const size_t length = in.size - (in.at < in.size ? in.at : in.size);
  Exact text(reinterpret_cast<const char*>(data) + (in.size - length), length, false);

  // Read, against the reference; the number read, formatted and read again.
  int32_t want = s.MinValue;
  const bool readable = DecimalInt32(text.data(), length, true, &want);
  const int32_t v = spin::Read(s, text.data(), length);
  CHECK(v == (readable ? want : s.MinValue), "Read: the number, else MinValue");
  for (int32_t f : {v, static_cast<int32_t>(raw), s.MinValue, s.MaxValue}) {
    char formatted[spin::kTextSize];
    spin::Format(f, formatted);
    size_t n = std::strlen(formatted);
    CHECK(n < spin::kTextSize && std::to_string(f) == formatted, "Format: the decimal form");
    Exact copy(formatted, n, false);
    CHECK(spin::Read(s, copy.data(), n) == f, "Read of Format gives the value");
  }

  CheckClamp(s, v);
  CheckClamp(s, raw);
  CheckClamp(s, static_cast<int32_t>(raw));

  // Leaving sets the clamped number exactly when clamping changes it; once set, it stays.
  int32_t set_to = 0x5A5A5A5A;
  const bool changes = spin::Leave(s, text.data(), length, &set_to);
  CHECK(changes == (spin::Clamp(s, v) != v), "Leave: a change exactly when clamping changes");
  CHECK(set_to == (changes ? spin::Clamp(s, v) : 0x5A5A5A5A), "Leave sets the clamped number");
  if (changes && s.MinValue <= s.MaxValue) {
    char formatted[spin::kTextSize];
    spin::Format(set_to, formatted);
    Exact copy(formatted, std::strlen(formatted), false);
    CHECK(!spin::Leave(s, copy.data(), std::strlen(formatted), &set_to), "Leave twice");
  }

  // Stepping stays in the range and moves the way of the arrow.
  const int32_t stepped = spin::Step(s, text.data(), length, direction);
  if (s.MinValue < s.MaxValue) {
    CHECK(stepped >= s.MinValue && stepped <= s.MaxValue, "Step stays inside the limits");
    if (s.Increment >= 0 && v >= s.MinValue && v <= s.MaxValue) {
      CHECK(direction > 0 ? stepped >= v : stepped <= v, "Step moves the way of the arrow");
    }
  }

  // Typing: the characters of a number, the separator and control characters, nothing else;
  // every character of a readable text after its spaces can be typed.
  for (int c = 0; c < 256; ++c) {
    const char ch = static_cast<char>(c);
    const bool number = (ch >= '0' && ch <= '9') || ch == '+' || ch == '-' || ch == separator;
    CHECK(spin::AcceptsChar(ch, separator) == (number || c < 0x20), "AcceptsChar");
  }
  if (readable) {
    size_t i = 0;
    while (i < length && text.data()[i] == ' ')
      ++i;
    for (; i < length; ++i)
      CHECK(spin::AcceptsChar(text.data()[i], separator), "a readable text can be typed");
  }
  CHECK(spin::SelectsAllOnFocus(s, by_mouse) == (s.AutoSelect && !by_mouse), "SelectsAllOnFocus");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size && data[0] == 'N') NumberField(data, size);
  FormReader(data, size);
  return 0;
}
