// The Sessions API token and the sandbox front door: where a cached,
// renewed or environment token comes from, when it is renewed (under the
// process's refresh lock), what happens under the no-login mark, and which
// hosts may receive it at all (an https Sessions fake with a test CA).
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <future>
#include <sstream>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/rpc_status.h"
#include "commands/sandbox/sandbox.h"
#include "develop/client/client.h"
#include "frame/impl.h"
#include "primitives/auth/token.h"
#include "tests/develop/client/client_fixture.h"

namespace zolva::commands::sandbox {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

constexpr char kIssuer[] = "https://issuer.test";
constexpr char kPlatform[] = "https://aud.test";

int64_t unixNow() { return std::chrono::duration_cast<std::chrono::seconds>(Clock::now().time_since_epoch()).count(); }

std::string jwt(const std::string& aud, int64_t exp, const std::string& sub = "user-1") {
  std::string claims = "{\"iss\":\"" + std::string(kIssuer) + "\",\"sub\":\"" + sub + "\",\"exp\":" +
                       std::to_string(exp) + (aud.empty() ? "" : ",\"aud\":\"" + aud + "\"") + "}";
  return "e30." + base64::EncodeURL(claims, false) + ".sig";
}

std::string refresh(const std::vector<std::string>& auds, int64_t exp) {
  std::string list;
  for (const auto& a : auds) list += (list.empty() ? "" : ",") + ("\"" + a + "\"");
  return base64::Encode("{\"iss\":\"" + std::string(kIssuer) + "\",\"aud\":[" + list + "],\"exp\":" +
                        std::to_string(exp) + "}");
}

// The issuer's refresh exchange: records what it was given and whether the
// process's token refresh lock was held while it ran.
class fakeIssuer final : public sts::Exchanger {
 public:
  Result<sts::TokenPair> Exchange(const Context&, const std::string&,
                                  const std::vector<sts::ExchangerOption>&) const override {
    return NewError("not used");
  }
  Result<sts::TokenPair> Refresh(const Context&, const std::string& rt,
                                 const std::vector<sts::ExchangerOption>&) const override {
    refreshed.push_back(rt);
    lockHeld = !std::async(std::launch::async, [] {
                  bool got = tokenRefreshLock().try_lock();
                  if (got) tokenRefreshLock().unlock();
                  return got;
                }).get();
    if (refuse) return NewError("refresh token revoked");
    return sts::TokenPair{minted, successor, {}};
  }
  mutable std::vector<std::string> refreshed;
  mutable bool lockHeld = false;
  bool refuse = false;
  std::string minted, successor;
};

class SandboxTokenTest : public ::zolva::develop::testing::ClientFixture {
 protected:
  void SetUp() override {
    ClientFixture::SetUp();
    char tmpl[] = "/tmp/zolva-sandbox-token-XXXXXX";
    home_ = ::mkdtemp(tmpl);
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home_ + "/cache").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_ + "/config").c_str(), 1);
    for (const char* v : {"ZOLVA_AUTH_TOKEN", "ZOLVA_SESSIONS_URL", "ZOLVA_WORKFLOWRUNS_URL", "ZOLVA_FACTS_URL"})
      ::unsetenv(v);
    impl_.Issuer = kIssuer;
    audience_ = "https://" + server_->tls_address();
  }
  void TearDown() override {
    ::unsetenv("ZOLVA_AUTH_TOKEN");
    ::unsetenv("ZOLVA_SESSIONS_URL");
    fs::remove_all(home_);
    ClientFixture::TearDown();
  }

  std::shared_ptr<sandboxToken> source() {
    impl_.Audience = audience_;
    auto t = std::make_shared<sandboxToken>(impl_, "", audience_);
    t->renew = issuer_;
    t->platform = [] { return std::vector<std::string>{kPlatform}; };
    return t;
  }
  void seedAccess(int64_t exp) { ASSERT_TRUE(token::Save(jwt(audience_, exp), token::kOIDCToken, audience_).ok()); }

  std::string home_, audience_;
  std::istringstream in_;
  std::ostringstream out_, err_;
  Impl impl_{in_, out_, err_};
  std::shared_ptr<fakeIssuer> issuer_ = std::make_shared<fakeIssuer>();
};

