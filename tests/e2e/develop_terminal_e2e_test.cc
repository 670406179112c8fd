// `zolva develop` on a terminal of its own, the way a user meets it: the
// built program attached through the real engine to the Sessions fake's bash
// session, typed at through a pseudo-terminal or a tmux pane. What the user
// pastes, copies, hangs up on or interrupts must end as they expect.
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/file_text.h"
#include "tests/e2e/peak_memory.h"
#include "support/shell.h"
#include "tests/e2e/develop_fixture.h"
#include "tests/fake/sessions/guest.h"

namespace zolva::testing::develop_terminal {
namespace {

namespace fs = std::filesystem;
using develop::attach::testing::PtyChild;
using std::chrono::milliseconds;

constexpr char kSession[] = "aaaa1111";

class DevelopTerminalE2E : public DevelopFixture {
 protected:
  DevelopTerminalE2E() : DevelopFixture("zolva-develop-tty") {}
  void SetUp() override {
    DevelopFixture::SetUp();
    if (HasFatalFailure()) return;
    name_ = putDirectorySession(kSession, "work/brave-otter").name();
  }
  void TearDown() override {
    sessions_.SetGuest(nullptr);
    guest_.reset();
    DevelopFixture::TearDown();
  }

  void startGuest() {
    guest_ = std::make_unique<fake::sessions::ShellGuest>(&sessions_, fake::sessions::ShellGuest::Options{});
    sessions_.SetGuest(guest_.get());
  }

  // The program and its flags, for the test's group.
  std::vector<std::string> args(const std::vector<std::string>& words) {
    std::vector<std::string> a = command(words);
    a.insert(a.end(), {"--parent", kGroup});
    return a;
  }
  // `zolva develop` on the session as a shell command line, with only the
  // fixture's environment and the terminal's TERM.
  std::string shellCommand() {
    std::string run = "env -i TERM=\"$TERM\"";
    for (const auto& [k, v] : env()) run += " " + k + "=" + ShellQuote(v);
    for (const std::string& a : args({"develop", kSession})) run += " " + ShellQuote(a);
    return run;
  }
  // The program on a terminal of its own.
  std::unique_ptr<PtyChild> onTerminal(const std::vector<std::string>& words,
                                       const std::map<std::string, std::string>& extra = {},
                                       rlim_t addressSpaceBytes = 0) {
    return DevelopFixture::onTerminal(args(words), env(extra), addressSpaceBytes);
  }
  void detach(PtyChild& child, const std::string& key) { DevelopFixture::detach(child, key, kSession); }

  std::string typed() {
    std::string all;
    for (const std::string& t : guest_->Typed(name_)) all += t;
    return all;
  }

