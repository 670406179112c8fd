/*
 * Checks that a snapshot, a stream of escape sequences, rebuilds the same terminal state when it
 * is written to a fresh terminal. The first tests look for exact pieces of that stream or check
 * events, history and queries. The round trip tests feed a stream to one terminal, take snapshots
 * along the way, replay each into a second terminal of the same size and compare cells, cursor,
 * modes, title and character sets.
 */
#include "develop/vtsnap/terminal.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace zolva::vtsnap {
namespace {

// Takes rows before columns, the reverse of the order in which vt::Screen takes its size.
std::unique_ptr<Terminal> term(int rows, int cols, std::string_view out = "", std::vector<Option> opts = {}) {
  auto t = Terminal::New(rows, cols, std::move(opts));
  (void)t->Write(out);
  return t;
}

TEST(Snapshot, FreshTerminalStream) {
  // The whole stream is wrapped in synchronized output, mode 2026, and the cursor stays hidden
  // while the rows are drawn.
  std::string want = "\x1b[?2026h\033[0m\033]8;;\033\\\033[r\033[?6l\033[4l\033[?7h\033[?25l\033(B\033)B\033*B\033+B\017";
  for (int r = 1; r <= 24; r++) want += "\x1b[" + std::to_string(r) + "H\x1b[2K";
  want += "\x1b[0m";
  want += "\x1b[1;1H\x1b[0m\x1b" "7\x1b[0m";
  // Modes that are off are reset explicitly, so the result does not depend on what the receiving
  // terminal had set.
  for (int n : {1, 9, 69, 1000, 1001, 1002, 1003, 1004, 1005, 1006, 1015, 2004})
    want += "\x1b[?" + std::to_string(n) + "l";
  want += "\x1b[?7h\x1b>\x1b[4l\x1b[20l\x1b[>4;0m\x1b]2;\a\x1b[0 q\x1b[1;1H\x1b[0m\x1b[?25h\x1b[?2026l";
  EXPECT_EQ(term(24, 80)->Snapshot(), want);
}

TEST(Snapshot, PendingWrapIsRecreatedByReprintingTheLastCell) {
  // 79 letters and the Z fill the 80 columns, which leaves the cursor on the last cell with a wrap
  // pending.
  auto t = term(24, 80, std::string(79, 'a') + "\x1b[1mZ");
  std::string s = t->Snapshot();
  // Moving the cursor cannot create a pending wrap, so the last cell is printed again, with insert
  // mode off so that it shifts nothing.
  std::string tail = "\x1b[1;80H\x1b[4l\x1b[0m\x1b[1mZ";
  EXPECT_NE(s.find(tail), std::string::npos);
  // A later move to that cell would cancel the pending wrap again.
  EXPECT_EQ(s.find("\x1b[1;80H", s.find(tail) + tail.size()), std::string::npos);
  auto fresh = term(24, 80, s);
  EXPECT_TRUE(fresh->Cursor().PendingWrap);
}

TEST(Snapshot, AlternateScreenAfterMainAndModesSkipScreenSwitches) {
  auto t = term(5, 20, "main\x1b[?1049halt");
  std::string s = t->Snapshot();
  size_t mainAt = s.find("main"), switchAt = s.find("\x1b[?1047h"), altAt = s.find("alt");
  ASSERT_NE(switchAt, std::string::npos);
  EXPECT_LT(mainAt, switchAt);
  EXPECT_LT(switchAt, altAt);
  // The prefixes leave out the final letter, so both setting and resetting these modes would be
  // found.
  for (const char* m : {"\x1b[?1049", "\x1b[?47"}) EXPECT_EQ(s.find(m), std::string::npos) << m;
  EXPECT_EQ(s.find("\x1b[?1047", switchAt + 1), std::string::npos);
}

TEST(Snapshot, KittyStacksPerScreen) {
  // The main screen gets the stack 1, 3. The alternate screen pushes 5 and 7, and the pop with
  // count 0 removes one entry, leaving 5 on top.
  auto t = term(5, 20, "\x1b[>1u\x1b[>3u\x1b[?1049h\x1b[>5u\x1b[>7u\x1b[<0u");
  std::string s = t->Snapshot();
  size_t main = s.find("\x1b[>1u\x1b[>3u"), sw = s.find("\x1b[?1047h"), alt = s.find("\x1b[>5u");
  ASSERT_NE(main, std::string::npos);
  EXPECT_LT(main, sw);
  EXPECT_LT(sw, alt);
  EXPECT_EQ(s.find("\x1b[>7u"), std::string::npos);
  EXPECT_EQ(t->Modes().KittyKeyboard, 5);
  (void)t->Write("\x1b[=12;1u\x1b[=1;2u");
  // The first sequence replaces the flags with 12; the second, with mode 2, adds bit 1, which
  // gives 13.
  EXPECT_EQ(t->Modes().KittyKeyboard, 13);
}

TEST(Terminal, QueriesAreNotAnsweredAndModifyOtherKeysIsKept) {
  std::string replies;
  auto t = term(5, 20);
  // The callback is there to catch an answer to the keyboard query written next; none may arrive.
  t->Emulator().SetReplyFunc([&](std::string_view r) { replies.append(r); });
  (void)t->Write("\x1b[?u\x1b[>4;2m");
  EXPECT_EQ(replies, "");
  EXPECT_EQ(t->Modes().ModifyOtherKeys, 2);
  EXPECT_NE(t->Snapshot().find("\x1b[>4;2m"), std::string::npos);
}

TEST(Terminal, Events) {
  std::vector<Event> got;
  auto t = term(5, 20, "", {WithEvents([&](const Event& e) { got.push_back(e); })});
  (void)t->Write("\x1b]9;4;1;50\a");
  // OSC 9 with a leading 4; is a progress report, not a notification.
  EXPECT_TRUE(got.empty());
  (void)t->Write("\x1b]777;notify;T;B\a\x1b]777;other;x\a\x1b]9;hello\a\x1b]52;c;aGk=\a\x1b]133;A\a\a");
  (void)t->Write("\x1b]2;ti\x01tle\a\x1b[?1049h");
  // The 777 sequence with "other" yields no event. After the mark, the first BEL ends the sequence
  // and only the second one rings.
  ASSERT_EQ(got.size(), 7u);
  EXPECT_EQ(got[0].Kind, EventNotify);
  EXPECT_EQ(got[0].Title, "T");
  EXPECT_EQ(got[0].Text, "B");
  EXPECT_EQ(got[1].Text, "hello");
  EXPECT_EQ(got[2].Kind, EventClipboard);
  EXPECT_EQ(got[2].Text, "c;aGk=");
  EXPECT_EQ(got[3].Kind, EventMark);
  EXPECT_EQ(got[3].Text, "A");
  EXPECT_EQ(got[4].Kind, EventBell);
  EXPECT_EQ(got[5].Kind, EventTitle);
  // The control byte inside the title is dropped.
  EXPECT_EQ(got[5].Text, "title");
  EXPECT_EQ(got[6].Kind, EventAltScreen);
  EXPECT_TRUE(got[6].Alt);
  EXPECT_EQ(t->Title(), "title");
}

TEST(Snapshot, MaxBytesGivesNothingRatherThanHalf) {
  auto t = term(24, 80);
  // The last field limits the size in bytes. A stream cut at 100 bytes could stop in the middle of
  // a sequence, so the result is empty instead; the scrollback test below passes 0 for no limit.
  EXPECT_EQ(t->SnapshotWith({0, false, 100}), "");
  EXPECT_FALSE(t->SnapshotWith({0, false, 100000}).empty());
}

TEST(Snapshot, ScrollbackRingAndReset) {
  auto t = term(2, 10, "", {WithScrollback(3)});
  (void)t->Write("a\r\nb\r\nc\r\nd\r\ne\r\nf");  // a to d leave the screen
  // Four lines scroll off the two rows and the limit is 3, so a is discarded and index 0 is b, the
  // oldest one left.
  ASSERT_EQ(t->ScrollbackLen(), 3);
  EXPECT_EQ(t->ScrollbackText(0), "b");
  EXPECT_EQ(t->ScrollbackText(2), "d");
  // An index past the end gives an empty string.
  EXPECT_EQ(t->ScrollbackLine(7), "");
  std::string s = t->SnapshotWith({2, true, 0});
  // c and d are the newest two history lines, as the 2 in the first field asks.
  EXPECT_NE(s.find("c\x1b[0m\r\nd\x1b[0m\r\n\n"), std::string::npos);
  (void)t->Write("\x1b[3J");
  EXPECT_EQ(t->ScrollbackLen(), 0);
  (void)t->Write("\x1b[H\x1b[31mx\x1b[m \r\n\r\n");  // ED 3 blanked the screen too
  ASSERT_EQ(t->ScrollbackLen(), 1);
  // The first line feed only moves to the second row; the next one scrolls x off. Its colour is
  // kept and the plain space after it is trimmed.
  EXPECT_EQ(t->ScrollbackLine(0), "\x1b[31mx\x1b[m");
  (void)t->Write("\x1b" "c");
  // A full reset empties the history as well.
  EXPECT_EQ(t->ScrollbackLen(), 0);
}

TEST(Snapshot, HyperlinksAndWideInk) {
  // The wide character starts in column 5 of 6, so it also fills the last column.
  auto t = term(2, 6, "\x1b]8;;http://x\x1b\\a\x1b]8;;\x1b\\b\r\n\x1b[1;5H漢");
  std::string s = t->Snapshot();
  EXPECT_NE(s.find("\x1b]8;;http://x\aa\x1b]8;;\ab"), std::string::npos);
  // The second half of the wide character counts as ink to the last column.
  EXPECT_NE(s.find("\x1b[1H\x1b[2K\x1b]8;;http://x\aa\x1b]8;;\ab"), std::string::npos);
  EXPECT_NE(s.find("漢"), std::string::npos);
}

// ---- round trip over the recorded corpus ----

std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Returns void because ASSERT_EQ needs that, and stops at the first differing cell so that one
// shift does not produce a message for every cell after it.
void expectSameScreen(const vt::Screen& a, const vt::Screen& b, const std::string& where) {
  ASSERT_EQ(a.Height(), b.Height()) << where;
  for (int y = 0; y < a.Height(); y++) {
    for (int x = 0; x < a.Width(); x++) {
      auto ca = a.CellAt(x, y);
      auto cb = b.CellAt(x, y);
      if (!ca->Equal(cb)) {
        ADD_FAILURE() << where << ": cell " << x << "," << y << " \"" << ca->Content << "\" " << ca->Style.String()
                      << " vs \"" << cb->Content << "\" " << cb->Style.String();
        return;
      }
    }
  }
}

void expectSameTerminal(const Terminal& a, const Terminal& b, const std::string& where) {
  const vt::Emulator& ea = a.Emulator();
  const vt::Emulator& eb = b.Emulator();
  // While the alternate screen is active, the main one behind it must match too.
  expectSameScreen(ea.ActiveScreen(), eb.ActiveScreen(), where + " active");
  expectSameScreen(ea.MainScreen(), eb.MainScreen(), where + " main");
  Cursor ca = a.Cursor(), cb = b.Cursor();
  EXPECT_EQ(ca.X, cb.X) << where;
  EXPECT_EQ(ca.Y, cb.Y) << where;
  EXPECT_EQ(ca.PendingWrap, cb.PendingWrap) << where;
  EXPECT_EQ(ca.Hidden, cb.Hidden) << where;
  EXPECT_EQ(ca.Style, cb.Style) << where;
  EXPECT_EQ(ca.SavedX, cb.SavedX) << where;
  EXPECT_EQ(ca.SavedY, cb.SavedY) << where;
  EXPECT_TRUE(ca.Pen.Equal(cb.Pen)) << where;
  EXPECT_TRUE(ca.Link.Equal(cb.Link)) << where;
  // The cursor and pending wrap of the main screen are compared separately, since the values above
  // describe the active screen.
  EXPECT_EQ(ea.MainScreen().CursorPosition(), eb.MainScreen().CursorPosition()) << where;
  EXPECT_EQ(ea.MainPendingWrap(), eb.MainPendingWrap()) << where;
  Modes ma = a.Modes(), mb = b.Modes();
  EXPECT_EQ(ma.AltScreen, mb.AltScreen) << where;
  EXPECT_EQ(ma.CursorKeys, mb.CursorKeys) << where;
  EXPECT_EQ(ma.Keypad, mb.Keypad) << where;
  EXPECT_EQ(ma.Origin, mb.Origin) << where;
  EXPECT_EQ(ma.AutoWrap, mb.AutoWrap) << where;
  EXPECT_EQ(ma.Insert, mb.Insert) << where;
  EXPECT_EQ(ma.BracketedPaste, mb.BracketedPaste) << where;
  EXPECT_EQ(ma.FocusEvents, mb.FocusEvents) << where;
  EXPECT_EQ(ma.MouseTracking, mb.MouseTracking) << where;
  EXPECT_EQ(ma.MouseSGR, mb.MouseSGR) << where;
  EXPECT_EQ(ma.KittyStack, mb.KittyStack) << where;
  EXPECT_EQ(ma.ModifyOtherKeys, mb.ModifyOtherKeys) << where;
  EXPECT_EQ(ma.ScrollTop, mb.ScrollTop) << where;
  EXPECT_EQ(ma.ScrollBottom, mb.ScrollBottom) << where;
  EXPECT_EQ(a.Title(), b.Title()) << where;
  auto csa = ea.Charsets(), csb = eb.Charsets();
  EXPECT_EQ(csa.designations, csb.designations) << where;
  EXPECT_EQ(csa.gl, csb.gl) << where;
  // Saved character sets belong to a screen, so both screens are checked whichever one is active.
  for (bool altScreen : {false, true}) {
    auto sa = ea.SavedCharsets(altScreen ? ea.AltScreen() : ea.MainScreen());
    auto sb = eb.SavedCharsets(altScreen ? eb.AltScreen() : eb.MainScreen());
    EXPECT_EQ(sa.designations, sb.designations) << where << " saved, alt " << altScreen;
    EXPECT_EQ(sa.gl, sb.gl) << where << " saved, alt " << altScreen;
  }
}

void roundTrip(const std::string& stream, int rows, int cols, const std::string& name) {
  // Whole stream, and prefixes cut at sequence boundaries, so that states
  // in the middle of a program's drawing are covered too.
  auto a = Terminal::New(rows, cols);
  const int kCuts = 25;
  // The + 1 keeps the step above zero for short streams: 1000 bytes give a step of 41, 20 bytes a
  // step of 1.
  size_t step = stream.size() / kCuts + 1;
  size_t next = step;
  for (size_t i = 0; i < stream.size(); i++) {
    (void)a->Write(std::string_view(stream).substr(i, 1));
    bool last = i + 1 == stream.size();
    // A snapshot is due once next bytes are in, but it waits until the terminal is between
    // sequences. The last byte is tried even when none is due yet.
    if ((i + 1 < next && !last) || !a->AtBoundary()) continue;
    // Counted from the planned position and not from the current byte, so a late boundary does not
    // push back all later cuts.
    next += step;
    auto b = Terminal::New(rows, cols);
    (void)b->Write(a->Snapshot());
    expectSameTerminal(*a, *b, name + " at byte " + std::to_string(i + 1));
    // This looks at the whole test, so after one failure any later stream in the same test stops
    // at its first comparison.
    if (::testing::Test::HasFailure()) return;
  }
}

TEST(RoundTrip, RecordedCorpus) {
  std::filesystem::path dir = std::filesystem::path(ZOLVA_SOURCE_DIR) / "tests/develop/vt/testdata";
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".ts") continue;
    files++;
    std::string data = readFile(entry.path());
    roundTrip(data, 24, 80, entry.path().filename().string());
    // The label reads columns by rows, while the arguments are rows first. The smaller size makes
    // the same bytes wrap and scroll in other places.
    roundTrip(data, 10, 33, entry.path().filename().string() + " (33x10)");
  }
  // Keeps the test from passing when few or no recordings are found.
  EXPECT_GE(files, 5);
}

