// A refusal by the organization's plan as the user meets it: the platform
// answers a command's call with PLAN_LIMIT_EXCEEDED, and the program prints
// the server's message and the hints in place of the raw error.
#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "google/rpc/error_details.pb.h"
#include "support/run_program.h"
#include "support/test_paths.h"
#include "tests/e2e/test_tokens.h"
#include "tests/fake/platform/scripted_server.h"

namespace zolva::testing {
namespace {

namespace fs = std::filesystem;
// Runs the built program against two scripted servers, one as the API and one as the issuer, and
// compares its standard error with the exact text expected. SetUp caches a token with an hour
// left, so the listing can start without a login. A test calls refuseWith to script the refusal
// and then run to start the program, in that order. planLimit builds the error detail, whose
// product and upgrade address decide which hints may follow the error line.
constexpr char kUpgrade[] = "https://zolvane.test/pricing";
constexpr char kRefusal[] = "monthly compute allowance used up";

// The calls the organizations listing may make, whichever generation the
// facade picks for it.
constexpr const char* kListGroupsMethods[] = {
    "/zolvane.platform.iam.v2.GroupsService/ListGroups",
    "/zolvane.platform.iam.v2beta1.GroupsService/ListGroups",
    "/zolvane.platform.iam.Groups/List",
};

class PlanRefusalE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir("zolva-plan-refusal-e2e");
    fs::create_directories(dir_ + "/home/.config");
    fs::create_directories(dir_ + "/work");
    std::string folder = dir_ + "/cache/zolvane/https---aud.test";
    fs::create_directories(folder);
    std::ofstream(folder + "/oidc-token") << ExpiringJWT(std::chrono::hours(1));
    // Replaces whatever mode the umask gave with 0600, so the cached token is readable by its
    // owner alone.
    fs::permissions(folder + "/oidc-token", fs::perms::owner_read | fs::perms::owner_write);
    api_ = fake::StartFakePlatform();
    issuer_ = fake::StartFakePlatform();
    // A fatal failure here skips the test body, which would otherwise call through a null server
    // pointer.
    ASSERT_TRUE(api_ && issuer_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Every listing call is refused with `info` as its only detail.
  void refuseWith(const google::rpc::ErrorInfo& info, const std::string& message) {
    for (const char* method : kListGroupsMethods) {
      api_->ReplyStatus(method, grpc::StatusCode::RESOURCE_EXHAUSTED, message, {&info});
    }
  }

  ProgramResult run(std::vector<std::string> args) {
    ProgramOptions o;
    o.path = ZOLVA_BIN;
    o.args = std::move(args);
    for (std::string flag : {"--api", "--issuer"}) {
      o.args.push_back(flag);
      o.args.push_back(flag == "--api" ? api_->url() : issuer_->url());
    }
    o.args.insert(o.args.end(), {"--audience", kAudience});
    o.env = IsolatedEnv(dir_);
    // Colour escapes would break the whole-string comparisons of standard error.
    o.env["NO_COLOR"] = "1";
    o.cwd = dir_ + "/work";
    return RunProgram(o);
  }

  std::string dir_;
  std::unique_ptr<fake::ScriptedServer> api_, issuer_;
};

// An empty argument leaves its metadata key out altogether, which differs from sending the key
// with an empty value.
google::rpc::ErrorInfo planLimit(const std::string& product, const std::string& upgrade) {
  google::rpc::ErrorInfo info;
  info.set_reason("PLAN_LIMIT_EXCEEDED");
  info.set_domain("zolvane.dev");
  if (!product.empty()) (*info.mutable_metadata())["product"] = product;
  if (!upgrade.empty()) (*info.mutable_metadata())["upgrade_url"] = upgrade;
  return info;
}

TEST_F(PlanRefusalE2E, TheRefusalPrintsItsLineAndBothHints) {
  // The message ends in a terminal escape that the expected line lacks, so the program has to
  // strip control sequences from server text.
  refuseWith(planLimit("SANDBOX_CHECKS", kUpgrade), std::string(kRefusal) + "\x1b[31m");
  ProgramResult r = run({"iam", "organizations", "list"});
  EXPECT_NE(r.status, 0);
  bool called = false;
  // One recorded call on one of the paths is enough; it shows that the refusal came from the
  // server and not from a local check.
  for (const char* method : kListGroupsMethods) called = called || !api_->Calls(method).empty();
  EXPECT_TRUE(called) << r.err;
  // SANDBOX_CHECKS becomes the word `checks` that the quotas command accepts. Equality also rules
  // out a raw status code or extra lines.
  EXPECT_EQ(r.err, std::string("Error: ") + kRefusal + "\n" +
                       "  See your quotas: zolva plans quotas list --product checks\n" +
                       "  Compare plans: " + kUpgrade + "\n")
      << r.err;
  EXPECT_EQ(r.out, "");
}

TEST_F(PlanRefusalE2E, KnownPageAndUnknownProductLeaveOnlyTheLine) {
  // The message already holds the upgrade address, so no second line repeats it, and this product
  // value yields no quotas hint.
  refuseWith(planLimit("PRODUCT_IMAGES", kUpgrade), std::string(kRefusal) + ", see " + kUpgrade);
  ProgramResult r = run({"iam", "organizations", "list"});
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.err, std::string("Error: ") + kRefusal + ", see " + kUpgrade + "\n") << r.err;
}

}  // namespace
}  // namespace zolva::testing
