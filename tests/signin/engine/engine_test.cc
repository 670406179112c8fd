#include "signin/engine/engine.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "base/rpc_status.h"
#include "frame/config.h"
#include "frame/zolverr.h"
#include "primitives/auth/token.h"
#include "signin/engine/ambient.h"
#include "signin/engine/session_audiences.h"
#include "tests/fake/platform/scripted_server.h"
#include "tests/signin/engine/signin_fixture.h"

namespace zolva::signin {
namespace {

using testing::Jwt;
using testing::kRefresh;
using testing::RefreshToken;

constexpr char kExchange[] = "/zolvane.platform.oidc.SecurityTokenService/Exchange";

class EngineTest : public testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    config::ResetForTest();
    ASSERT_FALSE(config::Init("").hard);
    server_ = fake::StartFakePlatform();
    ASSERT_TRUE(config::Set("platform.issuer", server_->url()).ok());
    ASSERT_TRUE(config::Set("platform.audience", "https://api.example.test").ok());
    ASSERT_TRUE(config::Set("platform.registry", "https://registry.example.test").ok());
    SetAmbientProviders({});
  }
  void TearDown() override {
    SetAmbientProviders({});
    SetFlows({});
    config::ResetForTest();
    TempHome::TearDown();
  }

  loginImpl Record(const std::string& audience = "https://api.example.test") {
    Impl impl(in_, out_, err_);
    impl.Issuer = server_->url();
    impl.Audience = audience;
    loginImpl r(impl);
    r.createRefreshToken = true;
    r.waits.sleep = [this](const Context&, std::chrono::nanoseconds d) {
      waited_.push_back(d);
      return OkStatus();
    };
    return r;
  }

  std::string Stored(const std::string& kind, const std::string& audience) {
    auto t = token::Load(kind, audience);
    return t.ok() ? *t : "<none>";
  }

  std::istringstream in_;
  std::ostringstream out_, err_;
  std::unique_ptr<fake::ScriptedServer> server_;
  std::vector<std::chrono::nanoseconds> waited_;
};

