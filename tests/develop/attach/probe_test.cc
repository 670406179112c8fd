// attach-probe on a terminal of its own against the Sessions fake with a
// bash per session: typing, the escape detach, the shell's exit status, and
// the terminal's modes afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <thread>

#include "pty_child.h"
#include "sandbox/runtime/session/v1/session.pb.h"
#include "develop/attach/pump.h"
#include "support/test_paths.h"
#include "tests/fake/sessions/guest.h"
#include "tests/fake/sessions/sessions_fake.h"
#include "tests/fake/sessions/sessions_server.h"

namespace zolva::develop::attach::testing {
namespace {

namespace fs = zolva::fake::sessions;
namespace sv1 = ::zolvane::sandbox::runtime::session::v1;
constexpr char kName[] = "instances/g1/sessions/abcdefghijk";

class ProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<fs::SessionsServer>(&fake_);
    ASSERT_TRUE(server_->Start().ok());
    sv1::Session s;
    s.set_name(kName);
    s.set_display_name("app");
    s.set_phase(sv1::IDLE);
    s.set_idle(sv1::PARK_WHEN_IDLE);
    fake_.Put(s);
    guest_ = std::make_unique<fs::ShellGuest>(&fake_, fs::ShellGuest::Options{});
    fake_.SetGuest(guest_.get());
    char tmpl[] = "/tmp/zolva-probe-home-XXXXXX";
    home_ = ::mkdtemp(tmpl);
  }
  void TearDown() override {
    fake_.SetGuest(nullptr);
    server_->Shutdown();
    guest_.reset();
    (void)!std::system(("rm -rf " + home_).c_str());
  }

  std::unique_ptr<PtyChild> probe(std::vector<std::string> extra) {
    std::vector<std::string> args{ATTACH_PROBE_BIN, "--api", "http://" + server_->address(), "--session", kName};
    for (auto& e : extra) args.push_back(e);
    std::string home = home_;
    return std::make_unique<PtyChild>([args, home] {
      ::setenv("HOME", home.c_str(), 1);
      ::unsetenv("XDG_CACHE_HOME");
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
    });
  }

  fs::SessionsFake fake_;
  std::unique_ptr<fs::SessionsServer> server_;
  std::unique_ptr<fs::ShellGuest> guest_;
  std::string home_;
};

TEST_F(ProbeTest, TypedCommandRunsAndEscapeDotDetaches) {
  auto p = probe({"--no-screen"});
  ASSERT_TRUE(p->ok());
  ASSERT_TRUE(p->waitFor("Attached to app")) << p->output();
  ASSERT_TRUE(p->waitFor("$ ")) << p->output();
  EXPECT_TRUE(p->rawNow());
  p->type("echo h''i\r");
  ASSERT_TRUE(p->waitFor("hi\r\n")) << p->output();
  p->type("~.");
  ASSERT_TRUE(p->waitFor("Return with: zolva develop abcdefgh")) << p->output();
  EXPECT_EQ(p->wait(), 0);
  EXPECT_NE(p->output().find("Detached from app; it parks."), std::string::npos) << p->output();
  EXPECT_TRUE(p->modesAsBefore());
}

TEST_F(ProbeTest, ShellExitStatusBecomesTheProbes) {
  auto p = probe({"--no-screen"});
  ASSERT_TRUE(p->ok());
  ASSERT_TRUE(p->waitFor("$ ")) << p->output();
  p->type("exit 3\r");
  ASSERT_TRUE(p->waitFor("Return with: zolva develop abcdefgh")) << p->output();
  EXPECT_EQ(p->wait(), 3);
  EXPECT_NE(p->output().find("Detached from app; it parks."), std::string::npos) << p->output();
  EXPECT_TRUE(p->modesAsBefore());
}

