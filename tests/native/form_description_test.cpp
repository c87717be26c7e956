// Reading form descriptions: objects and their settings, continuation and comment lines, what a
// Take accepts, and the lines that are not an object.
#include "config/form_description.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

std::string Str(const form::Text& t) { return std::string(t.begin, t.size); }

// For failure messages: zero bytes written out.
std::string Shown(const form::Text& t) {
  std::string shown;
  for (size_t i = 0; i < t.size; ++i)
    shown += t.begin[i] ? std::string(1, t.begin[i]) : "\\0";
  return shown;
}

form::Reader Reader(const char* text) { return form::Read(text, std::strlen(text)); }

TEST(FormDescription, ReadsObjectsWithTheirSettings) {
  const char* text =
      "# a form\n"
      "Dlg TDlg  Caption=\"Two words\" ClientWidth=209\r\n"
      "  PixelsPerInch=96   # the layout's resolution\n"
      "\n"
      "\t ParentFont=True\n"
      "Btn TButton Parent=Dlg Left=-4 Caption=\"\" Cancel=False\n"
      "  # a comment inside an object\n"
      "  ModalResult=2\n"
      "Box TGroupBox\n";
  form::Reader r = Reader(text);
  form::Object o;

  ASSERT_EQ(form::ReadObject(&r, &o), form::Next::Object);
  EXPECT_EQ(o.line, 2);
  EXPECT_EQ(Str(o.name), "Dlg");
  EXPECT_EQ(Str(o.kind), "TDlg");
  form::Text caption = {"", 0};
  int32_t width = 0, ppi = 0, missing = 77;
  bool parent_font = false;
  EXPECT_TRUE(form::TakeQuoted(&o, "Caption", &caption));
  EXPECT_EQ(Str(caption), "Two words");
  EXPECT_TRUE(form::TakeInt(&o, "ClientWidth", &width));
  EXPECT_EQ(width, 209);
  EXPECT_FALSE(form::AllTaken(o));
  EXPECT_TRUE(form::TakeInt(&o, "PixelsPerInch", &ppi));
  EXPECT_EQ(ppi, 96);
  EXPECT_TRUE(form::TakeBool(&o, "ParentFont", &parent_font));
  EXPECT_TRUE(parent_font);
  EXPECT_TRUE(form::TakeInt(&o, "ClientHeight", &missing));
  EXPECT_EQ(missing, 77) << "a setting that is not there leaves the value alone";
  EXPECT_TRUE(form::AllTaken(o));

  ASSERT_EQ(form::ReadObject(&r, &o), form::Next::Object);
  EXPECT_EQ(o.line, 6);
  EXPECT_EQ(Str(o.name), "Btn");
  form::Text parent = {"", 0};
  int32_t left = 0, result = 0;
  bool cancel = true;
  EXPECT_TRUE(form::TakeWord(&o, "Parent", &parent));
  EXPECT_EQ(Str(parent), "Dlg");
  EXPECT_TRUE(form::TakeInt(&o, "Left", &left));
  EXPECT_EQ(left, -4);
  EXPECT_TRUE(form::TakeQuoted(&o, "Caption", &caption));
  EXPECT_EQ(caption.size, 0u);
  EXPECT_TRUE(form::TakeBool(&o, "Cancel", &cancel));
  EXPECT_FALSE(cancel);
  EXPECT_TRUE(form::TakeInt(&o, "ModalResult", &result));
  EXPECT_EQ(result, 2);
  EXPECT_TRUE(form::AllTaken(o));

  ASSERT_EQ(form::ReadObject(&r, &o), form::Next::Object);
  EXPECT_EQ(Str(o.name), "Box");
  EXPECT_EQ(o.setting_count, 0);
  EXPECT_EQ(form::ReadObject(&r, &o), form::Next::End);
}