TEST_F(EngineTest, AcceptedRefreshTokenWritesOnlyTheAccessToken) {
  const std::string refresh = RefreshToken(server_->url(), R"("https://api.example.test")");
  ASSERT_TRUE(token::Save(refresh, token::kRefreshToken, "https://api.example.test").ok());
  const std::string access = Jwt(std::chrono::hours(1));
  server_->ReplyJSON(kRefresh, R"({"token":{"token":")" + access + R"("},"refreshToken":{"token":"rotated"}})");
  bool browserOpened = false;
  Flows f;
  f.browser = [&](const Context&, const Impl&, const BrowserSignIn&) -> Result<BrowserTokens> {
    browserOpened = true;
    return BrowserTokens{};
  };
  SetFlows(f);

  loginImpl r = Record();
  r.interactive = true;
  ASSERT_TRUE(r.ExchangeToken(Context::Background()).ok());
  EXPECT_EQ(Stored(token::kOIDCToken, "https://api.example.test"), access);
  EXPECT_EQ(Stored(token::kRefreshToken, "https://api.example.test"), "rotated");
  EXPECT_EQ(server_->Calls(kRefresh)[0].Metadata("authorization"), "Bearer " + refresh);
  EXPECT_TRUE(server_->Calls(kExchange).empty());
  EXPECT_FALSE(browserOpened);
}

TEST_F(EngineTest, RejectedRefreshTokenFallsThroughAndTransientOneFailsNonInteractively) {
  ASSERT_TRUE(token::Save(RefreshToken(server_->url(), R"("A")"), token::kRefreshToken, "A").ok());
  server_->ReplyStatus(kRefresh, grpc::StatusCode::UNAUTHENTICATED, "expired");
  const std::string fromIdentity = Jwt(std::chrono::hours(1), R"("sub":"from-identity")");
  server_->ReplyJSON(kExchange, R"({"token":")" + fromIdentity + R"("})");
  Context ctx = LoggedContext();
  loginImpl r = Record("A");
  r.identityToken = "literal-identity-token";
  ASSERT_TRUE(r.ExchangeToken(ctx).ok());
  EXPECT_NE(Log().find("refresh token rejected by server"), std::string::npos) << Log();
  EXPECT_EQ(server_->Calls(kExchange)[0].Metadata("authorization"), "Bearer literal-identity-token");
  // The exchange issued no refresh token: the old one is gone.
  EXPECT_EQ(Stored(token::kOIDCToken, "A"), fromIdentity);
  EXPECT_EQ(Stored(token::kRefreshToken, "A"), "<none>");

  server_ = fake::StartFakePlatform();
  ASSERT_TRUE(token::Save(RefreshToken(server_->url(), R"("A")"), token::kRefreshToken, "A").ok());
  server_->ReplyStatus(kRefresh, grpc::StatusCode::UNAVAILABLE, "down");
  loginImpl again = Record("A");
  again.identityToken = "literal-identity-token";
  Status s = again.ExchangeToken(ctx);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(testing::OwnMessage(s.error()), "refresh token exchange failed (the token is still valid); retry the command");
  EXPECT_EQ(s.error().As<zolverr::CodedError>()->Code(), zolverr::kCodeToken);
}

TEST_F(EngineTest, InternalTwiceThenSuccessRetriesWithGrowingWaits) {
  server_->ReplyStatus(kExchange, grpc::StatusCode::INTERNAL, "hiccup");
  server_->ReplyStatus(kExchange, grpc::StatusCode::INTERNAL, "hiccup");
  const std::string third = Jwt(std::chrono::hours(1), R"("sub":"third")");
  server_->ReplyJSON(kExchange, R"({"token":")" + third + R"("})");
  Context ctx = LoggedContext();
  loginImpl r = Record("A");
  r.identityToken = "id";
  ASSERT_TRUE(r.ExchangeToken(ctx).ok());
  EXPECT_EQ(Stored(token::kOIDCToken, "A"), third);
  ASSERT_EQ(waited_.size(), 2u);
  EXPECT_GE(waited_[0], std::chrono::seconds(2));
  EXPECT_LT(waited_[0], std::chrono::seconds(4));
  EXPECT_GE(waited_[1], std::chrono::seconds(4));
  EXPECT_LT(waited_[1], std::chrono::seconds(8));
  EXPECT_NE(Log().find("token exchange failed transiently (attempt 1/3)"), std::string::npos) << Log();
  EXPECT_NE(Log().find("token exchange failed transiently (attempt 2/3)"), std::string::npos);

  server_ = fake::StartFakePlatform();
  server_->ReplyStatus(kExchange, grpc::StatusCode::PERMISSION_DENIED, "no");
  waited_.clear();
  loginImpl denied = Record("B");
  denied.identityToken = "id";
  Status s = denied.ExchangeToken(ctx);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(FindRpcStatus(s.error())->code, rpccode::kPermissionDenied);
  EXPECT_TRUE(waited_.empty());
}

TEST_F(EngineTest, IdentityTokenFromAFileLosesItsLineEnd) {
  server_->ReplyJSON(kExchange, R"({"token":"acc"})");
  std::string file = (dir_ / "id-token").string();
  std::ofstream(file) << "token-in-file\n";
  loginImpl r = Record("A");
  r.identityToken = file;
  auto got = r.getIdentityToken(Context::Background());
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, "token-in-file");
  r.identityToken = (dir_ / "missing").string();
  EXPECT_EQ(*r.getIdentityToken(Context::Background()), (dir_ / "missing").string());
}

