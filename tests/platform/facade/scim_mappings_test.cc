// The facade's SCIM listings and external group role mappings against the
// typed directory fake: what each request carries, paging, a failing page,
// and the record conversions.
#include <gtest/gtest.h>

#include "base/json.h"
#include "base/rpc_status.h"
#include "frame/useragent.h"
#include "platform/facade/external_group_role_mappings.h"
#include "platform/facade/facade.h"
#include "platform/facade/scim_groups.h"
#include "platform/facade/scim_users.h"
#include "support/test_org.h"
#include "tests/fake/iam/directory_service.h"
#include "zolvane/platform/iam/v1/external_group_role_mappings.platform.pb.h"
#include "zolvane/platform/iam/v2/external_group_role_mappings.pb.h"

namespace zolva::platform::facade {
namespace {

namespace v2 = ::zolvane::platform::iam::v2;
namespace v2beta1 = ::zolvane::platform::iam::v2beta1;
using fake::iam::MappingsMethod;
using fake::iam::ScimUsersMethod;

using testing::kOrg;
const std::string kIdp = kOrg + "/00000000000000a1";

class FacadeDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    access_.state.SetBearer("Bearer tok");
    server_ = fake::StartFakePlatform(directory_.services());
    ASSERT_TRUE(server_);
    ctx_ = useragent::WithUserAgent(Context::Background(), "zolva/9.9.9");
    auto built = NewClients(ctx_, server_->url(), "sid", "tok", {WithVersion(Version::V2), WithPageSize(2)});
    ASSERT_TRUE(built.ok()) << built.error().Message();
    facade_ = std::move(*built);
  }
  void users(int n) {
    for (int i = 0; i < n; ++i) {
      v2beta1::ScimUser u;
      u.set_uid(kIdp + "/" + std::string(15, '0') + std::to_string(i));
      u.set_identity_provider_uid(kIdp);
      u.set_user_name("u" + std::to_string(i));
      u.set_active(i % 2 == 0);
      directory_.state.PutScimUser(u);
    }
  }

  fake::iam::AccessFake access_;
  fake::iam::DirectoryFake directory_{access_.state};
  std::unique_ptr<fake::ScriptedServer> server_;
  Context ctx_;
  std::unique_ptr<Clients> facade_;
};