  std::string name_;
  std::unique_ptr<fake::sessions::ShellGuest> guest_;
};

// A terminal without bracketed paste delivers a paste as plain reads; the
// Ctrl+] bytes inside it are the paste's, not the menu key.
TEST_F(DevelopTerminalE2E, APasteHoldingCtrlBracketArrivesWholeAndCtrlBracketAloneOpensTheMenu) {
  startGuest();
  auto child = onTerminal({"develop", kSession});
  ASSERT_TRUE(child->ok());
  ASSERT_TRUE(child->waitFor("$ ")) << child->output();
  constexpr size_t kPaste = 1 << 20;
  child->type("stty raw -echo; head -c " + std::to_string(kPaste) + " >/dev/null; stty sane; echo pasted-$((40+2))\r");
  std::this_thread::sleep_for(milliseconds(500));  // bash reads its line, then stty takes the terminal
  std::string paste;
  for (int i = 0; paste.size() < kPaste; ++i) {
    paste += "line " + std::to_string(i) + " of the paste";
    if (i % 5 == 0) paste += "\x1d";
    paste += "\r";
  }
  paste.resize(kPaste - 64);
  paste += std::string(64, 'z');  // a short last read must not begin with Ctrl+]
  std::string before = typed();
  ASSERT_TRUE(child->typeAll(paste));
  ASSERT_TRUE(child->waitFor("pasted-42", std::chrono::seconds(60))) << typed().size() - before.size();
  std::string after = typed();
  EXPECT_EQ(after.find(paste, before.size()), before.size()) << "the paste reached the session shortened";
  EXPECT_EQ(child->output().find("Session menu"), std::string::npos);

  // Typed alone a second after the paste, Ctrl+] still opens the menu.
  std::this_thread::sleep_for(milliseconds(1000));
  detach(*child, "\x1d");
}

// A console that reports a size past reason (a broken one says 65535 x
// 65535) is taken as the screen's caps, 2000 x 2000: the attach goes on and
// the session's PTY is given the capped size; sizes up to the caps are kept.
TEST_F(DevelopTerminalE2E, AConsoleSizePastTheCapsIsTakenAsTheCapsAndTheAttachGoesOn) {
  startGuest();
  // Only a guard for the machine: a program sizing its screens by the
  // report would take all its memory. A sanitized build reserves more.
  auto child = onTerminal({"develop", kSession}, {}, kAddressSanitized ? 0 : rlim_t{4} << 30);
  ASSERT_TRUE(child->ok());
  ASSERT_TRUE(child->waitFor("$ ")) << child->output();
  struct Case {
    unsigned short rows, cols;
    std::string pty;
  } cases[] = {{50, 120, "49 120"}, {2000, 2000, "1999 2000"}, {65535, 65535, "1999 2000"}, {40, 100, "39 100"}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} x {}", c.rows, c.cols));
    const size_t from = child->output().size();
    child->resize(c.rows, c.cols);
    // The resize reaches the session in its own time: ask until it shows.
    bool sized = false;
    for (int tries = 0; !sized && tries < 50; ++tries) {
      const size_t asked = child->output().size();
      child->type(fmt::format("stty size; echo sized-$(({}+1))\r", n));
      ASSERT_TRUE(child->waitFor(fmt::format("sized-{}", ++n), std::chrono::seconds(15), asked))
          << child->output().substr(from);
      sized = child->output().find(c.pty + "\r\n", asked) != std::string::npos;
      if (!sized) std::this_thread::sleep_for(milliseconds(100));
    }
    EXPECT_TRUE(sized) << child->output().substr(from);
  }
  EXPECT_EQ(child->output().find(" 65535\r\n"), std::string::npos) << "the session was given the console's own size";
  detach(*child, "~.");
}

// --clipboard=false: a copy in the session never reaches the local terminal
// (which may own the laptop's clipboard); on, with no helper here, it does.
TEST_F(DevelopTerminalE2E, ClipboardOffKeepsTheCopyOffTheTerminal) {
  startGuest();
  const std::string osc = "\x1b]52;c;b3duZWQtYnktc2Vzc2lvbg==";
  for (bool off : {true, false}) {
    SCOPED_TRACE(off);
    std::vector<std::string> words = {"develop", kSession};
    if (off) words.push_back("--clipboard=false");
    auto child = onTerminal(words);
    ASSERT_TRUE(child->ok());
    ASSERT_TRUE(child->waitFor("$ ")) << child->output();
    child->type("printf '\\033]52;c;%s\\a' b3duZWQtYnktc2Vzc2lvbg==; echo copied-$((1+1))\r");
    ASSERT_TRUE(child->waitFor("copied-2\r\n")) << child->output();
    EXPECT_EQ(child->output().find(osc) != std::string::npos, !off) << child->output();
    std::this_thread::sleep_for(milliseconds(300));
    detach(*child, "~.");
  }
}

// Each prompt ends on one Ctrl-C, without Enter, and acts on nothing.
TEST_F(DevelopTerminalE2E, PromptsEndOnOneCtrlC) {
  struct Case {
    std::vector<std::string> words;
    std::string prompt;
  } cases[] = {
      {{"develop", "delete", kSession}, "[y,N]: "},
      {{"develop", "claude", "login"}, "Paste the code the page shows: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prompt);
    auto child = onTerminal(c.words, {{"ZOLVA_URL_OPENER", "true {{.URL}}"}});
    ASSERT_TRUE(child->ok());
    ASSERT_TRUE(child->waitFor(c.prompt)) << child->output();
    std::this_thread::sleep_for(milliseconds(200));
    auto sent = std::chrono::steady_clock::now();
    child->type("\x03");
    int status = child->wait();
    auto took = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - sent);
    EXPECT_NE(status, -1) << child->output();
    EXPECT_NE(status, 0) << child->output();
    EXPECT_LT(took.count(), 1000) << "ended " << took.count() << " ms after Ctrl-C\n" << child->output();
  }
  EXPECT_TRUE(sessions_.Calls("DeleteSession").empty());
  EXPECT_TRUE(sessions_.Calls("CompleteClaudeUserAuth").empty());
}

// One tmux server of the test's own.
class Tmux {
 public:
  Tmux() : sock_("zolva-hup-" + std::to_string(::getpid())), dir_(fs::temp_directory_path() / sock_) {
    fs::create_directories(dir_);
    std::ofstream(dir_ / "tmux.conf") << "set -g status off\n";
  }
  ~Tmux() {
    ShellOutput(tmux() + "kill-server 2>/dev/null");
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string tmux() const { return "env -u TMUX tmux -L " + sock_ + " -f " + (dir_ / "tmux.conf").string() + " "; }
  const fs::path& dir() const { return dir_; }
  std::string flags(const std::string& target) const {
    return ShellOutput(tmux() + "display -p -t " + target +
                 " 'cursor=#{cursor_flag} insert=#{insert_flag} ckeys=#{keypad_cursor_flag} keypad=#{keypad_flag} "
                 "mouse=#{mouse_any_flag} alt=#{alternate_on} origin=#{origin_flag} wrap=#{wrap_flag} "
                 "region=#{scroll_region_upper},#{scroll_region_lower}'");
  }
  std::string screen(const std::string& target) const { return ShellOutput(tmux() + "capture-pane -p -t " + target); }

 private:
  std::string sock_;
  fs::path dir_;
};

bool eventually(const std::function<bool()>& f, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!f()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(milliseconds(50));
  }
  return true;
}

// A closed terminal window hangs the program up while the session has the
// keypad, the mouse and the alternate screen on: it must hand the terminal
// back as it found it, modes and line settings alike.
TEST_F(DevelopTerminalE2E, AHangupHandsTheTerminalBack) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  startGuest();
  Tmux t;
  const std::string run = shellCommand();
  fs::path before = t.dir() / "before", after = t.dir() / "after", rc = t.dir() / "rc";
  std::string script = "stty -g >" + before.string() + "; " + t.tmux() + "wait-for go; cd " + ShellQuote(work_) + "; " + run +
                       "; echo $? >" + rc.string() + "; stty -g >" + after.string() + "; " + t.tmux() +
                       "wait-for -S done; exec sleep 60";
  ShellOutput(t.tmux() + "new-session -d -s hup -x 100 -y 30 " + ShellQuote("sh -c " + ShellQuote(script)) + " 2>&1");
  ASSERT_TRUE(eventually([&] { return fs::exists(before); }));
  std::string fresh = t.flags("hup:");
  ShellOutput(t.tmux() + "wait-for -S go");
  // capture-pane drops the prompt's trailing blank.
  ASSERT_TRUE(eventually([&] { return t.screen("hup:").find("\n$\n") != std::string::npos; })) << t.screen("hup:");
  ShellOutput(t.tmux() + "send-keys -t hup: -l " +
        ShellQuote("printf '\\033[?1h\\033=\\033[?1000h\\033[?1049h'; echo modes-on") + " \\; send-keys -t hup: Enter");
  ASSERT_TRUE(eventually([&] {
    std::string f = t.flags("hup:");
    return f.find("keypad=1") != std::string::npos && f.find("mouse=1") != std::string::npos &&
           f.find("alt=1") != std::string::npos;
  })) << t.flags("hup:");

