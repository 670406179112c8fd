/*
 * Drives a Display from both sides without a terminal: Write plays the session's output, Input
 * plays what the console sends, and the bytes the display emits collect in a string that the
 * checks search. The fixture's clock moves only when a test adds to it, so timeouts and message
 * ages need no waiting. Its started() helper answers the start-up probes and clears the output, so
 * that what a case then finds comes from the step under test. The StatusRow cases also call the
 * row renderer, the message log, the clipboard filter and the prompt-mark parser directly.
 */
#include "develop/display/display.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <thread>

namespace zolva::display {
namespace {

using namespace std::chrono_literals;

struct Capture : Writer {
  // Grows until a test clears it, so a check after several calls sees all of their output in
  // order.
  std::string s;
  Status Write(std::string_view b) override {
    s.append(b);
    return OkStatus();
  }
};

// The display keeps a pointer to out and a callback that captures this, so a Fixture must stay
// where it was built. d is declared last and is therefore destroyed first, while out and clock
// still exist.
struct Fixture {
  Capture out;
  // Lies well past Time{}, the zero value some SetState calls pass, so that a current time is
  // never mistaken for it.
  Time clock = Time{} + 1000h;
  std::unique_ptr<Display> d;
  explicit Fixture(bool row = true, int rows = 24, int cols = 80, std::string termProgram = "") {
    Options o;
    o.Out = &out;
    o.Rows = rows;
    o.Cols = cols;
    o.Row = row;
    o.TermProgram = std::move(termProgram);
    o.Now = [this] { return clock; };
    d = Display::New(std::move(o));
  }
  // Started, the console having answered every probe; output cleared.
  Fixture& started(std::string replies = "\x1b[5;1R\x1b[?1;2c") {
    d->Start();
    // The default replies are a cursor report for row 5, column 1 and a device-attributes (DA1)
    // answer. The kitty query stays unanswered, so a test that needs kitty keys has to pass that
    // reply itself.
    std::string toGuest = d->Input(replies);
    if (d->Active()) { EXPECT_EQ(toGuest, ""); }
    out.s.clear();
    return *this;
  }
  // Clears first, so the result is the output of this one write; earlier output must be checked
  // before calling it.
  std::string write(std::string_view b) {
    out.s.clear();
    EXPECT_TRUE(d->Write(b).ok());
    return out.s;
  }
};

TEST(Display, StartProbesTheConsoleAndKeepsTheBottomRow) {
  Fixture f;
  f.d->Start();
  // The probes ask for the cursor position, synchronized output (mode 2026), the kitty flags and
  // DA1. Terminals answer in order and nearly all answer DA1, so its reply also ends the wait for
  // the others.
  EXPECT_EQ(f.out.s, "\x1b[6n\x1b[?2026$p\x1b[?u\x1b[c");
  f.out.s.clear();
  EXPECT_EQ(f.d->Input("\x1b[24;7R"), "");
  // The cursor was reported on row 24, the row to be reserved. A newline there scrolls the screen
  // up by one, the region becomes rows 1 to 23, and the cursor goes to row 23 in its old column 7.
  EXPECT_EQ(f.out.s.rfind("\x1b[24;1H\n\x1b[1;23r\x1b[23;7H", 0), 0u) << f.out.s;
  EXPECT_NE(f.out.s.find("^] menu"), std::string::npos);
}

TEST(Display, RowsAndRegionsAreKeptAboveTheStatusRow) {
  // With 24 rows the session owns 23, so row 30 becomes 23 and region 5;40 becomes 5;23. A bare
  // region reset is spelled out as 1;23, because it would otherwise take in the status row. An
  // empty result means the sequence is dropped, as for window resizes and moves, while a title
  // push goes through.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"\x1b[30;5H", "\x1b[23;5H"}, {"\x1b[23;5H", "\x1b[23;5H"}, {"\x1b[H", "\x1b[H"},
      {"\x1b[40d", "\x1b[23d"},     {"\x1b[r", "\x1b[1;23r"},      {"\x1b[5;40r", "\x1b[5;23r"},
      {"\x1b[0;0r", "\x1b[1;23r"},  {"\x1b[8;50;120t", ""},         {"\x1b[3;0;0t", ""},
      {"\x1b[22;0t", "\x1b[22;0t"}, {"\x1b[?1004s", ""},            {"\x1b[?1004r", ""},
      {"\x1b[1;1;2;2$z", ""},       {"\x1b[?2026$p", "\x1b[?2026$p"}, {"\x1b[1J", "\x1b[1J"},
      {"\x1bPtmux;\x1b\x1b[1m\x1b\\", ""},
  };
  for (const auto& c : cases) {
    // A new display per case keeps a region or mode set by one sequence from affecting the next.
    Fixture f;
    f.started();
    EXPECT_EQ(f.write(c.in), c.want) << testing::PrintToString(c.in);
  }
}

TEST(Display, SaveAndRestoreOfPrivateModesNeverReachTheConsole) {
  // Without a status row these sequences are dropped just the same.
  Fixture plain(false);
  plain.started();
  EXPECT_EQ(plain.write("\x1b[?1004s\x1b[?1004r"), "");
  EXPECT_EQ(plain.d->Modes().bracketedPaste, false);
}

TEST(Display, EraseDisplayRedrawsTheStatusRow) {
  Fixture f;
  f.started();
  std::string out = f.write("\x1b[2J");
  // Before the erase, attributes and origin mode are reset and row 24 is blanked. The label is
  // then searched for from the erase onwards, so one drawn earlier would not count.
  EXPECT_EQ(out.rfind("\x1b[m\x1b[?6l\x1b[24;1H\x1b[2K", 0), 0u) << out;
  size_t ed = out.find("\x1b[2J");
  ASSERT_NE(ed, std::string::npos);
  EXPECT_NE(out.find("^] menu", ed), std::string::npos);
}

TEST(Display, AlternateScreenRepairsRegionCursorAndRow) {
  Fixture f;
  f.started();
  std::string out = f.write("\x1b[?1049h");
  // The region is set again directly after the switch, so that scrolling on the alternate screen
  // stays off the status row.
  EXPECT_EQ(out.rfind("\x1b[?1049h\x1b[1;23r", 0), 0u) << out;
  EXPECT_NE(out.find("^] menu"), std::string::npos);
}

TEST(Display, TwoRowsHaveNoStatusRowButStillProbe) {
  // The row is requested, but two lines are too few for it. Row 30 then reaches the console
  // unchanged, since nothing is reserved below the session.
  Fixture f(true, 2, 80);
  f.d->Start();
  EXPECT_EQ(f.out.s, "\x1b[6n\x1b[?2026$p\x1b[?u\x1b[c");
  f.d->Input("\x1b[1;1R\x1b[?1c");
  EXPECT_EQ(f.write("\x1b[30;5H"), "\x1b[30;5H");
}

TEST(Display, TitleIsPushedOnceAndPoppedAtStop) {
  Fixture f;
  f.started();
  std::string out = f.write("\x1b]2;a\a\x1b]2;b\a\x1b]2;c\a");
  // The console's own title is pushed once, ahead of the first title the session sets; the later
  // titles add no further push.
  EXPECT_EQ(out, "\x1b[22;0t\x1b]2;a\a\x1b]2;b\a\x1b]2;c\a");
  f.write("\x1b[22;0t\x1b[22;0t");
  // The session pushed two titles and pops three. The third pop is dropped, because it would take
  // the display's own entry, which Stop still needs to restore the title.
  EXPECT_EQ(f.write("\x1b[23;0t\x1b[23;0t\x1b[23;0t"), "\x1b[23;0t\x1b[23;0t");
  f.out.s.clear();
  f.d->Stop();
  std::string stop = f.out.s;
  size_t first = stop.find("\x1b[23;0t");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(stop.find("\x1b[23;0t", first + 1), std::string::npos) << "one pop for the display's own push";
}

TEST(Display, ColoursAndCursorShapeAreReset) {
  Fixture f;
  f.started();
  // OSC 10 with two values sets the foreground and then the background, so Stop owes both 110 and
  // 111. The session has already reset the palette with 104 and the cursor shape with 0, so
  // neither is sent again.
  f.write("\x1b]4;1;?\a\x1b]4;1;red\a\x1b]104\a\x1b]10;white;black\a\x1b[5 q\x1b[0 q");
  f.out.s.clear();
  f.d->Stop();
  EXPECT_NE(f.out.s.find("\x1b]110\x1b\\\x1b]111\x1b\\"), std::string::npos);
  EXPECT_EQ(f.out.s.find("\x1b]104"), std::string::npos);
  EXPECT_EQ(f.out.s.find("\x1b[0 q"), std::string::npos);
}

TEST(Display, KittyPopsAreBoundedByWhatWasPushed) {
  Fixture f;
  f.started("\x1b[5;1R\x1b[?0u\x1b[?1;2c");
  EXPECT_EQ(f.write("\x1b[>1u\x1b[>1u"), "\x1b[>1u\x1b[>1u");
  // Two entries were pushed, so a pop of five is cut to two, and the next pop has nothing left and
  // is dropped.
  EXPECT_EQ(f.write("\x1b[<5u"), "\x1b[<2u");
  EXPECT_EQ(f.write("\x1b[<u"), "");
  // Setting flags with an empty stack is turned into a push, which leaves an entry that can be
  // popped later without touching the console's own flags.
  EXPECT_EQ(f.write("\x1b[=3u"), "\x1b[>3u");

  // This console never answered the kitty query, so pushes, sets and pops are all withheld from
  // it.
  Fixture quiet;
  quiet.started();
  EXPECT_EQ(quiet.write("\x1b[>1u\x1b[=1u\x1b[<u"), "");
}

// The kitty keyboard flags a console reports keys with, as the display's
// output leaves its stacks: one per screen, as kitty keeps them, or one
// for both screens.
struct KittyConsole {
  bool shared = false;
  std::vector<int> stack[2];
  bool alt = false;
  std::vector<int>& current() { return stack[shared ? 0 : alt ? 1 : 0]; }
  int flags() { return current().empty() ? 0 : current().back(); }
  bool empty() const { return stack[0].empty() && stack[1].empty(); }
  void feed(std::string_view out) {
    for (size_t i = out.find("\x1b["); i != std::string_view::npos; i = out.find("\x1b[", i + 1)) {
      size_t j = i + 2;
      while (j < out.size() && !(out[j] >= 0x40 && out[j] <= 0x7e)) ++j;
      // A sequence cut off at the end is ignored and not carried over to the next call, so the
      // output fed in must consist of whole sequences.
      if (j >= out.size()) return;
      std::string p(out.substr(i + 2, j - i - 2));
      char f = out[j];
      if ((f == 'h' || f == 'l') && (p == "?1047" || p == "?1049" || p == "?47")) alt = f == 'h';
      if (f != 'u' || p.empty()) continue;
      // The digits follow the sign character. Without them n is 0, which is a valid value for a
      // push or a set and counts as one entry for a pop.
      int n = p.size() > 1 ? std::atoi(p.c_str() + 1) : 0;
      std::vector<int>& s = current();
      if (p[0] == '>') s.push_back(n);
      // Popping more than the stack holds empties it: with one entry left, n = 5 removes min(1, 5)
      // = 1.
      if (p[0] == '<') s.resize(s.size() - std::min(s.size(), size_t(std::max(n, 1))));
      if (p[0] == '=') {
        // A set on an empty stack creates an entry, so a stray set from the display would show up
        // in empty().
        if (s.empty()) s.push_back(0);
        s.back() = n;
      }
    }
  }
};

// While the menu is open the console reports keys with no kitty flags,
// whatever the session pushed on whichever screen and whatever happens
// meanwhile (a PTY switch, a suspended stream, a job-control stop); closed,
// the session's flags are back; at the end nothing is left on either stack.
TEST(Display, TheMenuReadsKeysWithoutTheSessionsKittyFlags) {
  for (bool shared : {false, true}) {
    for (bool guestAlt : {false, true}) {
      SCOPED_TRACE(::testing::Message() << (shared ? "one stack" : "a stack per screen") << ", session on the "
                                        << (guestAlt ? "alternate" : "main") << " screen");
      Fixture f;
      f.started("\x1b[5;1R\x1b[?0u\x1b[?1;2c");
      KittyConsole console;
      console.shared = shared;
      // Feeds the model the output of every act in turn and returns the flags then in force.
      // Output left out here would put the model out of step with the display.
      auto step = [&](const std::function<void()>& act) {
        f.out.s.clear();
        act();
        console.feed(f.out.s);
        return console.flags();
      };
      EXPECT_EQ(step([&] { f.write(guestAlt ? "\x1b[?1049h\x1b[>1u" : "\x1b[>1u"); }), 1);
      EXPECT_EQ(step([&] { f.d->OpenMenu(); }), 0);
      EXPECT_EQ(step([&] { f.write("\x1b[>5u"); }), 0) << "the session's push waits for the menu's end";
      EXPECT_EQ(step([&] { f.d->Suspend(); }), 0);
      EXPECT_EQ(step([&] { f.d->Continue(); }), 0);
      EXPECT_EQ(step([&] { f.d->Show(2, ShownFresh); }), 0);
      EXPECT_EQ(step([&] { f.d->Show(1, ShownResumed); }), 0);
      // Handing the console back has to clear both stacks even though the menu is still open;
      // after Reclaim the menu is still there, so keys again arrive without flags.
      EXPECT_EQ(step([&] { f.d->Yield(); }), 0);
      EXPECT_TRUE(console.empty()) << "handed back with entries left";
      EXPECT_EQ(step([&] { f.d->Reclaim(); }), 0);
      // The session pushed 1 and then, under the menu, 5. The later push was only held back, so
      // closing the menu brings up 5 and not 1.
      EXPECT_EQ(step([&] { f.d->CloseMenu(); }), 5);
      // The menu is open again when Stop runs, so the menu's own entries have to be undone along
      // with the session's.
      EXPECT_EQ(step([&] { f.d->OpenMenu(); }), 0);
      step([&] { f.d->Stop(); });
      EXPECT_TRUE(console.empty()) << "stopped with entries left";
    }
  }
}

// Plain mode: the menu's own page undoes the session's key modes itself.
TEST(Display, PlainMenuKeysUndoTheSessionsKeyModes) {
  // off is written when the menu's page takes the keys and on when it gives them back. For kitty
  // flags, off pushes a 0 and on pops it, which uncovers the session's value whether that was 1 or
  // 31. The modes in the last case come back in the reverse order of their undoing.
  struct Case {
    const char* name;
    std::string modes, off, on;
  } cases[] = {
      {"none", "", "", ""},
      {"kitty flags", "\x1b[>1u", "\x1b[>0u", "\x1b[<u"},
      {"kitty flags on the alternate screen", "\x1b[?1049h\x1b[>31u", "\x1b[>0u", "\x1b[<u"},
      {"modifyOtherKeys 2 and the keypad", "\x1b[>4;2m\x1b=", "\x1b>\x1b[>4m", "\x1b[>4;2m\x1b="},
  };
  for (const Case& c : cases) {
    Fixture f(false);
    // No kitty reply is given here, and plain mode still keeps track of the flags the session
    // pushes.
    f.started();
    f.write(c.modes);
    f.d->OpenMenu();
    EXPECT_EQ(f.d->MenuKeys(), std::make_pair(c.off, c.on)) << c.name;
    f.d->CloseMenu();
  }
}

TEST(Display, InputClampsReportsAndSwallowsProbeReplies) {
  Fixture f;
  f.d->Start();
  f.d->Input("\x1b[5;1R");
  // DA1 is swallowed while the probe is armed and passes once it lapsed.
  EXPECT_EQ(f.d->Input("a\x1b[?1;2cb"), "ab");
  // The session believes it has 23 rows, so a mouse report on the status row is moved up to its
  // last one.
  EXPECT_EQ(f.d->Input("\x1b[<0;10;24M"), "\x1b[<0;10;23M");
  EXPECT_EQ(f.d->Input("\x1b[<0;10;23M"), "\x1b[<0;10;23M");
  // The older mouse format adds 32 to each coordinate, so row 24 arrives as byte 56 and leaves as
  // 55. A row byte of 255 is passed on as it came.
  EXPECT_EQ(f.d->Input(std::string("\x1b[M ") + char(33) + char(32 + 24)), std::string("\x1b[M ") + char(33) + char(32 + 23));
  EXPECT_EQ(f.d->Input(std::string("\x1b[M ") + char(33) + char(255)), std::string("\x1b[M ") + char(33) + char(255));
  EXPECT_EQ(f.d->Input("\x1b[8;24;80t"), "\x1b[8;23;80t");
  EXPECT_EQ(f.d->Input("x\x1b[1;5"), "x");
  // An unfinished sequence is kept until its last byte arrives, then delivered whole with it: the
  // held part plus "A" is Ctrl+Up.
  EXPECT_EQ(f.d->InputHeld(), "\x1b[1;5");
  EXPECT_EQ(f.d->Input("A"), "\x1b[1;5A");
  // This prefix is not held, because Alt+[ sends the same two bytes and the key would otherwise
  // seem stuck.
  EXPECT_EQ(f.d->Input("\x1b["), "\x1b[");
  // Between the bracketed-paste markers the bytes are the user's text, so what looks like a mouse
  // report on row 24 is left alone.
  EXPECT_EQ(f.d->Input("\x1b[200~\x1b[M   \x1b[<0;1;24M\x1b[201~"), "\x1b[200~\x1b[M   \x1b[<0;1;24M\x1b[201~");

  Fixture late;
  late.d->Start();
  // Six seconds without an answer are enough for the probe to lapse, after which a DA1 reply
  // belongs to the session.
  late.clock += 6s;
  late.d->Tick();
  EXPECT_EQ(late.d->Input("\x1b[?1;2c"), "\x1b[?1;2c");
}

// Emulator replies must never wait for a reader while the display holds its
// lock: every replying sequence goes through, then a resize.
TEST(Display, ReplyingSequencesNeverBlock) {
  const std::string replying =
      "\x1b[18t\x1b[14t\x1b]11;?\a\x1b]10;?\x1b\\\x1bP$qm\x1b\\\x1b[?2048h\x1b[c\x1b[>c\x1b[5n\x1b[6n\x1b[?6n"
      "\x1b[?2026$p\x1b[4$p\x1b[?u\x1b]4;1;?\a";
  for (bool row : {true, false}) {
    Fixture f(row);
    f.started();
    // The test passes by returning, since a blocked reply would hang it. The same bytes then go in
    // as a snapshot of another PTY, and each resize needs the display to be free again.
    EXPECT_TRUE(f.d->Write(replying).ok());
    f.d->Show(2, ShownSnapshot);
    f.d->Snapshot(replying);
    f.d->Resize(30, 100);
    f.d->Show(1, ShownResumed);
    f.d->Resize(24, 80);
    f.d->Stop();
  }
}

TEST(Display, PlainHoldCutsAtTokenBoundaries) {
  Fixture f(false);
  f.started();
  f.d->OpenMenu();
  std::string text(1 << 16, 'x');
  // 48 writes of 65,536 bytes make 3 MiB. The newest 1 MiB is kept, so the notice reports
  // 2,097,152 bytes dropped and exactly 1,048,576 follow it.
  for (int i = 0; i < 48; i++) f.write(text);
  f.out.s.clear();
  f.d->CloseMenu();
  std::string want = "\r\n[zolva: 2097152 bytes of the session's output were dropped while the screen was up]\r\n";
  EXPECT_EQ(f.out.s.substr(0, want.size()), want);
  EXPECT_EQ(f.out.s.size(), want.size() + (1u << 20));

  // Sequences and multi-byte characters are never cut: what is replayed
  // begins with a whole token.
  Fixture g(false);
  g.started();
  g.d->OpenMenu();
  std::string chunk;
  for (int i = 0; i < 2000; i++) chunk += "\x1b]2;title\a\x1b[31m\xe2\x82\xac\x1bPtmux;\x1b\x1b[1m\x1b\\";
  // Each repeat in the chunk is 32 bytes, so 40 chunks of 2,000 repeats make 2,560,000 bytes, well
  // over what is kept.
  for (int i = 0; i < 40; i++) g.write(chunk);
  g.out.s.clear();
  g.d->CloseMenu();
  size_t end = g.out.s.find("]\r\n");
  ASSERT_NE(end, std::string::npos);
  std::string kept = g.out.s.substr(end + 3);
  // An upper bound and not an exact size, because the cut moves to the next token boundary and may
  // give up a few bytes more.
  EXPECT_LE(kept.size(), 1u << 20);
  bool whole = kept.rfind("\x1b]2;", 0) == 0 || kept.rfind("\x1b[31m", 0) == 0 || kept.rfind("\xe2\x82\xac", 0) == 0 ||
               kept.rfind("\x1bPtmux;", 0) == 0;
  EXPECT_TRUE(whole) << testing::PrintToString(kept.substr(0, 16));
}

TEST(Display, StatusRowHoldIsDroppedAndRepainted) {
  Fixture f;
  f.started();
  f.d->OpenMenu();
  // Two million bytes exceed what is held. With a status row there is a mirror of the screen to
  // paint from, so the held output is thrown away and no notice is needed; the small size checked
  // below rules out a replay.
  for (int i = 0; i < 20; i++) f.write(std::string(100000, 'y'));
  f.out.s.clear();
  f.d->CloseMenu();
  EXPECT_NE(f.out.s.find("\x1b[?1047l"), std::string::npos);
  EXPECT_NE(f.out.s.find("\x1b[?25l"), std::string::npos) << "a repaint";
  EXPECT_LT(f.out.s.size(), 100000u);
}

TEST(Display, MenuOnTheMainScreenReturnsBareAndReplays) {
  Fixture f;
  f.started();
  f.write("hello");
  f.out.s.clear();
  f.d->OpenMenu();
  // The menu borrows the alternate screen, which leaves the session's main screen intact in the
  // console. Closing it then takes only a switch back, the region and the output held meanwhile.
  EXPECT_EQ(f.out.s.rfind("\x1b[?1047h", 0), 0u);
  f.write("world");
  f.d->DrawMenu({"one", "two"});
  f.out.s.clear();
  f.d->CloseMenu();
  EXPECT_EQ(f.out.s.rfind("\x1b[?1047l\x1b[1;23r", 0), 0u) << f.out.s;
  EXPECT_NE(f.out.s.find("world"), std::string::npos);

  Fixture alt;
  alt.started();
  alt.write("\x1b[?1049h");
  alt.out.s.clear();
  alt.d->OpenMenu();
  // The session already occupies the alternate screen, so the menu draws over it, and closing has
  // to repaint what was covered.
  EXPECT_EQ(alt.out.s.find("\x1b[?1047h"), std::string::npos);
  alt.out.s.clear();
  alt.d->CloseMenu();
  EXPECT_NE(alt.out.s.find("\x1b[?25l"), std::string::npos) << "a repaint";
}

TEST(Display, ShowingAnotherPTYAndResumingTheShellDoesNotRepaint) {
  Fixture f;
  f.started();
  f.write("shell");
  f.d->Show(2, ShownFresh);
  f.write("other");
  f.out.s.clear();
  f.d->Show(1, ShownResumed);
  // The second PTY was shown on the alternate screen, so the shell's screen is still in the
  // console. Hiding the cursor marks a repaint, and its absence shows that none took place.
  EXPECT_EQ(f.out.s.rfind("\x1b[?1047l\x1b[1;23r", 0), 0u) << f.out.s;
  EXPECT_EQ(f.out.s.find("\x1b[?25l"), std::string::npos);
  EXPECT_NE(f.d->MirrorText().find("shell"), std::string::npos);
}

TEST(Display, StopPutsTheCursorBelowTheOutput) {
  Fixture f;
  f.started();
  f.write("\x1b[H\x1b[2Jone\r\ntwo\r\n");
  f.out.s.clear();
  f.d->Stop();
  // The output ended with a newline, so the cursor is already at the start of an empty line and
  // only needs placing there.
  EXPECT_EQ(f.out.s.substr(f.out.s.size() - 6), "\x1b[3;1H");
  Fixture g;
  g.started();
  g.write("\x1b[H\x1b[2Jone\r\ntw");
  g.out.s.clear();
  g.d->Stop();
  // "tw" leaves the cursor at column 3 of row 2. The added newline keeps whatever prints next off
  // the session's unfinished line.
  EXPECT_EQ(g.out.s.substr(g.out.s.size() - 8), "\x1b[2;3H\r\n");
}

// A job-control stop: the console gets the session's modes undone, the
// alternate screen left and the status row cleared, and nothing more while
// stopped; continued, the modes, the screen and the status row are back.
TEST(Display, YieldHandsTheConsoleBackAndReclaimTakesItAgain) {
  for (bool row : {true, false}) {
    SCOPED_TRACE(row);
    Fixture f(row);
    f.started();
    f.write("\x1b[?1h\x1b=\x1b[?1000h\x1b[?1049hvim");
    f.out.s.clear();
    f.d->Yield();
    std::string given = f.out.s;
    for (const char* undo : {"\x1b[?1l", "\x1b>", "\x1b[?1000l", "\x1b[?1049l"})
      EXPECT_NE(given.find(undo), std::string::npos) << testing::PrintToString(undo) << " in " << testing::PrintToString(given);
    if (row) {
      EXPECT_NE(given.find("\x1b[24;1H\x1b[2K"), std::string::npos) << given;
    }
    f.out.s.clear();
    // The write succeeds and is withheld from the console, but it is not lost: after Reclaim the
    // painted screen reads "vim" followed directly by this text.
    EXPECT_TRUE(f.d->Write("more output").ok());
    EXPECT_EQ(f.out.s, "") << "written while stopped";
    f.d->Reclaim();
    std::string taken = f.out.s;
    for (const char* redo : {"\x1b[?1h", "\x1b=", "\x1b[?1000h", "\x1b[?1049h"})
      EXPECT_NE(taken.find(redo), std::string::npos) << testing::PrintToString(redo) << " in " << testing::PrintToString(taken);
    if (row) {
      EXPECT_NE(taken.find("^] menu"), std::string::npos) << taken;
      EXPECT_NE(taken.find("vimmore output"), std::string::npos) << "the screen is painted again";
    }
    f.out.s.clear();
    // The console is already taken back, so a repeated call must not write the modes or the screen
    // again.
    f.d->Reclaim();
    EXPECT_EQ(f.out.s, "") << "a second continue";
  }
}

// The session's device-attributes queries are owed replies until the
// console answers them, so that the fence at the end waits for them too.
TEST(Display, TheSessionsDeviceAttributeQueriesAreOwedUntilAnswered) {
  for (bool row : {true, false}) {
    SCOPED_TRACE(row);
    Fixture f(row);
    f.started();
    EXPECT_EQ(f.d->DA1Owed(), 0);
    // Two of these are primary queries, with and without the 0, and count as owed. The one with >
    // asks for secondary attributes, whose reply later passes without lowering the count.
    f.write("\x1b[c\x1b[0c\x1b[>c");
    EXPECT_EQ(f.d->DA1Owed(), 2);
    EXPECT_EQ(f.d->Input("\x1b[?62;22c"), "\x1b[?62;22c") << "the reply is the session's";
    EXPECT_EQ(f.d->DA1Owed(), 1);
    EXPECT_EQ(f.d->Input("\x1b[>1;2c\x1b[?62;22c"), "\x1b[>1;2c\x1b[?62;22c");
    EXPECT_EQ(f.d->DA1Owed(), 0);
  }
}

// However many the session asks, each query that reaches the console is
// owed; those in the output held under the menu count once the menu's
// close writes them, and not at all when the close repaints instead.
TEST(Display, EveryQueryWrittenToTheConsoleIsOwed) {
  std::string many;
  for (int i = 0; i < 100; ++i) many += "\x1b[c";
  for (bool row : {true, false}) {
    SCOPED_TRACE(row);
    Fixture f(row);
    f.started();
    f.write(many);
    EXPECT_EQ(f.d->DA1Owed(), 100);
    f.d->OpenMenu();
    std::string under = f.write(many);
    EXPECT_EQ(under.find("\x1b[c"), std::string::npos) << "held while the menu shows";
    EXPECT_EQ(f.d->DA1Owed(), 100);
    f.d->CloseMenu();
    EXPECT_EQ(f.d->DA1Owed(), 200);
  }
  Fixture f;
  f.started();
  f.d->OpenMenu();
  // The 300 bytes of queries on top of kMaxHeld take the held output over the limit, which makes
  // the close repaint.
  f.write(many + std::string(kMaxHeld, 'x'));
  f.d->CloseMenu();
  EXPECT_EQ(f.d->DA1Owed(), 0) << "too much output under the menu: the screen is painted, no query is asked";
}

TEST(Display, FreshTwiceWithoutOutputDoesNothing) {
  Fixture f;
  f.started();
  f.write("x");
  // The first call uses up the output written before it; the second finds nothing new since then.
  f.d->Fresh();
  f.out.s.clear();
  f.d->Fresh();
  EXPECT_EQ(f.out.s, "");
}

// A character cut short (`cut -c`, `head -c`, a column-cut `ls` or `ps`) or
// any other byte that is not UTF-8 holds nothing back: every later line
// reaches the console in the write that carries it, in both modes, and the
// mirror's screen keeps up with it.
TEST(Display, InvalidCharactersNeverFreezeTheConsole) {
  // The list holds characters cut short, an overlong form, a surrogate and single bytes. Among the
  // latter, 0x90, 0x98, 0x9b, 0x9d and 0x9f are 8-bit control codes that open a sequence or
  // string; read that way, they would swallow the lines that follow.
  const std::vector<std::string> bad = {"\xf0\x9f\x98", "\xe2\x82", "\x98", "\x9d", "\x90", "\x9b", "\x9f",
                                        "\xc0\xaf",      "\xff",     "\xed\xa0\x80"};
  for (bool row : {true, false}) {
    for (const std::string& b : bad) {
      Fixture f(row);
      f.started();
      f.write("before\r\n" + b);
      EXPECT_NE(f.write("\r\n").find("\r\n"), std::string::npos) << testing::PrintToString(b);
      for (int i = 0; i < 1000; i++) {
        std::string line = "line " + std::to_string(i) + "\r\n";
        ASSERT_NE(f.write(line).find(line), std::string::npos)
            << testing::PrintToString(b) << (row ? " with" : " without") << " the status row, line " << i;
      }
      f.out.s.clear();
      // A late flush would print leftover lines here, so silence shows that each line went out
      // with its own write.
      f.d->Tick();
      EXPECT_EQ(f.out.s.find("line"), std::string::npos) << "nothing was left for the tick";
      if (row) {
        EXPECT_NE(f.d->MirrorText().find("line 999"), std::string::npos) << testing::PrintToString(b);
      }
    }
  }
}

TEST(Display, OutsideTextIsCleanedBeforeTheConsole) {
  // Mixes a colour sequence, the control U+009B, a right-to-left override, line breaks and U+0085.
  // The literal is split because a \x escape takes in every hex digit after it, so the b and c
  // would otherwise join the escapes.
  const std::string evil = "a\x1b[31m\xc2\x9b" "b\xe2\x80\xae" "c\n\rd\xc2\x85";
  Fixture f(true, 24, 120, "ghostty");
  f.started();
  auto noEvil = [](const std::string& s) {
    EXPECT_EQ(s.find("\x1b[31m"), std::string::npos);
    EXPECT_EQ(s.find("\xe2\x80\xae"), std::string::npos);
    EXPECT_EQ(s.find('\n'), std::string::npos);
    EXPECT_EQ(s.find("\xc2\x85"), std::string::npos);
  };
  f.out.s.clear();
  f.d->Say(MsgKind::Info, evil, false);
  noEvil(f.out.s);
  EXPECT_NE(f.out.s.find("abcd"), std::string::npos) << f.out.s;  // U+009B goes alone
  f.out.s.clear();
  f.d->SetState(evil, true, Time{});
  noEvil(f.out.s);
  f.out.s.clear();
  f.d->SetTabs(std::vector<Tab>{Tab{1, evil}});
  noEvil(f.out.s);
  f.out.s.clear();
  f.d->Notify(evil);
  EXPECT_EQ(f.out.s, "\x1b]9;abcd\a");
  f.out.s.clear();
  f.d->Notify("4;x");
  // Several terminals read OSC 9 followed by 4; as a progress report. The space in front keeps
  // this text an ordinary notification.
  EXPECT_EQ(f.out.s, "\x1b]9; 4;x\a");
  // The message log must hold the stripped text too, since its entries can be shown again later.
  for (const auto& m : f.d->Log().Entries()) noEvil(m.Text);
}

TEST(StatusRow, MessagesStatesAndUnread) {
  Fixture f;
  f.started();
  // A state takes the place of messages on the row. "hidden" waits 3 s behind it, is still up 4 s
  // after the state clears, and is gone at 6 s, so only the time it was visible counts.
  f.d->SetState("reconnecting", false, f.clock);
  f.d->Say(MsgKind::Info, "hidden", false);
  f.clock += 3s;
  f.out.s.clear();
  f.d->SetState("", false, Time{});
  EXPECT_NE(f.out.s.find("hidden"), std::string::npos) << "shown once the state clears";
  f.clock += 4s;
  f.out.s.clear();
  f.d->Tick();
  EXPECT_EQ(f.out.s, "") << "still shown: the time hidden is given back";
  f.clock += 2s;
  f.d->Tick();
  EXPECT_EQ(f.out.s.find("hidden"), std::string::npos);
  EXPECT_NE(f.out.s.find("^] menu"), std::string::npos);

  Fixture g;
  g.started();
  // A message pushed off the row too early to have been read counts as unread. One second is too
  // short and three are enough, but a connection message counts however long it stood.
  g.d->Say(MsgKind::Info, "first", false);
  g.clock += 1s;
  g.d->Say(MsgKind::Info, "second", false);
  EXPECT_EQ(g.d->Log().Unread(), 1) << "displaced after 1 s";
  g.clock += 3s;
  g.d->Say(MsgKind::Info, "third", false);
  EXPECT_EQ(g.d->Log().Unread(), 1) << "displaced after 3 s";
  g.clock += 3s;
  g.d->Say(MsgKind::Connection, "lost", false);
  g.clock += 4s;
  g.d->Say(MsgKind::Info, "fourth", false);
  EXPECT_EQ(g.d->Log().Unread(), 2) << "a connection message counts even after 4 s";
  g.clock += 3s;
  // This one is displaced at once and still adds nothing to the count, because an answer is
  // treated as seen.
  g.d->SayAnswer(1, MsgKind::Gate, "answered", false);
  g.d->Say(MsgKind::Info, "fifth", false);
  EXPECT_EQ(g.d->Log().Unread(), 2) << "a seen message never counts";
  g.out.s.clear();
  // Setting the empty tab list again is just a way to have the row drawn with the current count.
  g.d->SetTabs(std::vector<Tab>{});
  EXPECT_NE(g.out.s.find("^] menu · 2 new"), std::string::npos);
  g.out.s.clear();
  g.d->MarkRead();
  EXPECT_EQ(g.out.s.find(" new"), std::string::npos);

  g.d->SetState("waiting", false, g.clock);
  g.clock += 2s;
  g.out.s.clear();
  // The same state is set again with a later start time, and the row still says 2s: the timer runs
  // from when the state first appeared.
  g.d->SetState("waiting", false, g.clock);
  EXPECT_NE(g.out.s.find("waiting 2s"), std::string::npos);
}

TEST(StatusRow, RenderCutsToTheWidth) {
  std::vector<Tab> tabs{{1, "a-very-long-tab-name"}, {2, "another"}};
  std::string row = render(tabs, "", false, "^] menu", 20);
  // The tab names give way first, shortened with an ellipsis, so the menu label still fits in 20
  // cells. At 5 cells the 7-cell label cannot fit and is left out, yet the row keeps its exact
  // width.
  EXPECT_EQ(cellWidth(row), 20);
  EXPECT_NE(row.find("…"), std::string::npos);
  EXPECT_NE(row.find("^] menu "), std::string::npos);
  std::string narrow = render(tabs, "", false, "^] menu", 5);
  EXPECT_EQ(narrow.find("menu"), std::string::npos);
  EXPECT_EQ(cellWidth(narrow), 5);

  EXPECT_EQ(TabName("", ""), "shell");
  // Names are limited to 16 cells, ellipsis included. Fifteen letters and the ellipsis fill them,
  // while of the two-cell characters only seven fit: 14 + 1 = 15, and an eighth would make 17.
  EXPECT_EQ(TabName("abcdefghijklmnopqrst", ""), "abcdefghijklmno…");
  EXPECT_EQ(TabName("", "日本語日本語日本語"), "日本語日本語日…");
  EXPECT_EQ(TabName("\x1b]0;x\a", "t"), "t") << "a title that is all sequence is no title";
}

TEST(StatusRow, LogRingAndPages) {
  Log log;
  // One more than the log holds, so the oldest entry falls out and the first one left is "2".
  for (int i = 1; i <= 1001; i++) log.add(false, Message{Time{}, MsgKind::Info, 0, std::to_string(i)});
  auto e = log.Entries();
  ASSERT_EQ(e.size(), 1000u);
  EXPECT_EQ(e.front().Text, "2");
  EXPECT_EQ(e.back().Text, "1001");

  std::vector<Message> ten;
  for (int i = 1; i <= 10; i++) ten.push_back(Message{Time{}, MsgKind::Gate, i, "m" + std::to_string(i)});
  // The offset counts back from the newest message and is limited to 10 - 4 = 6, so asking for 100
  // shows m1 to m4. Offset 0 shows the last four, with m10 at the bottom.
  auto [lines, used] = LogPage(ten, 4, 80, 100);
  EXPECT_EQ(used, 6);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[0].find("gate         1    m1"), std::string::npos) << lines[0];
  auto [last, used0] = LogPage(ten, 4, 80, 0);
  EXPECT_NE(last[3].find("m10"), std::string::npos);
}

