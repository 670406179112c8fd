/*
 * Pins styles, colours and cells against the terminal sequences that carry them. A style is
 * written out in full, written as the change from another style, and read back from parsed
 * parameters. Colours compare by their channels, which also decides when a change of style needs
 * no output.
 */
#include "develop/vt/cell.h"

#include <gtest/gtest.h>

#include <vector>

namespace zolva::vt {
namespace {

// Parameters as the parser would give them; ':' marks a sub-parameter.
struct P {
  std::vector<uint32_t> v;
  P(std::initializer_list<int> vals, std::initializer_list<int> colonAfter = {}) {
    // A negative number stands for a parameter left empty, as between the two colons of
    // "38:2::10".
    for (int x : vals) v.push_back(x < 0 ? kMissing : uint32_t(x));
    // Each index names a value followed by a colon: P({4, 3}, {0}) is "4:3", while P({4, 3}) is
    // "4;3".
    for (int i : colonAfter) v[size_t(i)] |= kHasMore;
  }
  // The result points into v, so the P must outlive it.
  Params params() const { return Params{v.data(), int(v.size())}; }
};

Style bold() { Style s; s.Attrs = kBold; return s; }

TEST(StyleString, WritesAttributesUnderlineAndColoursInOrder) {
  Style s;
  s.Attrs = kBold;
  s.Underline = kUnderlineCurly;
  s.Fg = Color::Basic(9);
  s.Bg = Color::Indexed(200);
  // Basic colours 8 to 15 use the bright codes, so 9 becomes 91; an indexed colour takes the long
  // 48;5 form.
  EXPECT_EQ(s.String(), "\x1b[1;4:3;91;48;5;200m");
  EXPECT_EQ(Style{}.String(), "\x1b[m");
  Style t;
  t.Fg = Color::RGB8(10, 20, 30);
  t.UnderlineColor = Color::Basic(3);
  t.Bg = Color::Basic(20);
  // Basic 20 is outside the sixteen basic colours and is written as 49, the default background. An
  // underline colour has no short code, so basic 3 becomes 58;5;3.
  EXPECT_EQ(t.String(), "\x1b[38;2;10;20;30;49;58;5;3m");
  EXPECT_EQ(t.Styled("x"), t.String() + "x\x1b[m");
  EXPECT_EQ(Style{}.Styled("x"), "x");
}

TEST(StyleDiff, SmallestTransitions) {
  Style boldFaint; boldFaint.Attrs = kBold | kFaint;
  Style faint; faint.Attrs = kFaint;
  Style single; single.Underline = kUnderlineSingle;
  Style curly; curly.Underline = kUnderlineCurly;
  Style boldCurly = bold(); boldCurly.Underline = kUnderlineCurly;
  Style red; red.Fg = Color::Basic(1);
  Style idx1; idx1.Fg = Color::Indexed(1);
  Style italic; italic.Attrs = kItalic;
  Style blinks; blinks.Attrs = kSlowBlink | kRapidBlink;
  Style slow; slow.Attrs = kSlowBlink;
  struct Case { const char* name; const Style* from; const Style* to; const char* want; };
  Style zero;
  Style b = bold();
  // Code 22 ends bold and faint together, so dropping bold alone takes 22 and then 2 again; 25
  // does the same to the two blinks. Reaching the zero style is a bare reset, even from an absent
  // one, while absent to absent writes nothing.
  const Case cases[] = {
      {"bold+faint to faint", &boldFaint, &faint, "\x1b[22;2m"},
      {"bold to bold+faint", &b, &boldFaint, "\x1b[2m"},
      {"single to curly", &single, &curly, "\x1b[4:3m"},
      {"curly to single", &curly, &single, "\x1b[4m"},
      {"bold curly to bold", &boldCurly, &b, "\x1b[24m"},
      {"red to bold", &red, &b, "\x1b[39;1m"},
      {"basic 1 to indexed 1", &red, &idx1, ""},
      {"italic to zero", &italic, &zero, "\x1b[m"},
      {"absent to zero", nullptr, &zero, "\x1b[m"},
      {"absent to absent", nullptr, nullptr, ""},
      {"absent to bold", nullptr, &b, "\x1b[1m"},
      {"bold to absent", &b, nullptr, "\x1b[m"},
      {"both blinks to slow", &blinks, &slow, "\x1b[25;5m"},
  };
  for (const Case& c : cases) EXPECT_EQ(StyleDiff(c.from, c.to), c.want) << c.name;
}

TEST(ColorEqual, ComparesByChannels) {
  EXPECT_TRUE(colorEqual(Color::Basic(1), Color::Indexed(1)));
  EXPECT_TRUE(colorEqual(Color::Basic(1), Color::RGB8(128, 0, 0)));
  EXPECT_FALSE(colorEqual(Color::Basic(1), std::nullopt));
  EXPECT_TRUE(colorEqual(std::nullopt, std::nullopt));
  // A basic colour out of range reads as opaque black.
  EXPECT_EQ(Color::Basic(200).RGBA(), (RGBA16{0, 0, 0, 0xFFFF}));
  EXPECT_EQ(Color::Indexed(9).RGBA(), (RGBA16{0xFFFF, 0, 0, 0xFFFF}));
  // The index is 16 + 180 + 30 + 5 = 231, the last entry of the colour cube, which is white.
  EXPECT_EQ(XtermPalette(16 + 36 * 5 + 6 * 5 + 5), (RGBA16{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}));
  // Index 232 is the first grey, level 8; multiplying by 257 widens 8 bits to 16, so 0x08 becomes
  // 0x0808.
  EXPECT_EQ(XtermPalette(232).r, 8 * 257);
}

TEST(ReadStyle, Table) {
  struct Case {
    const char* name;
    P params;
    Style start;
    Style want;
  };
  Style italic; italic.Attrs = kItalic;
  Style curly; curly.Underline = kUnderlineCurly;
  Style strike; strike.Attrs = kStrikethrough;
  Style slow; slow.Attrs = kSlowBlink;
  Style tc; tc.Fg = Color::RGB8(10, 20, 30);
  Style bgSet; bgSet.Bg = Color::Basic(2);
  // Full cyan removes all red, so 255:0:0 reads as red 0 with green and blue full.
  Style cmy; cmy.Fg = Color::RGB16({0, 0xFFFF, 0xFFFF, 0xFFFF});
  Style idx; idx.Bg = Color::Indexed(200);
  Style ul; ul.UnderlineColor = Color::RGB8(1, 2, 3);
  Style fullB = bold(); fullB.Fg = Color::Basic(1); fullB.Bg = Color::Basic(12);
  // Codes apply from left to right, and what a broken form does not use is read again: after
  // "38;5" with no index, the 5 means slow blink. In "48;1" the 1 belongs to the colour, so it
  // must not turn bold on.
  const Case cases[] = {
      {"empty list resets", P({}), bold(), Style{}},
      {"0 resets", P({0}), bold(), Style{}},
      {"1;0;3 leaves italic", P({1, 0, 3}), Style{}, italic},
      {"4:3 curly", P({4, 3}, {0}), Style{}, curly},
      {"4:9 then 9 strikethrough", P({4, 9}, {0}), Style{}, strike},
      {"38;5 incomplete then 5 blink", P({38, 5}), Style{}, slow},
      {"38;2 true colour", P({38, 2, 10, 20, 30}), Style{}, tc},
      {"48;1 transparent keeps slot", P({48, 1}), bgSet, bgSet},
      {"48:5:200 colon index", P({48, 5, 200}, {0, 1}), Style{}, idx},
      {"38:2::10:20:30 empty colour space", P({38, 2, -1, 10, 20, 30}, {0, 1, 2, 3, 4}), Style{}, tc},
      {"38:3:255:0:0 cmy", P({38, 3, 255, 0, 0}, {0, 1, 2, 3}), Style{}, cmy},
      {"58:2:1:2:3 underline colour", P({58, 2, 1, 2, 3}, {0, 1, 2, 3}), Style{}, ul},
      {"39 49 clear colours", P({39, 49}), fullB, bold()},
      {"basic and bright", P({1, 31, 104}), Style{}, fullB},
      {"unknown codes skipped", P({21, 26, 53}), Style{}, Style{}},
  };
  for (const Case& c : cases) {
    // ReadStyle changes the style in place, so each case works on a copy of its start.
    Style s = c.start;
    ReadStyle(c.params.params(), s);
    EXPECT_TRUE(s.Equal(c.want)) << c.name << ": got " << s.String() << " want " << c.want.String();
  }
}

TEST(ReadStyle, MixedColonFormLeavesTheRestReadable) {
  // "38:2;10;20;30": the colon form is incomplete, so 2 (faint), 10, 20
  // and 30 (black foreground) are read as codes of their own.
  P p({38, 2, 10, 20, 30}, {0});
  Style s;
  ReadStyle(p.params(), s);
  // Exactly faint: 10 and 20 set nothing.
  EXPECT_EQ(s.Attrs, kFaint);
  EXPECT_TRUE(colorEqual(s.Fg, Color::Basic(0)));
}

TEST(CellModel, EqualityEmptinessAndEmpty) {
  Cell c{"x", bold(), Link{"http://a", "id=1"}, 1};
  EXPECT_FALSE(c.Equal(nullptr));
  Cell d = c.Clone();
  EXPECT_TRUE(c.Equal(&d));
  // Empty clears only the text, leaving a space of width 1 that keeps its pen and link.
  d.Empty();
  EXPECT_EQ(d.Content, " ");
  EXPECT_EQ(d.Width, 1);
  EXPECT_TRUE(d.Style.Equal(bold()));
  EXPECT_EQ(d.Link.URL, "http://a");
  EXPECT_TRUE(Cell{}.IsZero());
  EXPECT_TRUE(EmptyCell.IsEmptyCell());
  // A zero cell has no content or width, as a placeholder does; an empty cell is a real space.
  EXPECT_FALSE(EmptyCell.IsZero());
  EXPECT_FALSE((Link{"u", ""}.Equal(nullptr)));
  EXPECT_TRUE(Link{}.IsZero());
}

TEST(ParseXColor, Forms) {
  EXPECT_EQ(ParseXColor("#ff0000"), (RGBA16{0xFFFF, 0, 0, 0xFFFF}));
  // Short digits are scaled to the full range, so a single f gives 0xFFFF, not 0xF000.
  EXPECT_EQ(ParseXColor("#f00"), (RGBA16{0xFFFF, 0, 0, 0xFFFF}));
  EXPECT_EQ(ParseXColor("rgb:ffff/8000/0000"), (RGBA16{0xFFFF, 0x8000, 0, 0xFFFF}));
  EXPECT_EQ(ParseXColor("rgba:ff/ff/ff/00"), (RGBA16{0xFFFF, 0xFFFF, 0xFFFF, 0}));
  // Colour names, four hash digits, a missing channel and a channel of five digits are all
  // refused.
  EXPECT_FALSE(ParseXColor("red"));
  EXPECT_FALSE(ParseXColor("#ff00"));
  EXPECT_FALSE(ParseXColor("rgb:ff/ff"));
  EXPECT_FALSE(ParseXColor("rgb:fffff/0/0"));
}

}  // namespace
}  // namespace zolva::vt
