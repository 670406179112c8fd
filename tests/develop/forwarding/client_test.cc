// Forwarded HTTP over the attach stream: frames in through Handle, frames
// out through the send operation, with a real gate on a manual clock and a
// forwarder that holds requests until told.
#include "develop/forwarding/client.h"

#include <atomic>
#include <numeric>
#include <thread>

#include <gtest/gtest.h>

#include "gate_fixture.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::forwarding {
namespace {

using namespace testing;  // NOLINT: the fixture's helpers
using Frame = sv1::ForwardResponse;

class Sink {
 public:
  SendFunc send() {
    return [this](const Frame& f) -> Status {
      std::unique_lock<std::mutex> held(mu_);
      ++blocked_;
      cv_.notify_all();
      cv_.wait(held, [&] { return open_; });
      --blocked_;
      frames_.push_back(f);
      cv_.notify_all();
      return OkStatus();
    };
  }
  void hold() {
    std::lock_guard<std::mutex> held(mu_);
    open_ = false;
  }
  void open() {
    std::lock_guard<std::mutex> held(mu_);
    open_ = true;
    cv_.notify_all();
  }
  // Waits until `n` End frames were sent; all frames so far.
  std::vector<Frame> waitEnds(size_t n) {
    std::unique_lock<std::mutex> held(mu_);
    EXPECT_TRUE(cv_.wait_for(held, std::chrono::seconds(20), [&] { return ends() >= n; })) << ends() << " ends";
    return frames_;
  }
  std::vector<Frame> frames() {
    std::lock_guard<std::mutex> held(mu_);
    return frames_;
  }
  // Waits until a send is under way (and, when held, stuck in it).
  bool waitSending() {
    std::unique_lock<std::mutex> held(mu_);
    return cv_.wait_for(held, std::chrono::seconds(20), [&] { return blocked_ > 0; });
  }

 private:
  size_t ends() const {
    size_t n = 0;
    for (const Frame& f : frames_) n += f.has_end();
    return n;
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Frame> frames_;
  bool open_ = true;
  int blocked_ = 0;
};

class HeldForwarder final : public Forwarder {
 public:
  Result<HttpResponse> Forward(const Context& ctx, const Entry& entry, HttpRequest& req) override {
    std::string body;
    char buf[65536];
    for (;;) {
      Result<size_t> n = req.body->Read(buf, sizeof buf);
      if (!n.ok()) return n.error();
      if (*n == 0) break;
      body.append(buf, *n);
    }
    std::unique_lock<std::mutex> held(mu_);
    ++calls_;
    entries_.push_back(entry);
    cv_.notify_all();
    cv_.wait(held, [&] { return released_ || ctx.Done(); });
    if (fail_) return fail_;
    HttpResponse resp;
    resp.status = 200;
    resp.header["Content-Type"] = {"text/plain"};
    resp.header["Www-Authenticate"] = {"Basic realm=x"};
    resp.header["Connection"] = {"close"};
    resp.body = std::make_shared<StringBody>(response_.empty() ? "got " + body : response_);
    return resp;
  }
  void hold() {
    std::lock_guard<std::mutex> held(mu_);
    released_ = false;
  }
  void release() {
    std::lock_guard<std::mutex> held(mu_);
    released_ = true;
    cv_.notify_all();
  }
  void waitCalls(int n) {
    std::unique_lock<std::mutex> held(mu_);
    EXPECT_TRUE(cv_.wait_for(held, std::chrono::seconds(20), [&] { return calls_ >= n; }));
  }
  int calls() {
    std::lock_guard<std::mutex> held(mu_);
    return calls_;
  }
  std::vector<Entry> entries() {
    std::lock_guard<std::mutex> held(mu_);
    return entries_;
  }
  Error fail_;
  std::string response_;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = true;
  int calls_ = 0;
  std::vector<Entry> entries_;
};

sv1::ForwardRequest beginFrame(uint64_t id, const std::string& host, const std::string& method,
                               const std::string& path, const std::string& query = "") {
  sv1::ForwardRequest f;
  auto* b = f.mutable_begin();
  b->set_id(id);
  b->set_hostname(host);
  b->set_method(method);
  b->set_path(path);
  b->set_query(query);
  b->set_route(sv1::ForwardRequest::SOURCE);
  return f;
}

sv1::ForwardRequest endFrame(uint64_t id) {
  sv1::ForwardRequest f;
  f.mutable_end()->set_id(id);
  return f;
}

sv1::ForwardRequest bodyFrame(uint64_t id, std::string chunk) {
  sv1::ForwardRequest f;
  f.mutable_body()->set_id(id);
  f.mutable_body()->set_chunk(std::move(chunk));
  return f;
}

std::vector<Frame> framesOf(const std::vector<Frame>& frames, uint64_t id) {
  std::vector<Frame> out;
  for (const Frame& f : frames)
    if ((f.has_begin() && f.begin().id() == id) || (f.has_body() && f.body().id() == id) ||
        (f.has_end() && f.end().id() == id))
      out.push_back(f);
  return out;
}

std::string header(const Frame::Begin& b, const std::string& name) {
  for (const auto& h : b.headers())
    if (h.name() == name) return h.value();
  return "";
}

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GateConfig cfg;
    cfg.session = {"g1", "S1", "instances/g1/sessions/S1", "https://github.com/acme/web", "", {}};
    cfg.clock = clock_;
    cfg.record = &recorder_;
    gate_ = NewGate(cfg);
    gate_->SetAsker(asker_);
    Entry github;
    github.hostname = kGitHubHostname;
    github.repo = {"acme", "web"};
    Entry registry;
    registry.hostname = registry_;
    client_ = NewClient(sink_.send(), &fwd_, gate_, {github, registry});
  }
  void TearDown() override { client_->Close(); }

