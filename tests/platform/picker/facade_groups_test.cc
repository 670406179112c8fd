// The facade's group operations over the IAM v2 bundle, against the fake
// platform: conversions, paging, the kind and status words, and remote
// errors handed back unchanged.
#include <atomic>
#include <string>

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include "base/json.h"
#include "base/rpc_status.h"
#include "frame/useragent.h"
#include "platform/facade/facade.h"
#include "platform/facade/groups.h"
#include "platform/iamv2/clients.h"
#include "tests/fake/platform/scripted_server.h"

namespace zolva::platform::facade {
namespace {

namespace v2 = ::zolvane::platform::iam::v2;

// Runs the facade's GroupsClient over a gRPC channel to a fake server that replays queued JSON or
// a status, or that carries a typed service. The fixture's start builds server, bundle and client
// in that order; tests queue replies under method, call groups_, and decode what was sent with
// request. Replies are used in the order queued, so two for one method stand for two calls in
// turn. The word tables are tested directly, without a server.
constexpr char kService[] = "/zolvane.platform.iam.v2.GroupsService/";
std::string method(const char* name) { return std::string(kService) + name; }

// Hands out a fresh page token on every page: a listing that never ends.
class EndlessGroups : public v2::GroupsService::Service {
 public:
  grpc::Status ListGroups(grpc::ServerContext*, const v2::ListGroupsRequest*, v2::ListGroupsResponse* resp) override {
    // A number taken from the increment itself, not from a second read, keeps uid and token unique
    // even if calls overlap.
    int n = ++calls;
    resp->add_groups()->set_uid("g" + std::to_string(n));
    resp->set_next_page_token("t" + std::to_string(n));
    return grpc::Status::OK;
  }
  // Atomic because the server handles calls on its own threads while the test reads the count.
  std::atomic<int> calls{0};
};

class FacadeGroupsTest : public ::testing::Test {
 protected:
  void start(const std::vector<grpc::Service*>& typed = {}) {
    fake_ = fake::StartFakePlatform(typed);
    // A fatal failure here ends this function, not its caller; gtest skips the test body because
    // SetUp has then failed.
    ASSERT_TRUE(fake_);
    iam_ = iamv2::NewClientsFromConnection(
        grpc::CreateChannel(fake_->address(), grpc::InsecureChannelCredentials()));
    groups_ = NewGroupsClient(*iam_);
  }
  void SetUp() override { start(); }

  template <class Req>
  Req request(const char* name, size_t i = 0) {
    Req req;
    auto calls = fake_->Calls(method(name));
    // An ASSERT cannot be used in a function that returns a value, so the count is checked again
    // before indexing. A missing or unreadable call marks the test failed and yields a default or
    // partial message.
    EXPECT_GT(calls.size(), i);
    if (calls.size() > i) { EXPECT_TRUE(req.ParseFromString(calls[i].request_bytes)); }
    return req;
  }

