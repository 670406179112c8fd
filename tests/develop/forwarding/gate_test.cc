// The consent gate's decisions and prompts, on a manual clock with a queue
// asker; answers are recorded on a session of the Sessions fake through the
// session client's recorder.
#include "develop/forwarding/gate.h"

#include <future>

#include <gtest/gtest.h>

#include "develop/client/client.h"
#include "gate_fixture.h"
#include "sandbox/runtime/session/v1/session.pb.h"
#include "tests/fake/sessions/sessions_fake.h"
#include "tests/fake/sessions/sessions_server.h"

namespace zolva::forwarding {
namespace {

using namespace testing;  // NOLINT: the fixture's helpers
namespace sv1 = ::zolvane::sandbox::runtime::session::v1;

constexpr char kOwnRepo[] = "https://github.com/acme/web";

class GateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sv1::Session s;
    s.set_name(kSessionName);
    s.set_short_id("S1");
    s.set_owner("identities/me");
    s.set_phase(sv1::IDLE);
    s.mutable_source()->set_repository(kOwnRepo);
    fake_.SetCaller("identities/me");
    fake_.Put(s);
    server_ = std::make_unique<fake::sessions::SessionsServer>(&fake_);
    ASSERT_TRUE(server_->Start().ok());
    auto conn = develop::Dial(Context::Background(), "http://" + server_->address(), nullptr);
    ASSERT_TRUE(conn.ok()) << conn.error().Message();
    client_ = develop::NewClient(*conn, "g1");
    recorder_ = client_->Recorder(kSessionName);
    store_ = std::make_unique<Approvals>(dir_.path() + "/approvals.json", nullptr,
                                         [this] { return clock_->NowNanos(); });
  }
  void TearDown() override {
    if (gate_) gate_->Wait();
    gate_.reset();
    server_->Shutdown();
  }

  Gate& gate(bool withStore = true) {
    GateConfig cfg;
    cfg.session = {"g1", "S1", kSessionName, kOwnRepo, "", {}};
    cfg.approvals = withStore ? store_.get() : nullptr;
    cfg.record = recorder_.get();
    cfg.narrate = narrations_.narrator();
    cfg.clock = clock_;
    gate_ = NewGate(cfg);
    gate_->SetAsker(asker_);
    gen_ = gate_->openGeneration();
    return *gate_;
  }

  std::future<Decision> ask(const GateKey& key, Context ctx = Context::Background()) {
    return std::async(std::launch::async,
                      [this, key, ctx] { return gate_->decide(ctx, gen_, sv1::ForwardRequest::SOURCE, key); });
  }

  std::vector<sv1::SetEndpointConsentRequest> consentWrites() {
    return fake_.Requests<sv1::SetEndpointConsentRequest>("SetEndpointConsent");
  }

  ScratchDir dir_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::shared_ptr<QueueAsker> asker_ = std::make_shared<QueueAsker>();
  Narrations narrations_;
  fake::sessions::SessionsFake fake_;
  std::unique_ptr<fake::sessions::SessionsServer> server_;
  std::shared_ptr<const develop::Client> client_;
  std::unique_ptr<Recorder> recorder_;
  std::unique_ptr<Approvals> store_;
  std::shared_ptr<Gate> gate_;
  uint64_t gen_ = 0;
};

