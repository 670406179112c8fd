// Credential prompts: the consent gate asks through the attach's prompt
// queue, the screen shows each question as a page and answers it with one key.
#include "develop/attach/prompt.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "capture.h"
#include "develop/attach/screen.h"
#include "develop/client/client.h"
#include "sandbox/runtime/session/v1/session.pb.h"
#include "tests/develop/forwarding/gate_fixture.h"
#include "tests/fake/sessions/sessions_fake.h"
#include "tests/fake/sessions/sessions_server.h"

namespace zolva::develop::attach {
namespace {

using namespace std::chrono_literals;
using forwarding::testing::githubKey;
namespace fw = zolva::forwarding;

constexpr char kSessionName[] = "instances/g1/sessions/S1";

// Wires a real gate, prompt queue and screen together, with a fake session server behind the
// recorder and a pipe in place of the keyboard. A test starts a decision on one thread, shows the
// prompt on a second, and types into the pipe from its own.
class PromptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sv1::Session s;
    s.set_name(kSessionName);
    s.set_short_id("S1");
    s.set_owner("identities/me");
    s.set_phase(sv1::IDLE);
    s.mutable_source()->set_repository("https://github.com/acme/web");
    fake_.SetCaller("identities/me");
    fake_.Put(s);
    server_ = std::make_unique<fake::sessions::SessionsServer>(&fake_);
    ASSERT_TRUE(server_->Start().ok());
    auto conn = develop::Dial(Context::Background(), "http://" + server_->address(), nullptr);
    ASSERT_TRUE(conn.ok());
    client_ = develop::NewClient(*conn, "g1");
    recorder_ = client_->Recorder(kSessionName);
    fw::GateConfig cfg;
    cfg.session = {"g1", "S1", kSessionName, "https://github.com/acme/web", "", {}};
    // The config takes the recorder as a bare pointer, so recorder_ stays a member and lives as
    // long as the gate may record.
    cfg.record = recorder_.get();
    cfg.clock = clock_;
    gate_ = fw::NewGate(cfg);
    queue_ = std::make_shared<PromptQueue>();
    ASSERT_EQ(::pipe(in_), 0);
    pump_ = std::make_unique<StdinPump>(in_[0], nullptr);
    pump_->start();
    // The wake holds a bare pointer to the pump while the queue is shared with the gate, so no
    // prompt may be queued once pump_ is reset.
    queue_->setWake([p = pump_.get()] { p->wake(); });
    gate_->SetAsker(queue_);
    gen_ = gate_->openGeneration();
    Screen::Config c;
    c.name = kSessionName;
    c.out = &out_;
    c.size = &ws_;
    c.session = s;
    c.prompts = queue_.get();
    screen_ = std::make_unique<Screen>(std::move(c));
  }
  // The order matters: the gate loses its asker and finishes its work while the pump and the
  // server still exist. The write end closes before the pump is destroyed, so a pending read sees
  // end of file, and the read end closes only after the pump is gone.
  void TearDown() override {
    gate_->SetAsker(nullptr);
    gate_->Wait();
    ::close(in_[1]);
    pump_.reset();
    ::close(in_[0]);
    server_->Shutdown();
  }
  // Runs on a thread of its own because the decision waits for the prompt's answer. A future from
  // std::async joins in its destructor, so a test has to answer or cancel each prompt it causes.
  std::future<fw::Decision> fetch(const std::string& repo, Context ctx = Context::Background()) {
    return std::async(std::launch::async, [this, repo, ctx] {
      return gate_->decide(ctx, gen_, sv1::ForwardRequest::SOURCE, githubKey(repo, fw::kOpFetch));
    });
  }
  // The result is false when the session simply comes back after the prompts, and true when a
  // paste refused them.
  std::future<bool> show() {
    return std::async(std::launch::async, [this] { return screen_->showPrompts(Context::Background(), *pump_); });
  }
  void type(std::string_view s) { ASSERT_EQ(::write(in_[1], s.data(), s.size()), ssize_t(s.size())); }
  // Polls for up to about 5 seconds (500 times 10 ms). It searches everything captured since the
  // last clear, so text of an earlier page matches too.
  bool shows(const std::string& text) {
    for (int i = 0; i < 500; ++i) {
      if (out_.get().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  // Waits for the decision thread to reach the queue, so that show() has a prompt to find. One
  // waiting prompt is enough, so it can't tell whether a second has joined.
  bool queued() {
    for (int i = 0; i < 500; ++i) {
      if (queue_->waiting()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  std::shared_ptr<fw::testing::ManualClock> clock_ = std::make_shared<fw::testing::ManualClock>();
  fake::sessions::SessionsFake fake_;
  std::unique_ptr<fake::sessions::SessionsServer> server_;
  std::shared_ptr<const develop::Client> client_;
  std::unique_ptr<fw::Recorder> recorder_;
  std::shared_ptr<fw::Gate> gate_;
  std::shared_ptr<PromptQueue> queue_;
  uint64_t gen_ = 0;
  int in_[2] = {-1, -1};
  std::unique_ptr<StdinPump> pump_;
  testing::Capture out_;
  Winsize ws_{24, 80, nullptr};
  std::unique_ptr<Screen> screen_;
};

TEST_F(PromptTest, AnUncoveredFetchIsAskedAndYRemembersIt) {
  auto decided = fetch("acme/tools");
  ASSERT_TRUE(queued());
  auto shown = show();
  ASSERT_TRUE(shows("Credential request"));
  EXPECT_TRUE(shows("The session wants to fetch acme/tools with your GitHub credential."));
  EXPECT_TRUE(shows("[y] yes, and remember for this repository"));
  EXPECT_TRUE(shows("[n] no (Enter)"));
  EXPECT_TRUE(shows("zolva is asking"));
  type("Y");  // capital letters are not answers
  // The pause gives the Y time to be read by itself, apart from the y that follows.
  std::this_thread::sleep_for(50ms);
  type("y");
  EXPECT_FALSE(shown.get());
  EXPECT_TRUE(decided.get().allowed);
  EXPECT_FALSE(screen_->open) << "the session comes back after the last prompt";
  // y answers 2: remembered for the repository, recorded on the session.
  gate_->Wait();
  auto writes = fake_.Requests<sv1::SetEndpointConsentRequest>("SetEndpointConsent");
  ASSERT_EQ(writes.size(), 1u);
  ASSERT_EQ(writes[0].upsert_bindings_size(), 1);
  EXPECT_EQ(writes[0].upsert_bindings(0).scope(), "acme/tools");
}

// The prompt reads its keys in whatever keyboard mode the session left the
// terminal in: Esc says no, a letter answers.
TEST_F(PromptTest, EscSaysNoAndALetterAnswersInEveryKeyboardMode) {
  // In the kitty forms the first number is the key code, 27 for Esc and 121 for y, and the :3
  // after the modifier marks the key's release. In the modifyOtherKeys form 5 is 1 plus 4 for
  // Ctrl, and 99 is c.
  struct Case {
    const char* mode;
    std::string key;
    bool allowed;
  } cases[] = {
      {"legacy Esc", "\x1b", false},
      {"kitty Esc", "\x1b[27u", false},
      {"kitty Esc with its event", "\x1b[27;1:1u\x1b[27;1:3u", false},
      {"kitty y with its text", "\x1b[121;;121u\x1b[121;1:3u", true},
      {"modifyOtherKeys Ctrl+C", "\x1b[27;5;99~", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // Each case asks for a repository of its own, acme/mode-1 to acme/mode-5, because the y in the
    // fourth is remembered and would cover a repeated name.
    auto decided = fetch("acme/mode-" + std::to_string(++n));
    ASSERT_TRUE(queued());
    auto shown = show();
    ASSERT_TRUE(shows("Credential request"));
    type(c.key);
    ASSERT_EQ(shown.wait_for(10s), std::future_status::ready) << "the prompt is still up";
    EXPECT_FALSE(shown.get());
    EXPECT_EQ(decided.get().allowed, c.allowed);
    // Without this the next round would find the old page's heading and type before its own prompt
    // is up.
    out_.clear();
  }
}

TEST_F(PromptTest, APasteAnswersNoToItAndToEveryQueuedPrompt) {
  auto first = fetch("acme/one");
  auto second = fetch("acme/two");
  ASSERT_TRUE(queued());
  std::this_thread::sleep_for(100ms);  // the second joins the queue
  auto shown = show();
  ASSERT_TRUE(shows("Credential request"));
  // The y sits between the bracketed paste markers, so it is text and not a key press. Nothing
  // else is typed, so this one paste has to settle both prompts.
  type("\x1b[200~y\x1b[201~");
  EXPECT_TRUE(shown.get());
  EXPECT_FALSE(first.get().allowed);
  EXPECT_FALSE(second.get().allowed);
}

TEST_F(PromptTest, APromptResolvedElsewhereGoesAway) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  auto decided = fetch("acme/gone", ctx);
  ASSERT_TRUE(queued());
  auto shown = show();
  ASSERT_TRUE(shows("Credential request"));
  cancel();  // the forwarded request went away
  ASSERT_TRUE(shows("The request went away; nothing was allowed or recorded."));
  // By now the decision is made, so this key only dismisses the notice and lets showPrompts
  // return.
  type("x");
  EXPECT_FALSE(shown.get());
  EXPECT_FALSE(decided.get().allowed);
}

}  // namespace
}  // namespace zolva::develop::attach
