// The writer every terminal-bound stream is reached through: a server's
// text written with << reaches the stream without a control, the program's
// own literals, colours and renderings as they stand.
#include "base/printable.h"

#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

namespace zolva::printable {
namespace {

// What a hostile server puts in a field: the clipboard, a clear, a title,
// a bell, a carriage return, a right-to-left override.
const std::string kHostile = "id\x1b]52;c;b3duZWQ=\x07\x1b[2J\x1b]0;owned\x07\r\xe2\x80\xae" "end";

template <class T>
std::string written(const T& value) {
  std::ostringstream stream;
  Writer(stream) << value;
  return stream.str();
}

TEST(Writer, AServersTextWrittenWithShiftReachesTheStreamCleaned) {
  const std::string shown = "id]52;c;b3duZWQ=[2J]0;ownedend";
  const std::string_view view = kHostile;
  EXPECT_EQ(written(kHostile), shown);
  EXPECT_EQ(written(view), shown);
  EXPECT_EQ(written(kHostile.c_str()), shown);
  // The lines, tabs and colours of a rendering stay.
  EXPECT_EQ(written(std::string("a\tb\n\x1b[1;31mred\x1b[0m\n")), "a\tb\n\x1b[1;31mred\x1b[0m\n");
  EXPECT_EQ(written(style::KeepLines("a\x1b[31m\nb")), "a[31m\nb");
  EXPECT_EQ(written(std::string(1, '\x1b')), "");
  EXPECT_EQ(written('\x07'), "");
  // The program's own words pass whole.
  std::ostringstream literal;
  Writer(literal) << "\x1b[2J";
  EXPECT_EQ(literal.str(), "\x1b[2J");
  EXPECT_EQ(written(style::Trusted("\x1b[1mbold\x1b[0m")), "\x1b[1mbold\x1b[0m");
  EXPECT_EQ(written(42), "42");

  std::ostringstream stream;
  Writer(stream).Printf("{}: {}\n", kHostile, style::KeepLines("two\nlines"));
  EXPECT_EQ(stream.str(), shown + ": two\nlines\n");
}

TEST(Writer, ABufferIsTextOfTheProgramsOwnBuiltFromCleanedValues) {
  Buffer buffer;
  buffer << "name: " << kHostile << "\n";
  std::ostringstream stream;
  Writer(stream) << buffer.Text();
  EXPECT_EQ(stream.str(), "name: id]52;c;b3duZWQ=[2J]0;ownedend\n");
}

// Trusted text is made only by a literal, a cleaner or two of them joined:
// no text that arrived (a std::string, a view, a pointer) converts to it,
// and a buffer written around its writer's back is cleaned as it is taken.
static_assert(!std::is_constructible_v<style::Trusted, std::string>);
static_assert(!std::is_constructible_v<style::Trusted, const std::string&>);
static_assert(!std::is_constructible_v<style::Trusted, std::string_view>);
static_assert(!std::is_constructible_v<style::Trusted, const char*>);
static_assert(!std::is_convertible_v<std::string, style::Trusted>);
static_assert(!std::is_convertible_v<const char (&)[3], style::Trusted>);

TEST(Trusted, OnlyACleanerMakesOutsideTextTrusted) {
  EXPECT_EQ(style::Trusted::Cleaned(kHostile).str(), "id]52;c;b3duZWQ=[2J]0;ownedend");
  EXPECT_EQ(style::Trusted::CleanedKeepingTabs("a\tb" + kHostile).str(), "a\tbid]52;c;b3duZWQ=[2J]0;ownedend");
  EXPECT_EQ(style::Trusted::CleanedKeepingStyles("\x1b[1m" + kHostile + "\x1b[0m").str(),
            "\x1b[1mid]52;c;b3duZWQ=[2J]0;ownedend\x1b[0m");
  EXPECT_EQ((style::Trusted("own ") + style::Trusted::Cleaned(kHostile)).str(), "own id]52;c;b3duZWQ=[2J]0;ownedend");
  Buffer buffer;
  DataStream(buffer) << kHostile;
  EXPECT_EQ(buffer.Text().str(), "id]52;c;b3duZWQ=[2J]0;ownedend");
}

TEST(Writer, AStreamedCharacterSplitBetweenWritesIsWrittenWhole) {
  std::ostringstream stream;
  CleanedStream cleaned{Writer(stream)};
  cleaned.Write("a\xe2\x82");
  EXPECT_EQ(stream.str(), "a");
  cleaned.Write("\xac\x1b[2J\n");
  cleaned.Flush();
  EXPECT_EQ(stream.str(), "a\xe2\x82\xac[2J\n");
}

TEST(SanitizeKeepingStyles, KeepsColoursAndWeightAndNothingElse) {
  struct {
    std::string in, want;
  } cases[] = {
      {"\x1b[1mb\x1b[22m \x1b[3;4mi\x1b[0m", "\x1b[1mb\x1b[22m \x1b[3;4mi\x1b[0m"},
      {"\x1b[38;5;200mx\x1b[39m\x1b[48;2;1;2;3my\x1b[49m\x1b[m", "\x1b[38;5;200mx\x1b[39m\x1b[48;2;1;2;3my\x1b[49m\x1b[m"},
      {"\x1b[91;102mbright\x1b[0m", "\x1b[91;102mbright\x1b[0m"},
      // Conceal, blink, reverse, a colour missing its values, a clear, a
      // cursor move, a title and a link: each is cleaned away.
      {"\x1b[8mhidden", "[8mhidden"},
      {"\x1b[5mblink\x1b[7m", "[5mblink[7m"},
      {"\x1b[38;5m", "[38;5m"},
      {"\x1b[2J\x1b[10;1H", "[2J[10;1H"},
      {"\x1b]0;title\x07\x1b]8;;http://x\x1b\\l", "]0;title]8;;http://x\\l"},
      {"a\r\nb\xe2\x80\xae\x7f", "a\nb"},
      {"\x1b[1", "[1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.in));
    EXPECT_EQ(style::SanitizeKeepingStyles(c.in), c.want);
  }
  EXPECT_EQ(style::SanitizeKeepingTabs("a\tb\x1b[1m\r\n"), "a\tb[1m\n");
}

// Once reserved (in a child: the switch lasts for the process), standard
// error takes what is stated and the error's object, in order, and drops a
// notice, a log line and the toolkit's drawing when it is no terminal; a
// buffer of the caller's stays its own.
TEST(ReservedStderr, KeepsWhatIsStatedAndTheObjectAndDropsTheRest) {
  EXPECT_EXIT(
      {
        std::ostringstream own;
        ReserveStderr();
        Stderr() << "Waiting for a connection …\n";
        std::clog << "level=INFO msg=call\n";
        ToolkitStream(Stderr()) << "\x1b[?25l";
        Stated(Stderr()) << "No policies are currently enabled.\n";
        Stated(Writer(own)) << "kept";
        ResultStderr() << "{\"error\":\"x\"}\n";
        std::cerr.flush();
        std::exit(StderrReserved() && own.str() == "kept" ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "^No policies are currently enabled\\.\n\\{\"error\":\"x\"\\}\n$");
}

}  // namespace
}  // namespace zolva::printable
