/*
 * Pins down how text is measured, cut, wrapped and cleaned for a terminal, and how colours become
 * escape parameters. Widths are counted in terminal columns, so the cutting and wrapping limits
 * are columns too. The colour cases pass a profile explicitly, while the rendering ones depend on
 * the one last set with SetColorProfile.
 */
#include "ui/text.h"

#include <gtest/gtest.h>

#include "ui/style.h"

namespace zolva::ui {
namespace {

TEST(TextTest, WidthCountsColumnsNotBytes) {
  EXPECT_EQ(Width("abc"), 3);
  EXPECT_EQ(Width("日本"), 4);
  EXPECT_EQ(Width("e\u0301"), 1);  // combining accent
  EXPECT_EQ(Width("\x1b[38;2;1;2;3mab\x1b[0m"), 2);
  EXPECT_EQ(Width("├ └ │"), 5);
}

TEST(TextTest, TruncateKeepsWholeCharactersAndClosesStyles) {
  EXPECT_EQ(Truncate("hello", 3), "hel");
  // The first character fills two columns and the second would reach four, so the result is one
  // column short of the limit.
  EXPECT_EQ(Truncate("日本語", 3), "日");
  EXPECT_EQ(Truncate("\x1b[1mhello\x1b[0m", 2), "\x1b[1mhe\x1b[0m");
  EXPECT_EQ(Truncate("ab", 5), "ab");
}

TEST(TextTest, HardWrapBreaksInsideWordsAndKeepsLineBreaks) {
  EXPECT_EQ(HardWrap("abcdefg\nhi", 3), "abc\ndef\ng\nhi");
  EXPECT_EQ(HardWrap("日本語", 4), "日本\n語");
}

TEST(TextTest, CleanTextDropsWhatSteersTheTerminal) {
  // Line breaks and tabs go too, not only escapes; the bytes c2 85 are the UTF-8 form of the
  // control character U+0085.
  EXPECT_EQ(CleanText("a\x1b[2Jb\r\nc\td\x7f\xc2\x85"), "abcd");
  EXPECT_EQ(CleanText("x\u202Ey\u200Bz\U000E0041"), "xyz");
  EXPECT_EQ(CleanText("\U0001F469\u200D\U0001F4BB"), "\U0001F469\u200D\U0001F4BB");  // a join it shows
  EXPECT_EQ(CleanText("bad\xff"), "bad\uFFFD");
  EXPECT_EQ(CleanText("Grüße שלום"), "Grüße שלום");
}

TEST(StyleTest, ColoursDegradeToTheProfile) {
  struct Case {
    const char* color;
    Profile profile;
    const char* params;
  } cases[] = {
      {"#ff0000", Profile::TrueColor, "38;2;255;0;0"}, {"#f00", Profile::TrueColor, "38;2;255;0;0"},
      {"#ff0000", Profile::ANSI256, "38;5;196"},       {"#ff0000", Profile::ANSI, "91"},
      {"#7571F9", Profile::ANSI, "90"},                {"240", Profile::ANSI, "90"},
      {"240", Profile::ANSI256, "38;5;240"},           {"3", Profile::ANSI, "33"},
      {"#ff0000", Profile::Ascii, ""},                 {"#12345", Profile::TrueColor, ""},
      {"", Profile::TrueColor, ""},
  };
  // Short hex doubles each digit, so #f00 gives 255;0;0; a malformed colour gives empty
  // parameters.
  for (const Case& c : cases) EXPECT_EQ(ColorParams(c.color, c.profile).Params(), c.params) << c.color;
  EXPECT_EQ(ColorParams("1", Profile::ANSI, true).Params(), "41");
}

TEST(StyleTest, RendersColourOnlyWhenOn) {
  Style s{"#ff0000"};
  s.paddingLeft = 2;
  EXPECT_EQ(Render(s, "x", false), "  x");
  SetColorProfile(Profile::TrueColor);
  // Padding stays outside the colour sequence.
  EXPECT_EQ(Render(s, "x", true), "  \x1b[38;2;255;0;0mx\x1b[0m");
  EXPECT_EQ(ForegroundEscape("48"), "\x1b[38;5;48m");
  EXPECT_EQ(ForegroundEscape("nope"), "");
  // The profile outlives each call, so from here even a render with colour on yields plain text.
  SetColorProfile(Profile::Ascii);
  EXPECT_EQ(Render(s, "x", true), "  x");
  Style m;
  m.marginTop = 1;
  m.marginBottom = 1;
  m.marginLeft = 3;
  EXPECT_EQ(Render(m, "a", false), "\n   a\n");
}

}  // namespace
}  // namespace zolva::ui
