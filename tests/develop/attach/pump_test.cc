#include "develop/attach/pump.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <mutex>
#include <random>
#include <thread>

#include "capture.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::develop::attach {
namespace {

using testing::Capture;
using testing::Pipe;
using testing::RawPty;
using namespace std::chrono_literals;

// Runs the pump's forward loop until `until` says stop (or input ends).
struct Forwarding {
  std::mutex mu;
  std::string stdin;
  int eofs = 0;
  std::vector<std::string> order;
  SendFunc send() {
    return [this](const sv1::AttachRequest& r) {
      std::lock_guard<std::mutex> l(mu);
      stdin += r.stdin();
      order.push_back(r.stdin());
      return OkStatus();
    };
  }
  std::function<Status()> eof() {
    return [this] {
      std::lock_guard<std::mutex> l(mu);
      eofs++;
      order.push_back("<eof>");
      return OkStatus();
    };
  }
  size_t received() {
    std::lock_guard<std::mutex> l(mu);
    return stdin.size();
  }
};

void waitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Starts the pump on the pipe, forwards each piece typed until the session
// has it, then ends the stream.
void forwardTyped(StdinPump& pump, Pipe& p, Forwarding& f, const std::vector<std::string>& typed) {
  pump.start();
  auto [ctx, cancel] = WithCancel(Context::Background());
  auto done = std::async(std::launch::async, [&, c = ctx] { return pump.forward(c, f.send(), f.eof()); });
  size_t want = 0;
  for (const std::string& t : typed) {
    p.write(t);
    want += t.size();
    waitFor([&] { return f.received() == want; });
  }
  cancel();
  ASSERT_TRUE(done.get().ok());
}

// A pump with the "~" escape scanner reading a raw terminal, forwarding on
// a thread of its own from the start; gone, it cancels the loop and stops
// the pump. Without a menu, the menu key detaches.
struct EscapeForwarding {
  RawPty p;
  StdinPump pump{p.slave, nullptr};
  Forwarding f;
  std::pair<Context, CancelFunc> cancellable = WithCancel(Context::Background());
  std::future<Status> done;
  // `before` readies the pump before it forwards.
  explicit EscapeForwarding(const std::function<void(EscapeForwarding&)>& before = nullptr) {
    pump.setScanner(std::make_unique<EscapeScanner>('~', nullptr, false));
    if (before) before(*this);
    pump.start();
    done = std::async(std::launch::async, [this, c = cancellable.first] { return pump.forward(c, f.send(), f.eof()); });
  }
  ~EscapeForwarding() {
    cancel();
    if (done.valid()) done.wait();
    pump.stop();
  }
  void cancel() { cancellable.second(); }
};

TEST(StdinPump, RefusedInputIsReplayedOnlyWhenTheSessionNeverRanIt) {
  for (bool replay : {true, false}) {
    Pipe p;
    StdinPump pump(p.fd[0], nullptr);
    Forwarding f;
    forwardTyped(pump, p, f, {"make deploy\r"});
    ASSERT_TRUE(pump.rewindRefused(replay).ok());
    EXPECT_EQ(pump.pending(), replay ? "make deploy\r" : "") << replay;
    EXPECT_EQ(pump.sent(), "");
    pump.stop();
  }
}

TEST(StdinPump, ReplayLimit) {
  Pipe p;
  StdinPump pump(p.fd[0], nullptr);
  Forwarding f;
  forwardTyped(pump, p, f, {std::string(kReplayLimit, 'x'), "y"});
  EXPECT_TRUE(pump.sentOverflow());
  Status st = pump.rewindRefused(true);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message(), "cannot retry refused attach: stdin exceeded the 65536-byte replay limit");
  // A stream the session ran forgets the input instead.
  EXPECT_TRUE(pump.rewindRefused(false).ok());
  pump.stop();
}

TEST(StdinPump, ExactlyTheLimitIsReplayedInOrder) {
  Pipe p;
  StdinPump pump(p.fd[0], nullptr);
  Forwarding f;
  std::string big;
  for (size_t i = 0; i < kReplayLimit; ++i) big += char('a' + i % 26);
  forwardTyped(pump, p, f, {big});
  EXPECT_FALSE(pump.sentOverflow());
  ASSERT_TRUE(pump.rewindRefused(true).ok());
  EXPECT_EQ(pump.pending(), big);
  pump.stop();
}

