// A token holding a byte no header may carry, from every source a sign-in
// takes one from (the token service over gRPC and HTTP/1.1, an
// identity-token file, a CI identity-token source, the device-code sign-in,
// the browser callback, the cache): each is refused by name as a sign-in failure, nothing is
// cached, the token is not printed, and the program never aborts (gRPC's
// own metadata check would, printing the bearer). The next command runs.
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json.h"
#include "support/run_program.h"
#include "support/test_paths.h"
#include "tests/e2e/platform_names.h"
#include "tests/e2e/test_tokens.h"
#include "base/base64.h"
#include "tests/fake/issuer_http/issuer_http.h"
#include "tests/fake/registry/fake_registry.h"
#include "tests/fake/platform/scripted_server.h"
#include "tests/signin/headless/seal.h"
#include "zolvane/platform/auth/v1/auth.platform.grpc.pb.h"

namespace zolva::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kFolder[] = "https---aud.test";

struct ByteClass {
  const char* name;
  std::string bytes;
  bool atStart = false;  // where an editor puts it
};

const std::vector<ByteClass>& byteClasses() {
  static const std::vector<ByteClass> classes = {
      {"TAB", "\t"},
      {"CR", "\r"},
      {"LF", "\n"},
      {"CR LF", "\r\nX-Injected: yes\r\n"},
      {"NUL", std::string(1, '\0')},
      {"DEL", "\x7f"},
      {"ESC", "\x1b[31m"},
      {"0x80 and up", "\xc3\xa9"},
      {"byte-order mark", "\xef\xbb\xbf", true},
  };
  return classes;
}

// A live token of the test audience with the class's bytes inside it; its
// last part ("SECRET…SIG") is never printed.
std::string badToken(const ByteClass& c) {
  std::string good = ExpiringJWT(std::chrono::hours(1));
  good = good.substr(0, good.rfind('.') + 1);
  return c.atStart ? c.bytes + good + "SECRETSIG" : good + "SECRET" + c.bytes + "SIG";
}

// The issuer's Auth service for a device-code sign-in the user has
// completed: it seals `identityToken` to the key the program shows.
class SealingAuth final : public ::zolvane::platform::auth::Auth::Service {
 public:
  grpc::Status GetHeadlessSession(grpc::ServerContext*, const ::zolvane::platform::auth::GetHeadlessSessionRequest* req,
                                  ::zolvane::platform::auth::HeadlessSession* session) override {
    Result<std::string> programKey = base64::DecodeURL(req->code(), false);
    if (!programKey.ok() || programKey->size() != 32)
      return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "bad code");
    std::lock_guard<std::mutex> held(mu);
    testsupport::IssuerSeal seal = testsupport::SealTo(*programKey, identityToken);
    session->set_ecdh_public_key(seal.publicKeyText);
    session->set_encrypted_idtoken(seal.sealed);
    return grpc::Status::OK;
  }
  std::mutex mu;
  std::string identityToken;
};

