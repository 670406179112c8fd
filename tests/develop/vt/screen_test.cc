/*
 * Tests the screen grid and its scrollback directly, with no parser in between. The fixture fills
 * a 5 by 4 screen with the letters A to D, one per row, and records each line handed to the
 * scroll-off hook, so the tests can tell which lines enter the history and in what order. The
 * remaining tests cover trimming of the history and the limits on cursor placement.
 */
#include "develop/vt/screen.h"

#include <gtest/gtest.h>

#include <vector>

namespace zolva::vt {
namespace {

Cell ch(char c) { return Cell{std::string(1, c), {}, {}, 1}; }

// Only the first text.size() cells are replaced; the rest of the row keeps what it had.
void writeRow(Screen& s, int y, const std::string& text) {
  for (size_t x = 0; x < text.size(); x++) {
    Cell c = ch(text[x]);
    s.SetCell(int(x), y, &c);
  }
}

struct HistoryScreen : ::testing::Test {
  Screen s{5, 4};
  std::vector<std::string> hooked;
  void SetUp() override {
    // Ten lines are more than any of these tests push, so trimming never hides a line.
    s.SetScrollbackSize(10);
    s.SetScrollOffFunc([this](const Line& l) { hooked.push_back(l.String()); });
    for (int y = 0; y < 4; y++) writeRow(s, y, std::string(1, char('A' + y)));
  }
};

TEST_F(HistoryScreen, FullScreenScrollPushesTopLineInPenBackground) {
  // The pen must be set before the scroll, since the row that comes in at the bottom takes its
  // background.
  s.MutableCursor().Pen.Bg = Color::Basic(4);
  s.setCursor(0, 3, false);
  s.ScrollUp(1);
  EXPECT_EQ(hooked, std::vector<std::string>{"A"});
  ASSERT_EQ(s.Scrollback()->Len(), 1);
  EXPECT_EQ(s.Scrollback()->LineAt(0).size(), 1);  // trailing blanks dropped
  auto bottom = s.CellAt(2, 3);
  ASSERT_TRUE(bottom->Style.Bg.has_value());
  EXPECT_EQ(s.CursorPosition(), (Point{0, 3}));
}

TEST_F(HistoryScreen, RegionsThatDoNotStartAtTopLeftKeepNoHistory) {
  // The lower corner of a region is exclusive, so this one covers rows 2 and 3. It starts below
  // the top row and the next one starts at column 2; either is enough to keep lines out of the
  // history.
  s.SetScrollRegion(Rect{{0, 2}, {5, 4}});
  s.setCursor(0, 3, false);
  s.ScrollUp(1);
  s.SetScrollRegion(Rect{{2, 0}, {5, 4}});
  s.setCursor(2, 0, false);
  s.DeleteLine(1);
  EXPECT_TRUE(hooked.empty());
  EXPECT_EQ(s.Scrollback()->Len(), 0);
}

TEST_F(HistoryScreen, DeleteLinePushesOnlyFromTheTopRow) {
  s.setCursor(0, 2, false);
  // Only two rows are left below the cursor, yet a count of 3 is accepted.
  EXPECT_TRUE(s.DeleteLine(3));
  EXPECT_TRUE(hooked.empty());
  s.setCursor(0, 0, false);
  s.DeleteLine(3);
  // The third line is empty because the first delete already removed C.
  EXPECT_EQ(hooked, (std::vector<std::string>{"A", "B", ""}));
}

TEST_F(HistoryScreen, ClearWithScrollbackPushesOnlyInkedRows) {
  s.Clear();
  writeRow(s, 1, "  x");
  Cell styledSpace = ch(' ');
  styledSpace.Style.Attrs = kReverse;
  s.SetCell(0, 2, &styledSpace);
  hooked.clear();
  s.ClearWithScrollback();
  // Row 2 holds only a reversed space, which does not count as ink, and the blank rows are skipped
  // too.
  EXPECT_EQ(hooked, std::vector<std::string>{"  x"});
  EXPECT_TRUE(s.CellAt(2, 1)->IsEmptyCell());
}

TEST(ScrollbackTest, LimitsAndTrimming) {
  Scrollback sb(2);
  Line a(3), b(3), c(3);
  Cell A = ch('A'), B = ch('B'), C = ch('C');
  a.Set(0, &A);
  b.Set(0, &B);
  c.Set(0, &C);
  sb.Push(&a);
  sb.Push(&b);
  sb.Push(&c);
  ASSERT_EQ(sb.Len(), 2);
  EXPECT_EQ(sb.LineAt(0).String(), "B");
  sb.SetMaxLines(1);
  EXPECT_EQ(sb.LineAt(0).String(), "C");
  // A negative limit acts as zero: the stored lines go and later pushes keep nothing.
  sb.SetMaxLines(-5);
  EXPECT_EQ(sb.Len(), 0);
  sb.Push(&a);
  EXPECT_EQ(sb.Len(), 0);
  EXPECT_FALSE(sb.CellAt(0, 7));
  EXPECT_EQ(sb.LineAt(3).size(), 0);
}

TEST(ScreenCursor, RestoreKeepsVisibilityAndClampsAfterResize) {
  Screen s(80, 24);
  s.setCursor(30, 20, false);
  s.SaveCursor();
  // Hidden after the save, so a restore that brought back visibility would show the cursor again.
  s.HideCursor();
  s.Resize(10, 5);
  s.RestoreCursor();
  EXPECT_TRUE(s.Cursor().Hidden);
  EXPECT_EQ(s.CursorPosition(), (Point{9, 4}));
}

TEST(ScreenCursor, OriginPlacementAndRelativeMovesStayInRegion) {
  Screen s(20, 10);
  s.SetScrollRegion(Rect{{2, 4}, {20, 10}});
  s.setCursor(0, 0, true);
  // With origin mode the position counts from the region's corner, so 0,0 lands on 2,4.
  EXPECT_EQ(s.CursorPosition(), (Point{2, 4}));
  s.setCursor(5, 6, false);
  s.moveCursor(0, -10);
  EXPECT_EQ(s.CursorPosition(), (Point{5, 4}));
  s.setCursor(5, 1, false);  // outside the region: the whole screen limits
  s.moveCursor(-10, -10);
  EXPECT_EQ(s.CursorPosition(), (Point{0, 0}));
  s.moveCursor(0x7FFFFFF0, 0x7FFFFFF0);  // no overflow on huge moves
  EXPECT_EQ(s.CursorPosition(), (Point{19, 9}));
}

TEST(ScreenCursor, StyleCallbackOnlyOnChange) {
  Callbacks cb;
  int calls = 0;
  cb.CursorStyle = [&](int, bool) { calls++; };
  Screen s(4, 4);
  s.SetCallbacks(&cb);
  // This is the style a new screen already has, so nothing is reported.
  s.setCursorStyle(0, true);
  EXPECT_EQ(calls, 0);
  s.setCursorStyle(0, false);
  EXPECT_EQ(calls, 1);
  s.setCursorStyle(0, false);
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace zolva::vt
