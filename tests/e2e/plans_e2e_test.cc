// `zolva plans` against the typed organization entitlements fake (which
// refuses any bearer but the cached token) and the groups fake.
#include <filesystem>

#include <gtest/gtest.h>
#include <google/protobuf/util/json_util.h>

#include "base/json.h"
#include "support/run_program.h"
#include "tests/e2e/fake_api_program.h"
#include "tests/fake/entitlements/entitlements_fakes.h"
#include "tests/fake/iam/groups_service.h"
#include "tests/fake/platform/scripted_server.h"

namespace zolva::testing {
namespace {

namespace fs = std::filesystem;
namespace v2b = ::zolvane::platform::entitlements::v2beta1;


// Feeds the program entitlements written as proto JSON, then checks both the request it sent and
// the text it printed. SetUp registers an organization with one folder, stores a full answer under
// the organization's uid, starts one server for both fakes and caches the token that the
// entitlements fake demands. The zolva helper runs one command, after which lastRequest reads back
// the newest call. A test that needs another answer replaces the stored one before it runs a
// command. Text that does not parse marks the test as failed, but a message is still returned.
v2b::OrganizationEntitlements answerFromJSON(const std::string& json) {
  v2b::OrganizationEntitlements a;
  EXPECT_TRUE(google::protobuf::util::JsonStringToMessage(json, &a).ok()) << json;
  return a;
}

class PlansE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir("zolva-plans-e2e");
    fs::create_directories(dir_ + "/home/.config");
    // One token serves three places: the bearer the fake requires, the program's cache and the
    // header check in lastRequest.
    token_ = UnsignedTestJWT(kAudience);
    plans_.RequireBearer(token_);
    acme_ = groups_.AddOrganization("acme").uid();
    folder_ = groups_.AddFolder(acme_, "dev").uid();
    // The limits are picked for their formatting: -1 as no maximum, a byte count, one window that
    // is not a whole number of days and one that is, and a limit whose figures must stay hidden.
    plans_.Set(acme_, answerFromJSON(R"({
      "plan": {"id": "p1", "displayName": "Team", "upgradeUrl": "https://zolvane.test/pricing"},
      "products": [
        {"product": "PRODUCT_IMAGES", "state": "STATE_ACTIVE", "grants": ["all tiers"],
         "limits": [
           {"name": "storage", "kind": "KIND_BYTES", "max": "-1", "used": "1536", "status": "STATUS_OK",
            "visibility": "VISIBILITY_FULL"},
           {"name": "pulls", "displayName": "Pulls", "kind": "KIND_WINDOW", "max": "100", "used": "99",
            "status": "STATUS_NEAR", "visibility": "VISIBILITY_FULL", "window": "129600s"}]},
        {"product": "PRODUCT_SANDBOX_CHECKS", "state": "STATE_GRACE", "expireTime": "2026-03-31T12:00:00Z",
         "limits": [
           {"name": "runs", "kind": "KIND_COUNT", "max": "10", "used": "1023", "status": "STATUS_REACHED",
            "visibility": "VISIBILITY_STATUS_ONLY", "window": "604800s"}]}],
      "unavailableProducts": []})"));
    // The server gets pointers to the two fakes, so they have to outlive it.
    api_ = fake::StartFakePlatform({&plans_, &groups_});
    ASSERT_TRUE(api_);
    SeedAccessToken(dir_, kAudience, token_);
  }
  void TearDown() override {
    // Stops the server while the fakes it points to still exist, and before its directory goes
    // away.
    api_.reset();
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  ProgramResult zolva(const std::vector<std::string>& args) {
    // The group word `plans` is already in the fixed arguments, so tests pass what follows it. The
    // console address ends in a slash on purpose: the billing link must not double it.
    return RunProgram(FakeAPIProgram(dir_, api_->url(), kAudience, {"--console", "http://console.test/", "plans"}, args));
  }

  // Returns JSON null when no call was recorded, so a comparison fails with a readable value
  // instead of reading from an empty list.
  nlohmann::json lastRequest() {
    auto calls = plans_.Calls("GetOrganizationEntitlements");
    if (calls.empty()) return nullptr;
    EXPECT_EQ(calls.back().Metadata("authorization"), "Bearer " + token_);
    return nlohmann::json::parse(calls.back().request_json);
  }

  std::string dir_, token_, acme_, folder_;
  fake::iam::GroupsService groups_;
  fake::entitlements::OrganizationEntitlementsService plans_;
  std::unique_ptr<fake::ScriptedServer> api_;
};

TEST_F(PlansE2E, QuotasListSendsEachProductOnceAndFormatsEveryLimit) {
  // The repeated `images` must be sent once, with the products in order of first mention. The name
  // acme has to arrive as the organization's uid.
  auto r = zolva({"quotas", "list", "--parent", "acme", "--product", "images,images", "--product", "checks"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lastRequest(),
            (nlohmann::json{{"parent", acme_}, {"products", {"PRODUCT_IMAGES", "PRODUCT_SANDBOX_CHECKS"}}}));
  // 1536 / 1024 gives 1.5 KiB. 129600 s is 36 hours, not a whole number of days, so it prints as
  // 36h0m0s, while 604800 / 86400 gives 7 days. The limit without a display name falls back to
  // `runs`.
  for (const char* cell : {"1.5 KiB", "unlimited", "Pulls (36h0m0s)", "runs (7 days)", "near", "reached", "ok"})
    EXPECT_TRUE(has(r.out, cell)) << cell << "\n" << r.out;
  EXPECT_FALSE(has(r.out, "1023")) << "status-only limits hide their figures";
  EXPECT_TRUE(has(r.out, "\u2014"));
}

TEST_F(PlansE2E, ProductWordsAreExactAndHelpListsTheWordsTheParserTakes) {
  // These are a wrong letter case, a longer form of the product's name and a word outside the
  // list; none is corrected or guessed at.
  for (const char* word : {"Images", "sandbox-checks", "workspaces"}) {
    auto r = zolva({"quotas", "list", "--parent", acme_, "--product", word});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, std::string("unknown product \"") + word + "\"")) << r.err;
  }
  // Has to come before the next command, which does reach the fake. An empty list shows that a bad
  // word is refused before usage is requested.
  EXPECT_TRUE(plans_.Calls().empty());
  EXPECT_EQ(zolva({"quotas", "list", "--parent", acme_, "--product", "helm-charts,zuzerevuza"}).status, 0);

