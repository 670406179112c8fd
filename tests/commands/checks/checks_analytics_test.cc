// The analytics client in process: the window it sends, the one wait on a
// busy answer (on an injected clock), the caps, and the refusal to hand a
// platform token to a host that is not the plane's.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include <gtest/gtest.h>

#include "base/timefmt.h"
#include "commands/checks/checks_analytics.h"
#include "fake_analytics.h"

namespace zolva::commands::checks {
namespace {

using std::chrono::seconds;
using zolva::testing::FakeAnalytics;

// Used as the instance in the options and expected again in the request path.
constexpr char kGroup[] = "0123456789abcdef0123456789abcdef01234567";

std::chrono::system_clock::time_point at(const std::string& rfc3339) {
  auto t = ParseRFC3339(rfc3339);
  EXPECT_TRUE(t.ok()) << rfc3339;
  // The parsed time is cast to the system clock's own resolution, which differs between standard
  // libraries.
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      t->UTC().time_since_epoch()));
}

class Analytics : public ::testing::Test {
 protected:
  // Joins the client to a fake server, captured output, a clock fixed at 10:30:20 and a sleep that
  // returns at once. The client holds a pointer to the options, so a test that changes them
  // afterwards changes what the next call sees.
  Analytics() {
    opts_.Instance = kGroup;
    opts_.FactsURL = fake_.url();
    impl_.opts = &opts_;
    impl_.Out = printable::Writer(out_);
    impl_.Err = printable::Writer(err_);
    impl_.now = [] { return at("2026-10-08T10:30:20Z"); };
    // The wait is noted instead of served, so a test can check a wait of a minute without taking
    // one.
    impl_.sleep = [this](const Context&, Duration d) {
      slept_.push_back(d);
      return OkStatus();
    };
  }
  // Flattens the query into one string, or the failure into "error: ...", so that a table can hold
  // either outcome. All three options are set on each call, so nothing carries over from the case
  // before.
  std::string window(const std::string& since, const std::string& from = "", const std::string& to = "") {
    opts_.Since = since;
    opts_.From = from;
    opts_.To = to;
    auto q = impl_.query();
    if (!q.ok()) return "error: " + q.error().Message();
    std::string text;
    for (const auto& [k, v] : *q) text += (text.empty() ? "" : "&") + k + "=" + v;
    return text;
  }

  FakeAnalytics fake_;
  ChecksAnalyticsOptions opts_;
  checksAnalyticsImpl impl_;
  std::ostringstream out_, err_;
  std::vector<Duration> slept_;
  Context ctx_ = Context::Background();
};

// A --since window starts at the next whole minute: 7d before 10:30:20 is 10:30:20 on 1 October,
// sent as 10:31:00. Rounding up shortens the window, so 31d stays within its limit. Explicit times
// are turned to UTC and lose their fraction: midnight at +02:00 becomes 22:00 the day before, and
// 00.75 seconds becomes 00.
TEST_F(Analytics, WindowsAreCheckedAndSentInUTCWholeSeconds) {
  struct Case {
    std::string since, from, to, want;
  } cases[] = {
      {"7d", "", "", "from=2026-10-01T10:31:00Z"},
      {"31d", "", "", "from=2026-09-07T10:31:00Z"},
      {"36h", "", "", "from=2026-10-06T22:31:00Z"},
      {"59m", "", "", "error: --since 59m: the window is at least 1h"},
      {"745h", "", "", "error: --since 745h: the window is at most 31d"},
      {"7", "", "", "error: --since \"7\": want a duration such as 7d or 36h"},
      {"1.5d", "", "", "error: --since \"1.5d\": want a duration such as 7d or 36h"},
      {"", "", "", ""},
      {"", "2026-09-01T00:00:00Z", "2026-10-02T00:00:00Z", "from=2026-09-01T00:00:00Z&to=2026-10-02T00:00:00Z"},
      {"", "2026-09-01T00:00:00Z", "2026-10-02T00:00:01Z",
       "error: --from 2026-09-01T00:00:00Z to --to 2026-10-02T00:00:01Z is 744h0m1s: the window is at most 31 days"},
      {"", "2026-10-01T00:00:00Z", "2026-10-01T00:00:00Z",
       "error: --from 2026-10-01T00:00:00Z must be before --to 2026-10-01T00:00:00Z"},
      {"", "2026-10-01T00:00:00+02:00", "2026-10-02T00:00:00.75Z",
       "from=2026-09-30T22:00:00Z&to=2026-10-02T00:00:00Z"},
      {"", "2026-10-01T00:00:00Z", "2026-10-09T00:00:00Z", "error: --to 2026-10-09T00:00:00Z is in the future"},
      {"", "2026-10-01T00:00:00Z", "", "error: --from and --to must be given together"},
      {"", "yesterday", "2026-10-02T00:00:00Z",
       "error: --from \"yesterday\": want an RFC 3339 time such as 2026-10-01T00:00:00Z"},
      {"7d", "2026-10-01T00:00:00Z", "", "error: --since cannot be combined with --from and --to"},
  };
  for (const Case& c : cases) EXPECT_EQ(window(c.since, c.from, c.to), c.want) << c.since << c.from << c.to;
  opts_.Repo = "acme/app";
  // A repository without a host gets github.com in front before it is sent.
  EXPECT_EQ(window("7d"), "from=2026-10-01T10:31:00Z&repo=github.com/acme/app");
}

