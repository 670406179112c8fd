// An attach run against the Sessions fake on 127.0.0.1: the attacher built
// as the develop commands build it, standard input a pipe the test types
// into, the output captured, and sleeps recorded (and slept only when a
// test asks).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture.h"
#include "develop/attach/attach.h"
#include "develop/client/client.h"
#include "platform/sandbox/sessions.h"
#include "sandbox/runtime/session/v1/session.pb.h"
#include "tests/fake/sessions/guest.h"
#include "tests/fake/sessions/sessions_fake.h"
#include "tests/fake/sessions/sessions_server.h"

namespace zolva::develop::attach::testing {

namespace fs = zolva::fake::sessions;

// SetUp stores the session under this name and start() looks it up by the same one; its instance
// part matches the "g1" the client is made with.
inline constexpr char kName[] = "instances/g1/sessions/abcdefghijk";

// The session's side played by the test: a preface on every open, and a
// record of every request.
class ScriptedGuest final : public fs::AttachGuest {
 public:
  explicit ScriptedGuest(fs::SessionsFake* fake) : fake_(fake) {}
  // Each open is answered with incarnation 7 from offset 0, so a reconnecting attacher meets the
  // same incarnation again. The lock is held across PushTo and is not recursive.
  void Opened(int stream, const sv1::AttachRequest&) override {
    std::lock_guard<std::mutex> l(mu);
    opens.push_back(stream);
    sv1::AttachResponse p;
    p.mutable_preface()->set_incarnation(7);
    p.mutable_preface()->set_start(0);
    fake_->PushTo(stream, p);
  }
  // Only stdin bytes are kept, joined across streams into one string; input sent again after a
  // reopen therefore shows up twice.
  void Request(int, const sv1::AttachRequest& r) override {
    std::lock_guard<std::mutex> l(mu);
    if (r.has_stdin()) stdin += r.stdin();
  }
  size_t openCount() {
    std::lock_guard<std::mutex> l(mu);
    return opens.size();
  }
  std::string typed() {
    std::lock_guard<std::mutex> l(mu);
    return stdin;
  }
  // Guards opens and stdin; a test that reads them directly while a run goes on must hold it, or
  // use the accessors above.
  std::mutex mu;
  std::vector<int> opens;
  std::string stdin;

 private:
  fs::SessionsFake* fake_;
};

// A test picks a guest with scripted() or shell(), builds the attacher with attacher(), then calls
// start(), which runs it on another thread while the test types and polls.
class RunFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<fs::SessionsServer>(&fake_);
    ASSERT_TRUE(server_->Start().ok());
    auto conn = develop::Dial(Context::Background(), "http://" + server_->address(), nullptr);
    ASSERT_TRUE(conn.ok()) << conn.error().Message();
    client_ = NewClient(*conn, "g1");
    ASSERT_EQ(::pipe(in_), 0);
    session_.set_name(kName);
    session_.set_display_name("app");
    session_.set_phase(sv1::IDLE);
    session_.set_idle(sv1::PARK_WHEN_IDLE);
    session_.set_owner("identities/me");
    fake_.Put(session_);
  }
  // Closing the write end first gives a reader end of input. The fake lets go of its guest before
  // the server shuts down, and the guests are destroyed only after that, so the fake never points
  // at a destroyed one here.
  void TearDown() override {
    if (in_[1] >= 0) ::close(in_[1]);
    ::close(in_[0]);
    attacher_.reset();
    fake_.SetGuest(nullptr);
    server_->Shutdown();
    scripted_.reset();
    shell_.reset();
  }

  ScriptedGuest& scripted() {
    scripted_ = std::make_unique<ScriptedGuest>(&fake_);
    fake_.SetGuest(scripted_.get());
    return *scripted_;
  }
  fs::ShellGuest& shell(fs::ShellGuest::Options o = {}) {
    shell_ = std::make_unique<fs::ShellGuest>(&fake_, std::move(o));
    fake_.SetGuest(shell_.get());
    return *shell_;
  }

  // Sessions and Sleep are replaced whatever the caller passed; the other options stay as given.
  // Sleep returns OK at once by default, so back-off costs a test no time but can still be read
  // from sleeps().
  GRPCAttacher& attacher(Options o = {}) {
    o.Sessions = &client_->sessions();
    o.Sleep = [this](const Context&, Duration d) {
      std::lock_guard<std::mutex> l(mu_);
      sleeps_.push_back(d);
      if (sleepForReal_) std::this_thread::sleep_for(d);
      return OkStatus();
    };
    attacher_ = std::make_unique<GRPCAttacher>(std::move(o));
    return *attacher_;
  }

  // Needs attacher() to have been called. The future comes from std::async, so its destructor
  // blocks until the run ends: a test has to bring the run to an end before letting go of it.
  std::future<Status> start() {
    return std::async(std::launch::async, [this] {
      auto s = fake_.Find(kName);
      return attacher_->AttachFrom(Context::Background(), *s, 24, 80, in_[0], out_, err_, nullptr);
    });
  }

  void type(std::string_view s) { ASSERT_EQ(::write(in_[1], s.data(), s.size()), ssize_t(s.size())); }

  // Gives up without failing after about ms milliseconds, 1000 polls of 10 ms by default, so the
  // caller must still assert the condition.
  static void waitFor(const std::function<bool()>& done, int ms = 10000) {
    for (int i = 0; i < ms / 10 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  std::vector<Duration> sleeps() {
    std::lock_guard<std::mutex> l(mu_);
    return sleeps_;
  }

  // Parses the request bytes the fake recorded back into messages, one for each call.
  std::vector<sv1::HeartbeatSessionRequest> heartbeats() {
    std::vector<sv1::HeartbeatSessionRequest> out;
    for (const auto& c : fake_.Calls("HeartbeatSession")) {
      sv1::HeartbeatSessionRequest r;
      r.ParseFromString(c.request_bytes);
      out.push_back(r);
    }
    return out;
  }

  // Declared first and so destroyed last, after the server and guests that were given its address.
  fs::SessionsFake fake_;
  std::unique_ptr<fs::SessionsServer> server_;
  std::unique_ptr<ScriptedGuest> scripted_;
  std::unique_ptr<fs::ShellGuest> shell_;
  std::shared_ptr<const Client> client_;
  std::unique_ptr<GRPCAttacher> attacher_;
  sv1::Session session_;
  // The -1 marks an end that is not open, which TearDown checks before closing the write end.
  int in_[2] = {-1, -1};
  Capture out_, err_;
  // Guards sleeps_, which the run's thread appends to while the test reads it.
  std::mutex mu_;
  std::vector<Duration> sleeps_;
  // The back-off sleeps as it would for the user.
  bool sleepForReal_ = false;
};

}  // namespace zolva::develop::attach::testing