TEST_F(SandboxTokenTest, ThirtySecondsOfLifeRenewsUnderTheLockThirtyOneDoNot) {
  int64_t now = unixNow();
  seedAccess(now + 32);  // more than 31 s at any instant of this second
  std::string kept = *token::Load(token::kOIDCToken, audience_);
  auto t = source();
  ASSERT_TRUE(token::Save(refresh({audience_}, now + 3600), token::kRefreshToken, audience_).ok());
  auto got = t->get(Context::Background());
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(*got, kept);
  EXPECT_TRUE(issuer_->refreshed.empty()) << "a token with more than 30 s of life was renewed";

  seedAccess(now + 30);
  issuer_->minted = jwt(audience_, now + 3600);
  issuer_->successor = refresh({audience_}, now + 7200);
  got = t->get(Context::Background());
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(*got, issuer_->minted);
  ASSERT_EQ(issuer_->refreshed.size(), 1u);
  EXPECT_TRUE(issuer_->lockHeld) << "the renewal ran outside the process's token refresh lock";
  EXPECT_EQ(*token::Load(token::kOIDCToken, audience_), issuer_->minted) << "the renewed token was not cached";
  EXPECT_EQ(*token::Load(token::kRefreshToken, audience_), issuer_->successor) << "the rotated refresh token was lost";
}

// A renewal answered with a token for another audience, an expired one or
// one without an expiry is no renewal: it fails naming what is wrong and
// the cache keeps the token it had.
TEST_F(SandboxTokenTest, ARenewedTokenForAnotherAudienceOrExpiredIsNotCached) {
  int64_t now = unixNow();
  const std::string noExpiry = "e30." + base64::EncodeURL(R"({"aud":")" + audience_ + R"("})", false) + ".sig";
  struct Case {
    std::string minted, said;
  } cases[] = {
      {jwt("https://elsewhere.test", now + 3600), "a token for another audience"},
      {jwt(audience_, now - 7200), "an expired token"},
      {noExpiry, "a token without an expiry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    seedAccess(now + 10);
    const std::string kept = *token::Load(token::kOIDCToken, audience_);
    ASSERT_TRUE(token::Save(refresh({audience_}, now + 3600), token::kRefreshToken, audience_).ok());
    issuer_->minted = c.minted;
    auto got = source()->renewWithin(Context::Background(), std::chrono::seconds(30));
    ASSERT_FALSE(got.ok()) << *got;
    EXPECT_NE(got.error().Message().find("the token service answered " + c.said), std::string::npos)
        << got.error().Message();
    EXPECT_EQ(*token::Load(token::kOIDCToken, audience_), kept);
  }
}

TEST_F(SandboxTokenTest, ARefreshTokenOfAnotherPlatformAudienceThatCoversThisOneIsUsed) {
  int64_t now = unixNow();
  std::string rt = refresh({kPlatform, audience_}, now + 3600);
  ASSERT_TRUE(token::Save(rt, token::kRefreshToken, kPlatform).ok());
  issuer_->minted = jwt(audience_, now + 3600);
  issuer_->successor = refresh({kPlatform, audience_}, now + 9000);
  auto got = source()->get(Context::Background());
  ASSERT_TRUE(got.ok()) << got.error().Message();
  ASSERT_EQ(issuer_->refreshed, std::vector<std::string>{rt});
  EXPECT_EQ(*token::Load(token::kRefreshToken, kPlatform), issuer_->successor);

  // One that does not name this audience is never spent on it.
  fs::remove_all(home_ + "/cache");
  ASSERT_TRUE(token::Save(refresh({kPlatform}, now + 3600), token::kRefreshToken, kPlatform).ok());
  issuer_->refreshed.clear();
  auto refused = source()->renewWithin(Context::Background(), std::chrono::seconds(30));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Message(), "no refresh token on this machine covers it");
  EXPECT_TRUE(issuer_->refreshed.empty());
}

TEST_F(SandboxTokenTest, UnderTheNoLoginMarkAFailedRenewalIsUnauthenticated) {
  auto t = source();
  auto got = t->get(withNoLogin(Context::Background()));
  ASSERT_FALSE(got.ok());
  auto status = FindRpcStatus(got.error());
  ASSERT_TRUE(status.has_value()) << got.error().Message();
  EXPECT_EQ(status->code, rpccode::kUnauthenticated);
  EXPECT_NE(status->message.find("your sandbox login for " + audience_ +
                                 " expired and cannot be renewed without signing in again (no refresh token on this "
                                 "machine covers it); the session keeps running"),
            std::string::npos)
      << status->message;

  // So are the connection's own calls while an attach runs.
  t->setNoLogin(true);
  got = t->get(Context::Background());
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(FindRpcStatus(got.error())->code, rpccode::kUnauthenticated);
}

