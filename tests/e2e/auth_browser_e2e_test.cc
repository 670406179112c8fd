// `auth login` as a person runs it at a terminal: the browser sign-in through
// a configured opener (curl following the issuer's redirects), against the
// issuer's web side, which also serves the token service's HTTP/1.1 form.
// The program runs under `script`, which gives it a terminal.
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/base64.h"
#include "support/file_text.h"
#include "support/half_sent_flood.h"
#include "support/run_program.h"
#include "support/test_paths.h"
#include "tests/e2e/platform_names.h"
#include "tests/e2e/test_tokens.h"
#include "tests/fake/issuer_http/issuer_http.h"

namespace zolva::testing {
namespace {

namespace fs = std::filesystem;

// An unsigned access token for an hour.
std::string accessToken(const std::string& tag) {
  long long exp =
      std::chrono::duration_cast<std::chrono::seconds>((std::chrono::system_clock::now() + std::chrono::hours(1))
                                                           .time_since_epoch())
          .count();
  return "e30." +
         base64::EncodeURL(R"({"aud":")" + std::string(kAudience) + R"(","sub":"person","tag":")" + tag +
                               R"(","exp":)" + std::to_string(exp) + "}",
                           false) +
         ".unsigned";
}

// A shell word for `script -c`.
std::string quoted(const std::string& word) {
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

class AuthBrowserE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"/usr/bin/script", "/usr/bin/curl", "/usr/bin/timeout"})
      if (!fs::exists(tool)) GTEST_SKIP() << tool << " is missing";
    dir_ = MakeTempDir("zolva-auth-browser-e2e");
    fs::create_directories(dir_ + "/home/.config");
    fs::create_directories(dir_ + "/work");
    ASSERT_FALSE(issuer_.Start().empty());
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  std::string cacheFile(const std::string& folder, const std::string& kind) {
    return dir_ + "/cache/zolvane/" + folder + "/" + kind;
  }

  // `opener` replaces the browser (curl) when not empty; `whileRunning` runs beside the sign-in.
  ProgramResult login(const std::string& socialLogin = "google", const std::string& opener = "",
                      std::function<void(pid_t)> whileRunning = nullptr) {
    std::vector<std::string> words = {ZOLVA_BIN,         "auth", "login", "--social-login", socialLogin,
                                      "--sts-http1-downgrade", "--validate=false"};
    std::string command;
    for (const auto& w : words) command += (command.empty() ? "" : " ") + quoted(w);
    ProgramOptions o;
    // A sign-in that waits for a person would hang the test: bound it.
    o.path = "/usr/bin/timeout";
    o.args = {"-k", "5", "60", "/usr/bin/script", "-qec", command, "/dev/null"};
    o.env = IsolatedEnv(dir_);
    o.env["TERM"] = "dumb";
    o.env["ZOLVANE_PLATFORM_AUDIENCE"] = kAudience;
    o.env["ZOLVANE_PLATFORM_REGISTRY"] = std::string("https://") + kRegistry;
    o.env["ZOLVANE_PLATFORM_ISSUER"] = issuer_.url();
    o.env["ZOLVANE_PLATFORM_API"] = "http://127.0.0.1:1";
    o.env["ZOLVA_URL_OPENER"] = opener.empty() ? "curl -s -L --noproxy * -o /dev/null {{.URL}}" : opener;
    o.whileRunning = std::move(whileRunning);
    // The release lookup after a successful login must not leave the machine.
    o.env["ZOLVA_RELEASE_URL"] = "http://127.0.0.1:1";
    o.env["ZOLVA_RAW_CONTENT_URL"] = "http://127.0.0.1:1";
    o.cwd = dir_ + "/work";
    return RunProgram(o);
  }

  std::string dir_;
  fake::IssuerHTTP issuer_;
};

TEST_F(AuthBrowserE2E, ABrowserSignInCachesTheRefreshTokenForTheWholeSessionFamily) {
  const std::string refresh =
      base64::Encode(R"({"iss":")" + issuer_.url() + R"(","aud":[")" + kAudience + R"("]})");
  const std::string minted = accessToken("minted");
  issuer_.SetTokens(accessToken("browser"), refresh);
  issuer_.SetMintedToken(minted);

  ProgramResult r = login();
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::string cached;
  for (const auto& e : fs::recursive_directory_iterator(dir_ + "/cache")) cached += e.path().string() + "\n";
  SCOPED_TRACE("cache:\n" + cached + "output:\n" + r.out);

  // One browser visit, asking for a refresh token for every audience of the family.
  auto visits = issuer_.OAuthRequests();
  ASSERT_EQ(visits.size(), 1u);
  EXPECT_EQ(visits[0].Param("create_refresh_token"), "true");
  const std::vector<std::string> family = {"https---aud.test",           kRegistry,
                                           "apk.example.test",           "images.example.test",
                                           "libraries.example.test",     "skills.example.test",
                                           "uploads.example.test"};
  for (const auto& folder : family) EXPECT_EQ(ReadText(cacheFile(folder, "refresh-token")), refresh) << folder;
  // The other audiences mint their access tokens when they are first needed.
  for (size_t i = 1; i < family.size(); ++i) EXPECT_FALSE(fs::exists(cacheFile(family[i], "oidc-token"))) << family[i];
  // The current audience's access token is minted from the new session,
  // once, with the refresh token as the bearer.
  EXPECT_EQ(ReadText(cacheFile(family[0], "oidc-token")), minted);
  ASSERT_EQ(issuer_.RefreshExchanges().size(), 1u);
  EXPECT_EQ(issuer_.RefreshExchanges()[0], "Bearer " + refresh);
}

