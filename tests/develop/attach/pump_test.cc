#include "develop/attach/pump.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <mutex>
#include <thread>

#include "capture.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::develop::attach {
namespace {

using testing::Capture;
using testing::Pipe;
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

// A pump with the "~" escape scanner, forwarding on a thread of its own
// from the start; gone, it cancels the loop and stops the pump.
struct EscapeForwarding {
  Pipe p;
  StdinPump pump{p.fd[0], nullptr};
  Forwarding f;
  std::pair<Context, CancelFunc> cancellable = WithCancel(Context::Background());
  std::future<Status> done;
  EscapeForwarding() {
    pump.setScanner(std::make_unique<EscapeScanner>('~', nullptr, false));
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
// when it is Ctrl+] and a key. After a pause, Ctrl+] is the menu key again.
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
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    e.p.write("\x1d");
    ASSERT_TRUE(e.done.get().ok());
    EXPECT_TRUE(e.pump.detached());
    EXPECT_EQ(e.f.stdin, paste);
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