TEST_F(SandboxTokenTest, TheEnvironmentTokenIsUsedOnlyForThisAudience) {
  int64_t now = unixNow();
  seedAccess(now + 3600);
  std::string cached = *token::Load(token::kOIDCToken, audience_);
  struct Case {
    std::string env;
    bool used;
    bool warned;
  } cases[] = {
      {jwt("https://elsewhere.test", now + 3600), false, true},
      {jwt("", now + 3600), false, true},  // no audience claim: not for us
      {jwt(audience_.substr(8), now + 3600), true, false},  // without the scheme
      {jwt(audience_, now + 3600), true, false},
      {"an-opaque-token", true, false},  // claims that cannot be read
  };
  for (const auto& c : cases) {
    ::setenv("ZOLVA_AUTH_TOKEN", ("  " + c.env + "\n").c_str(), 1);
    err_.str("");
    auto got = source()->get(Context::Background());
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(*got, c.used ? c.env : cached) << c.env;
    EXPECT_EQ(err_.str().find("ignoring ZOLVA_AUTH_TOKEN: its audience") != std::string::npos, c.warned)
        << err_.str();
  }
}

TEST_F(SandboxTokenTest, TheKeeperWarnsOncePerStretchOfFailures) {
  int64_t now = unixNow();
  seedAccess(now + 40 * 60);
  auto t = source();
  std::ostringstream shown;
  t->keepOnce(Context::Background(), shown);
  EXPECT_NE(shown.str().find("cannot be renewed without signing in again (no refresh token on this machine covers "
                             "it) and expires at "),
            std::string::npos)
      << shown.str();
  std::string first = shown.str();
  t->keepOnce(Context::Background(), shown);
  EXPECT_EQ(shown.str(), first) << "the warning repeated";
  ASSERT_TRUE(token::Save(refresh({audience_}, now + 3600), token::kRefreshToken, audience_).ok());
  t->keepOnce(Context::Background(), shown);
  EXPECT_EQ(shown.str(), first);
  EXPECT_TRUE(issuer_->refreshed.empty()) << "40 minutes of life were renewed";
  ASSERT_TRUE(token::Delete(token::kRefreshToken, audience_).ok());
  t->keepOnce(Context::Background(), shown);
  EXPECT_GT(shown.str().size(), first.size()) << "a new failure after a recovery said nothing";
}

TEST_F(SandboxTokenTest, APlatformTokenGoesOnlyToThePlanesOwnHosts) {
  int64_t now = unixNow();
  seedAccess(now + 3600);
  std::string cached = *token::Load(token::kOIDCToken, audience_);
  std::string url = tlsURL();

  auto refused = dialSandbox(ctx_, impl_, url, "");
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().Message().find(server_->tls_address()), std::string::npos) << refused.error().Message();
  EXPECT_NE(refused.error().Message().find("--token"), std::string::npos);
  ::setenv("ZOLVA_AUTH_TOKEN", cached.c_str(), 1);
  EXPECT_FALSE(dialSandbox(ctx_, impl_, url, "").ok()) << "an environment token went to an unknown host";
  EXPECT_FALSE(resolveSandboxToken(ctx_, impl_, "", audience_).ok());
  ::unsetenv("ZOLVA_AUTH_TOKEN");
  EXPECT_TRUE(fake_.Calls().empty()) << "an unknown host received a call";

  // A token named on the command line goes where the user sends it.
  fake_.AcceptBearer("typed-token");
  auto typed = dialSandbox(ctx_, impl_, url, " typed-token ");
  ASSERT_TRUE(typed.ok()) << typed.error().Message();
  ASSERT_TRUE(::zolva::develop::NewClient(typed->conn, "g1")->List(ctx_).ok());

  // The documented override makes the host the plane's own.
  ::setenv("ZOLVA_SESSIONS_URL", url.c_str(), 1);
  fake_.AcceptBearer(cached);
  auto own = dialSandbox(ctx_, impl_, url, "");
  ASSERT_TRUE(own.ok()) << own.error().Message();
  auto listed = ::zolva::develop::NewClient(own->conn, "g1")->List(ctx_);
  ASSERT_TRUE(listed.ok()) << listed.error().Message();
  EXPECT_EQ(fake_.Calls("ListSessions").back().Metadata("authorization"), "Bearer " + cached);
}

TEST(SandboxURL, IsCheckedAsACredentialDestination) {
  struct Case {
    std::string url, want;
  } cases[] = {
      {"https://user:secret@sessions.test", "remove the credentials embedded in the URL"},
      {"ftp://sessions.test", "must be an http(s) URL"},
      {"https://", "must be an http(s) URL"},
      {"sessions.test", "must be an http(s) URL"},
      {"https://sessions.test", ""},
      {"http://127.0.0.1:8080", ""},
  };
  for (const auto& c : cases) {
    Status s = checkSandboxURL(c.url);
    if (c.want.empty()) {
      EXPECT_TRUE(s.ok()) << c.url << ": " << s.error().Message();
      continue;
    }
    ASSERT_FALSE(s.ok()) << c.url;
    EXPECT_NE(s.error().Message().find(c.want), std::string::npos) << s.error().Message();
    EXPECT_EQ(s.error().Message().find("secret"), std::string::npos) << "the message shows the password";
  }
}

}  // namespace
}  // namespace zolva::commands::sandbox