TEST(StdinPump, EndOfInputSendsHeldBytesThenEOF) {
  struct Case {
    std::string typed, sent;
  };
  for (const Case& c : {Case{"ab~", "ab~"}, Case{"x\x1b[93;", "x\x1b[93;"}}) {
    Pipe p;
    StdinPump pump(p.fd[0], nullptr);
    pump.setScanner(std::make_unique<EscapeScanner>('~', nullptr, false));
    pump.start();
    Forwarding f;
    p.write(c.typed);
    p.closeWrite();
    ASSERT_TRUE(pump.forward(Context::Background(), f.send(), f.eof()).ok());
    EXPECT_EQ(f.stdin, c.sent);
    EXPECT_EQ(f.eofs, 1);
    EXPECT_EQ(f.order.back(), "<eof>");
    pump.stop();
  }
}

// Typed after a line, in a read of its own, the escape detaches; pasted
// with the line in one read it is text for the session.
TEST(StdinPump, EscapeDotDetaches) {
  for (bool ownRead : {true, false}) {
    EscapeForwarding e;
    if (ownRead) {
      e.p.write("ls\r");
      waitFor([&] { return e.f.received() == 3; });
      e.p.write("~.");
      ASSERT_TRUE(e.done.get().ok());
      EXPECT_TRUE(e.pump.detached());
      EXPECT_EQ(e.f.stdin, "ls\r");
    } else {
      e.p.write("ls\r~.\r");
      waitFor([&] { return e.f.received() == 6; });
      e.cancel();
      ASSERT_TRUE(e.done.get().ok());
      EXPECT_FALSE(e.pump.detached());
      EXPECT_EQ(e.f.stdin, "ls\r~.\r");
    }
  }
}

// A paste longer than one read ends in a short read wherever its length
// falls; that read follows the long one at once and is the paste's, even
// when it is Ctrl+] and a key. Once the paste state is over, Ctrl+] is the
// menu key again.
TEST(StdinPump, TheLastReadOfAPasteIsThePastes) {
  for (size_t extra : {1, 2, 3}) {
    SCOPED_TRACE(extra);
    EscapeForwarding e;
    std::string paste(2 * 4096 + extra - 2, 'p');
    paste += "\x1d" "d";
    paste = paste.substr(paste.size() - (2 * 4096 + extra));
    e.p.write(paste);
    waitFor([&] { return e.f.received() == paste.size(); });
    EXPECT_FALSE(e.pump.detached());
    std::this_thread::sleep_for(kPasteHold + 200ms);
    e.p.write("\x1d");
    ASSERT_TRUE(e.done.get().ok());
    EXPECT_TRUE(e.pump.detached());
    EXPECT_EQ(e.f.stdin, paste);
  }
}

// Writes `segments` as a slow link hands a paste to the terminal, each
// after its pause, and waits until the session has them all (or the pump
// stopped forwarding).
void pasteInSegments(EscapeForwarding& e, const std::vector<std::pair<std::chrono::milliseconds, std::string>>& segments) {
  size_t want = e.f.received();
  for (const auto& [pause, bytes] : segments) {
    std::this_thread::sleep_for(pause);
    e.p.write(bytes);
    want += bytes.size();
  }
  waitFor([&] { return e.f.received() == want || e.done.wait_for(0s) == std::future_status::ready; });
}

// A paste of 1,402 bytes whose last two arrive after a pause, as over ssh:
// whatever they are, they are the paste's, up to half a second late.
TEST(StdinPump, APastesLastBytesArriveWholeAfterAPause) {
  for (std::string tail : {"\x1d" "q", "~."}) {
    for (auto pause : {0ms, 150ms, 300ms, 500ms}) {
      SCOPED_TRACE(::testing::PrintToString(tail) + " after " + std::to_string(pause.count()) + " ms");
      EscapeForwarding e;
      std::string head(1399, 'p');
      head += '\n';
      pasteInSegments(e, {{0ms, head}, {pause, tail}});
      EXPECT_FALSE(e.pump.detached()) << "the menu was asked for";
      EXPECT_EQ(e.f.received(), head.size() + tail.size());
    }
  }
}

