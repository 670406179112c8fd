// The library bundles against the fake platform: the v2beta1 artifact
// sequences, the first-generation paging loops, the bundles' Close, and the
// allow-list check.
#include <string>

#include <google/protobuf/util/json_util.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include "base/rpc_status.h"
#include "platform/libraries/allow_list.h"
#include "platform/libraries/ecosystemsv1_clients.h"
#include "platform/libraries/entitlementsv2beta1_clients.h"
#include "platform/libraries/libraries_v1_clients.h"
#include "platform/libraries/libraries_v2beta1_clients.h"
#include "platform/libraries/matcherv1_clients.h"
#include "platform/libraries/packagesv1_clients.h"
#include "platform/libraries/paging_v1.h"
#include "tests/fake/platform/scripted_server.h"

namespace zolva::platform {
namespace {

namespace lib = ::zolvane::platform::libraries;
namespace libv2beta1 = ::zolvane::platform::libraries::v2beta1;

// Sends RPCs from the client bundles to a fake server over a gRPC channel. A test queues replies
// under a method's full path, runs a client call or paging helper, then reads the recorded
// requests back under the same path, so these constants must match the paths the clients use.
// Replies are served in the order queued, and the last one is served again once the queue runs
// out, which lets one reply stand for a server that repeats its token. The fixture rebuilds
// server, channel and bundles for each test, so no script carries over.
constexpr char kListArtifacts[] = "/zolvane.platform.libraries.v2beta1.ArtifactsService/ListArtifacts";
constexpr char kListV1[] = "/zolvane.platform.libraries.Artifacts/List";
constexpr char kBlockList[] = "/zolvane.platform.libraries.Malware/ListBlockList";

template <class M>
M requestOf(const fake::RecordedCall& call) {
  // A failed parse is recorded but does not end the test, so the caller may get a message that is
  // empty or partly filled.
  M m;
  EXPECT_TRUE(m.ParseFromString(call.request_bytes));
  return m;
}

// `n` artifacts named from `first`, then the next token.
std::string artifactsPage(int first, int n, const std::string& next) {
  // artifactsPage(2, 1, "") gives {"artifacts":[{"uid":"a2"}],"nextPageToken":""}. With n of 0 the
  // array is empty but the token is still written. The token goes in unescaped, so it must not
  // contain quotes or backslashes.
  std::string items;
  for (int i = 0; i < n; ++i) {
    if (i) items += ",";
    items += R"({"uid":"a)" + std::to_string(first + i) + R"("})";
  }
  return R"({"artifacts":[)" + items + R"(],"nextPageToken":")" + next + R"("})";
}

class LibrariesClientsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_ = fake::StartFakePlatform();
    ASSERT_TRUE(fake_);
    conn_ = grpc::CreateChannel(fake_->address(), grpc::InsecureChannelCredentials());
    v1_ = librariesv1::NewClientsFromConnection(conn_);
    v2_ = librariesv2beta1::NewClientsFromConnection(conn_);
  }

  // Members are destroyed in reverse order, so the bundles and the channel go before the server
  // they talk to.
  std::unique_ptr<fake::ScriptedServer> fake_;
  std::shared_ptr<grpc::Channel> conn_;
  std::unique_ptr<librariesv1::Clients> v1_;
  std::unique_ptr<librariesv2beta1::Clients> v2_;
};