  void handle(const sv1::ForwardRequest& f) { client_->Handle(Context::Background(), f); }
  // A bodiless request: its Begin and its End.
  void request(uint64_t id, const std::string& host, const std::string& method, const std::string& path,
               const std::string& query = "") {
    handle(beginFrame(id, host, method, path, query));
    handle(endFrame(id));
  }
  void approveRegistry() {
    WithSpec spec;
    spec.hosts = {registry_};
    gate_->ApproveWithSpec(spec, false);
  }

  const std::string registry_ = Catalog::Default().RegistryHostname();
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::shared_ptr<QueueAsker> asker_ = std::make_shared<QueueAsker>();
  OkRecorder recorder_;
  std::shared_ptr<Gate> gate_;
  Sink sink_;
  HeldForwarder fwd_;
  std::unique_ptr<Client> client_;
};

TEST_F(ClientTest, DuplicateIdIsRefusedWhileTheFirstIsAnswered) {
  approveRegistry();
  fwd_.hold();
  handle(beginFrame(7, registry_, "POST", "/v2/x/blobs/uploads/"));
  handle(bodyFrame(7, "abc"));
  handle(endFrame(7));
  fwd_.waitCalls(1);
  handle(beginFrame(7, registry_, "GET", "/v2/"));
  auto frames = sink_.waitEnds(1);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].end().error(), "laptop: duplicate request id");
  handle(bodyFrame(7, "def"));  // dropped: the body ended
  fwd_.release();
  frames = framesOf(sink_.waitEnds(2), 7);
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[1].begin().status(), 200);
  EXPECT_EQ(header(frames[1].begin(), "Content-Type"), "text/plain");
  EXPECT_EQ(header(frames[1].begin(), "Www-Authenticate"), "") << "challenges are not relayed";
  EXPECT_EQ(header(frames[1].begin(), "Connection"), "") << "hop-by-hop headers are not relayed";
  EXPECT_EQ(frames[2].body().chunk(), "got abc");
  EXPECT_EQ(frames[3].end().error(), "");
}