TEST_F(EngineTest, NonInteractiveRecordsNameTheAudienceAndTheCommand) {
  loginImpl implicit = Record("https://api.example.test");
  implicit.implicit = true;
  Status s = implicit.ExchangeToken(Context::Background());
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(testing::OwnMessage(s.error()),
            "no session for https://api.example.test and no terminal to sign in at; run `zolva auth login "
            "--audience https://api.example.test`");
  EXPECT_TRUE(Is(s.error(), errNoCredentialsNonInteractive()));

  // Not implicit: the one-time acquisition says "use the browser", which a
  // record without a person refuses.
  loginImpl plain = Record("A");
  Status b = plain.ExchangeToken(Context::Background());
  ASSERT_FALSE(b.ok());
  EXPECT_NE(b.error().Message().find("unable to authenticate non-interactively"), std::string::npos);
  EXPECT_TRUE(Is(b.error(), errNoCredentialsNonInteractive()));
}

TEST_F(EngineTest, BrowserSignInCoversTheSessionButNotAnotherIssuersAudiences) {
  const std::string family = R"(["https://api.example.test","registry.example.test"])";
  const std::string issued = RefreshToken(server_->url(), family);
  const std::string foreign = RefreshToken("https://elsewhere.test", R"("apk.example.test")");
  ASSERT_TRUE(token::Save(foreign, token::kRefreshToken, "apk.example.test").ok());
  ASSERT_TRUE(token::Save("stale", token::kOIDCToken, "registry.example.test").ok());
  BrowserSignIn seen;
  Flows f;
  f.browser = [&](const Context&, const Impl&, const BrowserSignIn& r) -> Result<BrowserTokens> {
    seen = r;
    return BrowserTokens{Jwt(std::chrono::hours(1), R"("sub":"browser-access")"), issued};
  };
  SetFlows(f);
  const std::string minted = Jwt(std::chrono::hours(1), R"("sub":"minted")");
  server_->ReplyJSON(kRefresh, R"({"token":{"token":")" + minted + R"("}})");

  loginImpl r = Record();
  r.interactive = true;
  r.socialLogin = "github";
  ASSERT_TRUE(r.ExchangeToken(Context::Background()).ok());
  ASSERT_EQ(seen.audiences.size(), 7u);
  EXPECT_EQ(seen.audiences[1], "registry.example.test");
  EXPECT_TRUE(seen.createRefreshToken);
  EXPECT_EQ(Stored(token::kRefreshToken, "https://api.example.test"), issued);
  EXPECT_EQ(Stored(token::kRefreshToken, "registry.example.test"), issued);
  EXPECT_EQ(Stored(token::kRefreshToken, "apk.example.test"), foreign);
  EXPECT_EQ(Stored(token::kOIDCToken, "registry.example.test"), "<none>");
  // With several audiences the current one's access token is minted from the new session.
  EXPECT_EQ(Stored(token::kOIDCToken, "https://api.example.test"), minted);
  EXPECT_EQ(server_->Calls(kRefresh)[0].Metadata("authorization"), "Bearer " + issued);
}

TEST_F(EngineTest, FailedMintingDropsTheAccessTokenWithCode101) {
  Flows f;
  f.browser = [&](const Context&, const Impl&, const BrowserSignIn&) -> Result<BrowserTokens> {
    return BrowserTokens{Jwt(std::chrono::hours(1), R"("sub":"browser-access")"), RefreshToken(server_->url(), R"("x")")};
  };
  SetFlows(f);
  server_->ReplyStatus(kRefresh, grpc::StatusCode::PERMISSION_DENIED, "no");
  ASSERT_TRUE(token::Save("old", token::kOIDCToken, "https://api.example.test").ok());
  loginImpl r = Record();
  r.interactive = true;
  r.socialLogin = "github";
  Status s = r.ExchangeToken(Context::Background());
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(testing::OwnMessage(s.error()),
            "logged in, but the issuer refused to mint an access token for https://api.example.test from the session");
  EXPECT_EQ(Stored(token::kOIDCToken, "https://api.example.test"), "<none>");
}

class ScriptedProvider : public AmbientProvider {
 public:
  explicit ScriptedProvider(std::vector<Result<std::string>> answers) : answers_(std::move(answers)) {}
  std::string Name() const override { return "scripted"; }
  bool Enabled(const Context&) const override { return true; }
  Result<std::string> Provide(const Context&, const std::string& audience) const override {
    audiences_.push_back(audience);
    Result<std::string> r = answers_[std::min(calls_, answers_.size() - 1)];
    ++calls_;
    return r;
  }
  size_t calls() const { return calls_; }
  mutable std::vector<std::string> audiences_;