TEST_F(ProbeTest, StatusRowAndCtrlBracketDetach) {
  auto p = probe({});
  ASSERT_TRUE(p->ok());
  ASSERT_TRUE(p->waitFor("$ ")) << p->output();
  p->type("echo r''ow\r");
  ASSERT_TRUE(p->waitFor("row")) << p->output();
  p->type("\x1d");
  ASSERT_TRUE(p->waitFor("Session menu")) << p->output();
  std::this_thread::sleep_for(std::chrono::milliseconds(600));  // past the menu's quiet window
  p->type("d");
  ASSERT_TRUE(p->waitFor("Return with: zolva develop abcdefgh")) << p->output();
  EXPECT_EQ(p->wait(), 0);
  EXPECT_TRUE(p->modesAsBefore());
}

// The guest asks the terminal for its attributes every 10 ms while the menu
// is open, and the terminal answers 30 ms late, as over a link; the user
// detaches with d. Every reply is read before the terminal is handed back,
// so none reaches the shell the user returns to. `menuFirst`: d is typed
// once the menu shows and a while later, else 50 ms after the menu key.
void detachWhileProbed(fs::ShellGuest& guest, PtyChild& p, bool menuFirst) {
  using namespace std::chrono_literals;
  p.answerQueries(30ms);
  ASSERT_TRUE(p.waitFor("$ ")) << p.output();
  std::atomic<bool> probing{true};
  std::thread asks([&] {
    while (probing.load()) {
      guest.InjectStdout(kName, "\x1b[c");
      std::this_thread::sleep_for(10ms);
    }
  });
  p.type("\x1d");
  if (menuFirst) {
    EXPECT_TRUE(p.waitFor("Session menu")) << p.output();
    p.pass(600ms);
  } else {
    p.pass(50ms);
  }
  p.type("d");
  bool detached = p.waitFor("Return with: zolva develop abcdefgh");
  int code = p.wait();
  probing = false;
  asks.join();
  ASSERT_TRUE(detached) << p.output();
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(p.modesAsBefore());
  EXPECT_EQ(p.unreadInput(), "");
}

TEST_F(ProbeTest, DetachingFromTheMenuLeavesNoReplyInTheShell) { detachWhileProbed(*guest_, *probe({}), true); }

// No quiet window on the menu the user opened: a d typed right after the
// menu key is the answer, not type-ahead.
TEST_F(ProbeTest, ADTypedRightAfterTheMenuKeyDetaches) { detachWhileProbed(*guest_, *probe({}), false); }

// Long enough after a paste's last read for the paste to be over.
constexpr auto afterThePaste =
    std::chrono::duration_cast<std::chrono::milliseconds>(kPasteHold) + std::chrono::milliseconds(100);

// Everything the guest was sent as stdin so far.
std::string sentToGuest(fs::ShellGuest& guest) {
  std::string all;
  for (const std::string& t : guest.Typed(kName)) all += t;
  return all;
}

// What reached the guest past its first `from` bytes, once `want` bytes
// more have come or 15 s have passed: the guest reads what the program
// sends after the display has shown what the keys did.
std::string receivedAfter(fs::ShellGuest& guest, size_t from, size_t want) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  std::string all = sentToGuest(guest);
  while (all.size() < from + want && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    all = sentToGuest(guest);
  }
  return all.substr(std::min(from, all.size()));
}

// `n` bytes of shell lines, as a user pastes a script.
std::string scriptLines(size_t n) {
  std::string s;
  for (int i = 0; s.size() < n; ++i) s += fmt::format("echo pasted-line-{:05}\n", i);
  s.resize(n);
  return s;
}

// Opens the session menu over the shell and waits until it shows.
void openMenu(PtyChild& p) {
  size_t mark = p.output().size();
  p.type("\x1d");
  ASSERT_TRUE(p.waitFor("Session menu", std::chrono::seconds(15), mark)) << p.output().substr(mark);
}

