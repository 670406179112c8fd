// Signal colours, their overrides and fallbacks, and how styles render.
#include "frame/style.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "frame/config.h"

namespace zolva::style {
namespace {

class StyleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = ColorOff();
    ColorOff() = [this] { return colorOff_; };
    SetColorProfile(Profile::TrueColor);
    SetDarkBackground(true);
    config::ResetForTest();
  }
  void TearDown() override {
    ColorOff() = saved_;
    SetColorProfile(Profile::Ascii);
    config::ResetForTest();
  }
  bool colorOff_ = false;
  std::function<bool()> saved_;
};

TEST_F(StyleTest, BuiltInPairsBeforeTheConfigurationAndForegroundWhenOff) {
  EXPECT_EQ(FailColor(), (AdaptiveColor{"#8f0000", "#ff0000"}));
  EXPECT_EQ(PassColor(), (AdaptiveColor{"#228B22", "#20b320"}));
  colorOff_ = true;
  EXPECT_EQ(FailColor(), (AdaptiveColor{config::TermForegroundRGB(), config::TermForegroundRGB()}));
  EXPECT_EQ(Fail("x").str(), "x");  // the terminal's own colour: no sequence at all
}

TEST_F(StyleTest, AnOverrideReplacesBothVariantsUnlessColourIsOff) {
  char tmpl[] = "/tmp/zolva-style-XXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  std::ofstream(dir + "/c.yaml") << "output:\n  color:\n    fail: '#123456'\n";
  ASSERT_FALSE(config::Init(dir + "/c.yaml").hard);
  EXPECT_EQ(FailColor(), (AdaptiveColor{"#123456", "#123456"}));
  EXPECT_EQ(WarnColor(), (AdaptiveColor{"#ff8C00", "#ffaa00"}));
  colorOff_ = true;
  EXPECT_NE(FailColor().Dark, "#123456");
  std::filesystem::remove_all(dir);
}

TEST_F(StyleTest, SignalColoursWinOverTheCallersForegroundButKeepBold) {
  EXPECT_EQ(Pass("ok", {FG("#0000ff")}).str(), "\x1b[38;2;32;179;32mok\x1b[0m");
  EXPECT_EQ(Pass("ok", {Bold()}).str(), "\x1b[1;38;2;32;179;32mok\x1b[0m");
  SetDarkBackground(false);
  EXPECT_EQ(Pass("ok").str(), "\x1b[38;2;34;139;34mok\x1b[0m");
}

TEST_F(StyleTest, ProfilesDegradeColoursAndStyleEachLine) {
  Style s = New({FG("#ff0000")});
  SetColorProfile(Profile::ANSI256);
  EXPECT_EQ(s.Paint("a").str(), "\x1b[38;5;196ma\x1b[0m");
  SetColorProfile(Profile::ANSI);
  EXPECT_EQ(s.Paint("a\nb\n").str(), "\x1b[91ma\x1b[0m\n\x1b[91mb\x1b[0m\n");
  EXPECT_EQ(New({FG("3")}).Paint("p").str(), "\x1b[33mp\x1b[0m");
  SetColorProfile(Profile::Ascii);
  EXPECT_EQ(New({Bold(), FG("#ff0000")}).Paint("plain").str(), "plain");
}

// Outside text is painted cleaned: its own sequences, colours included,
// are dropped and only the style's reach the terminal; the program's own
// text is painted as it stands.
TEST_F(StyleTest, APaintedValueKeepsNoSequenceOfItsOwn) {
  SetColorProfile(Profile::ANSI);
  const Style s = New({FG("3")});
  EXPECT_EQ(s.Paint("a\x1b[30;40mb\x1b[8m\tc\x1b]0;t\x07").str(), "\x1b[33mab\tc\x1b[0m");
  EXPECT_EQ(Warn("x\x1b[38;2;1;2;3my").str(), "\x1b[93mxy\x1b[0m");
  EXPECT_EQ(s.Paint(Trusted("\x1b[1mown\x1b[0m")).str(), "\x1b[33m\x1b[1mown\x1b[0m\x1b[0m");
}

}  // namespace
}  // namespace zolva::style
