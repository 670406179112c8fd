// The providers and chains the libraries commands draw registry credentials
// from, and the program-backed provider against a stand-in program that
// records how it was run.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "libraries/credentials/netrc.h"
#include "libraries/credentials/providers.h"
#include "libraries/credentials/token_payload.h"
#include "signin/tokens/credential_provider.h"

namespace zolva::libcredentials {
namespace {

namespace fs = std::filesystem;
using credentials::CreateDefaultCredentialProvider;
using credentials::DefaultCredentialProvider;
using credentials::EnvCredentialProvider;
using credentials::ZolvaCredentialProvider;

// Checks which credential pair each provider or chain yields, the source it reports and the error
// text when there is none. The Providers fixture gives its tests a folder and HOME of their own
// and clears the variables that the providers read. For the program-backed provider, standIn()
// writes a shell script that logs its arguments, and runs() reads the log back, so launches can be
// counted. Tokens built by jwt() carry only a meaningful payload; their last segment is a fixed
// word, not a real signature.
std::string jwt(const std::string& payload) { return "e30." + base64::EncodeURL(payload, false) + ".sig"; }

// Changes to HOME and the other variables affect the whole process, so tests using this fixture
// must not run at the same time on threads of one process.
class Providers : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name together keep tests running in parallel processes out of each
    // other's folders.
    dir_ = fs::temp_directory_path() / ("libcred-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "home");
    // A null from getenv must not reach std::string, so an unset HOME is saved as empty. The copy
    // is taken before setenv, which may invalidate the pointer.
    saved_ = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", (dir_ / "home").c_str(), 1);
    ::unsetenv("ZOLVA_AUTH_TOKEN");
    ::unsetenv("NETRC");
  }
  void TearDown() override {
    ::setenv("HOME", saved_.c_str(), 1);
    ::unsetenv("NETRC");
    fs::remove_all(dir_);
  }
  // An existing file is truncated, which the netrc test uses to change the content behind one
  // path. The temporary stream closes at the end of its statement, so the text is on disk before
  // the path is returned.
  std::string put(const std::string& name, const std::string& text) {
    std::string path = (dir_ / name).string();
    std::ofstream(path) << text;
    return path;
  }
  fs::path dir_;
  std::string saved_;
};

TEST_F(Providers, TheDefaultChainJoinsEveryFailureOrReturnsTheFirstPair) {
  auto chain = CreateDefaultCredentialProvider("", "", false, false, "", {});
  auto none = chain->GetCredentials(Context::Background(), "python");
  ASSERT_FALSE(none.ok());
  std::string message = none.error().Message();
  // The first provider was given no token file, so its message ends in an empty path just before
  // the newline. The second failure is about the default token file under the fixture's HOME.
  std::string want = "all credential providers failed: no token available from environment variable "
                     "ZOLVA_AUTH_TOKEN or token file \nfailed to read token file " +
                     (dir_ / "home" / ".zolvane" / "token").string() + ": ";
  // Only the beginning is compared, because the reason for the failed read follows it.
  EXPECT_EQ(message.substr(0, want.size()), want) << message;
  // One newline means exactly two failures were joined.
  EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;

  std::string blank = put("blank", " \n\t");
  // The blank file fails the first provider and the chain moves on to the second, whose " t0k\n"
  // is trimmed to "t0k".
  auto empty = DefaultCredentialProvider({std::make_shared<EnvCredentialProvider>("", blank),
                                          std::make_shared<EnvCredentialProvider>("", put("tok", " t0k\n"))})
                   .GetCredentials(Context::Background(), "python");
  ASSERT_TRUE(empty.ok()) << empty.error().Message();
  EXPECT_EQ((*empty)->Password, "t0k");
  EXPECT_EQ((*empty)->Source, "token file " + (dir_ / "tok").string());

  ::setenv("ZOLVA_AUTH_TOKEN", " env ", 1);
  // The chain was built before the variable was set, so this also shows that the environment is
  // read on each request, not at construction.
  auto env = chain->GetCredentials(Context::Background(), "python");
  ::unsetenv("ZOLVA_AUTH_TOKEN");
  ASSERT_TRUE(env.ok());
  EXPECT_EQ((*env)->Username, "token-user");
  EXPECT_EQ((*env)->Password, "env");
  EXPECT_EQ((*env)->Source, "ZOLVA_AUTH_TOKEN env var");

  // An anonymous provider leaves no failure to join, so the chain reports a message of its own.
  auto nothing = DefaultCredentialProvider({std::make_shared<AnonymousCredentialProvider>()})
                     .GetCredentials(Context::Background(), "python");
  ASSERT_FALSE(nothing.ok());
  EXPECT_EQ(nothing.error().Message(), "no credentials available from any provider");
}

TEST_F(Providers, ABlankTokenFileFailsAndTheChainGoesOn) {
  auto got = EnvCredentialProvider("", put("blank", "  \n")).GetCredentials(Context::Background(), "");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(), "empty token found");
  BasicAuthCredentialProvider basic("", "", "");
  EXPECT_EQ(basic.GetCredentials(Context::Background(), "").error().Message(), "no password provided");
  // The password is read at request time, so the same object now succeeds. With an empty source
  // name it reports "username/password".
  basic.Password = "p";
  EXPECT_EQ((*basic.GetCredentials(Context::Background(), ""))->Source, "username/password");
}