TEST_F(ClientTest, ThirtyThreeRequestsUnderOnePromptHoldTwoSlots) {
  fwd_.hold();
  for (uint64_t id = 1; id <= 33; ++id) request(id, registry_, "GET", "/v2/");
  PromptPtr p = asker_->WaitFor(1);
  ASSERT_TRUE(eventually([&] { return p->Waiting() == 33; }));
  EXPECT_TRUE(sink_.frames().empty()) << "every request was admitted";
  ASSERT_TRUE(p->Answer(kYesRemember));
  // 30 free slots for the 31 members that do not inherit the group's.
  fwd_.waitCalls(32);
  auto frames = sink_.waitEnds(1);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].begin().status(), 503);
  EXPECT_EQ(header(frames[0].begin(), "Retry-After"), "1");
  EXPECT_EQ(frames[1].body().chunk(), "laptop: too many requests in flight; retry shortly\n");
  fwd_.release();
  sink_.waitEnds(33);
  EXPECT_EQ(fwd_.calls(), 32);
  EXPECT_EQ(asker_->count(), 1u);
}

TEST_F(ClientTest, BodiesPastTheirLimitsEndWithoutAnAnswer) {
  const std::string mib4(kMaxUnreadBody, 'x');
  // Four bodies of 4 MiB fill the 16 MiB budget exactly while the prompt is
  // open; one byte more breaks a limit: the budget for a fifth body, the
  // 4 MiB for one of the four.
  for (uint64_t id = 1; id <= 5; ++id) handle(beginFrame(id, registry_, "PUT", "/v2/x/blobs/uploads/1"));
  for (uint64_t id = 1; id <= 4; ++id) handle(bodyFrame(id, mib4));
  // The budget first: an ended request gives its bytes back.
  handle(bodyFrame(5, "y"));
  handle(bodyFrame(1, "y"));
  auto frames = sink_.waitEnds(2);
  ASSERT_EQ(frames.size(), 2u) << "no Begin";
  std::map<uint64_t, std::string> ends;
  for (const Frame& f : frames) ends[f.end().id()] = f.end().error();
  EXPECT_EQ(ends[1], "laptop: request body too large");
  EXPECT_EQ(ends[5], "laptop: too many request bodies buffered at once; retry shortly");
  client_->Close();
  EXPECT_EQ(sink_.frames().size(), 2u);
}

TEST_F(ClientTest, OrgConsentAnswersWithOutcomesOnly) {
  auto org = [&](uint64_t id, const std::string& repo) {
    auto f = beginFrame(id, kGitHubHostname, "GET", "/" + repo + ".git/info/refs", "service=git-upload-pack");
    f.mutable_begin()->set_route(sv1::ForwardRequest::ORG_CONSENT);
    f.mutable_begin()->set_org_app_installed(true);
    handle(f);
    handle(endFrame(id));
  };
  org(1, "acme/tools");
  ASSERT_TRUE(asker_->WaitFor(1)->Answer(kYesRemember));
  auto frames = sink_.waitEnds(1);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].end().outcome(), Frame::End::CONSENTED);

  org(2, "acme/other");
  ASSERT_TRUE(asker_->WaitFor(2)->Answer(kNo));
  frames = framesOf(sink_.waitEnds(2), 2);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].begin().status(), 403);
  EXPECT_EQ(frames[1].body().chunk(),
            "the session owner declined fetch of acme/other for the org App on the attached laptop. Owner, to allow "
            "it: zolva develop S1 --with github:acme/other\n");
  EXPECT_EQ(frames[2].end().outcome(), Frame::End::DECLINED);
  EXPECT_EQ(fwd_.calls(), 0);
}

TEST_F(ClientTest, CloseWhileARequestWaitsSendsNothing) {
  request(1, registry_, "GET", "/v2/");
  PromptPtr p = asker_->WaitFor(1);
  client_->Close();
  EXPECT_TRUE(sink_.frames().empty());
  EXPECT_TRUE(p->Withdrawn());
  handle(beginFrame(2, registry_, "GET", "/v2/"));
  EXPECT_TRUE(sink_.frames().empty()) << "a closed client drops every Begin";
}

