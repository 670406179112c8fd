// The grant renewal loop on a simulated clock: every timer the loop sets
// moves the clock to its end at once, so hours of renewals run in
// milliseconds and each upload's time is exact.
#include "develop/attach/grants.h"

#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "develop/forwarding/gate.h"
#include "frame/logger.h"
#include "sandbox/runtime/session/v1/session.pb.h"

namespace zolva::develop::attach {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

const Time kNoon = Time(std::chrono::seconds(1797508800));  // 2026-12-17T12:00:00Z
const SeatScope kScope{{"mcp.use", "groups.list"}, {{"org1", "acme"}}};

class TestSource final : public SeatSource {
 public:
  std::function<Result<SeatGrant>(const SeatScope&)> mint;
  Result<SeatGrant> Mint(const Context&, const SeatScope& scope) override { return mint(scope); }
  Result<SeatPlan> Plan(const Context&, const sv1::Session&) override { return SeatPlan{kScope, kScope}; }
};

// One loop with a simulated clock, a scripted session and a source whose
// grants live `life`.
struct LoopFixture {
  std::mutex mu;
  Time clock = kNoon;
  Duration life = 1h;
  std::shared_ptr<forwarding::Gate> gate = forwarding::NewGate(forwarding::GateConfig{});
  std::shared_ptr<TestSource> source = std::make_shared<TestSource>();
  std::shared_ptr<Seat> seat = NewSeat(source, gate);
  GrantLoop::Record record{true, 7};
  std::vector<Time> records, mints, uploads;
  std::vector<std::string> said, tokens;
  // The session's answers to uploads, in order; past the end: none (the
  // loop waits).
  std::vector<GrantResult> answers;
  // Ends the run after this many uploads.
  size_t stopAfter = 1;
  std::function<void()> onMint;
  // Another writer changes the zolvane consent entry once a grant is up.
  int64_t revisionAfterUpload = 0;
  std::unique_ptr<GrantLoop> loop;
  Context ctx;
  CancelFunc cancel;
  int counter = 0;

  LoopFixture() {
    std::tie(ctx, cancel) = WithCancel(Context::Background());
    source->mint = [this](const SeatScope&) -> Result<SeatGrant> {
      if (onMint) onMint();
      std::lock_guard<std::mutex> l(mu);
      mints.push_back(clock);
      SeatGrant g;
      g.Token = "grant-token-" + std::to_string(++counter);
      g.Identity = "identities/delegate";
      g.Owner = {"identities/me", "me"};
      g.Expiry = clock + life;
      return g;
    };
    auto now = [this] {
      std::lock_guard<std::mutex> l(mu);
      return clock;
    };
    loop = std::make_unique<GrantLoop>(
        seat,
        [this](const sv1::AttachRequest& req) {
          std::unique_lock<std::mutex> l(mu);
          uploads.push_back(clock);
          tokens.push_back(req.grant().token());
          size_t n = uploads.size();
          if (n <= answers.size()) {
            GrantResult r = answers[n - 1];
            l.unlock();
            loop->deliver(r);
          } else {
            l.unlock();
          }
          if (n >= stopAfter) cancel();
          return OkStatus();
        },
        [this](const Context&) -> Result<GrantLoop::Record> {
          std::lock_guard<std::mutex> l(mu);
          records.push_back(clock);
          if (revisionAfterUpload && !uploads.empty()) return GrantLoop::Record{record.on, revisionAfterUpload};
          return record;
        },
        [this](const std::string& line) {
          std::lock_guard<std::mutex> l(mu);
          said.push_back(line);
        },
        now);
    loop->after = [this](Duration d) -> std::function<bool()> {
      return [this, d] {
        std::lock_guard<std::mutex> l(mu);
        clock += d;
        return true;
      };
    };
    loop->jitter = [](Duration d) { return d; };
    loop->poll = 1ms;
  }

  static GrantResult answer(GrantResult::Status status, std::string reason = "") {
    GrantResult r;
    r.set_status(status);
    r.set_reason(std::move(reason));
    return r;
  }

