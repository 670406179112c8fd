// The sanitising filters, by the code points each one drops.
#include "base/sanitize.h"

#include <sstream>

#include <gtest/gtest.h>

#include "base/printable.h"

namespace zolva::style {
namespace {

TEST(Sanitize, DropsTheTableAndKeepsEverythingElse) {
  struct Case {
    std::string in, sanitized, oneLine;
  } cases[] = {
      {"a\r\nb", "a\nb", "ab"},
      {"tab\there", "tab\there", "tabhere"},
      {"x\u202Ey\u200Bz\U000E0041!", "xyz!", "xyz!"},
      {"soft\u00ADhyphen\u2060\uFEFF", "soft\u00ADhyphen", "soft\u00ADhyphen"},
      // What a terminal shows: the joins of an emoji sequence and of a
      // Persian word.
      {"\U0001F469\u200D\U0001F4BB \u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645",
       "\U0001F469\u200D\U0001F4BB \u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645",
       "\U0001F469\u200D\U0001F4BB \u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645"},
      {"c1\u0085\u009B1end", "c11end", "c11end"},  // a C1 code point goes alone, opening nothing
      {"sep\u2028\u2029\u2066\u2069\u061C", "sep", "sep"},
      {"kept\u2061\u180E\uFE0F", "kept\u2061\u180E\uFE0F", "kept\u2061\u180E\uFE0F"},
      {"عربى עברית 漢字", "عربى עברית 漢字", "عربى עברית 漢字"},
      {"bad\xff" "byte", "bad\uFFFDbyte", "bad\uFFFDbyte"},
      {"real\uFFFD", "real\uFFFD", "real\uFFFD"},
      {"\xe0\x80\x80", "\uFFFD\uFFFD\uFFFD", "\uFFFD\uFFFD\uFFFD"},  // overlong: one per byte
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD", "\uFFFD\uFFFD\uFFFD"},  // surrogate
      {"long plain ascii text, nothing to drop at all\n", "long plain ascii text, nothing to drop at all\n",
       "long plain ascii text, nothing to drop at all"},
      {std::string("nul\0x", 5), "nulx", "nulx"},
      {"del\x7f.", "del.", "del."},
      {"cut\xC3(\xE3\x81", "cut\uFFFD(\uFFFD\uFFFD", "cut\uFFFD(\uFFFD\uFFFD"},  // broken sequences
      {"\u061B\u061C\u061D", "\u061B\u061D", "\u061B\u061D"},
      {"\U000E007F\U000E0080", "\U000E0080", "\U000E0080"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Sanitize(c.in), c.sanitized) << c.in;
    EXPECT_EQ(SanitizeStripNewlines(c.in), c.oneLine) << c.in;
  }
}

// An escape sequence goes whole, as a terminal would read it, and what
// breaks one off is read as text again.
TEST(Sanitize, DropsEscapeSequencesWhole) {
  struct Case {
    std::string in, sanitized;
  } cases[] = {
      {"ok \x1b[32mgreen\x1b[0m!", "ok green!"},
      {"\x1b[?25l\x1b[2J\x1b[1;1H\x1b[38;2;1;2;3mrgb\x1b[ q", "rgb"},            // private, cursor, intermediates
      {"a\x1b]0;title\x07" "b\x1b]52;c;b3du\x1b\\c", "abc"},                       // OSC up to BEL or ST
      {"\x1b]8;;https://x.test\x1b\\link\x1b]8;;\x1b\\", "link"},                // a hyperlink keeps its text
      {"d\x1bP1$rq\x1b\\e\x1bXsos\x1b\\\x1b^pm\x1b\\\x1b_apc\x1b\\f", "def"},   // DCS, SOS, PM, APC
      {"g\u009B31mh\u009D0;t\u009Ci\u0090q\u009Cj", "g31mh0;tiqj"},  // C1 code points open none: each goes alone
      {"\x1b]0;t\u009Cx", "x"},                                               // and U+009C still ends a string
      {"\x1b(Bk\x1b" "7\x1b" "8\x1b=\x1b" "cl", "kl"},                                     // other ESC sequences
      {"\x1b]0;never ended\nnext", "]0;never ended\nnext"},                         // never ended: its ESC goes alone
      {"name .zolvan[e\x1b] is ignored", "name .zolvan[e] is ignored"},                // and the line stays
      {"\x1b]0;cancelled\x18m\x1b]0;sub\x1an", "mn"},                              // CAN and SUB end one
      {"\x1b]0;t\x1b[31mo", "o"},                                                  // ESC ends a string, starts anew
      {"\x1b[31\nx", "\nx"},                                                      // a line feed breaks a CSI off
      {"\x1b[3\xc3\xa9x", "\xc3\xa9x"},                                             // so does a character
      {"\x1b\x1b[1mp", "p"},                                                       // ESC ESC starts over
      {"end\x1b", "end"},                                                          // cut short at the end
      {"end\x1b[12", "end"},
      {"[31m plain", "[31m plain"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.in));
    EXPECT_EQ(Sanitize(c.in), c.sanitized);
    EXPECT_EQ(SanitizeKeepingTabs(c.in), c.sanitized);
  }
  EXPECT_EQ(SanitizeStripNewlines("\x1b]0;t\nx\x1b[1my"), "]0;txy");
  EXPECT_EQ(SanitizeKeepingTabs("a\t\x1b[1mb\tc"), "a\tb\tc");
  // Only the sequences: every other character stays.
  EXPECT_EQ(DropEscapeSequences("a\r\x1b[31mb\tc\x1b]0;t\x07\x7f"), "a\rb\tc\x7f");
}

// A stream cleaned piece by piece drops the sequence one piece began and
// the next ends; starting afresh ends a sequence under way.
TEST(SanitizeStream, CarriesASequenceAcrossPieces) {
  EscapeState state;
  std::string out;
  for (std::string_view piece : {"a\x1b", "[3", "1mb\x1b]0;ti", "tle", "\x07" "c\x1bP", "data\x1b", "\\d"})
    out += SanitizeStream(piece, state);
  EXPECT_EQ(out, "abcd");
  EXPECT_EQ(SanitizeStream("x\x1b]0;open", state), "x");
  EXPECT_EQ(SanitizeStream("still", state), "");
  state = {};
  EXPECT_EQ(SanitizeStream("fresh", state), "fresh");
}

// `text` written to a stream in three pieces, cut at every two places
// `step` bytes apart, cleans as `want` each time.
void expectEveryCutCleansTo(const std::string& text, const std::string& want, size_t step = 1) {
  for (size_t cut = 0; cut <= text.size(); cut += step) {
    for (size_t second = cut; second <= text.size(); second += step) {
      std::ostringstream out;
      printable::CleanedStream stream{printable::Writer(out)};
      stream.Write(std::string_view(text).substr(0, cut));
      stream.Write(std::string_view(text).substr(cut, second - cut));
      stream.Write(std::string_view(text).substr(second));
      stream.Flush();
      if (out.str() != want) {
        ADD_FAILURE() << "cut at " << cut << " and " << second << ": " << ::testing::PrintToString(out.str());
        return;
      }
    }
  }
}

// A control string goes whole only once it has ended: one a line feed or
// the text's end cuts short is text, its ESC alone dropped, however long,
// and so is one whose end comes past what a stream holds back (4 KiB). A
// stream cut anywhere cleans as the whole text, holding an open string
// back meanwhile.
TEST(Sanitize, AControlStringIsOneOnlyOnceItEnds) {
  const std::string longer(5000, 'x'), justShort(4090, 'x'), far(8000, 'x');
  struct Case {
    std::string in, want;
  } cases[] = {
      {"a \x1b]8;;https://x.test\x1b\\link\x1b]8;;\x1b\\ b", "a link b"},
      {"'.zolvan[e\x1b]': ignored\nnext", "'.zolvan[e]': ignored\nnext"},
      {"\x1bPq#0;2;0;0;0\x1b\\after", "after"},
      {"\x1b_open at the end", "_open at the end"},
      {"\x1b]0;a\r\nb", "]0;a\nb"},
      {"\x1b]0;t\x18x\x1b]0;\xc2\x9cy\x1b^pm\x07z", "xyz"},
      {"\x1b]" + longer + "\x07tail", "]" + longer + "tail"},
      {"\x1b]" + longer + "\nline", "]" + longer + "\nline"},
      {"\x1b]" + justShort + " tail", "]" + justShort + " tail"},
      {"\x1b]" + far + " tail", "]" + far + " tail"},
      {"\x1b]" + far + " tail\nnext", "]" + far + " tail\nnext"},
      {"\x1b]0;" + std::string(4000, 'y') + "\x07" "after", "after"},
      {"\x1b]" + std::string(4000, 'y') + "\nline", "]" + std::string(4000, 'y') + "\nline"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.in.substr(0, 60)));
    EXPECT_EQ(Sanitize(c.in), c.want);
    expectEveryCutCleansTo(c.in, c.want, c.in.size() > 200 ? 97 : 1);
  }
}

