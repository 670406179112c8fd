/*
 * Drives the gRPC and the HTTP/1 token exchangers against local servers with scripted answers,
 * then checks the tokens or error handed back and the requests that arrived. A test scripts its
 * replies first, makes the call, and then reads the recorded requests to count attempts and
 * compare headers and bodies. Where a failure may be retried, a backoff function is passed in, so
 * waits are recorded or cancelled rather than slept. The last tests call the audience, status code
 * and plain-http warning helpers directly, with no server.
 */
#include "signin/sts/sts.h"

#include <httplib.h>

#include <atomic>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/rpc_status.h"
#include "frame/logger.h"
#include "primitives/auth/claims.h"
#include "frame/loglevel.h"
#include "signin/sts/sts_internal.h"
#include "tests/fake/platform/scripted_server.h"

namespace zolva::sts {
namespace {

constexpr char kExchange[] = "/zolvane.platform.oidc.SecurityTokenService/Exchange";
constexpr char kRefresh[] = "/zolvane.platform.oidc.SecurityTokenService/ExchangeRefreshToken";

// Records the waits instead of sleeping.
struct Waits {
  std::vector<std::chrono::nanoseconds> seen;
  // The returned function holds a pointer to this object, so a Waits must outlive the exchanger it
  // is given to. Returning OK tells the retry loop that the wait is over and the next attempt may
  // start.
  Backoff backoff() {
    return [this](const Context&, std::chrono::nanoseconds d) {
      seen.push_back(d);
      return OkStatus();
    };
  }
};

// Collects what is logged through ctx. The order of the members matters: ctx is built from the
// addresses of log and threshold, so both must be declared before it, and they are destroyed after
// it.
struct LoggedContext {
  std::ostringstream log;
  std::atomic<int> threshold{loglevel::kDebug};
  Context ctx = logging::WithLogger(Context::Background(), logging::New(logging::NewTextHandler(&log, &threshold)));
};

// Gives 0 when the error carries no RPC status, which lets a table of cases use 0 for a plain
// error.
int codeOf(const Error& err) {
  auto s = FindRpcStatus(err);
  return s ? s->code : 0;
}

TEST(GrpcExchangerTest, ExchangeRetriesUnavailableTwiceAndSendsTheRequest) {
  auto server = fake::StartFakePlatform();
  server->ReplyStatus(kExchange, grpc::StatusCode::UNAVAILABLE, "down");
  server->ReplyStatus(kExchange, grpc::StatusCode::UNAVAILABLE, "down");
  server->ReplyJSON(kExchange, R"({"token":"acc","refreshToken":"ref","expiry":"2030-01-02T03:04:05Z"})");
  Waits waits;
  auto ex = New(server->url(), "a,b", {WithUserAgent("zolva/test")}, waits.backoff());
  auto got = ex->Exchange(Context::Background(), "subject",
                          {WithScope({"s1", "s2"}), WithIdentity("id/x"), WithCapabilities({"c1"}),
                           WithIdentityProvider("idp")});
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->AccessToken, "acc");
  EXPECT_EQ(got->RefreshToken, "ref");
  // The expiry must be read as UTC: 1893456000 is the start of 2030, one day adds 86400, and
  // 03:04:05 adds 11045, which makes 1893553445.
  EXPECT_EQ(std::chrono::system_clock::to_time_t(got->Expiry), 1893553445);
  ASSERT_EQ(waits.seen.size(), 2u);
  // Both waits share one range, so the delay does not double: a first wait of at least 100 ms
  // doubled would already miss the upper limit of 200 ms.
  for (auto d : waits.seen) {
    EXPECT_GE(d, std::chrono::milliseconds(100));
    EXPECT_LT(d, std::chrono::milliseconds(200));
  }
  auto calls = server->Calls(kExchange);
  ASSERT_EQ(calls.size(), 3u);
  // The third call is the one examined, which shows that a retry still carries the bearer token,
  // the user agent and the whole body.
  EXPECT_EQ(calls[2].Metadata("authorization"), "Bearer subject");
  EXPECT_NE(calls[2].Metadata("user-agent").find("zolva/test"), std::string::npos);
  // The audience string "a,b" goes out as two entries. Of the two scopes, the single field "scope"
  // takes just the first, s1, while "scopes" carries the full list.
  EXPECT_EQ(calls[2].request_json,
            R"({"aud":["a","b"],"scope":"s1","identity":"id/x","cap":["c1"],"identityProvider":"idp","scopes":["s1","s2"]})");
}

TEST(GrpcExchangerTest, ExchangeReturnsPermissionDeniedAtOnce) {
  auto server = fake::StartFakePlatform();
  server->ReplyStatus(kExchange, grpc::StatusCode::PERMISSION_DENIED, "no");
  Waits waits;
  auto got = New(server->url(), "a", {}, waits.backoff())->Exchange(Context::Background(), "t");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(codeOf(got.error()), rpccode::kPermissionDenied);
  EXPECT_TRUE(waits.seen.empty());
  EXPECT_EQ(server->Calls(kExchange).size(), 1u);
}

TEST(GrpcExchangerTest, RefreshGivesUpAfterThreeDeadlinesWithTwoWarnings) {
  auto server = fake::StartFakePlatform();
  // One scripted status has to answer all three attempts, since nothing else is queued for this
  // method.
  server->ReplyStatus(kRefresh, grpc::StatusCode::DEADLINE_EXCEEDED, "slow");
  Waits waits;
  LoggedContext lc;
  auto got = New(server->url(), "a", {}, waits.backoff())->Refresh(lc.ctx, "refresh");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(codeOf(got.error()), rpccode::kDeadlineExceeded);
  EXPECT_EQ(server->Calls(kRefresh).size(), 3u);
  EXPECT_EQ(waits.seen.size(), 2u);
  std::string log = lc.log.str();
  EXPECT_NE(log.find("refresh token exchange attempt 1 failed (DeadlineExceeded); retrying"), std::string::npos) << log;
  EXPECT_NE(log.find("refresh token exchange attempt 2 failed (DeadlineExceeded); retrying"), std::string::npos);
  // The third failure is returned to the caller, so no line may announce another retry after it.
  EXPECT_EQ(log.find("attempt 3"), std::string::npos);
}

TEST(GrpcExchangerTest, RefreshReturnsBothTokensWithTheRefreshTokenAsBearer) {
  auto server = fake::StartFakePlatform();
  // A refresh answer wraps each token in an object of its own, unlike the flat strings of an
  // exchange answer.
  server->ReplyJSON(kRefresh, R"({"token":{"token":"acc"},"refreshToken":{"token":"rotated"}})");
  auto got = New(server->url(), "aud")->Refresh(Context::Background(), "old-refresh", {WithScope({"g"})});
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->AccessToken, "acc");
  EXPECT_EQ(got->RefreshToken, "rotated");
  auto calls = server->Calls(kRefresh);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Metadata("authorization"), "Bearer old-refresh");
  EXPECT_EQ(calls[0].request_json, R"({"aud":["aud"],"scope":"g","scopes":["g"]})");
}

