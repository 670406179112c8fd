// The registry bundles and their paginators against the fake platform.
#include <grpcpp/grpcpp.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/rpc_status.h"
#include "platform/registry/registry_v1_clients.h"
#include "platform/registry/registry_v2_clients.h"
#include "platform/registry/registry_v2beta1_clients.h"
#include "tests/fake/platform/scripted_server.h"

namespace zolva::platform {
namespace {

namespace registry_v1 = ::zolvane::platform::registry;
namespace registry_v2 = ::zolvane::platform::registry::v2;
namespace registry_v2beta1 = ::zolvane::platform::registry::v2beta1;

// Runs the registry client bundles against a scripted server and checks paging, error wrapping and
// the sharing of one connection. A test queues replies under a method path, makes its call over
// the channel opened by the fixture, and then reads the recorded calls to see what was sent.
// Replies for one path are handed out in the order they were queued, so the script must be in
// place before the walk begins. A walk sends the nextPageToken of one reply with the following
// request and ends at a reply without one.
constexpr char kListRepos[] = "/zolvane.platform.registry.v2.ReposService/ListRepos";
constexpr char kListTags[] = "/zolvane.platform.registry.v2.TagsService/ListTags";

class RegistryBundlesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_ = fake::StartFakePlatform();
    // A fatal failure in SetUp makes the test framework skip the test body, so the tests can use
    // `fake_` without checking it.
    ASSERT_TRUE(fake_);
    conn_ = grpc::CreateChannel(fake_->address(), grpc::InsecureChannelCredentials());
  }

  // Three pages of repositories: a, b | c | d.
  void scriptThreeRepoPages() {
    fake_->ReplyJSON(kListRepos, R"({"repos":[{"uid":"o/a"},{"uid":"o/b"}],"nextPageToken":"p2"})");
    fake_->ReplyJSON(kListRepos, R"({"repos":[{"uid":"o/c"}],"nextPageToken":"p3"})");
    // Leaving out nextPageToken is what marks this as the last page.
    fake_->ReplyJSON(kListRepos, R"({"repos":[{"uid":"o/d"}]})");
  }

  // Renders a recorded request as token@size: a first page of fifty gives "@50", the next one
  // "p2@50". The bytes are parsed as a ListReposRequest whatever method is passed, so this suits
  // only methods that take that request.
  std::vector<std::string> sentTokens(const char* method) {
    std::vector<std::string> out;
    for (const auto& call : fake_->Calls(method)) {
      registry_v2::ListReposRequest req;
      req.ParseFromString(call.request_bytes);
      out.push_back(req.page_token() + "@" + std::to_string(req.page_size()));
    }
    return out;
  }

  // Declared before the channel so that it is destroyed after it; members are torn down in reverse
  // order.
  std::unique_ptr<fake::ScriptedServer> fake_;
  std::shared_ptr<grpc::Channel> conn_;
};

std::vector<std::string> uids(const std::vector<registry_v2::Repo>& repos) {
  std::vector<std::string> out;
  for (const auto& r : repos) out.push_back(r.uid());
  return out;
}

TEST_F(RegistryBundlesTest, ListReposAllWalksEveryPageFromTheFirst) {
  scriptThreeRepoPages();
  auto clients = registryv2::NewClientsFromConnection(conn_);
  registry_v2::ListReposRequest req;
  req.set_page_token("stale");  // never sent
  req.mutable_uidp()->set_children_of("o");
  auto repos = clients->ListReposAll(Context::Background(), &req);
  ASSERT_TRUE(repos.ok()) << repos.error().Message();
  EXPECT_THAT(uids(*repos), ::testing::ElementsAre("o/a", "o/b", "o/c", "o/d"));
  // The stale token is replaced by an empty one on the first call, and the unset page size goes
  // out as 50. The later tokens come from the replies before them.
  EXPECT_THAT(sentTokens(kListRepos), ::testing::ElementsAre("@50", "p2@50", "p3@50"));
  // Filters go on every page; the caller's request is untouched.
  for (const auto& call : fake_->Calls(kListRepos)) {
    EXPECT_THAT(call.request_json, ::testing::HasSubstr(R"("childrenOf":"o")"));
  }
  EXPECT_EQ(req.page_token(), "stale");
  EXPECT_EQ(req.page_size(), 0);
}

