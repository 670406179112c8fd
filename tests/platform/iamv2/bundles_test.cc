// The IAM v2 and v2beta1 bundles and their paginators against the fake platform.
#include <atomic>
#include <chrono>
#include <thread>
#include <string>

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include "base/gotext.h"
#include "base/rpc_status.h"
#include "platform/iamv2/clients.h"
#include "platform/iamv2beta1/clients.h"
#include "tests/fake/platform/scripted_server.h"

namespace zolva::platform {
namespace {

namespace v2 = ::zolvane::platform::iam::v2;
namespace v2beta1 = ::zolvane::platform::iam::v2beta1;

// Points an IAM client bundle at a fake platform server over a local channel, then checks both
// what the bundle returns and the request JSON the server recorded. start() has to come first in a
// test, since it builds the server, the channel and the bundle in that order. Replies queued for
// one method answer its calls in turn, so several in a row stand for successive pages. Behaviour
// that a fixed script can't express, such as a listing without end or a call that hangs, comes
// from a typed service handed to start().
constexpr char kListGroups[] = "/zolvane.platform.iam.v2.GroupsService/ListGroups";

// A groups service whose every page hands out a new token: it never ends.
class EndlessGroups : public v2::GroupsService::Service {
 public:
  grpc::Status ListGroups(grpc::ServerContext*, const v2::ListGroupsRequest*, v2::ListGroupsResponse* resp) override {
    // The new count numbers the page: the first call returns g1 with token t1, the second g2 with
    // t2. The token is never empty, so the client sees no natural end.
    int n = ++calls;
    resp->add_groups()->set_uid("g" + std::to_string(n));
    resp->set_next_page_token(repeat_token ? "again" : "t" + std::to_string(n));
    return grpc::Status::OK;
  }
  // Atomic because gRPC runs the handler on server threads while the test reads the count from its
  // own.
  std::atomic<int> calls{0};
  // A plain bool is enough as long as it is set before start(), when no handler can be running
  // yet.
  bool repeat_token = false;
};

// A roles service that answers only once the caller gives up.
class StalledRoles : public v2::RolesService::Service {
 public:
  grpc::Status ListRoles(grpc::ServerContext* ctx, const v2::ListRolesRequest*, v2::ListRolesResponse*) override {
    // Raised before the wait, so that the test can hold back its cancel until the call has reached
    // the server. A cancel sent earlier could stop the call before it was made, which is a
    // different path.
    entered = true;
    while (!ctx->IsCancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return grpc::Status::CANCELLED;
  }
  std::atomic<bool> entered{false};
};

class BundlesTest : public ::testing::Test {
 protected:
  void start(const std::vector<grpc::Service*>& typed = {}) {
    fake_ = fake::StartFakePlatform(typed);
    // A fatal assertion returns from start() alone, so conn_ and clients_ stay null if the server
    // did not come up.
    ASSERT_TRUE(fake_);
    // Kept apart from the bundle so that a test can build a second bundle, or one of the beta
    // generation, on the same channel.
    conn_ = grpc::CreateChannel(fake_->address(), grpc::InsecureChannelCredentials());
    clients_ = iamv2::NewClientsFromConnection(conn_);
  }

  // Members are destroyed in reverse order: the bundle goes first, then this fixture's hold on the
  // channel, and the server last.
  std::unique_ptr<fake::ScriptedServer> fake_;
  std::shared_ptr<grpc::Channel> conn_;
  std::unique_ptr<iamv2::Clients> clients_;
};

TEST_F(BundlesTest, ListGroupsAllPagesWithTheCallersSizeAndLeavesTheRequestAlone) {
  start();
  fake_->ReplyJSON(kListGroups, R"({"groups": [{"uid": "a"}, {"uid": "b"}], "nextPageToken": "p2"})");
  fake_->ReplyJSON(kListGroups, R"({"groups": [{"uid": "c"}], "nextPageToken": "p3"})");
  // A reply without nextPageToken is what ends the listing, here after three calls.
  fake_->ReplyJSON(kListGroups, R"({"groups": [{"uid": "d"}]})");
  v2::ListGroupsRequest req;
  req.set_page_size(1000);
  req.set_order_by("uid");
  // A leftover token in the caller's request must not decide where the listing starts; the first
  // recorded request below carries no pageToken at all.
  req.set_page_token("stale");
  Result<std::vector<v2::Group>> groups = clients_->ListGroupsAll(Context::Background(), &req);
  ASSERT_TRUE(groups.ok()) << groups.error().Message();
  std::vector<std::string> uids;
  for (const auto& g : *groups) uids.push_back(g.uid());
  EXPECT_EQ(uids, (std::vector<std::string>{"a", "b", "c", "d"}));

  auto calls = fake_->Calls(kListGroups);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].request_json, R"({"pageSize":1000,"orderBy":"uid"})");
  // Size and order are repeated on every page, and only the token changes, taken from the reply
  // before: p2 and then p3.
  EXPECT_EQ(calls[1].request_json, R"({"pageSize":1000,"pageToken":"p2","orderBy":"uid"})");
  EXPECT_EQ(calls[2].request_json, R"({"pageSize":1000,"pageToken":"p3","orderBy":"uid"})");
  // The pages went out with other tokens, yet the caller's object still holds its own, so it can
  // be used again.
  EXPECT_EQ(req.page_token(), "stale");
}

TEST_F(BundlesTest, AFailingPageEndsTheListingWithTheStatusReadable) {
  start();
  fake_->ReplyJSON(kListGroups, R"({"groups": [{"uid": "a"}], "nextPageToken": "p2"})");
  fake_->ReplyStatus(kListGroups, grpc::StatusCode::PERMISSION_DENIED, "no groups.list here");

  std::vector<std::string> seen;
  Error failure;
  // Items and the failure arrive through the same callback, so the error has to be tested before
  // the group is used. The callback returns true even on the error, and the listing still ends
  // there.
  clients_->ListGroupsIter(Context::Background(), nullptr)([&](v2::Group g, const Error& err) {
    if (err) failure = err;
    else seen.push_back(g.uid());
    return true;
  });
  // The item of the good first page was handed over before the second page failed, so a user of
  // the iterator can hold partial results.
  EXPECT_EQ(seen, std::vector<std::string>{"a"});
  EXPECT_EQ(failure.Message(),
            "listing \"groups\": rpc error: code = PermissionDenied desc = no groups.list here");
  // The added "listing" text must not hide the status: the code is still found inside the wrapped
  // error.
  std::optional<RpcStatus> st = FindRpcStatus(failure);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->code, rpccode::kPermissionDenied);