TEST_F(Analytics, RetryAfterReadsSecondsAndTheThreeHTTPDates) {
  // Most dates below lie around this instant: 08:49:37 is 30 seconds ahead, while 08:00:00 is
  // already past.
  const auto now = at("1994-11-06T08:49:07Z");
  struct Case {
    std::string value;
    bool usable;
    Duration wait;
  } cases[] = {
      {"60", true, seconds(60)},
      {" 5 ", true, seconds(5)},
      {"-3", true, seconds(0)},
      {"Sun, 06 Nov 1994 08:49:37 GMT", true, seconds(30)},
      {"Sunday, 06-Nov-94 08:49:37 GMT", true, seconds(30)},
      {"Sun Nov  6 08:49:37 1994", true, seconds(30)},
      {"Sun Nov 6 08:49:37 1994", true, seconds(30)},
      {"Sun, 06 Nov 1994 08:00:00 GMT", true, seconds(0)},
      // Past 2262 there is no nanosecond count: the wait saturates, it never wraps into the past.
      {"Wed, 01 Jan 3000 00:00:00 GMT", true, seconds(int64_t{1} << 32)},
      {"Fri, 31 Dec 9999 23:59:59 GMT", true, seconds(int64_t{1} << 32)},
      {"Sunday, 06-Nov-94 08:49:07 GMT", true, seconds(0)},
      {"Mon, 01 Jan 0001 00:00:00 GMT", true, seconds(0)},
      {"Sun, 31 Nov 1994 08:49:37 GMT", false, seconds(0)},
      {"Sun, 06 Nov 1994 08:49:37 UTC", false, seconds(0)},
      {"1.5", false, seconds(0)},
      {"", false, seconds(0)},
      {"soon", false, seconds(0)},
  };
  for (const Case& c : cases) {
    // A negative number or a past date is usable and means no wait. A day that does not exist, a
    // zone other than GMT, a fraction or a plain word is unusable, which is why the flag is
    // checked apart from the wait. The far dates stop at 2^32 seconds, about 136 years, which
    // still fits a 64-bit count of nanoseconds.
    auto [wait, usable] = checksRetryAfter(c.value, now);
    EXPECT_EQ(usable, c.usable) << c.value;
    EXPECT_EQ(wait, c.wait) << c.value;
  }
  // The header has whole seconds but the clock does not: 30s less 250ms leaves 29.75s.
  auto [wait, usable] = checksRetryAfter("Sun, 06 Nov 1994 08:49:37 GMT", now + std::chrono::milliseconds(250));
  EXPECT_TRUE(usable);
  EXPECT_EQ(wait, std::chrono::milliseconds(29750)) << "the wait counts from the instant, not its second";
}