TEST_F(LibrariesClientsTest, ListArtifactsAllPagesWithTheDefaultSize) {
  fake_->ReplyJSON(kListArtifacts, artifactsPage(0, 2, "p2"));
  fake_->ReplyJSON(kListArtifacts, artifactsPage(2, 0, "p3"));  // an empty page with a token goes on
  fake_->ReplyJSON(kListArtifacts, artifactsPage(2, 1, ""));
  libv2beta1::ListArtifactsRequest req;
  req.add_ecosystems(libv2beta1::ECOSYSTEM_PYTHON);
  // The walk sets its own tokens: the first request below goes out with an empty one.
  req.set_page_token("ignored");
  auto all = v2_->ListArtifactsAll(Context::Background(), &req);
  ASSERT_TRUE(all.ok()) << all.error().Message();
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[2].uid(), "a2");

  auto calls = fake_->Calls(kListArtifacts);
  ASSERT_EQ(calls.size(), 3u);
  const char* tokens[] = {"", "p2", "p3"};
  for (size_t i = 0; i < calls.size(); ++i) {
    auto sent = requestOf<libv2beta1::ListArtifactsRequest>(calls[i]);
    EXPECT_EQ(sent.page_size(), 50) << i;
    EXPECT_EQ(sent.page_token(), tokens[i]) << i;
    EXPECT_EQ(sent.ecosystems_size(), 1) << i;
  }
  EXPECT_EQ(req.page_token(), "ignored");  // the caller's request is never changed
}

TEST_F(LibrariesClientsTest, ListArtifactsStopsAtThePageCap) {
  // Each page has a token of its own, so the check for repeated tokens cannot end the walk before
  // the cap does.
  for (int i = 1; i <= 1500; ++i) fake_->ReplyJSON(kListArtifacts, artifactsPage(i, 1, "t" + std::to_string(i)));
  int seen = 0;
  Error last;
  // The callback gets either an artifact or an error, and returns true to ask for more.
  v2_->ListArtifactsIter(Context::Background(), nullptr)([&](libv2beta1::Artifact, const Error& err) {
    if (err) last = err;
    else ++seen;
    return true;
  });
  EXPECT_EQ(seen, 1500);
  EXPECT_EQ(last.Message(),
            "listing \"artifacts\": stopped after 1500 pages with more remaining; results are incomplete");
  EXPECT_EQ(fake_->Calls(kListArtifacts).size(), 1500u);

  // The collecting form gives no partial list. The script is used up by now, so the last reply,
  // with token t1500, answers again and the walk fails without another 1500 pages.
  auto all = v2_->ListArtifactsAll(Context::Background(), nullptr);
  EXPECT_FALSE(all.ok());
}

TEST_F(LibrariesClientsTest, ListArtifactsReportsAFailedPageAndARepeatedToken) {
  fake_->ReplyJSON(kListArtifacts, artifactsPage(0, 1, "p2"));
  fake_->ReplyJSON(kListArtifacts, artifactsPage(1, 1, "p3"));
  fake_->ReplyStatus(kListArtifacts, grpc::StatusCode::PERMISSION_DENIED, "no");
  int seen = 0;
  Error last;
  v2_->ListArtifactsIter(Context::Background(), nullptr)([&](libv2beta1::Artifact, const Error& err) {
    if (err) last = err;
    else ++seen;
    return true;
  });
  EXPECT_EQ(seen, 2);
  EXPECT_EQ(last.Message().rfind("listing \"artifacts\": ", 0), 0u) << last.Message();
  auto st = FindRpcStatus(last);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->code, rpccode::kPermissionDenied);
  EXPECT_EQ(st->message, "no");

  // A new fake has an empty script, so the denial queued above cannot answer here.
  auto fresh = fake::StartFakePlatform();
  // The first request has no token and gets "same"; the second sends "same" and gets it back,
  // which ends the walk after 2 calls.
  fresh->ReplyJSON(kListArtifacts, artifactsPage(0, 1, "same"));
  auto v2 = librariesv2beta1::NewClientsFromConnection(
      grpc::CreateChannel(fresh->address(), grpc::InsecureChannelCredentials()));
  auto all = v2->ListArtifactsAll(Context::Background(), nullptr);
  ASSERT_FALSE(all.ok());
  EXPECT_NE(all.error().Message().find("repeated page token"), std::string::npos) << all.error().Message();
  EXPECT_EQ(fresh->Calls(kListArtifacts).size(), 2u);
}