TEST(RoundTrip, AwkwardStates) {
  const char* cases[] = {
      "\x1b[5;20r\x1b[?6h\x1b[3;4Hx",               // origin mode in a region
      "\x1b[4hab\x1b[1;1Hc",                         // insert mode
      "\x1b[?7labc",                                 // no auto-wrap
      "\x1b)0\x0eqq\x1b[?25l\x1b[5 q",               // G1 invoked, hidden bar cursor
      "\x1b[44m\x1b[2J\x1b[3;3H\x1b[1;4:3;38;2;1;2;3mx",  // background erase, pen
      "\x1b[2;5H\x1b" "7\x1b[1;1H\x1b[?1049h\x1b[5;5Hy\x1b[?1h\x1b[?1000;1006h",
      "e\xCC\x81 漢字 🎉 \xC3\xA9",
      "\x1b]8;id=7;http://x\x1b\\link",
      "abcdefghij\x1b[44m\x1b[1;5H\x1b[1J",                  // partial erase in the pen's background
      "\x1b(0\x1b)A\x0e\x1b[2;3H\x1b" "7\x0f\x1b(Bq",        // saved sets differ from the current ones
      "\x1b*0\x1bn\x1b" "7\x1b[?1049h\x1b(0\x1b" "7\x1b(Bx",  // saved sets on both screens
  };
  // Streams under 25 bytes have a step of 1 and are compared at each sequence boundary.
  for (const char* c : cases) roundTrip(c, 8, 40, c);
  // 40 times 8 is 320 letters, one for each cell, so nothing scrolls.
  std::string full(40 * 8, 'w');  // ends with a pending wrap on the bottom row
  roundTrip(full, 8, 40, "full screen");
}

}  // namespace
}  // namespace zolva::vtsnap
