// `config validate` and the connection as a user meets them: against two
// fake platforms (API and issuer) with a token cache seeded with unsigned
// test JWTs.
#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/json.h"
#include "support/run_program.h"
#include "support/test_paths.h"
#include "tests/e2e/platform_names.h"
#include "tests/e2e/test_tokens.h"
#include "tests/fake/platform/scripted_server.h"

namespace zolva::testing {
namespace {

namespace fs = std::filesystem;

// Drives the connection checks from outside: a test seeds a token, scripts ping replies, calls
// validate, and then looks at the exit status, the output and the calls the servers recorded.
// Scripting order matters because replies form a queue, so failures go in before answerPings adds
// the lasting pong. The API and the issuer are separate servers because the program treats them
// differently: session metadata and call logging are expected on the API connection and not on the
// issuer's.
class PlatformE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir("zolva-platform-e2e");
    fs::create_directories(dir_ + "/home/.config");
    fs::create_directories(dir_ + "/work");
    api_ = fake::StartFakePlatform();
    issuer_ = fake::StartFakePlatform();
    ASSERT_TRUE(api_ && issuer_);
  }
  // Replies are used in order, the last one for good: tests script theirs first.
  void answerPings() {
    api_->ReplyJSON(kPing, R"({"response":"pong"})");
    issuer_->ReplyJSON(kPing, R"({"response":"pong"})");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Must run before validate, which starts the program on the same directory. The caller picks the
  // token's remaining life, and so whether the program accepts it.
  void seedToken(const std::string& token) {
    std::string folder = dir_ + "/cache/zolvane/https---aud.test";
    fs::create_directories(folder);
    // The unnamed stream closes at the end of this statement, so the token is fully written before
    // the mode changes and the program starts.
    std::ofstream(folder + "/oidc-token") << token;
    fs::permissions(folder + "/oidc-token", fs::perms::owner_read | fs::perms::owner_write);
  }

  // Flags in `extra` follow the standard ones, and variables in `env` take precedence over the
  // isolated environment.
  ProgramResult validate(std::vector<std::string> extra = {}, std::map<std::string, std::string> env = {},
                         bool json = true) {
    ProgramOptions o;
    o.path = ZOLVA_BIN;
    o.args = {"config", "validate", "-o", json ? "json" : "table", "--api", api_->url(), "--issuer", issuer_->url(),
              "--console", "http://127.0.0.1", "--registry", "http://127.0.0.1", "--audience", kAudience};
    o.args.insert(o.args.end(), extra.begin(), extra.end());
    // merge keeps keys that are already present, so a test's own ZOLVA_VALIDATE_HOSTS survives and
    // the isolated value fills in only when the test gave none.
    env.merge(IsolatedEnv(dir_));
    o.env = std::move(env);
    o.cwd = dir_ + "/work";
    return RunProgram(o);
  }

  std::string dir_;
  std::unique_ptr<fake::ScriptedServer> api_, issuer_;
};

TEST_F(PlatformE2E, ValidatePassesThePlatformRowsAndTagsTheAPICalls) {
  std::string token = ExpiringJWT(std::chrono::hours(1));
  seedToken(token);
  answerPings();
  auto r = validate();
  EXPECT_EQ(r.status, 0) << r.err;
  // With exceptions turned off, bad JSON gives a discarded value, and the assertion can then show
  // the output that failed to parse.
  auto doc = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << r.out;
  EXPECT_EQ(doc["platform.api"]["Result"], "pass");
  EXPECT_EQ(doc["platform.issuer"]["Result"], "pass");
  EXPECT_EQ(doc["protocol.grpc.platform.api"]["Result"], "gRPC enabled");
  EXPECT_EQ(doc["protocol.grpc.platform.issuer"]["Result"], "gRPC enabled");
  EXPECT_EQ(doc["protocol.grpc.platform.api"]["Value"], api_->url());
  EXPECT_TRUE(doc.contains("issuer/keys"));
  // The table test counts the same 18 checks as rows, so adding or removing a check means changing
  // both.
  EXPECT_EQ(doc.size(), 18u);

  auto calls = api_->Calls(kPing);
  ASSERT_EQ(calls.size(), 1u);
  std::string session = calls[0].Metadata("zolvane-session-id");
  // The length is asserted first because substr(36) throws on a shorter string. The id takes 36
  // characters, the length of a UUID in text form, and the suffix spells out the command that ran.
  ASSERT_EQ(session.size(), 36u + std::string(":zq|config|validate").size()) << session;
  EXPECT_EQ(session.substr(36), ":zq|config|validate");
  EXPECT_EQ(calls[0].Metadata("authorization"), "Bearer " + token);
  EXPECT_FALSE(calls[0].Metadata("zvclientid").empty());
  EXPECT_EQ(calls[0].Metadata("zvrequestid").size(), 36u);
  // rfind with position 0 can match at the very start alone, which makes this a prefix test.
  EXPECT_EQ(calls[0].Metadata("user-agent").rfind("zolva/", 0), 0u) << calls[0].Metadata("user-agent");

  auto issuerCalls = issuer_->Calls(kPing);
  ASSERT_EQ(issuerCalls.size(), 1u);
  // Counts the key instead of reading its value, so a header sent empty would fail too. The bearer
  // token, by contrast, goes to both servers.
  EXPECT_EQ(issuerCalls[0].metadata.count("zolvane-session-id"), 0u);
  EXPECT_EQ(issuerCalls[0].Metadata("authorization"), "Bearer " + token);
}

TEST_F(PlatformE2E, RetriesCarryTheAttemptNumberAndOneRequestID) {
  seedToken(ExpiringJWT(std::chrono::hours(1)));
  // Two failures are queued ahead of the pong, so the first and second attempts fail and the third
  // succeeds, which gives the three calls counted below.
  api_->ReplyStatus(kPing, grpc::StatusCode::UNAVAILABLE, "down");
  api_->ReplyStatus(kPing, grpc::StatusCode::UNAVAILABLE, "down");
  answerPings();
  // A limit of 3 leaves room for the two retries this script needs.
  auto r = validate({}, {{"GRPC_CLIENT_MAX_RETRY", "3"}});
  EXPECT_EQ(r.status, 0) << r.err;
  auto calls = api_->Calls(kPing);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1].Metadata("x-retry-attempt"), "1");
  EXPECT_EQ(calls[2].Metadata("x-retry-attempt"), "2");
  // The request id names the logical call and not the attempt, so it must stay the same from the
  // first try to the last.
  EXPECT_EQ(calls[0].Metadata("zvrequestid"), calls[2].Metadata("zvrequestid"));
}

