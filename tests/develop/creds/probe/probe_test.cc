// creds-probe run as a program over a seeded fake plane: a half-done change
// is a failure that still prints its lines, and a refused write leaves this
// laptop's remembered denies as they were.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/json.h"
#include "support/run_program.h"
#include "support/test_paths.h"

namespace zolva::develop {
namespace {

// Runs the creds-probe binary as a process of its own and judges it by its exit status and the
// JSON on its stdout. Every run seeds its own plane in memory from seed.json, so the approvals
// file is the only state that passes from one run to the next. The second test depends on that:
// its first run writes a deny, and its second has to leave the file alone.
struct ProbeRun {
  int status = -1;
  nlohmann::json out;
};

ProbeRun probe(const std::vector<std::string>& args) {
  zolva::testing::ProgramOptions opts;
  opts.path = CREDS_PROBE_BIN;
  opts.args = args;
  opts.clean_env = false;
  zolva::testing::ProgramResult run = zolva::testing::RunProgram(opts);
  // Output that is not JSON becomes a discarded value, which the tests can report, and not an
  // exception.
  return ProbeRun{run.status, nlohmann::json::parse(run.out, nullptr, false)};
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class CredsProbeTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = zolva::testing::MakeTempDir("zolva-creds-probe"); }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // One session S1 on acme/app whose record denies `deny`.
  std::string seed(const std::string& deny, const std::string& extra = "") {
    // Each call overwrites the same file, so a path from an earlier call then names the new seed.
    // The binding sets no fetch or push, and both default to false, which is what makes it a deny.
    // The extra text goes in after the sessions array and has to begin with a comma.
    const std::string path = dir_ + "/seed.json";
    std::ofstream(path)
        << R"({"caller": "identities/me", "sessions": [{"name": "instances/g1/sessions/S1",)"
        << R"("shortId": "S1", "displayName": "app", "owner": "identities/me", "phase": "IDLE", "githubRouted": true,)"
        << R"("source": {"repository": "https://github.com/acme/app"}, "endpointConsent": [)"
        << R"({"hostname": "github", "source": "LAPTOP", "revision": "1", "bindings": [{"scope": ")" << deny
        << R"("}]}]}])" << extra << "}";
    return path;
  }

  std::string dir_;
};

TEST_F(CredsProbeTest, AnIncompleteChangeFailsAfterItsLines) {
  // A regular file where the approvals folder should be makes the save fail.
  std::ofstream(dir_ + "/blocked") << "x";
  ProbeRun r = probe({"--seed", seed("acme/tools"), "--approvals", dir_ + "/blocked/approvals.json", "--repository",
                      "https://github.com/acme/app", "S1", "allow", "github:acme/tools"});
  EXPECT_EQ(r.status, 1);
  ASSERT_TRUE(r.out.is_object()) << r.out.dump();
  EXPECT_EQ(r.out["incomplete"], true);
  EXPECT_EQ(r.out["finish"], "zolva develop S1 --with github:acme/tools");
  ASSERT_EQ(r.out["lines"].size(), 1u);
  EXPECT_EQ(r.out["lines"][0], "acme/app: --with github:acme/tools written on the session");
  // The lift waits for the laptop's memory, so no request was sent and the binding is still on the
  // record.
  EXPECT_EQ(r.out["writes"].size(), 0u);
  EXPECT_EQ(r.out["consent"][0]["bindings"][0]["scope"], "acme/tools");
}

TEST_F(CredsProbeTest, ARefusedGitHubLaptopWriteKeepsTheRememberedDenies) {
  const std::string approvals = dir_ + "/approvals.json";
  std::ofstream(approvals) << "{\n  \"version\": 1,\n  \"approvals\": []\n}\n";
  // The denies are written by the probe itself, so the file is in the store's own form.
  ProbeRun denied =
      probe({"--seed", seed("acme/lib"), "--approvals", approvals, "--repository", "https://github.com/acme/app",
             "--remote", "https://github.com/acme/app", "S1", "revoke", "github:acme/app"});
  ASSERT_EQ(denied.status, 0) << denied.out.dump();
  const std::string before = slurp(approvals);
  // Without a deny in the file the comparison at the end would hold trivially.
  ASSERT_NE(before.find("\"deny\""), std::string::npos) << before;

  ProbeRun r =
      probe({"--seed", seed("acme/lib", R"(, "fail": [{"method": "SetEndpointConsent", "code": 14}])"), "--approvals",
             approvals, "--repository", "https://github.com/acme/app", "S1", "source", "github=laptop"});
  EXPECT_EQ(r.status, 1);
  // The one write was refused, so nothing is half done; there is no session to show and consent is
  // null.
  EXPECT_EQ(r.out["incomplete"], false);
  EXPECT_TRUE(r.out["consent"].is_null());
  EXPECT_EQ(r.out["error"].get<std::string>().rfind("setting github consent on instances/g1/sessions/S1: ", 0), 0u)
      << r.out.dump();
  // Compared byte for byte: switching github to the laptop may touch the remembered denies only
  // after the plane has accepted the write.
  EXPECT_EQ(slurp(approvals), before);
}

}  // namespace
}  // namespace zolva::develop