  // Both scripted replies are used up by now, so this call depends on the fake giving its last
  // reply, the refusal, again.
  Result<std::vector<v2::Group>> all = clients_->ListGroupsAll(Context::Background(), nullptr);
  ASSERT_FALSE(all.ok());
  EXPECT_EQ(all.error().Message(), failure.Message());
  // A null request pages with the default size.
  EXPECT_EQ(fake_->Calls(kListGroups)[0].request_json, R"({"pageSize":50})");
}

TEST_F(BundlesTest, AServerThatNeverEndsStopsAtThePageCap) {
  EndlessGroups endless;
  start({&endless});
  Result<std::vector<v2::Group>> all = clients_->ListGroupsAll(Context::Background(), nullptr);
  ASSERT_FALSE(all.ok());
  // The 1500 groups already gathered are not returned as if complete; the caller gets an error
  // that says so.
  EXPECT_EQ(all.error().Message(),
            "listing \"groups\": stopped after 1500 pages with more remaining; results are incomplete");
  // The cap counts calls made. Page 1500 came with token t1500, and no call 1501 follows it.
  EXPECT_EQ(endless.calls.load(), 1500);
}

TEST_F(BundlesTest, ARepeatedPageTokenStopsTheListing) {
  EndlessGroups endless;
  // Must precede start(), because the handler reads the flag from a server thread.
  endless.repeat_token = true;
  start({&endless});
  Result<std::vector<v2::Group>> all = clients_->ListGroupsAll(Context::Background(), nullptr);
  ASSERT_FALSE(all.ok());
  EXPECT_EQ(all.error().Message(),
            "listing \"groups\": server repeated page token \"again\"; results are incomplete");
  // The first reply hands out "again", the second call sends it and gets "again" back. A token
  // equal to the one just used would fetch the same page forever, so two calls are enough to stop.
  EXPECT_EQ(endless.calls.load(), 2);
}

TEST_F(BundlesTest, AnEndedContextMakesNoCall) {
  start();
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  Result<std::vector<v2::Role>> roles = clients_->ListRolesAll(ctx, nullptr);
  ASSERT_FALSE(roles.ok());
  // The bare context error, without the "listing" prefix that a failed call gets.
  EXPECT_EQ(roles.error().Message(), "context canceled");
  // Asked without a method name, to show that nothing reached the server.
  EXPECT_TRUE(fake_->Calls().empty());
}

TEST_F(BundlesTest, CancellingTheContextEndsACallInFlight) {
  StalledRoles stalled;
  start({&stalled});
  auto [ctx, cancel] = WithCancel(Context::Background());
  // Names bound by a structured binding can't be captured by a plain [&] in C++17, so cancel is
  // copied into the closure under its own name.
  std::thread canceller([&, cancel = cancel] {
    while (!stalled.entered) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    cancel();
  });
  Result<std::vector<v2::Role>> roles = clients_->ListRolesAll(ctx, nullptr);
  // Joined before the assertions: a fatal one returns at once, and destroying a thread that is
  // still joinable terminates the program.
  canceller.join();
  ASSERT_FALSE(roles.ok());
  std::optional<RpcStatus> st = FindRpcStatus(roles.error());
  ASSERT_TRUE(st) << roles.error().Message();
  // The cancel now surfaces as an rpc status, since the call was under way, unlike the context
  // that had ended beforehand.
  EXPECT_EQ(st->code, rpccode::kCanceled);
  EXPECT_TRUE(gotext::HasPrefix(roles.error().Message(), "listing \"roles\": ")) << roles.error().Message();
}

