#include "develop/vt/emulator.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "emu_fixture.h"

namespace zolva::vt {
namespace {

// A size past the caps (a broken console's 65535 x 65535) is taken as the
// caps, at the start and on a resize, both screens alike; sizes within
// them are kept.
TEST(Size, ASizePastTheCapsIsTakenAsTheCaps) {
  struct Case {
    int width, height, wantWidth, wantHeight;
  } cases[] = {{80, 24, 80, 24},           {2000, 2000, 2000, 2000}, {65535, 65535, kMaxWidth, kMaxHeight},
               {65535, 30, kMaxWidth, 30}, {100, 9000, 100, kMaxHeight}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    Emulator started(c.width, c.height);
    EXPECT_EQ(started.Width(), c.wantWidth);
    EXPECT_EQ(started.Height(), c.wantHeight);
    Emulator resized(80, 24);
    resized.Resize(c.width, c.height);
    (void)resized.Write("\x1b[?1049h\x1b[99999;99999Hx");  // the alternate screen, its far corner
    EXPECT_EQ(resized.Width(), c.wantWidth);
    EXPECT_EQ(resized.Height(), c.wantHeight);
    EXPECT_EQ(resized.CursorPosition().X, c.wantWidth - 1);
    EXPECT_EQ(resized.CursorPosition().Y, c.wantHeight - 1);
  }
}

TEST(Printing, CombiningMarkJoinsWithinAndAcrossWrites) {
  Emu one;
  one << "e\xCC\x81";
  EXPECT_EQ(one.cell(0, 0), "e\xCC\x81");
  EXPECT_EQ(one.e.CellAt(0, 0)->Width, 1);
  EXPECT_EQ(one.cur(), (Point{1, 0}));

  Emu two;
  two << "e";
  two << "\xCC\x81";
  EXPECT_EQ(two.cell(0, 0), "e\xCC\x81");
  EXPECT_EQ(two.cur(), (Point{1, 0}));

  Emu moved;
  moved << "e" << "\x1b[C" << "\xCC\x81";  // a sequence between: no join
  EXPECT_EQ(moved.cell(0, 0), "e");
  EXPECT_EQ(moved.cur(), (Point{2, 0}));
}

TEST(Printing, EmojiSequencesAndWideCharacters) {
  Emu e(10, 2);
  e << "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD" "x";  // thumbs up with skin tone
  EXPECT_EQ(e.e.CellAt(0, 0)->Width, 2);
  EXPECT_EQ(e.cell(2, 0), "x");
  e << "\r\n" "漢";
  EXPECT_EQ(e.cur(), (Point{2, 1}));
  EXPECT_TRUE(e.e.CellAt(1, 1)->IsZero());
}

TEST(Printing, LongNonAsciiRunsMatchByteByByteWrites) {
  std::string text;
  for (int i = 0; i < 400; i++) {
    text += "漢\xCC\x81";                           // ideograph with a combining mark
    text += "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB";  // ZWJ sequence
    text += "\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5";          // a flag
  }
  Emu whole(40, 10), bytes(40, 10);
  whole << text;
  for (char c : text) bytes << std::string(1, c);
  for (int y = 0; y < 10; y++) {
    for (int x = 0; x < 40; x++) {
      ASSERT_TRUE(whole.e.CellAt(x, y)->Equal(bytes.e.CellAt(x, y))) << x << "," << y;
    }
  }
  EXPECT_EQ(whole.cur(), bytes.cur());
  EXPECT_EQ(whole.cell(0, 0).size(), 0u + bytes.cell(0, 0).size());
}

// ASCII runs are placed a row at a time; fed whole, in uneven pieces or
// byte by byte, every state around them must end in the same picture,
// cursor, pending wrap, touched rows and scrollback, and REP must repeat the
// same character.
TEST(Printing, AsciiRunsMatchByteByByteWrites) {
  const std::string row = "The quick brown fox jumps over the lazy dog 0123456789 !#$%&'()*+,-./:;<=>?@[]^_`{|}~";
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"wrapping and scrolling", row + row + row + "\r\n" + row + row},
      {"across the edge without scrolling", "\x1b[1;71H0123456789abcdef\x1b[3;75Hxyzxyzxyz\x1b[5;80Hpq"},
      {"no auto-wrap", "\x1b[?7l" + row + row + "\r\n" + row},
      {"auto-wrap off at the edge then on", "\x1b[?7l" + row + "\x1b[?7h" + row},
      {"insert mode", "abcdefgh\r\x1b[4h" + row + "\x1b[4l" + row},
      {"special graphics in G0", "\x1b(0lqqqk" + row + "\x1b(B" + row},
      {"single shift of G2", "\x1b*0\x1bNqqq" + row},
      {"wide neighbours overwritten", "\xE6\xBC\xA2\xE5\xAD\x97\xE6\xBC\xA2\r" + row + "\r\n x\xE6\xBC\xA2y\r" + row},
      {"pen and hyperlink", "\x1b[1;31m" + row + "\x1b]8;;http://x/\x1b\\" + row + "\x1b]8;;\x1b\\\x1b[m" + row},
      {"same text written again", row + "\r" + row + "\r\x1b[7m" + row},
      {"scroll region and origin", "\x1b[3;5r\x1b[?6h" + row + row + row + row + "\x1b[?6l\x1b[r" + row},
      {"repeat after a run", row + "\x1b[5b" + "x\x1b[100b"},
      {"combining mark after a run", row + "e\xCC\x81" + row + "\xCC\x81"},
      {"tabs and backspace inside", "ab\tcd\bef\x1b[10Ggh" + row + "\tij"},
      {"cursor at the last column", "\x1b[1;80H" + row + "\x1b[2;79H" + row},
      {"alternate screen", "main\x1b[?1049h" + row + row + "\x1b[?1049l" + row},
  };
  auto pieces = [](const std::string& s, size_t step) {
    std::vector<std::string> out;
    for (size_t i = 0; i < s.size(); i += step) out.push_back(s.substr(i, step));
    return out;
  };
  auto feed = [](Emu& e, const std::vector<std::string>& parts) {
    e.e.SetScrollbackSize(100);
    e.e.MainScreen().ClearTouched();  // a new screen is touched whole
    e.e.AltScreen().ClearTouched();
    for (const auto& p : parts) e << p;
  };
  auto expectSame = [](Emu& a, Emu& b, const std::string& what) {
    ASSERT_EQ(a.cur(), b.cur()) << what;
    EXPECT_EQ(a.e.PendingWrap(), b.e.PendingWrap()) << what;
    EXPECT_EQ(a.e.IsAltScreen(), b.e.IsAltScreen()) << what;
    for (int y = 0; y < a.e.Height(); y++) {
      for (int x = 0; x < a.e.Width(); x++) {
        ASSERT_TRUE(a.e.CellAt(x, y)->Equal(b.e.CellAt(x, y))) << what << " at " << x << "," << y;
      }
    }
    ASSERT_EQ(a.e.Touched().size(), b.e.Touched().size()) << what;
    for (size_t y = 0; y < a.e.Touched().size(); y++) {
      const auto& ta = a.e.Touched()[y];
      const auto& tb = b.e.Touched()[y];
      ASSERT_EQ(ta.has_value(), tb.has_value()) << what << " row " << y;
      if (ta) {
        EXPECT_EQ(ta->FirstCell, tb->FirstCell) << what << " row " << y;
        EXPECT_EQ(ta->LastCell, tb->LastCell) << what << " row " << y;
      }
    }
    ASSERT_EQ(a.e.ScrollbackLen(), b.e.ScrollbackLen()) << what;
    for (int i = 0; i < a.e.ScrollbackLen(); i++) {
      EXPECT_EQ(a.e.Scrollback()->LineAt(i).String(), b.e.Scrollback()->LineAt(i).String()) << what;
    }
  };
  for (const Case& c : cases) {
    Emu whole(80, 6);
    feed(whole, {c.bytes});
    for (size_t step : {size_t(1), size_t(3), size_t(17)}) {
      Emu cut(80, 6);
      feed(cut, pieces(c.bytes, step));
      expectSame(whole, cut, std::string(c.name) + " in pieces of " + std::to_string(step));
    }
  }
}

