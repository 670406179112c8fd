// Narrowed tokens, mints from identity tokens and the public-puller token,
// against a scripted issuer.
#include "signin/tokens/grant_mint.h"
#include "signin/tokens/narrowed.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/json.h"
#include "frame/config.h"
#include "frame/impl.h"
#include "frame/zolverr.h"
#include "primitives/auth/token.h"
#include "support/run_program.h"
#include "tests/fake/platform/scripted_server.h"

namespace zolva::tokens {
namespace {

namespace fs = std::filesystem;
constexpr char kRefresh[] = "/zolvane.platform.oidc.SecurityTokenService/ExchangeRefreshToken";
constexpr char kExchange[] = "/zolvane.platform.oidc.SecurityTokenService/Exchange";

// Builds a three-part token whose first and last parts are fixed text, so no real signature is
// involved. The audience fragment brings its own trailing comma, which keeps the JSON valid when
// the audience is left out.
std::string jwt(std::chrono::seconds life, const std::string& audience = "") {
  auto exp = std::chrono::duration_cast<std::chrono::seconds>(
                 (std::chrono::system_clock::now() + life).time_since_epoch()).count();
  std::string aud = audience.empty() ? "" : R"("aud":")" + audience + R"(",)";
  return "e30." + base64::EncodeURL("{" + aud + R"("exp":)" + std::to_string(exp) + "}", false) + ".sig";
}

// Unlike the tokens from jwt(), this is a single base64 JSON object in the standard alphabet. Its
// issuer is a parameter because the fake server's URL is known only once the server runs.
std::string refreshToken(const std::string& issuer) {
  auto exp = std::chrono::duration_cast<std::chrono::seconds>(
                 (std::chrono::system_clock::now() + std::chrono::hours(24)).time_since_epoch()).count();
  return base64::Encode(R"({"iss":")" + issuer + R"(","aud":["a"],"exp":)" + std::to_string(exp) + "}");
}

class NarrowedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::MakeTempDir("zolva-narrowed");
    setenv("HOME", dir_.c_str(), 1);
    setenv("XDG_CACHE_HOME", (dir_ + "/cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
    // Comes after the setenv calls, so that whatever it takes from the environment points into the
    // temporary directory.
    ASSERT_FALSE(config::Init("").hard);
    issuer_ = fake::StartFakePlatform();
    ASSERT_TRUE(issuer_);
    impl_.Issuer = issuer_->url();
    impl_.Audience = "https://api.zolvane.dev";
    // The hook is a process-wide function handed out by reference. TearDown puts the saved one
    // back, or later tests would run with this stub.
    savedInteractive_ = isInteractiveForMint();
    isInteractiveForMint() = [](const Impl&) { return false; };
  }
  void TearDown() override {
    isInteractiveForMint() = savedInteractive_;
    // Cleared here and not in the test that sets it, so a failed assertion there cannot leak the
    // variable into the next test.
    unsetenv("ZOLVANE_DEFAULT_SKIP_AUTO_LOGIN");
    fs::remove_all(dir_);
  }
  // Retries without waiting.
  sts::ExchangerPtr exchanger() {
    // The last argument stands in for the wait between attempts. It returns at once, so retries
    // run at full speed.
    return sts::New(issuer_->url(), impl_.Audience, {},
                    [](const Context&, std::chrono::nanoseconds) -> Status { return OkStatus(); });
  }

  std::string dir_;
  std::unique_ptr<fake::ScriptedServer> issuer_;
  std::istringstream in_;
  std::ostringstream out_, err_;
  // Binds to the three streams above and so must stay declared after them.
  Impl impl_{in_, out_, err_};
  std::function<bool(const Impl&)> savedInteractive_;
};

TEST_F(NarrowedTest, RefusedRefreshExchangesFailWithTheirReasonWhenNobodyCanSignIn) {
  ASSERT_TRUE(token::Save(jwt(std::chrono::hours(1)), token::kOIDCToken, impl_.Audience).ok());
  ASSERT_TRUE(token::Save(refreshToken(issuer_->url()), token::kRefreshToken, impl_.Audience).ok());
  struct Case {
    grpc::StatusCode code;
    std::string message;
  } cases[] = {
      {grpc::StatusCode::PERMISSION_DENIED,
       "the issuer rejected the stored refresh token; run `zolva auth login` to re-authenticate"},
      {grpc::StatusCode::UNAVAILABLE, "refresh token exchange failed (the token is still valid); retry the command"},
  };
  // Replies are used in order, the last one for good.
  for (const auto& c : cases) issuer_->ReplyStatus(kRefresh, c.code, "no");
  // The first pass must use up exactly one reply: a retry after PERMISSION_DENIED would draw
  // UNAVAILABLE and end with the other message. The second pass may retry freely, since that reply
  // repeats.
  for (const auto& c : cases) {
    auto r = downscopedToken(Context::Background(), impl_, exchanger(), {"groups.list"}, {});
    ASSERT_FALSE(r.ok());
    // As gives a null pointer when the error is of another type, hence the check before the code
    // is read.
    auto* coded = r.error().As<zolverr::CodedError>();
    ASSERT_TRUE(coded) << r.error().Message();
    EXPECT_EQ(coded->Code(), zolverr::kCodeToken);
    EXPECT_NE(r.error().Message().find(c.message), std::string::npos) << r.error().Message();
  }
}

TEST_F(NarrowedTest, MintingFromAnIdentityTokenHonoursSkipAutoLogin) {
  setenv("ZOLVANE_DEFAULT_SKIP_AUTO_LOGIN", "true", 1);
  // SetUp has already loaded the configuration, so it is loaded again for the new variable to
  // count.
  ASSERT_FALSE(config::Init("").hard);
  auto r = mintViaIdentityToken(Context::Background(), impl_, exchanger(), {}, "testing");
  ASSERT_FALSE(r.ok());
  auto* coded = r.error().As<zolverr::CodedError>();
  ASSERT_TRUE(coded) << r.error().Message();
  EXPECT_EQ(coded->Code(), zolverr::kCodeUnauthenticated);
  // The refusal comes before any request: the issuer has seen no call of any method.
  EXPECT_TRUE(issuer_->Calls().empty());
}

TEST_F(NarrowedTest, MintingWithoutATerminalNamesWhatNeededIt) {
  // The last argument names the operation, and the error message opens with it.
  auto r = mintViaIdentityToken(Context::Background(), impl_, exchanger(), {}, "down-scoping a token");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(),
            "down-scoping a token requires ambient credentials or an interactive session to re-authenticate, and "
            "neither is available");
}

TEST_F(NarrowedTest, TheCallersSubjectComesFromTheCurrentToken) {
  // Each call stores a fresh token under the same kind and audience, replacing the one before. The
  // claims fragment must end in a comma, because the expiry is appended right after it.
  auto save = [&](const std::string& claims) {
    auto exp = std::chrono::duration_cast<std::chrono::seconds>(
                   (std::chrono::system_clock::now() + std::chrono::hours(1)).time_since_epoch()).count();
    std::string body = "{" + claims + R"("exp":)" + std::to_string(exp) + "}";
    ASSERT_TRUE(token::Save("e30." + base64::EncodeURL(body, false) + ".sig", token::kOIDCToken, impl_.Audience).ok());
  };
  save(R"("sub":"abc/def",)");
  EXPECT_EQ(*CallerSubject(Context::Background(), impl_), "abc/def");
  // Now the stored token has an expiry and nothing else, so the missing subject has to be reported
  // with a hint at the flag.
  save("");
  auto none = CallerSubject(Context::Background(), impl_);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Message(), "your token carries no subject; pass --subject");
}