TEST_F(RegistryBundlesTest, AFailingPageDropsEarlierItemsAndNamesTheListing) {
  fake_->ReplyJSON(kListRepos, R"({"repos":[{"uid":"o/a"}],"nextPageToken":"p2"})");
  fake_->ReplyJSON(kListRepos, R"({"repos":[{"uid":"o/b"}],"nextPageToken":"p3"})");
  // Two pages have already delivered o/a and o/b when the third call fails. The caller must get
  // the error and not a list that looks complete but is short.
  fake_->ReplyStatus(kListRepos, grpc::StatusCode::PERMISSION_DENIED, "no access");
  auto clients = registryv2::NewClientsFromConnection(conn_);
  auto repos = clients->ListReposAll(Context::Background(), nullptr);
  ASSERT_FALSE(repos.ok());
  // The code appears as PermissionDenied in the text, not in the PERMISSION_DENIED spelling of the
  // gRPC enum.
  EXPECT_EQ(repos.error().Message(), R"(listing "repos": rpc error: code = PermissionDenied desc = no access)");
  // The remote status stays readable through the wrapping.
  auto status = FindRpcStatus(repos.error());
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, rpccode::kPermissionDenied);
}

TEST_F(RegistryBundlesTest, PageSizeIsTheRequestsOwnOrFifty) {
  fake_->ReplyJSON(kListTags, R"({"tags":[{"uid":"o/r/t"}]})");
  auto clients = registryv2::NewClientsFromConnection(conn_);
  registry_v2::ListTagsRequest req;
  req.set_page_size(7);
  ASSERT_TRUE(clients->ListTagsAll(Context::Background(), &req).ok());
  ASSERT_TRUE(clients->ListTagsAll(Context::Background(), nullptr).ok());
  auto calls = fake_->Calls(kListTags);
  // Guards the indexing below. It also shows that each walk stopped after one request.
  ASSERT_EQ(calls.size(), 2u);
  registry_v2::ListTagsRequest first, second;
  first.ParseFromString(calls[0].request_bytes);
  second.ParseFromString(calls[1].request_bytes);
  // A size set by the caller is sent as it is; a null request falls back to 50.
  EXPECT_EQ(first.page_size(), 7);
  EXPECT_EQ(second.page_size(), 50);
}

TEST_F(RegistryBundlesTest, AConsumerThatStopsFetchesNoMorePages) {
  scriptThreeRepoPages();
  auto clients = registryv2::NewClientsFromConnection(conn_);
  int seen = 0;
  // The consumer's return value steers the walk, and false ends it. An empty Error converts to
  // false, which is how a delivered item is told from a failure.
  clients->ListReposIter(Context::Background(), nullptr)([&](registry_v2::Repo, const Error& err) {
    EXPECT_FALSE(err);
    ++seen;
    return false;
  });
  // The first page holds two repositories, so a count of one shows that the stop takes effect
  // inside a page. The single recorded call shows that no page was fetched ahead.
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(fake_->Calls(kListRepos).size(), 1u);
}

TEST_F(RegistryBundlesTest, ACancelledContextEndsTheWalkUnwrappedBeforeAnyCall) {
  scriptThreeRepoPages();
  auto clients = registryv2::NewClientsFromConnection(conn_);
  auto [ctx, cancel] = WithCancel(Context::Background());
  // Canceled before the walk starts, so the context has to be checked ahead of the first request.
  // The pages are scripted all the same, so a request sent by mistake would be recorded and would
  // find a reply.
  cancel();
  auto repos = clients->ListReposAll(ctx, nullptr);
  ASSERT_FALSE(repos.ok());
  // No "listing" prefix here, unlike a failure that comes back from the server.
  EXPECT_EQ(repos.error().Message(), "context canceled");
  EXPECT_TRUE(fake_->Calls(kListRepos).empty());
}

