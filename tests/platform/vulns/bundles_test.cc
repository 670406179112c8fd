// The vulnerability, advisory, versions and APK bundles against the fake
// platform: page sizes, page chaining, failures, and who closes the
// connection.
#include <memory>
#include <string>
#include <vector>

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include "base/rpc_status.h"
#include "platform/vulns/advisory_v1_clients.h"
#include "platform/vulns/advisory_v2_clients.h"
#include "platform/vulns/advisory_v2beta1_clients.h"
#include "platform/vulns/apk_v1_clients.h"
#include "platform/vulns/versions_v2beta1_clients.h"
#include "platform/vulns/vulnerabilities_v1_clients.h"
#include "platform/vulns/vulnerabilities_v2_clients.h"
#include "platform/vulns/vulnerabilities_v2beta1_clients.h"
#include "tests/fake/platform/scripted_server.h"

namespace zolva::platform {
namespace {

namespace vulnv2 = ::zolvane::platform::vulnerabilities::v2;
namespace vulnv2beta1 = ::zolvane::platform::vulnerabilities::v2beta1;
namespace docsv1 = ::zolvane::platform::advisory;
namespace docsv2 = ::zolvane::platform::advisory::v2;
namespace docsv2beta1 = ::zolvane::platform::advisory::v2beta1;
namespace versions = ::zolvane::platform::versions::v2beta1;

constexpr char kListAdvisories[] = "/zolvane.platform.vulnerabilities.v2.AdvisoriesService/ListAdvisories";
constexpr char kListCounts[] = "/zolvane.platform.vulnerabilities.v2.VulnReportsService/ListVulnCountReports";
constexpr char kMetadataV1[] = "/zolvane.platform.advisory.SecurityAdvisory/ListVulnerabilityMetadata";

// Gives each test a fresh fake platform and one plaintext channel to it, which the bundles under
// test share or, in one test, take over.
class BundlesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_ = fake::StartFakePlatform();
    // A fatal failure in SetUp keeps the test body from running, so the tests use fake_ without
    // checking it.
    ASSERT_TRUE(fake_);
    conn_ = grpc::CreateChannel(fake_->address(), grpc::InsecureChannelCredentials());
  }

  // Returns the request bodies in the order of the calls. Protobuf JSON leaves out unset fields,
  // so comparing whole strings also proves that nothing else was sent.
  std::vector<std::string> sentRequests(const std::string& method) const {
    std::vector<std::string> out;
    for (const auto& c : fake_->Calls(method)) out.push_back(c.request_json);
    return out;
  }

  // The server is declared before the channel. Members are destroyed in reverse order, so the
  // channel goes first while the server is still there.
  std::unique_ptr<fake::ScriptedServer> fake_;
  std::shared_ptr<grpc::Channel> conn_;
};

TEST_F(BundlesTest, CountReportsDefaultTo1500AndLeaveTheRequestAlone) {
  fake_->ReplyJSON(kListCounts, R"({"vulnCountReports": [{"repo": "a"}], "nextPageToken": "t2"})");
  fake_->ReplyJSON(kListCounts, R"({"vulnCountReports": [{"repo": "b"}]})");
  auto bundle = vulnerabilitiesv2::NewClientsFromConnection(conn_);
  vulnv2::ListVulnCountReportsRequest req;
  req.add_references()->set_repo("r");
  // A listing starts from the first page, so the caller's token must not be sent. The first
  // recorded request has no pageToken and the second has "t2" from the reply.
  req.set_page_token("caller-token");
  auto reports = bundle->ListVulnCountReportsAll(Context::Background(), &req);
  ASSERT_TRUE(reports.ok()) << reports.error().Message();
  ASSERT_EQ(reports->size(), 2u);
  EXPECT_EQ((*reports)[1].repo(), "b");
  EXPECT_EQ(sentRequests(kListCounts),
            (std::vector<std::string>{R"({"references":[{"repo":"r"}],"pageSize":1500})",
                                      R"({"references":[{"repo":"r"}],"pageSize":1500,"pageToken":"t2"})"}));
  // The request is passed by pointer, so these checks show that the page size of 1500 and the
  // tokens were set on a copy and not on the caller's message.
  EXPECT_EQ(req.page_size(), 0);
  EXPECT_EQ(req.page_token(), "caller-token");
}