// A carriage return shows as the line break it makes: one that ends a
// line's content before more text is a line feed, one before a line feed
// or at a line's start goes; and a stream cut anywhere cleans as the whole.
TEST(Sanitize, ACarriageReturnIsTheLineBreakItMakes) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"fetching 10%\rfetching 100%\n", "fetching 10%\nfetching 100%\n"},
      {"a\r\nb\r\r\nc", "a\nb\nc"},
      {"\rstart\n\r\rnext", "start\nnext"},
      {"50%\r\x1b[2K75%\r\x1b[K", "50%\n75%\n"},
      {"end\r", "end"},
      {"\x1b]0;t\r\x07x\ry", "x\ny"},  // inside a string it is the string's
      {"\xc3\xa9\r\xc3\xa8", "\xc3\xa9\n\xc3\xa8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.in));
    EXPECT_EQ(Sanitize(c.in), c.want);
    expectEveryCutCleansTo(c.in, c.want);
  }
  EXPECT_EQ(SanitizeStripNewlines("a\rb\tc"), "abc");
  EXPECT_EQ(DropEscapeSequences("a\rb"), "a\rb");
}

TEST(StripNewlines, DropsOnlyLineBreaks) {
  EXPECT_EQ(StripNewlines("a\nb\vc\fd\re\u0085f\u2028g\u2029h\ti"), "abcdefgh\ti");
  EXPECT_TRUE(stripNewlineRune(0x0B));
  EXPECT_FALSE(sanitizeRune(0x0A));
  EXPECT_TRUE(sanitizeRune(0xE007F));
  EXPECT_FALSE(sanitizeRune(0xE0080));
}