TEST(AnalyticsCells, SecondsAndDays) {
  // Below a minute the value is rounded to a tenth of a second, so 0.25 gives 300ms; above it to
  // whole seconds, so 302.5 gives 5m3s. The 5400 seconds come out in hours with a fraction.
  EXPECT_EQ(checksSeconds(5400), "1.5h");
  EXPECT_EQ(checksSeconds(90.4), "1m30s");
  EXPECT_EQ(checksSeconds(12.34), "12.3s");
  EXPECT_EQ(checksSeconds(0.25), "300ms");
  EXPECT_EQ(checksSeconds(0), "0s");
  EXPECT_EQ(checksSeconds(302.5), "5m3s");
  EXPECT_EQ(checksDays(std::chrono::hours(24 * 40)), "40d");
  // 756h is 31 and a half days, so with the extra half hour it is not a whole number of days and
  // stays in hours.
  EXPECT_EQ(checksDays(std::chrono::hours(756) + std::chrono::minutes(30)), "756h30m0s");
  // The double slash parts the repository from the job; without one the repository is empty and
  // the whole text is the job.
  EXPECT_EQ(checksJobRepo("github.com/acme/app//test"), std::make_pair(std::string("github.com/acme/app"),
                                                                       std::string("test")));
  EXPECT_EQ(checksJobRepo("test"), std::make_pair(std::string(""), std::string("test")));
}

// The smallest answer these tests use for success: a window and no checks.
constexpr char kEmpty[] = R"({"window":{"from":"2026-10-01T00:00:00Z","to":"2026-10-08T00:00:00Z"},"checks":[]})";

TEST_F(Analytics, ABusyServiceIsWaitedForOnceAndOnlyUpToAMinute) {
  // The replies are served in the order queued, so the first request meets the busy answer and the
  // second succeeds. Sixty seconds is the longest wait accepted; the next test shows 61 being
  // refused.
  fake_.Answer(429, "busy", {{"Retry-After", "60"}});
  fake_.Answer(200, kEmpty);
  auto got = impl_.fetch(ctx_);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(slept_, std::vector<Duration>{seconds(60)});
  EXPECT_EQ(err_.str(), "The Vuziv analytics API is busy; retrying in 1m0s.\n");
  auto seen = fake_.Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, std::string("/v1/instances/") + kGroup + "/analytics");
  EXPECT_EQ(seen[0].accept, "application/json");
  EXPECT_EQ(seen[0].userAgent.rfind("zolva/", 0), 0u) << seen[0].userAgent;
  EXPECT_EQ(seen[0].authorization, "") << "an http endpoint gets no token";
}

TEST_F(Analytics, BusyAnswersThatEndTheFetch) {
  // Three cases end after one request, because the header asks for too long or is missing. The
  // last is told to retry at once, does so, and gives up on the second busy answer instead of
  // looping.
  struct Case {
    std::string name;
    std::vector<FakeAnalytics::Reply> replies;
    size_t requests;
    std::string want;
  } cases[] = {
      {"too long a wait", {{429, "", {{"Retry-After", "61"}}}}, 1,
       "the Vuziv analytics API is busy (429, Retry-After \"61\"); try again later"},
      {"no header", {{429, "", {}}}, 1, "the Vuziv analytics API is busy (429, Retry-After \"\"); try again later"},
      {"a date past 2262", {{429, "", {{"Retry-After", "Wed, 01 Jan 3000 00:00:00 GMT"}}}}, 1,
       "the Vuziv analytics API is busy (429, Retry-After \"Wed, 01 Jan 3000 00:00:00 GMT\"); try again later"},
      {"busy twice", {{429, "", {{"Retry-After", "0"}}}, {429, "", {{"Retry-After", "0"}}}}, 2,
       "the Vuziv analytics API is still busy (429); try again later"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server per case keeps the request count and the queued replies apart, while the list
    // of waits is shared and counted after the loop.
    FakeAnalytics fake;
    for (const auto& r : c.replies) fake.Answer(r);
    opts_.FactsURL = fake.url();
    impl_.parent.clear();
    auto got = impl_.fetch(ctx_);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().Message(), c.want);
    EXPECT_EQ(fake.Requests().size(), c.requests);
  }
  EXPECT_EQ(slept_.size(), 1u) << "only the case that retried waited";
}

