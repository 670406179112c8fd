#include "develop/attach/sendsched.h"
#include "sandbox/runtime/session/v1/session.pb.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace zolva::develop::attach {
namespace {

// A stream whose writes can be held up one at a time, recording what it wrote.
class HeldStream final : public AttachSender {
 public:
  Status Send(const sv1::AttachRequest& r) override {
    std::unique_lock<std::mutex> l(mu);
    arrived++;
    cv.notify_all();
    cv.wait(l, [&] { return !hold || released > 0; });
    if (hold) released--;
    written.push_back(r);
    if (failNext) return NewError("stream broke");
    return OkStatus();
  }
  void waitArrived(int n) {
    std::unique_lock<std::mutex> l(mu);
    cv.wait(l, [&] { return arrived >= n; });
  }
  void release(int n = 1) {
    std::lock_guard<std::mutex> l(mu);
    released += n;
    cv.notify_all();
  }
  std::vector<std::string> kinds() {
    std::lock_guard<std::mutex> l(mu);
    std::vector<std::string> out;
    for (auto& r : written) {
      switch (r.input_case()) {
        case sv1::AttachRequest::kStdin:
          out.push_back("stdin:" + r.stdin());
          break;
        case sv1::AttachRequest::kResize:
          out.push_back("resize");
          break;
        case sv1::AttachRequest::kWorkspaceChunk:
          out.push_back("chunk:" + r.workspace_chunk().data());
          break;
        case sv1::AttachRequest::kForwardResponse:
          out.push_back(r.forward_response().has_body() ? "body" : "begin");
          break;
        default:
          out.push_back("other");
      }
    }
    return out;
  }
  std::mutex mu;
  std::condition_variable cv;
  bool hold = true, failNext = false;
  int arrived = 0, released = 0;
  std::vector<sv1::AttachRequest> written;
};

sv1::AttachRequest chunk(const std::string& d) {
  sv1::AttachRequest r;
  r.mutable_workspace_chunk()->set_data(d);
  return r;
}
sv1::AttachRequest keys(const std::string& d) {
  sv1::AttachRequest r;
  r.set_stdin(d);
  return r;
}
sv1::AttachRequest resize() {
  sv1::AttachRequest r;
  r.mutable_resize()->set_rows(10);
  return r;
}

// Sends from a task of its own; the future holds the answer.
std::future<Status> sendAsync(SendScheduler& s, sv1::AttachRequest r) {
  return std::async(std::launch::async, [&s, r = std::move(r)] { return s.send(r); });
}

TEST(SendScheduler, Priorities) {
  sv1::AttachRequest begin, body;
  begin.mutable_forward_response()->mutable_begin()->set_id(1);
  body.mutable_forward_response()->mutable_body()->set_id(1);
  sv1::AttachRequest none, grant;
  grant.mutable_grant()->set_token("t");
  struct Row {
    sv1::AttachRequest r;
    int want;
  };
  for (const Row& row : std::vector<Row>{{resize(), 0},
                                         {keys("a"), 1},
                                         {none, 1},
                                         {grant, 2},
                                         {begin, 2},
                                         {body, 3},
                                         {chunk("c"), 3}}) {
    EXPECT_EQ(sendPriority(row.r), row.want) << row.r.ShortDebugString();
  }
}

// Each request is on the scheduler's queue before the next is: queued here,
// in the test's order, and only its wait runs on a task of its own (a
// sender started on a task could reach the queue after the next one).
void queued(SendScheduler& s, std::vector<std::future<Status>>& f, sv1::AttachRequest r) {
  f.push_back(std::async(std::launch::async, s.queue(std::move(r))));
}

TEST(SendScheduler, KeysOvertakeQueuedChunks) {
  HeldStream stream;
  SendScheduler s(&stream);
  std::vector<std::future<Status>> f;
  f.push_back(sendAsync(s, chunk("0")));
  stream.waitArrived(1);  // chunk 0 is being written
  for (int i = 1; i <= 10; ++i) queued(s, f, chunk(std::to_string(i)));
  queued(s, f, keys("a"));
  queued(s, f, keys("b"));
  queued(s, f, resize());
  stream.release(100);
  for (auto& x : f) EXPECT_TRUE(x.get().ok());
  auto k = stream.kinds();
  ASSERT_EQ(k.size(), 14u);
  EXPECT_EQ(k[0], "chunk:0");
  EXPECT_EQ(k[1], "resize");
  EXPECT_EQ(k[2], "stdin:a");
  EXPECT_EQ(k[3], "stdin:b");
  EXPECT_EQ(k[4], "chunk:1");
  EXPECT_EQ(k[13], "chunk:10");
}

TEST(SendScheduler, BeginOvertakesBodies) {
  HeldStream stream;
  SendScheduler s(&stream);
  std::vector<std::future<Status>> f;
  sv1::AttachRequest body, begin;
  body.mutable_forward_response()->mutable_body()->set_id(1);
  begin.mutable_forward_response()->mutable_begin()->set_id(2);
  f.push_back(sendAsync(s, chunk("0")));
  stream.waitArrived(1);
  queued(s, f, body);
  queued(s, f, begin);
  stream.release(10);
  for (auto& x : f) EXPECT_TRUE(x.get().ok());
  EXPECT_EQ(stream.kinds(), (std::vector<std::string>{"chunk:0", "begin", "body"}));
}

TEST(SendScheduler, OneSenderKeepsItsOrderWhateverThePriority) {
  HeldStream stream;
  stream.hold = false;
  SendScheduler s(&stream);
  EXPECT_TRUE(s.send(chunk("x")).ok());
  EXPECT_TRUE(s.send(keys("a")).ok());
  EXPECT_TRUE(s.send(resize()).ok());
  EXPECT_EQ(stream.kinds(), (std::vector<std::string>{"chunk:x", "stdin:a", "resize"}));
}

TEST(SendScheduler, AfterStopSendsFailWithoutTouchingTheStream) {
  HeldStream stream;
  stream.hold = false;
  SendScheduler s(&stream);
  s.stop();
  Status st = s.send(keys("a"));
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(Is(st.error(), ErrStreamClosed()));
  EXPECT_TRUE(stream.kinds().empty());
}

TEST(SendScheduler, AWriteErrorReachesEveryQueuedSenderAndStaysFirst) {
  HeldStream stream;
  stream.failNext = true;
  SendScheduler s(&stream);
  std::vector<std::future<Status>> f;
  f.push_back(sendAsync(s, chunk("0")));
  stream.waitArrived(1);
  queued(s, f, keys("a"));
  queued(s, f, keys("b"));
  stream.release(1);
  for (auto& x : f) {
    Status st = x.get();
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().Message(), "stream broke");
  }
  s.stop();
  Status late = s.send(keys("c"));
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().Message(), "stream broke");
}

}  // namespace
}  // namespace zolva::develop::attach