  // The program is the pane's shell's only child.
  std::string sh = ShellOutput(t.tmux() + "display -p -t hup: '#{pane_pid}'");
  while (!sh.empty() && (sh.back() == '\n' || sh.back() == '\r')) sh.pop_back();
  std::string children = ReadText("/proc/" + sh + "/task/" + sh + "/children");
  pid_t zolva = pid_t(std::atoi(children.c_str()));
  ASSERT_GT(zolva, 0) << children;
  ASSERT_EQ(::kill(zolva, SIGHUP), 0);
  ShellOutput("timeout 20 " + t.tmux() + "wait-for done");

  EXPECT_EQ(ReadText(rc), "129\n");
  EXPECT_EQ(ReadText(after), ReadText(before)) << "stty -g differs";
  EXPECT_EQ(t.flags("hup:"), fresh);
  EXPECT_EQ(t.screen("hup:").find("^] menu"), std::string::npos) << t.screen("hup:");
}

// The program in a tmux pane of its own, started by a job-control shell
// (so that a stop request stops it the way it stops under a user's shell):
// the pane's shell records `stty -g` before, after a stop and at the end,
// and signals each step through tmux's wait-for.
class TmuxRun {
 public:
  TmuxRun(Tmux& t, const std::string& run, const std::string& work) : t_(t) {
    auto f = [&](const char* n) { return (t.dir() / n).string(); };
    std::string w = t.tmux() + "wait-for ";
    std::string script = "set -m; stty -g >" + f("before") + "; " + w + "go; cd " + ShellQuote(work) + "; " + run +
                         "; echo $? >" + f("rc1") + "; stty -g >" + f("stopped") + "; " + w + "-S stopped; " + w +
                         "cont; fg; echo $? >" + f("rc") + "; stty -g >" + f("after") + "; " + w +
                         "-S done; exec sleep 60";
    ShellOutput(t.tmux() + "new-session -d -s run -x 100 -y 30 " + ShellQuote("bash -c " + ShellQuote(script)) +
                " 2>&1");
  }
  std::string file(const char* n) const { return ReadText(t_.dir() / n); }
  bool has(const char* n) const { return fs::exists(t_.dir() / n); }
  void signal(const std::string& what) const { ShellOutput(t_.tmux() + "wait-for -S " + what); }
  void await(const std::string& what) const { ShellOutput("timeout 20 " + t_.tmux() + "wait-for " + what); }
  std::string flags() const { return t_.flags("run:"); }
  std::string screen() const { return t_.screen("run:"); }
  void keys(const std::string& literal) const {
    ShellOutput(t_.tmux() + "send-keys -t run: -l " + ShellQuote(literal) + " \\; send-keys -t run: Enter");
  }
  void rawKeys(const std::string& keys) const { ShellOutput(t_.tmux() + "send-keys -t run: " + keys); }
  // Ctrl+] opens the session menu, and after a pause (so the d is a key of
  // its own) d detaches; false when the menu never showed.
  bool detachThroughTheMenu() const {
    rawKeys("C-]");
    if (!eventually([&] { return screen().find("Session menu") != std::string::npos; })) return false;
    std::this_thread::sleep_for(milliseconds(600));
    rawKeys("d");
    return true;
  }
  // The pane's terminal settings, read from outside.
  std::string stty() const {
    std::string tty = ShellOutput(t_.tmux() + "display -p -t run: '#{pane_tty}'");
    while (!tty.empty() && (tty.back() == '\n' || tty.back() == '\r')) tty.pop_back();
    return ShellOutput("stty -g <" + tty);
  }
  // The program: the pane's shell's only child.
  pid_t program() const {
    std::string sh = ShellOutput(t_.tmux() + "display -p -t run: '#{pane_pid}'");
    while (!sh.empty() && (sh.back() == '\n' || sh.back() == '\r')) sh.pop_back();
    return pid_t(std::atoi(ReadText("/proc/" + sh + "/task/" + sh + "/children").c_str()));
  }
  // Pastes `text` as tmux does, in the reads tmux hands a program.
  void paste(const std::string& text, const std::string& name) const {
    fs::path f = t_.dir() / name;
    std::ofstream(f, std::ios::binary) << text;
    ShellOutput(t_.tmux() + "load-buffer -b " + name + " " + f.string() + " \\; paste-buffer -r -d -b " + name +
                " -t run:");
  }