// Printing records the cells it changed; text written again over itself
// with the same pen changes nothing.
TEST(Printing, PrintedCellsAreRecordedAsTouched) {
  Emu e(10, 3);
  e.e.MainScreen().ClearTouched();
  e << "\x1b[1;4Habcdefghij";
  auto span = [&](int y) {
    const auto& t = e.e.Touched();
    return size_t(y) < t.size() && t[size_t(y)] ? std::pair{t[size_t(y)]->FirstCell, t[size_t(y)]->LastCell}
                                                : std::pair{-1, -1};
  };
  EXPECT_EQ(span(0), (std::pair{3, 10}));
  EXPECT_EQ(span(1), (std::pair{0, 3}));
  EXPECT_EQ(span(2), (std::pair{-1, -1}));
  e.e.MainScreen().ClearTouched();
  e << "\x1b[1;4Habcdexg";
  EXPECT_EQ(span(0), (std::pair{8, 9}));
  e << "\x1b[1m\x1b[2;1Hhij";
  EXPECT_EQ(span(1), (std::pair{0, 3}));
}

TEST(Printing, AsciiRunsMoveTheCursorOneColumnAtATimeForItsCallback) {
  Emulator e(10, 2);
  std::vector<Point> moves;
  Callbacks cb;
  cb.CursorPosition = [&](Point, Point to) { moves.push_back(to); };
  e.SetCallbacks(std::move(cb));
  (void)e.Write("abcdefghijkl");
  std::vector<Point> want;
  for (int x = 1; x <= 9; x++) want.push_back(Point{x, 0});  // j leaves it on the last column
  want.push_back(Point{9, 1});  // k wraps: the index first, then the cell
  want.push_back(Point{1, 1});
  want.push_back(Point{2, 1});
  EXPECT_EQ(moves, want);
}