TEST_F(BundlesTest, CountReportsKeepAPageSizeOfTheirOwnAndAcceptNoRequest) {
  // One reply serves both calls: the fake repeats the last scripted reply for a method. Other
  // tests below depend on this too.
  fake_->ReplyJSON(kListCounts, "{}");
  auto bundle = vulnerabilitiesv2::NewClientsFromConnection(conn_);
  vulnv2::ListVulnCountReportsRequest req;
  req.set_page_size(7);
  ASSERT_TRUE(bundle->ListVulnCountReportsAll(Context::Background(), &req).ok());
  // A null request works like an empty one and gets the default page size.
  ASSERT_TRUE(bundle->ListVulnCountReportsAll(Context::Background(), nullptr).ok());
  EXPECT_EQ(sentRequests(kListCounts), (std::vector<std::string>{R"({"pageSize":7})", R"({"pageSize":1500})"}));
}

// The default differs by listing: 50 here against 1500 for the count reports, while both come from
// the same bundle.
TEST_F(BundlesTest, AdvisoriesDefaultTo50) {
  fake_->ReplyJSON(kListAdvisories, R"({"advisories": [{"uid": "o/1"}, {"uid": "o/2"}]})");
  auto bundle = vulnerabilitiesv2::NewClientsFromConnection(conn_);
  vulnv2::ListAdvisoriesRequest req;
  req.add_artifact_names("openssl");
  req.add_artifact_types("apk");
  auto advisories = bundle->ListAdvisoriesAll(Context::Background(), &req);
  ASSERT_TRUE(advisories.ok()) << advisories.error().Message();
  EXPECT_EQ(advisories->size(), 2u);
  EXPECT_EQ(sentRequests(kListAdvisories),
            (std::vector<std::string>{R"({"artifactNames":["openssl"],"artifactTypes":["apk"],"pageSize":50})"}));
}

TEST_F(BundlesTest, AFailedPageNamesTheListingAndDropsEarlierItems) {
  fake_->ReplyJSON(kListAdvisories, R"({"advisories": [{"uid": "o/1"}], "nextPageToken": "t2"})");
  fake_->ReplyStatus(kListAdvisories, grpc::StatusCode::PERMISSION_DENIED, "no advisories for you");
  auto bundle = vulnerabilitiesv2::NewClientsFromConnection(conn_);
  // The first page succeeds and the second fails. The result is then an error as a whole, so a
  // caller can't mistake one page of items for the full list.
  auto advisories = bundle->ListAdvisoriesAll(Context::Background(), nullptr);
  ASSERT_FALSE(advisories.ok());
  EXPECT_EQ(advisories.error().Message(),
            "listing \"advisories\": rpc error: code = PermissionDenied desc = no advisories for you");
  // The message gains the name of the listing, but the RPC status underneath can still be found,
  // so callers can go on deciding by code.
  auto status = FindRpcStatus(advisories.error());
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, rpccode::kPermissionDenied);
}

TEST_F(BundlesTest, BetaAndVersionsPaginatorsUseTheCallersSizeFromTheFirstPage) {
  const std::string beta = "/zolvane.platform.vulnerabilities.v2beta1.AdvisoriesService/ListAdvisories";
  const std::string projects = "/zolvane.platform.versions.v2beta1.VersionsService/ListProjects";
  fake_->ReplyJSON(beta, R"({"advisories": [{"uid": "o/1"}]})");
  fake_->ReplyJSON(projects, R"({"projects": [{"name": "curl"}], "nextPageToken": "p2"})");
  fake_->ReplyJSON(projects, R"({"projects": [{"name": "nginx"}]})");

  vulnv2beta1::ListAdvisoriesRequest advisoriesReq;
  advisoriesReq.set_page_size(10);
  // As with the count reports, a leftover token is dropped, while the caller's size of 10 is sent
  // as it stands.
  advisoriesReq.set_page_token("stale");
  auto advisories = vulnerabilitiesv2beta1::NewClientsFromConnection(conn_)->ListAdvisoriesAll(
      Context::Background(), &advisoriesReq);
  ASSERT_TRUE(advisories.ok()) << advisories.error().Message();
  EXPECT_EQ(sentRequests(beta), (std::vector<std::string>{R"({"pageSize":10})"}));

  versions::ListProjectsRequest projectsReq;
  projectsReq.add_names("curl");
  projectsReq.add_names("nginx");
  auto bundle = versionsv2beta1::NewClientsFromConnection(conn_);
  auto all = bundle->ListProjectsAll(Context::Background(), &projectsReq);
  ASSERT_TRUE(all.ok()) << all.error().Message();
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[1].name(), "nginx");
  // The names filter is repeated on the second page; the page token is the one field that changes.
  EXPECT_EQ(sentRequests(projects),
            (std::vector<std::string>{R"({"names":["curl","nginx"],"pageSize":50})",
                                      R"({"names":["curl","nginx"],"pageSize":50,"pageToken":"p2"})"}));
}