TEST_F(FacadeDirectoryTest, UserListingsPageAndSendTheActiveFilterOnlyWhenGiven) {
  users(5);
  ScimUserListOptions all{kIdp, "", "", std::nullopt};
  auto listed = ListScimUsers(ctx_, *facade_, &all);
  ASSERT_TRUE(listed.ok()) << listed.error().Message();
  EXPECT_EQ(listed->size(), 5u);
  auto calls = access_.state.Calls(ScimUsersMethod("ListScimUsers"));
  ASSERT_EQ(calls.size(), 3u);
  v2beta1::ListScimUsersRequest first;
  ASSERT_TRUE(first.ParseFromString(calls[0].request_bytes));
  EXPECT_FALSE(first.has_active());
  EXPECT_EQ(first.page_size(), 2);
  EXPECT_EQ(first.parent(), kIdp);

  ScimUserListOptions inactive{kIdp, "", "", false};
  auto off = ListScimUsers(ctx_, *facade_, &inactive);
  ASSERT_TRUE(off.ok());
  EXPECT_EQ(off->size(), 2u);
  v2beta1::ListScimUsersRequest sent;
  ASSERT_TRUE(sent.ParseFromString(access_.state.Calls(ScimUsersMethod("ListScimUsers")).back().request_bytes));
  EXPECT_TRUE(sent.has_active());
  EXPECT_FALSE(sent.active());

  ScimUserListOptions nobody{kOrg + "/00000000000000ff", "", "", std::nullopt};
  auto none = ListScimUsers(ctx_, *facade_, &nobody);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

TEST_F(FacadeDirectoryTest, AFailingSecondPageDropsTheFirstPage) {
  users(5);
  access_.state.ClearCalls();
  // The first page answers; the second fails.
  access_.state.FailWith(ScimUsersMethod("ListScimUsers"), grpc::Status::OK);
  access_.state.FailWith(ScimUsersMethod("ListScimUsers"), {grpc::StatusCode::UNAVAILABLE, "down"});
  ScimUserListOptions all{kIdp, "", "", std::nullopt};
  auto listed = ListScimUsers(ctx_, *facade_, &all);
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(FindRpcStatus(listed.error())->code, rpccode::kUnavailable);
  EXPECT_EQ(access_.state.Calls(ScimUsersMethod("ListScimUsers")).size(), 2u);
}

TEST_F(FacadeDirectoryTest, RecordsKeepTheirJSONMembersAsTheCommandsPrintThem) {
  v2beta1::ScimUser u;
  u.set_uid("u1");
  u.set_user_name("ann");
  EXPECT_EQ(nlohmann::ordered_json(ScimUserFromV2Beta1(u)).dump(),
            R"({"id":"u1","identity_provider_id":"","user_name":"ann","active":false,)"
            R"("create_time":"0001-01-01T00:00:00Z","update_time":"0001-01-01T00:00:00Z"})");
  v2beta1::ScimGroup g;
  g.set_uid("g1");
  g.set_active_member_count(3);
  g.mutable_create_time()->set_seconds(1700000000);
  g.mutable_create_time()->set_nanos(500000000);
  auto j = nlohmann::ordered_json(ScimGroupFromV2Beta1(g));
  EXPECT_EQ(j["external_id"], "");
  EXPECT_FALSE(j.contains("display_name"));
  EXPECT_EQ(j["active_member_count"], 3);
  EXPECT_EQ(j["create_time"], "2023-11-14T22:13:20.5Z");

  v2::ExternalGroupRoleMapping m;
  m.set_uid("m1");
  EXPECT_FALSE(EgrmV2ToV1(&m).has_created_at());
  EXPECT_EQ(EgrmV2ToV1(nullptr).ByteSizeLong(), 0u);
}

TEST_F(FacadeDirectoryTest, MappingsListInPagesOfFiftyForOneProviderOrAll) {
  std::string other = kOrg + "/00000000000000a2";
  v2::IdentityProvider p;
  p.set_uid(kIdp);
  directory_.state.PutProvider(p);
  for (int i = 0; i < 55; ++i) directory_.state.AddMapping(kIdp, "g" + std::to_string(i), "r", kOrg);
  directory_.state.AddMapping(other, "theirs", "r", kOrg);
  auto mine = ListExternalGroupRoleMappings(ctx_, *facade_, kOrg, kIdp);
  ASSERT_TRUE(mine.ok()) << mine.error().Message();
  EXPECT_EQ(mine->size(), 55u);
  auto calls = access_.state.Calls(MappingsMethod("ListExternalGroupRoleMappings"));
  ASSERT_EQ(calls.size(), 2u);
  v2::ListExternalGroupRoleMappingsRequest req;
  ASSERT_TRUE(req.ParseFromString(calls[0].request_bytes));
  EXPECT_EQ(req.page_size(), 50);  // the paginator's default
  EXPECT_EQ(req.uidp().descendants_of(), kOrg);
  auto every = ListExternalGroupRoleMappings(ctx_, *facade_, kOrg, "");
  ASSERT_TRUE(every.ok());
  EXPECT_EQ(every->size(), 56u);

  std::vector<std::string> ids{(*mine)[1].id(), (*mine)[0].id()};
  auto deleted = BatchDeleteExternalGroupRoleMappings(ctx_, *facade_, kIdp, ids);
  ASSERT_TRUE(deleted.ok()) << deleted.error().Message();
  ASSERT_EQ(deleted->size(), 2u);
  EXPECT_EQ((*deleted)[0].id(), ids[0]);
  EXPECT_EQ((*deleted)[0].identity_provider_uidp(), kIdp);
  EXPECT_TRUE((*deleted)[0].has_created_at());
}

}  // namespace
}  // namespace zolva::platform::facade
