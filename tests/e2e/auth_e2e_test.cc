// The `auth` commands as a user meets them: a temporary HOME and cache, a
// token cache seeded with unsigned test JWTs, the fake platform for the
// issuer and the Pelvarin STS, and a loopback HTTP fake for GitHub.
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/json.h"
#include "support/run_program.h"
#include "support/test_paths.h"
#include "tests/e2e/platform_names.h"
#include "tests/e2e/test_tokens.h"
#include "tests/fake/platform/scripted_server.h"
#include "tests/fake/rawhttp/failing_peer.h"

namespace zolva::testing {
namespace {

namespace fs = std::filesystem;
// The full gRPC method path serves twice: it keys the scripted reply and it filters the recorded
// calls.
constexpr char kDelete[] = "/zolvane.platform.auth.Auth/Delete";

// GitHub's token revocation endpoint: answers with a chosen status and
// records the Authorization header of every call.
class FakeGitHub {
 public:
  // The route is registered before the server starts, and the constructor returns only once the
  // server is running. A program launched straight afterwards can therefore connect without
  // retrying.
  FakeGitHub() {
    server_.Delete("/installation/token", [this](const httplib::Request& req, httplib::Response& res) {
      // This handler runs on a server thread while the test thread may call revokes(), so the list
      // is only touched under the lock.
      std::lock_guard<std::mutex> held(mu_);
      revokes_.push_back(req.get_header_value("Authorization"));
      res.status = status_;
      // A 204 reply has no content, so the body is sent only with the other statuses.
      if (status_ != 204) res.set_content(body_, "application/json");
    });
    // The system picks a free port, so the address is known only at run time and tests have to ask
    // url() for it.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // stop() makes listen_after_bind() return, which lets join() finish. Without the join,
  // destroying a thread that is still joinable would terminate the test program.
  ~FakeGitHub() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The chosen answer stays in force for every later call until it is replaced. The body is passed
  // on as raw text and need not be JSON, which the control-character case relies on.
  void answer(int status, std::string body = R"({"message":"Bad credentials"})") {
    status_ = status;
    body_ = std::move(body);
  }
  // Returns a copy made under the lock, so the caller can compare it while the server is still
  // running.
  std::vector<std::string> revokes() {
    std::lock_guard<std::mutex> held(mu_);
    return revokes_;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  // Success is the default, so a test calls answer() only when it wants the revocation to fail.
  int status_ = 204;
  std::string body_;
  std::mutex mu_;
  std::vector<std::string> revokes_;
};

// Each test gets its own directory tree and two separate fake servers. Keeping the API and the
// issuer apart lets a test state which of them was called, or that neither was.
class AuthE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir("zolva-auth-e2e");
    // The cache folder is left out here on purpose of the tests: seed() creates it on demand, and
    // the fresh-machine logout test expects it to be absent still.
    fs::create_directories(dir_ + "/home/.config");
    fs::create_directories(dir_ + "/work");
    api_ = fake::StartFakePlatform();
    issuer_ = fake::StartFakePlatform();
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use both
    // pointers without checking them.
    ASSERT_TRUE(api_ && issuer_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string folderOf(const std::string& audience) {
    std::string name = audience;
    for (char& c : name)
      if (c == '/' || c == ':') c = '-';
    return dir_ + "/cache/zolvane/" + name;
  }
  // A seeded token is one the issuer knows: it refuses calls carrying no
  // bearer or one it never issued.
  void seed(const std::string& kind, const std::string& tok, const std::string& audience = kAudience) {
    issuer_->AcceptBearer(tok);
    fs::create_directories(folderOf(audience));
    // The stream is a temporary, so the file is flushed and closed at the end of this statement.
    // Opening it truncates, so seeding the same kind again replaces the earlier token.
    std::ofstream(folderOf(audience) + "/" + kind) << tok;
    fs::permissions(folderOf(audience) + "/" + kind, fs::perms::owner_read | fs::perms::owner_write);
  }
  bool cached(const std::string& kind, const std::string& audience = kAudience) {
    return fs::exists(folderOf(audience) + "/" + kind);
  }

  // Runs the real binary and returns its exit status and output. Both fakes and the directory
  // outlive the run, so several calls in one test see the same cache, and the recorded calls add
  // up.
  ProgramResult zolva(std::vector<std::string> args, std::string stdinText = {}) {
    ProgramOptions o;
    o.path = ZOLVA_BIN;
    o.args = std::move(args);
    // No fake stands behind the console and registry addresses. They point at loopback, so that a
    // command reaching for them does not leave the machine.
    std::vector<std::string> endpoints{"--api",     api_->url(),        "--issuer",   issuer_->url(),
                                       "--console", "http://127.0.0.1", "--registry", "http://127.0.0.1"};
    // The default audience is added only if the caller gave none. The match is on the exact
    // argument "--audience", so a test that passes its own must write the flag and its value as
    // two arguments.
    if (addAudience_ && std::find(o.args.begin(), o.args.end(), "--audience") == o.args.end()) {
      endpoints.push_back("--audience");
      endpoints.push_back(kAudience);
    }
    // Before a "--": what follows it belongs to a child command.
    o.args.insert(std::find(o.args.begin(), o.args.end(), "--"), endpoints.begin(), endpoints.end());
    o.env = IsolatedEnv(dir_);
    o.env["ZOLVANE_DEFAULT_SKIP_AUTO_LOGIN"] = "true";
    // Applied after the defaults, so a test can override them, as the renewal test does by setting
    // the skip variable to "false".
    for (const auto& [k, v] : extraEnv_) o.env[k] = v;
    o.stdin_text = std::move(stdinText);
    o.cwd = dir_ + "/work";
    return RunProgram(o);
  }

  std::string dir_;
  std::unique_ptr<fake::ScriptedServer> api_, issuer_;
  bool addAudience_ = true;  // off: the command sees no --audience flag
  // GoogleTest builds a new fixture object for each test, so settings made here last for all later
  // runs of one test but do not leak into the next.
  std::map<std::string, std::string> extraEnv_;
};

// A refresh token: padded standard base64 of its claims.
std::string refreshTokenFor(const std::string& issuer, const std::string& audience) {
  // Expiry lies 24 hours ahead of the call, far beyond the length of a test, so a rejected refresh
  // token is never one that ran out.
  auto exp = std::chrono::duration_cast<std::chrono::seconds>(
                 (std::chrono::system_clock::now() + std::chrono::hours(24)).time_since_epoch()).count();
  return base64::Encode(nlohmann::json{{"iss", issuer}, {"aud", nlohmann::json::array({audience})}, {"exp", exp}}.dump());
}

// Every call reached the fake through the connection's wrapper: the bearer,
// the client id and a request id.
void expectWrapped(const std::vector<fake::RecordedCall>& calls, const std::string& token) {
  // An empty list would pass the loop below without checking anything. The assertion returns from
  // this helper only, so the calling test carries on after the failure is recorded.
  ASSERT_FALSE(calls.empty());
  for (const auto& c : calls) {
    EXPECT_EQ(c.Metadata("authorization"), "Bearer " + token) << c.method;
    EXPECT_FALSE(c.Metadata("zvclientid").empty()) << c.method;
    EXPECT_EQ(c.Metadata("zvrequestid").size(), 36u) << c.method;
  }
}

// What a terminal would act on: escape and bell characters.
bool holdsControls(const std::string& text) {
  return text.find('\x1b') != std::string::npos || text.find('\x07') != std::string::npos;
}
// Holds a screen-clearing sequence and a title-setting one that ends in a bell. The tests expect
// "bad news" in the output, so whole sequences must go: dropping only the escape and bell bytes
// would leave "[2J" and "]0;owned" behind.
constexpr char kHostile[] = "bad\x1b[2J\x1b]0;owned\x07 news";

// ---- auth status

TEST_F(AuthE2E, QuickStatusAnswersWithTheExitStatusInEveryFormat) {
  // The backslashes belong to the text, because this string is compared inside JSON output. The
  // terse format shows the same reason with plain quotes.
  std::string expired = R"(token for audience \"https://aud.test\" has expired)";
  struct Case {
    std::chrono::seconds life;
    std::string format;
    int status;
    std::string out;
  } cases[] = {
      {std::chrono::hours(1), "json", 0, "{\"valid\":true}\n"},
      {std::chrono::hours(1), "terse", 0, "valid token\n"},
      {std::chrono::seconds(-60), "json", 1, "{\"reason\":\"" + expired + "\",\"valid\":false}\n"},
      {std::chrono::seconds(-60), "terse", 1, "invalid token: token for audience \"https://aud.test\" has expired\n"},
  };
  for (const auto& c : cases) {
    // Each pass overwrites the previous token, so one cache entry serves all four cases.
    seed("oidc-token", ExpiringJWT(c.life));
    auto r = zolva({"auth", "status", "--quick", "-o", c.format});
    EXPECT_EQ(r.status, c.status) << c.format << " " << r.err;
    EXPECT_EQ(r.out, c.out) << c.format;
  }
  // The quick form judges the token from the cache alone, so neither server may see a call, even
  // for a valid token.
  EXPECT_TRUE(issuer_->Calls().empty());
  EXPECT_TRUE(api_->Calls().empty());
}

TEST_F(AuthE2E, QuickStatusTablesAndFailures) {
  // This run has to come before the seeding below, as it covers the empty cache. A missing token
  // is a normal answer in the table on stdout, with status 1 and nothing on stderr.
  auto missing = zolva({"auth", "status", "--quick"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.out.find("Valid"), std::string::npos) << missing.out;
  EXPECT_NE(missing.out.find("False"), std::string::npos);
  EXPECT_NE(missing.out.find("Reason"), std::string::npos);
  EXPECT_EQ(missing.err, "");

  seed("oidc-token", ExpiringJWT(std::chrono::hours(1)));
  auto live = zolva({"auth", "status", "--quick", "--headless", "--org-name", "ignored"});
  EXPECT_EQ(live.status, 0) << live.err;
  EXPECT_NE(live.out.find("True"), std::string::npos) << live.out;
  // The reason row appears only for an invalid token.
  EXPECT_EQ(live.out.find("Reason"), std::string::npos);

  auto yaml = zolva({"auth", "status", "--quick", "-o", "yaml"});
  // The token is still valid here, so the failure comes from the format alone.
  EXPECT_EQ(yaml.status, 1);
  EXPECT_NE(yaml.err.find(R"(format option "yaml" is not supported for this command)"), std::string::npos)
      << yaml.err;
}

// The groups are listed with b-org first so that the ordering of the output can be checked. One
// has a role and the other only capabilities, and there is no actor and no email.
constexpr char kWhoAmI[] = R"({
  "issuer": "https://issuer.test", "subject": "abc/def", "audience": ["https://aud.test", "x"],
  "expiry": "2030-01-02T03:04:05Z", "issued_at": "2030-01-02T02:04:05.5Z",
  "capabilities": [
    {"group": {"name": "b-org"}, "role": {"name": "viewer"}},
    {"group": {"name": "a-org"}, "capabilities": ["groups.list", "repo.list"]}
  ]
})";

TEST_F(AuthE2E, FullStatusShowsWhatTheIssuerReports) {
  std::string tok = ExpiringJWT(std::chrono::hours(1));
  seed("oidc-token", tok);
  issuer_->AcceptBearer(tok);
  // This reply stays in place for all four runs below.
  issuer_->ReplyJSON(kValidate, kWhoAmI);

  auto json = zolva({"auth", "status", "-o", "json"}, {});
  ASSERT_EQ(json.status, 0) << json.err;
  auto doc = nlohmann::json::parse(json.out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << json.out;
  EXPECT_EQ(doc["valid"], true);
  EXPECT_EQ(doc["identity"], "abc/def");
  EXPECT_EQ(doc["audience"], "https://aud.test, x");
  // The issuer reported no actor, yet the key is still printed with three empty strings. A missing
  // email, in contrast, is left out.
  EXPECT_EQ(doc["actor"], (nlohmann::json{{"audience", ""}, {"issuer", ""}, {"subject", ""}}));
  // JSON output maps each group to its role, so a-org, which has none, gets an empty string. Its
  // capabilities show up only in the table. Comparing JSON objects ignores key order, so sorting
  // is checked on the table instead.
  EXPECT_EQ(doc["capabilities"], (nlohmann::json{{"a-org", ""}, {"b-org", "viewer"}}));
  EXPECT_FALSE(doc.contains("email"));
  EXPECT_EQ(issuer_->Calls(kValidate).size(), 1u);

  auto terse = zolva({"auth", "status", "-o", "terse"});
  EXPECT_EQ(terse.status, 0) << terse.err;
  // rfind with position 0 tests for a prefix. The text stops before the last digit of the day, so
  // it matches whether the expiry is shown as the 1st or the 2nd of January.
  EXPECT_EQ(terse.out.rfind("valid token: id=\"abc/def\"; issuer=\"https://issuer.test\"; expiry=\"2030-01-0", 0), 0u)
      << terse.out;

  auto table = zolva({"auth", "status"});
  EXPECT_EQ(table.status, 0) << table.err;
  size_t a = table.out.find("a-org: groups.list, repo.list"), b = table.out.find("b-org: viewer");
  EXPECT_NE(a, std::string::npos) << table.out;
  EXPECT_NE(b, std::string::npos) << table.out;
  EXPECT_LT(a, b);

  auto yaml = zolva({"auth", "status", "-o", "yaml"});
  // Unlike the quick form, the full form fails here without a message on either stream. The count
  // of four below shows that it still asked the issuer first.
  EXPECT_EQ(yaml.status, 1);
  EXPECT_EQ(yaml.out, "");
  EXPECT_EQ(yaml.err, "");
  expectWrapped(issuer_->Calls(), tok);
  EXPECT_EQ(issuer_->Calls(kValidate).size(), 4u);
}

TEST_F(AuthE2E, FullStatusNeverSignsInAPerson) {
  // No refresh token and no terminal: a token the frame would have to renew
  // is reported, whether automatic sign-in is allowed or not.
  for (const char* autoLogin : {"true", "false"}) {
    extraEnv_["ZOLVANE_DEFAULT_SKIP_AUTO_LOGIN"] = autoLogin;
    // Ten seconds are left on this token and it is still reported as expired, so the full status
    // applies a margin before the real expiry.
    seed("oidc-token", ExpiringJWT(std::chrono::seconds(10)));
    auto r = zolva({"auth", "status", "-o", "json"});
    EXPECT_EQ(r.status, 1) << autoLogin;
    EXPECT_EQ(r.out, R"({"reason":"token for audience \"https://aud.test\" has expired","valid":false})"
                     "\n")
        << autoLogin;
  }
  // Checked at this point because the second half of the test does reach the issuer.
  EXPECT_TRUE(issuer_->Calls().empty());