// Types a line once a paste is over and waits until the guest ran it: the
// menu is closed and typing reaches the session again.
void typedLineRuns(PtyChild& p, int n) {
  std::string word = fmt::format("back-{}", n);
  size_t mark = p.output().size();
  p.type("echo " + word.substr(0, 2) + "''" + word.substr(2) + "\r");
  ASSERT_TRUE(p.waitFor(word + "\r\n", std::chrono::seconds(15), mark)) << p.output().substr(mark);
}

// Pastes into the open session menu, told by their markers or by their
// segments, in reads as a terminal (4,096 bytes) or a slow link (1,400 bytes
// a few milliseconds apart) hands them over: the menu closes, no byte of the
// paste reaches the session however many reads it spans, and once it is
// over typing does.
TEST_F(ProbeTest, APasteIntoTheOpenMenuNeverReachesTheSession) {
  using namespace std::chrono_literals;
  auto p = probe({});
  ASSERT_TRUE(p->waitFor("$ ")) << p->output();
  int n = 0;
  for (size_t size : {1024, 10240, 102400}) {
    for (bool bracketed : {false, true}) {
      for (size_t piece : {4096, 1400}) {
        SCOPED_TRACE(::testing::Message() << size << " bytes, " << (bracketed ? "bracketed" : "plain") << ", "
                                          << piece << "-byte reads");
        openMenu(*p);
        std::string before = sentToGuest(*guest_);
        std::string text = scriptLines(size);
        if (bracketed) text = "\x1b[200~" + text + "\x1b[201~";
        p->paste(text, piece, piece == 1400 ? 8ms : 2ms);
        p->pass(afterThePaste);
        EXPECT_EQ(sentToGuest(*guest_), before) << "bytes of the paste reached the session";
        typedLineRuns(*p, ++n);
        EXPECT_EQ(sentToGuest(*guest_).substr(before.size()), fmt::format("echo ba''ck-{}\r", n));
      }
    }
  }
}

// A page that takes text keeps what is pasted into it, printable and up to
// its 128 bytes, however many reads the paste spans; nothing of it reaches
// the session or submits.
TEST_F(ProbeTest, APasteIntoTheRenamePageIsItsText) {
  using namespace std::chrono_literals;
  auto p = probe({});
  // Answered, the display's own probe holds no lone Esc back.
  p->answerQueries(std::chrono::milliseconds(0));
  ASSERT_TRUE(p->waitFor("$ ")) << p->output();
  openMenu(*p);
  std::string before = sentToGuest(*guest_);
  p->type("n");
  ASSERT_TRUE(p->waitFor("A new name (calm-river)")) << p->output();
  size_t mark = p->output().size();
  p->paste(scriptLines(10240), 1400, 8ms);
  p->pass(afterThePaste);
  std::string kept = scriptLines(400);
  std::erase(kept, '\n');
  ASSERT_TRUE(p->waitFor("> " + kept.substr(0, 60), 5s, mark)) << p->output().substr(mark);
  // Emptied with Backspace, then a bracketed name with its line end.
  p->type(std::string(128, '\x7f'));
  p->pass(300ms);
  p->type("\x1b[200~team/calm-river\n\x1b[201~");
  p->pass(afterThePaste);
  EXPECT_EQ(fake_.Find(kName)->display_name(), "app") << "a pasted line end submitted";
  p->type("\r");
  ASSERT_TRUE(p->waitFor("Renamed to calm-river")) << p->output();
  EXPECT_EQ(fake_.Find(kName)->display_name(), "calm-river");
  p->type("\x1b");
  p->pass(std::chrono::milliseconds(200));
  typedLineRuns(*p, 1);
  EXPECT_EQ(sentToGuest(*guest_).substr(before.size()), "echo ba''ck-1\r");
}

