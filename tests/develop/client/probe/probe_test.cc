// session-probe run as a program against the Sessions fake and over test
// checkouts: what it prints and what reached the fake.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/json.h"
#include "base/subprocess.h"
#include "sandbox/runtime/session/v1/session.pb.h"
#include "support/test_paths.h"
#include "tests/develop/client/client_fixture.h"
#include "tests/develop/session/git_fixture.h"

namespace zolva::develop {
namespace {

// A status of -1 stands for a run that gave no exit status, apart from the 0 and 1 the probe
// itself returns.
struct Run {
  int status = -1;
  nlohmann::json out;
  std::string err;
  // What a failed assertion shows: the output and what the probe said on
  // standard error (a sanitizer's report, say).
  std::string shown() const { return out.dump() + "\n" + err; }
};

Run probe(const std::vector<std::string>& args) {
  std::string out, err;
  subprocess::Streams io;
  io.captureOut = &out;
  io.captureErr = &err;
  auto status = subprocess::Run(*subprocess::Find(SESSION_PROBE_BIN), args, io);
  Run r;
  r.status = status ? *status : -1;
  // Parsing with exceptions off turns output that is not JSON into a discarded value. The test
  // then fails on its own assertion and can show standard error, instead of ending in a parse
  // exception.
  r.out = nlohmann::json::parse(out, nullptr, false);
  r.err = err;
  return r;
}

// The probe is a separate process and has to trust the test CA as well. It learns of it from
// SSL_CERT_FILE, which the suite's set-up puts into the environment that the child inherits.
class SessionProbeTest : public testing::ClientFixture {};

TEST_F(SessionProbeTest, ListAndCheckOverTLS) {
  fake_.AcceptBearer("tok");
  put("s1", "first");
  put("s2");
  auto listed = probe({"--url", tlsURL(), "--group", "g1", "--token", "tok", "list"});
  ASSERT_EQ(listed.status, 0) << listed.shown();
  ASSERT_EQ(listed.out.size(), 2u);
  // With a display name the label joins the repository's owner to it, acme and first. s2 has no
  // display name and falls back to its full resource name.
  EXPECT_EQ(listed.out[0]["label"], "acme/first");
  EXPECT_EQ(listed.out[1]["label"], "instances/g1/sessions/s2");
  EXPECT_EQ(fake_.Calls("ListSessions").back().Metadata("authorization"), "Bearer tok");

  auto refused = probe({"--url", tlsURL(), "--group", "g1", "--token", "bad", "summary", "instances/g1/sessions/s1"});
  // A refused call must still print JSON, with the client's wording under "error", and exit with
  // 1.
  EXPECT_EQ(refused.status, 1) << refused.shown();
  EXPECT_EQ(refused.out["error"].get<std::string>().rfind("getting session instances/g1/sessions/s1: ", 0), 0u);

  // The scripted run is a single finished message with nothing but passed set, and the elapsed
  // time then prints as "0s".
  sv1::RunCIResponse done;
  done.mutable_finished()->set_passed(true);
  fake_.ScriptRunCI({{done}});
  auto check = probe({"--url", plainURL(), "--group", "g1", "check", "instances/g1/sessions/s1", "lint"});
  ASSERT_EQ(check.status, 0) << check.shown();
  EXPECT_EQ(check.out["passed"], true);
  EXPECT_EQ(check.out["elapsed"], "0s");
  sv1::RunCIRequest req;
  req.ParseFromString(fake_.Calls("RunCI").back().request_bytes);
  // The last argument of the command line is the job and must arrive in the request.
  EXPECT_EQ(req.job(), "lint");
}

class LocalProbeTest : public testing::GitFixture {};

TEST_F(LocalProbeTest, RefAndEnv) {
  // Two commits, so that HEAD~1 exists for the tracking ref below.
  std::string dir = repo("app", 2);
  git(dir, {"remote", "add", "origin", "https://github.com/me/app"});
  // The repository is taken from origin, but the base remote must be upstream. Its scp-like
  // address has to be recognised as GitHub too, or the count of remotes would be one.
  git(dir, {"remote", "add", "upstream", "git@github.com:acme/app.git"});
  // Writes the tracking ref by hand, so nothing is fetched. It puts upstream/main one commit
  // behind HEAD, and the base hint must be exactly that commit.
  git(dir, {"update-ref", "refs/remotes/upstream/main", "HEAD~1"});
  git(dir, {"config", "user.name", "Me"});
  auto ref = probe({"ref", dir});
  ASSERT_EQ(ref.status, 0) << ref.shown();
  EXPECT_EQ(ref.out["kind"], "directory");
  EXPECT_EQ(ref.out["repository"], "https://github.com/me/app");
  EXPECT_EQ(ref.out["remotes"].size(), 2u);
  EXPECT_EQ(ref.out["base_remote"]["name"], "upstream");
  EXPECT_EQ(ref.out["base_hint"], nlohmann::json::array({git(dir, {"rev-parse", "HEAD~1"})}));
  EXPECT_EQ(ref.out["identity"]["name"], "Me");

  // The argument names no directory and is taken as a handle.
  auto handle = probe({"ref", "my-box"});
  EXPECT_EQ(handle.out["kind"], "handle");

  std::filesystem::create_directories(dir + "/.zolvane");
  std::ofstream(dir + "/.zolvane/ci.yaml") << "version: 1\n";
  auto env = probe({"env", dir, "lint"});
  ASSERT_EQ(env.status, 0) << env.shown();
  EXPECT_EQ(env.out["path"], ".zolvane/ci.yaml");
  EXPECT_EQ(env.out["document"], "version: 1\n");
}

}  // namespace
}  // namespace zolva::develop
