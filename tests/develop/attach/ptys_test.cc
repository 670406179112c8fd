/*
 * Drives the PTY set without a terminal or a server: a fake view records what the user would be
 * told, and a fake queue records the requests in order. Most tests open the set with that queue,
 * feed it lists, events and results as the receive loop would, then compare the queued requests or
 * the messages. One test goes through the screen's PTY keys instead, and the last checks the send
 * scheduler alone with a sender that fails control requests. The queue can also hold its waiters,
 * which stands for a writer stuck on flow control.
 */
#include "develop/attach/ptys.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "develop/attach/screen.h"
#include "develop/attach/sendsched.h"
#include "develop/display/display.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::develop::attach {
namespace {

using namespace std::chrono_literals;
using Ctl = sv1::AttachRequest::PtyControl;
using Ev = sv1::AttachResponse::PtyEvent;
using Res = sv1::AttachResponse::PtyControlResult;

// The answer flag tells SayAnswer from SayAbout; saw() compares only the text and the warning
// flag.
struct Said {
  int id;
  std::string text;
  bool warn, answer;
};

class FakeView final : public PtyView {
 public:
  // Tests set this by hand to move the view to another PTY. It has no lock, so change it only
  // while no other thread uses the view.
  int current = 1;
  std::vector<Said> said;
  int tabsSet = 0;
  std::mutex mu;
  int Current() override { return current; }
  std::string Title(int) override { return ""; }
  void Forget(int) override {}
  void Notify(const std::string&) override {}
  void SayAbout(int id, const std::string& t, bool w) override {
    std::lock_guard<std::mutex> l(mu);
    said.push_back({id, t, w, false});
  }
  void SayAnswer(int id, const std::string& t, bool w) override {
    std::lock_guard<std::mutex> l(mu);
    said.push_back({id, t, w, true});
  }
  void SetTabs(std::optional<std::vector<display::Tab>>) override { tabsSet++; }
  bool saw(const std::string& t, bool warn) {
    std::lock_guard<std::mutex> l(mu);
    for (const Said& s : said)
      if (s.text == t && s.warn == warn) return true;
    return false;
  }
};

// Records queued requests; a waiter blocks while `hold` is set.
struct Queue {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<sv1::AttachRequest> got;
  bool hold = false;
  // Queuing and waiting are two steps, as the set needs: the call records the request at once, and
  // the returned function blocks while hold is set. The lock is dropped in between, so more
  // requests can be recorded while a waiter sleeps. The function captures this, so the Queue must
  // outlive the set's use of it.
  QueueFunc fn() {
    return [this](sv1::AttachRequest r) {
      {
        std::lock_guard<std::mutex> l(mu);
        got.push_back(std::move(r));
      }
      return [this]() -> Status {
        std::unique_lock<std::mutex> l(mu);
        cv.wait(l, [&] { return !hold; });
        return OkStatus();
      };
    };
  }
  void release() {
    std::lock_guard<std::mutex> l(mu);
    hold = false;
    cv.notify_all();
  }
  // Gives one line per request in queue order, such as "SELECT 2" or "stdin abcd". A CREATE has no
  // id yet and reads "CREATE 0".
  std::vector<std::string> kinds() {
    std::lock_guard<std::mutex> l(mu);
    std::vector<std::string> out;
    for (const auto& r : got) {
      if (r.has_pty_control()) {
        out.push_back(Ctl::Op_Name(r.pty_control().op()) + " " + std::to_string(r.pty_control().pty_id()));
      } else {
        out.push_back("stdin " + r.stdin());
      }
    }
    return out;
  }
};

sv1::AttachResponse::PtyList listOf(std::vector<uint32_t> ids, uint32_t selected) {
  sv1::AttachResponse::PtyList l;
  for (uint32_t id : ids) {
    auto* e = l.add_entries();
    e->set_pty_id(id);
    e->set_state(sv1::AttachResponse::PtyInfo::RUNNING);
  }
  l.set_selected(selected);
  return l;
}

Res resultOf(Res::Status st, uint32_t id, std::string reason = "") {
  Res r;
  r.set_status(st);
  r.set_pty_id(id);
  r.set_reason(std::move(reason));
  return r;
}

TEST(PtySet, AWaitingSendNeverBlocksTheReceiveLoop) {
  FakeView view;
  Queue q;
  PtySet set(&view, nullptr, nullptr);
  set.opened(true, true, q.fn());
  set.list(listOf({1}, 1));
  // Set before the threads start, so both senders meet a held waiter. If the set kept its lock
  // while waiting, the receive thread below could not finish.
  q.hold = true;  // the writer waits on flow control
  auto ctl = std::async(std::launch::async, [&] { return set.control(Ctl::CREATE, 0, ""); });
  auto typed = std::async(std::launch::async, [&] { return set.forward("ls\r", 1).second; });
  // Meanwhile the receive loop goes on: list, events and results complete.
  auto recv = std::async(std::launch::async, [&] {
    set.list(listOf({1}, 1));
    Ev e;
    e.set_pty_id(1);
    e.set_kind(Ev::BELL);
    set.event(e);
    set.mark(1, 'D', 2, true);
    set.snapshot();
  });
  ASSERT_EQ(recv.wait_for(5s), std::future_status::ready) << "the receive loop waited on the set's lock";
  q.release();
  EXPECT_TRUE(ctl.get().ok());
  EXPECT_TRUE(typed.get().ok());
}

TEST(PtySet, BytesTypedWhileAPTYStartsReachItAfterItsSelect) {
  FakeView view;
  Queue q;
  PtySet set(&view, nullptr, nullptr);
  set.opened(true, true, q.fn());
  set.list(listOf({1}, 1));
  ASSERT_TRUE(set.control(Ctl::CREATE, 0, "").ok());
  // False means the bytes were kept back: the new PTY has no id until its result arrives, and
  // sending now would give them to PTY 1.
  EXPECT_FALSE(set.forward("ab", 1).first);
  EXPECT_FALSE(set.forward("cd", 2).first);
  // The result names PTY 2, so its SELECT is queued first and the two held pieces follow as one
  // stdin request, "abcd". Later bytes go straight through.
  set.result(resultOf(Res::STATUS_OK, 2));
  EXPECT_EQ(q.kinds(), (std::vector<std::string>{"CREATE 0", "SELECT 2", "stdin abcd"}));
  EXPECT_TRUE(set.forward("e", 3).first);
}

TEST(PtySet, AFailedCreateReportsTheBytesNotSent) {
  FakeView view;
  Queue q;
  PtySet set(&view, nullptr, nullptr);
  set.opened(true, true, q.fn());
  ASSERT_TRUE(set.control(Ctl::CREATE, 0, "").ok());
  set.forward("12345", 1);
  // The newline in the reason is dropped, which gives "toomany" in the message, and the count of 5
  // is the length of "12345".
  set.result(resultOf(Res::STATUS_LIMIT, 0, "too\nmany"));
  EXPECT_TRUE(view.saw("could not start a PTY: toomany; 5 bytes typed for it not sent", true));
}

TEST(PtySet, ClosingTheShownPTYShowsTheOneInItsPlace) {
  FakeView view;
  Queue q;
  PtySet set(&view, nullptr, nullptr);
  set.opened(true, true, q.fn());
  set.list(listOf({1, 2}, 2));
  // The close has to hit the PTY on view; only then does the set pick a neighbour to show.
  view.current = 2;
  Ev closed;
  closed.set_pty_id(2);
  closed.set_kind(Ev::CLOSED);
  set.event(closed);
  EXPECT_EQ(q.kinds().back(), "SELECT 1");
  // The view has now switched to PTY 1, and settle() then brings the message that explains the
  // change.
  view.current = 1;
  set.settle();
  EXPECT_TRUE(view.saw("PTY 2 gone, showing PTY 1 in its place", true));
  EXPECT_EQ(set.snapshot().size(), 1u);
}

TEST(PtySet, SinglePTYRefusesControlAndPassesInput) {
  FakeView view;
  Queue q;
  PtySet set(&view, nullptr, nullptr);
  // The first argument says whether the session can run several PTYs. With false, input still
  // passes, even though no list has come.
  set.opened(false, true, q.fn());
  Status st = set.control(Ctl::CREATE, 0, "");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message(), "this session runs one PTY");
  EXPECT_TRUE(set.forward("x", 1).first);
  EXPECT_EQ(q.kinds(), (std::vector<std::string>{"stdin x"}));
}