// One read holding whatever the terminal or a batching link puts before the
// menu key: the earlier bytes reach the session as they would alone, and
// the menu opens; with a d after the key, the user detaches.
const std::vector<std::pair<const char*, std::string>> kBeforeTheMenuKey = {
    {"mouse motion", "\x1b[<35;10;5M"},
    {"a focus report", "\x1b[I"},
    {"an arrow", "\x1b[A"},
    {"a key", "a"},
    {"several keys", "ls -l"},
    {"three device-attributes replies", "\x1b[?62;22c\x1b[?62;22c\x1b[?62;22c"},
    {"a cursor-position reply and mouse motion", "\x1b[24;1R\x1b[<35;11;5M\x1b[<35;12;5M"},
};

TEST_F(ProbeTest, TheMenuKeyOpensTheMenuWhateverCameBeforeItInItsRead) {
  auto p = probe({});
  // Answered, the display's own probe leaves every later reply to the guest
  // and holds no lone Esc back.
  p->answerQueries(std::chrono::milliseconds(0));
  ASSERT_TRUE(p->waitFor("$ ")) << p->output();
  int n = 0;
  for (const auto& [name, before] : kBeforeTheMenuKey) {
    SCOPED_TRACE(name);
    std::string sent = sentToGuest(*guest_);
    size_t mark = p->output().size();
    p->type(before + "\x1d");
    ASSERT_TRUE(p->waitFor("Session menu", std::chrono::seconds(15), mark)) << p->output().substr(mark);
    EXPECT_EQ(receivedAfter(*guest_, sent.size(), before.size()), before);
    p->type("\x1b");
    p->pass(std::chrono::milliseconds(200));
    p->type("\x15");  // the guest's line emptied
    typedLineRuns(*p, ++n);
  }
}

TEST_F(ProbeTest, CtrlBracketDInOneReadDetachesWhateverCameBeforeIt) {
  for (const auto& [name, before] : kBeforeTheMenuKey) {
    SCOPED_TRACE(name);
    auto p = probe({});
    p->answerQueries(std::chrono::milliseconds(0));
    ASSERT_TRUE(p->waitFor("$ ")) << p->output();
    std::string sent = sentToGuest(*guest_);
    p->type(before + "\x1d" "d");
    ASSERT_TRUE(p->waitFor("Return with: zolva develop abcdefgh")) << p->output();
    EXPECT_EQ(p->wait(), 0);
    EXPECT_EQ(sentToGuest(*guest_).substr(sent.size()), before);
    EXPECT_TRUE(p->modesAsBefore());
  }
}

TEST_F(ProbeTest, TheShellExitedPageHasTheTerminalRawAndGivesItBack) {
  auto p = probe({});
  ASSERT_TRUE(p->ok());
  ASSERT_TRUE(p->waitFor("$ ")) << p->output();
  p->type("exit\r");
  ASSERT_TRUE(p->waitFor("The shell exited")) << p->output();
  EXPECT_TRUE(p->rawNow());
  std::this_thread::sleep_for(std::chrono::milliseconds(600));  // past the page's quiet window
  p->type("\r");
  ASSERT_TRUE(p->waitFor("Return with: zolva develop abcdefgh")) << p->output();
  EXPECT_EQ(p->wait(), 0);
  std::string out = p->output();
  size_t page = out.find("The shell exited");
  EXPECT_NE(out.find("\x1b[?1049l", page), std::string::npos) << "the page's screen was left";
  EXPECT_TRUE(p->modesAsBefore());
}

