#include "develop/vt/cellstore.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "develop/vt/buffer.h"
#include "emu_fixture.h"

namespace zolva::vt {
namespace {

Style fg(Color c) {
  Style s;
  s.Fg = c;
  return s;
}

// Whatever a cell holds comes back from its stored form as it went in.
TEST(CellTable, CellsComeBackAsStored) {
  Style bold;
  bold.Attrs = kBold;
  Style under;
  under.Underline = kUnderlineCurly;
  under.UnderlineColor = Color::Indexed(196);
  const Cell cases[] = {
      {"a", {}, {}, 1},
      {" ", bold, {}, 1},
      {"é", {}, {}, 1},
      {"漢", fg(Color::Basic(1)), {}, 2},
      {"😀", {}, Link{"http://x", "id=1"}, 2},
      {"e\xcc\x81", under, {}, 1},
      {"\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb", {}, {}, 2},  // a ZWJ sequence
      {"\xff", {}, {}, 1},
      {"\xef\xbf\xbd", {}, {}, 1},
      {std::string("\0", 1), {}, {}, 1},
      {"", {}, {}, 0},
      {"ab", fg(Color::RGB8(1, 2, 3)), Link{"u", ""}, 1},
      {"x", {}, {}, 7},
  };
  CellTable t;
  for (const Cell& c : cases) {
    CellRef r(t.Pack(c), &t);
    EXPECT_EQ(std::string(r.Content()), c.Content) << testing::PrintToString(c.Content);
    EXPECT_EQ(r.Width(), c.Width) << testing::PrintToString(c.Content);
    EXPECT_TRUE(SameStyle(r.Style(), c.Style)) << testing::PrintToString(c.Content);
    EXPECT_TRUE(r.Link().Equal(c.Link)) << testing::PrintToString(c.Content);
    EXPECT_TRUE(r.ToCell().Equal(&c)) << testing::PrintToString(c.Content);
  }
  EXPECT_TRUE(CellRef(t.Pack(EmptyCell), &t).IsEmptyCell());
  EXPECT_TRUE(CellRef(t.Pack(Cell{}), &t).IsZero());
}

// Styles that Style::Equal calls equal but that render differently (a
// basic colour and the same channels as true colour) keep their own pens.
TEST(CellTable, PensAreSharedOnlyByIdenticalStyles) {
  CellTable t;
  Link none;
  uint32_t red = t.Pen(fg(Color::Basic(1)), none);
  EXPECT_EQ(t.Pen(fg(Color::Basic(1)), none), red);
  uint32_t trueRed = t.Pen(fg(Color::RGB16(XtermPalette(1))), none);
  EXPECT_NE(trueRed, red);
  EXPECT_EQ(t.StyleOf(trueRed).Fg->kind, Color::Kind::True);
  EXPECT_EQ(t.StyleOf(red).Fg->kind, Color::Kind::Basic);
  EXPECT_NE(t.Pen(fg(Color::Basic(1)), Link{"http://x", ""}), red);
  EXPECT_EQ(t.Pen(Style{}, none), 0u);
  for (int i = 0; i < 5000; i++) t.Pen(fg(Color::RGB8(uint8_t(i), uint8_t(i >> 8), 0)), none);
  EXPECT_EQ(t.Pen(fg(Color::Basic(1)), none), red);
  EXPECT_EQ(t.Pen(fg(Color::RGB8(7, 0, 0)), none), t.Pen(fg(Color::RGB8(7, 0, 0)), none));
}

// A guest that gives every character a style of its own (here a new true
// colour, a new hyperlink or a new cluster each time) must not grow the
// table without bound; what the screen and its history show survives the
// shedding, in place or, while a line copied out still reads the table, in
// a new table, and that copy stays whole.
TEST(CellTable, UnusedEntriesAreShed) {
  for (int kind = 0; kind < 6; kind++) {
    Emu e(10, 3);
    e.e.SetScrollbackSize(5);
    (void)e.e.Write("\x1b[31mred\x1b[m\r\n\n\n");
    std::optional<Line> early;
    if (kind >= 3) early = e.e.Scrollback()->LineAt(0);
    std::string earlyRender = early ? early->Render() : "";
    std::string in;
    for (int i = 0; i < 60000; i++) {
      if (kind % 3 == 0) in += fmt::format("\x1b[38;2;{};{};{}mx", i & 255, (i >> 8) & 255, i % 7);
      if (kind % 3 == 1) in += fmt::format("\x1b]8;;http://h/{}\ax", i);
      if (kind % 3 == 2) {
        in += 'x';  // with combining marks spelling i in octal
        for (int d = i; d > 0; d /= 8) {
          in += '\xcc';
          in += char(0x80 + d % 8);
        }
      }
    }
    in += "\r\n\x1b[m\x1b]8;;\a\x1b[1;4mlast\r\n";
    (void)e.e.Write(in);
    const CellTable& table = e.e.ActiveScreen().Buffer().Table();
    EXPECT_LT(table.Entries(), 12000u) << kind;
    auto c = e.e.CellAt(0, 1);
    ASSERT_TRUE(c) << kind;
    EXPECT_EQ(c->Content, "l") << kind;
    EXPECT_EQ(c->Style.Attrs, kBold) << kind;
    EXPECT_EQ(c->Style.Underline, kUnderlineSingle) << kind;
    // The history's lines moved with the screen.
    Line kept = e.e.Scrollback()->LineAt(e.e.Scrollback()->Len() - 1);
    ASSERT_GT(kept.size(), 0) << kind;
    const int at = 59989;  // the character in the history's last line, column 9
    if (kind % 3 == 0) {
      EXPECT_TRUE(colorEqual(kept.Ref(9).Style().Fg, Color::RGB8(at & 255, (at >> 8) & 255, at % 7)));
    }
    if (kind % 3 == 1) {
      EXPECT_EQ(kept.Ref(9).Link().URL, fmt::format("http://h/{}", at));
    }
    if (kind % 3 == 2) {
      EXPECT_EQ(kept.Ref(9).Content(), "x\xcc\x85\xcc\x82\xcc\x81\xcc\x85\xcc\x86\xcc\x81");
    }
    // A copy made before keeps its old table and reads the same.
    if (early) {
      EXPECT_EQ(early->Render(), earlyRender) << kind;
    }
  }
}

}  // namespace
}  // namespace zolva::vt