// A browser sign-in that hands back a token for another audience, an
// expired one or one without an expiry ends there: exit 1 naming it, no
// success line, no identity-provider picker (the provider was given), no
// access token minted and nothing cached.
TEST_F(AuthBrowserE2E, ATokenForAnotherAudienceExpiredOrWithoutExpiryEndsTheSignIn) {
  const std::string refresh =
      base64::Encode(R"({"iss":")" + issuer_.url() + R"(","aud":[")" + kAudience + R"("]})");
  const long long inAnHour = UnixSecondsIn(std::chrono::hours(1));
  struct Case {
    nlohmann::json claims;
    std::string said;
  } cases[] = {
      {{{"aud", "http://127.0.0.2:9/attacker"}, {"exp", inAnHour}}, "a token for another audience"},
      {{{"aud", kAudience}, {"exp", UnixSecondsIn(-std::chrono::hours(2))}}, "an expired token"},
      {{{"aud", kAudience}, {"exp", UnixSecondsIn(std::chrono::seconds(10))}}, "a token that expires within 30 s"},
      {{{"aud", kAudience}}, "a token without an expiry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.claims.dump());
    issuer_.SetTokens(UnsignedJWT(c.claims), refresh);
    ProgramResult r = login("github");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const std::string said = r.out + r.err;
    EXPECT_TRUE(has(said, "the browser sign-in answered " + c.said)) << said;
    EXPECT_FALSE(has(said, "Successfully")) << said;
    EXPECT_FALSE(has(said, "Choose an identity provider")) << said;
    if (fs::exists(dir_ + "/cache")) {
      for (const auto& e : fs::recursive_directory_iterator(dir_ + "/cache")) {
        EXPECT_FALSE(e.is_regular_file()) << e.path() << " was cached";
      }
    }
  }
  EXPECT_EQ(issuer_.OAuthRequests().size(), std::size(cases));
  EXPECT_EQ(issuer_.OAuthRequests()[0].Param("connection"), "github");
  EXPECT_TRUE(issuer_.RefreshExchanges().empty());
}

// While the sign-in waits, connections to its callback port that send half
// a head and are opened again whenever closed, as many as the server holds
// or far more: the browser's redirect is still answered 200 and the
// sign-in ends well.
TEST_F(AuthBrowserE2E, HalfSentConnectionsOnTheCallbackPortLeaveTheBrowsersRedirectServed) {
  issuer_.SetTokens(accessToken("browser"),
                    base64::Encode(R"({"iss":")" + issuer_.url() + R"(","aud":[")" + kAudience + R"("]})"));
  issuer_.SetMintedToken(accessToken("minted"));
  // The browser waits for the flood before it follows the sign-in page.
  const std::string opener = dir_ + "/opener.sh";
  std::ofstream(opener) << "printf '%s\\n' \"$1\" > " << dir_ << "/opened.tmp && mv " << dir_ << "/opened.tmp " << dir_
                        << "/opened\n"
                        << "while [ ! -e " << dir_ << "/go ]; do sleep 0.05; done\n"
                        << "/usr/bin/curl -s -L --noproxy '*' -o /dev/null -w '%{http_code}' \"$1\" > " << dir_
                        << "/answered.tmp; mv " << dir_ << "/answered.tmp " << dir_ << "/answered\n";
  for (size_t flood : {32, 300}) {
    SCOPED_TRACE(flood);
    for (const char* f : {"/opened", "/go", "/answered"}) fs::remove(dir_ + f);
    size_t sent = 0;
    ProgramResult r = login("google", "/bin/sh " + opener + " {{.URL}}", [&](pid_t) {
      auto waitFor = [&](const std::string& file) {
        for (int i = 0; i < 600 && !fs::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return fs::exists(file);
      };
      if (!waitFor(dir_ + "/opened")) return;
      std::smatch port;
      const std::string url = ReadText(dir_ + "/opened");
      if (!std::regex_search(url, port, std::regex("localhost(?:%3A|:)([0-9]+)"))) return;
      testing::HalfSentFlood holders(std::stoi(port[1]), flood);
      for (int i = 0; holders.sent() < flood && i < 500; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      sent = holders.sent();
      std::ofstream(dir_ + "/go") << "";
      (void)waitFor(dir_ + "/answered");
    });
    EXPECT_GE(sent, flood);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_TRUE(fs::exists(dir_ + "/answered")) << r.out << r.err;
    EXPECT_EQ(ReadText(dir_ + "/answered"), "200");
  }
}

}  // namespace
}  // namespace zolva::testing