TEST(StatusRow, ClipboardAndPromptMarks) {
  std::vector<ClipEvent> events;
  auto note = [&](const ClipEvent& e) { events.push_back(e); };
  Tokenizer tok;
  std::string passed;
  std::function<Error(std::string_view)> writer;
  std::string copied;
  // Captures writer by reference, so each assignment below takes effect from the next sequence fed
  // in.
  auto cb = [&](Token& t) { passed = clipboard(t, writer, note); };
  // The question mark asks to read the clipboard. That is refused and reported, and nothing is
  // passed on to the console.
  tok.feed("\x1b]52;c;?\a", cb);
  EXPECT_EQ(passed, "");
  EXPECT_EQ(events.back().Outcome, ClipReadRefused);
  tok.feed("\x1b]52;c;aGk=\a", cb);
  EXPECT_EQ(passed, "\x1b]52;c;aGk=\a") << "without a writer the copy goes to the console";
  writer = [&](std::string_view b) {
    copied = b;
    return Error();
  };
  // The base64 text lacks its padding here and is still decoded to "hi".
  tok.feed("\x1b]52;c;aGk\a", cb);
  EXPECT_EQ(copied, "hi");
  EXPECT_EQ(events.back().Outcome, ClipCopied);
  // The limit error is wrapped in another message and must still be recognised as the reason.
  writer = [](std::string_view) { return Wrap(ErrClipboardRateLimit(), "copy"); };
  tok.feed("\x1b]52;c;aGk=\a", cb);
  EXPECT_EQ(events.back().Why, ClipRateLimited);
  // The writer that reports the rate limit is still in place, so getting ClipMalformed shows that
  // the data is decoded before the writer is asked.
  tok.feed("\x1b]52;c;!!\a", cb);
  EXPECT_EQ(events.back().Why, ClipMalformed);

  // An exit status has to fit 0 to 255. With 256 or 1234 the mark still counts but carries no
  // status, and Exit stays 0. An unknown letter, or more text directly after a known one, is no
  // mark at all.
  struct {
    std::string data;
    bool mark;
    bool hasExit;
    int exit;
  } cases[] = {{"133;D;0", true, true, 0}, {"133;D;256", true, false, 0}, {"133;D;1234", true, false, 0},
               {"133;A", true, false, 0},  {"133;E", false, false, 0},   {"133;AB", false, false, 0}};
  for (const auto& c : cases) {
    auto m = parsePromptMark(c.data);
    EXPECT_EQ(m.has_value(), c.mark) << c.data;
    if (m) {
      EXPECT_EQ(m->HasExit, c.hasExit) << c.data;
      EXPECT_EQ(m->Exit, c.exit) << c.data;
    }
  }
}

TEST(Display, CallbacksRunAfterTheLockIsReleased) {
  Capture out;
  // The callbacks need the display before New has returned it, so they capture this pointer by
  // reference. It has to be set before anything that can trigger one of them.
  Display* self = nullptr;
  int marks = 0;
  Options o;
  o.Out = &out;
  o.Rows = 24;
  o.Cols = 80;
  o.Row = true;
  o.Mark = [&](const PromptMark& m) {
    marks++;
    EXPECT_EQ(m.Kind, 'D');
    self->Say(MsgKind::PTY, "exit", false);  // would deadlock under the lock
  };
  o.Held = [&] { self->Current(); };
  auto d = Display::New(std::move(o));
  self = d.get();
  d->Start();
  d->Input("\x1b[1;1R\x1b[?1c");
  (void)d->Write("\x1b]133;D;1\a");
  // Output written under the open menu gives CloseMenu something to deliver, so the close runs
  // with held output and with callbacks that reach back into the display.
  d->OpenMenu();
  (void)d->Write("held");
  d->CloseMenu();
  EXPECT_EQ(marks, 1);
}

}  // namespace
}  // namespace zolva::display
