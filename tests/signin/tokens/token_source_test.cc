/*
 * Exercises the path from a stored token to registry credentials. A command's token source reads
 * the token from the cache directory and calls a replaceable sign-in hook when it has expired; a
 * reusing wrapper keeps a token until shortly before its expiry; a keychain turns it into a login
 * for the registry's hosts. The fixture seeds the cache file and counts sign-ins, and a counting
 * source shows how often a layer asks for a token.
 */
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "cli/command.h"
#include "frame/config.h"
#include "signin/tokens/command_token_source.h"
#include "signin/tokens/registry_keychain.h"
#include "support/run_program.h"

namespace zolva::tokens {
namespace {

namespace fs = std::filesystem;
constexpr char kAud[] = "https://aud.test";

std::string jwtExpiringIn(std::chrono::seconds s) {
  auto exp = std::chrono::duration_cast<std::chrono::seconds>(
                 (std::chrono::system_clock::now() + s).time_since_epoch()).count();
  return "e30." + base64::EncodeURL(R"({"exp":)" + std::to_string(exp) + "}", false) + ".sig";
}

// Gives the same stored answer, token or error, on every call, so the counter reveals whether a
// wrapper cached it.
class CountingSource : public TokenSource {
 public:
  explicit CountingSource(Result<OAuthToken> answer) : answer_(std::move(answer)) {}
  Result<OAuthToken> Token() override {
    ++calls;
    return answer_;
  }
  int calls = 0;

 private:
  Result<OAuthToken> answer_;
};

class TokenSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::MakeTempDir("zolva-token-source");
    setenv("XDG_CACHE_HOME", dir_.c_str(), 1);
    setenv("HOME", dir_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    ASSERT_FALSE(config::Init("").hard);
    // The sign-in hook is global, so it is saved here and restored in TearDown. The replacement
    // captures this fixture and must not outlive it.
    saved_ = CommandSignIn();
    CommandSignIn() = [this](const Context&, Impl&) -> Status {
      ++signIns_;
      return signInResult_;
    };
  }
  void TearDown() override {
    CommandSignIn() = saved_;
    fs::remove_all(dir_);
  }
  void seed(const std::string& tok) {
    fs::create_directories(dir_ + "/zolvane/https---aud.test");
    std::ofstream(dir_ + "/zolvane/https---aud.test/oidc-token") << tok;
  }

  std::string dir_;
  AudienceSignIn saved_;
  int signIns_ = 0;
  Status signInResult_ = OkStatus();
  cli::Command cmd_{"test"};
};

TEST_F(TokenSourceTest, AShortLivedTokenIsFetchedAgainButNotSignedInFor) {
  std::string tok = jwtExpiringIn(std::chrono::seconds(5));
  seed(tok);
  // The command source runs once, here; the counting source then repeats its result.
  auto inner = std::make_shared<CountingSource>(CommandTokenSource(cmd_, kAud).Token());
  ASSERT_TRUE(inner->Token().ok());
  EXPECT_EQ(signIns_, 0);

  auto reuse = ReuseTokenSource(inner);
  // Drops the call made by the assertion above, so that only calls through the wrapper are
  // counted.
  inner->calls = 0;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(reuse->Token().ok());
  EXPECT_EQ(inner->calls, 3);  // 5 s left is inside the 10 s early expiry

  auto longLived = std::make_shared<CountingSource>(OAuthToken{"t", std::chrono::system_clock::now() + std::chrono::hours(1)});
  auto reuseLong = ReuseTokenSource(longLived);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(reuseLong->Token()->AccessToken, "t");
  // With an hour left the first answer serves all three requests.
  EXPECT_EQ(longLived->calls, 1);

  // The ready-made source must also hand out the token with 5 seconds left.
  auto direct = NewCommandTokenSource(cmd_, kAud)->Token();
  ASSERT_TRUE(direct.ok());
  EXPECT_EQ(direct->AccessToken, tok);
}

TEST_F(TokenSourceTest, AnExpiredTokenSignsInAndAFailureNamesTheAudience) {
  seed(jwtExpiringIn(std::chrono::seconds(-5)));
  signInResult_ = NewError("no terminal");
  auto failed = CommandTokenSource(cmd_, kAud).Token();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().Message(), R"(failed to authenticate for "https://aud.test": no terminal)");
  EXPECT_EQ(signIns_, 1);

  signInResult_ = OkStatus();
  // The sign-in reports success but stores nothing new. The source returns the expired token
  // without an error and does not try a second sign-in within the call.
  auto stillExpired = CommandTokenSource(cmd_, kAud).Token();  // the sign-in left nothing better
  ASSERT_TRUE(stillExpired.ok());
  EXPECT_EQ(signIns_, 2);
}

TEST(ZolvaneKeychain, OnlyTheRegistryDomainGetsThePlatformToken) {
  EXPECT_EQ(RegistryDomain(), "zvr.zolvane.dev");
  auto ts = std::make_shared<CountingSource>(OAuthToken{"tok", {}});
  auto kc = NewZolvaneKeychain(ts, "zvr.test");
  // The domain itself and its subdomains match.
  for (std::string host : {"zvr.test", "images.zvr.test"}) {
    auto auth = kc->Resolve({host, "repo"});
    ASSERT_TRUE(auth.ok());
    ASSERT_FALSE((*auth)->IsAnonymous()) << host;
    auto cfg = (*auth)->Authorization();
    EXPECT_EQ(cfg->username, "_token");
    EXPECT_EQ(cfg->password, "tok");
  }
  // The match needs a dot before the domain, so "evilzvr.test" stays out, and a port makes the
  // host a different one.
  for (std::string host : {"evilzvr.test", "zvr.test:443", "docker.io"}) {
    auto auth = kc->Resolve({host, "repo"});
    ASSERT_TRUE(auth.ok());
    EXPECT_TRUE((*auth)->IsAnonymous()) << host;
  }
  // One fetch for each of the two matching hosts. The three anonymous answers never asked for a
  // token.
  EXPECT_EQ(ts->calls, 2);
}

TEST(ZolvaneKeychain, ASignInFailureEndsTheLookup) {
  auto failing = std::make_shared<CountingSource>(Result<OAuthToken>(NewError("failed to authenticate")));
  auto fallback = oci::NewHostKeychain("zvr.test", oci::Basic("docker", "config"));
  // The fallback has credentials for this very host. Getting the error instead of them shows that
  // a failed sign-in stops the search, where an anonymous answer would not settle it.
  auto kc = oci::NewMultiKeychain({NewZolvaneKeychain(failing, "zvr.test"), fallback});
  auto auth = kc->Resolve({"zvr.test", ""});
  ASSERT_FALSE(auth.ok());
  EXPECT_EQ(auth.error().Message(), "getting token: failed to authenticate");
}

}  // namespace
}  // namespace zolva::tokens