// A small HTTP issuer answering the two form paths from a script.
class FakeHTTPIssuer {
 public:
  struct Reply {
    int status;
    std::string body;
    std::string location;
  };

  FakeHTTPIssuer() {
    // Serves both form paths, so a test tells exchange from refresh by the recorded path. It runs
    // on the server's threads, hence the lock around the script and the record.
    auto handle = [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> held(mu_);
      requests_.push_back(req);
      // The last reply is kept and repeated: a script of A, B answers A, B, B and so on. That lets
      // one scripted failure cover every retry. The list must not be empty, because back() needs
      // an element.
      Reply r = replies_.size() > 1 ? replies_.front() : replies_.back();
      if (replies_.size() > 1) replies_.erase(replies_.begin());
      res.status = r.status;
      if (!r.location.empty()) res.set_header("Location", r.location);
      res.set_content(r.body, "application/json");
    };
    server_.Post("/sts/exchange", handle);
    server_.Post("/sts/exchange_refresh_token", handle);
    // A client that followed the redirect would end here with a 200, and the test would not see
    // the 302 it expects in the error. Requests to this path are not recorded.
    server_.Get("/elsewhere", [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "a/b"); });
    // Binding comes before the thread starts, so port_ is set by the time url() can be called. The
    // system picks a free port, which keeps tests from colliding on a fixed one.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Stopping makes the listen call return, and only then can the join finish. The thread uses the
  // members, so it must end before they are destroyed.
  ~FakeHTTPIssuer() {
    server_.stop();
    thread_.join();
  }
  // Call it before the first request, since it replaces the list without taking the lock. The list
  // passed needs at least one reply.
  void Script(std::vector<Reply> replies) { replies_ = std::move(replies); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Returns a copy made under the lock, so a test can read it while the server is still running.
  std::vector<httplib::Request> Requests() {
    std::lock_guard<std::mutex> held(mu_);
    return requests_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  // The default reply keeps the list non-empty for a test that sets no script.
  std::vector<Reply> replies_{{200, "{}", ""}};
  std::vector<httplib::Request> requests_;
};

TEST(HTTP1ExchangerTest, ExchangePostsTheSortedFormWithHeaders) {
  FakeHTTPIssuer issuer;
  issuer.Script({{200, R"({"token":"acc","refresh_token":"ref"})", ""}});
  // The slash added to the issuer must not double: the path checked below is "/sts/exchange".
  auto ex = NewHTTP1DowngradeExchanger(issuer.url() + "/", "a,b", {WithUserAgent("zolva/test")});
  auto got = ex->Exchange(Context::Background(), "subject", {WithScope({"a b", "c"}), WithIdentity("id")});
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->AccessToken, "acc");
  EXPECT_EQ(got->RefreshToken, "ref");
  auto reqs = issuer.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].path, "/sts/exchange");
  // Keys come in alphabetical order, a repeated key keeps the order of its values, and a space is
  // encoded as "+". As in the gRPC request, "scope" holds the first scope and "scopes" holds both.
  EXPECT_EQ(reqs[0].body, "aud=a&aud=b&identity=id&scope=a+b&scopes=a+b&scopes=c");
  EXPECT_EQ(reqs[0].get_header_value("Authorization"), "Bearer subject");
  EXPECT_EQ(reqs[0].get_header_value("User-Agent"), "zolva/test");
  EXPECT_EQ(reqs[0].get_header_value("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(reqs[0].version, "HTTP/1.1");
}

TEST(HTTP1ExchangerTest, GatewayAnswersMapToCodesAndRetryRules) {
  struct Case {
    const char* name;
    bool refresh;
    FakeHTTPIssuer::Reply reply;
    size_t wantCalls;
    // 0 means the error must carry no RPC status at all.
    int wantCode;
    // Left empty, the text is not compared.
    std::string wantText;
  };
  // The same 504 ends an exchange after one call but is tried three times for a refresh. A gRPC
  // code in the body outranks the HTTP status: a 500 with code 14 counts as unavailable and is
  // retried. Code 0 is no failure code, so there the 503 decides.
  std::vector<Case> cases = {
      {"exchange 504 is not retried", false, {504, "", ""}, 1, rpccode::kDeadlineExceeded, ""},
      {"refresh 504 is retried", true, {504, "", ""}, 3, rpccode::kDeadlineExceeded, ""},
      {"500 with code 14 is unavailable", false, {500, " {\"code\":14} \n", ""}, 3, rpccode::kUnavailable,
       "500 Internal Server Error: {\"code\":14}"},
      {"403 empty is a plain error", true, {403, "", ""}, 1, 0, "403 Forbidden"},
      {"302 is not followed", false, {302, "", "/elsewhere"}, 1, 0, "302 Found"},
      {"code 0 falls back to the status", true, {503, "{\"code\":0}", ""}, 3, rpccode::kUnavailable,
       "503 Service Unavailable: {\"code\":0}"},
      {"a gateway page is cleaned to one line for the terminal", false,
       {403, "<b>\x1b[2J\x1b]0;owned\x07</b>\r\nnext", ""}, 1, 0, "403 Forbidden: <b></b>next"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh issuer for each case starts the request count at zero and drops the previous script.
    FakeHTTPIssuer issuer;
    issuer.Script({c.reply});
    Waits waits;
    auto ex = NewHTTP1DowngradeExchanger(issuer.url(), "a", {}, waits.backoff());
    auto got = c.refresh ? ex->Refresh(Context::Background(), "r") : ex->Exchange(Context::Background(), "t");
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(issuer.Requests().size(), c.wantCalls);
    EXPECT_EQ(codeOf(got.error()), c.wantCode);
    if (!c.wantText.empty()) {
      auto s = FindRpcStatus(got.error());
      // With an RPC status the bare message is compared, because the error's own text also has a
      // prefix of the form "rpc error: code = ... desc = ".
      EXPECT_EQ(s ? s->message : got.error().Message(), c.wantText);
    }
  }
}

TEST(HTTP1ExchangerTest, RefreshSucceedsAfterTransientFailuresAndWarns) {
  FakeHTTPIssuer issuer;
  // The 502 has an empty body, so its code comes from the HTTP status alone; it counts as
  // Unavailable and is retried, and the second reply then succeeds.
  issuer.Script({{502, "", ""}, {200, R"({"token":{"token":"acc"},"refresh_token":{"token":"new"}})", ""}});
  Waits waits;
  LoggedContext lc;
  auto got = NewHTTP1DowngradeExchanger(issuer.url(), "a", {}, waits.backoff())->Refresh(lc.ctx, "r");
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->RefreshToken, "new");
  EXPECT_EQ(issuer.Requests()[0].path, "/sts/exchange_refresh_token");
  EXPECT_NE(lc.log.str().find("STS HTTP/1 exchange attempt 1 failed (Unavailable); retrying"), std::string::npos);
}

TEST(HTTP1ExchangerTest, UnknownMemberInTheAnswerIsAParseFailure) {
  FakeHTTPIssuer issuer;
  // The token itself is usable, yet the extra member makes the whole answer fail.
  issuer.Script({{200, R"({"token":"acc","surprise":1})", ""}});
  auto got = NewHTTP1DowngradeExchanger(issuer.url(), "a")->Exchange(Context::Background(), "t");
  EXPECT_FALSE(got.ok());
}

// An answer past the bound kept of it is refused as such, not as the
// broken JSON its cut start would be.
TEST(HTTP1ExchangerTest, AnAnswerPastTheBoundIsRefusedNamingTheBound) {
  FakeHTTPIssuer issuer;
  // The wrapping adds 12 bytes to the 1048576 of the token, so the body is 1048588 bytes long and
  // well-formed JSON; its size is the one reason to refuse it.
  issuer.Script({{200, R"({"token":")" + std::string(size_t{1} << 20, 'a') + R"("})", ""}});
  auto got = NewHTTP1DowngradeExchanger(issuer.url(), "a")->Exchange(Context::Background(), "t");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(), "decoding the STS answer: it holds more than 1048576 bytes");
}