TEST_F(Analytics, TheBodyCapAndErrorBodies) {
  // 32 shifted left by 20 is 33554432 bytes, or 32 MiB.
  const size_t cap = size_t{32} << 20;
  std::string exact = R"({"checks":[],"pad":")";
  // Two bytes are kept back for the closing quote and brace, so the body is valid JSON of exactly
  // the cap.
  exact += std::string(cap - exact.size() - 2, 'x') + "\"}";
  ASSERT_EQ(exact.size(), cap);
  fake_.Answer(200, exact);
  auto whole = impl_.fetch(ctx_);
  EXPECT_TRUE(whole.ok()) << whole.error().Message();

  FakeAnalytics over;
  // One space more is still valid JSON, so size is the sole reason for the refusal.
  over.Answer(200, exact + " ");
  opts_.FactsURL = over.url();
  auto refused = impl_.fetch(ctx_);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Message(), "the Vuziv analytics response is over 32 MiB");

  FakeAnalytics failing;
  failing.Answer(500, "  " + std::string(600, 'e') + "\x1b[31m");
  opts_.FactsURL = failing.url();
  auto failed = impl_.fetch(ctx_);
  ASSERT_FALSE(failed.ok());
  // Of the 600 letters 510 remain: the body is cut at 512 bytes and then loses its two leading
  // spaces. The escape sequence lies beyond the cut.
  EXPECT_EQ(failed.error().Message(),
            "the Vuziv analytics API answered 500 Internal Server Error: " + std::string(510, 'e'));

  FakeAnalytics refusing;
  // The server wants a token, and the client sends none to an http address, so the answer is a 401
  // and the message says how to sign in.
  refusing.RequireBearer("t");
  opts_.FactsURL = refusing.url();
  auto unauthorized = impl_.fetch(ctx_);
  ASSERT_FALSE(unauthorized.ok());
  EXPECT_EQ(unauthorized.error().Message(),
            "the Vuziv analytics API refused the token (401 missing or wrong bearer): run 'zolva auth login "
            "--audience -', or pass --token");

  // The scheme is refused from the URL alone, so no server is needed.
  opts_.FactsURL = "ftp://127.0.0.1/x";
  auto ftp = impl_.fetch(ctx_);
  EXPECT_EQ(ftp.error().Message(), "--facts-url \"ftp://127.0.0.1/x\": must be an http(s) URL");
}

// A listener that accepts nothing: a connection attempt leaves it readable.
class quietListener {
 public:
  // Port 0 from the zeroed address lets the system pick a free one, which is then read back. If
  // binding or listening fails the port stays 0, and the test checks for that before it goes on.
  quietListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), n) != 0 || ::listen(fd_, 4) != 0) return;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
  }
  ~quietListener() { ::close(fd_); }
  int port() const { return port_; }
  bool dialled() const {
    pollfd p{fd_, POLLIN, 0};
    // A zero timeout makes this a look rather than a wait. The kernel completes a connection
    // without an accept, so an attempt made earlier already shows.
    return ::poll(&p, 1, 0) > 0;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST_F(Analytics, APlatformTokenNeverGoesToAnUnknownHttpsHost) {
  quietListener listener;
  ASSERT_NE(listener.port(), 0);
  ::setenv("ZOLVA_AUTH_TOKEN", "env-token", 1);
  // The token is in the environment at this point, so the client has something to refuse to send;
  // the loopback address is not a host of the plane.
  opts_.FactsURL = "https://127.0.0.1:" + std::to_string(listener.port());
  auto got = impl_.fetch(ctx_);
  ::unsetenv("ZOLVA_AUTH_TOKEN");
  // The variable is cleared before this line, so an assertion that ends the test early cannot
  // leave the token set for later tests.
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(),
            "refusing to send your Zolvane token to 127.0.0.1:" + std::to_string(listener.port()) +
                ", which is not a host of the sandbox plane; pass --token with a token meant for it");
  // The refusal must come before the connection is opened, not merely before the header is
  // written.
  EXPECT_FALSE(listener.dialled());
}

}  // namespace
}  // namespace zolva::commands::checks