TEST_F(NarrowedTest, PublicPullerTokens) {
  impl_.Audience = "https://api.example.test";
  auto outside = getPublicPullerToken(Context::Background(), impl_);
  ASSERT_FALSE(outside.ok());
  EXPECT_TRUE(Is(outside.error(), errNoPublicPullerIdentity()));
  EXPECT_EQ(outside.error().Message(), "no public puller identity configured for environment: https://api.example.test");

  // The cache is read before the environment's identity is looked up: this audience was refused a
  // moment ago, yet a stored token with 20 seconds left is returned as it is.
  std::string cached = jwt(std::chrono::seconds(20));
  ASSERT_TRUE(token::Save(cached, token::kPublicPuller, impl_.Audience).ok());
  EXPECT_EQ(*getPublicPullerToken(Context::Background(), impl_), cached);

  impl_.Audience = "https://api.zolvane.dev";
  ASSERT_TRUE(token::Save(jwt(std::chrono::hours(1)), token::kOIDCToken, impl_.Audience).ok());
  std::string minted = jwt(std::chrono::hours(1), impl_.Audience);
  // A puller token for another audience is refused and not kept.
  issuer_->ReplyJSON(kExchange, nlohmann::json{{"token", jwt(std::chrono::hours(1), "https://other.test")}}.dump());
  // Second in the queue, so it answers the second exchange, after the foreign token has been
  // turned down.
  issuer_->ReplyJSON(kExchange, nlohmann::json{{"token", minted}}.dump());
  auto foreign = getPublicPullerToken(Context::Background(), impl_);
  ASSERT_FALSE(foreign.ok());
  EXPECT_NE(foreign.error().Message().find("the token service answered a token for another audience"),
            std::string::npos)
      << foreign.error().Message();
  // Had the foreign token been stored, the next call would return it from the cache instead of
  // exchanging again.
  EXPECT_FALSE(token::Load(token::kPublicPuller, impl_.Audience).ok());
  auto fresh = getPublicPullerToken(Context::Background(), impl_);
  ASSERT_TRUE(fresh.ok()) << fresh.error().Message();
  EXPECT_EQ(*fresh, minted);
  auto calls = issuer_->Calls(kExchange);
  ASSERT_EQ(calls.size(), 2u);
  // Index 1 is the exchange that succeeded. It must name the identity to mint for.
  EXPECT_FALSE(nlohmann::json::parse(calls[1].request_json)["identity"].get<std::string>().empty());
  EXPECT_EQ(*token::Load(token::kPublicPuller, impl_.Audience), minted);
  // Counts calls of every method, so the two exchanges were the whole traffic and no refresh
  // exchange took place.
  EXPECT_EQ(issuer_->Calls().size(), 2u);
}

}  // namespace
}  // namespace zolva::tokens