 private:
  Tmux& t_;
};

// A stop request while the session has the keypad, the mouse and the
// alternate screen on hands the terminal back while stopped (modes, line
// settings, no status row); continued, the session's modes and the status
// row are back, and the program detaches as usual.
TEST_F(DevelopTerminalE2E, AStopHandsTheTerminalBackAndContinueTakesItAgain) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  startGuest();
  Tmux t;
  const std::string run = shellCommand();
  TmuxRun r(t, run, work_);
  ASSERT_TRUE(eventually([&] { return r.has("before"); }));
  std::string fresh = r.flags();
  r.signal("go");
  ASSERT_TRUE(eventually([&] { return r.screen().find("\n$\n") != std::string::npos; })) << r.screen();
  // The stop request is for a program that has taken the terminal.
  ASSERT_TRUE(eventually([&] { return r.stty() != r.file("before"); })) << "raw mode is not taken";
  std::string raw = r.stty();
  r.keys("printf '\\033[?1h\\033=\\033[?1000h\\033[?1049h'; echo modes-on");
  auto sessionModes = [&] {
    std::string f = r.flags();
    return f.find("keypad=1") != std::string::npos && f.find("mouse=1") != std::string::npos &&
           f.find("alt=1") != std::string::npos;
  };
  ASSERT_TRUE(eventually(sessionModes)) << r.flags();
  ASSERT_TRUE(eventually([&] { return r.screen().find("^] menu") != std::string::npos; })) << r.screen();

  pid_t zolva = r.program();
  ASSERT_GT(zolva, 0);
  ASSERT_EQ(::kill(zolva, SIGTSTP), 0);
  r.await("stopped");
  EXPECT_EQ(r.file("rc1"), "148\n") << "the program did not stop";
  EXPECT_EQ(r.file("stopped"), r.file("before")) << "stty -g differs while stopped";
  EXPECT_EQ(r.flags(), fresh);
  EXPECT_EQ(r.screen().find("^] menu"), std::string::npos) << r.screen();

  r.signal("cont");
  EXPECT_TRUE(eventually(sessionModes)) << r.flags();
  EXPECT_TRUE(eventually([&] { return r.stty() == raw; })) << "raw mode is not back";
  EXPECT_TRUE(eventually([&] { return r.screen().find("^] menu") != std::string::npos; })) << r.screen();

  ASSERT_TRUE(r.detachThroughTheMenu()) << r.screen();
  r.await("done");
  EXPECT_EQ(r.file("rc"), "0\n");
  EXPECT_EQ(r.file("after"), r.file("before")) << "stty -g differs";
  EXPECT_EQ(r.flags(), fresh);
}