  std::string tok = ExpiringJWT(std::chrono::hours(1));
  seed("oidc-token", tok);
  issuer_->AcceptBearer(tok);
  // The issuer's message is shown to the user on stdout, so it has to be stripped of control
  // sequences in both formats tried below.
  issuer_->ReplyStatus(kValidate, grpc::StatusCode::UNAUTHENTICATED, std::string("token revoked ") + kHostile);
  for (const char* format : {"terse", "table"}) {
    auto rejected = zolva({"auth", "status", "-o", format});
    EXPECT_EQ(rejected.status, 1);
    EXPECT_NE(rejected.out.find("token revoked bad news"), std::string::npos) << rejected.out;
    EXPECT_FALSE(holdsControls(rejected.out)) << rejected.out;
  }
  expectWrapped(issuer_->Calls(kValidate), tok);
}

TEST_F(AuthE2E, FullStatusRenewsAnExpiredTokenThroughTheRefreshToken) {
  extraEnv_["ZOLVANE_DEFAULT_SKIP_AUTO_LOGIN"] = "false";
  seed("oidc-token", ExpiringJWT(std::chrono::seconds(-60)));
  // The token names the fake issuer as its own issuer, and that address is known only once the
  // server has started.
  std::string refresh = refreshTokenFor(issuer_->url(), kAudience);
  seed("refresh-token", refresh);
  std::string renewed = ExpiringJWT(std::chrono::hours(1));
  issuer_->AcceptBearer(refresh);
  // The renewed token is never seeded, so the issuer has to be told about it here, or it would
  // refuse the validation call.
  issuer_->AcceptBearer(renewed);
  issuer_->ReplyJSON(kRefresh, nlohmann::json{{"token", {{"token", renewed}}}}.dump());
  issuer_->ReplyJSON(kValidate, kWhoAmI);

  auto r = zolva({"auth", "status", "-o", "json"});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_NE(r.out.find("\"valid\":true"), std::string::npos) << r.out;
  // The bearers show the order of the exchange: the refresh token pays for one Refresh call, the
  // token it returns is used for Validate, and that same token replaces the expired one in the
  // cache.
  expectWrapped(issuer_->Calls(kRefresh), refresh);
  EXPECT_EQ(issuer_->Calls(kRefresh).size(), 1u);
  expectWrapped(issuer_->Calls(kValidate), renewed);
  std::ifstream cachedToken(folderOf(kAudience) + "/oidc-token");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(cachedToken), {}), renewed);
}