  void run(const Context& c) { loop->run(c); }
  void run() { run(ctx); }
};

TEST(GrantSchedule, RenewalTimesAndJitter) {
  EXPECT_EQ(renewAt(kNoon, kNoon + 1h, kNoon), 40min);
  EXPECT_EQ(renewAt(kNoon, kNoon + 12min, kNoon), 2min);
  EXPECT_EQ(renewAt(kNoon, kNoon + 5min, kNoon), 30s);
  EXPECT_EQ(renewAt(kNoon, kNoon + 1h, kNoon + 39min), 1min);

  for (int i = 0; i < 200; ++i) {
    Duration j = jitterFifth(15s);
    EXPECT_GE(j, 12s);
    EXPECT_LE(j, 18s);
  }
  EXPECT_EQ(jitterFifth(Duration::zero()), Duration::zero());
  EXPECT_EQ(jitterFifth(Duration(4)), Duration(4));
  EXPECT_EQ(jitterFifth(-1s), -1s);

  GrantResult r;
  r.set_status(GrantResult::STATUS_WRONG_SUBJECT);
  EXPECT_EQ(grantRefusal(&r), "status_wrong_subject");
  r.set_reason("  bad\x1b[31m subject\n ");
  EXPECT_EQ(grantRefusal(&r), "bad subject");
  EXPECT_EQ(grantRefusal(nullptr), "status_unspecified");
}

TEST(GrantLoopRun, AnAcceptedHourLongGrantIsRenewedFortyMinutesAfterMinting) {
  LoopFixture f;
  ASSERT_TRUE(f.seat->Approve(kScope).ok());
  f.answers = {LoopFixture::answer(GrantResult::STATUS_ACCEPTED), LoopFixture::answer(GrantResult::STATUS_ACCEPTED)};
  f.stopAfter = 2;
  f.run();
  ASSERT_EQ(f.uploads.size(), 2u);
  EXPECT_EQ(f.mints[0], kNoon);
  EXPECT_EQ(f.mints[1], kNoon + 40min);
  EXPECT_THAT(f.tokens, ElementsAre("grant-token-1", "grant-token-2"));
  EXPECT_EQ(f.loop->heldRev, 7);
  // While the renewal waited, the record was read about once a minute.
  EXPECT_GE(f.records.size(), 40u);
  EXPECT_TRUE(f.said.empty());
}

TEST(GrantLoopRun, ALaterExpiryFromTheSessionMovesTheRenewal) {
  LoopFixture f;
  ASSERT_TRUE(f.seat->Approve(kScope).ok());
  auto at = [](Time t) { return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count(); };
  GrantResult later = LoopFixture::answer(GrantResult::STATUS_ACCEPTED);
  later.mutable_expires_at()->set_seconds(at(kNoon + 2h));
  GrantResult earlier = LoopFixture::answer(GrantResult::STATUS_SUPERSEDED);
  earlier.mutable_expires_at()->set_seconds(at(kNoon + 80min + 30min));
  f.answers = {later, earlier, later};
  f.stopAfter = 3;
  f.run();
  ASSERT_EQ(f.mints.size(), 3u);
  // Two thirds of the two hours the session granted, not of the minted hour.
  EXPECT_EQ(f.mints[1], kNoon + 80min);
  // An earlier expiry than the minted one is ignored.
  EXPECT_EQ(f.mints[2], kNoon + 120min);
}

TEST(GrantLoopRun, ANewConsentRevisionWhileARenewalWaitsMintsAtOnce) {
  LoopFixture f;
  ASSERT_TRUE(f.seat->Approve(kScope).ok());
  f.answers = {LoopFixture::answer(GrantResult::STATUS_ACCEPTED), LoopFixture::answer(GrantResult::STATUS_ACCEPTED)};
  f.stopAfter = 2;
  f.revisionAfterUpload = 8;
  f.run();
  ASSERT_EQ(f.mints.size(), 2u);
  EXPECT_EQ(f.mints[1], kNoon + 1min);
  EXPECT_EQ(f.loop->heldRev, 8);
}

TEST(GrantLoopRun, NotOwnerEndsTheLoopWithItsNotice) {
  LoopFixture f;
  ASSERT_TRUE(f.seat->Approve(kScope).ok());
  f.answers = {LoopFixture::answer(GrantResult::STATUS_NOT_OWNER, "you do not own session s1")};
  f.stopAfter = 99;
  f.run();  // returns by itself
  EXPECT_EQ(f.uploads.size(), 1u);
  EXPECT_THAT(f.said, ElementsAre("zolvane: you do not own session s1; this attach uploads no grant"));
}

TEST(GrantLoopRun, ASourceOtherThanTheSeatIsToldOnceAndReadEveryMinute) {
  LoopFixture f;
  ASSERT_TRUE(f.seat->Approve(kScope).ok());
  f.record = {false, 3};
  std::thread stopper([&f] {
    for (;;) {
      {
        std::lock_guard<std::mutex> l(f.mu);
        if (f.records.size() >= 4) break;
      }
      std::this_thread::sleep_for(1ms);
    }
    f.cancel();
  });
  f.run();
  stopper.join();
  EXPECT_TRUE(f.uploads.empty());
  ASSERT_GE(f.records.size(), 4u);
  EXPECT_EQ(f.records[1] - f.records[0], 60s);
  EXPECT_EQ(f.records[2] - f.records[1], 60s);
  ASSERT_EQ(f.said.size(), 1u);
  EXPECT_THAT(f.said[0], HasSubstr("the session's zolvane credential is not set to your Zolvane identity"));
}

TEST(GrantLoopRun, RefusalsAreToldOnceUntilAGrantIsAcceptedAndTheRecoveryIsAnnounced) {
  LoopFixture f;
  ASSERT_TRUE(f.seat->Approve(kScope).ok());
  auto refused = LoopFixture::answer(GrantResult::STATUS_INVALID, "the grant's audience is wrong");
  auto accepted = LoopFixture::answer(GrantResult::STATUS_ACCEPTED);
  f.answers = {refused, refused, accepted, refused};
  f.stopAfter = 4;
  f.run();
  ASSERT_EQ(f.uploads.size(), 4u);
  // Backoff after a refusal: 15 s, then 30 s.
  EXPECT_EQ(f.mints[1] - f.mints[0], 15s);
  EXPECT_EQ(f.mints[2] - f.mints[1], 30s);
  ASSERT_EQ(f.said.size(), 3u);
  EXPECT_EQ(f.said[0], "zolvane: the session refused the delegation grant: the grant's audience is wrong");
  EXPECT_THAT(f.said[1], HasSubstr("zolvane: the session's zolva and MCP servers act as you until "));
  EXPECT_EQ(f.said[2], f.said[0]);
}

TEST(GrantLoopRun, AnApprovalWithdrawnWhileMintingUploadsNothing) {
  LoopFixture f;
  ASSERT_TRUE(f.seat->Approve(kScope).ok());
  f.onMint = [&f] {
    (void)f.seat->Withdraw();
    f.cancel();
  };
  f.run();
  EXPECT_EQ(f.mints.size(), 1u);
  EXPECT_TRUE(f.uploads.empty());
}

TEST(GrantLoopRun, ALoginFailureIsToldOnceAndRetriedWithBackoff) {
  LoopFixture f;
  ASSERT_TRUE(f.seat->Approve(kScope).ok());
  int tries = 0;
  std::vector<Time> at;
  f.source->mint = [&](const SeatScope&) -> Result<SeatGrant> {
    std::lock_guard<std::mutex> l(f.mu);
    at.push_back(f.clock);
    if (++tries == 4) f.cancel();
    return NewError("please login, `zolva auth login`");
  };
  f.run();
  ASSERT_EQ(at.size(), 4u);
  EXPECT_EQ(at[1] - at[0], 15s);
  EXPECT_EQ(at[2] - at[1], 30s);
  EXPECT_EQ(at[3] - at[2], 60s);
  ASSERT_EQ(f.said.size(), 1u);
  EXPECT_EQ(f.said[0],
            "zolvane: could not renew the session's delegation grant without a login: please login, `zolva auth "
            "login`; run `zolva auth login` in another terminal and it is retried");
}

TEST(GrantLoopRun, ADebugLevelRenewalShowsTheTokenNowhere) {
  LoopFixture f;
  ASSERT_TRUE(f.seat->Approve(kScope).ok());
  f.answers = {LoopFixture::answer(GrantResult::STATUS_ACCEPTED),
               LoopFixture::answer(GrantResult::STATUS_NOT_SHELL, "not a shell attach")};
  f.stopAfter = 99;
  std::ostringstream log;
  std::atomic<int> level{loglevel::kDebug};
  Context c = logging::WithLogger(f.ctx, logging::New(logging::NewTextHandler(&log, &level)));
  f.run(c);
  ASSERT_EQ(f.uploads.size(), 2u);
  EXPECT_THAT(log.str(), HasSubstr("grant upload refused STATUS_NOT_SHELL on a shell attach: not a shell attach"));
  for (const auto& t : f.tokens) {
    EXPECT_THAT(log.str(), Not(HasSubstr(t)));
    for (const auto& line : f.said) EXPECT_THAT(line, Not(HasSubstr(t)));
  }
}

TEST(GrantLoopRun, AResultWithNoUploadPendingIsDroppedAndAKickMakesTheLoopDue) {
  LoopFixture f;
  // Nothing approved: the loop waits; a stray result is dropped.
  f.loop->deliver(LoopFixture::answer(GrantResult::STATUS_ACCEPTED));
  f.answers = {LoopFixture::answer(GrantResult::STATUS_ACCEPTED)};
  f.stopAfter = 1;
  std::thread approver([&f] {
    std::this_thread::sleep_for(20ms);
    (void)f.seat->Approve(kScope);
  });
  f.run();
  approver.join();
  EXPECT_EQ(f.uploads.size(), 1u);
}

}  // namespace
}  // namespace zolva::develop::attach