TEST_F(LibrariesClientsTest, ListArtifactsHonoursCancellationAndAnEarlyStop) {
  fake_->ReplyJSON(kListArtifacts, artifactsPage(0, 2, "p2"));
  int calls = 0;
  // Returning false on the first of two artifacts drops the second and keeps page p2 from being
  // fetched.
  v2_->ListArtifactsIter(Context::Background(), nullptr)([&](libv2beta1::Artifact, const Error&) {
    ++calls;
    return false;
  });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(fake_->Calls(kListArtifacts).size(), 1u);

  auto [ctx, cancel] = WithCancel(Context::Background());
  Error last;
  // C++17 does not let a lambda capture a structured binding directly, so cancel is copied into a
  // capture of its own. It runs on each delivery, the final error included.
  v2_->ListArtifactsIter(ctx, nullptr)([&, cancel = cancel](libv2beta1::Artifact, const Error& err) {
    if (err) last = err;
    cancel();
    return true;
  });
  EXPECT_TRUE(last == Canceled()) << last.Message();
}

TEST_F(LibrariesClientsTest, V1ArtifactsPageUpToTheLimit) {
  // With a limit of 4, the first request asks for 4 and gets 2. The second asks for the 2 that
  // remain, gets 3, and the extra one is dropped. Token n3 is not followed.
  fake_->ReplyJSON(kListV1, R"({"items":[{"id":"1"},{"id":"2"}],"nextPageToken":"n2","totalArtifacts":9})");
  fake_->ReplyJSON(kListV1, R"({"items":[{"id":"3"},{"id":"4"},{"id":"5"}],"nextPageToken":"n3","totalArtifacts":9})");
  lib::ArtifactFilter filter;
  filter.add_ecosystems(lib::PYTHON);
  auto got = librariesv1::ListArtifactsUpTo(Context::Background(), v1_->Artifacts(), filter, 4);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->items_size(), 4);  // the larger page is cut back
  EXPECT_EQ(got->total_artifacts(), 9);
  auto calls = fake_->Calls(kListV1);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(requestOf<lib::ArtifactFilter>(calls[0]).page_size(), 4);
  EXPECT_EQ(requestOf<lib::ArtifactFilter>(calls[1]).page_size(), 2);
  EXPECT_EQ(requestOf<lib::ArtifactFilter>(calls[1]).page_token(), "n2");

  auto none = librariesv1::ListArtifactsUpTo(Context::Background(), v1_->Artifacts(), filter, 0);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->items_size(), 0);
  EXPECT_EQ(fake_->Calls(kListV1).size(), 2u);  // a limit of 0 sends nothing
}

TEST_F(LibrariesClientsTest, V1PagingStopsOnAnEmptyPageAndOnARepeatedToken) {
  fake_->ReplyJSON(kBlockList, R"({"items":[{"packageName":"a"}],"nextPageToken":"n2","totalCount":"5"})");
  // An empty page ends this walk even though it carries a token; the v2beta1 listing goes on in
  // that case.
  fake_->ReplyJSON(kBlockList, R"({"nextPageToken":"n3","totalCount":"5"})");
  auto got = librariesv1::ListBlockListUpTo(Context::Background(), v1_->Malware(), {}, std::nullopt);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->items_size(), 1);
  EXPECT_EQ(got->total_count(), 5);
  auto calls = fake_->Calls(kBlockList);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(requestOf<lib::MalwareBlockListFilter>(calls[0]).page_size(), 1000);

  constexpr char kPolicies[] = "/zolvane.platform.libraries.LibraryPolicies/ListPolicies";
  // One reply answers both requests, so "again" comes back for "again".
  fake_->ReplyJSON(kPolicies, R"({"items":[{"id":"p"}],"nextPageToken":"again"})");
  auto policies = librariesv1::ListPoliciesAll(Context::Background(), v1_->LibraryPolicies(), {});
  ASSERT_FALSE(policies.ok());
  EXPECT_NE(policies.error().Message().find("repeated page token"), std::string::npos);
  EXPECT_EQ(fake_->Calls(kPolicies).size(), 2u);
}