TEST(TokenPayload, OpaqueTokensAreUsableAndJWTsOnlyForTheirAudiences) {
  // A token that does not decode as a JWT counts as opaque and usable, even with three segments as
  // in "a.!!!.c". A readable JWT must name the audience: a missing claim refuses it, the claim's
  // name matches in either case, and its value may be a string or a list.
  struct Case {
    std::string token;
    bool usable;
  } cases[] = {
      {"opaque", true},
      {"a.!!!.c", true},
      {jwt(R"({"sub":"x"})"), false},
      {jwt(R"({"aud":"libraries.zolvane.dev"})"), true},
      {jwt(R"({"AUD":["other","libraries.zolvane.dev"]})"), true},
      {jwt(R"({"aud":["other"]})"), false},
  };
  for (const Case& c : cases) EXPECT_EQ(TokenUsableForAudience(c.token, "libraries.zolvane.dev"), c.usable) << c.token;
  // Asking for the audiences is stricter than the usability check: a token without segments is an
  // error here.
  EXPECT_EQ(TokenAudiences("x").error().Message(), "malformed JWT: expected at least 2 segments, got 1");
  EXPECT_EQ(TokenAudiences(jwt(R"({"aud":"a"})")).value(), std::vector<std::string>{"a"});
  // Finding the prefix at position 0 leaves the JSON error text that follows it unchecked.
  EXPECT_EQ(TokenAudiences(jwt(R"({"aud":7})")).error().Message().rfind("unmarshaling aud claim: ", 0), 0u);
  EXPECT_EQ(TokenExpiry(jwt(R"({"sub":"x"})")).error().Message(), "token has no exp claim");
  EXPECT_EQ(std::chrono::system_clock::to_time_t(TokenExpiry(jwt(R"({"exp":1700000000})")).value()), 1700000000);
}

TEST(AudienceGuard, AForeignJWTIsSkippedWithoutAnError) {
  auto inner = std::make_shared<BasicAuthCredentialProvider>("u", jwt(R"({"aud":["apk.zolvane.dev"]})"), "flag");
  std::vector<std::string> skipped;
  // The callback writes to skipped by reference, so skipped must outlive every request made
  // through the guard.
  auto guard = std::make_shared<AudienceGuardCredentialProvider>(
      inner, "libraries.zolvane.dev", [&](const std::vector<std::string>& auds) { skipped = auds; });
  auto chain = DefaultCredentialProvider({guard, std::make_shared<BasicAuthCredentialProvider>("n", "p", "next")});
  auto got = chain.GetCredentials(Context::Background(), "python");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ((*got)->Source, "next");
  // The callback is told the token's own audiences, not the one that was wanted.
  EXPECT_EQ(skipped, std::vector<std::string>{"apk.zolvane.dev"});
  // The guard shares inner with the test, so the new opaque password passes through it on the next
  // request.
  inner->Password = "opaque";
  EXPECT_EQ((*guard->GetCredentials(Context::Background(), ""))->Password, "opaque");
}

TEST_F(Providers, NetrcGivesOnlyANamedMachineEntry) {
  ::setenv("NETRC", put("netrc", "default login d password dp\nmachine other login o password op\n").c_str(), 1);
  // The URL carries a port, while the netrc entries below name the host alone and still match.
  NetrcCredentialProvider p("https://libraries.zolvane.dev:443/python/");
  // The file's default entry is not used as a fallback; with no entry for this host the result is
  // a success without a value.
  EXPECT_FALSE(p.GetCredentials(Context::Background(), "").value().has_value());
  EXPECT_FALSE(NetrcHasHost(p.TargetURL));

  // The same path is rewritten and the same provider sees the new entry, so the file is read on
  // each request. The quoted password keeps its space, and the macdef body runs to the blank line.
  put("netrc", "# comment\nmachine libraries.zolvane.dev\n  login me\n  password \"s p\"\nmacdef init\nx y\n\n");
  auto got = p.GetCredentials(Context::Background(), "");
  ASSERT_TRUE(got.ok() && got->has_value()) << (got.ok() ? "" : got.error().Message());
  EXPECT_EQ((*got)->Username, "me");
  EXPECT_EQ((*got)->Password, "s p");
  EXPECT_EQ((*got)->Source, ".netrc");
  EXPECT_TRUE(NetrcHasHost("https://libraries.zolvane.dev/x"));
  // The host must match as a whole; one that merely begins with the machine name does not.
  EXPECT_FALSE(NetrcHasHost("https://LIBRARIES.zolvane.dev.other/x"));

  // A file that does not parse is an error, unlike a missing file or an empty target URL, which
  // both give no value.
  std::string bad = put("netrc", "machine libraries.zolvane.dev login\n");
  EXPECT_EQ(p.GetCredentials(Context::Background(), "").error().Message(),
            "failed to parse netrc file " + bad + ": login without a value");
  ::setenv("NETRC", (dir_ / "missing").c_str(), 1);
  EXPECT_FALSE(p.GetCredentials(Context::Background(), "").value().has_value());
  EXPECT_FALSE(NetrcCredentialProvider("").GetCredentials(Context::Background(), "").value().has_value());
}