TEST_F(GateTest, RequestsForOneKeyShareOnePromptAndItsAnswer) {
  gate();
  const GateKey key = githubKey("acme/tools", kOpFetch);
  auto first = ask(key);
  PromptPtr p = asker_->WaitFor(1);
  auto second = ask(key);
  // The second joins without a question of its own.
  ASSERT_TRUE(eventually([&] { return p->Waiting() == 2; }));
  EXPECT_EQ(p->URL, "https://github.com/acme/tools");
  EXPECT_FALSE(p->Own);
  EXPECT_EQ(p->SessionRepo, "acme/web");
  EXPECT_FALSE(p->Answer(kYesSession)) << "p is not offered on a fetch prompt";
  // Enter, Escape, Ctrl-C and line feed say no; an unknown key says nothing.
  for (unsigned char k : {13, 10, 27, 3}) EXPECT_EQ(p->ChoiceFor(k), std::make_pair(kNo, true));
  EXPECT_EQ(p->ChoiceFor('q'), std::make_pair(kNo, false));
  EXPECT_TRUE(p->Answer(kYesRemember));
  EXPECT_TRUE(first.get().allowed);
  EXPECT_TRUE(second.get().allowed);
  EXPECT_EQ(asker_->count(), 1u);
  EXPECT_FALSE(p->Answer(kNo)) << "a resolved prompt is not answered again";
  // A durable allow of fetch, recorded as fetch only.
  gate_->Wait();
  auto writes = consentWrites();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].via(), sv1::ConsentChange::PROMPT);
  ASSERT_EQ(writes[0].upsert_bindings_size(), 1);
  EXPECT_EQ(writes[0].upsert_bindings(0).scope(), "acme/tools");
  EXPECT_TRUE(writes[0].upsert_bindings(0).fetch());
  EXPECT_FALSE(writes[0].upsert_bindings(0).push());
  auto entries = store_->Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].binding, "acme/tools");
  EXPECT_EQ(entries[0].session, "");
}

TEST_F(GateTest, TooManyOpenQuestionsRefuseANewKeyButNotAnOpenOne) {
  gate();
  std::vector<std::future<Decision>> open;
  for (int i = 0; i < kMaxOpenPrompts; ++i) {
    open.push_back(ask(githubKey("acme/r" + std::to_string(i), kOpFetch)));
    asker_->WaitFor(i + 1);
  }
  const GateKey ninth = githubKey("acme/ninth", kOpFetch);
  const std::string tooMany =
      "the owner's laptop is refusing credential requests for a moment (too many asks); retry shortly (session S1)";
  EXPECT_EQ(gate_->decide(Context::Background(), gen_, sv1::ForwardRequest::SOURCE, ninth).message, tooMany);
  EXPECT_EQ(gate_->decide(Context::Background(), gen_, sv1::ForwardRequest::SOURCE, ninth).message, tooMany);
  auto joined = ask(githubKey("acme/r0", kOpFetch));
  ASSERT_TRUE(asker_->WaitFor(1)->Answer(kYesRemember));
  EXPECT_TRUE(joined.get().allowed);
  EXPECT_EQ(narrations_.lines(),
            std::vector<std::string>{"zolva: refused github fetch of acme/ninth (too many credential prompts at once; "
                                     "allow it with: zolva develop S1 --with github:acme/ninth)"});
  gate_->closeGeneration(gen_);
  for (auto& f : open) f.get();
}

TEST_F(GateTest, TenQuestionsInAMinuteRefuseTheNextUntilTheFirstAges) {
  gate();
  for (int i = 0; i < kMaxAsksPerWindow; ++i) {
    auto f = ask(useKey("h" + std::to_string(i)));
    ASSERT_TRUE(asker_->WaitFor(i + 1)->Answer(kNo));
    f.get();
    clock_->Advance(std::chrono::seconds(1));
  }
  EXPECT_NE(gate_->decide(Context::Background(), gen_, sv1::ForwardRequest::SOURCE, useKey("late")).message.find(
                "too many asks"),
            std::string::npos);
  clock_->Advance(std::chrono::seconds(51));  // the first question is now 60 s old
  auto f = ask(useKey("late"));
  ASSERT_TRUE(asker_->WaitFor(kMaxAsksPerWindow + 1)->Answer(kNo));
  f.get();
}