// A cluster is closed at kMaxClusterRunes code points: marks beyond it make
// clusters of width 0, which are dropped, however the output is cut; a
// longer emoji chain goes on in the next cell.
TEST(Printing, LongClustersAreCapped) {
  auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; i++) out += s;
    return out;
  };
  const std::string acute = "\xCC\x81";
  const std::string capped = "e" + repeat(acute, Emulator::kMaxClusterRunes - 1);
  std::string flood = "e" + repeat(acute, 100000);
  for (size_t chunk : {flood.size(), size_t(4096), size_t(1)}) {
    Emu e(10, 2);
    for (size_t off = 0; off < flood.size(); off += chunk) e << std::string_view(flood).substr(off, chunk);
    e << "x";
    EXPECT_EQ(e.cell(0, 0), capped) << "writes of " << chunk;
    EXPECT_EQ(e.cell(1, 0), "x") << "writes of " << chunk;
    EXPECT_EQ(e.cur(), (Point{2, 0})) << "writes of " << chunk;
  }

  const std::string woman = "\xF0\x9F\x91\xA9", zwj = "\xE2\x80\x8D";
  Emu chain(20, 2);
  chain << repeat(woman + zwj, 20) + woman;  // 41 code points
  EXPECT_EQ(chain.cell(0, 0), repeat(woman + zwj, 16));
  EXPECT_EQ(chain.cell(2, 0), repeat(woman + zwj, 4) + woman);
  EXPECT_EQ(chain.cur(), (Point{4, 0}));
}

TEST(Printing, PendingWrapWithAndWithoutAutoWrap) {
  Emu e(5, 2);
  e << "abcde";
  EXPECT_TRUE(e.e.PendingWrap());
  EXPECT_EQ(e.cur(), (Point{4, 0}));
  e << "f";
  EXPECT_EQ(e.row(1), "f");
  e << "ghij";  // fills row 1 and waits
  e << "k";     // on the bottom row: the screen scrolls
  EXPECT_EQ(e.row(0), "fghij");
  EXPECT_EQ(e.row(1), "k");

  Emu n(5, 2);
  n << "\x1b[?7l" "abcdefg";
  EXPECT_FALSE(n.e.PendingWrap());
  EXPECT_EQ(n.row(0), "abcdg");

  // A wide character ending in the last column waits to wrap like any
  // other; one that does not fit there wraps first instead of being lost.
  Emu w(5, 2);
  w << "abc" "漢";
  EXPECT_TRUE(w.e.PendingWrap());
  EXPECT_EQ(w.cur(), (Point{4, 0}));
  w << "字";
  EXPECT_EQ(w.row(0), "abc漢");
  EXPECT_EQ(w.row(1), "字");
  Emu f(5, 2);
  f << "abcd" "漢";
  EXPECT_EQ(f.row(0), "abcd");
  EXPECT_EQ(f.row(1), "漢");
  EXPECT_EQ(f.cur(), (Point{2, 1}));
  Emu off(5, 2);
  off << "\x1b[?7labcd" "漢";  // without auto-wrap it cannot be placed: a space
  EXPECT_EQ(off.row(0), "abcd");
  EXPECT_EQ(off.cur(), (Point{4, 0}));
}

