// The writer every terminal-bound stream is reached through: a server's
// text written with << reaches the stream without a control or an escape
// sequence, colours included; the program's own literals and its styled
// text (style::Trusted) as they stand.
#include "base/printable.h"

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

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
  // The carriage return is the line break it makes on a terminal.
  const std::string shown = "id\nend";
  const std::string_view view = kHostile;
  EXPECT_EQ(written(kHostile), shown);
  EXPECT_EQ(written(view), shown);
  EXPECT_EQ(written(kHostile.c_str()), shown);
  // Lines and tabs stay; a colour of a plain text is a server's as much as
  // a clear is, and goes the same way.
  EXPECT_EQ(written(std::string("a\tb\n\x1b[1;31mred\x1b[0m\n")), "a\tb\nred\n");
  EXPECT_EQ(written(style::KeepLines("a\x1b[31m\nb")), "a\nb");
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
  EXPECT_EQ(stream.str(), "idend: two\nlines\n") << "a value of a message is cleaned onto one line";
}

// What a server sends to hide or fake text: black on black, conceal,
// reverse, a 24-bit colour. None of it survives any plain text printed,
// whatever reaches it: <<, a format's value, a buffer's.
const std::string kColours = "\x1b[30;40mhidden\x1b[0m\x1b[8mconceal\x1b[7mrev\x1b[38;2;1;2;3mrgb\x1b[m";
const std::string kColoursShown = "hiddenconcealrevrgb";

// A guest's bytes as they come: a character or an escape sequence split
// between two writes is held back or dropped whole, and a flush ends a
// sequence under way, so the next step's output starts afresh; a control
// string it never ended is the text it was, its ESC gone.
TEST(CleanedStream, DropsASequenceSplitBetweenWrites) {
  std::ostringstream stream;
  CleanedStream cleaned{Writer(stream)};
  for (std::string_view piece : {"ok \x1b[3", "2mgr\xc3", "\xa9" "en\x1b]0;ti", "tle\x07\n", "\x1b]8;;unended"})
    cleaned.Write(piece);
  cleaned.Flush();
  cleaned.Write("next\n");
  EXPECT_EQ(stream.str(), "ok gr\xc3\xa9" "en\n]8;;unendednext\n");
}

TEST(Writer, NoPlainTextKeepsAColourHoweverItIsWritten) {
  EXPECT_EQ(written(kColours), kColoursShown);
  EXPECT_EQ(written(std::string_view(kColours)), kColoursShown);
  EXPECT_EQ(written(kColours.c_str()), kColoursShown);
  std::ostringstream stream;
  Writer(stream).Printf("{} {}", kColours, style::KeepLines(kColours));
  EXPECT_EQ(stream.str(), kColoursShown + " " + kColoursShown);
  EXPECT_EQ(Format("{}", kColours).str(), kColoursShown);
  Buffer buffer;
  buffer << kColours << style::Trusted("\x1b[1mown\x1b[0m");
  EXPECT_EQ(buffer.Text().str(), kColoursShown + "\x1b[1mown\x1b[0m");
  // The program's own styling passes, beside a value cleaned.
  EXPECT_EQ(written(style::Trusted::Painted(style::Sgr().Add({1}), style::Trusted::Cleaned(kColours))),
            "\x1b[1m" + kColoursShown + "\x1b[0m");
}

TEST(Writer, ABufferIsTextOfTheProgramsOwnBuiltFromCleanedValues) {
  Buffer buffer;
  buffer << "name: " << kHostile << "\n";
  std::ostringstream stream;
  Writer(stream) << buffer.Text();
  EXPECT_EQ(stream.str(), "name: id\nend\n");
}