// attach-probe in a tmux pane of 80 by 24: what the user sees is read back
// with capture-pane, keys go in with send-keys.
class Pane {
 public:
  Pane(const std::string& dir, const std::string& command) : sock_(dir + "/tmux.sock") {
    std::string script = dir + "/run.sh";
    std::ofstream(script) << command << "\necho PANE-EXITED $?\nsleep 30\n";
    ok_ = run("new-session -d -x 80 -y 24 'sh " + script + "'") == 0;
  }
  ~Pane() { run("kill-server"); }
  bool ok() const { return ok_; }
  void keys(const std::string& k) { run("send-keys " + k); }
  std::string screen() {
    std::string out;
    if (FILE* f = ::popen(("tmux -S " + sock_ + " capture-pane -p 2>/dev/null").c_str(), "r")) {
      char buf[4096];
      size_t n;
      while ((n = ::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
      ::pclose(f);
    }
    return out;
  }
  bool shows(const std::string& text, int ms = 10000) {
    for (int i = 0; i < ms / 50; ++i) {
      if (screen().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

 private:
  int run(const std::string& args) {
    return std::system(("tmux -S " + sock_ + " -f /dev/null " + args + " >/dev/null 2>&1").c_str());
  }
  std::string sock_;
  bool ok_ = false;
};

class PaneTest : public ProbeTest {
 protected:
  void SetUp() override {
    ProbeTest::SetUp();
    if (std::system("tmux -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "no tmux";
  }
  std::unique_ptr<Pane> pane() {
    std::string cmd = "HOME=" + home_ + " XDG_CACHE_HOME= " + ATTACH_PROBE_BIN + " --api http://" +
                      server_->address() + " --session " + kName;
    auto p = std::make_unique<Pane>(home_, cmd);
    EXPECT_TRUE(p->ok());
    EXPECT_TRUE(p->shows("Attached to app")) << p->screen();
    EXPECT_TRUE(p->shows("\n$")) << p->screen();
    return p;
  }
  static void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(600)); }
};

TEST_F(PaneTest, MenuOpensOverTheSessionAndEscRestoresIt) {
  auto p = pane();
  p->keys("'echo ma''rk' Enter");
  ASSERT_TRUE(p->shows("mark")) << p->screen();
  p->keys("C-]");
  ASSERT_TRUE(p->shows("Session menu")) << p->screen();
  std::string menu = p->screen();
  EXPECT_NE(menu.find(" zolva develop · app"), std::string::npos) << menu;
  EXPECT_NE(menu.find("Detach — let it park"), std::string::npos) << menu;
  EXPECT_EQ(menu.find("mark"), std::string::npos) << menu;
  settle();
  p->keys("Escape");
  ASSERT_TRUE(p->shows("mark")) << p->screen();
  EXPECT_EQ(p->screen().find("Session menu"), std::string::npos);

  // Pressed twice, the menu key reaches the session once.
  p->keys("C-]");
  ASSERT_TRUE(p->shows("Session menu")) << p->screen();
  p->keys("C-]");
  ASSERT_TRUE(p->shows("mark")) << p->screen();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::vector<std::string> typed = guest_->Typed(kName);
  EXPECT_EQ(std::count(typed.begin(), typed.end(), std::string("\x1d")), 1) << ::testing::PrintToString(typed);
}

TEST_F(PaneTest, TildeDotAtAPromptOpensTheMenu) {
  auto p = pane();
  p->keys("Enter");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  p->keys("'~.'");
  ASSERT_TRUE(p->shows("Session menu")) << p->screen();
  settle();
  p->keys("d");
  ASSERT_TRUE(p->shows("Detached from app; it parks.")) << p->screen();
}

TEST_F(PaneTest, ParkNowAndRename) {
  auto p = pane();
  p->keys("C-]");
  ASSERT_TRUE(p->shows("Rename…")) << p->screen();
  settle();
  p->keys("n");
  ASSERT_TRUE(p->shows("A new name (calm-river)")) << p->screen();
  p->keys("'team/calm-river' Enter");
  ASSERT_TRUE(p->shows("Renamed to calm-river")) << p->screen();
  EXPECT_EQ(fake_.Find(kName)->display_name(), "calm-river");
  // The selection stays on Rename…; Park now is two rows up.
  p->keys("Up Up Enter");
  ASSERT_TRUE(p->shows("Detached from calm-river; it is parking now.")) << p->screen();
  EXPECT_EQ(fake_.Find(kName)->park_request(), sv1::Session::PARK_REQUEST_PARK);
}

TEST_F(PaneTest, KeysTypedAtOnceCountAndTheMenuKeyClosesTheWholeMenu) {
  auto p = pane();
  p->keys("C-]");
  // Typed on at once, in a read of its own: the menu the user opened takes
  // it as the answer.
  p->keys("h");
  ASSERT_TRUE(p->shows("d or Enter")) << p->screen();
  // The menu key on a page closes the whole menu.
  p->keys("C-]");
  for (int i = 0; i < 100 && p->screen().find("d or Enter") != std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(p->screen().find("d or Enter"), std::string::npos) << p->screen();
  EXPECT_EQ(p->screen().find("Session menu"), std::string::npos) << p->screen();
}

TEST_F(PaneTest, StatusShowsTheBriefAndRestartReconnects) {
  auto p = pane();
  p->keys("C-]");
  ASSERT_TRUE(p->shows("Restart the host")) << p->screen();
  settle();
  // Status is the ninth row, after Credentials and Share from laptop.
  p->keys("Down Down Down Down Down Down Down Down Enter");
  ASSERT_TRUE(p->shows("Session status")) << p->screen();
  EXPECT_TRUE(p->shows("laptop credentials: ")) << p->screen();
  p->keys("Escape");
  ASSERT_TRUE(p->shows("Session menu")) << p->screen();
  p->keys("Up Up Up Up Enter");
  // Back on the session over a new stream; the line went to the row's log.
  for (int i = 0; i < 200 && fake_.Find(kName)->park_request() != sv1::Session::PARK_REQUEST_RESTART; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(fake_.Find(kName)->park_request(), sv1::Session::PARK_REQUEST_RESTART);
  ASSERT_TRUE(p->shows("1 new")) << p->screen();
  p->keys("C-]");
  ASSERT_TRUE(p->shows("Session menu")) << p->screen();
  settle();
  p->keys("l");
  ASSERT_TRUE(p->shows("restarting the session's host; ")) << p->screen();
}

TEST_F(PaneTest, SeveralPTYsAreCreatedShownAndClosed) {
  sv1::AttachResponse::Opened multi;
  multi.set_multi_pty(true);
  fake_.ScriptOpened(multi);
  auto p = pane();
  p->keys("C-]");
  ASSERT_TRUE(p->shows("PTYs")) << p->screen();
  EXPECT_TRUE(p->shows("1-9 switch · c new · x close")) << p->screen();
  settle();
  p->keys("c");
  for (int i = 0; i < 100 && guest_->Controls(kName).size() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  auto controls = guest_->Controls(kName);
  ASSERT_EQ(controls.size(), 2u);
  EXPECT_EQ(controls[0].op(), sv1::AttachRequest::PtyControl::CREATE);
  EXPECT_EQ(controls[1].op(), sv1::AttachRequest::PtyControl::SELECT);
  EXPECT_EQ(controls[1].pty_id(), 2u);
  p->keys("'echo t''wo' Enter");
  ASSERT_TRUE(p->shows("two")) << p->screen();
  EXPECT_TRUE(p->shows("2 shell")) << "both tabs on the status row: " << p->screen();
  EXPECT_NE(p->screen().find("1 shell"), std::string::npos) << p->screen();

  p->keys("C-]");
  ASSERT_TRUE(p->shows("▸ 2 shell")) << p->screen();
  settle();
  p->keys("x");
  ASSERT_TRUE(p->shows("Close PTY 2 (shell)?")) << p->screen();
  settle();
  p->keys("y");
  for (int i = 0; i < 100 && guest_->Controls(kName).size() < 4; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  controls = guest_->Controls(kName);
  ASSERT_EQ(controls.size(), 4u);
  EXPECT_EQ(controls[2].op(), sv1::AttachRequest::PtyControl::SELECT);
  EXPECT_EQ(controls[2].pty_id(), 1u);
  EXPECT_EQ(controls[3].op(), sv1::AttachRequest::PtyControl::CLOSE);
  EXPECT_EQ(controls[3].pty_id(), 2u);
}

// The hold requests the fake received (heartbeats that only keep it alive left out).
std::vector<sv1::HeartbeatSessionRequest> holdsPlaced(const fs::SessionsFake& fake) {
  std::vector<sv1::HeartbeatSessionRequest> holds;
  for (auto& r : fake.Requests<sv1::HeartbeatSessionRequest>("HeartbeatSession")) {
    if (r.has_hold_for()) holds.push_back(r);
  }
  return holds;
}

TEST_F(PaneTest, WhenTheShellExitsTheChosenHoldIsPlaced) {
  auto p = pane();
  p->keys("'exit' Enter");
  ASSERT_TRUE(p->shows("The shell exited")) << p->screen();
  EXPECT_TRUE(p->shows("Keep the session running while you're away?")) << p->screen();
  EXPECT_TRUE(p->shows("Detach — let it park")) << p->screen();
  settle();
  // The page reads single keys: the terminal is raw again for it.
  p->keys("Down");
  ASSERT_TRUE(p->shows("› Detach — keep running 4h")) << p->screen();
  p->keys("Enter");
  ASSERT_TRUE(p->shows("PANE-EXITED 0")) << p->screen();
  EXPECT_NE(p->screen().find("it keeps running until"), std::string::npos) << p->screen();
  auto holds = holdsPlaced(fake_);
  ASSERT_EQ(holds.size(), 1u);
  EXPECT_EQ(holds[0].name(), kName);
  EXPECT_EQ(holds[0].hold_for().seconds(), 4 * 3600);
  EXPECT_TRUE(fake_.Find(kName)->has_held_until());
}

TEST_F(PaneTest, EscOnTheShellExitedPageLeavesTheSessionToItsPolicy) {
  auto p = pane();
  p->keys("'exit 4' Enter");
  ASSERT_TRUE(p->shows("The shell exited")) << p->screen();
  EXPECT_TRUE(p->shows("Esc lets it park")) << p->screen();
  settle();
  p->keys("Escape");
  ASSERT_TRUE(p->shows("PANE-EXITED 4")) << p->screen();
  EXPECT_NE(p->screen().find("Detached from app; it parks."), std::string::npos) << p->screen();
  EXPECT_TRUE(holdsPlaced(fake_).empty());
}

TEST_F(PaneTest, AHoldStillRunningWhenTheShellExitsAsksNothing) {
  sv1::Session s = *fake_.Find(kName);
  s.mutable_held_until()->set_seconds(std::time(nullptr) + 2 * 3600);
  fake_.Put(s);
  auto p = pane();
  p->keys("'exit' Enter");
  ASSERT_TRUE(p->shows("PANE-EXITED 0")) << p->screen();
  EXPECT_EQ(p->screen().find("The shell exited"), std::string::npos) << p->screen();
  EXPECT_NE(p->screen().find("it keeps running until"), std::string::npos) << p->screen();
  EXPECT_TRUE(holdsPlaced(fake_).empty());
}

TEST_F(ProbeTest, WithoutTheScreenTheShellsExitAsksNothing) {
  auto p = probe({"--no-screen"});
  ASSERT_TRUE(p->ok());
  ASSERT_TRUE(p->waitFor("$ ")) << p->output();
  p->type("exit\r");
  ASSERT_TRUE(p->waitFor("Return with: zolva develop abcdefgh")) << p->output();
  EXPECT_EQ(p->wait(), 0);
  EXPECT_EQ(p->output().find("The shell exited"), std::string::npos) << p->output();
  EXPECT_TRUE(holdsPlaced(fake_).empty());
  EXPECT_TRUE(p->modesAsBefore());
}

TEST_F(ProbeTest, BadEscapeIsRefused) {
  auto p = probe({"--escape", "ab"});
  ASSERT_TRUE(p->ok());
  EXPECT_EQ(p->wait(), 1);
  EXPECT_NE(p->output().find("--escape must be a single character or \"none\", got \"ab\""), std::string::npos);
}

}  // namespace
}  // namespace zolva::develop::attach::testing