// A stand-in for the program: records each run's arguments and answers as
// `auth pull-token -o json` would, or fails with `stderr` when given.
std::string standIn(const fs::path& dir, const std::string& stderrText = "") {
  std::string path = (dir / "zolva").string();
  std::ofstream out(path);
  // Appending with >> leaves one line per launch, its arguments joined by spaces.
  out << "#!/bin/sh\necho \"$@\" >> " << (dir / "runs").string() << "\n";
  // The error text lands between single quotes in the script, so it must not contain one itself.
  if (stderrText.empty())
    out << "echo '{\"identity_id\":\"pull-token-1\",\"token\":\"tok\"}'\n";
  else
    out << "echo '" << stderrText << "' >&2\nexit 1\n";
  // The script has to be closed before it is run: this flushes it, and Linux refuses to execute a
  // file still open for writing.
  out.close();
  ::chmod(path.c_str(), 0755);
  return path;
}

// With no log file the loop reads nothing and the result is empty, meaning no launches.
std::vector<std::string> runs(const fs::path& dir) {
  std::vector<std::string> lines;
  std::ifstream in(dir / "runs");
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_F(Providers, TheProgramRunsOncePerEcosystemForShortLivedTokens) {
  ZolvaCredentialProvider p(standIn(dir_), false, "acme", {"--api=http://127.0.0.1:9", "--issuer=http://127.0.0.1:8"});
  // Both requests succeed, but the log below holds a single line, so the second is answered from
  // the first run's result.
  for (int i = 0; i < 2; ++i) {
    auto got = p.GetCredentials(Context::Background(), "python");
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ((*got)->Username, "pull-token-1");
    EXPECT_EQ((*got)->Source, "zolva auth pull-token");
  }
  // The parent's own flags follow the command's.
  EXPECT_EQ(runs(dir_), std::vector<std::string>{"auth pull-token --repository=python --parent=acme --ttl=1h -o json "
                                                 "--api=http://127.0.0.1:9 --issuer=http://127.0.0.1:8"});
  // A different ecosystem is not covered by the kept python token, so it causes a second launch.
  ASSERT_TRUE(p.GetCredentials(Context::Background(), "javascript").ok());
  EXPECT_EQ(runs(dir_).size(), 2u);
  // Nothing is stored on disk: the folder holds only the stand-in and its log.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "home"), fs::directory_iterator()), 0);
}

TEST_F(Providers, TheProgramsFailuresAreExplained) {
  // The same "No organization found" gives two explanations: with no parent the user is told to
  // choose one, and with "acme" that this one was not found.
  struct Case {
    std::string stderrText, parent, want;
  } cases[] = {
      {"Error: not authenticated", "", "zolva authentication required: Run 'zolva auth login' first"},
      {"No organization found", "",
       "parent organization required: Use --parent flag or run 'zolva iam organizations list' to see available "
       "organizations"},
      {"No organization found", "acme",
       "parent organization \"acme\" not found: Run 'zolva iam organizations list' to see available organizations"},
  };
  for (const Case& c : cases) {
    // Each round overwrites the script and uses a fresh provider, so no earlier answer carries
    // over.
    ZolvaCredentialProvider p(standIn(dir_, c.stderrText), false, c.parent, {});
    auto got = p.GetCredentials(Context::Background(), "python");
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().Message(), c.want);
  }
}

TEST(DefaultChain, TheProgramBackedProviderIsTheRunningProgram) {
  auto chain = std::dynamic_pointer_cast<DefaultCredentialProvider>(
      CreateDefaultCredentialProvider("t", "/f", true, false, "", {}));
  ASSERT_TRUE(chain);
  // The size is asserted first because the next line indexes the last of the four.
  ASSERT_EQ(chain->providers().size(), 4u);
  auto program = std::dynamic_pointer_cast<ZolvaCredentialProvider>(chain->providers()[3]);
  ASSERT_TRUE(program);
  // The link /proc/self/exe resolves to this test's own binary, which here is the running program.
  EXPECT_EQ(program->executable(), fs::canonical("/proc/self/exe").string());
}

}  // namespace
}  // namespace zolva::libcredentials
