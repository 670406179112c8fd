// The implicit sign-in as a user meets it: a command whose access token has
// run out exchanges the cached refresh token at the fake issuer, rotates it
// for every audience that shared it, and goes on with the new token; without
// a refresh token and without a terminal it says which login to run.
#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "support/run_program.h"
#include "support/test_paths.h"
#include "tests/e2e/platform_names.h"
#include "tests/e2e/test_tokens.h"
#include "tests/fake/platform/scripted_server.h"

namespace zolva::testing {
namespace {

namespace fs = std::filesystem;
// Runs `config validate` against two scripted servers, one as the API and one as the token issuer,
// and checks which calls reach them and what is left in the token cache. A test seeds cache files
// per audience, queues the issuer's replies to kRefresh and then calls validate, which starts the
// program in an environment rooted at dir_. Afterwards Calls gives the recorded requests and
// stored reads the cache files back. Seeding and scripting must come before validate, because the
// program runs to its end inside that call.
constexpr char kSibling[] = "registry.aud.test";
constexpr char kStranger[] = "other.aud.test";

// A test token with a tag, so a test tells its tokens apart.
std::string taggedJWT(std::chrono::seconds s, const std::string& tag = "") { return ExpiringJWT(s, {{"tag", tag}}); }

// Builds base64 over a JSON object whose aud names both kAudience and kSibling and whose expiry is
// a day ahead. The nonce is what sets two tokens for the same issuer apart.
std::string refreshToken(const std::string& issuer, const std::string& nonce) {
  return base64::Encode(R"({"iss":")" + issuer + R"(","aud":[")" + kAudience + R"(",")" + kSibling +
                        R"("],"exp":)" + std::to_string(UnixSecondsIn(std::chrono::hours(24))) + R"(,"n":")" + nonce +
                        R"("})");
}

std::string folderOf(const std::string& audience) {
  std::string f = audience;
  for (char& c : f) {
    if (c == '/' || c == ':') c = '-';
  }
  return f;
}

class SignInE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir("zolva-signin-e2e");
    fs::create_directories(dir_ + "/home/.config");
    fs::create_directories(dir_ + "/work");
    api_ = fake::StartFakePlatform();
    issuer_ = fake::StartFakePlatform();
    // A fatal failure here keeps the test body from running, so tests may use both servers without
    // checking them.
    ASSERT_TRUE(api_ && issuer_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A seeded token is one the issuer knows; it refuses calls without one.
  void seed(const std::string& audience, const std::string& kind, const std::string& token) {
    issuer_->AcceptBearer(token);
    std::string folder = dir_ + "/cache/zolvane/" + folderOf(audience);
    fs::create_directories(folder);
    // The temporary stream is flushed and closed at the end of this statement, before the mode is
    // set on the next line.
    std::ofstream(folder + "/" + kind) << token;
    fs::permissions(folder + "/" + kind, fs::perms::owner_read | fs::perms::owner_write);
  }
  std::string stored(const std::string& audience, const std::string& kind) {
    std::ifstream in(dir_ + "/cache/zolvane/" + folderOf(audience) + "/" + kind);
    // The marker keeps a missing file apart from an empty one, which reads as an empty string.
    if (!in) return "<none>";
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  ProgramResult validate(std::vector<std::string> extra = {}, std::map<std::string, std::string> env = {}) {
    api_->ReplyJSON(kPing, R"({"response":"pong"})");
    issuer_->ReplyJSON(kPing, R"({"response":"pong"})");
    ProgramOptions o;
    o.path = ZOLVA_BIN;
    o.args = {"config", "validate", "-o", "json", "--api", api_->url(), "--issuer", issuer_->url(),
              "--console", "http://127.0.0.1", "--registry", "http://127.0.0.1", "--audience", kAudience};
    o.args.insert(o.args.end(), extra.begin(), extra.end());
    // merge takes over only the keys that env lacks, so a value passed by the caller wins over the
    // isolated default.
    env.merge(IsolatedEnv(dir_));
    o.env = std::move(env);
    o.cwd = dir_ + "/work";
    return RunProgram(o);
  }

  std::string dir_;
  std::unique_ptr<fake::ScriptedServer> api_, issuer_;
};

TEST_F(SignInE2E, AnExpiredTokenIsRefreshedAndTheRotatedTokenReplacesTheSharedOne) {
  const std::string old = refreshToken(issuer_->url(), "old");
  const std::string unrelated = refreshToken(issuer_->url(), "unrelated");
  const std::string rotated = refreshToken(issuer_->url(), "rotated");
  const std::string fresh = taggedJWT(std::chrono::hours(1), "fresh");
  // Ten seconds of life left already counts as run out: the test expects an exchange although the
  // token is still formally valid.
  seed(kAudience, "oidc-token", taggedJWT(std::chrono::seconds(10)));
  seed(kAudience, "refresh-token", old);
  seed(kSibling, "refresh-token", old);
  seed(kStranger, "refresh-token", unrelated);
  issuer_->ReplyJSON(kRefresh, R"({"token":{"token":")" + fresh + R"("},"refreshToken":{"token":")" + rotated +
                                   R"("}})");
  // The issuer has to be told of the new token as well, or it would refuse the calls made with it
  // after the exchange.
  issuer_->AcceptBearer(fresh);

  auto r = validate();
  EXPECT_EQ(r.status, 0) << r.err;
  auto exchanges = issuer_->Calls(kRefresh);
  // Two audiences share the old token, yet one exchange must serve both. The assertion also guards
  // the index below.
  ASSERT_EQ(exchanges.size(), 1u);
  EXPECT_EQ(exchanges[0].Metadata("authorization"), "Bearer " + old);
  EXPECT_EQ(stored(kAudience, "refresh-token"), rotated);
  EXPECT_EQ(stored(kSibling, "refresh-token"), rotated);
  // The unrelated token names the same issuer and audiences as the old one, so its survival shows
  // that replacement goes by the token itself.
  EXPECT_EQ(stored(kStranger, "refresh-token"), unrelated);
  EXPECT_EQ(stored(kAudience, "oidc-token"), fresh);
  auto pings = api_->Calls(kPing);
  ASSERT_EQ(pings.size(), 1u);
  EXPECT_EQ(pings[0].Metadata("authorization"), "Bearer " + fresh);
  // A loopback issuer over plain http is no exposure worth a warning.
  EXPECT_EQ(r.err.find("travels unencrypted"), std::string::npos) << r.err;
}

