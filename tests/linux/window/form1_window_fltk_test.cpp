// Form1Window's widgets, made without being shown: what the toolkit is told
// to draw. The window test checks the same window on an X server.

#include "form1_window_fltk.h"

#include <FL/Fl_Window.H>
#include <gtest/gtest.h>

#include <string>

#include "form1_link.h"
#include "form1_window_text.h"
#include "simulated_driver.h"

using namespace report;

namespace {

class Form1WindowTest : public testing::Test {
 protected:
  void SetUp() override {
    using simulated::Drive;
    simulated::TheDriver().Reset();
    // Texts that FLTK would take for formatting codes at the start of a column.
    simulated::TheDriver().SetDrive(0, Drive{.answer = simulated::IdentifyAnswerFor("@B12@C1 DISK \xE9", "@.@b@@S9")});
    simulated::TheDriver().SetDrive(3, Drive{.answer = simulated::IdentifyAnswerFor("SECOND", "2")});
  }

  // The list's lines, as FLTK holds them (its lines count from 1).
  static std::vector<std::string> Shown(Fl_Browser& list) {
    std::vector<std::string> lines;
    for (int line = 1; line <= list.size(); ++line) lines.emplace_back(list.text(line));
    return lines;
  }

  static std::vector<std::string> Utf8(const std::vector<std::u16string>& lines) {
    std::vector<std::string> converted;
    for (const std::u16string& line : lines) converted.push_back(Utf8FromUtf16(line));
    return converted;
  }

  Form1 form_;
  Form1Link link_{form_};
};

void ExpectBox(const Fl_Widget& widget, int x, int y, int width, int height) {
  EXPECT_EQ(widget.x(), x);
  EXPECT_EQ(widget.y(), y);
  EXPECT_EQ(widget.w(), width);
  EXPECT_EQ(widget.h(), height);
}

TEST_F(Form1WindowTest, LaysOutTheFormInTabOrder) {
  Form1Window window(link_.Calls());
  EXPECT_EQ(window.Window().w(), 442);
  EXPECT_EQ(window.Window().h(), 337);
  EXPECT_STREQ(window.Window().label(), "HDD Information");

  // Each control fills a child window of its own, placed in the client area.
  ASSERT_EQ(window.Window().children(), 2);
  Fl_Widget& list1Frame = *window.Window().child(0);
  Fl_Widget& command1Frame = *window.Window().child(1);
  EXPECT_EQ(window.List1().parent(), &list1Frame);
  EXPECT_EQ(window.Command1().parent(), &command1Frame);
  ExpectBox(list1Frame, 3, 3, 436, 290);
  ExpectBox(window.List1(), 0, 0, 436, 290);
  ExpectBox(command1Frame, 270, 306, 169, 28);
  ExpectBox(window.Command1(), 0, 0, 169, 28);
  EXPECT_STREQ(window.Command1().label(), "Get HDD Info");
  EXPECT_EQ(window.List1().type(), FL_HOLD_BROWSER);
}

TEST_F(Form1WindowTest, ShowsTheLinesListedBeforeAndAfterAsTheyStand) {
  form_.Command1Click();
  Form1Window window(link_.Calls());
  EXPECT_EQ(Shown(window.List1()), Utf8(form_.List1()));
  ASSERT_EQ(window.List1().size(), 18);
  EXPECT_EQ(Shown(window.List1())[1], "\tModel:\t@B12@C1 DISK \xC3\xA9");

  window.Command1().do_callback();
  ASSERT_EQ(form_.List1().size(), 36u);
  EXPECT_EQ(Shown(window.List1()), Utf8(form_.List1()));

  // No line holds the character that starts a formatting code, and tabs
  // break lines into columns of set widths.
  const char format = window.List1().format_char();
  // FLTK takes the NUL that ends an empty column for a format character too,
  // and reads the next column's text as codes.
  EXPECT_NE(format, '\0');
  for (const std::string& line : Shown(window.List1())) EXPECT_EQ(line.find(format), std::string::npos) << line;
  EXPECT_EQ(window.List1().column_char(), '\t');
  ASSERT_NE(window.List1().column_widths(), nullptr);
  EXPECT_GT(window.List1().column_widths()[0], 0);
  EXPECT_GT(window.List1().column_widths()[1], 0);
}

// As on Windows, where a list's item is a C string: a NUL ends the line.
// Line breaks inside a drive's text do not split its line.
TEST_F(Form1WindowTest, ShowsALineUpToANulAndKeepsLineBreaksInIt) {
  simulated::TheDriver().SetDrive(
      5, simulated::Drive{.answer = simulated::IdentifyAnswerFor(std::string("BEFORE\0AFTER", 12), "LINE\nBREAK\r")});
  form_.Command1Click();
  Form1Window window(link_.Calls());
  ASSERT_EQ(window.List1().size(), 19);
  EXPECT_STREQ(window.List1().text(14), "\tModel:\tBEFORE");
  EXPECT_STREQ(window.List1().text(15), "\tSerial No:\tLINE\nBREAK\r");
  EXPECT_STREQ(window.List1().text(16), "Drive 6");
}

TEST_F(Form1WindowTest, StopsShowingTheFormOnceDestroyed) {
  { Form1Window window(link_.Calls()); }
  form_.Command1Click();
  EXPECT_EQ(form_.List1().size(), 18u);
}

}  // namespace