TEST(Printing, ZeroWidthClusterChangesNothing) {
  Emu e;
  e << "a" "\x1b[C" "\xCC\x81";
  EXPECT_EQ(e.cur(), (Point{2, 0}));
  e << "\x1b[b";
  EXPECT_EQ(e.row(0), "a a");
}

TEST(Printing, CharacterSets) {
  Emu e;
  e << "\x1b(0q";
  EXPECT_EQ(e.cell(0, 0), "─");
  e << "\x1b(A#\x1b(B#";
  EXPECT_EQ(e.cell(1, 0), "£");
  EXPECT_EQ(e.cell(2, 0), "#");
  e << "\x1b(0" "q" "\x1b[b";  // REP repeats the byte as received
  EXPECT_EQ(e.cell(4, 0), "─");
  Emu so;
  so << "\x1b)0\x0eq\x0fq";
  EXPECT_EQ(so.cell(0, 0), "─");
  EXPECT_EQ(so.cell(1, 0), "q");
  Emu ss;
  ss << "\x1b*0\xC2\x8Eqq";  // SS2 as a C1 control
  EXPECT_EQ(ss.cell(0, 0), "─");
  EXPECT_EQ(ss.cell(1, 0), "q");
}

TEST(Intake, PartialSequencesAcrossWrites) {
  Emu e;
  e << "\x1b[3";
  EXPECT_FALSE(e.e.AtBoundary());
  EXPECT_EQ(e.e.Partial(), 3);
  e << "1m";
  EXPECT_TRUE(e.e.AtBoundary());
  EXPECT_EQ(e.e.Partial(), 0);
  e << "x";
  EXPECT_TRUE(colorEqual(e.e.CellAt(0, 0)->Style.Fg, Color::Basic(1)));
  e << "\xE6\xBC";  // half a character
  EXPECT_FALSE(e.e.AtBoundary());
  e << "\xA2";
  EXPECT_EQ(e.cell(1, 0), "漢");
}

TEST(Intake, MalformedUTF8BecomesReplacementAndByteIsReread) {
  Emu e;
  e << "\xE6" "A" "\xFF";
  EXPECT_EQ(e.cell(0, 0), "\xEF\xBF\xBD");
  EXPECT_EQ(e.cell(1, 0), "A");
  EXPECT_EQ(e.cell(2, 0), "\xEF\xBF\xBD");
}

TEST(InputPipe, CloseWriteReadAndPaste) {
  Emulator e(10, 2);
  std::string got;
  std::thread reader([&] {
    char buf[64];
    while (true) {
      auto n = e.Read(buf, sizeof buf);
      if (!n.ok()) break;
      got.append(buf, *n);
    }
  });
  e.Paste("x");
  (void)e.Write("\x1b[?2004h");
  e.Paste("x");
  e.SetReplyFunc(nullptr);
  (void)e.Write("\x1b[?2048h");  // in-band resize report through the pipe
  (void)e.Close();
  reader.join();
  EXPECT_EQ(got, "x\x1b[200~x\x1b[201~\x1b[48;2;10;0;0t");
  auto w = e.Write("a");
  EXPECT_FALSE(w.ok());
  char buf[4];
  EXPECT_TRUE(Is(e.Read(buf, 4).error(), ErrEOF()));
}

TEST(Geometry, ResizeWithPendingWrapAndReport) {
  Emu e(5, 2);
  e << "abcde";
  e.e.Resize(8, 2);
  EXPECT_EQ(e.cur(), (Point{5, 0}));
  EXPECT_FALSE(e.e.PendingWrap());
  e << "\x1b[?2048h";
  e.take();
  e.e.Resize(20, 6);
  EXPECT_EQ(e.take(), "\x1b[48;6;20;0;0t");
  EXPECT_EQ(e.e.Width(), 20);
}

struct Target : DrawScreen {
  Buffer buf{6, 2};
  Rect Bounds() const override { return buf.Bounds(); }
  std::optional<Cell> CellAt(int x, int y) const override { return buf.CellAt(x, y); }
  void SetCell(int x, int y, const Cell* c) override { buf.SetCell(x, y, c); }
  const vt::WidthMethod& WidthMethod() const override { return GraphemeWidthMethod(); }
};