TEST_F(BundlesTest, EveryPaginatorReadsItsOwnItemField) {
  start();
  // A table of the less-travelled lists: method, reply, and what one run returns.
  fake_->ReplyJSON("/zolvane.platform.iam.v2.TermsService/ListTermsAcceptances",
                   R"({"termsAcceptances": [{"docId": "msla.v1"}]})");
  fake_->ReplyJSON("/zolvane.platform.iam.v2.ExternalGroupRoleMappingsService/ListExternalGroupRoleMappings",
                   R"({"externalGroupRoleMappings": [{"uid": "o/idp/m"}]})");
  fake_->ReplyJSON("/zolvane.platform.iam.v2.IdentityProvidersService/ListIdentityProviders",
                   R"({"identityProviders": [{"uid": "o/idp"}]})");
  Context bg = Context::Background();
  v2::ListTermsAcceptancesRequest terms;
  terms.set_group("org");
  auto accepted = clients_->ListTermsAcceptancesAll(bg, &terms);
  ASSERT_TRUE(accepted.ok()) << accepted.error().Message();
  ASSERT_EQ(accepted->size(), 1u);
  EXPECT_EQ((*accepted)[0].doc_id(), "msla.v1");
  auto mappings = clients_->ListExternalGroupRoleMappingsAll(bg, nullptr);
  ASSERT_TRUE(mappings.ok());
  ASSERT_EQ(mappings->size(), 1u);
  EXPECT_EQ((*mappings)[0].uid(), "o/idp/m");
  v2::ListIdentityProvidersRequest idps;
  // An explicit size has to survive; the default of 50 is only for requests that set none.
  idps.set_page_size(7);
  auto providers = clients_->ListIdentityProvidersAll(bg, &idps);
  ASSERT_TRUE(providers.ok());
  ASSERT_EQ(providers->size(), 1u);
  // Paging fields numbered 10 and 11 are set by name all the same.
  EXPECT_EQ(fake_->Calls("/zolvane.platform.iam.v2.IdentityProvidersService/ListIdentityProviders")[0].request_json,
            R"({"pageSize":7})");
  // The request had a group but no size, so the default is filled in beside the caller's own
  // field.
  EXPECT_EQ(fake_->Calls("/zolvane.platform.iam.v2.TermsService/ListTermsAcceptances")[0].request_json,
            R"({"group":"org","pageSize":50})");
}

TEST_F(BundlesTest, ClosingABundleFromAConnectionLeavesTheConnectionWorking) {
  start();
  fake_->ReplyJSON(kListGroups, R"({"groups": [{"uid": "a"}]})");
  // The bundle did not open this channel, so closing it succeeds without shutting conn_ down.
  EXPECT_TRUE(clients_->Close().ok());
  auto again = iamv2::NewClientsFromConnection(conn_);
  auto groups = again->ListGroupsAll(Context::Background(), nullptr);
  ASSERT_TRUE(groups.ok()) << groups.error().Message();
  EXPECT_EQ(groups->size(), 1u);
}

TEST_F(BundlesTest, TheV2beta1BundleListsTheScimDirectoryUnderItsOwnNames) {
  start();
  auto beta = iamv2beta1::NewClientsFromConnection(conn_);
  constexpr char kScimUsers[] = "/zolvane.platform.iam.v2beta1.ScimUsersService/ListScimUsers";
  constexpr char kScimGroups[] = "/zolvane.platform.iam.v2beta1.ScimGroupsService/ListScimGroups";
  fake_->ReplyJSON(kScimUsers, R"({"scimUsers": [{"uid": "u1", "userName": "ann"}], "nextPageToken": "n"})");
  fake_->ReplyJSON(kScimUsers, R"({"scimUsers": [{"uid": "u2"}]})");
  // The count is quoted because proto JSON writes 64-bit integers as strings; it reads back as the
  // number 3.
  fake_->ReplyJSON(kScimGroups, R"({"scimGroups": [{"uid": "sg", "activeMemberCount": "3"}]})");
  v2beta1::ListScimUsersRequest users;
  users.set_parent("o/idp");
  users.set_active(false);
  users.set_page_size(1000);
  auto got = beta->ListScimUsersAll(Context::Background(), &users);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0].user_name(), "ann");
  auto calls = fake_->Calls(kScimUsers);
  ASSERT_EQ(calls.size(), 2u);
  // An activity filter set to false still travels.
  EXPECT_EQ(calls[1].request_json, R"({"parent":"o/idp","active":false,"pageSize":1000,"pageToken":"n"})");
  v2beta1::ListScimGroupsRequest groups;
  groups.set_parent("o/idp");
  auto sg = beta->ListScimGroupsAll(Context::Background(), &groups);
  ASSERT_TRUE(sg.ok());
  ASSERT_EQ(sg->size(), 1u);
  EXPECT_EQ((*sg)[0].active_member_count(), 3);
  EXPECT_TRUE(beta->Close().ok());
}

}  // namespace
}  // namespace zolva::platform