// tmux hands a paste over in reads of 4,095 bytes: a paste of 4,095·k + 1,
// 2 or 3 bytes ends in a short read. Ending in Ctrl+] and a key, or in a
// "~." line, it reaches the session whole and opens no menu.
TEST_F(DevelopTerminalE2E, APasteEndingInAShortReadArrivesWhole) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  startGuest();
  Tmux t;
  const std::string run = shellCommand();
  TmuxRun r(t, run, work_);
  ASSERT_TRUE(eventually([&] { return r.has("before"); }));
  r.signal("go");
  ASSERT_TRUE(eventually([&] { return r.screen().find("\n$\n") != std::string::npos; })) << r.screen();
  std::vector<std::string> pastes;
  size_t total = 0;
  for (const std::string tail : {"\x1d" "x", "\r~."}) {
    for (size_t k : {1, 2}) {
      for (size_t extra : {1, 2, 3}) {
        std::string p(4095 * k + extra - tail.size(), 'p');
        pastes.push_back(p + tail);
        total += pastes.back().size();
      }
    }
  }
  r.keys("stty raw -echo; head -c " + std::to_string(total) + " >/dev/null; stty sane; echo pasted-$((40+2))");
  std::this_thread::sleep_for(milliseconds(500));  // bash reads its line, then stty takes the terminal
  std::string before = typed();
  for (size_t i = 0; i < pastes.size(); ++i) {
    std::string want = before;
    for (size_t j = 0; j <= i; ++j) want += pastes[j];
    r.paste(pastes[i], "p" + std::to_string(i));
    EXPECT_TRUE(eventually([&] { return typed().size() >= want.size(); })) << "paste " << i;
    EXPECT_EQ(typed(), want) << "paste " << i << " of " << pastes[i].size() << " bytes reached the session changed";
    EXPECT_EQ(r.screen().find("Session menu"), std::string::npos) << "paste " << i;
    std::this_thread::sleep_for(milliseconds(300));  // a pause: the next paste starts afresh
  }
  ASSERT_TRUE(eventually([&] { return r.screen().find("pasted-42") != std::string::npos; })) << r.screen();
  std::this_thread::sleep_for(milliseconds(1000));  // a second after the last paste, Ctrl+] is the menu key
  ASSERT_TRUE(r.detachThroughTheMenu()) << r.screen();
  r.await("stopped");
  EXPECT_EQ(r.file("rc1"), "0\n");
}

// Ctrl+] and d in one write (a fast typist, tmux's send-keys C-] d): the
// menu opens and acts on the d at once; nothing of it reaches the session.
TEST_F(DevelopTerminalE2E, CtrlBracketAndAKeyInOneWriteGoToTheMenu) {
  startGuest();
  auto child = onTerminal({"develop", kSession});
  ASSERT_TRUE(child->ok());
  ASSERT_TRUE(child->waitFor("$ ")) << child->output();
  child->type("echo ty''ped\r");
  ASSERT_TRUE(child->waitFor("typed\r\n")) << child->output();
  std::this_thread::sleep_for(milliseconds(300));
  std::string before = typed();
  child->type("\x1d" "d");
  ASSERT_TRUE(child->waitFor("Return with: zolva develop " + std::string(kSession))) << child->output();
  EXPECT_EQ(child->wait(), 0) << child->output();
  EXPECT_TRUE(child->modesAsBefore());
  EXPECT_EQ(typed(), before) << "the session received part of the menu's keys";
}

// ---- the menu's keys in the session's keyboard modes ----

// One key as the terminal sends it: its press, and its release when the
// terminal reports releases (written apart, a moment later, as a hand
// lifts off the key).
struct Key {
  std::string press, release;
};

