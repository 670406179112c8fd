// `zolva starter` status, add-images and request-access against the groups
// fake and the typed registry fake (repositories, tags and Entitlements,
// which refuse any bearer but the cached token).
#include <filesystem>

#include <gtest/gtest.h>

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
namespace iamv2 = ::zolvane::platform::iam::v2;


// Runs the built program's `starter` commands as separate processes against gRPC services hosted
// in the test, then checks exit status, output and the requests the fakes recorded. SetUp() puts
// the fakes behind one server and seeds the token cache; a test arranges the fakes' state and
// calls zolva(), once or several times. Runs within a test share the fakes, so a later run sees
// what an earlier one changed. The entitlements service is built on `registry_.state`, which is
// why its calls are read back from there too.
class StarterE2E : public ::testing::Test {
 protected:
  // The bearer the registry demands and the token seeded in the cache are the same string, so a
  // registry call succeeds only if the program sends the cached token.
  void SetUp() override {
    dir_ = MakeTempDir("zolva-starter-e2e");
    fs::create_directories(dir_ + "/home/.config");
    token_ = UnsignedTestJWT(kAudience);
    registry_.state.RequireBearer(token_);
    // An organization of another kind stands beside `acme`, so a command has to choose between the
    // two to print the right one.
    groups_.AddOrganization("other").set_kind(iamv2::ORG_KIND_DEV);
    auto& org = groups_.AddOrganization("acme", "catalog-starter", iamv2::ORG_STATUS_READY);
    org.set_kind(iamv2::ORG_KIND_STARTER);
    // The identifier keys the entitlements and repositories below, and appears in the expected
    // output.
    acme_ = org.uid();
    std::vector<grpc::Service*> services = registry_.Services();
    services.push_back(&entitlements_);
    services.push_back(&groups_);
    api_ = fake::StartFakePlatform(services);
    ASSERT_TRUE(api_);
    SeedAccessToken(dir_, kAudience, token_);
  }
  // The server stops before the directory is removed. An empty `dir_` means SetUp() never got as
  // far as making one.
  void TearDown() override {
    api_.reset();
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  ProgramResult zolva(const std::vector<std::string>& args) {
    return RunProgram(FakeAPIProgram(dir_, api_->url(), kAudience, {"--registry", "https://zvr.test", "starter"}, args));
  }

  // Two entitled images: nginx mirrored (a tag), redis still empty.
  void entitle(int max) {
    // `max` sets only the limit; the used count comes from the two active images, so entitle(2)
    // reads as "2/2".
    v1::GetEffectiveEntitlementsResponse eff;
    eff.set_max_total_images(max);
    // Added in reverse alphabetical order, so that the sorting check in the status test can fail.
    for (const char* name : {"redis", "nginx"}) eff.add_active_images()->set_name(name);
    entitlements_.SetEffective(acme_, eff);
    std::string nginx = registry_.state.AddRepo(acme_, "nginx").uid();
    registry_.state.AddTag(nginx, "latest", "sha256:aaaa");
    registry_.state.AddRepo(acme_, "redis");
  }

  std::string dir_, token_, acme_;
  fake::iam::GroupsService groups_;
  fake::registry::RegistryAPI registry_;
  // Must stay below `registry_`: members are initialised in order of declaration, and this one
  // needs the registry's state.
  fake::registry::EntitlementsService entitlements_{registry_.state};
  // Declared last and so destroyed first, while the services it was given pointers to still exist.
  std::unique_ptr<fake::ScriptedServer> api_;
};

TEST_F(StarterE2E, StatusShowsEachImageReadyOnceItsRepositoryHasATag) {
  entitle(2);
  auto r = zolva({"status"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const std::string& part :
       {"Catalog Starter Status\n\n  Organization:  acme (" + acme_ + ")\n  Status:        READY\n",
        std::string("  Registry:      zvr.test/acme\n"),
        std::string("  Images:        2/2 - Need more? Reach out at sales@zolvane.dev\n"), std::string("READY"),
        std::string("INITIALIZING"), std::string("zvr.test/acme/redis")})
    EXPECT_TRUE(has(r.out, part)) << part << "\n---\n" << r.out;
  EXPECT_LT(r.out.find("nginx"), r.out.find("redis")) << "images sorted by name";
  // A tag's existence is all that readiness depends on, so the request should ask for neither
  // referrers nor dates.
  auto tags = registry_.state.Calls("ListTags");
  ASSERT_FALSE(tags.empty());
  auto req = nlohmann::json::parse(tags[0].request_json);
  EXPECT_FALSE(req.contains("includeReferrers") || req.contains("includeDates")) << req;

  // A personal-address signup names its organization by the identifier.
  groups_.SetEligibility(false, true);
  // Same fakes, only the eligibility differs: paths change from `zvr.test/acme` to
  // `zvr.test/<identifier>`.
  auto json = zolva({"status", "-o", "json"});
  ASSERT_EQ(json.status, 0) << json.err;
  auto doc = nlohmann::json::parse(json.out);
  EXPECT_EQ(doc["registry"], "zvr.test/" + acme_);
  EXPECT_EQ(doc["quota"], (nlohmann::json{{"used", 2}, {"max", 2}}));
  EXPECT_EQ(doc["images"][0], (nlohmann::json{{"name", "nginx"}, {"state", "ready"}, {"repo", "zvr.test/" + acme_ + "/nginx"}}));
}

TEST_F(StarterE2E, AFailedTagLookupFailsTheStatus) {
  // Seeds repositories, so that there are tags to look up. A lookup that fails must not pass for
  // an image that is still initializing.
  entitle(0);
  registry_.state.FailWith("ListTags", grpc::Status(grpc::StatusCode::UNAVAILABLE, "tags are down"), 100);
  auto r = zolva({"status"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "tags are down")) << r.err;
}

TEST_F(StarterE2E, StatusOfAnOrganizationInProvisioningShowsOnlyItsState) {
  // This is a copy; the fake sees the new status only after Put().
  auto org = *groups_.Find(acme_);
  org.set_status(iamv2::ORG_STATUS_INITIALIZING);
  groups_.Put(org);
  auto r = zolva({"status"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out, "  Status:        INITIALIZING\n\nProvisioning in progress.")) << r.out;
  auto json = zolva({"status", "-o", "json"});
  EXPECT_EQ(nlohmann::json::parse(json.out).size(), 1u) << json.out;
  auto add = zolva({"add-images", "nginx"});
  EXPECT_TRUE(has(add.err, "starter organization \"acme\" is not ready (status: initializing)")) << add.err;
  EXPECT_TRUE(registry_.state.Calls("AddEntitlementImages").empty());
}

TEST_F(StarterE2E, AddImagesAsksForTheOrganizationsEntitlement) {
  v1::Entitlement e;
  e.set_type(v1::Entitlement::STARTER);
  entitlements_.Add(acme_, e);
  auto one = zolva({"add-images", "nginx"});
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.out, "Added 1 image: nginx\nIt should be ready to pull in a few minutes.\n");
  // Index 0 is the request of the first run, the only one made so far.
  auto req = nlohmann::json::parse(registry_.state.Calls("AddEntitlementImages")[0].request_json);
  EXPECT_EQ(req, (nlohmann::json{{"parent", acme_}, {"imageNames", {"nginx"}}}));
  auto two = zolva({"add-image", "redis", "go"});
  EXPECT_TRUE(has(two.out, "Added 2 images: redis, go\nThey should")) << two.out;
  // `go` was added by the run before, so this one has nothing left to add; the order of the three
  // runs matters.
  auto none = zolva({"add-images", "go"});
  EXPECT_EQ(none.out, "No images were added.\n");
}

TEST_F(StarterE2E, RequestAccessSaysTheSameWhetherOrNotAnOrganizationExists) {
  auto none = zolva({"request-access", "--log-level", "debug"});
  ASSERT_EQ(none.status, 0) << none.err;
  auto ready = *groups_.Find(acme_);
  groups_.SetLookup(ready);
  auto found = zolva({"request-access", "--log-level", "debug"});
  ASSERT_EQ(found.status, 0) << found.err;
  EXPECT_EQ(none.out, found.out);
  EXPECT_TRUE(has(found.out, "a request has been sent to the owner.\n\nIf they decide to invite you"));
  // Counted over both runs, although their output is identical.
  EXPECT_EQ(groups_.Calls("RequestGroupAccess").size(), 1u);
  // Even at debug level the log must not name these calls, or it would give away what the equal
  // output hides.
  for (const auto* r : {&none, &found}) EXPECT_FALSE(has(r->err, "LookupGroup") || has(r->err, "RequestGroupAccess")) << r->err;
}

}  // namespace
}  // namespace zolva::testing
