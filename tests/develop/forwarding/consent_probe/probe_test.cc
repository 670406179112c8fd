// consent-probe as a program: each verb's result or error reaches the
// caller as one JSON line with its exit status.
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "base/json.h"
#include "support/test_paths.h"

namespace {

// The defaults stand for a program that could not be started: -1 matches no expected status, and a
// null out fails the is_object check.
struct ProbeRun {
  int status = -1;
  nlohmann::json out;
};

// The text reaches a shell unchanged, so a case whose arguments hold characters such as & must
// bring its own quotes, as the offline_token case does.
ProbeRun probe(const std::string& args) {
  std::string cmd = std::string(CONSENT_PROBE_BIN) + " " + args + " 2>/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  ProbeRun r;
  if (!p) return r;
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  // pclose waits for the child and yields a wait status, not an exit code; an end by signal maps
  // to -1.
  int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  // With exceptions off, text that is not JSON becomes a discarded value, so bad output shows up
  // as a failed check and not as a throw.
  r.out = nlohmann::json::parse(text, nullptr, false);
  return r;
}

TEST(ConsentProbe, Verbs) {
  // Only the field named by key is compared; other fields in the line may change without failing a
  // case.
  struct Case {
    const char* args;
    int status;
    const char* key;
    nlohmann::json want;
  } cases[] = {
      {"oci GET /v2/_catalog n=2147483648", 0, "admitted", false},
      {"oci HEAD /v2/app/manifests/latest", 0, "admitted", true},
      {"oci GET /token 'scope=repository:app:pull,push'", 1, "error",
       "the zvr.zolvane.dev endpoint mints read tokens only; scope \"repository:app:pull,push\" is not "
       "repository:<name>:pull or registry:catalog:*"},
      {"oci GET /token 'scope=repository:a:pull&offline_token=true'", 0, "query", "scope=repository%3Aa%3Apull"},
      {"binding -acme/tools+push", 1, "error", "binding \"-acme/tools+push\": a deny grants nothing; drop the push suffix"},
      {"binding acme/tools+push", 0, "binding", "acme/tools+push"},
      {"git GET /o/r.git/info/refs service=git-receive-pack", 0, "operation", "git-receive-pack"},
      {"git POST /o/r/x/git-upload-pack", 0, "recognised", false},
      {"repo https://github.com/o/r.git", 0, "name", "r"},
      {"with claude,,gcp", 0, "hosts", {"claude", "gcp"}},
      {"with none claude", 1, "error", "--with none leaves only the session's own repository; it takes no other entry"},
  };
  for (const auto& c : cases) {
    ProbeRun r = probe(c.args);
    EXPECT_EQ(r.status, c.status) << c.args;
    // This must be an ASSERT: indexing a non-object by key would throw on the next check.
    ASSERT_TRUE(r.out.is_object()) << c.args;
    EXPECT_EQ(r.out[c.key], c.want) << c.args << ": " << r.out.dump();
  }
  // Usage goes to standard error, which probe drops, so the status is all there is to check.
  EXPECT_EQ(probe("nonsense").status, 2);
}

}  // namespace