TEST(Geometry, DrawCopiesCellsWithDynamicColours) {
  Emu e(4, 2);
  e << "ab[41mc" "]10;#00ff00";
  Target t;
  e.e.Draw(t, Rect{{1, 0}, {5, 2}});
  EXPECT_EQ(t.buf.CellAt(0, 0)->Content, " ");  // outside the area: untouched
  EXPECT_EQ(t.buf.CellAt(1, 0)->Content, "a");
  ASSERT_TRUE(t.buf.CellAt(1, 0)->Style.Fg.has_value());
  EXPECT_EQ(t.buf.CellAt(1, 0)->Style.Fg->RGBA(), (RGBA16{0, 0xFFFF, 0, 0xFFFF}));
  EXPECT_TRUE(colorEqual(t.buf.CellAt(3, 0)->Style.Bg, Color::Basic(1)));
  // Without touched-line records only the area's fill is drawn.
  e.e.ActiveScreen().ClearTouched();
  Target fresh;
  e.e.Draw(fresh, Rect{{1, 0}, {5, 2}});
  EXPECT_EQ(fresh.buf.CellAt(1, 0)->Content, " ");
  ASSERT_TRUE(fresh.buf.CellAt(1, 0)->Style.Bg.has_value());
  EXPECT_EQ(fresh.buf.CellAt(1, 0)->Style.Bg->RGBA(), Emulator::kBlack);
}

TEST(Printing, InsertModeShiftsWithinTheRegion) {
  Emu e(6, 1);
  e << "abcdef\x1b[1;2H\x1b[4hXY";
  EXPECT_EQ(e.row(0), "aXYbcd");
  e << "\x1b[4lZ";
  EXPECT_EQ(e.row(0), "aXYZcd");
}

TEST(Colours, IndexedAndDynamic) {
  Emulator e(4, 4);
  EXPECT_FALSE(e.IndexedColor(256));
  EXPECT_FALSE(e.IndexedColor(-1));
  EXPECT_EQ(*e.IndexedColor(9), (RGBA16{0xFFFF, 0, 0, 0xFFFF}));
  e.SetIndexedColor(9, RGBA16{1, 2, 3, 4});
  EXPECT_EQ(*e.IndexedColor(9), (RGBA16{1, 2, 3, 4}));
  e.SetIndexedColor(9, std::nullopt);
  EXPECT_EQ(e.IndexedColor(9)->r, 0xFFFF);
  EXPECT_EQ(e.ForegroundColor(), Emulator::kWhite);
  EXPECT_EQ(e.BackgroundColor(), Emulator::kBlack);
}

TEST(Scrollback, SizeAndLines) {
  Emu e(4, 2);
  EXPECT_EQ(e.e.ScrollbackLen(), 0);
  e.e.SetScrollbackSize(10);
  for (int i = 0; i < 9; i++) e << std::to_string(i) << "\r\n";
  EXPECT_EQ(e.e.ScrollbackLen(), 8);
  e.e.SetScrollbackSize(5);
  EXPECT_EQ(e.e.ScrollbackLen(), 5);
  EXPECT_EQ(e.e.ScrollbackCellAt(0, 0)->Content, "3");
  EXPECT_FALSE(e.e.ScrollbackCellAt(3, 0));
  e << "\x1b[3J";
  EXPECT_EQ(e.e.ScrollbackLen(), 0);
}

TEST(StateAccess, CharsetsAndMainPendingWrap) {
  Emu e(5, 3);
  auto cs = e.e.Charsets();
  EXPECT_EQ(std::string(cs.designations.begin(), cs.designations.end()), "BBBB");
  EXPECT_EQ(cs.gl, 0);
  EXPECT_EQ(cs.gr, 0);
  e << "\x1b" "c";
  EXPECT_EQ(e.e.Charsets().gr, 1);
  e << "abcde" "\x1b[?1049h";
  EXPECT_TRUE(e.e.MainPendingWrap());
  EXPECT_FALSE(e.e.PendingWrap());
  e << "\x1b[?1049l";
  EXPECT_TRUE(e.e.PendingWrap());
}

TEST(Logging, UnhandledSequencesAreLogged) {
  struct Lines : Logger {
    std::vector<std::string> got;
    void Printf(const std::string& l) override { got.push_back(l); }
  } log;
  Emu e;
  e.e.SetLogger(&log);
  e << "\x1b[?1;2:3$z" "\x1b#8" "\x01";
  std::vector<std::string> unhandled;
  for (auto& l : log.got) {
    if (l.starts_with("unhandled")) unhandled.push_back(l);
  }
  EXPECT_EQ(unhandled, (std::vector<std::string>{"unhandled sequence: CSI \"?1;2:3$z\"",
                                                 "unhandled sequence: ESC \"# 8\"",
                                                 "unhandled sequence: ControlCode '\\x01'"}));
}

}  // namespace
}  // namespace zolva::vt