// A char is the text of that one char: cleaned as a one-character string
// is, so bytes written one at a time (a C1 control's two, say) never add
// up to a control.
TEST(Writer, ACharIsCleanedAsTheOneCharacterTextItIs) {
  struct {
    char byte;
    std::string shown;
  } cases[] = {
      {'\x1b', ""},           {'\x7f', ""},           {'\r', ""},   {'\0', ""},
      {'\xc2', "\xef\xbf\xbd"}, {'\x9b', "\xef\xbf\xbd"}, {'\n', "\n"}, {'\t', "\t"},
      {'a', "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(c.byte)));
    EXPECT_EQ(written(c.byte), c.shown);
    EXPECT_EQ(written(std::string(1, c.byte)), c.shown);
    Buffer buffer;
    buffer << c.byte;
    EXPECT_EQ(buffer.Text().str(), c.shown);
    // A signed or unsigned char is a number to Printf, as to fmt.
    const auto byte = static_cast<std::uint8_t>(c.byte);
    std::ostringstream numbers;
    Writer(numbers).Printf("{} {}", byte, static_cast<signed char>(c.byte));
    EXPECT_EQ(numbers.str(), std::to_string(byte) + " " + std::to_string(static_cast<signed char>(c.byte)));
  }
  std::ostringstream stream;
  Writer(stream) << '\xc2' << '\x9b' << '[' << '2' << 'J';
  EXPECT_EQ(stream.str(), "\xef\xbf\xbd\xef\xbf\xbd[2J");
}

// The stream would write a signed or unsigned char (std::uint8_t) as a raw
// byte: neither is written with <<, the caller says char or number.
template <class T>
concept Writable = requires(const Writer& writer, T value) { writer << value; };
template <class T>
concept Buffered = requires(Buffer& buffer, T value) { buffer << value; };
static_assert(Writable<char> && Writable<int> && Writable<bool> && Buffered<char>);
static_assert(!Writable<signed char> && !Writable<unsigned char> && !Writable<std::uint8_t>);
static_assert(!Buffered<signed char> && !Buffered<std::uint8_t>);

// A buffer is no writer: no stream behind it can be handed out, so no
// byte reaches it but through its cleaning.
static_assert(!std::is_convertible_v<Buffer&, const Writer&>);

// Trusted text is made only by a literal, a cleaner, a style's numbers or
// Trusted texts joined: no text that arrived (a std::string, a view, a
// pointer) converts to it or to a style.
static_assert(!std::is_constructible_v<style::Trusted, std::string>);
static_assert(!std::is_constructible_v<style::Trusted, const std::string&>);
static_assert(!std::is_constructible_v<style::Trusted, std::string_view>);
static_assert(!std::is_constructible_v<style::Trusted, const char*>);
static_assert(!std::is_convertible_v<std::string, style::Trusted>);
static_assert(!std::is_convertible_v<const char (&)[3], style::Trusted>);
static_assert(!std::is_constructible_v<style::Sgr, std::string>);
static_assert(!std::is_constructible_v<style::Sgr, std::string_view>);

TEST(Trusted, OnlyACleanerMakesOutsideTextTrusted) {
  EXPECT_EQ(style::Trusted::Cleaned(kHostile).str(), "id\nend");
  EXPECT_EQ(style::Trusted::CleanedKeepingTabs("a\tb" + kHostile).str(), "a\tbid\nend");
  EXPECT_EQ(style::Trusted::Cleaned(kColours).str(), kColoursShown);
  EXPECT_EQ((style::Trusted("own ") + style::Trusted::Cleaned(kHostile)).str(), "own id\nend");
}

// The pieces of trusted text are trusted: it splits only where no escape
// sequence can be (line feeds, tabs) and trims only white space.
TEST(Trusted, SplitsAndTrimsOnlyWhereNoSequenceIs) {
  const style::Trusted bold = style::Trusted::Painted(style::Sgr().Add({1}), style::Trusted("a\tb\n\nc"));
  EXPECT_EQ(bold.str(), "\x1b[1ma\tb\x1b[0m\n\n\x1b[1mc\x1b[0m");
  std::vector<std::string> lines;
  for (const style::Trusted& line : bold.Lines()) lines.push_back(line.str());
  EXPECT_EQ(lines, (std::vector<std::string>{"\x1b[1ma\tb\x1b[0m", "", "\x1b[1mc\x1b[0m"}));
  EXPECT_EQ(bold.Lines()[0].Fields().size(), 2u);
  EXPECT_EQ(style::Trusted(" \t x  \n").TrimmedSpace().str(), "x");
  EXPECT_EQ(style::Trusted("  x  ").TrimmedRight().str(), "  x");
  EXPECT_EQ(style::Join({style::Trusted("a"), style::Trusted("b")}, style::Trusted(", ")).str(), "a, b");
  EXPECT_EQ(style::Trusted::Painted(style::Sgr(), style::Trusted("plain")).str(), "plain");
}

// A style takes the numbers of colours and weight alone: a sequence that
// hides or blinks text, or a colour missing its values, adds nothing.
std::string sgr(std::initializer_list<int> attribute) { return style::Sgr().Add(attribute).Params(); }

TEST(Sgr, TakesColoursAndWeightAndNothingElse) {
  struct {
    std::string made, want;
  } cases[] = {
      {sgr({1}), "1"},      {sgr({22}), "22"},        {sgr({3}), "3"},       {sgr({4}), "4"},
      {sgr({31}), "31"},    {sgr({97}), "97"},        {sgr({107}), "107"},   {sgr({0}), "0"},
      {sgr({39}), "39"},    {sgr({38, 5, 196}), "38;5;196"},                 {sgr({48, 2, 1, 2, 3}), "48;2;1;2;3"},
      {sgr({5}), ""},       {sgr({7}), ""},           {sgr({8}), ""},        {sgr({38, 5}), ""},
      {sgr({38, 2, 1, 2}), ""},                       {sgr({38, 5, 256}), ""}, {sgr({-1}), ""},
      {sgr({}), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.made, c.want);
  style::Sgr both = style::Sgr().Add({1}).Add({8}).Add({32});
  EXPECT_EQ(both.Params(), "1;32");
  EXPECT_EQ((both += style::Sgr().Add({2})).Params(), "1;32;2");
}

TEST(SanitizeKeepingTabs, KeepsTabsAndLineFeedsAndNoSequence) {
  EXPECT_EQ(style::SanitizeKeepingTabs("a\tb\x1b[1m\r\n"), "a\tb\n");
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
