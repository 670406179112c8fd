// The idle deadline's setting and the errors that name a quiet peer.
#include "base/idle_deadline.h"

#include <stdlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/net_proxy.h"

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
// reset, closed) at requests' last attempts, or with no answer, only by the
// origin's own silence: each of kSilentRequestsThatJudge distinct requests
// met it (the origin answered nothing since that request's first attempt
// began), with no answer between them. While the origin answers, failures
// at any count stay their own, whenever they come. A request the verdict
// kept from being sent is final and keeps the verdict's kinds, so no retry
// asks again and a run of lookups stops on it.
TEST(RunVerdict, IsTakenByTheOriginsOwnFailureOrByItsSilence) {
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

  const Clock::time_point t0 = Clock::now();
  const auto at = [&](int ms) { return t0 + milliseconds(ms); };
  const auto last = [&](int began) { return Attempt{true, at(began)}; };
  const auto passing = [&](int began) { return Attempt{false, at(began)}; };

  // An origin that answers nothing: a lone request that met its silence
  // judges nothing (its fallback is asked), the third distinct one does.
  const std::string never = "http://127.0.0.1:10";
  const auto ask = [&](const std::string& origin, int i) { return "GET " + origin + "/p" + std::to_string(i); };
  EXPECT_EQ(RecordVerdict(never, ask(never, 0), refused, passing(0)), refused) << "a passing attempt counted";
  EXPECT_EQ(RecordVerdict(never, ask(never, 0), refused, last(0)), refused);
  EXPECT_FALSE(JudgesTheRun(RecordVerdict(never, ask(never, 0), refused, last(0)))) << "one request counted twice";
  EXPECT_FALSE(JudgesTheRun(RecordVerdict(never, ask(never, 1), quiet, passing(0))));
  EXPECT_FALSE(VerdictOn(never));
  EXPECT_FALSE(HasAnswered(never));
  // A run that ends there, its fallbacks asked, takes the first of them as
  // the verdict on an origin that answered nothing.
  const Error atEnd = SilentThroughout(never);
  EXPECT_TRUE(JudgesTheRun(atEnd) && Is(atEnd, ErrNoResponse()));
  EXPECT_EQ(atEnd.Message(), refused.Message());
  const Error third = RecordVerdict(never, ask(never, 2), refused, last(0));
  EXPECT_TRUE(JudgesTheRun(third));
  EXPECT_TRUE(Is(third, ErrOriginFailed()) && Is(third, ErrNoResponse()));
  EXPECT_EQ(third.Message(), refused.Message());
  EXPECT_TRUE(VerdictOn(never));
  EXPECT_TRUE(JudgesTheRun(RecordVerdict(never, ask(never, 3), refused, last(0)))) << "a later failure";

  // An origin that answers others while the requests are asked: failures
  // at any count, of one path or many, are their own.
  const std::string busy = "http://127.0.0.1:9";
  RecordAnswer(busy, at(100));
  for (int i = 0; i < 10; ++i) {
    const Error failed = RecordVerdict(busy, ask(busy, i % 3), i % 2 ? quiet : refused, last(50));
    EXPECT_EQ(failed, i % 2 ? quiet : refused) << i;
  }
  EXPECT_EQ(RecordVerdict(busy, ask(busy, 0), own, last(200)), own);
  EXPECT_FALSE(VerdictOn(busy)) << "failures while it answered judged the origin";
  EXPECT_TRUE(HasAnswered(busy));
  EXPECT_FALSE(SilentThroughout(busy)) << "an origin that answered a request of the run";
  // Fallen silent after an answer: requests begun since meet the silence,
  // an answer between two of them ends it, and one begun before the last
  // answer is its own.
  EXPECT_FALSE(JudgesTheRun(RecordVerdict(busy, ask(busy, 4), refused, last(150))));
  EXPECT_FALSE(JudgesTheRun(RecordVerdict(busy, ask(busy, 5), refused, last(150))));
  RecordAnswer(busy, at(1000));
  EXPECT_FALSE(JudgesTheRun(RecordVerdict(busy, ask(busy, 7), refused, last(1100))));
  EXPECT_FALSE(JudgesTheRun(RecordVerdict(busy, ask(busy, 8), refused, last(1100))));
  EXPECT_FALSE(JudgesTheRun(RecordVerdict(busy, ask(busy, 6), refused, last(150)))) << "begun before the answer";
  EXPECT_FALSE(VerdictOn(busy));
  EXPECT_TRUE(JudgesTheRun(RecordVerdict(busy, ask(busy, 9), refused, last(1200))));
  ASSERT_TRUE(VerdictOn(busy));
  RecordAnswer(busy, at(2000));
  EXPECT_TRUE(VerdictOn(busy)) << "a verdict is for the run";
  // A failure of the origin's own judges it at once.
  EXPECT_EQ(RecordVerdict("https://127.0.0.1:8", ask(busy, 0), untrusted, passing(0)), untrusted);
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
  EXPECT_EQ(NotAskedRequest(Wrap(skipped, "a@1.0.0")), "GET http://127.0.0.1:9/javascript/a/1.0.0");
  EXPECT_EQ(NotAskedRequest(refused), "");

  // A proxy that could not reach the origin for a request is no verdict
  // while the origin answers others; three such requests in its silence
  // judge it as three resets do, naming the proxy.
  const Error tunnel = netproxy::Unreachable("127.0.0.1:3128", "127.0.0.1:6", 503);
  const std::string proxied = "http://127.0.0.1:6";
  RecordAnswer(proxied, at(100));
  EXPECT_FALSE(JudgesTheRun(RecordVerdict(proxied, ask(proxied, 0), tunnel, last(50))));
  EXPECT_FALSE(JudgesTheRun(RecordVerdict(proxied, ask(proxied, 1), tunnel, last(200))));
  EXPECT_FALSE(JudgesTheRun(RecordVerdict(proxied, ask(proxied, 2), tunnel, last(200))));
  const Error byProxy = RecordVerdict(proxied, ask(proxied, 3), tunnel, last(200));
  EXPECT_TRUE(JudgesTheRun(byProxy));
  EXPECT_EQ(byProxy.Message(), tunnel.Message());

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

// Requests of one group (a scope a firewall resets) meet the silence of
// an origin that is asked nothing else: however many, they judge nothing
// until a request of another group meets it too, with no answer between.
// An answer ends the silence of every group. A request's group is its
// context's, unless the attempt names one; with none, each request is a
// group of its own.
TEST(RunVerdict, FailuresOfOneGroupWaitForAnotherGroupsSilence) {
  const Error reset = WrapText(ErrNoResponse(), "Recv failure: Connection reset by peer");
  const Clock::time_point t0 = Clock::now();
  const auto of = [&](const char* group, int began) { return Attempt{true, t0 + milliseconds(began), group}; };
  const std::string origin = "http://127.0.0.1:11";
  const auto ask = [&](const std::string& path) { return "GET " + origin + "/javascript/" + path + "/1.0.0"; };
  RecordAnswer(origin, t0);
  for (int i = 0; i < 231; ++i) {
    EXPECT_FALSE(JudgesTheRun(RecordVerdict(origin, ask("@babel/p" + std::to_string(i)), reset, of("@babel", 10))))
        << i;
  }
  EXPECT_FALSE(VerdictOn(origin)) << "one scope's resets judged the origin";
  // Another scope's request, answered: the scope's next failures are
  // still their own.
  RecordAnswer(origin, t0 + milliseconds(20));
  EXPECT_FALSE(JudgesTheRun(RecordVerdict(origin, ask("@babel/q"), reset, of("@babel", 30))));
  EXPECT_FALSE(JudgesTheRun(RecordVerdict(origin, ask("@babel/r"), reset, of("@babel", 30))));
  EXPECT_FALSE(JudgesTheRun(RecordVerdict(origin, ask("lodash"), reset, of("lodash", 10)))) << "begun before the answer";
  EXPECT_FALSE(VerdictOn(origin));
  // Another scope's request meets the silence too: the origin failed.
  const Error judged = RecordVerdict(origin, ask("lodash"), reset, of("lodash", 40));
  EXPECT_TRUE(JudgesTheRun(judged));
  EXPECT_EQ(judged.Message(), reset.Message());

  const auto [ctx, cancel] = WithCancel(Context::Background());
  const Context grouped = WithPathGroup(ctx, "@babel");
  EXPECT_EQ(PathGroupOf(grouped), "@babel");
  EXPECT_EQ(PathGroupOf(ctx), "");
  EXPECT_EQ(Attempt{}.Started(grouped).group, "@babel");
  EXPECT_EQ((Attempt{true, t0, "lodash"}.Started(grouped).group), "lodash");
  EXPECT_EQ(Attempt{}.Started(ctx).group, "");
  EXPECT_EQ(Attempt{}.Started(grouped, t0).began, t0);
  cancel();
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