TEST_F(GateTest, NoRefusesForThirtySecondsThenAsksAgain) {
  gate();
  const GateKey key = githubKey("acme/tools", kOpFetch);
  auto a = ask(key);
  auto b = ask(key);
  PromptPtr p = asker_->WaitFor(1);
  ASSERT_TRUE(eventually([&] { return p->Waiting() == 2; }));
  ASSERT_TRUE(p->Answer(kNo));
  const std::string declined =
      "the session owner declined fetch of acme/tools on the attached laptop. Owner, to allow it: zolva develop S1 "
      "--with github:acme/tools";
  EXPECT_EQ(a.get().message, declined);
  EXPECT_EQ(b.get().message, declined);
  clock_->Advance(std::chrono::seconds(29));
  Decision cooled = gate_->decide(Context::Background(), gen_, sv1::ForwardRequest::SOURCE, key);
  EXPECT_EQ(cooled.status, 403);
  EXPECT_EQ(cooled.message, declined);
  EXPECT_EQ(asker_->count(), 1u);
  clock_->Advance(std::chrono::seconds(1));
  auto again = ask(key);
  ASSERT_TRUE(asker_->WaitFor(2)->Answer(kYesRemember));
  EXPECT_TRUE(again.get().allowed);
}

TEST_F(GateTest, UnansweredForAMinuteGivesTheNoAnswerTextAndACooldown) {
  gate();
  const GateKey key = githubKey("acme/tools", kOpPush);
  auto a = ask(key);
  PromptPtr p = asker_->WaitFor(1);
  clock_->Advance(kAnswerWait);
  const std::string noAnswer =
      "the session owner did not answer the laptop's request for push to acme/tools within 60s; retry in 30s; the "
      "owner will be asked again. Owner, to allow it ahead of time: zolva develop S1 --with github:acme/tools+push";
  EXPECT_EQ(a.get().message, noAnswer);
  EXPECT_TRUE(p->Withdrawn());
  EXPECT_FALSE(p->Answer(kYesSession));
  EXPECT_EQ(gate_->decide(Context::Background(), gen_, sv1::ForwardRequest::SOURCE, key).message, noAnswer);
  EXPECT_EQ(asker_->count(), 1u);
}

TEST_F(GateTest, ALoneCancelledRequestWithdrawsItsPromptWithoutCooldown) {
  gate();
  const GateKey key = useKey("claude");
  auto [ctx, cancel] = WithCancel(Context::Background());
  auto a = ask(key, ctx);
  PromptPtr p = asker_->WaitFor(1);
  cancel();
  EXPECT_FALSE(a.get().allowed);
  EXPECT_TRUE(p->Withdrawn());
  auto b = ask(key);
  ASSERT_TRUE(asker_->WaitFor(2)->Answer(kYesRemember));
  EXPECT_TRUE(b.get().allowed);
}

TEST_F(GateTest, ClosingTheGenerationWithdrawsItsPrompts) {
  gate();
  auto a = ask(useKey("claude"));
  PromptPtr p = asker_->WaitFor(1);
  gate_->closeGeneration(gen_);
  EXPECT_NE(a.get().message.find("did not answer"), std::string::npos);
  EXPECT_TRUE(p->Withdrawn());
  EXPECT_FALSE(p->Answer(kYesRemember));
}

TEST_F(GateTest, PushAnswerIsRememberedForTheSessionAndRecordedWithPush) {
  gate();
  const GateKey key = githubKey("acme/tools", kOpPush);
  auto a = ask(key);
  PromptPtr p = asker_->WaitFor(1);
  EXPECT_EQ(p->Choices().front().label, "yes, for this session");
  EXPECT_FALSE(p->Answer(kYesRemember)) << "y is not offered on a push prompt";
  ASSERT_TRUE(p->Answer(p->ChoiceFor('p').first));
  EXPECT_TRUE(a.get().allowed);
  gate_->Wait();
  auto entries = store_->Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].binding, "acme/tools+push");
  EXPECT_EQ(entries[0].via, "prompt");
  EXPECT_EQ(entries[0].session, kSessionName);
  auto writes = consentWrites();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].via(), sv1::ConsentChange::PROMPT);
  ASSERT_EQ(writes[0].upsert_bindings_size(), 1);
  EXPECT_TRUE(writes[0].upsert_bindings(0).fetch());
  EXPECT_TRUE(writes[0].upsert_bindings(0).push());
  // Served from the remembered entry from now on, without a question.
  EXPECT_TRUE(gate_->decide(Context::Background(), gen_, sv1::ForwardRequest::SOURCE, key).allowed);
  EXPECT_EQ(asker_->count(), 1u);
  EXPECT_EQ(Gate::ServedPhrase(gate_->Served()), "github (acme/tools)");
}