// The receiving task carries every frame of the stream: it never waits on
// the writer. With one early answer stuck in the send and 64 queued, the
// rest are dropped, and the frames of a running request still get through.
TEST_F(ClientTest, HandleNeverWaitsAndDropsEarlyAnswersPastSixtyFour) {
  approveRegistry();
  handle(beginFrame(1000, registry_, "POST", "/v2/x/blobs/uploads/"));
  sink_.hold();
  handle(beginFrame(1, "elsewhere", "GET", "/"));
  ASSERT_TRUE(sink_.waitSending());
  std::atomic<int> handled{0};
  std::thread reader([&] {
    for (uint64_t id = 2; id <= 200; ++id) {
      handle(beginFrame(id, "elsewhere", "GET", "/"));
      ++handled;
    }
    handle(bodyFrame(1000, "still read"));
    handle(endFrame(1000));
    ++handled;
  });
  // A Handle that waited for room would hang here with the writer stuck.
  const bool neverWaited = eventually([&] { return handled == 200; });
  const int handledHeld = handled;
  sink_.open();
  reader.join();
  ASSERT_TRUE(neverWaited) << handledHeld << " frames handled while the writer was stuck";
  auto frames = sink_.waitEnds(66);
  std::vector<uint64_t> early;
  for (const Frame& f : frames) {
    if (!f.has_end() || f.end().id() == 1000) continue;
    early.push_back(f.end().id());
    EXPECT_EQ(f.end().error(), "laptop: hostname not served by this attach");
  }
  std::vector<uint64_t> first65(65);
  std::iota(first65.begin(), first65.end(), 1);
  EXPECT_EQ(early, first65) << "the stuck one and the 64 queued, in order";
  EXPECT_EQ(framesOf(frames, 1000)[1].body().chunk(), "got still read");

  handle(beginFrame(201, "elsewhere", "GET", "/"));
  EXPECT_EQ(sink_.waitEnds(67).back().end().id(), 201u) << "the queue takes answers again once drained";
}

TEST_F(ClientTest, LocalAnswersAndNarrowedEntries) {
  approveRegistry();
  WithSpec spec;
  spec.github = {*ParseBinding("acme/tools")};
  gate_->ApproveWithSpec(spec, false);
  request(1, kGitHubHostname, "GET", "/acme/web/pulls");
  request(2, kGitHubHostname, "GET", "/acme/tools.git/info/refs", "service=git-upload-pack");
  auto frames = sink_.waitEnds(2);
  auto refused = framesOf(frames, 1);
  ASSERT_EQ(refused.size(), 3u);
  EXPECT_EQ(refused[0].begin().status(), 403);
  EXPECT_EQ(header(refused[0].begin(), "Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(refused[1].body().chunk(), "laptop: not a request the github endpoint serves\n");
  ASSERT_EQ(fwd_.entries().size(), 1u);
  const Entry narrowed = fwd_.entries()[0];
  ASSERT_EQ(narrowed.bindings.size(), 1u);
  EXPECT_EQ(narrowed.bindings[0].String(), "acme/tools");

  fwd_.fail_ = Wrap(ErrHelperFailed(), "helper exited 1");
  request(3, registry_, "GET", "/v2/");
  frames = framesOf(sink_.waitEnds(3), 3);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].end().error(), "laptop: credential helper failed");

  Sink bare;
  Entry registry;
  registry.hostname = registry_;
  auto noGate = NewClient(bare.send(), &fwd_, nullptr, {registry});
  noGate->Handle(Context::Background(), beginFrame(1, registry_, "GET", "/v2/"));
  EXPECT_EQ(bare.waitEnds(1)[1].body().chunk(), "laptop: no gate decides for this attach; nothing is served\n");
  noGate->Close();
}

}  // namespace
}  // namespace zolva::forwarding
