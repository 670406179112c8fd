/*
 * Feeds terminal output to a Mirror and checks the state it keeps and the sequences it writes back
 * from it. Modes can be undone and redone, while the cursor and rows are written out as sequences
 * that rebuild them. The limit tests pass tokens from a separate Tokenizer to admit, which decides
 * what may go through and may rewrite it.
 */
#include "develop/display/mirror.h"

#include <gtest/gtest.h>

namespace zolva::display {
namespace {

std::string undo(const Mirror& m) {
  std::string s;
  m.undoModes(s, {});
  return s;
}

TEST(Mirror, MouseAndScreenModesReplaceEachOther) {
  auto m = Mirror::New(80, 24);
  m->Feed("\x1b[?1000h\x1b[?1002h");
  EXPECT_FALSE(m->Mode(1000));
  EXPECT_TRUE(m->Mode(1002));
  m->Feed("\x1b[?1002l\x1b[?1006h\x1b[?1015h");
  EXPECT_FALSE(m->Mode(1002));
  EXPECT_FALSE(m->Mode(1006));
  m->Feed("\x1b[?1015l\x1b[?1049h\x1b[?47l");
  EXPECT_FALSE(m->Mode(1015));
  EXPECT_FALSE(m->AltScreen());
}

TEST(Mirror, UndoAndRedoTheChangedModes) {
  auto m = Mirror::New(80, 24);
  m->Feed("\x1b[?1h\x1b[?2004h\x1b[?1000h\x1b[?12h\x1b[?7l");
  // The order is not the order fed, and 12 is left out. Undo follows this list and redo runs it
  // backwards; 7 is on by default, so its undo is a set.
  EXPECT_EQ(m->changed(), (std::vector<int>{1000, 2004, 1, 7}));
  EXPECT_EQ(undo(*m), "\x1b[?1000l\x1b[?2004l\x1b[?1l\x1b[?7h");
  std::string redo;
  m->redoModes(redo, {});
  EXPECT_EQ(redo, "\x1b[?7l\x1b[?1h\x1b[?2004h\x1b[?1000h");

  auto k = Mirror::New(80, 24);
  k->Feed("\x1b[>4;2m");
  std::string u, w;
  k->undoKeys(u);
  k->writeModKeys(w);
  EXPECT_EQ(u, "\x1b[>4m");
  EXPECT_EQ(w, "\x1b[>4;2m");
  k->Feed("\x1b[>m");
  EXPECT_TRUE(k->modKeyResources().empty());
}

TEST(Mirror, KittyStacksAreBounded) {
  auto m = Mirror::New(80, 24);
  for (int i = 0; i < 70; i++) m->Feed("\x1b[>1u");
  // After 70 pushes one pop still leaves 1. The alternate screen has flags of its own, so setting
  // 5 there does not disturb the main screen's 1.
  m->Feed("\x1b[<u");
  EXPECT_EQ(m->KittyFlags(), 1);
  m->Feed("\x1b[?1049h\x1b[=5;2u");
  EXPECT_EQ(m->KittyFlags(), 5);
  m->Feed("\x1b[?1049l");
  EXPECT_EQ(m->KittyFlags(), 1);
  m->Feed("\x1b[<100u");
  EXPECT_EQ(m->KittyFlags(), 0);
}

TEST(Mirror, ModesAndResourcesBeyondTheBoundAreNotPassed) {
  auto m = Mirror::New(80, 24);
  for (int n = 5000; n < 5000 + int(kMaxMirroredModes); n++) m->Feed("\x1b[?" + std::to_string(n) + "h");
  Tokenizer tok;
  std::string out;
  bool admitted = true;
  auto cb = [&](Token& t) { admitted = m->admit(t, out); };
  tok.feed("\x1b[?9999h", cb);
  EXPECT_FALSE(admitted);
  // With the table full, a new mode is cut from the list while the known 5000 stays. Resets pass
  // even for an unknown mode.
  tok.feed("\x1b[?9999;5000h", cb);
  EXPECT_TRUE(admitted);
  EXPECT_EQ(out, "\x1b[?5000h");
  tok.feed("\x1b[?9999l", cb);
  EXPECT_TRUE(admitted);
  m->Feed("\x1b[?9999h");
  EXPECT_FALSE(m->Mode(9999));

  auto k = Mirror::New(80, 24);
  for (int r = 0; r < int(kMaxModKeys); r++) k->Feed("\x1b[>" + std::to_string(r) + ";1m");
  Tokenizer tok2;
  auto cb2 = [&](Token& t) { admitted = k->admit(t, out); };
  tok2.feed("\x1b[>999;1m", cb2);
  EXPECT_FALSE(admitted);
  tok2.feed("\x1b[>3;2m", cb2);
  EXPECT_TRUE(admitted);
}

TEST(Mirror, CursorState) {
  auto m = Mirror::New(10, 3);
  // Ten characters fill the row and leave a wrap pending. Moving the cursor cannot restore that,
  // so the last character, 9, is printed again at column 10.
  m->Feed("\x1b[31m0123456789");
  std::string s;
  m->writeCursor(s);
  EXPECT_EQ(s.substr(0, 10), "\x1b[1;10H\x1b[m");
  EXPECT_NE(s.find("9\x1b(B"), std::string::npos) << s;

  auto g = Mirror::New(10, 3);
  g->Feed("\x1b(0\x0e");
  s.clear();
  g->writeCursor(s);
  EXPECT_NE(s.find("\x1b(0\x0e"), std::string::npos);

  auto l = Mirror::New(10, 3);
  l->Feed("\x1b]8;;" + std::string(2084, 'u') + "\x1b\\");
  EXPECT_TRUE(l->link().IsZero());

  auto none = Mirror::ModesOnly(10, 3);
  s.clear();
  none->writeCursor(s);
  EXPECT_EQ(s.substr(0, 6), "\x1b[1;1H");
}

TEST(Mirror, PaintKeepsInkedSpaces) {
  auto m = Mirror::New(5, 2);
  // The space with a background must be printed, but the plain spaces on row 2 reduce to an erase.
  m->Feed("\x1b[41m \x1b[m\r\n   ");
  std::string s;
  m->PaintRows(s);
  EXPECT_NE(s.find("\x1b[1;1H\x1b[m\x1b[m\x1b[41m \x1b[m\x1b[K"), std::string::npos) << s;
  EXPECT_NE(s.find("\x1b[2;1H\x1b[m\x1b[m\x1b[K"), std::string::npos) << s;
}

TEST(Mirror, TitlesAreCleaned) {
  auto m = Mirror::New(10, 3);
  // The direction override U+202E and the newline are both dropped. The literal is split because b
  // would otherwise extend the hex escape.
  m->Feed("\x1b]2;a\xe2\x80\xae" "b\nc\a");
  EXPECT_EQ(m->Title(), "abc");
}

}  // namespace
}  // namespace zolva::display