// A keyboard mode the session puts the terminal in, and how the terminal
// then sends the keys the menu reads. The terminal here never leaves the
// mode when the program pops it, the worst case: every key is typed in the
// mode's encoding.
struct KeyMode {
  const char* name;
  std::string push;              // what the session prints to enter the mode
  int kitty = 0, otherKeys = 0;  // the mode in effect after it
  Key menuKey, esc, enter, up;
  bool reportsLetters = false;   // kitty flags 8 and 16: letters as CSI u, with their text
  Key letter(char c) const {
    if (!reportsLetters) return {std::string(1, c), ""};
    return {fmt::format("\x1b[{0};;{0}u", int(c)), fmt::format("\x1b[{};1:3u", int(c))};
  }
};

const std::vector<KeyMode>& keyModes() {
  static const std::vector<KeyMode> modes = {
      // neovim ≥ 0.10 and helix on a terminal that answers the flags query
      {"kitty flags 1 on the alternate screen", "\x1b[?1049h\x1b[>1u", 1, 0,
       {"\x1b[93;5u", ""}, {"\x1b[27u", ""}, {"\r", ""}, {"\x1b[A", ""}},
      // every key an escape code, releases and repeats reported, with text
      {"kitty flags 31 on the alternate screen", "\x1b[?1049h\x1b[>31u", 31, 0,
       {"\x1b[93;5u", "\x1b[93;5:3u"}, {"\x1b[27u", "\x1b[27;1:3u"}, {"\x1b[13u", "\x1b[13;1:3u"},
       {"\x1b[A", "\x1b[1;1:3A"}, true},
      // fish 4 pushes on the main screen
      {"kitty flags 1 on the main screen", "\x1b[>1u", 1, 0,
       {"\x1b[93;5u", ""}, {"\x1b[27u", ""}, {"\r", ""}, {"\x1b[A", ""}},
      {"modifyOtherKeys 2", "\x1b[>4;2m", 0, 2,
       {"\x1b[27;5;93~", ""}, {"\x1b", ""}, {"\r", ""}, {"\x1b[A", ""}},
  };
  return modes;
}

class DevelopKeyModesE2E : public DevelopTerminalE2E {
 protected:
  // The program on a terminal that speaks the kitty keyboard protocol and
  // answers its start-up queries, the session in `mode` and at its prompt.
  std::unique_ptr<PtyChild> inMode(const KeyMode& mode) {
    startGuest();
    auto child = onTerminal({"develop", kSession});
    child->answerQueries(milliseconds(0));
    child->speakKitty();
    EXPECT_TRUE(child->waitFor("$ ")) << child->output();
    guest_->InjectStdout(name_, mode.push);
    EXPECT_TRUE(inEffect(*child, mode)) << mode.name << " never reached the terminal";
    return child;
  }
  // Whether the session's mode is (back) in effect on the terminal.
  static bool inEffect(PtyChild& c, const KeyMode& mode) {
    return within(c, [&] {
      auto m = c.keyModes();
      return m.kitty == mode.kitty && m.otherKeys == mode.otherKeys;
    });
  }
  static bool within(PtyChild& c, const std::function<bool()>& f) {
    for (int i = 0; i < 100 && !f(); ++i) c.pass(milliseconds(50));
    return f();
  }
  static void press(PtyChild& c, const Key& k) {
    c.type(k.press);
    if (k.release.empty()) return;
    c.pass(milliseconds(30));
    c.type(k.release);
  }
  // Presses `k` and waits for `text` in what the program shows next.
  static bool pressFor(PtyChild& c, const Key& k, const std::string& text) {
    size_t mark = c.output().size();
    press(c, k);
    return c.waitFor(text, std::chrono::seconds(10), mark);
  }
  // The menu opened with the mode's menu key, the keyboard modes off
  // while it shows.
  static void openMenu(PtyChild& c, const KeyMode& mode) {
    ASSERT_TRUE(pressFor(c, mode.menuKey, "Session menu")) << c.output();
    EXPECT_EQ(c.keyModes().kitty, 0) << "the menu reads keys under the session's kitty flags";
    EXPECT_EQ(c.keyModes().otherKeys, 0);
  }
};