// Pastes of 1,400-byte segments with random pauses of up to 300 ms between
// them, each ending in Ctrl+] q or a line "~.": all their bytes reach the
// session and no menu opens.
TEST(StdinPump, PastesWithRandomPausesArriveWhole) {
  std::mt19937 rng(146);
  EscapeForwarding e;
  std::string all;
  for (int paste = 0; paste < 3; ++paste) {
    std::vector<std::pair<std::chrono::milliseconds, std::string>> segments;
    int n = 1 + int(rng() % 4);
    for (int i = 0; i < n; ++i) {
      std::string seg(1400, char('a' + paste));
      if (i == n - 1) seg.back() = '\n';
      segments.push_back({std::chrono::milliseconds(rng() % 301), seg});
    }
    segments.push_back({std::chrono::milliseconds(rng() % 301), paste % 2 ? "~." : "\x1d" "q"});
    for (auto& s : segments) all += s.second;
    pasteInSegments(e, segments);
  }
  EXPECT_FALSE(e.pump.detached()) << "the menu was asked for";
  EXPECT_EQ(e.f.received(), all.size());
  e.cancel();
  e.done.wait();
  EXPECT_EQ(e.f.stdin, all);
}

// However long a held arrow or mouse motion goes on after a paste, it is no
// paste: a lone Ctrl+] after it is the menu key.
TEST(StdinPump, KeysAndReportsAfterAPasteLeaveTheMenuKeyItsOwn) {
  struct Case {
    const char* name;
    std::string each;
    std::chrono::milliseconds every;
  };
  for (const Case& c : {Case{"arrow held", "\x1b[A", 30ms}, Case{"mouse motion", "\x1b[<35;40;12M", 16ms}}) {
    SCOPED_TRACE(c.name);
    EscapeForwarding e;
    std::string sent(1400, 'p');
    e.p.write(sent);
    for (auto end = std::chrono::steady_clock::now() + 3s; std::chrono::steady_clock::now() < end;) {
      std::this_thread::sleep_for(c.every);
      e.p.write(c.each);
      sent += c.each;
    }
    waitFor([&] { return e.f.received() == sent.size(); });
    std::this_thread::sleep_for(50ms);
    e.p.write("\x1d");
    ASSERT_EQ(e.done.wait_for(5s), std::future_status::ready) << "no menu";
    EXPECT_TRUE(e.pump.detached());
    EXPECT_EQ(e.f.stdin, sent);
  }
}

// The rest of a paste a menu page took never reaches the session, however
// its reads fall: to its end marker (cut by a read or not), through the
// segment rule's hold, and no further than a pause of kPasteHold when its
// end marker was lost. What comes after it does.
TEST(StdinPump, APastePageTookIsDroppedToItsEnd) {
  const auto late = std::chrono::duration_cast<std::chrono::milliseconds>(kPasteHold) + 200ms;
  const std::string seg(1400, 's');
  struct Case {
    const char* name;
    std::string first;  // the read the page took
    bool bracket;       // still open after it
    std::vector<std::pair<std::chrono::milliseconds, std::string>> reads;
  };
  for (const Case& c : {
           Case{"its end marker cut by a read", "\x1b[200~xyz", true, {{0ms, "abc\x1d"}, {50ms, "def\x1b[20"}, {50ms, "1~typed"}}},
           Case{"its end marker lost", "\x1b[200~xyz", true, {{0ms, "abc\x1b[201"}, {late, "typed"}}},
           Case{"segments with a late short tail", seg, false, {{300ms, seg}, {400ms, "\x1dq"}, {late, "typed"}}},
           Case{"bracketed in segments", "\x1b[200~" + seg, true, {{300ms, seg + "\x1b[201~"}, {300ms, "\x1dq"}, {late, "typed"}}},
       }) {
    SCOPED_TRACE(c.name);
    // The page took the paste's first read, then closed.
    EscapeForwarding e([&](EscapeForwarding& e) {
      e.pump.start();
      e.p.write(c.first);
      StdinRead first;
      ASSERT_EQ(e.pump.wait(Context::Background(), first), StdinPump::Waited::Chunk);
      e.pump.dropPaste(c.bracket, "");
    });
    for (const auto& [pause, bytes] : c.reads) {
      std::this_thread::sleep_for(pause);
      e.p.write(bytes);
    }
    waitFor([&] { return e.f.received() >= 5; });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(e.pump.detached()) << "the menu was asked for";
    e.cancel();
    e.done.wait();
    EXPECT_EQ(e.f.stdin, "typed");
  }
}