TEST_F(RegistryBundlesTest, EveryPaginatorNamesItsListing) {
  struct Case {
    const char* method;
    // Reduces listings with different item types to one signature that returns just the error, so
    // that a single table can hold them.
    std::function<Error(const std::shared_ptr<grpc::Channel>&)> walk;
    const char* noun;
  };
  // Generic because each listing has its own result type; a success becomes an empty Error, whose
  // message would then fail the comparison below.
  auto firstError = [](auto result) { return result.ok() ? Error() : result.error(); };
  const Case cases[] = {
      {"/zolvane.platform.registry.v2.ReposService/ListCatalogImages",
       [&](auto& c) { return firstError(registryv2::NewClientsFromConnection(c)->ListCatalogImagesAll(Context::Background(), nullptr)); },
       "catalog images"},
      {kListTags,
       [&](auto& c) { return firstError(registryv2::NewClientsFromConnection(c)->ListTagsAll(Context::Background(), nullptr)); },
       "tags"},
      {"/zolvane.platform.registry.v2beta1.ReposService/ListRepos",
       [&](auto& c) { return firstError(registryv2beta1::NewClientsFromConnection(c)->ListReposAll(Context::Background(), nullptr)); },
       "repos"},
      {"/zolvane.platform.registry.v2beta1.TagsService/ListTags",
       [&](auto& c) { return firstError(registryv2beta1::NewClientsFromConnection(c)->ListTagsAll(Context::Background(), nullptr)); },
       "tags"},
      {"/zolvane.platform.registry.v2beta1.OverlaysService/ListOverlays",
       [&](auto& c) { return firstError(registryv2beta1::NewClientsFromConnection(c)->ListOverlaysAll(Context::Background(), nullptr)); },
       "overlays"},
      {"/zolvane.platform.registry.v2beta1.OverlayBindingsService/ListOverlayBindings",
       [&](auto& c) { return firstError(registryv2beta1::NewClientsFromConnection(c)->ListOverlayBindingsAll(Context::Background(), nullptr)); },
       "overlay bindings"},
  };
  for (const Case& c : cases) {
    fake_->ReplyStatus(c.method, grpc::StatusCode::UNAVAILABLE, "down");
    Error err = c.walk(conn_);
    // Two generations share the nouns "repos" and "tags", so the text alone does not tell which
    // listing failed; the method path is printed for that.
    EXPECT_EQ(err.Message(), "listing \"" + std::string(c.noun) + "\": rpc error: code = Unavailable desc = down")
        << c.method;
  }
}

TEST_F(RegistryBundlesTest, V2beta1OverlayBindingsComeInPageOrder) {
  constexpr char kMethod[] = "/zolvane.platform.registry.v2beta1.OverlayBindingsService/ListOverlayBindings";
  fake_->ReplyJSON(kMethod, R"({"overlayBindings":[{"uid":"o/b1"}],"nextPageToken":"n"})");
  fake_->ReplyJSON(kMethod, R"({"overlayBindings":[{"uid":"o/b2"},{"uid":"o/b3"}]})");
  // The bundle is a temporary that is gone when this statement ends, while the returned items live
  // on in `bindings`.
  auto bindings = registryv2beta1::NewClientsFromConnection(conn_)->ListOverlayBindingsAll(Context::Background(), nullptr);
  ASSERT_TRUE(bindings.ok()) << bindings.error().Message();
  ASSERT_EQ(bindings->size(), 3u);
  // Page one gives b1 and page two gives b2 and b3, so index 2 must be the last item of the second
  // page.
  EXPECT_EQ((*bindings)[2].uid(), "o/b3");
}

TEST_F(RegistryBundlesTest, ClosingABundleLeavesTheSharedConnectionUsable) {
  fake_->ReplyJSON("/zolvane.platform.registry.Registry/ListRepos", R"({"items":[{"id":"o/r"}]})");
  fake_->ReplyJSON("/zolvane.platform.registry.Policies/CheckPolicies", R"({"results":[{"policyName":"p"}]})");
  auto first = registryv1::NewClientsFromConnection(conn_);
  auto second = registryv2::NewClientsFromConnection(conn_);
  // Both bundles are closed before the first call, so the calls below work only if neither Close
  // shuts down the channel they share.
  EXPECT_TRUE(first->Close().ok());
  EXPECT_TRUE(second->Close().ok());

  grpc::ClientContext ctx;
  registry_v1::RepoList list;
  ASSERT_TRUE(first->Registry().ListRepos(&ctx, registry_v1::RepoFilter(), &list).ok());
  EXPECT_EQ(list.items(0).id(), "o/r");
  // A gRPC ClientContext serves a single call, so the second request needs a fresh one.
  grpc::ClientContext ctx2;
  registry_v1::CheckPoliciesResponse checked;
  ASSERT_TRUE(first->Policies().CheckPolicies(&ctx2, registry_v1::CheckPoliciesRequest(), &checked).ok());
  EXPECT_EQ(checked.results(0).policy_name(), "p");
  // Every accessor hands out the same client each time.
  EXPECT_EQ(&first->Kestil(), &first->Kestil());
}

}  // namespace
}  // namespace zolva::platform