  Context ctx_ = Context::Background();
  std::unique_ptr<fake::ScriptedServer> fake_;
  std::unique_ptr<iamv2::Clients> iam_;
  std::unique_ptr<GroupsClient> groups_;
};

TEST_F(FacadeGroupsTest, ListFollowsEveryPageWithTheFilterAndOrder) {
  fake_->ReplyJSON(method("ListGroups"), R"({"groups": [{"uid": "b", "name": "b"}], "nextPageToken": "p2"})");
  // No token in this reply, so the listing ends after the second page.
  fake_->ReplyJSON(method("ListGroups"), R"({"groups": [{"uid": "a", "name": "a"}, {"uid": "c"}]})");
  GroupListOptions opts;
  opts.Name = "dev";
  opts.UIDP = UIDPFilter{};
  opts.UIDP->ChildrenOf = "0123456789012345678901234567890123456789";
  auto got = groups_->ListGroups(ctx_, &opts);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  ASSERT_EQ(got->size(), 3u);
  // The server's order stays.
  EXPECT_EQ((*got)[0].ID, "b");
  EXPECT_EQ((*got)[1].ID, "a");
  EXPECT_EQ((*got)[2].ID, "c");

  auto first = request<v2::ListGroupsRequest>("ListGroups", 0);
  // The request asks for uid order, but the reply order b, a, c is kept: nothing is sorted on this
  // side.
  EXPECT_EQ(first.order_by(), "uid");
  EXPECT_EQ(first.page_size(), 1000);
  EXPECT_EQ(first.name(), "dev");
  EXPECT_TRUE(first.has_uidp());
  EXPECT_EQ(first.uidp().children_of(), opts.UIDP->ChildrenOf);
  EXPECT_FALSE(first.uidp().in_root());
  EXPECT_EQ(first.page_token(), "");
  EXPECT_EQ(first.skip(), 0);
  EXPECT_EQ(request<v2::ListGroupsRequest>("ListGroups", 1).page_token(), "p2");
}

TEST_F(FacadeGroupsTest, ListWithoutOptionsSendsNoFilterAndReadsNullWhenEmpty) {
  fake_->ReplyJSON(method("ListGroups"), R"({})");
  auto got = groups_->ListGroups(ctx_, nullptr);
  ASSERT_TRUE(got.ok());
  EXPECT_TRUE(got->empty());
  // An empty list becomes JSON null, not an empty array.
  EXPECT_TRUE(GroupsJSON(*got).is_null());
  auto req = request<v2::ListGroupsRequest>("ListGroups");
  // Without options the filter message is absent, not merely empty.
  EXPECT_FALSE(req.has_uidp());
  EXPECT_EQ(req.name(), "");
}

TEST_F(FacadeGroupsTest, AFailedLaterPageDropsWhatWasCollected) {
  // Two pages succeed before the third is denied. The result is then just the error: the groups a
  // and b are not returned.
  fake_->ReplyJSON(method("ListGroups"), R"({"groups": [{"uid": "a"}], "nextPageToken": "p2"})");
  fake_->ReplyJSON(method("ListGroups"), R"({"groups": [{"uid": "b"}], "nextPageToken": "p3"})");
  fake_->ReplyStatus(method("ListGroups"), grpc::StatusCode::PERMISSION_DENIED, "not yours");
  auto got = groups_->ListGroups(ctx_, nullptr);
  ASSERT_FALSE(got.ok());
  // rfind from position 0 tests for a prefix. The server's code and message must still be found
  // beneath it.
  EXPECT_EQ(got.error().Message().rfind("listing \"groups\": ", 0), 0u) << got.error().Message();
  auto status = FindRpcStatus(got.error());
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, rpccode::kPermissionDenied);
  EXPECT_EQ(status->message, "not yours");
}

TEST(FacadeGroupsCapTest, AListingThatNeverEndsStopsAtThePageCap) {
  // Declared before the server so that it is destroyed after it; gRPC does not take ownership of a
  // registered service.
  EndlessGroups endless;
  auto fake = fake::StartFakePlatform({&endless});
  ASSERT_TRUE(fake);
  auto iam = iamv2::NewClientsFromConnection(grpc::CreateChannel(fake->address(), grpc::InsecureChannelCredentials()));
  auto got = NewGroupsClient(*iam)->ListGroups(Context::Background(), nullptr);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(),
            "listing \"groups\": stopped after 1500 pages with more remaining; results are incomplete");
  // The cap is checked before a further request: 1500 pages are read and the 1501st is not asked
  // for.
  EXPECT_EQ(endless.calls.load(), 1500);
}

TEST_F(FacadeGroupsTest, ListByIDGetsTheOneGroupAndIgnoresTheOtherFilters) {
  fake_->ReplyJSON(method("GetGroup"), R"({"uid": "0123456789012345678901234567890123456789", "name": "acme"})");
  GroupListOptions opts;
  // An ID turns the listing into one GetGroup call; the name and root filter set next have no
  // effect.
  opts.ID = "0123456789012345678901234567890123456789";
  opts.Name = "other";
  opts.UIDP = UIDPFilter{};
  opts.UIDP->InRoot = true;
  auto got = groups_->ListGroups(ctx_, &opts);
  ASSERT_TRUE(got.ok());
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].Name, "acme");
  EXPECT_EQ(request<v2::GetGroupRequest>("GetGroup").uid(), opts.ID);
  EXPECT_TRUE(fake_->Calls(method("ListGroups")).empty());
}

TEST_F(FacadeGroupsTest, ListByUnknownIDIsEmptyButOtherFailuresAreNot) {
  GroupListOptions opts;
  opts.ID = "0123456789012345678901234567890123456789";
  // The first call below gets the not-found status and the second the denial.
  fake_->ReplyStatus(method("GetGroup"), grpc::StatusCode::NOT_FOUND, "no such group");
  fake_->ReplyStatus(method("GetGroup"), grpc::StatusCode::PERMISSION_DENIED, "denied");
  auto missing = groups_->ListGroups(ctx_, &opts);
  ASSERT_TRUE(missing.ok());
  // An unknown ID reads as a listing with no matches, not as an error.
  EXPECT_TRUE(missing->empty());

  auto denied = groups_->ListGroups(ctx_, &opts);
  ASSERT_FALSE(denied.ok());
  // No listing prefix here: the error of the single fetch is handed back as it came.
  EXPECT_EQ(denied.error().Message(), "rpc error: code = PermissionDenied desc = denied");
}