TEST_F(GateTest, OwnRepositoryAnswersAreNeverRecordedAndItsDenyNamesTheWithCommand) {
  gate();
  const GateKey own = githubKey("acme/web", kOpFetch);
  auto a = ask(own);
  PromptPtr p = asker_->WaitFor(1);
  EXPECT_TRUE(p->Own);
  ASSERT_TRUE(p->Answer(kYesRemember));
  EXPECT_TRUE(a.get().allowed);
  gate_->Wait();
  EXPECT_TRUE(consentWrites().empty());
  EXPECT_EQ(store_->Entries().size(), 1u);

  ASSERT_TRUE(store_->Deny(kGitHubHostname, "acme/web", kViaMenu, {"g1", "S1", kSessionName, kOwnRepo, "", {}}).ok());
  const GateKey push = githubKey("acme/web", kOpPush);
  Decision d = gate_->decide(Context::Background(), gen_, sv1::ForwardRequest::SOURCE, push);
  EXPECT_EQ(d.message,
            "the session owner declined push to acme/web on the attached laptop. Owner, to allow it: zolva develop S1 "
            "--with github:acme/web");
  gate_->decide(Context::Background(), gen_, sv1::ForwardRequest::SOURCE, push);
  EXPECT_EQ(narrations_.lines(),
            std::vector<std::string>{"zolva: refused github push to acme/web (you declined it on this laptop; allow "
                                     "it with: zolva develop S1 --with github:acme/web)"});
}

TEST_F(GateTest, WithoutATerminalTheOwnRepositoryNamesTheSourceCommand) {
  gate(false);
  gate_->SetAsker(nullptr);
  Decision d = gate_->decide(Context::Background(), gen_, sv1::ForwardRequest::SOURCE, githubKey("acme/web", kOpPush));
  EXPECT_EQ(d.message,
            "the owner's laptop cannot ask about push to acme/web right now (no terminal to ask on). Owner: zolva "
            "develop creds S1 --source github=laptop on your laptop, or reattach with a terminal");
}

TEST_F(GateTest, OrgConsentWaitsForItsRecordingAndRefusesWhenItFails) {
  gate();
  const GateKey key = githubKey("acme/tools", kOpFetch);
  auto consent = [&] {
    return std::async(std::launch::async, [&] { return gate_->consentOrg(Context::Background(), gen_, true, key); });
  };
  auto a = consent();
  PromptPtr p = asker_->WaitFor(1);
  EXPECT_TRUE(p->Org());
  EXPECT_EQ(p->RouteHint(), "the org App serves it once you allow it");
  ASSERT_TRUE(p->Answer(kYesRemember));
  EXPECT_TRUE(a.get().first);
  auto writes = consentWrites();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].via(), sv1::ConsentChange::ORG_DIALOG);

  // A remembered org-dialog allow is recorded again at once; a refused
  // write turns it into the unrecorded refusal.
  fake_.FailWith("SetEndpointConsent", grpc::Status(grpc::StatusCode::UNAVAILABLE, "down"));
  auto b = gate_->consentOrg(Context::Background(), gen_, true, key);
  EXPECT_FALSE(b.first);
  EXPECT_EQ(b.second.message,
            "the attached laptop allowed fetch of acme/tools for the org App but could not record the session's "
            "consent; retry. Owner: zolva develop S1 --with github:acme/tools");
  EXPECT_FALSE(gate_->consentOrg(Context::Background(), gen_, false, key).first);
}

}  // namespace
}  // namespace zolva::forwarding