// A child program's words: cleaned, trimmed, and only their end kept when
// long, cut on a character boundary.
TEST(ChildText, CleansTrimsAndKeepsTheEnd) {
  EXPECT_EQ(ChildText("  \x1b]0;OWNED\x07\x1b[31mred\r\n"), "red");
  std::string big = std::string(10000, 'x') + "\xc3\xa9nd";
  std::string tail = ChildText(big, 5);
  EXPECT_EQ(tail, "x\xc3\xa9nd");
  EXPECT_EQ(ChildText(big, 3), "nd") << "never half a character";
  EXPECT_EQ(WholeCharacters("ab\xc3"), 2u);
  EXPECT_EQ(WholeCharacters("ab\xc3\xa9"), 4u);
  EXPECT_EQ(WholeCharacters("ab\xe2\x82"), 2u);
}

// Only a start that more bytes could complete is held back (RFC 3629's
// ranges for the second byte); any other ending goes out at once.
TEST(WholeCharacters, HoldsBackOnlyWhatMoreBytesCouldComplete) {
  struct {
    const char* bytes;
    size_t held;
  } cases[] = {
      {"", 0},           {"abc", 0},          {"\xc3", 1},           {"\xc3\xa9", 0},       {"\xe2\x82", 2},
      {"\xe2\x82\xac", 0}, {"\xf0\x9f\x98", 3}, {"\xf0\x9f", 2},       {"\xe0\x80", 0},       {"\xed\xa0", 0},
      {"\xf4\x90", 0},   {"\xf0\x80", 0},     {"\xf0\x9f\x28", 0},   {"\x80\x80\x80", 0},   {"\xff", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.bytes)));
    const std::string_view bytes = c.bytes;
    EXPECT_EQ(bytes.size() - WholeCharacters(bytes), c.held);
  }
}

TEST(SanitizeBounded, CleansOntoOneLineAndKeepsTheStart) {
  struct Case {
    std::string in;
    size_t cap;
    std::string want;
  };
  const Case cases[] = {
      {"\x1b]0;OWNED\x07\x1b[31mred\r\nline\t\n", 100, "red  line"},
      {"bad \xff byte \xc2\x9b" "1m csi", 100, "bad \xef\xbf\xbd byte 1m csi"},
      {"\x1b]0;never ended\nthe body", 100, "]0;never ended the body"},  // no string: its ESC goes alone
      {"abcdef", 3, "abc..."},
      {"ab\xc3\xa9z", 3, "ab..."},  // never half a character
      {std::string(100000, '\x1b') + "tail", 10, "..."},  // only the head is read
  };
  for (const Case& c : cases) EXPECT_EQ(SanitizeBounded(c.in, c.cap), c.want) << c.in.substr(0, 40);
}

// JSON keeps its data: what Sanitize would drop is escaped, the rest
// (escapes the encoder wrote, other text, a broken byte) stays as it is.
TEST(TerminalSafeJSON, EscapesWhatATerminalActsOnAndNothingElse) {
  EXPECT_EQ(TerminalSafeJSON(R"({"a":"x\u001b[2J)" "\u202E" "y\u0085\x7f" "\U000E0041" R"(","b":"漢字 \n"})"),
            R"({"a":"x\u001b[2J\u202ey\u0085\u007f\udb40\udc41","b":"漢字 \n"})");
  EXPECT_EQ(TerminalSafeJSON("[\"bad\xff\"]"), "[\"bad\xff\"]");
  EXPECT_EQ(TerminalSafeJSON("{}"), "{}");
}

}  // namespace
}  // namespace zolva::style