// Esc leaves the menu, every round; h, n, letters, Enter, Up and Esc work
// on the main page, help and Rename as they do in plain mode; d detaches.
// The session gets no byte of the menu's keys, and has its mode back after.
TEST_F(DevelopKeyModesE2E, EveryKeyOfTheMenuWorksInTheSessionsKeyboardMode) {
  for (const KeyMode& mode : keyModes()) {
    SCOPED_TRACE(mode.name);
    auto child = inMode(mode);
    ASSERT_TRUE(child->ok());
    std::string before = typed();
    for (int round = 0; round < 10; ++round) {
      SCOPED_TRACE(round);
      openMenu(*child, mode);
      press(*child, mode.esc);
      ASSERT_TRUE(inEffect(*child, mode)) << "Esc did not leave the menu";
    }
    openMenu(*child, mode);
    ASSERT_TRUE(pressFor(*child, mode.letter('h'), "g/G scroll")) << "h did not open help";
    ASSERT_TRUE(pressFor(*child, mode.esc, "Session menu")) << "Esc did not leave help";
    ASSERT_TRUE(pressFor(*child, mode.letter('n'), "A new name")) << "n did not open Rename";
    press(*child, mode.letter('o'));
    ASSERT_TRUE(pressFor(*child, mode.letter('k'), "> ok")) << "letters did not reach Rename";
    ASSERT_TRUE(pressFor(*child, mode.enter, "Renamed to")) << "Enter did not rename";
    EXPECT_EQ(sessions_.Find(name_)->display_name(), "work/ok");
    ASSERT_TRUE(pressFor(*child, mode.letter('n'), "A new name"));
    ASSERT_TRUE(pressFor(*child, mode.esc, "Session menu")) << "Esc did not leave Rename";
    // Up from the first row is Back, the last.
    press(*child, mode.up);
    press(*child, mode.enter);
    ASSERT_TRUE(inEffect(*child, mode)) << "Back did not leave the menu";
    child->pass(milliseconds(300));
    EXPECT_EQ(typed(), before) << "the session received part of the menu's keys";

    openMenu(*child, mode);
    ASSERT_TRUE(pressFor(*child, mode.letter('d'), "Return with: zolva develop " + std::string(kSession)));
    EXPECT_EQ(child->wait(), 0) << child->output();
    EXPECT_TRUE(child->modesAsBefore());
    EXPECT_EQ(typed(), before) << "the session received part of the menu's keys";
    auto left = child->keyModes();
    EXPECT_EQ(left.entries, 0u) << "kitty flags left on the terminal";
    EXPECT_EQ(left.otherKeys, 0);
    sessions_.SetGuest(nullptr);
    guest_.reset();
    putDirectorySession(kSession, "work/brave-otter");
  }
}

// ---- the menu key and a paste in one read ----

// `n` shell lines that each leave a mark in `file` when run.
std::string markingLines(int n, const std::string& file) {
  std::string s;
  for (int i = 0; i < n; ++i) s += fmt::format("echo RAN-{} >> {}\r", i, file);
  return s;
}

// Long enough after a paste's last read for the paste to be over.
constexpr milliseconds kAfterPaste(1000);

// Ctrl+], then a bracketed paste of 3, 20 and 100 lines in one write of up
// to 4,096 bytes, as a batching link or a terminal hands them over: the
// menu opens, the paste is its page's (which closes), and no line runs.
TEST_F(DevelopTerminalE2E, CtrlBracketAndABracketedPasteInOneReadOpenTheMenuAndRunNothing) {
  startGuest();
  auto child = onTerminal({"develop", kSession});
  ASSERT_TRUE(child->ok());
  child->answerQueries(milliseconds(0));
  ASSERT_TRUE(child->waitFor("$ ")) << child->output();
  const std::string ran = dir_ + "/ran";
  int n = 0;
  for (int lines : {3, 20, 100}) {
    SCOPED_TRACE(lines);
    std::string before = typed();
    size_t mark = child->output().size();
    child->paste("\x1d\x1b[200~" + markingLines(lines, ran) + "\x1b[201~", 4096, milliseconds(2));
    EXPECT_TRUE(child->waitFor("Session menu", std::chrono::seconds(10), mark)) << "the menu did not open";
    child->pass(kAfterPaste);
    EXPECT_FALSE(fs::exists(ran)) << ReadText(ran);
    EXPECT_EQ(typed(), before) << "bytes of the paste reached the session";
    std::string word = fmt::format("back-{}", ++n);
    mark = child->output().size();
    child->type("echo " + word.substr(0, 2) + "''" + word.substr(2) + "\r");
    ASSERT_TRUE(child->waitFor(word + "\r\n", std::chrono::seconds(10), mark)) << "typing does not reach the session";
  }
  detach(*child, "\x1d");
}