TEST_F(BundlesTest, AConsumerThatStopsFetchesNoFurtherPage) {
  const std::string projects = "/zolvane.platform.versions.v2beta1.VersionsService/ListProjects";
  fake_->ReplyJSON(projects, R"({"projects": [{"name": "a"}, {"name": "b"}], "nextPageToken": "p2"})");
  auto bundle = versionsv2beta1::NewClientsFromConnection(conn_);
  int seen = 0;
  // The iterator call returns a function that takes the consumer, and it runs at once. Returning
  // false stops it: of the two items on the page one is seen, and "p2" is never requested.
  bundle->ListProjectsIter(Context::Background(), nullptr)([&](versions::Project, const Error&) {
    ++seen;
    return false;
  });
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(fake_->Calls(projects).size(), 1u);
}

// The two generations of the document paginator call their own methods.
TEST_F(BundlesTest, DocumentGenerationsPageTheirOwnMethods) {
  const std::string v2 = "/zolvane.platform.advisory.v2.SecurityAdvisoryService/ListVulnerabilityMetadata";
  const std::string v2beta1 = "/zolvane.platform.advisory.v2beta1.SecurityAdvisoryService/ListVulnerabilityMetadata";
  fake_->ReplyJSON(v2, R"({"vulnerabilityMetadata": [{"id": "CVE-1"}], "nextPageToken": "n"})");
  fake_->ReplyJSON(v2, R"({"vulnerabilityMetadata": [{"id": "CVE-2"}]})");
  fake_->ReplyJSON(v2beta1, R"({"vulnerabilityMetadata": [{"id": "CVE-3"}]})");

  docsv2::ListVulnerabilityMetadataRequest req;
  req.add_ids("CVE-1");
  // The skip is sent unchanged with each page, beside the page token, and is not lowered as pages
  // come in.
  req.set_skip(3);
  auto first = advisoryv2::NewClientsFromConnection(conn_)->ListVulnerabilityMetadataAll(Context::Background(), &req);
  ASSERT_TRUE(first.ok()) << first.error().Message();
  ASSERT_EQ(first->size(), 2u);
  EXPECT_EQ((*first)[1].id(), "CVE-2");
  EXPECT_EQ(sentRequests(v2), (std::vector<std::string>{R"({"ids":["CVE-1"],"pageSize":50,"skip":3})",
                                                        R"({"ids":["CVE-1"],"pageSize":50,"pageToken":"n","skip":3})"}));

  auto second = advisoryv2beta1::NewClientsFromConnection(conn_)->ListVulnerabilityMetadataAll(
      Context::Background(), nullptr);
  ASSERT_TRUE(second.ok()) << second.error().Message();
  ASSERT_EQ(second->size(), 1u);
  EXPECT_EQ((*second)[0].id(), "CVE-3");
  // Still the two calls of the first listing, so the v2beta1 bundle did not reach the v2 method.
  EXPECT_EQ(fake_->Calls(v2).size(), 2u);
}

class MetadataV1Test : public BundlesTest {
 protected:
  Result<std::vector<docsv1::VulnerabilityMetadata>> listAll(const docsv1::VulnerabilityMetadataFilter* filter,
                                                              const Context& ctx = Context::Background()) {
    // The bundle is a temporary that lives until the end of this statement, so the returned items
    // must not depend on it.
    return advisoryv1::NewClientsFromConnection(conn_)->ListVulnerabilityMetadataAll(ctx, filter);
  }
};