// A bracketed paste whose end marker never came is over after a pause:
// the menu key is the menu's again.
TEST(StdinPump, ALostEndMarkerEndsThePasteAfterAPause) {
  EscapeForwarding e;
  e.p.write("\x1b[200~abc\x1d");
  waitFor([&] { return e.f.received() == 10; });
  EXPECT_FALSE(e.pump.detached());
  std::this_thread::sleep_for(kPasteHold + 200ms);
  e.p.write("\x1d");
  ASSERT_EQ(e.done.wait_for(5s), std::future_status::ready) << "no menu";
  EXPECT_TRUE(e.pump.detached());
  EXPECT_EQ(e.f.stdin, "\x1b[200~abc\x1d");
}

// A credential prompt that comes while a paste arrives waits for the
// paste's end: a page would take the rest of it, after the session had its
// start.
TEST(StdinPump, APromptWaitsForThePasteGoingOnToEnd) {
  std::atomic<bool> waiting{false};
  std::atomic<size_t> receivedWhenShown{0};
  std::atomic<int> shown{0};
  std::unique_ptr<EscapeForwarding> e;
  e = std::make_unique<EscapeForwarding>([&](EscapeForwarding& self) {
    StdinPump::MenuHooks h;
    h.promptWaiting = [&] { return waiting.load(); };
    h.prompts = [&](const Context&, StdinPump&) {
      receivedWhenShown = e->f.received();
      ++shown;
      waiting = false;
    };
    self.pump.setMenu(std::move(h));
  });
  std::string seg(1400, 's');
  e->p.write(seg);
  waitFor([&] { return e->f.received() == seg.size(); });
  waiting = true;
  e->pump.wake();
  for (int i = 0; i < 2; ++i) {
    std::this_thread::sleep_for(300ms);
    e->p.write(seg);
  }
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(shown.load(), 0) << "shown while the paste went on";
  waitFor([&] { return shown.load() > 0; });
  EXPECT_EQ(shown.load(), 1);
  EXPECT_EQ(receivedWhenShown.load(), 3 * seg.size());
}

TEST(StdinPump, APasteSegmentIsTextNotSequences) {
  std::string arrows, sgr, x10, replies;
  for (int i = 0; i < 400; ++i) arrows += "\x1b[A";
  for (int i = 0; i < 100; ++i) sgr += "\x1b[<35;120;40M";
  for (int i = 0; i < 200; ++i) x10 += "\x1b[M #!";
  for (int i = 0; i < 40; ++i) replies += "\x1b]11;rgb:ffff/ffff/ffff\x1b\\\x1bP>|xterm(388)\x1b\\\x1b[?62;22c";
  struct Case {
    const char* name;
    std::string read;
    bool segment;
  };
  for (const Case& c : {Case{"text of the length", std::string(kLongRead, 'x'), true},
                        Case{"a byte short", std::string(kLongRead - 1, 'x'), false},
                        Case{"text among sequences", arrows + std::string(kLongRead, 'x'), true},
                        Case{"a held arrow piled up", arrows, false},
                        Case{"mouse reports piled up", sgr, false},
                        Case{"X10 mouse reports, printable bytes and all", x10, false},
                        Case{"the terminal's replies", replies, false}}) {
    EXPECT_EQ(pasteSegment(c.read), c.segment) << c.name;
  }
}