TEST_F(LibrariesClientsTest, V1FailedCallReturnsTheServersStatus) {
  fake_->ReplyStatus("/zolvane.platform.libraries.ResolutionCache/List", grpc::StatusCode::NOT_FOUND, "gone");
  auto got = librariesv1::ListCacheEntriesUpTo(Context::Background(), v1_->ResolutionCache(), {}, 10);
  ASSERT_FALSE(got.ok());
  auto st = FindRpcStatus(got.error());
  ASSERT_TRUE(st);
  EXPECT_EQ(st->code, rpccode::kNotFound);
  EXPECT_EQ(st->message, "gone");
}

TEST_F(LibrariesClientsTest, CloseLeavesTheSharedConnectionOpen) {
  EXPECT_EQ(&v1_->Artifacts(), &v1_->Artifacts());
  EXPECT_TRUE(v1_->Close().ok());
  EXPECT_TRUE(v2_->Close().ok());
  // Each of these bundles is a temporary, destroyed at the end of its statement, so destruction is
  // covered as well as Close.
  EXPECT_TRUE(ecosystemsv1::NewClientsFromConnection(conn_)->Close().ok());
  EXPECT_TRUE(packagesv1::NewClientsFromConnection(conn_)->Close().ok());
  EXPECT_TRUE(matcherv1::NewClientsFromConnection(conn_)->Close().ok());
  EXPECT_TRUE(entitlementsv2beta1::NewClientsFromConnection(conn_)->Close().ok());

  // A call through the closed v1 bundle shows that the channel still works.
  fake_->ReplyJSON("/zolvane.platform.libraries.Entitlements/List", R"({"items":[{"id":"e","ecosystem":"GO"}]})");
  grpc::ClientContext cc;
  lib::EntitlementList out;
  grpc::Status st = v1_->Entitlements().List(&cc, lib::EntitlementFilter(), &out);
  ASSERT_TRUE(st.ok()) << st.error_message();
  EXPECT_EQ(out.items(0).ecosystem(), lib::GO);
}

TEST(AllowListTest, Validate) {
  struct Case {
    bool present, cooldown, malware;
    const char* justification;
    // The address is taken of what the Err functions return, so they must return references that
    // outlive the table.
    const Error* want;  // null: valid
  };
  // A missing entry, or one that bypasses nothing, has no effect, and that is reported whatever
  // the justification says. Bypassing malware needs a justification that is not empty; a single
  // space counts, since the text is not trimmed. Bypassing the cooldown alone needs none.
  const Case cases[] = {
      {true, true, false, "", nullptr},
      {true, false, true, " ", nullptr},
      {true, true, true, "reviewed", nullptr},
      {true, false, false, "why", &librariesv1::ErrAllowEntryHasNoEffect()},
      {false, false, false, "", &librariesv1::ErrAllowEntryHasNoEffect()},
      {true, true, true, "", &librariesv1::ErrJustificationRequired()},
  };
  for (const Case& c : cases) {
    lib::LibraryAllowListEntry entry;
    entry.set_bypass_cooldown(c.cooldown);
    entry.set_bypass_malware(c.malware);
    entry.set_justification(c.justification);
    Status got = librariesv1::Validate(c.present ? &entry : nullptr);
    if (!c.want) {
      EXPECT_TRUE(got.ok()) << got.error().Message();
      continue;
    }
    ASSERT_FALSE(got.ok());
    // Callers wrap it ("invalid --allow %q: %w") and still recognise it.
    EXPECT_TRUE(Is(Wrap(got.error(), "invalid --allow \"x\""), *c.want));
  }
}

}  // namespace
}  // namespace zolva::platform