// A null filter, a negative page size and a cancelled context are each refused on the client's
// side; the empty call record at the end covers all three.
TEST_F(MetadataV1Test, RefusesBeforeAnyCall) {
  auto none = listAll(nullptr);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Message(), "at least one vulnerability ID is required");

  docsv1::VulnerabilityMetadataFilter negative;
  negative.add_ids("CVE-1");
  negative.set_page_size(-5);
  auto refused = listAll(&negative);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Message(), "page size must not be negative, got -5");

  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  // An empty filter is valid, unlike a null one, so the cancelled context is the one thing left to
  // stop this call.
  docsv1::VulnerabilityMetadataFilter filter;
  auto canceled = listAll(&filter, ctx);
  ASSERT_FALSE(canceled.ok());
  EXPECT_EQ(canceled.error().Message(), "context canceled");
  EXPECT_TRUE(fake_->Calls().empty());
}

TEST_F(MetadataV1Test, ChainsPagesInOrderAndKeepsTheFilter) {
  fake_->ReplyJSON(kMetadataV1, R"({"items": [{"id": "a"}], "nextPageToken": "t2"})");
  fake_->ReplyJSON(kMetadataV1, R"({"items": [{"id": "b"}, {"id": "c"}], "nextPageToken": "t3"})");
  fake_->ReplyJSON(kMetadataV1, R"({"items": [{"id": "d"}]})");
  docsv1::VulnerabilityMetadataFilter filter;
  filter.set_id("CVE-9");
  filter.set_page_token("caller");
  filter.set_order_by("id");
  auto items = listAll(&filter);
  ASSERT_TRUE(items.ok()) << items.error().Message();
  std::vector<std::string> ids;
  for (const auto& m : *items) ids.push_back(m.id());
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "c", "d"}));
  // The tokens chain as none, "t2", "t3", and the reply without a token ends the listing. The id,
  // the order and the default size of 50 are repeated in each request.
  EXPECT_EQ(sentRequests(kMetadataV1),
            (std::vector<std::string>{R"({"id":"CVE-9","pageSize":50,"orderBy":"id"})",
                                      R"({"id":"CVE-9","pageSize":50,"pageToken":"t2","orderBy":"id"})",
                                      R"({"id":"CVE-9","pageSize":50,"pageToken":"t3","orderBy":"id"})"}));
  EXPECT_EQ(filter.page_size(), 0);
  EXPECT_EQ(filter.page_token(), "caller");

  // A size of the caller's own is sent unchanged; an empty filter still goes out.
  filter.Clear();
  filter.set_page_size(200);
  // No new reply is scripted. The fake repeats its last one, which has no next token, so this adds
  // a single request, and back() picks it out.
  ASSERT_TRUE(listAll(&filter).ok());
  EXPECT_EQ(sentRequests(kMetadataV1).back(), R"({"pageSize":200})");
}

TEST_F(MetadataV1Test, ALaterFailureReturnsTheCallsErrorAndNoItems) {
  fake_->ReplyJSON(kMetadataV1, R"({"items": [{"id": "a"}], "nextPageToken": "t2"})");
  fake_->ReplyStatus(kMetadataV1, grpc::StatusCode::UNAVAILABLE, "gone");
  docsv1::VulnerabilityMetadataFilter filter;
  auto items = listAll(&filter);
  ASSERT_FALSE(items.ok());
  // The text is that of the call itself, without the "listing" prefix that the v2 advisories
  // listing puts before it.
  EXPECT_EQ(items.error().Message(), "rpc error: code = Unavailable desc = gone");
}

TEST_F(MetadataV1Test, StopsOnARepeatedToken) {
  // The one reply is served twice. The first call gets "again", the second sends it and gets it
  // back, and the listing stops there after two calls. Without this stop it would ask for the same
  // page until the page cap.
  fake_->ReplyJSON(kMetadataV1, R"({"items": [{"id": "a"}], "nextPageToken": "again"})");
  docsv1::VulnerabilityMetadataFilter filter;
  auto items = listAll(&filter);
  ASSERT_FALSE(items.ok());
  EXPECT_EQ(items.error().Message(),
            "listing \"vulnerability_metadata\": server repeated page token \"again\"; results are incomplete");
  EXPECT_EQ(fake_->Calls(kMetadataV1).size(), 2u);
}

