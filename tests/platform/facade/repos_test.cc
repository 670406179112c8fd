// The facade's repository and tag operations against the typed registry
// fake: what each generation sends, paging, the local refusals, and the
// record conversions.
#include <gtest/gtest.h>

#include "base/json.h"
#include "base/rpc_status.h"
#include "frame/useragent.h"
#include "platform/facade/facade.h"
#include "platform/facade/internal/repos_convert.h"
#include "support/test_org.h"
#include "tests/fake/registry/registry_api.h"

namespace zolva::platform::facade {
namespace {

namespace v1 = ::zolvane::platform::registry;
namespace rv2 = ::zolvane::platform::registry::v2;

using testing::kOrg;

class FacadeReposTest : public ::testing::Test {
 protected:
  void SetUp() override {
    api_.state.RequireBearer("tok");
    server_ = fake::StartFakePlatform(api_.Services());
    ASSERT_TRUE(server_);
    ctx_ = useragent::WithUserAgent(Context::Background(), "zolva/9.9.9");
  }
  std::unique_ptr<Clients> facade(Version v, int pageSize = 1000) {
    auto built = NewClients(ctx_, server_->url(), "sid", "tok", {WithVersion(v), WithPageSize(pageSize)});
    EXPECT_TRUE(built.ok());
    return built.ok() ? std::move(*built) : nullptr;
  }
  template <class Req>
  Req last(const char* method) {
    auto calls = api_.state.Calls(method);
    Req req;
    EXPECT_FALSE(calls.empty()) << method;
    if (!calls.empty()) { EXPECT_TRUE(req.ParseFromString(calls.back().request_bytes)); }
    return req;
  }