 private:
  std::vector<Result<std::string>> answers_;
  mutable size_t calls_ = 0;
};

TEST_F(EngineTest, AmbientProvidersRetryMalformedJSONOnly) {
  auto flaky = std::make_shared<ScriptedProvider>(
      std::vector<Result<std::string>>{MalformedJSON("bad"), MalformedJSON("bad"), std::string("ambient-token")});
  SetAmbientProviders({flaky});
  std::vector<std::chrono::nanoseconds> waits;
  auto sleeper = [&](const Context&, std::chrono::nanoseconds d) {
    waits.push_back(d);
    return OkStatus();
  };
  auto got = provideAmbientToken(Context::Background(), "https://issuer", std::chrono::seconds(1), sleeper);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, "ambient-token");
  ASSERT_EQ(waits.size(), 2u);
  EXPECT_GE(waits[0], std::chrono::seconds(1));
  EXPECT_LT(waits[0], std::chrono::milliseconds(1250));
  EXPECT_GE(waits[1], std::chrono::seconds(2));

  auto broken = std::make_shared<ScriptedProvider>(std::vector<Result<std::string>>{MalformedJSON("bad")});
  SetAmbientProviders({broken});
  waits.clear();
  EXPECT_FALSE(provideAmbientToken(Context::Background(), "a", std::chrono::seconds(1), sleeper).ok());
  EXPECT_EQ(broken->calls(), 9u);
  EXPECT_EQ(waits.size(), 8u);

  auto refusing = std::make_shared<ScriptedProvider>(std::vector<Result<std::string>>{NewError("denied")});
  SetAmbientProviders({refusing});
  EXPECT_FALSE(provideAmbientToken(Context::Background(), "a", std::chrono::seconds(1), sleeper).ok());
  EXPECT_EQ(refusing->calls(), 1u);

  EXPECT_EQ(ambientTokenRetryBackoff(7, std::chrono::seconds(1)) / std::chrono::seconds(25), 1);
  EXPECT_EQ(ambientTokenRetryBackoff(100, std::chrono::seconds(1)), std::chrono::nanoseconds(0));
}

TEST_F(EngineTest, ImplicitRecordsPreferAmbientCredentialsForTheIssuer) {
  auto provider = std::make_shared<ScriptedProvider>(std::vector<Result<std::string>>{std::string("ci-token")});
  SetAmbientProviders({provider});
  server_->ReplyJSON(kExchange, R"({"token":")" + Jwt(std::chrono::hours(1)) + R"(","refreshToken":"r"})");
  loginImpl r = Record("A");
  r.preferAmbient = true;
  r.implicit = true;
  ASSERT_TRUE(r.ExchangeToken(Context::Background()).ok());
  ASSERT_EQ(provider->audiences_.size(), 1u);
  EXPECT_EQ(provider->audiences_[0], server_->url());
  EXPECT_EQ(server_->Calls(kExchange)[0].Metadata("authorization"), "Bearer ci-token");
  EXPECT_EQ(Stored(token::kRefreshToken, "A"), "r");
}

