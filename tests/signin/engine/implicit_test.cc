/*
 * Drives Impl::GetToken and the login helpers end to end, with a scripted platform server and
 * stubbed sign-in flows in place of real ones. The fixture points configuration and token cache at
 * a temporary home, and each test then seeds tokens, settings and server replies before asking for
 * a token. Two tests run tasks in parallel to pin down when the refresh lock is shared and when it
 * must be free. The others check which flow is chosen, or that none is started. Flows, providers
 * and configuration are process-wide, so the fixture resets them around each test.
 */
#include "signin/engine/implicit.h"

#include <httplib.h>

#include <condition_variable>
#include <future>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "frame/config.h"
#include "frame/impl.h"
#include "frame/zolverr.h"
#include "primitives/auth/token.h"
#include "signin/engine/engine.h"
#include "tests/fake/platform/scripted_server.h"
#include "tests/signin/engine/signin_fixture.h"

namespace zolva::signin {
namespace {

using testing::Jwt;
using testing::kRefresh;
using testing::RefreshToken;

class ImplicitTest : public testing::TempHome {
 protected:
  void SetUp() override {
    // The base class must run first: it sets the home and XDG directories before the configuration
    // is initialised.
    TempHome::SetUp();
    config::ResetForTest();
    ASSERT_FALSE(config::Init("").hard);
    server_ = fake::StartFakePlatform();
    ASSERT_TRUE(config::Set("platform.issuer", server_->url()).ok());
    Install({});
    // With an empty provider list, a test run inside a CI job does not pick up that job's own
    // identity.
    SetAmbientProviders({});
  }
  // The installed flows capture locals of the test by reference, so they must be gone before
  // another test runs. The temporary directory is removed last.
  void TearDown() override {
    SetImplicitSignIn(nullptr);
    SetFlows({});
    config::ResetForTest();
    TempHome::TearDown();
  }

  // Gives each caller its own record, while the streams belong to the fixture, so output from
  // several records collects in the same strings.
  Impl NewRecord(const std::string& audience) {
    Impl impl(in_, out_, err_);
    impl.Issuer = server_->url();
    impl.Audience = audience;
    return impl;
  }