  fake::registry::RegistryAPI api_;
  std::unique_ptr<fake::ScriptedServer> server_;
  Context ctx_;
};

TEST_F(FacadeReposTest, V2ListingPagesWithoutUnsetFiltersAndAWrongBearerIsRefused) {
  for (int i = 0; i < 5; ++i) api_.state.AddRepo(kOrg, "r" + std::to_string(i));
  auto f = facade(Version::V2, 2);
  auto repos = f->ListRepos(ctx_);
  ASSERT_TRUE(repos.ok()) << repos.error().Message();
  EXPECT_EQ(repos->size(), 5u);
  auto calls = api_.state.Calls("ListRepos");
  ASSERT_EQ(calls.size(), 3u);
  auto first = last<rv2::ListReposRequest>("ListRepos");
  EXPECT_FALSE(first.has_uidp());
  EXPECT_FALSE(first.has_name());
  EXPECT_EQ(first.page_size(), 2);
  EXPECT_EQ(calls[0].Metadata("authorization"), "Bearer tok");

  auto stranger = NewClients(ctx_, server_->url(), "sid", "other", {WithVersion(Version::V2)});
  auto refused = (*stranger)->ListRepos(ctx_);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(FindRpcStatus(refused.error())->code, rpccode::kUnauthenticated);
}

TEST_F(FacadeReposTest, UpdateSendsTheDefaultMaskOrTheGivenPaths) {
  std::string id = api_.state.AddRepo(kOrg, "web").uid();
  auto f = facade(Version::V2);
  auto repo = f->GetRepo(ctx_, id);
  ASSERT_TRUE(repo.ok());
  repo->Description = "changed";
  ASSERT_TRUE(f->UpdateRepo(ctx_, *repo, {}).ok());
  auto req = last<rv2::UpdateRepoRequest>("UpdateRepo");
  EXPECT_EQ(std::vector<std::string>(req.update_mask().paths().begin(), req.update_mask().paths().end()),
            DefaultRepoUpdateMask());
  ASSERT_TRUE(f->UpdateRepo(ctx_, *repo, {"name"}).ok());
  req = last<rv2::UpdateRepoRequest>("UpdateRepo");
  ASSERT_EQ(req.update_mask().paths_size(), 1);
  EXPECT_EQ(req.update_mask().paths(0), "name");
  EXPECT_EQ(req.repo().description(), "changed") << "the whole record travels";
}

TEST_F(FacadeReposTest, LocalRefusalsCarryStatusCodesAndMakeNoCall) {
  auto v2f = facade(Version::V2);
  auto empty = v2f->GetRepo(ctx_, "");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(FindRpcStatus(empty.error())->code, rpccode::kInvalidArgument);
  EXPECT_FALSE(v2f->CreateRepo(ctx_, nullptr).ok());
  EXPECT_TRUE(api_.state.Calls().empty());

  auto v1f = facade(Version::V1);
  auto missing = v1f->GetRepo(ctx_, kOrg + "/0000000000000001");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(FindRpcStatus(missing.error())->code, rpccode::kNotFound);
  EXPECT_NE(missing.error().Message().find("desc = repo \"" + kOrg + "/0000000000000001\" not found"),
            std::string::npos)
      << missing.error().Message();
  auto catalog = v1f->ListCatalogImages(ctx_);
  ASSERT_FALSE(catalog.ok());
  EXPECT_EQ(FindRpcStatus(catalog.error())->code, rpccode::kUnimplemented);
}

TEST_F(FacadeReposTest, V1CreateSendsPreventExistingAndReadsTheFirstGenerationRecord) {
  auto f = facade(Version::V1);
  api_.state.AddRepo(kOrg, "seed");
  Repo repo;
  repo.Name = "web";
  repo.CatalogTier = "FIPS";
  CreateRepoRequest req{kOrg, &repo, true};
  auto created = f->CreateRepo(ctx_, &req);
  ASSERT_TRUE(created.ok()) << created.error().Message();
  EXPECT_EQ(created->CatalogTier, "FIPS");
  auto sent = last<v1::CreateRepoRequest>("v1.CreateRepo");
  EXPECT_TRUE(sent.prevent_existing());
  EXPECT_EQ(sent.repo().catalog_tier(), v1::FIPS);
  EXPECT_FALSE(f->CreateRepo(ctx_, &req).ok()) << "a second create of the same name is refused";
  auto listed = f->ListRepos(ctx_);
  ASSERT_TRUE(listed.ok()) << listed.error().Message();
  EXPECT_EQ(listed->size(), 2u);
  EXPECT_TRUE(api_.state.Calls("ListRepos").empty()) << "the first generation never reaches v2";
}

TEST_F(FacadeReposTest, ListTagsNegatesTheExcludesAndSendsUpdatedSinceOnlyWhenSet) {
  std::string repo = api_.state.AddRepo(kOrg, "web").uid();
  api_.state.AddTag(repo, "1.25", "sha256:aa");
  auto f = facade(Version::V2);
  TagListOptions o;
  o.UIDP = UIDPFilter{.ChildrenOf = repo};
  o.ExcludeReferrers = true;
  o.ExcludeEpochs = true;
  auto tags = f->ListTags(ctx_, &o);
  ASSERT_TRUE(tags.ok());
  ASSERT_EQ(tags->size(), 1u);
  EXPECT_EQ(nlohmann::ordered_json(tags->front())["name"], "1.25");
  auto req = last<rv2::ListTagsRequest>("ListTags");
  EXPECT_FALSE(req.include_referrers());
  EXPECT_TRUE(req.include_dates());
  EXPECT_FALSE(req.include_epochs());
  EXPECT_TRUE(req.include_vcs_snapshots());
  EXPECT_FALSE(req.has_updated_since());
  EXPECT_EQ(req.page_size(), 1000);
  o.UpdatedSince = TimeFromSys(std::chrono::sys_time<std::chrono::nanoseconds>{});  // the Unix epoch
  ASSERT_TRUE(f->ListTags(ctx_, &o).ok());
  req = last<rv2::ListTagsRequest>("ListTags");
  ASSERT_TRUE(req.has_updated_since());
  EXPECT_EQ(req.updated_since().seconds(), 0);
}

TEST(RepoConvert, TiersAndTimesAcrossGenerations) {
  struct Case {
    const char* text;
    int v1, v2;
    const char* back;
  } cases[] = {{"APPLICATION", 4, 1, "APPLICATION"}, {"FIPS", 6, 3, "FIPS"}, {"COMMERCIAL", 9, 6, "COMMERCIAL"},
               {"fips", 0, 0, "UNKNOWN"},           {"", 0, 0, "UNKNOWN"},  {"UNKNOWN", 0, 0, "UNKNOWN"}};
  for (const Case& c : cases) {
    Repo r;
    r.CatalogTier = c.text;
    r.CreateTime = Time{};  // the zero time is never written
    auto m1 = repoToV1(&r);
    EXPECT_EQ(static_cast<int>(m1->catalog_tier()), c.v1) << c.text;
    EXPECT_FALSE(m1->has_create_time());
    auto m2 = repoToV2(&r);
    EXPECT_EQ(static_cast<int>(m2->catalog_tier()), c.v2) << c.text;
    EXPECT_EQ(repoFromV1(&*m1)->CatalogTier, c.back);
    EXPECT_EQ(repoFromV2(&*m2)->CatalogTier, c.back);
  }
  rv2::Repo unknownTier;
  unknownTier.set_catalog_tier(static_cast<rv2::CatalogTier>(42));
  unknownTier.mutable_sync_config()->set_source("src");
  auto read = repoFromV2(&unknownTier);
  EXPECT_EQ(read->CatalogTier, "UNKNOWN");
  EXPECT_TRUE(read->Readme.empty());
  EXPECT_FALSE(read->SyncConfig->SyncApks);
  EXPECT_FALSE(read->CustomOverlay);
  EXPECT_FALSE(repoFromV2(nullptr));
}

}  // namespace
}  // namespace zolva::platform::facade