TEST_F(SignInE2E, TransientRefreshFailuresAreRetriedWithWarnings) {
  const std::string rotated = refreshToken(issuer_->url(), "third");
  const std::string fresh = taggedJWT(std::chrono::hours(1), "third");
  // No access token is seeded, so a missing one must lead to the exchange just as an expiring one
  // does.
  seed(kAudience, "refresh-token", refreshToken(issuer_->url(), "old"));
  // Replies are used up in the order they were queued: two failures, then the success, which makes
  // the three calls counted below.
  issuer_->ReplyStatus(kRefresh, grpc::StatusCode::INTERNAL, "hiccup");
  issuer_->ReplyStatus(kRefresh, grpc::StatusCode::INTERNAL, "hiccup");
  issuer_->ReplyJSON(kRefresh, R"({"token":{"token":")" + fresh + R"("},"refreshToken":{"token":")" + rotated +
                                   R"("}})");
  issuer_->AcceptBearer(fresh);
  auto r = validate({"--log-level", "warn"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(issuer_->Calls(kRefresh).size(), 3u) << r.err;
  EXPECT_NE(r.err.find("refresh token exchange attempt 1 failed (Internal); retrying"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("refresh token exchange attempt 2 failed (Internal); retrying"), std::string::npos) << r.err;
  EXPECT_EQ(stored(kAudience, "refresh-token"), rotated);
  EXPECT_EQ(stored(kAudience, "oidc-token"), fresh);
}

TEST_F(SignInE2E, WithoutARefreshTokenOrATerminalTheErrorNamesTheLoginToRun) {
  seed(kAudience, "oidc-token", taggedJWT(std::chrono::seconds(10)));
  auto r = validate();
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("no session for https://aud.test and no terminal to sign in at; run `zolva auth login "
                       "--audience https://aud.test`"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(api_->Calls().empty());
  // Only the exchange is ruled out at the issuer, while the API must have seen no call at all.
  EXPECT_TRUE(issuer_->Calls(kRefresh).empty());
}

}  // namespace
}  // namespace zolva::testing
