/*
 * Exercises the attach screen without a real terminal: text fitting, key handling and frame layout
 * are called directly, while whole pages run against a pipe as stdin and a capture as output. Keys
 * written to the pipe pass through a StdinPump into the Screen, and a page answers by its return
 * value, by the screen's decision, or by bytes left pending in the pump for the session. The menu
 * tests run the page on a second thread and wait for its text in the capture before they type,
 * since keys sent too early could land in another page or read.
 */
#include "develop/attach/screen.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <future>
#include <thread>

#include "capture.h"
#include "develop/attach/banner.h"
#include "develop/attach/escape.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::develop::attach {
namespace {

using testing::Capture;
using testing::Pipe;
using namespace std::chrono_literals;

TEST(Frame, TextFunctions) {
  // Losing nothing but trailing blanks earns no ellipsis, while a real cut spends one cell on it:
  // four cells hold three letters and the mark.
  EXPECT_EQ(fit("abc  ", 3), "abc");
  EXPECT_EQ(fit("abcdef", 4), "abc…");
  EXPECT_EQ(fit("anything", 0), "");
  // The first character and the ellipsis take three of the four cells; a second wide character
  // would make five, so one cell stays unused.
  EXPECT_EQ(fit("日本語", 4), "日…");  // wide characters count two cells
  // The hint is nine cells long and still breaks at width 9. The separator stays at the end of the
  // first line, so the next one starts with text.
  EXPECT_EQ(wrapHint("a · b · c", 9), (std::vector<std::string>{"a · b ·", "c"}));
  // Too narrow a width gives no lines at all, so a caller must cope with an empty result.
  EXPECT_TRUE(wrapHint("a · b", 4).empty());
  EXPECT_EQ(bar("left", "right", 12), "left   right");
  // Both texts need nine cells before any gap, so at eight the right one is dropped whole rather
  // than cut.
  EXPECT_EQ(bar("left", "right", 8), "left");
  EXPECT_EQ(listText('d', "Detach", 8, true), "[d] Detach  ");
  // A row without a key gets four blanks in place of "[d] ", which keeps the labels in one column.
  EXPECT_EQ(listText(0, "Back", 6, true), "    Back  ");
  EXPECT_EQ(wrapWords("one two three", 8, "  "), (std::vector<std::string>{"one two", "  three"}));
}

TEST(Frame, ListKeys) {
  List l;
  l.items = {{'a', "A", ""}, {0, "B", ""}, {'c', "C", ""}};
  EXPECT_EQ(l.handle(KeyKind::Up, 0).chosen, -1);
  EXPECT_EQ(l.sel, 2);  // up on the first row wraps to the last
  l.handle(KeyKind::Down, 0);
  EXPECT_EQ(l.sel, 0);
  // J and K move the selection in either case, so a row that used one of them as its key would
  // compete with movement.
  l.handle(KeyKind::Char, 'J');
  EXPECT_EQ(l.sel, 1);
  l.handle(KeyKind::Char, 'K');
  EXPECT_EQ(l.sel, 0);
  // Choosing by key also moves the selection: it stood on row 0, and the Enter that follows
  // returns row 2.
  EXPECT_EQ(l.handle(KeyKind::Char, 'C').chosen, 2);  // upper case chooses the row
  EXPECT_EQ(l.handle(KeyKind::Enter, 0).chosen, 2);
  EXPECT_TRUE(l.handle(KeyKind::Interrupt, 0).close);

  // With no rows Enter neither chooses nor closes, so no caller gets an index into an empty list;
  // Esc must still get the user out.
  List empty;
  EXPECT_FALSE(empty.handle(KeyKind::Enter, 0).close);
  EXPECT_EQ(empty.handle(KeyKind::Enter, 0).chosen, -1);
  EXPECT_TRUE(empty.handle(KeyKind::Esc, 0).close);
}

// The config keeps the two pointers, so the capture and the window size must outlive the screen
// built from it. Clock and delay stay at their defaults unless a test sets them.
Screen::Config plain(Capture* out, Winsize* ws) {
  Screen::Config c;
  c.name = "sessions/s1";
  c.out = out;
  c.size = ws;
  sv1::Session s;
  s.set_name("sessions/s1");
  s.set_display_name("calm-river");
  c.session = s;
  return c;
}

// Whether a row holds anything but the frame's own colour sequences.
bool rawControl(const std::string& row) {
  for (size_t i = 0; i < row.size(); ++i) {
    // Where char is signed, a UTF-8 byte such as 0xe2 would be negative and pass for a control
    // below 0x20; the cast prevents that.
    unsigned char c = static_cast<unsigned char>(row[i]);
    if (c == 0x1b) {
      // Only CSI … m (colours) may appear.
      if (i + 1 >= row.size() || row[i + 1] != '[') return true;
      size_t j = i + 2;
      while (j < row.size() && ((row[j] >= '0' && row[j] <= '9') || row[j] == ';')) ++j;
      if (j >= row.size() || row[j] != 'm') return true;
      // Lands on the closing m, and the loop's own increment steps past it. For ESC[1;38m starting
      // at 0, j runs from 2 to 6 and the scan goes on at 7.
      i = j;
      continue;
    }
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

TEST(Frame, EveryPagePartIsCleaned) {
  Capture out;
  Winsize ws(24, 80, nullptr);
  Screen::Config c = plain(&out, &ws);
  c.session->set_display_name("evil\x1b]0;owned\x07name\n");
  Screen s(std::move(c));
  // The literal is split before 31m because a hex escape takes every hex digit that follows it,
  // and \x9b31 would be one oversized value.
  const std::string bad = "x\x1b[2J\x1b]52;c;AAAA\x07\r\ny\x9b" "31m";
  List list;
  list.items = {{'p', "PTY " + bad, "hint " + bad}, {0, "other " + bad, "h " + bad}};
  Page p{"title " + bad, {"body " + bad}, &list, "in " + bad, "note " + bad, "foot " + bad, {"extra " + bad}};
  for (int sel : {0, 1}) {
    // The page holds a pointer to the list, so changing sel here is enough to draw each row both
    // selected and unselected.
    list.sel = sel;
    std::vector<std::string> rows = s.frame(24, 80, p);
    ASSERT_EQ(rows.size(), 24u);
    for (const std::string& r : rows) EXPECT_FALSE(rawControl(r)) << r;
  }
}

TEST(Frame, LayoutPlacesTopBarTitleListAndFooter) {
  Capture out;
  Winsize ws(24, 80, nullptr);
  Screen s(plain(&out, &ws));
  List list;
  list.items = {{'d', "Detach", "(Enter)"}, {0, "Back", ""}};
  Page p;
  p.title = "Session menu";
  p.list = &list;
  p.note = "a note";
  p.footer = "Esc back";
  std::vector<std::string> rows = s.frame(10, 40, p);
  ASSERT_EQ(rows.size(), 10u);
  // Rows count from 0: the bar is on 0, the title on 2, the list on 4 and 5, the note on 7, and
  // the footer on the last of the ten, 9.
  EXPECT_NE(rows[0].find(" zolva develop · calm-river"), std::string::npos);
  EXPECT_NE(rows[2].find("Session menu"), std::string::npos);
  EXPECT_NE(rows[4].find("› [d] Detach"), std::string::npos);
  EXPECT_NE(rows[4].find("(Enter)"), std::string::npos);
  EXPECT_NE(rows[5].find("    Back"), std::string::npos);
  EXPECT_NE(rows[7].find("a note"), std::string::npos);
  EXPECT_NE(rows[9].find(" Esc back"), std::string::npos);

  // A page with extra rows never shows the banner; one without does when it fits.
  s.banner = [](int c, int r) { return banner(c, r); };
  rows = s.frame(30, 80, p);
  EXPECT_NE(rows[2].find("▀▀█"), std::string::npos);
  p.extra = {"  row"};
  rows = s.frame(30, 80, p);
  EXPECT_EQ(rows[2].find("▀▀█"), std::string::npos);
}

TEST(Frame, TinyTerminalDrawsAs24By80) {
  Capture out;
  Winsize ws(0, 0, nullptr);
  Screen s(plain(&out, &ws));
  Page p;
  p.title = "t";
  p.footer = "f";
  s.draw(p);
  // Addressing row 24 but not row 25 pins the fallback height, although the window size reports
  // zero rows.
  EXPECT_NE(out.get().find("\x1b[24;1H"), std::string::npos);
  EXPECT_EQ(out.get().find("\x1b[25;1H"), std::string::npos);
}

TEST(Screen, EnterAndLeaveOwnTheAlternateScreen) {
  Capture out;
  Winsize ws(24, 80, nullptr);
  Screen s(plain(&out, &ws));
  StdinPump pump(-1, nullptr);
  s.enter();
  s.enter();
  // The second enter writes nothing. The one that counts switches to the alternate screen, hides
  // the cursor and turns on bracketed paste, which lets a paste be told from typing.
  EXPECT_EQ(out.get(), "\x1b[?1049h\x1b[?25l\x1b[?2004h");
  out.clear();
  s.leave(pump);
  s.leave(pump);
  // Colours are reset and the alternate screen is cleared before the switch back; the cursor and
  // paste mode are restored after it. A second leave adds nothing.
  EXPECT_EQ(out.get(), "\x1b[m\x1b[H\x1b[2J\x1b[?1049l\x1b[?25h\x1b[?2004l");
}

// A clock the test moves; reads are stamped with it.
struct FakeClock {
  // Atomic because the pump may ask for the time on another thread while the test moves it.
  std::atomic<int64_t> ms{0};
  Time base = Time(std::chrono::hours(24 * 365 * 50));
  Time now() const { return base + std::chrono::milliseconds(ms.load()); }
};

TEST(Screen, KeysInTheQuietWindowAreIgnored) {
  Pipe p;
  FakeClock clk;
  StdinPump pump(p.fd[0], [&] { return clk.now(); });
  pump.start();
  Capture out;
  Winsize ws(24, 80, nullptr);
  Screen::Config c = plain(&out, &ws);
  c.delay = 400ms;
  c.now = [&] { return clk.now(); };
  Screen s(std::move(c));
  auto [ctx, cancel] = WithCancel(Context::Background());

  struct Step {
    int at;
    bool counts;
  };
  // 100 ms after the page: ignored; keys every 300 ms keep the window open;
  // after a pause of the delay a key counts.
  s.ignore();
  // The gaps since the page or the last key are 100, 300, 300 and 400 ms. Dropped keys restart the
  // window too, and a gap of exactly the delay is enough for a key to count.
  for (Step st : {Step{100, false}, Step{400, false}, Step{700, false}, Step{1100, true}}) {
    // The clock moves before the write, because a read is stamped with the time at which it
    // arrives.
    clk.ms = st.at;
    p.write("q\x1d");
    Next n = s.next(ctx, pump);
    EXPECT_TRUE(n.typed);
    EXPECT_TRUE(n.menu) << "the menu key is reported even when dropped";
    EXPECT_EQ(!n.keys.empty(), st.counts) << st.at;
  }
  clk.ms = 5000;
  s.ignore();
  clk.ms = 5500;
  p.write("q");
  EXPECT_EQ(s.next(ctx, pump).keys.size(), 1u);
  cancel();
}

// A paste with its markers, or one told by its read alone: no key of it
// chooses a row.
TEST(Screen, PasteClosesAndDropsTheRead) {
  // Taken as keys, the second text would start with d and end with Enter, both of which choose a
  // row in the session menu.
  for (std::string paste : {std::string("\x1b[200~rm -rf\r\x1b[201~"), "d" + std::string(kLongRead, 'x') + "\r"}) {
    Pipe p;
    StdinPump pump(p.fd[0], nullptr);
    pump.start();
    Capture out;
    Winsize ws(24, 80, nullptr);
    Screen s(plain(&out, &ws));
    p.write(paste);
    Next n = s.next(Context::Background(), pump);
    EXPECT_TRUE(n.pasted) << paste;
    EXPECT_TRUE(n.keys.empty());
    // The dropped bytes must not reach the session later either.
    EXPECT_TRUE(pump.pending().empty());
  }
}

// Runs the session menu on its own task.
struct MenuRun {
  // Member order matters: done is declared last and so destroyed first, and its destructor waits
  // for the task while the screen, pump and pipe it uses still exist.
  Pipe p;
  StdinPump pump{p.fd[0], nullptr};
  Capture out;
  Winsize ws{24, 80, nullptr};
  std::unique_ptr<Screen> s;
  std::future<bool> done;

  explicit MenuRun(sv1::Session session = {}) {
    Screen::Config c = plain(&out, &ws);
    if (!session.name().empty()) c.session = session;
    s = std::make_unique<Screen>(std::move(c));
    pump.setScanner(std::make_unique<EscapeScanner>('~', nullptr, true));
    pump.start();
  }
  void open(std::string_view how) {
    // Staging hands the menu the bytes that opened it, which is how it can treat a following menu
    // key differently after Ctrl+] than after the escape.
    ASSERT_TRUE(pump.stage(how));
    done = std::async(std::launch::async, [this] { return menuScreen(*s, Context::Background(), pump); });
  }
  // Waits until the screen has shown `text` `times` times.
  bool shows(std::string_view text, int times = 1) {
    // Polls for about three seconds. The capture keeps everything drawn so far, so a page that is
    // drawn again has to be awaited with a higher count.
    for (int i = 0; i < 300; ++i) {
      std::string o = out.get();
      int n = 0;
      for (size_t at = o.find(text); at != std::string::npos; at = o.find(text, at + 1)) ++n;
      if (n >= times) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  ~MenuRun() {
    // A test that failed half-way: end the menu so the task can be joined.
    if (done.valid() && done.wait_for(0s) != std::future_status::ready) p.closeWrite();
  }
};

TEST(SessionMenu, MenuKeyTwiceSendsOneAndEscapeDotOnlyCloses) {
  {
    MenuRun m;
    m.open("\x1d");
    ASSERT_TRUE(m.shows("Session menu"));
    m.p.write("\x1d");
    EXPECT_FALSE(m.done.get());
    // One menu key is left for the session, and the scanner still counts as being at the start of
    // a line, so an escape typed next is recognised.
    EXPECT_EQ(m.pump.pending(), "\x1d");
    EXPECT_TRUE(m.pump.scanner()->lineStart());
  }
  {
    MenuRun m;
    m.open("~.");
    ASSERT_TRUE(m.shows("Session menu"));
    m.p.write("\x1d");
    EXPECT_FALSE(m.done.get());
    EXPECT_EQ(m.pump.pending(), "");
  }
  {
    // After another key the menu key closes the menu and sends nothing.
    MenuRun m;
    m.open("\x1d");
    ASSERT_TRUE(m.shows("Session menu"));
    m.p.write("j");
    // Waiting for the redraw makes sure j was handled as a key of its own before the menu key
    // arrives.
    ASSERT_TRUE(m.shows("Session menu", 2));
    m.p.write("\x1d");
    ASSERT_EQ(m.done.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(m.done.get());
    EXPECT_EQ(m.pump.pending(), "");
  }
}

// Whatever keyboard mode the session left the terminal in, Esc goes back
// to the session sending it nothing, and d detaches.
TEST(SessionMenu, EscAndDInEveryKeyboardMode) {
  // Kitty sequences name keys by code point, 93 for ], 27 for Esc and 100 for d; modifier 5 is
  // Ctrl and :3 marks a release. In kitty 31 the release of the menu key arrives with the menu
  // already open and must not count as a second press.
  struct Mode {
    const char* name;
    std::string menuKey, esc, d;
  } modes[] = {
      {"legacy", "\x1d", "\x1b", "d"},
      {"kitty 1", "\x1b[93;5u", "\x1b[27u", "d"},
      {"kitty 31", "\x1b[93;5u", "\x1b[93;5:3u\x1b[27u\x1b[27;1:3u", "\x1b[93;5:3u\x1b[100;;100u\x1b[100;1:3u"},
      {"modifyOtherKeys 2", "\x1b[27;5;93~", "\x1b", "d"},
  };
  for (const Mode& mode : modes) {
    SCOPED_TRACE(mode.name);
    for (bool detach : {false, true}) {
      MenuRun m;
      m.open(mode.menuKey);
      ASSERT_TRUE(m.shows("Session menu"));
      m.p.write(detach ? mode.d : mode.esc);
      // The bounded wait comes before get, which would block for as long as the menu stayed open.
      ASSERT_EQ(m.done.wait_for(10s), std::future_status::ready) << "the menu stayed open";
      EXPECT_EQ(m.done.get(), detach);
      EXPECT_EQ(m.pump.pending(), "");
    }
  }
}

TEST(SessionMenu, DChoosesTheFirstDetachRow) {
  MenuRun m;
  m.open("\x1d");
  ASSERT_TRUE(m.shows("Detach — let it park"));
  m.p.write("d");
  EXPECT_TRUE(m.done.get());
  ASSERT_TRUE(m.s->decision);
  EXPECT_EQ(m.s->decision->hold, Duration{});
  EXPECT_EQ(m.s->decision->request, 0);
}

TEST(SessionMenu, RowsOfTheMenu) {
  Capture out;
  Winsize ws(24, 80, nullptr);
  Screen s(plain(&out, &ws));
  List list;
  menuItems(s, list);
  std::vector<std::string> labels, hints;
  for (const Item& it : list.items) {
    labels.push_back(it.label);
    hints.push_back(it.hint);
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"Detach — let it park", "Detach — keep running 4h",
                                               "Detach — keep running for…", "Park now", "Restart the host",
                                               "Rename…", "Credentials", "Share from laptop", "Status", "Help",
                                               "Back"}));
  EXPECT_EQ(hints[0], "(Enter)");
  EXPECT_EQ(hints[2], "a duration up to 24h, or a time like 17:30");
  EXPECT_EQ(list.items[0].key, 'd');
  EXPECT_EQ(list.items[5].key, 'n');

  // With this policy the three Detach rows become one. Filling the same list again replaces its
  // rows, so Park now moves from index 3 to 1.
  s.session->set_idle(sv1::KEEP_RUNNING);
  menuItems(s, list);
  EXPECT_EQ(list.items[0].label, "Detach — keeps running until you attach");
  EXPECT_EQ(list.items[1].label, "Park now");
}

TEST(SessionMenu, ParkAndHelpRows) {
  MenuRun m;
  m.open("\x1d");
  ASSERT_TRUE(m.shows("Park now"));
  m.p.write("?");
  ASSERT_TRUE(m.shows("  Help"));
  EXPECT_TRUE(m.shows("d or Enter"));
  // Back on the menu with Help selected; Park now is six rows up.
  m.p.write("\x1b");
  ASSERT_TRUE(m.shows("Session menu", 2));
  // Counting from 0, Help is row 9 and Park now is row 3; a row added between them needs one more
  // Up here.
  m.p.write("\x1b[A\x1b[A\x1b[A\x1b[A\x1b[A\x1b[A\r");
  EXPECT_TRUE(m.done.get());
  ASSERT_TRUE(m.s->decision);
  EXPECT_EQ(m.s->decision->request, sv1::Session::PARK_REQUEST_PARK);
}

// Local midnight of today plus h:m.
Time todayAt(int h, int m) {
  std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  local.tm_hour = h;
  local.tm_min = m;
  local.tm_sec = 0;
  // Lets mktime work out whether daylight saving time applies, instead of keeping the flag of the
  // present moment.
  local.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

TEST(SessionMenu, HoldPageTakesADurationOrATime) {
  MenuRun m;
  m.s->now = [] { return todayAt(18, 0); };
  m.open("\x1d");
  ASSERT_TRUE(m.shows("Detach — keep running for…"));
  m.p.write("\x1b[B\x1b[B\r");
  ASSERT_TRUE(m.shows("For how long?"));
  // This is neither a duration nor a valid time, so the page stays open with its text kept; the
  // three deletes below erase it.
  m.p.write("9:5\r");
  ASSERT_TRUE(m.shows("type a duration (2h, 90m) or a time (17:30)"));
  m.p.write("\x7f\x7f\x7f" "17:30\r");
  EXPECT_TRUE(m.done.get());
  ASSERT_TRUE(m.s->decision);
  // At 18:00 the time 17:30 has passed, so it means tomorrow's: 24h less 30 minutes, still under
  // the 24h cap.
  EXPECT_EQ(m.s->decision->hold, 23h + 30min);
}

TEST(DetachPage, AsksHowToLeaveTheSession) {
  MenuRun m;
  auto run = [&] {
    return std::async(std::launch::async, [&] { return detachScreen(*m.s, Context::Background(), m.pump); });
  };
  auto got = run();
  ASSERT_TRUE(m.shows("The shell exited"));
  EXPECT_TRUE(m.shows("Keep the session running while you're away?"));
  EXPECT_TRUE(m.shows("Esc lets it park"));
  m.p.write("\x1d");  // the menu key does nothing here
  m.p.write("\x1b");
  EXPECT_FALSE(got.get()) << "Esc leaves it to the session's own policy";

  got = run();
  // No wait is needed here, as the pipe holds the keys until the page reads them. Down and Enter
  // take the second row.
  m.p.write("\x1b[B\r");
  auto d = got.get();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->hold, 4h);
  EXPECT_FALSE(m.s->open);
}

TEST(InputPage, KeepsTheFirst128BytesAndEscGoesBack) {
  MenuRun m;
  m.s->enter();
  auto got = std::async(std::launch::async, [&] {
    return inputPage(*m.s, Context::Background(), m.pump,
                     [](const std::string& t) { return Submitted{"", t.size() == kInputMax}; }, Page{});
  });
  // The callback accepts a text of exactly kInputMax bytes, so a submitted result proves that the
  // excess of the 200 was dropped.
  m.p.write(std::string(200, 'a') + "\r");
  Input in = got.get();
  EXPECT_TRUE(in.submitted);

  // This callback accepts anything, so a result that is not submitted can come from Esc alone. It
  // goes back a page without closing the screen.
  got = std::async(std::launch::async, [&] {
    return inputPage(*m.s, Context::Background(), m.pump, [](const std::string&) { return Submitted{"", true}; },
                     Page{});
  });
  m.p.write("\x1b");
  in = got.get();
  EXPECT_FALSE(in.submitted);
  EXPECT_FALSE(in.closed);
}

TEST(Banner, FitsTheTerminal) {
  // Every letter of both names is drawn: one line of 73 cells from 77
  // columns, the stacked names (41 cells) from 45.
  auto cells = [](const std::string& r) {
    int n = 0;
    // Skips UTF-8 continuation bytes, so each character counts once; the block characters take one
    // cell each.
    for (unsigned char c : r) n += (c & 0xC0) != 0x80;
    return n;
  };
  ASSERT_EQ(banner(77, 24).size(), 3u);
  EXPECT_EQ(cells(banner(77, 24)[0]), 73);
  EXPECT_EQ(banner(76, 24).size(), 7u);
  EXPECT_EQ(cells(banner(45, 24)[4]), 41);
  EXPECT_TRUE(banner(44, 24).empty());
  EXPECT_EQ(banner(80, 24).size(), 3u);
  EXPECT_EQ(banner(60, 24).size(), 7u);
  EXPECT_TRUE(banner(60, 6).empty());
  EXPECT_TRUE(banner(30, 24).empty());
  // Rows come first here but columns come first in banner. At 30 columns there is no room for a
  // banner, yet the opening still starts on a new line.
  EXPECT_EQ(opening(24, 30, '~', false, true).substr(0, 1), "\n");
  EXPECT_EQ(opening(24, 80, '~', false, true).substr(0, 1), "\n");
  EXPECT_NE(opening(24, 80, '~', false, true).find("\x1b[1;38;5;93m"), std::string::npos);
  EXPECT_EQ(opening(24, 80, '~', false, false).find("Ctrl+]"), std::string::npos);
  std::string row = colorBanner("█  █", 4);
  // Blanks bring no colour sequence of their own; the colour changes at the next block, and one
  // reset ends the row.
  EXPECT_EQ(row, "\x1b[1;38;5;93m█  \x1b[1;38;5;117m█\x1b[m");
}

TEST(Help, EntriesAndLayout) {
  EXPECT_EQ(helpEntries('~', false).size(), 26u);
  EXPECT_EQ(helpEntries('~', true).size(), 37u);
  std::vector<std::string> lines = helpLayout(helpEntries('+', false), 78);
  bool plus = false;
  // The help must show the configured escape character, here +, rather than a fixed tilde.
  for (const auto& l : lines) plus = plus || l.rfind("  +.", 0) == 0;
  EXPECT_TRUE(plus);
  // 15-cell key column at 78 cells; keys cut at 30 columns.
  EXPECT_EQ(lines[1].substr(0, 15), "  d or Enter   ");
  std::vector<std::string> narrow = helpLayout(helpEntries('~', false), 28);
  bool cut = false;
  for (const auto& l : narrow) cut = cut || l.rfind("  Share… ", 0) == 0;
  EXPECT_TRUE(cut);
}

}  // namespace
}  // namespace zolva::develop::attach