TEST(HTTP1ExchangerTest, CancelledWaitNamesTheLastAttempt) {
  FakeHTTPIssuer issuer;
  issuer.Script({{503, "", ""}});
  // A backoff that returns an error ends the retries before a second attempt.
  auto ex = NewHTTP1DowngradeExchanger(issuer.url(), "a", {}, [](const Context&, std::chrono::nanoseconds) -> Status {
    return Canceled();
  });
  auto got = ex->Exchange(Context::Background(), "t");
  ASSERT_FALSE(got.ok());
  // The error must still match Canceled although its text also tells of the last attempt, so
  // callers can recognise a cancellation without reading the message.
  EXPECT_TRUE(Is(got.error(), Canceled()));
  EXPECT_EQ(got.error().Message(), "context canceled (last STS attempt: rpc error: code = Unavailable desc = 503 Service Unavailable)");
}

TEST(StsHelpersTest, DelegationAudiencesAndAudienceSplitting) {
  const std::string issuer = "https://issuer.example.test/";
  const std::string base = "https://issuer.example.test";
  // The issuer ends in a slash and the audiences are built without it, so the comparison has to
  // allow for that slash.
  EXPECT_TRUE(IsDelegationAudience(issuer, base + "/delegation/x"));
  EXPECT_TRUE(IsDelegationAudience(issuer, base + "/delegation/x/y"));
  // Something must follow "/delegation/", and it may hold a slash but no comma: audiences are
  // split at commas, so such a value would fall apart into two.
  EXPECT_FALSE(IsDelegationAudience(issuer, base + "/delegation/"));
  EXPECT_FALSE(IsDelegationAudience(issuer, base + "/delegation/x,y"));
  EXPECT_FALSE(IsDelegationAudience(issuer, base + "/other/x"));
  EXPECT_EQ(auth::SplitAudiences("a,b"), (std::vector<std::string>{"a", "b"}));
  // Splitting does not trim, so the blank stays in " b". An empty string gives one empty audience,
  // not an empty list.
  EXPECT_EQ(auth::SplitAudiences("a, b"), (std::vector<std::string>{"a", " b"}));
  EXPECT_EQ(auth::SplitAudiences(""), (std::vector<std::string>{""}));
  // 16 is the highest gRPC status code, so 17 is treated as no code. A number in quotes and a body
  // that is not JSON also give 0.
  EXPECT_EQ(codeFromGatewayStatusBody(R"({"code":17})"), 0);
  EXPECT_EQ(codeFromGatewayStatusBody(R"({"code":"14"})"), 0);
  EXPECT_EQ(codeFromGatewayStatusBody("nope"), 0);
  EXPECT_EQ(codeFromGatewayStatusBody(R"({"code":16})"), 16);
}

TEST(StsHelpersTest, PlainHTTPIssuersOffLoopbackAreWarnedAboutOnce) {
  for (const char* host : {"localhost", "127.0.0.1", "127.8.9.1", "::1"}) EXPECT_TRUE(internal::IsLoopbackHost(host));
  for (const char* host : {"issuer.example.test", "10.0.0.1", "128.0.0.1"}) EXPECT_FALSE(internal::IsLoopbackHost(host));
  ::testing::internal::CaptureStderr();
  // Of these four calls only the third may print: the first goes to loopback, the second uses
  // https, and the fourth repeats an issuer already warned about. Comparing the entire output
  // below proves the other three silent.
  internal::WarnIfRefreshTokenUnencrypted(Context::Background(), "http://127.0.0.1:1234");
  internal::WarnIfRefreshTokenUnencrypted(Context::Background(), "https://issuer.example.test");
  internal::WarnIfRefreshTokenUnencrypted(Context::Background(), "http://issuer.example.test");
  internal::WarnIfRefreshTokenUnencrypted(Context::Background(), "http://issuer.example.test");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "Warning: the issuer http://issuer.example.test is reached over plain http; the refresh token travels "
            "unencrypted.\n");
}

}  // namespace
}  // namespace zolva::sts