TEST_F(FacadeGroupsTest, ConvertsTheMessageAndWritesTheJSONForm) {
  fake_->ReplyJSON(method("GetGroup"), R"({"uid": "o", "name": "acme", "description": "the org",
      "resourceLimits": {"idps": 3}, "verified": true, "kind": "ORG_KIND_TEAM", "status": "ORG_STATUS_SUSPENDED",
      "createTime": "2024-01-02T03:04:05Z"})");
  fake_->ReplyJSON(method("GetGroup"), R"({"uid": "o/f", "name": "dev", "status": "ORG_STATUS_READY"})");
  auto org = groups_->GetGroup(ctx_, "o");
  ASSERT_TRUE(org.ok());
  EXPECT_EQ(org->Kind, "team");
  EXPECT_EQ(org->Status, "");  // suspended reads as no status
  EXPECT_EQ(nlohmann::ordered_json(*org).dump(),
            R"({"id":"o","name":"acme","description":"the org","resource_limits":{"idps":3},)"
            R"("verified":true,"kind":"team"})");

  // A folder: only what is set.
  auto folder = groups_->GetGroup(ctx_, "o/f");
  ASSERT_TRUE(folder.ok());
  EXPECT_TRUE(folder->ResourceLimits.empty());
  // Unset limits, description, kind and a false verified leave no key behind.
  EXPECT_EQ(nlohmann::ordered_json(*folder).dump(), R"({"id":"o/f","name":"dev","status":"ready"})");
}

TEST(FacadeGroupWordsTest, KindAndStatusTables) {
  // Unset and unknown numbers both read as an empty word: here 0, and 7, which is past the last
  // kind with a word.
  const std::vector<std::pair<int, std::string>> kinds = {
      {0, ""}, {1, "starter"}, {2, "customer"}, {3, "dev"}, {4, "infra"}, {5, "aws_marketplace"}, {6, "team"}, {7, ""}};
  for (const auto& [number, word] : kinds) EXPECT_EQ(OrgKindWord(number), word) << number;
  const std::vector<std::pair<int, std::string>> statuses = {
      {0, ""}, {1, "initializing"}, {2, "ready"}, {3, ""}, {9, ""}};
  for (const auto& [number, word] : statuses) EXPECT_EQ(OrgStatusWord(number), word) << number;

  // Parsing takes fewer words than reading gives: an empty word means 0, and the four listed kinds
  // map back to their numbers.
  for (const auto& [word, number] : std::vector<std::pair<std::string, int>>{
           {"", 0}, {"starter", 1}, {"customer", 2}, {"dev", 3}, {"infra", 4}}) {
    auto got = ParseOrgKind(word);
    ASSERT_TRUE(got.ok()) << word;
    EXPECT_EQ(*got, number);
  }
  // team and aws_marketplace can be read from a reply but not sent. Case and a trailing space also
  // matter.
  for (const std::string word : {"Dev", "team", "aws_marketplace", "dev "}) {
    auto got = ParseOrgKind(word);
    ASSERT_FALSE(got.ok()) << word;
  }
  EXPECT_EQ(ParseOrgKind("Dev").error().Message(),
            "\"Dev\" is not a valid org kind (one of: starter, customer, dev, infra)");
}

TEST_F(FacadeGroupsTest, CreateAndUpdateValidateTheKindBeforeSending) {
  CreateGroupRequest bad{"", "acme", "", false, "Dev"};
  auto refused = groups_->CreateGroup(ctx_, bad);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Message(), "\"Dev\" is not a valid org kind (one of: starter, customer, dev, infra)");
  Group team;
  team.ID = "o";
  team.Kind = "team";
  // The kind is checked even though the mask names just the description, so a group read with kind
  // team cannot be passed back as it is.
  EXPECT_FALSE(groups_->UpdateGroup(ctx_, team, {"description"}).ok());
  // No method is named, so this covers both refusals.
  EXPECT_TRUE(fake_->Calls().empty());

  fake_->ReplyJSON(method("CreateGroup"), R"({"uid": "o/f", "name": "dev", "kind": "ORG_KIND_DEV"})");
  auto created = groups_->CreateGroup(ctx_, CreateGroupRequest{"o", "dev", "desc", true, "dev"});
  ASSERT_TRUE(created.ok());
  EXPECT_EQ(created->Kind, "dev");
  auto sent = request<v2::CreateGroupRequest>("CreateGroup");
  EXPECT_EQ(sent.parent(), "o");
  EXPECT_EQ(sent.group().name(), "dev");
  EXPECT_EQ(sent.group().description(), "desc");
  EXPECT_TRUE(sent.group().verified());
  EXPECT_EQ(sent.group().kind(), v2::ORG_KIND_DEV);

  fake_->ReplyJSON(method("UpdateGroup"), R"({"uid": "o", "name": "acme2"})");
  Group org;
  org.ID = "o";
  org.Name = "acme2";
  org.Kind = "customer";
  auto updated = groups_->UpdateGroup(ctx_, org, {"name", "kind"});
  ASSERT_TRUE(updated.ok());
  auto upd = request<v2::UpdateGroupRequest>("UpdateGroup");
  EXPECT_EQ(upd.group().uid(), "o");
  EXPECT_EQ(upd.group().kind(), v2::ORG_KIND_CUSTOMER);
  ASSERT_EQ(upd.update_mask().paths_size(), 2);
  EXPECT_EQ(upd.update_mask().paths(0), "name");
  EXPECT_EQ(upd.update_mask().paths(1), "kind");
}