TEST(FormDescription, RefusesLinesThatAreNoObject) {
  const struct {
    const char* text;
    int line;  // where the reader stops
  } cases[] = {
      {"  Dlg TDlg\n", 1},                    // an object cannot start indented
      {"Dlg\n", 1},                           // no kind
      {"Dlg TDlg Caption\n", 1},              // no "="
      {"Dlg TDlg Caption=\n", 1},             // no value
      {"Dlg TDlg Caption=\"open\n", 1},       // no closing quote on the line
      {"Dlg TDlg Caption=\"a\"b\n", 1},       // settings run together
      {"Dlg TDlg =1\n", 1},                   // no name
      {"Dlg-1 TDlg\n", 1},                    // not a name
      {"Dlg TDlg\n  Left=1 Top\n", 2},        // a continuation line goes wrong
      {"Dlg TDlg\nBtn TButton Left 1\n", 2},  // the second object goes wrong
  };
  for (const auto& c : cases) {
    form::Reader r = Reader(c.text);
    form::Object o;
    form::Next next = form::ReadObject(&r, &o);
    if (next == form::Next::Object) next = form::ReadObject(&r, &o);
    EXPECT_EQ(next, form::Next::Error) << c.text;
    EXPECT_EQ(r.line, c.line) << c.text;
  }

  std::string many = "Dlg TDlg";
  for (int i = 0; i <= form::kMaxSettings; ++i)
    many += " S" + std::to_string(i) + "=1";
  form::Reader r = form::Read(many.data(), many.size());
  form::Object o;
  EXPECT_EQ(form::ReadObject(&r, &o), form::Next::Error) << "more than kMaxSettings settings";
}

TEST(FormDescription, TakeRefusesAValueOfTheWrongKind) {
  const char* text =
      "Dlg TDlg Q=\"5\" W=word B=Yes N=12x Big=2147483648 Low=-2147483648 Twice=1 Twice=2";
  form::Reader r = Reader(text);
  form::Object o;
  ASSERT_EQ(form::ReadObject(&r, &o), form::Next::Object);
  int32_t n = 0;
  bool b = false;
  form::Text t = {"", 0};
  EXPECT_FALSE(form::TakeInt(&o, "Q", &n)) << "a quoted number";
  EXPECT_FALSE(form::TakeQuoted(&o, "W", &t)) << "a bare word as a text";
  EXPECT_FALSE(form::TakeBool(&o, "B", &b)) << "neither True nor False";
  EXPECT_FALSE(form::TakeInt(&o, "N", &n));
  EXPECT_FALSE(form::TakeInt(&o, "Big", &n)) << "beyond 32 bits";
  EXPECT_TRUE(form::TakeInt(&o, "Low", &n));
  EXPECT_EQ(n, INT32_MIN);
  EXPECT_TRUE(form::TakeInt(&o, "Twice", &n));
  EXPECT_EQ(n, 1);
  EXPECT_FALSE(form::AllTaken(o)) << "the second Twice is left over";
  char out[4];
  EXPECT_TRUE(form::CopyTo(form::Text{"abc", 3}, out, sizeof out));
  EXPECT_STREQ(out, "abc");
  EXPECT_FALSE(form::CopyTo(form::Text{"abcd", 4}, out, sizeof out)) << "no room for the zero";
}

// A value may hold a zero byte; the C string it is compared with ends at its own. The arrays
// go on past their terminator, so a comparison that does not stop there gets a wrong answer.
TEST(FormDescription, ComparesTextWithTheCStringUpToItsEnd) {
  const char left_top[] = "Left\0Top";
  const char is_true[] = "True\0";
  const struct {
    form::Text text;
    const char* s;
    bool is;
  } cases[] = {
      {{"Left", 4}, "Left", true},
      {{"Left", 4}, "Lef", false},
      {{"Lef", 3}, "Left", false},
      {{"", 0}, "", true},
      {{left_top, sizeof left_top - 1}, left_top, false},
      {{left_top, 5}, left_top, false},
      {{is_true, sizeof is_true - 1}, is_true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(form::Is(c.text, c.s), c.is) << '"' << Shown(c.text) << "\" against \"" << c.s << '"';
  }

  // Through a Take: "True" and a zero byte is no True (the comparison must not read on past
  // the end of "True").
  std::string text = "Dlg TDlg B=True";
  text += '\0';
  form::Reader r = form::Read(text.data(), text.size());
  form::Object o;
  ASSERT_EQ(form::ReadObject(&r, &o), form::Next::Object);
  bool b = false;
  EXPECT_FALSE(form::TakeBool(&o, "B", &b)) << "True followed by a zero byte";
}

}  // namespace