// The same through tmux, whose send-keys and paste-buffer -p hand the
// program Ctrl+] and the bracketed paste at once.
TEST_F(DevelopTerminalE2E, CtrlBracketAndABracketedPasteThroughTmuxOpenTheMenuAndRunNothing) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  startGuest();
  Tmux t;
  TmuxRun r(t, shellCommand(), work_);
  ASSERT_TRUE(eventually([&] { return r.has("before"); }));
  r.signal("go");
  ASSERT_TRUE(eventually([&] { return r.screen().find("\n$\n") != std::string::npos; })) << r.screen();
  // What the program writes to the pane, for the menu that opens and closes
  // between two captures.
  const fs::path shown = t.dir() / "shown";
  ShellOutput(t.tmux() + "pipe-pane -t run: -o " + ShellQuote("cat >> " + shown.string()));
  auto menus = [&] {
    std::string all = fs::exists(shown) ? ReadText(shown) : "";
    size_t count = 0;
    for (size_t at = all.find("Session menu"); at != std::string::npos; at = all.find("Session menu", at + 1)) ++count;
    return count;
  };
  const std::string ran = dir_ + "/ran";
  int n = 0;
  for (int lines : {3, 20, 100}) {
    SCOPED_TRACE(lines);
    std::string before = typed();
    size_t opened = menus();
    fs::path f = t.dir() / fmt::format("p{}", lines);
    std::ofstream(f, std::ios::binary) << markingLines(lines, ran);
    ShellOutput(t.tmux() + "load-buffer -b p " + f.string() + " \\; send-keys -t run: C-] \\; paste-buffer -p -d -b p -t run:");
    EXPECT_TRUE(eventually([&] { return menus() > opened; }, std::chrono::seconds(10))) << "the menu did not open";
    std::this_thread::sleep_for(kAfterPaste);
    EXPECT_FALSE(fs::exists(ran)) << ReadText(ran);
    EXPECT_EQ(typed(), before) << "bytes of the paste reached the session";
    std::string word = fmt::format("back-{}", ++n);
    r.keys("echo " + word.substr(0, 2) + "''" + word.substr(2));
    ASSERT_TRUE(eventually([&] { return r.screen().find(word + "\n") != std::string::npos; })) << r.screen();
  }
  ASSERT_TRUE(r.detachThroughTheMenu()) << r.screen();
  r.await("stopped");
  EXPECT_EQ(r.file("rc1"), "0\n");
}

// A listener that accepts and never answers, like a plane that hangs.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd_, 64) != 0) return;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    accepter_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        int c = ::accept(fd_, nullptr, nullptr);
        if (c >= 0) held_.push_back(c);
      }
    });
  }
  ~SilentListener() {
    stop_ = true;
    if (accepter_.joinable()) accepter_.join();
    for (int c : held_) ::close(c);
    if (fd_ >= 0) ::close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1, port_ = 0;
  std::atomic<bool> stop_{false};
  std::vector<int> held_;
  std::thread accepter_;
};

// Ended by the idle deadline (here 3 s), each command names the URL it was
// given, not only the address.
TEST_F(DevelopTerminalE2E, APlaneThatNeverAnswersIsNamedByItsURL) {
  SilentListener silent;
  ASSERT_GT(silent.port(), 0);
  std::string url = "http://127.0.0.1:" + std::to_string(silent.port());
  std::vector<std::vector<std::string>> commands = {
      {"develop", "list"}, {"develop", "creds", kSession}, {"develop", "rename", kSession, "quiet-fox"},
      {"develop", "check", kSession}};
  std::vector<std::future<ProgramResult>> runs;
  for (const auto& words : commands) {
    runs.push_back(std::async(std::launch::async, [&, words] {
      ProgramOptions o;
      std::vector<std::string> a = args(words);
      o.path = a[0];
      o.args.assign(a.begin() + 1, a.end());
      o.args.push_back("--non-interactive");
      o.env = env();
      o.env["ZOLVA_SESSIONS_URL"] = url;
      o.env["ZOLVA_NETWORK_IDLE_TIMEOUT"] = "3s";
      o.cwd = work_;
      return RunProgram(o);
    }));
  }
  for (size_t i = 0; i < runs.size(); ++i) {
    ProgramResult r = runs[i].get();
    EXPECT_EQ(r.status, 1) << commands[i][1] << ": " << r.err;
    EXPECT_NE(r.err.find("cannot reach the sandbox plane at " + url + ": "), std::string::npos)
        << commands[i][1] << ": " << r.err;
  }
}

}  // namespace
}  // namespace zolva::testing::develop_terminal