TEST_F(MetadataV1Test, StopsAtThePageCap) {
  for (int i = 1; i <= iter::kMaxPages; ++i) {
    // Each page gives a different token, t1 to t1500, so the check for repeated tokens stays out
    // of the way and the cap is what ends the listing.
    fake_->ReplyJSON(kMetadataV1, R"({"items": [{"id": "x"}], "nextPageToken": "t)" + std::to_string(i) + "\"}");
  }
  docsv1::VulnerabilityMetadataFilter filter;
  auto items = listAll(&filter);
  ASSERT_FALSE(items.ok());
  // The message spells out 1500, so it has to be changed together with iter::kMaxPages.
  EXPECT_EQ(items.error().Message(),
            "listing \"vulnerability_metadata\": stopped after 1500 pages with more remaining; results are incomplete");
  EXPECT_EQ(fake_->Calls(kMetadataV1).size(), static_cast<size_t>(iter::kMaxPages));
}

TEST_F(BundlesTest, TheOwningBundleClosesItsConnection) {
  // A weak pointer doesn't keep the channel alive, so it can tell when the last owner has let go.
  std::weak_ptr<grpc::Channel> watch = conn_;
  // Moving conn_ leaves the fixture without a reference, so the bundle is the channel's owner. A
  // copy kept here would stop the channel from expiring after Close.
  auto bundle = vulnerabilitiesv1::NewClients(std::move(conn_));
  ASSERT_FALSE(watch.expired());
  ASSERT_TRUE(bundle->Close().ok());
  EXPECT_TRUE(watch.expired()) << "the connection outlived Close";

  grpc::ClientContext call;
  ::zolvane::platform::vulnerabilities::v1::AdvisoriesList list;
  // The stub can still be called after Close. It answers CANCELLED without sending anything, as
  // the empty call record shows.
  grpc::Status st = bundle->Advisories().List(&call, {}, &list);
  EXPECT_EQ(st.error_code(), grpc::StatusCode::CANCELLED);
  EXPECT_TRUE(fake_->Calls().empty());

  // A second Close on an owning bundle is an error, whereas the sharing bundles in the next test
  // can be closed twice with success.
  auto again = bundle->Close();
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().Message(), "rpc error: code = Canceled desc = grpc: the client connection is closing");
}

TEST_F(BundlesTest, SharingBundlesLeaveThePlatformConnectionOpen) {
  const std::string listAPKs = "/zolvane.platform.apk.APK/ListAPKs";
  fake_->ReplyJSON(listAPKs, R"({"items": [{"packageName": "busybox"}]})");
  // Each closure holds its bundle through a shared_ptr, because std::function needs a copyable
  // callable and a captured unique_ptr would not be one.
  std::vector<std::function<Status()>> closers = {
      [b = std::shared_ptr(vulnerabilitiesv1::NewClientsFromConnection(conn_))] { return b->Close(); },
      [b = std::shared_ptr(vulnerabilitiesv2::NewClientsFromConnection(conn_))] { return b->Close(); },
      [b = std::shared_ptr(vulnerabilitiesv2beta1::NewClientsFromConnection(conn_))] { return b->Close(); },
      [b = std::shared_ptr(advisoryv1::NewClientsFromConnection(conn_))] { return b->Close(); },
      [b = std::shared_ptr(advisoryv2::NewClientsFromConnection(conn_))] { return b->Close(); },
      [b = std::shared_ptr(advisoryv2beta1::NewClientsFromConnection(conn_))] { return b->Close(); },
      [b = std::shared_ptr(versionsv2beta1::NewClientsFromConnection(conn_))] { return b->Close(); },
  };
  // Kept out of the list because its stub is needed again after the closing.
  auto apk = apkv1::NewClientsFromConnection(conn_);
  for (auto& close : closers) {
    EXPECT_TRUE(close().ok());
    EXPECT_TRUE(close().ok());
  }
  EXPECT_TRUE(apk->Close().ok());

  grpc::ClientContext call;
  ::zolvane::platform::apk::APKList list;
  // Called through a bundle that has itself been closed: Close on a sharing bundle leaves both its
  // stub and the channel working.
  ASSERT_TRUE(apk->APK().ListAPKs(&call, {}, &list).ok());
  EXPECT_EQ(list.items(0).package_name(), "busybox");
  // Passing false asks for the state without starting a connection, so READY describes the
  // connection that the call above has just used.
  EXPECT_EQ(conn_->GetState(false), GRPC_CHANNEL_READY);
}

}  // namespace
}  // namespace zolva::platform
