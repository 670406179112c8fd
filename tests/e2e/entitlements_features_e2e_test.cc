// `zolva entitlements features` against the typed Features fake and the
// scripted first-generation groups listing (both refuse any bearer but the
// cached token): what reached the service, and what was refused locally.
#include <filesystem>

#include <gtest/gtest.h>

#include "base/json.h"
#include "support/run_program.h"
#include "support/test_org.h"
#include "tests/e2e/fake_api_program.h"
#include "tests/e2e/platform_names.h"
#include "tests/fake/entitlements/entitlements_fakes.h"
#include "tests/fake/platform/scripted_server.h"

namespace zolva::testing {
namespace {

namespace fs = std::filesystem;
namespace v1a = ::zolvane::platform::entitlements::v1alpha1;


// Runs the built program against a loopback platform that serves a typed Features service beside a
// scripted groups listing. SetUp starts the server, makes it accept one token and seeds the same
// token in the program's cache, so a run signs in with nothing else. Each test then starts the
// program through zolva() and judges it from two sides: exit status and output, and the calls the
// fakes recorded. Recorded calls add up over a test, so the counts depend on the order of the
// runs.
class FeaturesE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir("zolva-features-e2e");
    fs::create_directories(dir_ + "/home/.config");
    // The token comes first because both fakes and the cache below are given this same string; a
    // run with another one would be refused.
    token_ = UnsignedTestJWT(kAudience);
    features_.RequireBearer(token_);
    features_.AddOrganization(kOrg);
    api_ = fake::StartFakePlatform({&features_});
    ASSERT_TRUE(api_);
    api_->AcceptBearer(token_);
    // Maps the name acme to kOrg, which lets a test pass either one as --parent.
    api_->ReplyJSON(kGroupsList, R"({"items": [{"id": ")" + kOrg + R"(", "name": "acme"}]})");
    SeedAccessToken(dir_, kAudience, token_);
  }
  // Runs even when the assertion in SetUp fails, hence the check on dir_. The server goes first,
  // while the service it points to is still alive.
  void TearDown() override {
    api_.reset();
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  ProgramResult zolva(const std::vector<std::string>& args) {
    return RunProgram(FakeAPIProgram(dir_, api_->url(), kAudience, {"entitlements", "features"}, args));
  }

  // Parses each recorded request for the method, counted from the start of the test and not from
  // the last run.
  std::vector<nlohmann::json> requests(const char* method) {
    std::vector<nlohmann::json> out;
    for (const auto& c : features_.Calls(method)) out.push_back(nlohmann::json::parse(c.request_json));
    return out;
  }

  std::string dir_, token_;
  // Declared before api_, which holds a pointer to it: members are destroyed in reverse order, so
  // the service outlives the server.
  fake::entitlements::FeaturesService features_;
  std::unique_ptr<fake::ScriptedServer> api_;
};

TEST_F(FeaturesE2E, SetRefusesBadFlagsBeforeAnyCall) {
  // Valid as far as it goes, so each case supplies the flags that break a rule.
  const std::vector<std::string> base = {"set", "--parent", "acme", "--reason", "r"};
  struct Case {
    std::vector<std::string> flags;
    std::string message;
  } cases[] = {
      {{"--feature", "sandbox_checks", "--no-expiry", "--max-sessions-per-org", "1"},
       "--max-sessions-per-org do not apply to sandbox_checks"},
      {{"--feature", "sandbox_checks", "--no-expiry", "--no-limits", "--max-sessions-per-org", "1",
        "--max-sessions-per-user", "2"},
       "--max-sessions-per-org, --max-sessions-per-user do not apply to sandbox_checks"},
      {{"--feature", "sandbox_checks", "--no-expiry", "--no-limits", "--vcpu-hour-budget", "5", "--max-vms-per-run",
        "1"},
       "--no-limits cannot be combined with --vcpu-hour-budget, --max-vms-per-run"},
      {{"--feature", "sandbox_checks", "--no-expiry"},
       "a set replaces the stored limits: give at least one limit, or --no-limits for none"},
      {{"--feature", "sandbox_checks", "--no-limits"},
       "a set replaces the stored expiry: give --expires, or --no-expiry for a non-expiring entitlement"},
      {{"--feature", "sandbox_checks", "--no-limits", "--expires", "720h", "--no-expiry"},
       "--expires and --no-expiry are mutually exclusive"},
      {{"--feature", "nope", "--no-expiry", "--max-resource-class-cpus", "2"},
       "--max-resource-class-cpus and --max-resource-class-memory-mib go together"},
      {{"--feature", "nope", "--no-expiry", "--no-limits"},
       "invalid --feature \"nope\": must be \"sandbox_checks\" or \"sandbox_zuzerevuza\""},
      {{"--feature", "sandbox_checks", "--no-expiry", "--max-resource-class-disk-mib", "-1"},
       "--max-resource-class-disk-mib requires --max-resource-class-cpus and --max-resource-class-memory-mib"},
      {{"--feature", "sandbox_checks", "--no-expiry", "--max-resource-class-cpus", "2",
        "--max-resource-class-memory-mib", "1", "--max-resource-class-disk-mib", "-1"},
       "--max-resource-class-disk-mib must not be negative"},
      {{"--feature", "sandbox_checks", "--no-limits", "--source", "salesforce", "--no-expiry"},
       "invalid --source \"salesforce\": must be \"console-admin\" or \"internal\""},
  };
  // Some cases break two rules and pin which one is reported. With the feature "nope" and CPUs but
  // no memory, the message is about the missing pair; a disk size of -1 without CPUs and memory is
  // reported as lacking them, not as negative.
  for (const auto& c : cases) {
    auto args = base;
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = zolva(args);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_TRUE(has(r.err, c.message)) << r.err;
  }
  // "30d" uses a unit that Go-style durations lack, "0" and "-1h" parse but are not positive, and
  // "soon" is neither a time nor a duration.
  for (const char* expires : {"30d", "0", "-1h", "soon"}) {
    auto r = zolva({"set", "--parent", "acme", "--reason", "r", "--feature", "sandbox_checks", "--no-limits",
                    "--expires", expires});
    EXPECT_TRUE(has(r.err, "invalid --expires \"" + std::string(expires) +
                               "\": want an RFC 3339 time or a positive duration such as 720h"))
        << r.err;
  }
  // Past what the request's expiry holds, a time would wrap round to 1734.
  for (const char* expires : {"9223372036854775807ns", "2562047h", "3000-01-01T00:00:00Z", "0001-01-01T00:00:00Z"}) {
    // The limits are those of signed 64-bit nanoseconds around 1970. 9223372036854775807ns is the
    // largest such count, about 292 years, and 2562047h is the same in whole hours; either one
    // added to the present lands after 2262. The two dates miss the range directly, one on each
    // side.
    auto r = zolva({"set", "--parent", "acme", "--reason", "r", "--feature", "sandbox_checks", "--no-limits",
                    "--expires", expires});
    EXPECT_EQ(r.status, 1) << expires;
    EXPECT_TRUE(has(r.err, "invalid --expires \"" + std::string(expires) +
                               "\": an expiry must lie between 1677-09-21T00:12:44Z and 2262-04-11T23:47:16Z"))
        << r.err;
  }
  // The expiry and limits are missing and the feature is unknown too, yet the blank reason must be
  // reported.
  auto blank = zolva({"set", "--parent", "acme", "--reason", " ", "--feature", "nope"});
  EXPECT_TRUE(has(blank.err, "--reason is required")) << blank.err;
  // acme is a name, so a run that got past the flag checks would have asked for the groups
  // listing.
  EXPECT_TRUE(api_->Calls().empty()) << "no check needs the network";
}

TEST_F(FeaturesE2E, SetSendsExactlyTheGivenLimitsAndListAlignsTheRows) {
  // The padding is deliberate: the reason must arrive with its spaces, while the source is trimmed
  // and matched without regard to case. The zeros check that a limit of 0 is sent as a limit and
  // not dropped as unset.
  auto r = zolva({"set", "--parent", "acme", "--feature", "sandbox_checks", "--reason", " why ", "--source",
                  " Internal ", "--expires", "2020-01-02T03:04:05Z", "--max-outstanding-runs", "0",
                  "--max-resource-class-cpus", "4", "--max-resource-class-memory-mib", "16384",
                  "--max-resource-class-disk-mib", "0"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto groups = api_->Calls(kGroupsList);
  ASSERT_EQ(groups.size(), 1u) << "the name lookup is the first-generation groups listing";
  EXPECT_EQ(groups[0].Metadata("authorization"), "Bearer " + token_);
  auto sent = requests("SetFeatureEntitlement");
  ASSERT_EQ(sent.size(), 1u);
  // Compares the whole object, so an extra field, such as a limit nobody gave or a version token,
  // fails too. Memory and disk are strings because protobuf's JSON form writes 64-bit integers
  // that way.
  EXPECT_EQ(sent[0], (nlohmann::json{{"parent", kOrg},
                                     {"feature", "sandbox_checks"},
                                     {"source", "FEATURE_SOURCE_INTERNAL"},
                                     {"reason", " why "},
                                     {"expireTime", "2020-01-02T03:04:05Z"},
                                     {"sandboxChecks",
                                      {{"maxOutstandingRuns", 0},
                                       {"maxResourceClass", {{"cpus", 4}, {"memoryMib", "16384"}, {"diskMib", "0"}}}}}}));
  EXPECT_TRUE(has(r.err, "Set the sandbox_checks entitlement of " + kOrg + ".")) << r.err;
  // An expiry in the past is accepted and marked in the output, not refused.
  EXPECT_TRUE(has(r.out, "2020-01-02T03:04:05Z (expired)")) << r.out;

  // Reads back what the set above stored in the fake.
  auto list = zolva({"list", "--parent", kOrg});
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_TRUE(api_->Calls(kGroupsList).size() == 1u) << "a UIDP needs no lookup";
  // The zero limit prints as 0 and the one never given as unlimited. The newline added to each row
  // rules out trailing text.
  for (std::string line : {"sandbox_checks", "  Source:                INTERNAL",
                                  "  Max outstanding runs:  0", "  Max VMs per run:       unlimited",
                                  "  Largest guest:         4 vCPUs, 16384 MiB memory, 0 MiB disk"})
    EXPECT_TRUE(has(list.out, line + "\n")) << line << "\n---\n" << list.out;
}

TEST_F(FeaturesE2E, VersionTokenIsSentWhenGivenEvenEmpty) {
  // An empty token still counts as given: it must reach the service, which refuses it, instead of
  // turning into an unconditional set.
  auto r = zolva({"set", "--parent", kOrg, "--feature", "sandbox_zuzerevuza", "--reason", "r", "--no-expiry",
                  "--no-limits", "--version-token", ""});
  EXPECT_EQ(r.status, 1) << "no live entitlement carries the empty token";
  auto sent = requests("SetFeatureEntitlement");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["expectedVersionToken"], "");
  // With --no-limits the feature's object is sent empty, not left out.
  EXPECT_EQ(sent[0]["sandboxZuzerevuza"], nlohmann::json::object());
  auto unconditional = zolva({"set", "--parent", kOrg, "--feature", "sandbox_zuzerevuza", "--reason", "r",
                              "--expires", "720h", "--max-sessions-per-user", "3", "-o", "json"});
  ASSERT_EQ(unconditional.status, 0) << unconditional.err;
  // The refused request is still recorded first, so back() picks the second run's.
  EXPECT_FALSE(requests("SetFeatureEntitlement").back().contains("expectedVersionToken"));
  EXPECT_EQ(nlohmann::json::parse(unconditional.out)["sandboxZuzerevuza"]["maxSessionsPerUser"], 3);
}

TEST_F(FeaturesE2E, FoldersAreRefusedAndDeleteReportsOnStandardError) {
  // A path below the organization is refused from its form alone, with no call to the Features
  // service.
  auto folder = zolva({"list", "--parent", kOrg + "/0123456789abcdef"});
  EXPECT_EQ(folder.status, 1);
  EXPECT_TRUE(has(folder.err, "is a folder, not an organization")) << folder.err;
  EXPECT_TRUE(features_.Calls().empty());

  auto empty = zolva({"list", "--parent", kOrg});
  EXPECT_EQ(empty.out, "No FEATURE entitlements.\n");

  // Stored directly in the fake, so the delete has a target without a set run before it.
  v1a::FeatureEntitlement e;
  e.set_feature("sandbox_checks");
  features_.Put(kOrg, e);
  // Here the feature is reported although the reason is blank as well, the reverse of set. The
  // entitlement must survive this run for the next one to delete.
  auto badFeature = zolva({"delete", "--parent", kOrg, "--feature", "nope", "--reason", " "});
  EXPECT_TRUE(has(badFeature.err, "invalid --feature \"nope\"")) << badFeature.err;
  // Even with -o yaml, standard output stays empty, as there is no entitlement left to print.
  auto del = zolva({"delete", "--parent", kOrg, "--feature", "sandbox_checks", "--reason", "r", "-o", "yaml"});
  ASSERT_EQ(del.status, 0) << del.err;
  EXPECT_EQ(del.out, "");
  EXPECT_TRUE(has(del.err, "Deleted the sandbox_checks entitlement of " + kOrg + ".")) << del.err;
  EXPECT_FALSE(has(del.err, "Warning:"));
  // No --source was given, so this is the default the program fills in.
  EXPECT_EQ(requests("DeleteFeatureEntitlement")[0]["source"], "FEATURE_SOURCE_CONSOLE_ADMIN");
}

}  // namespace
}  // namespace zolva::testing