TEST(PtyKeys, NinePTYsAreTheMostAndPTY1StaysTheShell) {
  FakeView view;
  Queue q;
  PtySet set(&view, nullptr, nullptr);
  set.opened(true, true, q.fn());
  set.list(listOf({1, 2, 3, 4, 5, 6, 7, 8, 9}, 1));
  Screen::Config c;
  c.name = "s";
  Screen s(std::move(c));
  s.ptys = &set;
  // The pump has no descriptor and is never started; the key actions are called directly.
  StdinPump pump(-1, nullptr);
  PtyKey create = ptyKey(s, KeyKind::Char, 'c');
  ASSERT_TRUE(create.act);
  EXPECT_EQ(create.act(Context::Background(), pump).note, "a session runs at most 9 PTYs");
  // The view's current PTY is 1 by default, so x is aimed at the shell and is refused with a note.
  EXPECT_EQ(ptyKey(s, KeyKind::Char, 'x').act(Context::Background(), pump).note,
            "PTY 1 is the session's shell: exit it to end the session");
  // PTY 1 is already shown, so choosing it just closes the page and needs no SELECT.
  Acted same = ptyKey(s, KeyKind::Char, '1').act(Context::Background(), pump);
  EXPECT_TRUE(same.close);
  EXPECT_TRUE(q.kinds().empty()) << "nothing is sent for any of them";
  EXPECT_EQ(ptyLines(s).size(), 11u);
}

// The writer fails a SELECT: what was queued behind it is never written.
TEST(SendScheduler, AFailedWriteDropsWhatIsQueuedBehindIt) {
  // Fails control requests and accepts stdin, so an entry in written would prove that bytes went
  // out after the failed SELECT.
  struct Sender final : AttachSender {
    std::mutex mu;
    std::vector<std::string> written;
    Status Send(const sv1::AttachRequest& r) override {
      if (r.has_pty_control()) return NewError("broken");
      std::lock_guard<std::mutex> l(mu);
      written.push_back(r.stdin());
      return OkStatus();
    }
  } sender;
  SendScheduler sched(&sender);
  sv1::AttachRequest sel, in;
  sel.mutable_pty_control()->set_op(Ctl::SELECT);
  in.set_stdin("held");
  auto a = sched.queue(sel);
  auto b = sched.queue(in);
  EXPECT_FALSE(a().ok());
  // The sender would have accepted these bytes, so the error shows they were dropped in the
  // scheduler. Written anyway, they would reach whichever PTY was selected before.
  EXPECT_FALSE(b().ok());
  // Stopped before written is read, because that read takes no lock.
  sched.stop();
  EXPECT_TRUE(sender.written.empty());
}

}  // namespace
}  // namespace zolva::develop::attach