// The HTTP side: the token service's form post and a GitHub Actions
// identity-token endpoint, each answering the token of the case.
class HTTPSources {
 public:
  HTTPSources() {
    server_.Post("/sts/exchange", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> held(mu_);
      stsBearers_.push_back(req.get_header_value("Authorization"));
      res.set_content(nlohmann::json{{"token", token_}}.dump(), "application/json");
    });
    server_.Get("/gha", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard<std::mutex> held(mu_);
      res.set_content(nlohmann::json{{"value", token_}}.dump(), "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ~HTTPSources() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void answer(std::string token) {
    std::lock_guard<std::mutex> held(mu_);
    token_ = std::move(token);
  }
  std::vector<std::string> stsBearers() {
    std::lock_guard<std::mutex> held(mu_);
    return stsBearers_;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  std::string token_;
  std::vector<std::string> stsBearers_;
};

class TokenBytesE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir("zolva-token-bytes-e2e");
    fs::create_directories(dir_ + "/home/.config");
    fs::create_directories(dir_ + "/work");
    api_ = fake::StartFakePlatform();
    issuer_ = fake::StartFakePlatform({&auth_});
    ASSERT_TRUE(api_ && issuer_);
    issuer_->AcceptBearer("the-identity-token");
    std::ofstream(dir_ + "/work/id.jwt") << "the-identity-token\n";
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string cacheFile(const std::string& kind) { return dir_ + "/cache/zolvane/" + kFolder + "/" + kind; }
  std::string read(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  ProgramResult zolva(std::vector<std::string> args, std::map<std::string, std::string> env = {},
                      std::string issuer = {}) {
    ProgramOptions o;
    o.path = ZOLVA_BIN;
    o.args = std::move(args);
    std::vector<std::string> endpoints = {"--api",      api_->url(),
                                          "--issuer",   issuer.empty() ? issuer_->url() : issuer,
                                          "--console",  "http://127.0.0.1",
                                          "--registry", "http://127.0.0.1",
                                          "--audience", kAudience};
    o.args.insert(o.args.end(), endpoints.begin(), endpoints.end());
    env.merge(IsolatedEnv(dir_));
    env.emplace("ZOLVA_RELEASE_URL", "http://127.0.0.1:1");
    env.emplace("ZOLVA_RAW_CONTENT_URL", "http://127.0.0.1:1");
    o.env = std::move(env);
    o.cwd = dir_ + "/work";
    return RunProgram(o);
  }

  // Refused by name as a sign-in failure, without the token or an abort,
  // and nothing kept.
  void expectRefused(const ProgramResult& r, const std::string& source, const ByteClass& c) {
    SCOPED_TRACE(std::string(c.name) + " from " + source);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_THAT(r.err, HasSubstr("[101] " + source + " a malformed token: byte 0x"));
    EXPECT_THAT(r.err, Not(HasSubstr("SECRET")));
    EXPECT_THAT(r.err, Not(HasSubstr("validate_metadata")));
    EXPECT_FALSE(fs::exists(cacheFile("oidc-token")));
    EXPECT_FALSE(fs::exists(cacheFile("refresh-token")));
    ++refusals_;
  }

  std::string dir_;
  SealingAuth auth_;
  std::unique_ptr<fake::ScriptedServer> issuer_, api_;
  int refusals_ = 0;
};

TEST_F(TokenBytesE2E, EveryByteClassFromEverySourceIsRefusedByNameAndNothingIsCached) {
  HTTPSources http;
  // The gRPC token service answers each class in turn, then a good token.
  std::vector<std::string> bad;
  for (const ByteClass& c : byteClasses()) bad.push_back(badToken(c));
  for (const std::string& b : bad) issuer_->ReplyJSON(kExchange, nlohmann::json{{"token", b}}.dump());
  const std::string good = ExpiringJWT(std::chrono::hours(1));
  issuer_->ReplyJSON(kExchange, nlohmann::json{{"token", good}}.dump());
  for (size_t i = 0; i < bad.size(); ++i) {
    const ByteClass& c = byteClasses()[i];
    expectRefused(zolva({"auth", "login", "--identity-token", "./id.jwt", "--validate=false"}),
                  "the token service answered", c);
    EXPECT_EQ(issuer_->Calls(kExchange).size(), i + 1);

    // The token service's HTTP/1.1 form post.
    http.answer(bad[i]);
    expectRefused(zolva({"auth", "login", "--identity-token", "./id.jwt", "--validate=false",
                         "--sts-http1-downgrade"},
                        {}, http.url()),
                  "the token service answered", c);

    // An identity-token file as an editor saved it.
    std::ofstream(dir_ + "/work/bad.jwt", std::ios::binary) << bad[i] << "\n";
    expectRefused(zolva({"auth", "login", "--identity-token", "./bad.jwt", "--validate=false"}),
                  "the identity-token file \"./bad.jwt\" holds", c);

    // A CI identity-token source.
    expectRefused(zolva({"auth", "login", "--identity-token", "./id.jwt", "--prefer-ambient-credentials",
                         "--validate=false"},
                        {{"ACTIONS_ID_TOKEN_REQUEST_URL", http.url() + "/gha"},
                         {"ACTIONS_ID_TOKEN_REQUEST_TOKEN", "request-token"}}),
                  "the CI identity-token source github-actions answered", c);

    // The device-code sign-in's decrypted identity token (no terminal).
    {
      std::lock_guard<std::mutex> held(auth_.mu);
      auth_.identityToken = bad[i];
    }
    expectRefused(zolva({"auth", "login", "--validate=false"}), "the device-code sign-in returned", c);
    // The file, the CI source and the device code were refused before any exchange.
    EXPECT_EQ(issuer_->Calls(kExchange).size(), i + 1);
  }
  // After every refusal the program runs on: the next login is answered
  // well and keeps its token. Only the identity token was ever a bearer.
  ProgramResult next = zolva({"auth", "login", "--identity-token", "./id.jwt", "--validate=false"});
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(read(cacheFile("oidc-token")), good);
  for (const auto& call : issuer_->Calls(kExchange))
    EXPECT_EQ(call.Metadata("authorization"), "Bearer the-identity-token");
  EXPECT_EQ(http.stsBearers(), std::vector<std::string>(byteClasses().size(), "Bearer the-identity-token"));
  EXPECT_EQ(refusals_, 5 * static_cast<int>(byteClasses().size()));
}

// A damaged cached token is an expired one: without a terminal or a
// refresh token the command says to sign in, and never sends it.
TEST_F(TokenBytesE2E, ACachedTokenOfDamagedFormReadsAsExpired) {
  for (const ByteClass& c : byteClasses()) {
    SCOPED_TRACE(c.name);
    fs::create_directories(dir_ + "/cache/zolvane/" + kFolder);
    std::ofstream(cacheFile("oidc-token"), std::ios::binary) << badToken(c);
    fs::permissions(cacheFile("oidc-token"), fs::perms::owner_read | fs::perms::owner_write);
    ProgramResult r = zolva({"iam", "organizations", "list"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_THAT(r.err, HasSubstr("run `zolva auth login --audience " + std::string(kAudience) + "`"));
    EXPECT_THAT(r.err, HasSubstr("the cached token is damaged: byte 0x"));
    EXPECT_THAT(r.err, Not(HasSubstr("SECRET")));
    EXPECT_TRUE(api_->Calls().empty());
  }
}

// The browser sign-in at a terminal (under `script`, the opener curl
// following the issuer's redirect to the callback): a callback token of
// each class is refused before the sign-in hands it on.
TEST(BrowserTokenBytesE2E, ACallbacksTokenOfEveryByteClassIsRefusedAndNothingIsCached) {
  for (const char* tool : {"/usr/bin/script", "/usr/bin/curl", "/usr/bin/timeout"})
    if (!fs::exists(tool)) GTEST_SKIP() << tool << " is missing";
  const std::string dir = MakeTempDir("zolva-browser-token-bytes-e2e");
  fs::create_directories(dir + "/home/.config");
  fs::create_directories(dir + "/work");
  fake::IssuerHTTP issuer;
  ASSERT_FALSE(issuer.Start().empty());
  for (const ByteClass& c : byteClasses()) {
    SCOPED_TRACE(c.name);
    // The access token, then (with a good access token) the refresh token.
    for (bool refresh : {false, true}) {
      const std::string good = ExpiringJWT(std::chrono::hours(1));
      issuer.SetTokens(refresh ? good : badToken(c), refresh ? badToken(c) : "refresh");
      ProgramOptions o;
      o.path = "/usr/bin/timeout";  // a sign-in that waited for a person would hang the test
      o.args = {"-k", "5", "60", "/usr/bin/script", "-qec",
                std::string(ZOLVA_BIN) + " auth login --social-login google --sts-http1-downgrade --validate=false",
                "/dev/null"};
      o.env = IsolatedEnv(dir);
      o.env["TERM"] = "dumb";
      o.env["ZOLVANE_PLATFORM_AUDIENCE"] = kAudience;
      o.env["ZOLVANE_PLATFORM_REGISTRY"] = std::string("https://") + kRegistry;
      o.env["ZOLVANE_PLATFORM_ISSUER"] = issuer.url();
      o.env["ZOLVANE_PLATFORM_API"] = "http://127.0.0.1:1";
      o.env["ZOLVA_URL_OPENER"] = "curl -s -L --noproxy * -o /dev/null {{.URL}}";
      o.env["ZOLVA_RELEASE_URL"] = "http://127.0.0.1:1";
      o.env["ZOLVA_RAW_CONTENT_URL"] = "http://127.0.0.1:1";
      o.cwd = dir + "/work";
      ProgramResult r = RunProgram(o);
      const std::string said = r.out + r.err;
      EXPECT_EQ(r.status, 1) << said;
      EXPECT_THAT(said, HasSubstr("[101] the browser sign-in returned a malformed token: byte 0x")) << refresh;
      EXPECT_THAT(said, Not(HasSubstr("SECRET")));
      EXPECT_THAT(said, Not(HasSubstr("validate_metadata")));
      EXPECT_FALSE(fs::exists(dir + "/cache/zolvane/" + kFolder + "/oidc-token"));
      EXPECT_FALSE(fs::exists(dir + "/cache/zolvane/" + kFolder + "/refresh-token"));
    }
  }
  EXPECT_EQ(issuer.OAuthRequests().size(), 2 * byteClasses().size());
  fs::remove_all(dir);
}

// A registry's token realm answering a token with a line break in it: the
// install ends with the refusal by name, and the registry never received a
// header the realm chose, nor the token as a bearer.
TEST(RegistryRealmE2E, ARealmsTokenWithALineBreakAddsNoHeaderToTheRegistryCalls) {
  const std::string dir = MakeTempDir("zolva-realm-token-e2e");
  fs::create_directories(dir + "/home/.docker");
  fs::create_directories(dir + "/work");
  fake::FakeRegistryOptions o;
  o.auth = fake::AuthMode::kToken;
  o.users = {{"_token", "registry-password"}};
  fake::FakeRegistry registry(o);
  std::ofstream(dir + "/home/.docker/config.json")
      << R"({"auths":{")" + registry.host() + R"(":{"auth":")" + base64::Encode("_token:registry-password") +
             R"("}}})";
  for (const std::string token : {"abc\r\nX-Injected: yes", "abc\nX-Injected: yes"}) {
    registry.AnswerTokensWith(token);
    registry.ClearRequests();
    ProgramOptions run;
    run.path = ZOLVA_BIN;
    run.args = {"skills", "registry", "install", "-y", "--no-verify", "-a", "cursor", registry.host() + "/o/s:v1"};
    run.env = IsolatedEnv(dir);
    run.cwd = dir + "/work";
    ProgramResult r = RunProgram(run);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_THAT(r.err, HasSubstr("token response holds a token no header may carry (byte 0x"));
    EXPECT_THAT(r.err, Not(HasSubstr("X-Injected")));
    std::vector<fake::RecordedRequest> seen = registry.Requests();
    ASSERT_FALSE(seen.empty());
    for (const auto& req : seen) {
      EXPECT_EQ(req.authorization.rfind("Bearer", 0), std::string::npos) << req.path;
      for (const auto& name : req.header_names) EXPECT_NE(name, "X-Injected") << req.path;
    }
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zolva::testing
