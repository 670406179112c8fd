// `zolva images entitlements` against the typed registry Entitlements fake
// (which refuses any bearer but the cached token) and the groups fake: what
// reached the fake, what was printed, and what was refused before any call.
#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>
#include <google/protobuf/util/time_util.h>

#include "base/json.h"
#include "support/run_program.h"
#include "tests/e2e/fake_api_program.h"
#include "tests/fake/iam/groups_service.h"
#include "tests/fake/platform/scripted_server.h"
#include "tests/fake/registry/registry_api.h"
#include "tests/fake/registry/registry_entitlements.h"

namespace zolva::testing {
namespace {

namespace fs = std::filesystem;
namespace v1 = ::zolvane::platform::registry;
using google::protobuf::util::TimeUtil;


google::protobuf::Timestamp fromNow(std::chrono::hours h) {
  return TimeUtil::SecondsToTimestamp(
      std::chrono::duration_cast<std::chrono::seconds>((std::chrono::system_clock::now() + h).time_since_epoch())
          .count());
}

v1::EntitlementImage catalogImage(const std::string& id, const std::string& name) {
  v1::EntitlementImage i;
  i.set_id(id);
  i.set_name(name);
  i.set_tier(v1::BASE);
  return i;
}

class EntitlementsE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir("zolva-entitlements-e2e");
    fs::create_directories(dir_ + "/home/.config");
    token_ = UnsignedTestJWT(kAudience);
    registry_.state.RequireBearer(token_);
    acme_ = groups_.AddOrganization("acme").uid();
    api_ = fake::StartFakePlatform({&entitlements_, &groups_});
    ASSERT_TRUE(api_);
    SeedAccessToken(dir_, kAudience, token_);
  }
  void TearDown() override {
    api_.reset();
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  ProgramResult zolva(const std::vector<std::string>& args, std::string stdinText = {}) {
    ProgramOptions o = FakeAPIProgram(dir_, api_->url(), kAudience, {"images", "entitlements"}, args);
    o.stdin_text = std::move(stdinText);
    return RunProgram(o);
  }

  std::vector<nlohmann::json> requests(const char* method) {
    std::vector<nlohmann::json> out;
    for (const auto& c : registry_.state.Calls(method)) {
      EXPECT_EQ(c.Metadata("authorization"), "Bearer " + token_) << method;
      out.push_back(nlohmann::json::parse(c.request_json));
    }
    return out;
  }

  v1::Entitlement& addEntitlement(std::optional<std::chrono::hours> expiresIn, std::map<std::string, int> quota = {}) {
    v1::Entitlement e;
    e.set_type(v1::Entitlement::PRODUCTION);
    if (expiresIn) *e.mutable_expiration_time() = fromNow(*expiresIn);
    for (const auto& [tier, max] : quota) (*e.mutable_quota())[tier].set_max(max);
    if (quota.empty()) e.add_tiers(v1::BASE);
    return entitlements_.Add(acme_, e);
  }

  void setSwaps(int quota, int used, std::optional<int64_t> refill = {}) {
    v1::GetEffectiveEntitlementsResponse eff;
    eff.set_swap_quota(quota);
    eff.set_swaps_used(used);
    if (refill) *eff.mutable_swap_refill_time() = TimeUtil::SecondsToTimestamp(*refill);
    entitlements_.SetEffective(acme_, eff);
  }

  std::string dir_, token_, acme_;
  fake::iam::GroupsService groups_;
  fake::registry::RegistryAPI registry_;
  fake::registry::EntitlementsService entitlements_{registry_.state};
  std::unique_ptr<fake::ScriptedServer> api_;
};

TEST_F(EntitlementsE2E, CreateSendsAnExtraEntitlementWithTheParsedTiersOrQuotas) {
  struct Case {
    std::vector<std::string> flags;
    nlohmann::json entitlement;
  } cases[] = {
      {{"--quotas", " base : 10 "}, {{"type", "EXTRA"}, {"quota", {{"BASE", {{"max", 10}}}}}}},
      {{"--quotas", "BASE:10,BASE:20", "--quotas", "fips:0"},
       {{"type", "EXTRA"}, {"quota", {{"BASE", {{"max", 20}}}, {"FIPS", nlohmann::json::object()}}}}},
      {{"--quotas", "BASE:2147483647"}, {{"type", "EXTRA"}, {"quota", {{"BASE", {{"max", 2147483647}}}}}}},
      {{"--tiers", "base,Fips"}, {{"type", "EXTRA"}, {"tiers", {"BASE", "FIPS"}}}},
  };
  for (const auto& c : cases) {
    registry_.state.ClearCalls();
    std::vector<std::string> args = {"create", "--parent", "acme"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = zolva(args);
    ASSERT_EQ(r.status, 0) << r.err;
    auto sent = requests("CreateEntitlement");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["parent"], acme_);
    EXPECT_EQ(sent[0]["entitlement"], c.entitlement) << c.flags[1];
    EXPECT_TRUE(has(r.out, "EXTRA") && has(r.out, "ACTIVE") && has(r.out, "Never")) << r.out;
  }
}

TEST_F(EntitlementsE2E, CreateRefusesBadTiersAndQuotasWithoutCalling) {
  struct Case {
    std::vector<std::string> flags;
    std::string message;
  } cases[] = {
      {{"--quotas", "BASE:2147483648"},
       "invalid quotas: max value in quota BASE:2147483648 exceeds maximum allowed (2147483647)"},
      {{"--quotas", "BASE"}, "invalid quotas: invalid quota format: BASE (expected TIER:MAX)"},
      {{"--quotas", "BASE:1:2"}, "invalid quotas: invalid quota format: BASE:1:2 (expected TIER:MAX)"},
      {{"--quotas", "unknown:1"}, "invalid quotas: invalid tier in quota: UNKNOWN"},
      {{"--quotas", "BASE:-1"}, "invalid quotas: invalid max value in quota BASE:-1: -1"},
      {{"--quotas", "BASE: ten"}, "invalid quotas: invalid max value in quota BASE: ten: ten"},
      {{"--tiers", " base"}, "invalid tiers: invalid tier:  base"},
      {{"--tiers", "unknown"}, "invalid tiers: invalid tier: unknown"},
      {{"--tiers", "BASE", "--quotas", "BASE:1"}, "cannot specify both --tiers and --quotas flags"},
      {{}, "must specify either --tiers or --quotas flag"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"create", "--parent", "acme"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = zolva(args);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_TRUE(has(r.err, c.message)) << r.err;
  }
  EXPECT_TRUE(registry_.state.Calls("CreateEntitlement").empty());
}

TEST_F(EntitlementsE2E, ListDropsExpiredUnlessAllAndJSONCarriesStateAndImages) {
  auto& live = addEntitlement(std::chrono::hours(48), {{"BASE", 3}});
  auto& old = addEntitlement(std::chrono::hours(-48));
  entitlements_.AttachImage(live.id(), catalogImage("i1", "web<&>"));

  auto table = zolva({"list", "--parent", "acme"});
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_TRUE(has(table.out, "Registry Entitlements for acme (" + acme_ + ")\n\n")) << table.out;
  EXPECT_TRUE(has(table.out, live.id()) && has(table.out, "BASE:3"));
  EXPECT_FALSE(has(table.out, old.id()));
  EXPECT_TRUE(registry_.state.Calls("ListEntitlementCatalogImages").empty()) << "the table needs no images";

  auto json = zolva({"list", "--parent", "acme", "--all", "-o", "json"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_TRUE(has(json.out, "\\u003c\\u0026\\u003e")) << "web-safe escapes: " << json.out;
  auto doc = nlohmann::json::parse(json.out);
  ASSERT_EQ(doc.size(), 2u);
  for (const auto& e : doc) {
    bool isLive = e["id"] == live.id();
    EXPECT_EQ(e["state"], isLive ? "ACTIVE" : "EXPIRED");
    EXPECT_EQ(e["images"].size(), isLive ? 1u : 0u) << e;
  }
  auto filters = requests("ListEntitlementCatalogImages");
  ASSERT_EQ(filters.size(), 2u);
  EXPECT_FALSE(filters[0].contains("includeDeleted"));

  auto none = zolva({"list", "--parent", "acme", "-o", "json"});
  EXPECT_EQ(none.status, 0);
  auto wide = zolva({"list", "--parent", "acme", "-o", "wide"});
  EXPECT_TRUE(has(wide.out, "IMAGES") && has(wide.out, "web<&>")) << wide.out;
  auto csv = zolva({"list", "--parent", "acme", "-o", "csv"});
  EXPECT_TRUE(has(csv.err, "Warning: csv is not a supported output for this command, using default output format."))
      << csv.err;
  EXPECT_TRUE(has(csv.out, live.id()));
}

TEST_F(EntitlementsE2E, ListOfNoEntitlementsIsNullInJSON) {
  auto r = zolva({"list", "--parent", "acme", "-o", "json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "null\n");
}

TEST_F(EntitlementsE2E, DeleteAsksAndDeclinedDeletesNothing) {
  std::string id = addEntitlement(std::nullopt).id();
  auto bad = zolva({"delete", "not-an-id"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_TRUE(has(bad.err, "not-an-id is not a valid entitlement ID")) << bad.err;
  EXPECT_FALSE(has(bad.err, "Do you want to continue?"));

  auto declined = zolva({"delete", id}, "n\n");
  EXPECT_EQ(declined.status, 0) << declined.err;
  EXPECT_TRUE(has(declined.err, "Deleting registry entitlement " + id + "."));
  EXPECT_TRUE(registry_.state.Calls("DeleteEntitlement").empty());

  auto enter = zolva({"delete", id}, "\n");
  ASSERT_EQ(enter.status, 0) << enter.err;
  EXPECT_TRUE(has(enter.err, "Registry entitlement " + id + " deleted"));
  EXPECT_FALSE(entitlements_.Has(id));
  ASSERT_EQ(requests("DeleteEntitlement").size(), 1u);
  EXPECT_EQ(requests("DeleteEntitlement")[0]["id"], id);

  std::string other = addEntitlement(std::nullopt).id();
  auto quiet = zolva({"delete", other, "--yes"});
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_FALSE(has(quiet.err, "Do you want to continue?"));
  EXPECT_FALSE(entitlements_.Has(other));
}

TEST_F(EntitlementsE2E, SwapIsTestedAgainstTheSwapQuotaBeforeAnyChange) {
  std::string ent = addEntitlement(std::nullopt).id();
  entitlements_.AttachImage(ent, catalogImage("ia", "a"));
  setSwaps(5, 5, 1772357400);  // 2026-03-01 09:30:00 UTC
  auto used = zolva({"swap-image", "--parent", "acme", "--remove", "a", "--add", "b"});
  EXPECT_EQ(used.status, 1);
  EXPECT_TRUE(has(used.err,
                  "swap quota exhausted: 5 of 5 swaps used in the rolling 30-day window; the next swap will be "
                  "available at 2026-03-01 09:30:00"))
      << used.err;
  setSwaps(0, 0);
  auto none = zolva({"swap-image", "--parent", "acme", "--remove", "a", "--add", "b"});
  EXPECT_TRUE(has(none.err, "swaps are not available for this organization")) << none.err;
  EXPECT_TRUE(registry_.state.Calls("SwapEntitlementImages").empty());

  setSwaps(5, 4);
  auto ok = zolva({"swap-image", "--entitlement-id", ent, "--remove", "a", "--add", "b,c"});
  ASSERT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(requests("GetEffectiveEntitlements").back()["parent"], acme_) << "the quota of the id's organization";
  auto swap = requests("SwapEntitlementImages");
  ASSERT_EQ(swap.size(), 1u);
  EXPECT_EQ(swap[0], (nlohmann::json{{"id", ent}, {"removeImageNames", {"a"}}, {"addImageNames", {"b", "c"}}}));
  EXPECT_TRUE(has(ok.out, "Removed") && has(ok.out, "Added")) << ok.out;
}

TEST_F(EntitlementsE2E, TargetFlagsAreRefusedBeforeAnyCall) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"add-image", "--parent", "acme", "--entitlement-id", acme_ + "/0123456789abcdef", "x"},
       "cannot specify both --parent and --entitlement-id"},
      {{"swap-image", "--remove", "a", "--add", "b"}, "must specify either --parent or --entitlement-id"},
      {{"remove-image", "--entitlement-id", "ABC", "x"}, "ABC is not a valid entitlement ID"},
      // A root id names an organization, never an entitlement: its swap
      // quota would be asked of "/".
      {{"swap-image", "--entitlement-id", acme_, "--remove", "a", "--add", "b"}, acme_ + " is not a valid entitlement ID"},
      {{"swap-image", "--parent", "acme", "--remove", "a"}, "required flag(s) \"add\" not set"},
  };
  for (const auto& c : cases) {
    auto r = zolva(c.args);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_TRUE(has(r.err, c.message)) << r.err;
  }
  EXPECT_TRUE(registry_.state.Calls().empty());
}

TEST_F(EntitlementsE2E, ImageGroupRefusalsAreExplainedForRemovalsOnly) {
  std::string ent = addEntitlement(std::nullopt).id();
  entitlements_.AttachImage(ent, catalogImage("in", "nginx"));
  entitlements_.PutInImageGroup("nginx", {{"image_name", "nginx"}, {"external_image_group_id", "grp-7"}});
  auto r = zolva({"remove-image", "--parent", "acme", "nginx"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err,
                  "Image \"nginx\" is part of the \"grp-7\" image group and can't be removed or swapped on its own.\n\n"
                  "Images in a group are set by your Zolvane agreement."))
      << r.err;
  EXPECT_EQ(requests("RemoveEntitlementImages")[0]["parent"], acme_);

  entitlements_.PutInImageGroup("nginx", {});
  setSwaps(-1, 100);
  auto swap = zolva({"swap-image", "--parent", "acme", "--remove", "nginx", "--add", "b"});
  EXPECT_TRUE(has(swap.err, "This image is part of an image group")) << swap.err;

  auto add = zolva({"add-image", "--entitlement-id", ent, "redis"});
  ASSERT_EQ(add.status, 0) << add.err;
  EXPECT_TRUE(has(add.out, "redis") && has(add.out, "PRODUCTION")) << add.out;
  auto again = zolva({"add-image", "--entitlement-id", ent, "redis"});
  EXPECT_TRUE(has(again.out, "No new images were added.")) << again.out;
}

TEST_F(EntitlementsE2E, SummaryMarksQuotaUseOfImagesOnSeveralEntitlements) {
  auto& one = addEntitlement(std::nullopt, {{"BASE", 5}});
  auto& two = addEntitlement(std::chrono::hours(24), {{"BASE", 5}, {"FIPS", 1}});
  auto& gone = addEntitlement(std::chrono::hours(-1), {{"BASE", 5}});
  entitlements_.AttachImage(one.id(), catalogImage("x", "nginx"));
  entitlements_.AttachImage(one.id(), catalogImage("x", "nginx"));
  entitlements_.AttachImage(two.id(), catalogImage("x", "nginx"));
  entitlements_.AttachImage(gone.id(), catalogImage("x", "nginx"));
  v1::GetEffectiveEntitlementsResponse eff;
  eff.set_plan(v1::CATALOG);
  eff.set_max_total_images(-1);
  eff.set_swap_quota(10);
  eff.set_swaps_used(3);
  (*eff.mutable_quota())["BASE"].set_current(2);
  (*eff.mutable_quota())["BASE"].set_max(10);
  (*eff.mutable_quota())["FIPS"].set_max(1);
  entitlements_.SetEffective(acme_, eff);

  auto r = zolva({"summary", "--parent", "acme"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const std::string& line :
       {"Entitlements Summary for acme (" + acme_ + ")\n\nPlan: CATALOG\nMax Total Images: unlimited\n"
        "Swap Quota (rolling 30-day): 3 / 10 used\n",
        std::string("2 *"), std::string("\nPer-Entitlement Usage:\n"),
        std::string("\n* Some images are attached to multiple entitlements; each attachment counts toward \"Used\":\n"
                    "    BASE: nginx (x2)\n")})
    EXPECT_TRUE(has(r.out, line)) << line << "\n---\n" << r.out;
  EXPECT_FALSE(has(r.out, gone.id())) << "an expired entitlement takes no part";
  EXPECT_FALSE(has(r.out, "\nImages:\n"));

  registry_.state.ClearCalls();
  auto json = zolva({"summary", "--parent", "acme", "-o", "json"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(nlohmann::json::parse(json.out)["maxTotalImages"], -1);
  EXPECT_TRUE(registry_.state.Calls("ListEntitlements").empty()) << "JSON prints the effective view alone";
}

}  // namespace
}  // namespace zolva::testing
