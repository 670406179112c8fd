/*
 * Exercises the cell grid from one line up to whole buffers, touched spans and tab stops. Much of
 * it guards one rule: a wide character owns two columns, the second a placeholder, and no edit may
 * leave half of one behind. Edits take a pointer to the filling cell, where null means a plain
 * blank.
 */
#include "develop/vt/buffer.h"

#include <gtest/gtest.h>

namespace zolva::vt {
namespace {

Cell wide(const char* s, Style st = {}) { return Cell{s, st, {}, 2}; }
Cell ch(const char* s, Style st = {}) { return Cell{s, st, {}, 1}; }
Style boldStyle() { Style s; s.Attrs = kBold; return s; }

// Row text with placeholders shown as '.', to see wide-cell structure.
std::string layout(const Line& l) {
  std::string s;
  // A placeholder has width 0, so the dot gives each column one visible mark: 漢 at column 1 of
  // four reads " 漢. ".
  for (int x = 0; x < l.size(); x++) s += l.Ref(x).Width() == 0 ? std::string(".") : std::string(l.Ref(x).Content());
  return s;
}

TEST(LineSet, WideCellRules) {
  Line l(4);
  Cell w = wide("漢", boldStyle());
  l.Set(3, &w);  // does not fit: a space of its style
  EXPECT_EQ(layout(l), "    ");
  EXPECT_TRUE(l.At(3)->Style.Equal(boldStyle()));
  EXPECT_EQ(l.At(3)->Width, 1);

  Line m(4);
  m.Set(1, &w);
  EXPECT_EQ(layout(m), " 漢. ");
  Cell a = ch("a");
  m.Set(2, &a);  // over the placeholder: the wide cell becomes spaces first
  EXPECT_EQ(layout(m), "  a ");
  // The space left where the wide cell began keeps that cell's bold.
  EXPECT_TRUE(m.At(1)->Style.Equal(boldStyle()));

  Line n(5);
  n.Set(1, &w);
  n.Set(1, &a);  // over the first column
  EXPECT_EQ(layout(n), " a   ");
  n.Set(2, &w);
  Cell w2 = wide("字");
  // 字 takes columns 1 and 2. Column 2 began 漢, so its other half in column 3 must be blanked too.
  n.Set(1, &w2);  // a wide cell whose second column hits another wide cell
  EXPECT_EQ(layout(n), " 字.  ");
  // Clearing the first column of a wide cell frees both, and both end as plain empty cells.
  n.Set(1, nullptr);
  EXPECT_EQ(layout(n), "     ");
  EXPECT_TRUE(n.At(1)->IsEmptyCell());
  EXPECT_TRUE(n.At(2)->IsEmptyCell());
  // Columns outside the line are ignored; the line neither grows nor fails.
  n.Set(-1, &a);
  n.Set(5, &a);
  EXPECT_EQ(n.size(), 5);
}

TEST(LineText, StringAndRender) {
  Line l(8);
  Cell a = ch("a"), b = ch("b");
  Cell styledSpace = ch(" ", boldStyle());
  l.Set(0, &a);
  l.Set(1, &b);
  l.Set(2, &styledSpace);
  // Trailing plain blanks are cut, but the bold space at column 2 was written on purpose and
  // stays.
  EXPECT_EQ(l.String(), "ab ");
  EXPECT_EQ(Line(5).String(), "");

  Line r(4);
  Cell B = ch("B", boldStyle());
  r.Set(0, &B);
  // Render keeps the full width, and the pen is reset before the plain blanks so they do not come
  // out bold.
  EXPECT_EQ(r.Render(), "\x1b[1mB\x1b[m   ");

  Line k(3);
  Cell linked{"x", {}, Link{"http://x", "id=1"}, 1};
  Cell plain = ch("y");
  k.Set(0, &linked);
  k.Set(1, &plain);
  // The link is closed before y, or y would belong to it as well.
  EXPECT_EQ(k.Render(), "\x1b]8;id=1;http://x\ax\x1b]8;;\ay ");

  Lines ls(2, Line(2));
  ls[0].Set(0, &a);
  EXPECT_EQ(LinesString(ls), "a\n");
}

TEST(TrimSpaceText, KeepsCarriageReturns) {
  // Spaces before a line end go, whether it is "\n" or "\r\n", and the carriage return itself
  // stays.
  EXPECT_EQ(TrimSpace("ab  \r\ncd  \n  "), "ab\r\ncd\n");
  EXPECT_EQ(TrimSpace("x"), "x");
}

TEST(BufferAreas, CloneAreaAndDraw) {
  Buffer b(4, 2);
  Cell w = wide("漢");
  b.SetCell(0, 0, &w);
  // Columns 2 to 4 reach past a width of 4, so the area is refused, not clipped.
  EXPECT_FALSE(b.CloneArea(MakeRect(2, 0, 3, 1)).has_value());
  auto c = b.CloneArea(MakeRect(0, 0, 3, 2));
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->Width(), 3);
  EXPECT_EQ(c->CellAt(0, 0)->Content, "漢");
  EXPECT_TRUE(c->CellAt(1, 0)->IsZero());
}

TEST(BufferLines, FullWidthInsertAndDeleteRotateLineObjects) {
  Buffer b(3, 5);
  for (int y = 0; y < 5; y++) {
    Cell c = ch(std::string(1, char('0' + y)).c_str());
    b.SetCell(0, y, &c);
  }
  // The address of the bottom row's storage, kept to recognise that row after the insert moves it.
  const PackedCell* row4 = &b.lines[4].cells[0];
  b.InsertLine(1, 2, nullptr);
  EXPECT_EQ(b.String(), "0\n\n\n1\n2");
  // The line that fell off the bottom was reused, not reallocated.
  EXPECT_TRUE(&b.lines[1].cells[0] == row4 || &b.lines[2].cells[0] == row4);
  b.DeleteLine(0, 1, nullptr);
  EXPECT_EQ(b.String(), "\n\n1\n2\n");

  Buffer big(2, 4);
  Cell x = ch("x");
  big.Fill(&x);
  big.InsertLine(1, 10, nullptr);  // more than remain: everything below blank
  EXPECT_EQ(big.String(), "xx\n\n\n");
}

TEST(BufferLines, PartialWidthAreaMovesOnlyItsColumns) {
  Buffer b(4, 3);
  for (int y = 0; y < 3; y++) {
    for (int x = 0; x < 4; x++) {
      Cell c = ch(std::string(1, char('a' + y)).c_str());
      b.SetCell(x, y, &c);
    }
  }
  // Rect's far corner is exclusive, so only columns 1 and 2 move. Their "cc" falls off the bottom
  // and the delete below cannot bring it back, which leaves "c  c".
  b.InsertLineArea(0, 1, nullptr, Rect{{1, 0}, {3, 3}});
  EXPECT_EQ(b.String(), "a  a\nbaab\ncbbc");
  b.DeleteLineArea(0, 1, nullptr, Rect{{1, 0}, {3, 3}});
  EXPECT_EQ(b.String(), "aaaa\nbbbb\nc  c");
}

TEST(BufferCells, InsertAndDeleteWithinArea) {
  Buffer b(5, 1);
  for (int x = 0; x < 5; x++) {
    Cell c = ch(std::string(1, char('a' + x)).c_str());
    b.SetCell(x, 0, &c);
  }
  // The row keeps its width: two blanks go in at column 1, and d and e are pushed off the end.
  b.InsertCell(1, 0, 2, nullptr);
  EXPECT_EQ(b.String(), "a  bc");
  b.DeleteCell(0, 0, 1, nullptr);
  EXPECT_EQ(b.String(), "  bc");
  Cell z = ch("z");
  b.DeleteCellArea(4, 0, 3, &z, b.Bounds());  // the last column only
  EXPECT_EQ(b.String(), "  bcz");

  Buffer w(6, 1);
  Cell k = wide("漢"), q = ch("q");
  w.SetCell(0, 0, &q);
  w.SetCell(1, 0, &k);
  w.DeleteCell(0, 0, 1, nullptr);  // wide cells move whole
  EXPECT_EQ(layout(w.lines[0]), "漢.    ");
}

TEST(RenderBufferTouch, RecordsSpans) {
  RenderBuffer rb(10, 3);
  Cell a = ch("a");
  rb.SetCell(2, 1, &a);
  ASSERT_TRUE(rb.Touched[1].has_value());
  EXPECT_EQ(rb.Touched[1]->FirstCell, 2);
  // LastCell is one past the change: writing column 2 gives the span 2 to 3.
  EXPECT_EQ(rb.Touched[1]->LastCell, 3);
  rb.Touched.clear();
  rb.SetCell(2, 1, &a);  // no change
  EXPECT_EQ(rb.TouchedLines(), 0);
  rb.FillArea(&a, Rect{{1, 0}, {4, 2}});
  EXPECT_EQ(rb.TouchedLines(), 2);
  EXPECT_EQ(rb.Touched[0]->FirstCell, 1);
  EXPECT_EQ(rb.Touched[0]->LastCell, 4);
}

TEST(TabStopsTest, FindNextPrevAndResize) {
  TabStops t(80, 8);
  EXPECT_EQ(t.Find(0, -1), 0);
  EXPECT_EQ(t.Next(0), 8);
  // The next multiple of 8 is 80, outside the line, so the last column is the answer.
  EXPECT_EQ(t.Next(72), 79);
  EXPECT_EQ(t.Prev(9), 8);
  EXPECT_EQ(t.Find(0, 3), 24);
  t.Clear();
  EXPECT_EQ(t.Next(5), 79);
  t.Set(10);
  EXPECT_TRUE(t.IsStop(10));
  t.Reset(10);
  EXPECT_FALSE(t.IsStop(10));
  EXPECT_FALSE(t.IsStop(500));
  t.Set(3);
  // Old columns keep their stops as they are, so the cleared 8 stays clear; only the added columns
  // get default stops, at 80, 88 and 96.
  t.Resize(100);
  EXPECT_TRUE(t.IsStop(3));
  EXPECT_FALSE(t.IsStop(8));
  EXPECT_TRUE(t.IsStop(80));
  EXPECT_TRUE(t.IsStop(88));
}

}  // namespace
}  // namespace zolva::vt