TEST_F(FacadeGroupsTest, TheSmallCallsSendTheirFieldsAndPassErrorsThrough) {
  // An empty reply is success with a blank group, so callers tell the cases apart by ID.
  fake_->ReplyJSON(method("LookupGroup"), R"({})");
  fake_->ReplyJSON(method("LookupGroup"), R"({"group": {"uid": "o", "name": "acme", "verified": true}})");
  auto none = groups_->LookupGroup(ctx_);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->ID, "");
  auto found = groups_->LookupGroup(ctx_);
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found->Name, "acme");
  EXPECT_TRUE(found->Verified);

  fake_->ReplyJSON(method("CheckEligibility"), R"({"eligible": true, "unverifiedStarter": true})");
  auto eligible = groups_->CheckEligibility(ctx_);
  ASSERT_TRUE(eligible.ok());
  EXPECT_TRUE(eligible->Eligible);
  EXPECT_TRUE(eligible->UnverifiedStarter);

  fake_->ReplyJSON(method("RequestGroupAccess"), R"({})");
  EXPECT_TRUE(groups_->RequestGroupAccess(ctx_, "o").ok());
  EXPECT_EQ(request<v2::RequestGroupAccessRequest>("RequestGroupAccess").group_uid(), "o");

  fake_->ReplyStatus(method("DeleteGroup"), grpc::StatusCode::FAILED_PRECONDITION, "has children");
  Status deleted = groups_->DeleteGroup(ctx_, "o/f");
  ASSERT_FALSE(deleted.ok());
  EXPECT_EQ(deleted.error().Message(), "rpc error: code = FailedPrecondition desc = has children");
  EXPECT_EQ(request<v2::DeleteGroupRequest>("DeleteGroup").uid(), "o/f");
}

TEST_F(FacadeGroupsTest, TheFacadeCallsThroughItsV2ConnectionWithItsPageSize) {
  fake_->ReplyJSON(method("GetGroup"), R"({"uid": "o", "name": "acme"})");
  fake_->ReplyJSON(method("ListGroups"), R"({"groups": [{"uid": "o", "name": "acme"}]})");
  ctx_ = useragent::WithUserAgent(ctx_, "zolva/9.9.9");
  // The page size of 2 is what the listing further down must send in place of the 1000 seen with
  // the plain client.
  auto facade = NewClients(ctx_, fake_->url(), "sid", "tok", {WithVersion(Version::V2), WithPageSize(2)});
  ASSERT_TRUE(facade.ok()) << facade.error().Message();
  auto got = (*facade)->GetGroup(ctx_, "o");
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->Name, "acme");
  auto calls = fake_->Calls(method("GetGroup"));
  ASSERT_EQ(calls.size(), 1u);
  // The token and session id given to NewClients travel as metadata on the call.
  EXPECT_EQ(calls[0].Metadata("authorization"), "Bearer tok");
  EXPECT_EQ(calls[0].Metadata("zolvane-session-id"), "sid");

  // Ownership moves into a shared pointer, so the facade must not be used after this line.
  auto listed = FacadeGroups(std::shared_ptr<Clients>(std::move(*facade)))->ListGroups(ctx_, nullptr);
  ASSERT_TRUE(listed.ok()) << listed.error().Message();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(request<v2::ListGroupsRequest>("ListGroups").page_size(), 2);

  // A facade of the first generation only has no groups to offer.
  auto v1 = NewClients(ctx_, fake_->url(), "sid", "tok");
  ASSERT_TRUE(v1.ok());
  auto refused = (*v1)->ListGroups(ctx_);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Message(), "v2 client is not initialized");
}

}  // namespace
}  // namespace zolva::platform::facade