TEST_F(AuthE2E, ADamagedTokenIsReportedOnceAndOnlyByCommandsThatUseIt) {
  seed("oidc-token", "not-a-jwt");
  // This command does not need the token, so the damaged cache must neither fail it nor cause a
  // warning.
  auto version = zolva({"version"});
  EXPECT_EQ(version.status, 0) << version.err;
  EXPECT_EQ(version.err.find("failed to extract expiry"), std::string::npos) << version.err;

  auto tok = zolva({"auth", "token"});
  EXPECT_EQ(tok.status, 1);
  size_t first = tok.err.find("failed to extract expiry");
  ASSERT_NE(first, std::string::npos) << tok.err;
  // Searching again from one past the first hit proves that the message is printed once.
  EXPECT_EQ(tok.err.find("failed to extract expiry", first + 1), std::string::npos) << tok.err;
}

// ---- auth token

TEST_F(AuthE2E, TokenPrintsTheCachedBytesWithoutALineBreak) {
  std::string tok = ExpiringJWT(std::chrono::hours(1));
  seed("oidc-token", tok);
  auto r = zolva({"auth", "token"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Exact equality also rules out a trailing newline. The Pelvarin command differs: it prints its
  // token with one.
  EXPECT_EQ(r.out, tok);
}

TEST_F(AuthE2E, TokenRefusesBadRequestsBeforeAnyNetworkCall) {
  // A valid token is in place, so each failure below can only come from the arguments.
  seed("oidc-token", ExpiringJWT(std::chrono::hours(1)));
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--capabilities", "nosuch"}, "invalid capability: nosuch"},
      {{"--capabilities", "clusters.list"}, R"(capability "clusters.list" is deprecated and cannot be requested)"},
      {{"--scope", "Not/AGroup"}, R"("Not/AGroup" is not a valid group UIDP or name)"},
      {{"--role", "viewer"}, "--role is only valid when minting a grant"},
      {{"--delegate", "d", "--grant-audience", "x"}, "--delegate and --grant-audience are mutually exclusive"},
      {{"--delegate", "d", "--scope", "my-org"}, "a grant requires --scope and at least one of --role"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"auth", "token"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = zolva(args);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  EXPECT_TRUE(api_->Calls().empty());
  EXPECT_TRUE(issuer_->Calls().empty());
}

TEST_F(AuthE2E, TokenCapabilitiesDecodesAGivenOrPipedToken) {
  // The claim maps a group to capability numbers. They are given in descending order so that the
  // test can see the names come out sorted, and the "*" entry checks that an empty list is kept.
  std::string tok = UnsignedJWT({{"cap", {{"0123456789012345678901234567890123456789", {103, 101}}, {"*", nlohmann::json::array()}}}});
  // The pipe adds a line break, as echo would, and the command has to accept the token with it.
  auto piped = zolva({"auth", "token", "capabilities", "--token", "-"}, tok + "\n");
  ASSERT_EQ(piped.status, 0) << piped.err;
  auto doc = nlohmann::json::parse(piped.out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << piped.out;
  ASSERT_EQ(doc["*"], nlohmann::json::array());
  auto names = doc["0123456789012345678901234567890123456789"];
  ASSERT_EQ(names.size(), 2u);
  EXPECT_LT(names[0].get<std::string>(), names[1].get<std::string>());
  EXPECT_EQ(piped.out.substr(0, 4), "{\n  ");

  // Uses the short name of the subcommand. A token without the claim is not an error and gives an
  // empty object.
  auto none = zolva({"auth", "token", "caps", "--token", UnsignedJWT({{"sub", "x"}})});
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.out, "{}\n");

  // This is 1,048,577 characters, one more than 1 MiB. The text has no dots either, so the size
  // error must come before the complaint about the format.
  auto huge = zolva({"auth", "token", "capabilities", "--token", "-"}, std::string((1 << 20) + 1, 'a'));
  EXPECT_EQ(huge.status, 1);
  EXPECT_NE(huge.err.find("token read from stdin is too large"), std::string::npos) << huge.err;

  auto parts = zolva({"auth", "token", "capabilities", "--token", "a.b"});
  EXPECT_EQ(parts.status, 1);
  EXPECT_NE(parts.err.find("invalid token format"), std::string::npos) << parts.err;
}

TEST_F(AuthE2E, NarrowedTokensAndGrantsComeFromTheRefreshToken) {
  std::string org(40, 'a');
  // The current token holds only capability 103 at this group. The grant below asks for two
  // capabilities and the warning names only groups.delete, so 103 has to cover groups.list.
  seed("oidc-token", ExpiringJWT(std::chrono::hours(1), {{"cap", {{org, nlohmann::json::array({103})}}}}));
  seed("refresh-token", refreshTokenFor(issuer_->url(), kAudience));
  std::string narrowed = ExpiringJWT(std::chrono::minutes(5));
  // Both successful runs get this same reply, so the requests, not the printed tokens, tell a
  // narrowed token from a grant.
  issuer_->ReplyJSON(kRefresh, nlohmann::json{{"token", {{"token", narrowed}}}}.dump());

  auto r = zolva({"auth", "token", "--capabilities", "groups.list", "--scope", org});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, narrowed);
  auto calls = issuer_->Calls(kRefresh);
  ASSERT_EQ(calls.size(), 1u);
  auto req = nlohmann::json::parse(calls[0].request_json);
  EXPECT_EQ(req["cap"], nlohmann::json::array({"groups.list"}));
  EXPECT_EQ(req["scopes"], nlohmann::json::array({org}));

  // A delegation audience sits under the issuer's own address, so it has to be built from the
  // fake's URL. The one on another host is refused further down.
  std::string audience = issuer_->url() + "/delegation/0123456789abcdef0123456789abcdef";
  auto grant = zolva({"auth", "token", "--grant-audience", audience, "--capabilities", "groups.list,groups.delete",
                      "--scope", org});
  ASSERT_EQ(grant.status, 0) << grant.err;
  EXPECT_EQ(grant.out, narrowed);
  // The warning goes to stderr and does not stop the command, so stdout still holds the bare
  // token.
  EXPECT_NE(grant.err.find("The grant asks for capabilities at " + org +
                           " that your current token does not hold: groups.delete."),
            std::string::npos)
      << grant.err;
  calls = issuer_->Calls(kRefresh);
  ASSERT_EQ(calls.size(), 2u);
  req = nlohmann::json::parse(calls[1].request_json);
  EXPECT_EQ(req["aud"], nlohmann::json::array({audience}));

  auto wrong = zolva({"auth", "token", "--grant-audience", "https://elsewhere/delegation/x", "--capabilities",
                      "groups.list", "--scope", org});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_NE(wrong.err.find(R"(--grant-audience "https://elsewhere/delegation/x" is not a delegation audience)"),
            std::string::npos)
      << wrong.err;
  // The count is unchanged, so the wrong audience was refused before the issuer was asked.
  EXPECT_EQ(issuer_->Calls(kRefresh).size(), 2u);
}

TEST_F(AuthE2E, ARejectedRefreshTokenWithoutATerminalAsksToLogIn) {
  seed("oidc-token", ExpiringJWT(std::chrono::hours(1)));
  seed("refresh-token", refreshTokenFor(issuer_->url(), kAudience));
  // The cached access token is still valid, but a narrowed one has to come from the refresh token,
  // so this refusal ends the command.
  issuer_->ReplyStatus(kRefresh, grpc::StatusCode::PERMISSION_DENIED, "revoked");
  auto r = zolva({"auth", "token", "--capabilities", "groups.list"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("the issuer rejected the stored refresh token; run `zolva auth login` to re-authenticate"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.out, "");
}

// ---- auth logout

TEST_F(AuthE2E, LogoutOnAFreshMachineSucceedsAndCreatesNothing) {
  // Without the flag, logout covers every audience in the cache instead of one.
  addAudience_ = false;
  auto r = zolva({"auth", "logout"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "Logout successful.\n");
  EXPECT_FALSE(fs::exists(dir_ + "/cache")) << "logout made the cache folder";
}

TEST_F(AuthE2E, LogoutRemovesLeftoverTemporaryTokensAndNeverFollowsLinks) {
  // A folder elsewhere, linked into the cache: logout must not reach into it.
  fs::create_directories(dir_ + "/elsewhere");
  // The file has the name of a real token, so a logout that followed the link would delete it.
  std::ofstream(dir_ + "/elsewhere/oidc-token") << "keep";
  seed("oidc-token", "a");
  fs::create_symlink(dir_ + "/elsewhere", dir_ + "/cache/zolvane/linked");
  // Names of this form are what an interrupted write leaves behind. The audience folder can vanish
  // only if both of these files go along with the token.
  std::ofstream(folderOf(kAudience) + "/.oidc-token.tmp-Ab12Cd") << "half";
  std::ofstream(folderOf(kAudience) + "/.refresh-token.tmp-Ef34Gh") << "half";

  addAudience_ = false;
  auto r = zolva({"auth", "logout"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(folderOf(kAudience))) << "the emptied audience folder stays";
  // is_symlink looks at the link itself and not at its target, so this proves that the link was
  // left in place.
  EXPECT_TRUE(fs::is_symlink(dir_ + "/cache/zolvane/linked"));
  EXPECT_TRUE(fs::exists(dir_ + "/elsewhere/oidc-token"));
}

TEST_F(AuthE2E, LogoutRemovesOneAudienceOrEveryAccessAndRefreshToken) {
  // The contents are not JWTs, so logout has to work by file name without reading the tokens.
  seed("oidc-token", "a");
  seed("oidc-token", "b", "https://other.test");
  seed("refresh-token", "r", "https://other.test");
  seed("public-puller", "p", "https://other.test");
  auto one = zolva({"auth", "logout", "--audience", kAudience});
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_FALSE(cached("oidc-token"));
  EXPECT_TRUE(cached("oidc-token", "https://other.test"));

  addAudience_ = false;
  auto all = zolva({"auth", "logout"});
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_FALSE(cached("oidc-token", "https://other.test"));
  EXPECT_FALSE(cached("refresh-token", "https://other.test"));
  // Only access and refresh tokens are removed; the other kind in the same folder survives.
  EXPECT_TRUE(cached("public-puller", "https://other.test"));
}

// ---- auth delete-account

TEST_F(AuthE2E, DeleteAccountAsksAndDeletesOnlyOnYes) {
  // The email claim carries a screen-clearing sequence, because the command prints the address
  // back to the user. The subject is what the deletion request has to name.
  std::string tok = ExpiringJWT(std::chrono::hours(1), {{"sub", "abc/def"}, {"email", "me@x.test\x1b[2J"}});
  seed("oidc-token", tok);
  seed("refresh-token", "r");
  issuer_->AcceptBearer(tok);
  issuer_->ReplyJSON(kDelete, "{}");

  // An empty line counts as no: nothing is sent, the tokens stay, and declining is still a
  // success.
  auto no = zolva({"auth", "delete-account"}, "\n");
  EXPECT_EQ(no.status, 0) << no.err;
  EXPECT_TRUE(issuer_->Calls(kDelete).empty());
  EXPECT_TRUE(cached("oidc-token"));

  auto yes = zolva({"auth", "delete-account", "--yes"});
  EXPECT_EQ(yes.status, 0) << yes.err;
  auto calls = issuer_->Calls(kDelete);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_NE(calls[0].request_json.find("abc/def"), std::string::npos) << calls[0].request_json;
  EXPECT_NE(yes.err.find("Successfully deleted me@x.test user account.\n"), std::string::npos) << yes.err;
  EXPECT_FALSE(holdsControls(yes.err)) << yes.err;
  EXPECT_NE(yes.err.find("Local tokens removed.\n"), std::string::npos);
  EXPECT_FALSE(cached("oidc-token"));
  EXPECT_FALSE(cached("refresh-token"));
  expectWrapped(calls, tok);
}

TEST_F(AuthE2E, AFailedDeletionKeepsTheLocalTokens) {
  seed("oidc-token", ExpiringJWT(std::chrono::hours(1), {{"sub", "abc/def"}}));
  // The local tokens may go only after the issuer has confirmed the deletion, or the user would
  // lose the sign-in to an account that still exists.
  issuer_->ReplyStatus(kDelete, grpc::StatusCode::PERMISSION_DENIED, "no");
  auto r = zolva({"auth", "delete-account", "-y"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(cached("oidc-token"));
}

// ---- auth pelvarin-sts

class PelvarinE2E : public AuthE2E {
 protected:
  // The base setup has to run first, since the lines below need its directory and its issuer.
  void SetUp() override {
    AuthE2E::SetUp();
    sts_ = fake::StartFakePlatform();
    ASSERT_TRUE(sts_);
    // The platform token for the STS audience comes from a refresh-token exchange.
    platformToken_ = UnsignedJWT({{"aud", "127.0.0.1"}, {"exp", UnixSecondsIn(std::chrono::hours(1))}});
    extraEnv_["ZOLVANE_DEFAULT_USE_REFRESH_TOKEN"] = "true";
    seed("refresh-token", refreshTokenFor(issuer_->url(), "127.0.0.1"), "127.0.0.1");
    // The reply also carries a new refresh token for the same audience, so a later run in the same
    // test can do the exchange again.
    issuer_->ReplyJSON(kRefresh, nlohmann::json{{"token", {{"token", platformToken_}}},
                                                {"refreshToken", {{"token", refreshTokenFor(issuer_->url(), "127.0.0.1")}}}}
                                     .dump());
    sts_->ReplyJSON(kExchange, R"({"token":"ghs_short"})");
    // This token comes from a scripted reply and not through seed(), so both servers have to be
    // told to accept it.
    issuer_->AcceptBearer(platformToken_);
    sts_->AcceptBearer(platformToken_);
  }
  // The tail goes last so that it can begin with "--" and a child command. An empty tail leaves no
  // child, and the token is printed instead.
  ProgramResult pelvarin(std::vector<std::string> tail) {
    std::vector<std::string> args{"auth", "pelvarin-sts", "--scope", "org/repo", "--identity", "deploy",
                                  "--pelvarin-sts-url", sts_->url(), "--github-api-url", github_.url()};
    args.insert(args.end(), tail.begin(), tail.end());
    return zolva(args);
  }
  std::unique_ptr<fake::ScriptedServer> sts_;
  FakeGitHub github_;
  std::string platformToken_;
};

TEST_F(PelvarinE2E, RunsTheChildWithTheTokenRevokesAndEndsWithItsStatus) {
  // The child ends with 3 only if it received the right token; otherwise test fails and the status
  // is 1. One check thus covers both the variable and the passing on of the status.
  auto r = pelvarin({"--", "sh", "-c", "test \"$GITHUB_TOKEN\" = ghs_short && exit 3"});
  EXPECT_EQ(r.status, 3) << r.err;
  // The revocation happens even though the child failed, and the token to be revoked is itself the
  // bearer.
  EXPECT_EQ(github_.revokes(), std::vector<std::string>{"Bearer ghs_short"});

  auto refreshes = issuer_->Calls(kRefresh);
  ASSERT_EQ(refreshes.size(), 1u);
  EXPECT_NE(refreshes[0].request_json.find("127.0.0.1"), std::string::npos) << refreshes[0].request_json;
  auto calls = sts_->Calls(kExchange);
  ASSERT_EQ(calls.size(), 1u);
  // The token obtained from the issuer is the bearer for the exchange, which in turn yields the
  // short-lived token given to the child.
  EXPECT_EQ(calls[0].Metadata("authorization"), "Bearer " + platformToken_);
  auto req = nlohmann::json::parse(calls[0].request_json);
  EXPECT_EQ(req["aud"], nlohmann::json::array({"does-not-matter"}));
  EXPECT_EQ(req["identity"], "deploy");
  EXPECT_EQ(req["scopes"], nlohmann::json::array({"org/repo"}));

  auto ok = pelvarin({"--", "sh", "-c", "exit 0"});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(github_.revokes().size(), 2u);
}

// An STS that took the call and went quiet is not asked again: each try
// would wait the idle deadline in full once more.
TEST_F(PelvarinE2E, AQuietServiceIsAskedOnce) {
  fake::FailingPeer quiet({.mode = fake::FailingPeer::Mode::kH2Headers});
  extraEnv_["ZOLVA_NETWORK_IDLE_TIMEOUT"] = "3s";
  const auto start = std::chrono::steady_clock::now();
  // Calls zolva() directly because pelvarin() would point the command at the working fake STS.
  auto r = zolva({"auth", "pelvarin-sts", "--scope", "org/repo", "--identity", "deploy", "--pelvarin-sts-url",
                  "http://" + quiet.host(), "--github-api-url", github_.url(), "--", "true"});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3 + 5)) << "asked again";
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("no answer from " + quiet.host() + " for 3 s"), std::string::npos) << r.err;
  // This text opens every HTTP/2 connection, so seeing it shows that the client connected and
  // started to talk before the silence.
  EXPECT_TRUE(quiet.Saw("PRI * HTTP/2.0")) << "the exchange never reached the service";
  EXPECT_EQ(quiet.connections(), 1);
  // No token was ever issued, so there is nothing to revoke.
  EXPECT_TRUE(github_.revokes().empty());
}

TEST_F(PelvarinE2E, RevokeTakesExactlyOneToken) {
  auto r = zolva({"auth", "pelvarin-sts", "revoke", "ghs_old", "--github-api-url", github_.url()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(github_.revokes(), std::vector<std::string>{"Bearer ghs_old"});
  auto two = zolva({"auth", "pelvarin-sts", "revoke", "a", "b", "--github-api-url", github_.url()});
  EXPECT_EQ(two.status, 1);
  EXPECT_NE(two.err.find("accepts 1 arg(s), received 2"), std::string::npos) << two.err;
  // The count stays at one, so the wrong number of arguments was caught before any request went
  // out.
  EXPECT_EQ(github_.revokes().size(), 1u);
}

TEST_F(PelvarinE2E, AFailedRevocationFailsTheCommand) {
  github_.answer(401);
  // The child succeeds, so the failing status can only come from the revocation.
  auto r = pelvarin({"--", "true"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("unexpected status code 401: {\"message\":\"Bad credentials\"}"), std::string::npos) << r.err;

  // The body is not JSON this time. It is still quoted in the error, with its control sequences
  // removed.
  github_.answer(403, kHostile);
  auto hostile = pelvarin({"--", "true"});
  EXPECT_EQ(hostile.status, 1);
  EXPECT_NE(hostile.err.find("unexpected status code 403: bad news"), std::string::npos) << hostile.err;
  EXPECT_FALSE(holdsControls(hostile.err)) << hostile.err;
}

TEST_F(PelvarinE2E, PrintsTheTokenWithoutArgumentsAndRequiresScopeAndIdentity) {
  auto printed = pelvarin({});
  EXPECT_EQ(printed.status, 0) << printed.err;
  EXPECT_EQ(printed.out, "ghs_short\n");
  // A printed token is meant for the caller to use, so it must not be revoked on the way out.
  EXPECT_TRUE(github_.revokes().empty());

  auto missing = zolva({"auth", "pelvarin-sts", "--identity", "deploy", "--pelvarin-sts-url", sts_->url()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("scope"), std::string::npos) << missing.err;
  // The single call belongs to the first run, so the missing scope was refused before the
  // exchange.
  EXPECT_EQ(sts_->Calls().size(), 1u);
}

}  // namespace
}  // namespace zolva::testing