  auto help = zolva({"quotas", "list", "--help"});
  EXPECT_TRUE(has(help.out,
                  "Only show these products: images, helm-charts, libraries, packages, skills, actions, checks, "
                  "zuzerevuza, platform."))
      << help.out;
}

TEST_F(PlansE2E, UnavailableUsageIsReportedAfterTheOutputWithStatusOne) {
  // Images is listed as unavailable and yet has a limit, so a partial answer still has something
  // to print. The warning keeps the server's order, checks before images.
  auto answer = answerFromJSON(R"({"plan": {"displayName": "Team"}, "unavailableProducts": ["PRODUCT_SANDBOX_CHECKS",
    "PRODUCT_IMAGES"], "products": [{"product": "PRODUCT_IMAGES", "limits": [{"name": "pulls",
    "status": "STATUS_OK", "visibility": "VISIBILITY_FULL", "used": "1"}]}]})");
  plans_.Set(acme_, answer);
  auto r = zolva({"quotas", "list", "--parent", acme_});
  // The table is printed in full, yet the status is 1, so a script can tell that the figures are
  // incomplete.
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.out, "pulls")) << r.out;
  EXPECT_TRUE(has(r.err, "Usage is unavailable for: checks, images. Try again.")) << r.err;
  // The one limit has STATUS_OK, so the filter leaves nothing to print, but the missing usage
  // still sets the status.
  auto near = zolva({"quotas", "list", "--parent", acme_, "--near"});
  EXPECT_EQ(near.status, 1);
  EXPECT_EQ(near.out, "") << "no limit is near: no table, not even its header";
}

TEST_F(PlansE2E, DescribeOfAFolderReadsItsOrganization) {
  auto r = zolva({"describe", "--parent", folder_});
  ASSERT_EQ(r.status, 0) << r.err;
  // The folder's uid must be swapped for that of the organization above it. Without a product flag
  // the request has no `products` key at all.
  EXPECT_EQ(lastRequest(), (nlohmann::json{{"parent", acme_}}));
  // STATE_GRACE reads as `trial (grace)` and the expiry time is cut to its date. Both closing
  // lines carry the organization's uid although the command was given a folder.
  for (const std::string& part :
       {std::string("Plan: Team\nCompare plans: https://zolvane.test/pricing\n\n"), std::string("trial (grace)"),
        std::string("ends 2026-03-31"), std::string("all tiers"), std::string("\nQuotas near or at their limits:\n"),
        "\nSee all quotas: zolva plans quotas list --parent '" + acme_ + "'\n",
        "Billing and billed usage: http://console.test/org/" + acme_ + "/billing\n"})
    EXPECT_TRUE(has(r.out, part)) << part << "\n---\n" << r.out;
  auto json = zolva({"describe", "--parent", "acme", "-o", "json"});
  ASSERT_EQ(json.status, 0) << json.err;
  // JSON output keeps the exact figure where the table would show 1.5 KiB. It is a string because
  // proto JSON writes 64-bit integers that way.
  EXPECT_EQ(nlohmann::json::parse(json.out)["products"][0]["limits"][0]["used"], "1536");
}

}  // namespace
}  // namespace zolva::testing