TEST(StdinPump, FenceSkipsOwedRepliesAndDropsTypedBytes) {
  const std::string reply = "\x1b[?62;22c";
  struct Case {
    const char* name;
    std::string held;
    std::vector<std::string> reads;
    int owed;
  };
  for (const Case& c : {Case{"two replies in one read", "", {"typed" + reply + "more" + reply}, 1},
                        Case{"split across reads", "", {reply + "\x1b[?6", "2;22c"}, 1},
                        Case{"begins in the held bytes", "\x1b[?62", {";22c" + reply}, 1},
                        Case{"no owed reply", "", {reply}, 0}}) {
    Pipe p;
    StdinPump pump(p.fd[0], nullptr);
    pump.start();
    for (auto& r : c.reads) p.write(r);
    Capture term;
    auto start = std::chrono::steady_clock::now();
    pump.fence(term, std::chrono::seconds(5), c.owed, c.held);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4)) << c.name;
    EXPECT_EQ(term.get(), "\x1b[c") << c.name;
    EXPECT_EQ(pump.pending(), "") << c.name;
    pump.stop();
  }
}

// Many replies owed, answered at a pace that takes longer than the time-out
// all told: the fence reads every one and its own, so nothing is left for
// whoever reads the terminal next.
TEST(StdinPump, FenceWaitsWhileTheTerminalAnswers) {
  const std::string reply = "\x1b[?62;22c";
  Pipe p;
  StdinPump pump(p.fd[0], nullptr);
  pump.start();
  std::thread terminal([&] {
    for (int i = 0; i <= 40; ++i) {
      std::this_thread::sleep_for(20ms);
      p.write(reply);
    }
  });
  Capture term;
  pump.fence(term, 100ms, 40, "");
  terminal.join();
  Forwarding f;
  forwardTyped(pump, p, f, {"z"});
  EXPECT_EQ(f.stdin, "z");
  pump.stop();
}

// The fence reads on to the end of a paste a page took, so that none of it
// reaches the shell the terminal goes back to.
TEST(StdinPump, FenceReadsThePastePageTookToItsEnd) {
  Pipe p;
  StdinPump pump(p.fd[0], nullptr);
  pump.start();
  pump.dropPaste(true, "");
  std::thread terminal([&] {
    p.write("\x1b[?62;22c");
    std::this_thread::sleep_for(100ms);
    p.write("echo rest-of-the-paste\n");
    std::this_thread::sleep_for(300ms);
    p.write("echo more\n\x1b[201~");
  });
  Capture term;
  pump.fence(term, 5s, 0, "");
  terminal.join();
  EXPECT_FALSE(pump.droppingPaste());
  Forwarding f;
  forwardTyped(pump, p, f, {"z"});
  EXPECT_EQ(f.stdin, "z");
  pump.stop();
}

TEST(StdinPump, FenceEndsAtTimeoutOrEndOfInput) {
  {
    Pipe p;
    StdinPump pump(p.fd[0], nullptr);
    pump.start();
    Capture term;
    auto start = std::chrono::steady_clock::now();
    pump.fence(term, std::chrono::milliseconds(200), 0, "");
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(190));
    pump.stop();
  }
  {
    Pipe p;
    StdinPump pump(p.fd[0], nullptr);
    pump.start();
    p.closeWrite();
    Capture term;
    pump.fence(term, std::chrono::seconds(5), 0, "");
    EXPECT_TRUE(pump.eof());
    pump.stop();
  }
}

TEST(Winsize, ChangesCollapseIntoOneWakeAndGuestLeavesTheRow) {
  Winsize ws(24, 80, nullptr);
  int told = 0;
  ws.setDisplay([&](int, int) { told++; });
  ws.setPTY([](int rows) { return rows - 1; });
  ws.set(30, 100);
  ws.set(31, 101);
  EXPECT_EQ(told, 2);
  EXPECT_TRUE(ws.takeChanged());
  EXPECT_FALSE(ws.takeChanged());
  EXPECT_EQ(ws.guest().rows, 30);
  EXPECT_EQ(ws.guest().cols, 101);
}

}  // namespace
}  // namespace zolva::develop::attach