TEST_F(PlatformE2E, InfoLevelLogsTheAPICallsButNotTheIssuerOnes) {
  seedToken(ExpiringJWT(std::chrono::hours(1)));
  answerPings();
  auto r = validate({"--log-level", "info"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Log lines go to standard error, which leaves the JSON on standard output intact.
  EXPECT_NE(r.err.find("gRPC request"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("gRPC response"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("zolvane.platform.ping.PingService.Ping"), std::string::npos);
  EXPECT_NE(r.err.find("HTTP request"), std::string::npos) << r.err;
  // One logged ping: the API's; the issuer connection logs no calls.
  size_t first = r.err.find("gRPC request");
  // Searching from one past the first match finds nothing if the phrase occurs once.
  EXPECT_EQ(r.err.find("gRPC request", first + 1), std::string::npos);
}

TEST_F(PlatformE2E, AnExpiredTokenWithAutoLoginOffAsksToLogIn) {
  seedToken(ExpiringJWT(std::chrono::seconds(10)));  // within the 30 s margin
  answerPings();
  // With automatic login off, the program has to stop with advice instead of starting a login that
  // nobody in a test could complete.
  auto r = validate({}, {{"ZOLVANE_DEFAULT_SKIP_AUTO_LOGIN", "true"}}, /*json=*/false);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Error: [101] unable to load local zolvane auth token: please login, `zolva auth login`"),
            std::string::npos)
      << r.err;
  // Called without a method, this covers any request, so the stale token must be caught before the
  // API is contacted.
  EXPECT_TRUE(api_->Calls().empty());
}

TEST_F(PlatformE2E, AFailingPlatformCheckFailsTheCommandAfterTheTable) {
  seedToken(ExpiringJWT(std::chrono::hours(1)));
  issuer_->ReplyStatus(kPing, grpc::StatusCode::INTERNAL, "broken");
  // Scripts the API alone. answerPings would also queue a pong for the issuer, and a second ping
  // there could then succeed and hide the failure.
  api_->ReplyJSON(kPing, R"({"response":"pong"})");
  auto r = validate();
  EXPECT_NE(r.status, 0);
  // Cuts the output after its last brace, since other text may follow the document. With no brace
  // at all, npos + 1 wraps to 0, the text is empty and the parse is discarded.
  auto doc = nlohmann::json::parse(r.out.substr(0, r.out.rfind('}') + 1), nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << r.out;
  EXPECT_EQ(doc["protocol.grpc.platform.issuer"]["Result"],
            "gRPC not enabled. Please use --sts-http1-downgrade=true and --validate=false when logging in");
}

TEST_F(PlatformE2E, TheTableShowsEveryCheckAndAnUnresolvableHostFailsTheCommand) {
  seedToken(ExpiringJWT(std::chrono::hours(1)));
  answerPings();
  auto ok = validate({}, {}, /*json=*/false);
  EXPECT_EQ(ok.status, 0) << ok.err;
  std::vector<std::string> lines;
  // Collects complete lines: "a\nb\n" gives two, and text after the last newline would be dropped.
  for (size_t at = 0, nl; (nl = ok.out.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(ok.out.substr(at, nl - at));
  // A header and a dash line, then one row for each of the 18 checks.
  ASSERT_EQ(lines.size(), 2u + 18u) << ok.out;
  // The standard table: centred upper-case header, a dash line broken by
  // "|", body cells aligned right, no frame.
  EXPECT_EQ(lines[0].find("NAME"), lines[0].find_first_not_of(' ')) << lines[0];
  EXPECT_NE(lines[0].find(" | "), std::string::npos);
  EXPECT_NE(lines[0].find("RESULT"), std::string::npos);
  EXPECT_EQ(lines[1].find_first_not_of("-|"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("|"), std::string::npos);
  // Equal positions mean that nothing but padding stands before the name, so this check is the
  // first row.
  EXPECT_EQ(lines[2].find("domains.auth0"), lines[2].find_first_not_of(' ')) << lines[2];
  EXPECT_NE(lines[2].find(" localhost |"), std::string::npos) << lines[2];
  // Compares bytes, not characters: the mark takes three bytes in UTF-8 and the trailing space
  // one, so the last four bytes are checked.
  EXPECT_EQ(lines[2].substr(lines[2].size() - std::string("✅ ").size()), "✅ ") << lines[2];
  EXPECT_EQ(ok.out.find("❌"), std::string::npos) << ok.out;

  // The isolated environment points every host at localhost; later entries win.
  std::string hosts = IsolatedEnv(dir_)["ZOLVA_VALIDATE_HOSTS"] + ",storage=nosuch.invalid";
  auto bad = validate({}, {{"ZOLVA_VALIDATE_HOSTS", hosts}}, /*json=*/false);
  EXPECT_NE(bad.status, 0);
  EXPECT_NE(bad.out.find("❌ Domain \"nosuch.invalid\" cannot be resolved."), std::string::npos) << bad.out;
  // The table explains what went wrong, while standard error names the row that failed, so both
  // streams are checked.
  EXPECT_NE(bad.err.find("domains.storage"), std::string::npos) << bad.err;

  // A key that matches no row is an error, so a misspelt override cannot pass unnoticed.
  auto unknown = validate({}, {{"ZOLVA_VALIDATE_HOSTS", "nosuch=localhost"}}, /*json=*/false);
  EXPECT_NE(unknown.status, 0);
  EXPECT_NE(unknown.err.find("\"nosuch=localhost\" names no row of the host table"), std::string::npos)
      << unknown.err;
}

}  // namespace
}  // namespace zolva::testing