TEST_F(EngineTest, HeadlessDeviceFlowRunsOnceAndWidensTheSession) {
  int deviceRuns = 0;
  Flows f;
  f.deviceFlow = [&](const Context&, const Impl&, const DeviceFlowSignIn& d) -> Result<std::string> {
    ++deviceRuns;
    EXPECT_EQ(d.orgName, "acme");
    return std::string("device-identity");
  };
  SetFlows(f);
  server_->ReplyJSON(kExchange, R"({"token":")" + Jwt(std::chrono::hours(1)) + R"(","refreshToken":")" +
                                    RefreshToken(server_->url(), R"("https://api.example.test")") + R"("})");
  server_->ReplyJSON(kRefresh, R"({"token":{"token":")" + Jwt(std::chrono::hours(1)) + R"("}})");
  loginImpl r = Record();
  r.headless = true;
  r.orgName = "acme";
  ASSERT_TRUE(r.ExchangeToken(Context::Background()).ok());
  ASSERT_TRUE(r.getIdentityToken(Context::Background()).ok());
  EXPECT_EQ(deviceRuns, 1);
  EXPECT_EQ(err_.str(), "Authenticating...\n");
  auto exchange = server_->Calls(kExchange);
  ASSERT_EQ(exchange.size(), 1u);
  EXPECT_NE(exchange[0].request_json.find("registry.example.test"), std::string::npos) << exchange[0].request_json;
  EXPECT_NE(exchange[0].request_json.find(R"("identityProvider":"acme")"), std::string::npos);
}

TEST_F(EngineTest, LoginDefaultsComeFromTheConfiguration) {
  loginImpl r = Record();
  ASSERT_TRUE(config::Set("default.org-name", "configured-org").ok());
  Status both = r.setLoginDefaults("", "idp-given", "");
  ASSERT_FALSE(both.ok());
  EXPECT_NE(both.error().Message().find("mutually exclusive"), std::string::npos);
  ASSERT_TRUE(r.setLoginDefaults("given-org", "", "google").ok());
  EXPECT_EQ(r.orgName, "given-org");
  EXPECT_EQ(r.socialLogin, "google-oauth2");
  Status bad = r.setLoginDefaults("o", "", "myspace");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(),
            "\"myspace\" is not a valid value for social-login. Must be one of: email, google, github, gitlab");
}

TEST_F(EngineTest, SessionFamiliesAndCoverage) {
  config::PlatformConfig p;
  p.Audience = "https://api.example.test";
  p.Registry = "https://registry.example.test";
  p.Issuer = "https://issuer.example.test";
  EXPECT_EQ(platformAudiences(p),
            (std::vector<std::string>{"https://api.example.test", "registry.example.test", "apk.example.test",
                                      "images.example.test", "libraries.example.test", "skills.example.test",
                                      "uploads.example.test"}));
  p.Registry = "reg.example.test";
  EXPECT_EQ(platformAudiences(p)[2], "apk.reg.example.test");
  p.Registry = "";
  p.Audience = "";
  EXPECT_TRUE(platformAudiences(p).empty());
  p.Issuer = "https://issuer.zolvane.dev";
  EXPECT_EQ(platformAudiences(p).size(), 3u);
  EXPECT_EQ(imagesHost(""), std::string("images.") + kProductionRegistryDomain);
  EXPECT_EQ(imagesHost("https://registry.example.test"), "images.example.test");

  loginImpl r = Record();
  EXPECT_EQ(sessionAudiences(r).size(), 7u);
  r.scope = {"g"};
  EXPECT_EQ(sessionAudiences(r), std::vector<std::string>{"https://api.example.test"});
  r.scope.clear();
  r.createRefreshToken = false;
  EXPECT_EQ(sessionAudiences(r).size(), 1u);
  r.createRefreshToken = true;

  // A refresh token for the platform audience alone does not cover the family.
  ASSERT_TRUE(token::Save(RefreshToken(server_->url(), R"("https://api.example.test")"), token::kRefreshToken,
                          "https://api.example.test")
                  .ok());
  r.widenSession = true;
  EXPECT_FALSE(r.useRefreshToken());
  EXPECT_NE(err_.str().find("Your session does not cover registry.example.test, apk.example.test"), std::string::npos);
  r.widenSession = false;
  EXPECT_TRUE(r.useRefreshToken());
  // An "aud" of the wrong type fails the claims reader and counts as covered.
  ASSERT_TRUE(token::Save(base64::Encode(R"({"aud":5,"exp":99999999999})"), token::kRefreshToken,
                          "https://api.example.test")
                  .ok());
  EXPECT_FALSE(refreshTokenClaims(base64::Encode(R"({"aud":5})")).ok());
  r.widenSession = true;
  EXPECT_TRUE(r.useRefreshToken());
}

}  // namespace
}  // namespace zolva::signin
