/*
 * Feeds escape sequences to an emulator through the Emu fixture and compares the cursor, row text,
 * cell styles, replies, modes and callbacks with literal expectations. The table tests build a new
 * Emu inside the loop, so a case cannot inherit margins, tab stops or modes from the one before
 * it. Sequences count rows and columns from one with the row first, while Point is zero-based with
 * x first, so "\x1b[5;5H" means {4, 4}. Literals are split after "\x1b" when the next character is
 * a hex digit, because "\x1b8" would otherwise be read as one longer escape.
 */
#include <gtest/gtest.h>

#include <vector>

#include "emu_fixture.h"

namespace zolva::vt {
namespace {

// A sequence fed after text, and the rows it leaves.
struct RowsCase {
  const char* name;
  // The huge-count test also allows '#' here as a placeholder for its oversized number.
  const char* in;
  // Top to bottom, with trailing blanks left out. The loops compare against exactly three rows, so
  // an empty row must still be listed as "".
  std::vector<std::string> rows;
};

// Cursor movement: input from a known position and the resulting cursor.
TEST(CursorHandlers, MovesAndClamping) {
  struct Case {
    // Printed when a case fails, since the sequences themselves are hard to read in test output.
    const char* name;
    const char* setup;
    const char* seq;
    Point want;
  };
  // Margins and origin mode need care. With rows 5 to 10 as the region, origin row 3 is y = 4 + 2
  // = 6. CUU 9 from y 4 stops at y 2 when the top margin is row 3. Tab stops sit at multiples of
  // 8, so CBT 2 from x 19 goes to 16 and then 8, and a tab from x 75 finds no stop before 80 and
  // ends at 79.
  const Case cases[] = {
      {"CUU 0 counts as 1", "\x1b[5;5H", "\x1b[0A", {4, 3}},
      {"CUD 0 counts as 1", "\x1b[5;5H", "\x1b[0B", {4, 5}},
      {"CUF 0 counts as 1", "\x1b[5;5H", "\x1b[0C", {5, 4}},
      {"CUB 0 counts as 1", "\x1b[5;5H", "\x1b[0D", {3, 4}},
      {"CNL 0 counts as 1", "\x1b[5;5H", "\x1b[0E", {0, 5}},
      {"CPL 0 counts as 1", "\x1b[5;5H", "\x1b[0F", {0, 3}},
      {"NEL", "\x1b[5;5H", "\x1b" "E", {0, 5}},
      {"NEL as C1", "\x1b[5;5H", "\xc2\x85", {0, 5}},
      {"a raw 0x85 is a character, not NEL", "\x1b[5;5H", "\x85", {5, 4}},
      {"CUU default one", "\x1b[5;5H", "\x1b[A", {4, 3}},
      {"CUU stops at top", "\x1b[3;1H", "\x1b[5A", {0, 0}},
      {"CUU stops at top margin", "\x1b[3;10r\x1b[5;1H", "\x1b[9A", {0, 2}},
      {"CUP 0;0 homes", "\x1b[5;5H", "\x1b[0;0H", {0, 0}},
      {"CUP clamps", "", "\x1b[999;999H", {79, 23}},
      {"CUP huge", "", "\x1b[99999999999;1H", {0, 23}},
      {"CHA", "\x1b[3;3H", "\x1b[10G", {9, 2}},
      {"CNL", "\x1b[3;3H", "\x1b[2E", {0, 4}},
      {"CPL", "\x1b[3;3H", "\x1b[2F", {0, 0}},
      {"HVP explicit zero", "\x1b[3;3H", "\x1b[0;0f", {0, 0}},
      {"HPR clamps", "\x1b[1;70H", "\x1b[50a", {79, 0}},
      {"VPR", "\x1b[1;7H", "\x1b[3e", {6, 3}},
      {"VPA keeps column", "\x1b[1;7H", "\x1b[10d", {6, 9}},
      {"HPA keeps row", "\x1b[4;7H", "\x1b[10`", {9, 3}},
      {"BS at column 0", "", "\b", {0, 0}},
      {"origin CUP 1;1", "\x1b[5;10r\x1b[?6h", "\x1b[1;1H", {0, 4}},
      {"origin CUP 20", "\x1b[5;10r\x1b[?6h", "\x1b[20H", {0, 9}},
      {"origin HVP ignores origin", "\x1b[5;10r\x1b[?6h", "\x1b[1;1f", {0, 0}},
      {"origin CR keeps row", "\x1b[5;10r\x1b[?6h\x1b[3;5H", "\r", {0, 6}},
      {"origin HPA keeps row", "\x1b[5;10r\x1b[?6h\x1b[3;5H", "\x1b[2`", {1, 6}},
      {"origin IL keeps row", "\x1b[5;10r\x1b[?6h\x1b[3;5H", "\x1b[L", {0, 6}},
      {"HT from 75", "\x1b[1;76H", "\t", {79, 0}},
      {"HT at 79", "\x1b[1;80H", "\t", {79, 0}},
      {"TBC 3 then HT", "\x1b[3g", "\t", {79, 0}},
      {"CHT huge count", "", "\x1b[2147483647I", {79, 0}},
      {"CBT", "\x1b[1;20H", "\x1b[2Z", {8, 0}},
      {"HTS then CBT", "\x1b[1;4H\x1bH\x1b[1;7H", "\x1b[Z", {3, 0}},
      {"DECST8C restores", "\x1b[3g\x1b[?5W", "\t", {8, 0}},
      {"DECST8C wants one parameter", "\x1b[3g\x1b[?5;1W", "\t", {79, 0}},
  };
  for (const Case& c : cases) {
    Emu e;
    e << c.setup << c.seq;
    EXPECT_EQ(e.cur(), c.want) << c.name << ": got " << e.cur().X << "," << e.cur().Y;
  }
}

TEST(MarginHandlers, DecstbmAndDecslrm) {
  Emu e;
  e << "\x1b[5;10r";
  // Min is zero-based and inclusive, Max is exclusive: "5;10r" gives Min.Y 4 and Max.Y 10.
  EXPECT_EQ(e.e.ActiveScreen().ScrollRegion().Min.Y, 4);
  e << "\x1b[5;3r";  // refused: region unchanged
  EXPECT_EQ(e.e.ActiveScreen().ScrollRegion().Min.Y, 4);
  EXPECT_EQ(e.e.ActiveScreen().ScrollRegion().Max.Y, 10);
  // The cursor is moved away from home first, so the {0, 0} check below proves that setting the
  // region homes it.
  e << "\x1b[3;3H\x1b[0;0r";
  EXPECT_EQ(e.e.ActiveScreen().ScrollRegion(), e.e.Bounds());
  EXPECT_EQ(e.cur(), (Point{0, 0}));
  e << "\x1b[5;10r\x1b[r";
  EXPECT_EQ(e.e.ActiveScreen().ScrollRegion(), e.e.Bounds());

  Emu s;
  s << "\x1b[3;4H\x1b[s\x1b[H\x1b" "8";  // CSI s saves without DECLRMM
  EXPECT_EQ(s.cur(), (Point{3, 2}));
  // With mode 69 on, the same final byte s sets the left and right margins instead of saving the
  // cursor, and homes it.
  s << "\x1b[?69h\x1b[2;10s";
  EXPECT_EQ(s.e.ActiveScreen().ScrollRegion().Min.X, 1);
  EXPECT_EQ(s.e.ActiveScreen().ScrollRegion().Max.X, 10);
  EXPECT_EQ(s.cur(), (Point{0, 0}));
  // A right margin past the screen is clamped to the width of 80 rather than refused.
  s << "\x1b[2;500s";
  EXPECT_EQ(s.e.ActiveScreen().ScrollRegion().Max.X, 80);
}

TEST(EraseHandlers, DisplayAndLine) {
  Emu e(10, 3);
  // Thirty characters fill the screen exactly. The wrap after the last one stays pending, so
  // nothing has scrolled when the erases start.
  e << "aaaaaaaaaa" "bbbbbbbbbb" "cccccccccc";
  e << "\x1b[2;5H\x1b[1J";
  EXPECT_EQ(e.row(0), "");
  EXPECT_EQ(e.row(1), "     bbbbb");  // through the cursor only
  EXPECT_EQ(e.row(2), "cccccccccc");
  e << "\x1b[3;3H\x1b[0K";
  EXPECT_EQ(e.row(2), "cc");
  e.e.SetScrollbackSize(10);
  // ED 3 clears the visible rows as well as the scrollback here; the two newlines expected below
  // are three empty rows.
  e << "\x1b[1;1Hxyz\x1b[3J";
  EXPECT_EQ(e.e.String(), "\n\n");

  Emu w(5, 2);
  // Five characters in five columns leave the cursor on the last cell with a wrap pending.
  w << "abcde";
  w << "\x1b[2K";
  EXPECT_TRUE(w.e.PendingWrap());  // EL 2 keeps it
  // The wrap kept by EL 2 sends this text to the second row, which it fills, so a wrap is pending
  // again before EL 0.
  w << "abcde" "\x1b[K";
  EXPECT_FALSE(w.e.PendingWrap());  // EL 0 clears it

  Emu bg(4, 1);
  // The blue background is chosen after the text is printed, so only the two cells blanked by ECH
  // can carry it.
  bg << "abcd\x1b[44m\x1b[1;2H\x1b[2X";
  EXPECT_TRUE(colorEqual(bg.e.CellAt(1, 0)->Style.Bg, Color::Basic(4)));
  EXPECT_EQ(bg.row(0), "a" "\x20\x20" "d");
}

// Rows after a sequence on a 10x3 screen: erases, zero counts, NEL and
// the character sets that DECSC saves.
TEST(EditHandlers, RowsAfterSequences) {
  // The DECRC cases print a plain q between save and restore. The restored cursor then overwrites
  // it, so the final q shows which character set came back. In "CUF and CUB 0", c lands at x 3,
  // the cursor steps back from 4 to 3 and d replaces it, giving "ab d".
  const RowsCase cases[] = {
      {"ED 1 through the cursor", "abcdefghij\x1b[1;5H\x1b[1J", {"     fghij", "", ""}},
      {"ED 1 on a lower row", "aaa\r\nbbbbb\x1b[2;2H\x1b[1J", {"", "  bbb", ""}},
      {"CUF and CUB 0", "ab\x1b[0Cc\x1b[0Dd", {"ab d", "", ""}},
      {"ICH 0", "abc\x1b[1;1H\x1b[0@", {" abc", "", ""}},
      {"DCH 0", "abc\x1b[1;1H\x1b[0P", {"bc", "", ""}},
      {"ECH 0", "abc\x1b[1;1H\x1b[0X", {" bc", "", ""}},
      {"REP 0", "a\x1b[0b", {"aa", "", ""}},
      {"IL 0", "a\r\nb\x1b[1;1H\x1b[0L", {"", "a", "b"}},
      {"DL 0", "a\r\nb\x1b[1;1H\x1b[0M", {"b", "", ""}},
      {"SU 0", "a\r\nb\x1b[0S", {"b", "", ""}},
      {"SD 0", "a\r\nb\x1b[0T", {"", "a", "b"}},
      {"NEL scrolls at the bottom", "a\r\nb\r\nc\x1b" "Ed", {"b", "c", "d"}},
      {"DECRC restores G0", "\x1b(0q\x1b" "7\x1b(Bq\x1b" "8q", {"\u2500\u2500", "", ""}},
      {"DECRC restores GL", "x\x1b)0\x0e\x1b" "7\x0fq\x1b" "8q", {"x\u2500", "", ""}},
      {"DECRC without a save gives ASCII", "\x1b(0\x1b" "8q", {"q", "", ""}},
      {"CSI s saves the sets", "x\x1b(0\x1b[s\x1b(Bq\x1b" "8q", {"x\u2500", "", ""}},
      {"1048 saves the sets", "x\x1b(0\x1b[?1048h\x1b(Bq\x1b[?1048lq", {"x\u2500", "", ""}},
  };
  for (const RowsCase& c : cases) {
    Emu e(10, 3);
    e << c.in;
    std::vector<std::string> rows = {e.row(0), e.row(1), e.row(2)};
    EXPECT_EQ(rows, c.rows) << c.name;
  }
}

// Counts far beyond the screen (beyond int, saturated by the parser) act
// as the whole screen: no arithmetic on them may overflow, with or without
// margins, origin mode or a scrollback; the sanitizer build checks it.
TEST(EditHandlers, HugeCountsActAsTheWholeScreen) {
  const std::string n = "99999999999";
  const std::string text = "abc\r\ndef\r\nghi";
  // The cursor starts just after "ghi" on the last row unless a case moves it. In the side-margin
  // cases, cells outside the margins must survive: ICH within columns 1 and 2 pushes out "de" but
  // leaves f in place.
  const RowsCase cases[] = {
      {"DL", "\x1b[1;1H\x1b[#M", {"", "", ""}},
      {"DL below the top", "\x1b[2;1H\x1b[#M", {"abc", "", ""}},
      {"IL", "\x1b[2;1H\x1b[#L", {"abc", "", ""}},
      {"SU", "\x1b[#S", {"", "", ""}},
      {"SD", "\x1b[#T", {"", "", ""}},
      {"SU in a region", "\x1b[2;3r\x1b[#S", {"abc", "", ""}},
      {"SD in a region", "\x1b[1;2r\x1b[#T", {"", "", "ghi"}},
      {"DL in side margins", "\x1b[?69h\x1b[2;3s\x1b[1;2H\x1b[#M", {"a", "d", "g"}},
      {"SU in side margins", "\x1b[?69h\x1b[2;3s\x1b[#S", {"a", "d", "g"}},
      {"ICH", "\x1b[2;2H\x1b[#@", {"abc", "d", "ghi"}},
      {"DCH", "\x1b[2;2H\x1b[#P", {"abc", "d", "ghi"}},
      {"ECH", "\x1b[2;2H\x1b[#X", {"abc", "d", "ghi"}},
      {"ICH in side margins", "\x1b[?69h\x1b[1;2s\x1b[2;1H\x1b[#@", {"abc", "  f", "ghi"}},
      {"REP", "\x1b[3;3H\x1b[#b", {"iiiiiiiiii", "iiiiiiiiii", "iiiiiiii"}},
      {"CHT then text", "\x1b[1;1H\x1b[#Ix", {"abc      x", "def", "ghi"}},
      {"CBT then text", "\x1b[1;9H\x1b[#Zx", {"xbc", "def", "ghi"}},
      {"CUF then text", "\x1b[1;1H\x1b[#Cx", {"abc      x", "def", "ghi"}},
      {"HPR then text", "\x1b[1;1H\x1b[#ax", {"abc      x", "def", "ghi"}},
      {"VPR then text", "\x1b[1;1H\x1b[#ex", {"abc", "def", "xhi"}},
      {"CNL then text", "\x1b[1;2H\x1b[#Ex", {"abc", "def", "xhi"}},
      {"CPL then text", "\x1b[#Fx", {"xbc", "def", "ghi"}},
      {"origin CUP then text", "\x1b[2;3r\x1b[?6h\x1b[#;#Hx", {"abc", "def", "ghi      x"}},
      {"origin VPA then text", "\x1b[1;2r\x1b[?6h\x1b[#dx", {"abc", "xef", "ghi"}},
      {"origin HPA then text", "\x1b[?69h\x1b[1;2s\x1b[?6h\x1b[#`x", {"axc", "def", "ghi"}},
  };
  for (const RowsCase& c : cases) {
    for (int sb : {0, 10}) {
      Emu e(10, 3);
      // The zero pass leaves the emulator's own default alone instead of setting a size of zero.
      if (sb) e.e.SetScrollbackSize(sb);
      std::string in = c.in;
      // Replaces every placeholder, as in "#;#H". Searching from the start again still terminates
      // because the number contains no '#'.
      for (size_t at; (at = in.find('#')) != std::string::npos;) in.replace(at, 1, n);
      e << text << in;
      std::vector<std::string> rows = {e.row(0), e.row(1), e.row(2)};
      EXPECT_EQ(rows, c.rows) << c.name << (sb ? " with a scrollback" : "");
    }
  }
}

TEST(EraseHandlers, DisplayErasesUseThePenBackground) {
  // ED 1 erases only through the cursor, so that case first moves to the last cell; each of the
  // four sequences then covers the whole screen.
  for (const char* seq : {"\x1b[2J", "\x1b[3J", "\x1b[J", "\x1b[3;4H\x1b[1J"}) {
    Emu e(4, 3);
    // Only eleven of the twelve cells are printed, so the erase must also colour a cell that never
    // held text.
    e << "abcd" "efgh" "ijk" "\x1b[44m\x1b[H" << seq;
    int blanks = 0;
    for (int y = 0; y < 3; y++) {
      for (int x = 0; x < 4; x++) {
        auto c = e.e.CellAt(x, y);
        if (c->Content != " ") continue;
        blanks++;
        EXPECT_TRUE(colorEqual(c->Style.Bg, Color::Basic(4))) << seq << " at " << x << "," << y;
      }
    }
    // Without this check the test would pass if nothing had been erased, since the loop skips
    // cells that still hold text.
    EXPECT_GT(blanks, 0) << seq;
  }
}

TEST(EditHandlers, InsertDeleteAndRepeat) {
  Emu e(10, 4);
  e << "abcdef\x1b[1;2H\x1b[2@";
  EXPECT_EQ(e.row(0), "a  bcdef");
  // The cursor is still at x 1, so DCH 3 removes the two inserted blanks and the b.
  e << "\x1b[3P";
  EXPECT_EQ(e.row(0), "acdef");
  e << "\x1b[2;1Hrow1\x1b[3;1Hrow2\x1b[2;1H\x1b[L";
  EXPECT_EQ(e.row(2), "row1");
  e << "\x1b[M";
  EXPECT_EQ(e.row(1), "row1");

  Emu r;
  r << "a\x1b[3b";
  EXPECT_EQ(r.row(0), "aaaa");
  Emu m;
  // REP repeats the x, although an é was printed after it.
  m << "x\xC3\xA9\x1b[2b";
  EXPECT_EQ(m.row(0), "x\xC3\xA9xx");
  Emu huge(80, 24);
  // One z plus 100005 repeats is 1250 rows of 80 and 6 more, so the screen must end with 23 full
  // rows, six cells in the last row and the cursor at x 6.
  huge << "z\x1b[100005b";
  int count = 0;
  for (int y = 0; y < 24; y++) {
    for (char c : huge.row(y)) count += c == 'z';
  }
  EXPECT_EQ(count, 23 * 80 + 6);  // 1926 printed, the first row scrolled off
  EXPECT_EQ(huge.cur(), (Point{6, 23}));
  // With no character printed yet, REP has nothing to repeat and leaves the row empty.
  Emu none;
  none << "\x1b[5b";
  EXPECT_EQ(none.row(0), "");
}

TEST(ModeHandlers, DecrqmReplies) {
  struct Case {
    const char* setup;
    const char* query;
    const char* want;
  };
  // The number after the semicolon in a reply is 0 for a mode not recognised, 1 for set and 2 for
  // reset. Mode 9999 stays 0 even after being set. A missing or zero mode number gets no reply,
  // and of several numbers only the first is answered.
  const Case cases[] = {
      {"", "\x1b[?2026$p", "\x1b[?2026;0$y"},
      {"\x1b[?2026h", "\x1b[?2026$p", "\x1b[?2026;1$y"},
      {"", "\x1b[?25$p", "\x1b[?25;1$y"},
      {"", "\x1b[4$p", "\x1b[4;2$y"},
      {"\x1b[?9999h", "\x1b[?9999$p", "\x1b[?9999;0$y"},
      {"\x1b[?47h", "\x1b[?47$p", "\x1b[?47;1$y"},
      {"", "\x1b[?$p", ""},
      {"", "\x1b[?0$p", ""},
      {"\x1b[?1;2004h", "\x1b[?2004;1$p", "\x1b[?2004;1$y"},
  };
  for (const Case& c : cases) {
    Emu e;
    e << c.setup;
    // Drops anything the setup produced, so the comparison sees only the answer to the query.
    e.take();
    e << c.query;
    EXPECT_EQ(e.take(), c.want) << c.query;
  }
}

TEST(ModeHandlers, CallbacksAndLegacyAlternateNumber) {
  Emu e;
  std::vector<int> enabled;
  Callbacks cb;
  cb.EnableMode = [&](Mode m) { enabled.push_back(m.number); };
  e.e.SetCallbacks(cb);
  // Mode 47 is recorded and reported to the callback, but unlike 1049 it does not switch screens.
  e << "\x1b[?47h";
  EXPECT_EQ(enabled, std::vector<int>{47});
  EXPECT_FALSE(e.e.IsAltScreen());
}

TEST(AltScreen, SwitchRestoresMainAndCallsBack) {
  Emu e(10, 3);
  std::vector<bool> alt;
  Callbacks cb;
  cb.AltScreen = [&](bool on) { alt.push_back(on); };
  e.e.SetCallbacks(cb);
  e << "main\x1b[2;3H";
  // The text starts at column 0 of row 0 although the cursor was at {2, 1}, so entering the
  // alternate screen also homes the cursor.
  e << "\x1b[?1049h" "alt text";
  e << "\x1b[?1049h";  // already there: nothing
  EXPECT_EQ(alt, std::vector<bool>{true});
  EXPECT_EQ(e.row(0), "alt text");
  e << "\x1b[?1049l";
  EXPECT_EQ(alt, (std::vector<bool>{true, false}));
  EXPECT_EQ(e.row(0), "main");
  EXPECT_EQ(e.cur(), (Point{2, 1}));

  Emu r;
  std::vector<bool> ralt;
  Callbacks rcb;
  rcb.AltScreen = [&](bool on) { ralt.push_back(on); };
  r.e.SetCallbacks(rcb);
  // A full reset while on the alternate screen must return to the main one and report it through
  // the callback.
  r << "\x1b[?1049h\x1b" "c";
  EXPECT_FALSE(r.e.IsAltScreen());
  EXPECT_EQ(ralt, (std::vector<bool>{true, false}));
}

TEST(DeviceHandlers, Replies) {
  struct Case {
    const char* seq;
    const char* want;
  };
  // An empty want means that no reply may be sent. Cursor reports are one-based, and colour
  // replies widen each channel to 16 bits, so ff becomes ffff.
  const Case cases[] = {
      {"\x1b[c", "\x1b[?62;1;6;22c"},
      {"\x1b[1c", ""},
      {"\x1b[>c", "\x1b[>1;10;0c"},
      {"\x1b[3;5H\x1b[6n", "\x1b[3;5R"},
      {"\x1b[3;5H\x1b[?6n", "\x1b[?3;5R"},
      {"\x1b[5n", "\x1b[?0n"},
      {"\x1b[n", ""},
      {"\x1b]10;?\a", "\x1b]10;rgb:ffff/ffff/ffff\a"},
      {"\x1b]11;#ff0000\a\x1b]11;?\a", "\x1b]11;rgb:ffff/0000/0000\a"},
      {"\x1b]111;?\a", ""},
  };
  for (const Case& c : cases) {
    Emu e;
    e << c.seq;
    EXPECT_EQ(e.take(), c.want) << c.seq;
  }
}

TEST(DeviceHandlers, DefaultReplyFunctionDiscards) {
  // Built without the fixture, so the emulator keeps its default reply function. Returning from
  // Write is the whole test.
  Emulator e(10, 2);
  (void)e.Write("\x1b[c\x1b[6n");  // would block forever if sent to the pipe
  SUCCEED();
}

TEST(CursorStyle, Decscusr) {
  struct Case {
    const char* seq;
    int shape;
    bool steady;
  };
  // Shape is the code halved and rounded up, and even codes above zero are steady: 5 gives shape 3
  // blinking, 4 gives shape 2 steady. Code 7 is out of range and leaves the style set by 3.
  const Case cases[] = {
      {"\x1b[0 q", 0, false}, {"\x1b[2 q", 1, true}, {"\x1b[5 q", 3, false},
      {"\x1b[4 q", 2, true},  {"\x1b[3 q\x1b[7 q", 2, false},
  };
  for (const Case& c : cases) {
    Emu e;
    e << c.seq;
    EXPECT_EQ(e.e.ActiveScreen().Cursor().Style, c.shape) << c.seq;
    EXPECT_EQ(e.e.ActiveScreen().Cursor().Steady, c.steady) << c.seq;
  }
}

TEST(OscHandlers, HyperlinksTitlesAndColours) {
  Emu e;
  // Only the first semicolon after the parameters separates fields; later ones belong to the URL.
  e << "\x1b]8;id=1;http://a;b\x1b\\x";
  EXPECT_EQ(e.e.CellAt(0, 0)->Link.URL, "http://a;b");
  EXPECT_EQ(e.e.CellAt(0, 0)->Link.Params, "id=1");
  e << "\x1b]8;;\x1b\\y";
  EXPECT_TRUE(e.e.CellAt(1, 0)->Link.IsZero());
  // A URL this long is not accepted, and the previous link was closed, so the cell has none.
  e << "\x1b]8;;" + std::string(2084, 'u') + "\x1b\\z";
  EXPECT_TRUE(e.e.CellAt(2, 0)->Link.IsZero());
  e << "\x1b]8;;http://b\x1b\\" "\x1b]8;http://c\x1b\\w";  // two parts: ignored
  EXPECT_EQ(e.e.CellAt(3, 0)->Link.URL, "http://b");

  std::vector<std::string> titles;
  RGBA16 bg{};
  int bgCalls = 0;
  Callbacks cb;
  cb.Title = [&](const std::string& t) { titles.push_back(t); };
  cb.BackgroundColor = [&](RGBA16 c) {
    bg = c;
    bgCalls++;
  };
  Emu t;
  t.e.SetCallbacks(cb);
  t << "\x1b]0;T\a";
  EXPECT_EQ(t.e.Title(), "T");
  EXPECT_EQ(t.e.IconName(), "T");
  // OSC 2 without a text field is ignored rather than clearing the title.
  t << "\x1b]2\a";
  EXPECT_EQ(t.e.Title(), "T");
  t << "\x1b]11;#ff0000\a";
  EXPECT_EQ(bg, (RGBA16{0xFFFF, 0, 0, 0xFFFF}));
  t << "\x1b]111\a";
  EXPECT_EQ(bg, Emulator::kBlack);
  EXPECT_EQ(bgCalls, 2);
  // OSC 111 with a payload does nothing, so the count stays at two: one call for the set and one
  // for the reset.
  t << "\x1b]111;?\a";
  EXPECT_EQ(bgCalls, 2);
  t << "\x1b]7;file:///tmp\a";
  EXPECT_EQ(t.e.Cwd(), "file:///tmp");
}

TEST(Registry, NewestFirstAndPassThrough) {
  Emu e;
  int seen = 0;
  // Returning false passes the sequence on to older handlers, so the built-in cursor move still
  // happens.
  e.e.RegisterCsiHandler(Command(0, 0, 'H'), [&](const Params&) {
    seen++;
    return false;
  });
  e << "\x1b[3;3H";
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(e.cur(), (Point{2, 2}));
  // This newer handler runs first and returns true, which stops the sequence: the cursor stays put
  // and the counting handler is not reached.
  e.e.RegisterCsiHandler(Command(0, 0, 'H'), [&](const Params&) { return true; });
  e << "\x1b[5;5H";
  EXPECT_EQ(e.cur(), (Point{2, 2}));
  EXPECT_EQ(seen, 1);
}

TEST(Resets, SoftResetKeepsTextAndPosition) {
  Emu e(10, 5);
  // Setting the region homes the cursor, so "hi" lands on row 0. The soft reset must then undo the
  // region, hidden cursor, disabled autowrap and pen without touching the text or position.
  e << "\x1b[2;4r\x1b[?25l\x1b[?7l\x1b[1;31mhi\x1b[!p";
  EXPECT_EQ(e.row(0), "hi");
  EXPECT_EQ(e.cur(), (Point{2, 0}));
  EXPECT_EQ(e.e.ActiveScreen().ScrollRegion(), e.e.Bounds());
  EXPECT_TRUE(e.e.ActiveScreen().Cursor().Pen.IsZero());
  EXPECT_FALSE(e.e.ActiveScreen().Cursor().Hidden);
  EXPECT_EQ(e.e.GetMode(DecMode(7)), kModeSet);
}

TEST(Resets, FullResetRestoresDefaults) {
  Emu e(10, 5);
  e << "\x1b[?1h\x1b(0\x1b[3gtext\x1b" "c";
  EXPECT_EQ(e.row(0), "");
  EXPECT_EQ(e.e.GetMode(DecMode(1)), kModeReset);
  // One write checks two defaults: q stays a letter only if the line-drawing set is gone, and the
  // tab goes from x 1 to x 8 only if the cleared stops are back.
  e << "q\t";
  EXPECT_EQ(e.cell(0, 0), "q");
  EXPECT_EQ(e.cur(), (Point{8, 0}));
}

}  // namespace
}  // namespace zolva::vt
