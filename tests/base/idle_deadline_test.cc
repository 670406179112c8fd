// The idle deadline's setting and the errors that name a quiet peer.
#include "base/idle_deadline.h"

#include <stdlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zolva::netidle {
namespace {

using std::chrono::milliseconds;

// A fraction of a second is rounded up as it is applied, so that what the
// timers wait and what the errors say are the same.
TEST(IdleDeadline, TheSettingTakesDurationsAndSecondsAndRefusesTheRestByName) {
  struct Case {
    const char* value;
    milliseconds want;  // 0: refused
  } cases[] = {{nullptr, milliseconds(60000)}, {"", milliseconds(60000)},      {"2s", milliseconds(2000)},
               {"1m30s", milliseconds(90000)}, {"250ms", milliseconds(1000)}, {"5", milliseconds(5000)},
               {"1.5s", milliseconds(2000)},   {"1m0.001s", milliseconds(61000)},
               {"25", milliseconds(25000)},    {"0", milliseconds(0)},       {"0s", milliseconds(0)},
               {"-5", milliseconds(0)},        {"-3s", milliseconds(0)},     {"abc", milliseconds(0)},
               {"5 s", milliseconds(0)},       {"99999999999999999999", milliseconds(0)}};
  for (const Case& c : cases) {
    if (c.value) {
      ::setenv(kIdleTimeoutEnv, c.value, 1);
    } else {
      ::unsetenv(kIdleTimeoutEnv);
    }
    const std::string shown = c.value ? c.value : "(unset)";
    Result<milliseconds> read = ReadIdleTimeout();
    if (c.want.count() == 0) {
      ASSERT_FALSE(read.ok()) << shown;
      EXPECT_EQ(read.error().Message(), std::string("invalid ZOLVA_NETWORK_IDLE_TIMEOUT \"") + c.value +
                                            "\": want a positive duration (90s, 1m30s, 500ms) or whole seconds");
      // Where no error can go, the default stands.
      EXPECT_EQ(IdleTimeout(), kDefaultIdleTimeout) << shown;
    } else {
      ASSERT_TRUE(read.ok()) << shown << ": " << read.error().Message();
      EXPECT_EQ(*read, c.want) << shown;
      EXPECT_EQ(IdleTimeout(), c.want) << shown;
    }
  }
  ::unsetenv(kIdleTimeoutEnv);
}

// A request that a deadline of its own ended before any answer: the peer's
// silence, in whole seconds.
TEST(IdleDeadline, ASilenceCutByADeadlineReadsInWholeSeconds) {
  EXPECT_EQ(NoAnswerWithin("h:1", std::chrono::milliseconds(29996)).Message(), "no answer from h:1 for 30 s");
  EXPECT_EQ(NoAnswerWithin("h:1", std::chrono::milliseconds(10400)).Message(), "no answer from h:1 for 10 s");
  EXPECT_EQ(NoAnswerWithin("h:1", std::chrono::milliseconds(500)).Message(), "no answer from h:1 for 0.5 s");
  EXPECT_TRUE(Is(NoAnswerWithin("h:1", std::chrono::seconds(3)), ErrNoAnswer()));
}

TEST(IdleDeadline, ErrorsNameTheHostAndMatchTheirKinds) {
  Error quiet = Stalled(HostOf("https://user:pw@127.0.0.1:5000/v2/x?y=1"), 0, -1, milliseconds(60000));
  EXPECT_EQ(quiet.Message(), "no answer from 127.0.0.1:5000 for 60 s");
  EXPECT_TRUE(Is(quiet, ErrNoAnswer()));
  EXPECT_FALSE(Is(quiet, ErrShortBody()));

  Error cut = Stalled("registry.test", 10, 1000, milliseconds(1500));
  EXPECT_EQ(cut.Message(), "short body from registry.test: 10 of 1000 bytes, then no answer for 1.5 s");
  EXPECT_TRUE(Is(cut, ErrShortBody()));
  EXPECT_TRUE(Is(cut, ErrNoAnswer()));

  Error closed = ShortBody("registry.test", 10, 1000);
  EXPECT_EQ(closed.Message(), "short body from registry.test: 10 of 1000 bytes");
  EXPECT_FALSE(Is(closed, ErrNoAnswer()));
  Error dripped = Dripped("registry.test", 3, 1000, milliseconds(2000));
  EXPECT_EQ(dripped.Message(), "short body from registry.test: 3 of 1000 bytes, then less than 1 KiB in 2 s");
  EXPECT_TRUE(Is(dripped, ErrShortBody()));
  EXPECT_TRUE(Is(dripped, ErrNoAnswer()));
  EXPECT_EQ(Dripped("h:1", 3, -1, milliseconds(2000)).Message(), "less than 1 KiB from h:1 in 2 s");
  // A whole body that then went quiet is no short body.
  EXPECT_TRUE(Is(Stalled("h", 1000, 1000, milliseconds(1000)), ErrNoAnswer()));
  EXPECT_FALSE(Is(Stalled("h", 1000, 1000, milliseconds(1000)), ErrShortBody()));
}

// Which failures judge an origin for the run: one of the origin's own (a
// certificate) at once; failures with no response (refused, unresolved,
// reset, closed) at requests' last attempts, or with no answer, only from
// kFailuresThatJudge distinct requests in a row with no answer between
// them (or the first, while the origin answered none), so one path an
// origin that answers cannot serve never judges it. A request the
// verdict kept from being sent is final and keeps the verdict's kinds, so
// no retry asks again and a run of lookups stops on it.
TEST(RunVerdict, IsTakenByTheOriginsOwnFailureOrByFailuresOfDistinctRequestsInARow) {
  const Error refused = WrapText(ErrNoResponse(), "Failed to connect to 127.0.0.1 port 9: Couldn't connect to server");
  const Error quiet = NoAnswer("127.0.0.1:8", milliseconds(60000));
  const Error own = NewError("unexpected status 400");
  const Error untrusted = WrapText(ErrUntrusted(), "SSL certificate problem: unable to get local issuer certificate");
  EXPECT_FALSE(IsFinal(refused));
  EXPECT_FALSE(JudgesTheRun(refused)) << "one request's failure judged the run";
  EXPECT_TRUE(IsFinal(quiet));
  EXPECT_FALSE(JudgesTheRun(quiet)) << "one request's silence judged the run";
  EXPECT_FALSE(JudgesTheRun(own));
  EXPECT_TRUE(JudgesTheRun(untrusted));

  // An origin that answered nothing yet: the first failure judges it.
  const std::string never = "http://127.0.0.1:10";
  EXPECT_EQ(RecordVerdict(never, "GET /a", refused, Attempt::kPassing), refused);
  EXPECT_FALSE(VerdictOn(never));
  EXPECT_TRUE(JudgesTheRun(RecordVerdict(never, "GET /a", refused, Attempt::kLast)));
  EXPECT_TRUE(VerdictOn(never));

  // One that answered requests of the run.
  const std::string dead = "http://127.0.0.1:9";
  const auto get = [&](int i) { return "GET " + dead + "/javascript/p" + std::to_string(i) + "/1.0.0"; };
  RecordAnswer(dead);
  EXPECT_EQ(RecordVerdict(dead, get(0), refused, Attempt::kPassing), refused);
  EXPECT_EQ(RecordVerdict(dead, get(0), refused, Attempt::kPassing), refused);
  EXPECT_EQ(RecordVerdict(dead, get(0), refused, Attempt::kPassing), refused);
  EXPECT_FALSE(VerdictOn(dead)) << "retried attempts judged the origin";
  EXPECT_EQ(RecordVerdict(dead, get(0), own, Attempt::kLast), own);
  // One path that fails however often it is asked is that path's.
  for (int again = 0; again < 5; ++again) EXPECT_FALSE(JudgesTheRun(RecordVerdict(dead, get(0), refused, Attempt::kLast)));
  EXPECT_FALSE(VerdictOn(dead)) << "one path judged the origin";
  // An answer between failures starts the count again.
  EXPECT_FALSE(JudgesTheRun(RecordVerdict(dead, get(1), quiet, Attempt::kPassing)));
  RecordAnswer(dead);
  EXPECT_FALSE(JudgesTheRun(RecordVerdict(dead, get(2), refused, Attempt::kLast)));
  EXPECT_FALSE(JudgesTheRun(RecordVerdict(dead, get(3), refused, Attempt::kLast)));
  EXPECT_FALSE(VerdictOn(dead));
  // The third distinct request in a row takes the verdict; later failures
  // meet it.
  const Error third = RecordVerdict(dead, get(4), refused, Attempt::kLast);
  EXPECT_TRUE(JudgesTheRun(third));
  EXPECT_TRUE(Is(third, ErrOriginFailed()) && Is(third, ErrNoResponse()));
  EXPECT_EQ(third.Message(), refused.Message());
  ASSERT_TRUE(VerdictOn(dead));
  EXPECT_TRUE(JudgesTheRun(RecordVerdict(dead, get(5), refused, Attempt::kLast)));
  RecordAnswer(dead);
  EXPECT_TRUE(VerdictOn(dead)) << "a verdict is for the run";
  // A failure of the origin's own judges it at once.
  EXPECT_EQ(RecordVerdict("https://127.0.0.1:8", get(0), untrusted, Attempt::kPassing), untrusted);
  EXPECT_TRUE(Is(VerdictOn("https://127.0.0.1:8"), ErrUntrusted()));
  EXPECT_FALSE(VerdictOn("http://127.0.0.1:7"));

  const Error skipped = NotAsked(VerdictOn("http://127.0.0.1:9"), "GET http://127.0.0.1:9/javascript/a/1.0.0");
  EXPECT_EQ(skipped.Message(),
            "GET http://127.0.0.1:9/javascript/a/1.0.0: not asked, after an earlier request: Failed to connect to "
            "127.0.0.1 port 9: Couldn't connect to server");
  EXPECT_TRUE(Is(skipped, ErrNotAsked()));
  EXPECT_TRUE(Is(skipped, ErrNoResponse()));
  EXPECT_TRUE(IsFinal(skipped));
  EXPECT_TRUE(JudgesTheRun(skipped));

  // A request turned away may stop the run before the failure that judged
  // it does: that failure, which names the service once, is reported.
  const Error judged = VerdictOn("http://127.0.0.1:9");
  EXPECT_EQ(RunStop(Error(), skipped), judged);
  EXPECT_EQ(RunStop(RunStop(Error(), skipped), refused), judged);
  EXPECT_EQ(RunStop(refused, skipped), refused);
  EXPECT_EQ(RunStop(refused, quiet), refused) << "the first failure that judged gave way";
  EXPECT_EQ(RunStop(skipped, Error()), skipped);
  // When that failure never comes back as a lookup's own (the stop
  // cancelled its lookup first), the one the turned-away request carries.
  EXPECT_EQ(RunStop(Error(), Wrap(skipped, "failed to fetch a@1.0.0")), judged);
  EXPECT_EQ(RunStop(Error(), refused), refused);
  EXPECT_EQ(RunStop(Error(), Error()), Error());
}

// The watch's windows on a clock of the test's own: silence, a drip below
// the floor and interim bytes expire a window; an answer or a floor's worth
// of bytes starts a new one; our own pauses are not counted.
TEST(IdleWatch, AWindowExpiresWithoutAnAnswerOrTheFloorsBytes) {
  using std::chrono::seconds;
  const Clock::time_point t0{};
  struct Step {
    int at;          // seconds from t0
    const char* op;  // "moved N", "answered", "pause", "resume", "expired", "alive"
    int64_t bytes = 0;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"silence", {{9, "alive"}, {10, "expired"}}},
      {"an answer starts a window", {{8, "answered"}, {17, "alive"}, {18, "expired"}}},
      {"a drip a byte every 2 s",
       {{2, "moved", 1}, {4, "moved", 1}, {6, "moved", 1}, {8, "moved", 1}, {10, "expired"}}},
      {"the floor in pieces", {{3, "moved", 600}, {6, "moved", 600}, {15, "alive"}, {16, "expired"}}},
      {"bytes start no window until the floor", {{9, "moved", kFloorBytes - 1}, {10, "expired"}}},
      {"our pause is not the peer's",
       {{4, "pause"}, {100, "alive"}, {100, "resume"}, {105, "alive"}, {106, "expired"}}},
      {"an answer while paused", {{4, "pause"}, {50, "answered"}, {60, "resume"}, {69, "alive"}, {70, "expired"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IdleWatch w(milliseconds(10000), t0);
    for (const Step& s : c.steps) {
      const Clock::time_point now = t0 + seconds(s.at);
      const std::string op = s.op;
      if (op == "moved") w.Moved(s.bytes, now);
      if (op == "answered") w.Answered(now);
      if (op == "pause") w.Pause(now);
      if (op == "resume") w.Resume(now);
      if (op == "expired") {
        EXPECT_TRUE(w.Expired(now)) << "at " << s.at;
      }
      if (op == "alive") {
        EXPECT_FALSE(w.Expired(now)) << "at " << s.at;
      }
    }
  }
  // Totals: only what changed moves.
  IdleWatch w(milliseconds(10000), t0);
  w.Progress(600, 0, t0 + seconds(5));
  w.Progress(600, 0, t0 + seconds(6));
  w.Progress(600, 500, t0 + seconds(7));
  EXPECT_FALSE(w.Expired(t0 + seconds(16)));
  EXPECT_TRUE(w.Expired(t0 + seconds(17)));
}

}  // namespace
}  // namespace zolva::netidle