  std::istringstream in_;
  std::ostringstream out_, err_;
  std::unique_ptr<fake::ScriptedServer> server_;
};

TEST_F(ImplicitTest, TwoTasksNeedingARefreshExchangeOnce) {
  const std::string fresh = Jwt(std::chrono::hours(1));
  // Five seconds of remaining life is too little for the token to be handed out, so both tasks
  // find that they need a refresh.
  ASSERT_TRUE(token::Save(Jwt(std::chrono::seconds(5)), token::kOIDCToken, "A").ok());
  ASSERT_TRUE(token::Save(RefreshToken(server_->url(), R"("A")"), token::kRefreshToken, "A").ok());
  // The new access token lives an hour, so a task that looks at the cache after the first exchange
  // has no reason to start another.
  server_->ReplyJSON(kRefresh, R"({"token":{"token":")" + fresh + R"("},"refreshToken":{"token":"rotated"}})");

  // Holds both tasks at the same point until go is set, to make them compete for the refresh.
  std::promise<void> go;
  std::shared_future<void> start = go.get_future().share();
  auto task = [&] {
    start.wait();
    // Each task builds its own record, so a single exchange cannot be explained by state kept
    // inside one Impl.
    Impl impl = NewRecord("A");
    return impl.GetToken(Context::Background());
  };
  auto first = std::async(std::launch::async, task);
  auto second = std::async(std::launch::async, task);
  go.set_value();
  auto a = first.get();
  auto b = second.get();
  ASSERT_TRUE(a.ok()) << a.error().Message();
  ASSERT_TRUE(b.ok()) << b.error().Message();
  EXPECT_EQ(*a, fresh);
  EXPECT_EQ(*b, fresh);
  // Two calls here would mean that the second task did not look at the cache again after waiting
  // for the first.
  EXPECT_EQ(server_->Calls(kRefresh).size(), 1u);
}

TEST_F(ImplicitTest, ASignInWaitingForAPersonDoesNotHoldTheRefreshLock) {
  std::mutex mu;
  std::condition_variable cv;
  bool browserOpen = false, release = false;
  int browserRuns = 0;
  Flows f;
  f.browser = [&](const Context&, const Impl&, const BrowserSignIn&) -> Result<BrowserTokens> {
    std::unique_lock<std::mutex> held(mu);
    ++browserRuns;
    browserOpen = true;
    cv.notify_all();
    // Plays the person who has not finished signing in. The wait gives up mu while it sleeps, so
    // the test can take the mutex to read browserOpen and set release.
    cv.wait(held, [&] { return release; });
    return BrowserTokens{Jwt(std::chrono::hours(1)), ""};
  };
  SetFlows(f);
  ASSERT_TRUE(config::Set("default.social-login", "github").ok());

  auto person = std::async(std::launch::async, [&] {
    Impl impl = NewRecord("needs-person");
    impl.allowInteractive = true;
    return impl.GetToken(Context::Background());
  });
  {
    std::unique_lock<std::mutex> held(mu);
    // Going on before the browser is open would prove nothing, since the first task might not have
    // reached the sign-in yet. The time limit turns a flow that never starts into a failure.
    ASSERT_TRUE(cv.wait_for(held, std::chrono::seconds(20), [&] { return browserOpen; }));
  }
  // While the browser waits, another task refreshes its own audience.
  const std::string fresh = Jwt(std::chrono::hours(1));
  ASSERT_TRUE(token::Save(RefreshToken(server_->url(), R"("B")"), token::kRefreshToken, "B").ok());
  // This reply has no refreshToken member; an access token alone is enough for the exchange to
  // succeed.
  server_->ReplyJSON(kRefresh, R"({"token":{"token":")" + fresh + R"("}})");
  auto other = std::async(std::launch::async, [&] { return NewRecord("B").GetToken(Context::Background()); });
  // The person is still waiting here, because release is set only further down. If the sign-in
  // held the refresh lock, this task could not finish in time.
  ASSERT_EQ(other.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the refresh lock was held";
  auto b = other.get();
  ASSERT_TRUE(b.ok()) << b.error().Message();
  EXPECT_EQ(*b, fresh);

  {
    std::lock_guard<std::mutex> held(mu);
    // Changed under mu so that the waiting flow cannot check the condition, miss the notification
    // and sleep on.
    release = true;
  }
  cv.notify_all();
  auto a = person.get();
  ASSERT_TRUE(a.ok()) << a.error().Message();
  // Read without the lock, which is fine once person.get() has returned and the flow has ended.
  EXPECT_EQ(browserRuns, 1);
}

TEST_F(ImplicitTest, AnAssumedIdentityIsAnnouncedOnceAcrossTheTwoPasses) {
  BrowserSignIn seen;
  Flows f;
  f.browser = [&](const Context&, const Impl&, const BrowserSignIn& r) -> Result<BrowserTokens> {
    seen = r;
    return BrowserTokens{Jwt(std::chrono::hours(1)), ""};
  };
  SetFlows(f);
  ASSERT_TRUE(config::Set("default.social-login", "github").ok());
  // The old access token is nearly expired but still says who was signed in: its issuer matches
  // the record's and its subject has the "org/robot" form, so the new sign-in must ask for the
  // same identity.
  ASSERT_TRUE(token::Save(Jwt(std::chrono::seconds(5), R"("iss":")" + server_->url() + R"(","sub":"org/robot")"),
                          token::kOIDCToken, "A")
                  .ok());
  Impl impl = NewRecord("A");
  impl.allowInteractive = true;
  ASSERT_TRUE(impl.GetToken(Context::Background()).ok());
  EXPECT_EQ(seen.identity, "org/robot");
  std::string err = err_.str();
  size_t first = err.find("Logging in with identity org/robot");
  ASSERT_NE(first, std::string::npos) << err;
  // Searches for the shorter text from just past the first hit, so a second announcement is caught
  // whatever identity it names.
  EXPECT_EQ(err.find("Logging in with identity", first + 1), std::string::npos) << err;
}

TEST_F(ImplicitTest, AutoLoginSwitchedOffFailsWith1001WithoutSigningIn) {
  bool opened = false;
  Flows f;
  f.browser = [&](const Context&, const Impl&, const BrowserSignIn&) -> Result<BrowserTokens> {
    opened = true;
    return BrowserTokens{};
  };
  SetFlows(f);
  ASSERT_TRUE(config::Set("default.skip-auto-login", "true").ok());
  Impl impl = NewRecord("A");
  // Interaction is allowed, so the refusal can come only from the setting above.
  impl.allowInteractive = true;
  // All three calls run while the list is being built, before the first check. The last one turns
  // GetToken's error into a Status so that one loop can examine them all.
  for (const Status& s : {loginForRefreshToken(Context::Background(), impl),
                          reloginForDownscope(Context::Background(), impl),
                          Status(impl.GetToken(Context::Background()).error())}) {
    ASSERT_FALSE(s.ok());
    auto* coded = s.error().As<zolverr::CodedError>();
    ASSERT_NE(coded, nullptr);
    EXPECT_EQ(coded->Code(), zolverr::kCodeUnauthenticated);
  }
  EXPECT_FALSE(opened);
}

TEST_F(ImplicitTest, LoginForRefreshTokenSkipsAFreshRefreshToken) {
  // The helper's default life of 24 hours makes this token fresh, so the login has nothing to do
  // and must not contact the server at all.
  ASSERT_TRUE(token::Save(RefreshToken(server_->url(), R"("A")"), token::kRefreshToken, "A").ok());
  EXPECT_TRUE(loginForRefreshToken(Context::Background(), NewRecord("A")).ok());
  EXPECT_TRUE(server_->Calls().empty());
}

TEST_F(ImplicitTest, HeadlessModeRunsTheDeviceFlowInsteadOfTheBrowser) {
  bool browser = false;
  int device = 0;
  Flows f;
  f.browser = [&](const Context&, const Impl&, const BrowserSignIn&) -> Result<BrowserTokens> {
    browser = true;
    return BrowserTokens{};
  };
  f.deviceFlow = [&](const Context&, const Impl&, const DeviceFlowSignIn&) -> Result<std::string> {
    ++device;
    // The device flow yields an identity token, not an access token, so a further exchange with
    // the platform has to follow.
    return std::string("device-id-token");
  };
  SetFlows(f);
  // Jwt lists "A" among its default audiences, which the sign-in needs in order to keep the token
  // for this record.
  const std::string access = Jwt(std::chrono::hours(1));
  server_->ReplyJSON("/zolvane.platform.oidc.SecurityTokenService/Exchange", R"({"token":")" + access + R"("})");
  ASSERT_TRUE(config::Set("auth.mode", "headless").ok());
  Impl impl = NewRecord("A");
  impl.allowInteractive = true;
  ASSERT_TRUE(openLoginBrowser(Context::Background(), impl).ok());
  EXPECT_EQ(device, 1);
  EXPECT_FALSE(browser);
  // The cache must hold the exchanged token, not the "device-id-token" that the flow returned.
  EXPECT_EQ(*token::Load(token::kOIDCToken, "A"), access);
}

TEST_F(ImplicitTest, InGitHubActionsTheRunnersIdentityTokenIsExchangedAndNothingOpens) {
  httplib::Server runner;
  std::string audience;
  runner.Get("/token", [&](const httplib::Request& req, httplib::Response& res) {
    audience = req.get_param_value("audience");
    res.set_content(R"({"value":"github-identity"})", "application/json");
  });
  // Binding comes before listening because the port number is needed for the request URL set
  // below.
  int port = runner.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { runner.listen_after_bind(); });
  while (!runner.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ::setenv("ACTIONS_ID_TOKEN_REQUEST_URL", ("http://127.0.0.1:" + std::to_string(port) + "/token?v=2").c_str(), 1);
  ::setenv("ACTIONS_ID_TOKEN_REQUEST_TOKEN", "runner-token", 1);
  SetAmbientProviders({NewGitHubActionsProvider()});
  bool opened = false;
  Flows f;
  f.browser = [&](const Context&, const Impl&, const BrowserSignIn&) -> Result<BrowserTokens> {
    opened = true;
    return BrowserTokens{};
  };
  SetFlows(f);
  const std::string fresh = Jwt(std::chrono::hours(1));
  server_->ReplyJSON("/zolvane.platform.oidc.SecurityTokenService/Exchange", R"({"token":")" + fresh + R"("})");

  Impl impl = NewRecord("https://aud.test");
  impl.allowInteractive = true;
  auto got = impl.GetToken(Context::Background());
  // The server is stopped and its thread joined before the first ASSERT. A failed ASSERT returns
  // at once, and destroying a thread that is still joinable ends the whole process.
  runner.stop();
  serving.join();
  ::unsetenv("ACTIONS_ID_TOKEN_REQUEST_URL");
  ::unsetenv("ACTIONS_ID_TOKEN_REQUEST_TOKEN");
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(*got, fresh);
  EXPECT_FALSE(opened);
  // The runner is asked for a token meant for the platform's issuer, not for the record's
  // audience. Its URL already has "?v=2", so the audience must be added as a further parameter to
  // be found here.
  EXPECT_EQ(audience, server_->url());
  auto exchanges = server_->Calls("/zolvane.platform.oidc.SecurityTokenService/Exchange");
  ASSERT_EQ(exchanges.size(), 1u);
  EXPECT_EQ(exchanges[0].Metadata("authorization"), "Bearer github-identity");
  // The record's own audience appears only in this second step, as the target of the exchange.
  EXPECT_EQ(exchanges[0].request_json, R"({"aud":["https://aud.test"]})");
}

}  // namespace
}  // namespace zolva::signin
