// The issuer, IAM v1 and ping bundles against the fake platform.
#include <atomic>

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include "base/gotext.h"
#include "google/rpc/status.pb.h"
#include "platform/dial.h"
#include "platform/iam_v1_clients.h"
#include "platform/oidc_clients.h"
#include "platform/ping_clients.h"
#include "platform/terms_v1.h"
#include "tests/fake/platform/scripted_server.h"

namespace zolva::platform {
namespace {

namespace sts = ::zolvane::platform::oidc;
namespace iam = ::zolvane::platform::iam;

// Scripts and recorded calls are looked up by this full method name. If it differed from the name
// the stub sends, the script would not apply and the call would come back UNIMPLEMENTED, as
// UnscriptedMethodsAnswerUnimplemented shows.
constexpr char kExchange[] = "/zolvane.platform.oidc.SecurityTokenService/Exchange";

class ClientsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_ = fake::StartFakePlatform();
    // A fatal failure here keeps the test body from running, so the tests use fake_ without
    // checking it.
    ASSERT_TRUE(fake_);
  }

  std::shared_ptr<grpc::Channel> plainChannel() {
    return grpc::CreateChannel(fake_->address(), grpc::InsecureChannelCredentials());
  }

  // Outlives the bundles and channels a test keeps as locals, since those go when the test body
  // returns and the fixture only after.
  std::unique_ptr<fake::ScriptedServer> fake_;
};

// The deadline turns a call that never gets an answer into a failed status after ten seconds
// instead of a hung test. The one audience set here is what the first test expects in
// request_json.
grpc::Status exchange(oidc::Clients& clients, sts::RawToken* out) {
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
  sts::ExchangeRequest req;
  req.add_aud("https://api.test");
  return clients.STS().Exchange(&ctx, req, out);
}

TEST_F(ClientsTest, NewClientsSendsTheBearerAndUserAgent) {
  fake_->ReplyJSON(kExchange, R"({"token": "minted", "expiry": "2030-01-01T00:00:00Z"})");
  // WithUserAgent is given twice: the later value has to win, so a user agent beginning with
  // "other/1" would fail the prefix check below.
  auto clients = oidc::NewClients(Context::Background(), fake_->url(), "Bearer tok-1",
                                  {oidc::WithUserAgent("other/1"), oidc::WithUserAgent(std::string(kPlaceholderUserAgent))});
  ASSERT_TRUE(clients.ok()) << clients.error().Message();
  sts::RawToken token;
  grpc::Status st = exchange(**clients, &token);
  ASSERT_TRUE(st.ok()) << st.error_message();
  EXPECT_EQ(token.token(), "minted");

  auto calls = fake_->Calls(kExchange);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Metadata("authorization"), "Bearer tok-1");
  // gRPC appends its own name and version to the user agent, so only the start can be compared.
  EXPECT_TRUE(gotext::HasPrefix(calls[0].Metadata("user-agent"), "zolva/")) << calls[0].Metadata("user-agent");
  EXPECT_EQ(calls[0].request_json, R"({"aud":["https://api.test"]})");
  // Closing twice must succeed both times, so an owner need not track whether it has closed
  // already.
  EXPECT_TRUE((*clients)->Close().ok());
  EXPECT_TRUE((*clients)->Close().ok());
}

TEST_F(ClientsTest, NewClientsSendsTheTokenUnchangedAndNoUserAgentOfOurs) {
  fake_->ReplyJSON(kExchange, "{}");
  auto clients = oidc::NewClients(Context::Background(), fake_->url(), "raw-token");
  ASSERT_TRUE(clients.ok());
  sts::RawToken token;
  ASSERT_TRUE(exchange(**clients, &token).ok());
  auto calls = fake_->Calls(kExchange);
  ASSERT_EQ(calls.size(), 1u);
  // The credential goes out as given: no "Bearer " is put before a token that lacks it.
  EXPECT_EQ(calls[0].Metadata("authorization"), "raw-token");
  EXPECT_FALSE(gotext::HasPrefix(calls[0].Metadata("user-agent"), "zolva/"));
}

// One URL holds a control character, one has no scheme and one has a scheme that is not supported.
// Each must fail while the clients are built, before a call is made.
TEST_F(ClientsTest, NewClientsRefusesWhatIsNoEndpoint) {
  struct Case { std::string url; std::string prefix; };
  for (const Case& c : {Case{"http://exa\nmple", "failed to parse oidc service address, must be a url: "},
                        Case{"://host", "failed to parse oidc service address, must be a url: "},
                        Case{"ftp://host", "failed to parse oidc service address, must be a url: "}}) {
    auto clients = oidc::NewClients(Context::Background(), c.url, "Bearer t");
    ASSERT_FALSE(clients.ok()) << c.url;
    EXPECT_TRUE(gotext::HasPrefix(clients.error().Message(), c.prefix)) << clients.error().Message();
  }
}

TEST(EndpointTest, Targets) {
  struct Case { std::string url; std::string scheme; std::string target; };
  for (const Case& c : {Case{"https://issuer.example", "https", "issuer.example:443"},
                        Case{"http://127.0.0.1:8080/path", "http", "127.0.0.1:8080"},
                        Case{"http://localhost", "http", "localhost:80"},
                        Case{"https://[::1]:9000", "https", "[::1]:9000"},
                        Case{"unix:///tmp/sock", "unix", "unix:///tmp/sock"}}) {
    auto e = ParseEndpoint(c.url);
    ASSERT_TRUE(e.ok()) << c.url;
    EXPECT_EQ(e->scheme, c.scheme);
    EXPECT_EQ(e->target, c.target);
  }
  // A port past 65535 is refused, never wrapped to the port it would name
  // in 16 bits (65536 + P is P), and 0 is no port either.
  for (const char* url : {"http://127.0.0.1:0", "http://127.0.0.1:65536", "http://127.0.0.1:99999",
                          "https://[::1]:70000/x"}) {
    // Cut to 16 bits, 70000 would become port 4464 and 99999 port 34463, so a call would go to
    // some other port instead of failing.
    auto e = ParseEndpoint(url);
    ASSERT_FALSE(e.ok()) << url;
    EXPECT_NE(e.error().Message().find("a port is 1 to 65535"), std::string::npos) << e.error().Message();
  }
  EXPECT_EQ(ParseEndpoint("http://127.0.0.1:65535")->target, "127.0.0.1:65535");
}

TEST_F(ClientsTest, BundlesOverACallersConnectionNeverCloseIt) {
  fake_->ReplyJSON(kExchange, "{}");
  fake_->ReplyJSON("/zolvane.platform.ping.PingService/Ping", R"({"response": "pong"})");
  auto conn = plainChannel();
  auto stsClients = oidc::NewClientsFromConnection(conn);
  auto pingClients = ping::NewClientsFromConnection(conn);
  // Both bundles are closed before either makes a call. If Close shut down the channel they share,
  // the exchange and the ping that follow would fail.
  EXPECT_TRUE(stsClients->Close().ok());
  EXPECT_TRUE(pingClients->Close().ok());

  sts::RawToken token;
  EXPECT_TRUE(exchange(*stsClients, &token).ok());
  grpc::ClientContext ctx;
  ::zolvane::platform::ping::Response pong;
  ASSERT_TRUE(pingClients->Ping().Ping(&ctx, {}, &pong).ok());
  EXPECT_EQ(pong.response(), "pong");
}

TEST_F(ClientsTest, IAMBundleRoutesEveryStubOverOneConnection) {
  fake_->ReplyJSON("/zolvane.platform.iam.Identities/List", R"({"items": [{"id": "a"}]})");
  fake_->ReplyJSON("/zolvane.platform.events.Identities/UpdateMetadata", R"({"updatesOptIn": true})");
  auto bundle = iamv1::NewClientsFromConnection(plainChannel());
  EXPECT_EQ(&bundle->Groups(), &bundle->Groups());
  EXPECT_TRUE(bundle->Close().ok());
  EXPECT_TRUE(bundle->Close().ok());

  grpc::ClientContext c1;
  iam::IdentityList list;
  ASSERT_TRUE(bundle->Identities().List(&c1, {}, &list).ok());
  EXPECT_EQ(list.items(0).id(), "a");

  grpc::ClientContext c2;
  ::zolvane::platform::events::IdentityMetadata md, answer;
  md.set_updatesoptin(true);
  // Two services are both named Identities, one in the iam package and one in events. The
  // deprecated accessor must reach the events one, which the recorded method names below tell
  // apart.
  ASSERT_TRUE(bundle->DeprecatedIdentities().UpdateMetadata(&c2, md, &answer).ok());
  EXPECT_TRUE(answer.updatesoptin());

  // Without a method name Calls() returns the calls to both methods, and the indexes below rely on
  // them being in the order they were made.
  auto calls = fake_->Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].method, "/zolvane.platform.iam.Identities/List");
  EXPECT_EQ(calls[1].method, "/zolvane.platform.events.Identities/UpdateMetadata");
  EXPECT_EQ(calls[1].request_json, R"({"updatesOptIn":true})");
}

TEST_F(ClientsTest, ScriptedStatusCarriesTermsDetail) {
  iam::TermsNotAcceptedDetail detail;
  auto* doc = detail.add_missing();
  doc->set_id("tos");
  doc->set_label("Terms of Service");
  doc->set_url("https://example.test/legal/tos");
  ::google::rpc::Status other;  // an unrelated detail before ours
  other.set_message("noise");
  // The unrelated detail goes first so that a reader who looks only at the first detail finds no
  // documents and fails the test.
  fake_->ReplyStatus("/zolvane.platform.iam.Groups/List", grpc::StatusCode::FAILED_PRECONDITION,
                     "terms not accepted", {&other, &detail});

  auto bundle = iamv1::NewClientsFromConnection(plainChannel());
  grpc::ClientContext ctx;
  iam::GroupList groups;
  grpc::Status st = bundle->Groups().List(&ctx, {}, &groups);
  ASSERT_EQ(st.error_code(), grpc::StatusCode::FAILED_PRECONDITION);
  EXPECT_EQ(st.error_message(), "terms not accepted");

  ::google::rpc::Status details;
  // error_details() is raw bytes; by gRPC convention they hold a serialized google.rpc.Status,
  // whose details are Any messages.
  ASSERT_TRUE(details.ParseFromString(st.error_details()));
  std::vector<terms::Document> docs;
  for (const auto& any : details.details()) {
    iam::TermsNotAcceptedDetail d;
    // UnpackTo returns false when the Any holds another type, so the noise is passed over and docs
    // is set from the matching detail alone.
    if (any.UnpackTo(&d)) docs = iamv1::MissingTermsDocs(&d);
  }
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(docs[0].ID, "tos");
  EXPECT_EQ(docs[0].Label, "Terms of Service");
  EXPECT_EQ(docs[0].URL, "https://example.test/legal/tos");
}

TEST_F(ClientsTest, UnscriptedMethodsAnswerUnimplemented) {
  auto bundle = iamv1::NewClientsFromConnection(plainChannel());
  grpc::ClientContext ctx;
  iam::RoleList roles;
  grpc::Status st = bundle->Roles().List(&ctx, {}, &roles);
  EXPECT_EQ(st.error_code(), grpc::StatusCode::UNIMPLEMENTED);
  EXPECT_EQ(fake_->Calls("/zolvane.platform.iam.Roles/List").size(), 1u);
}

// A typed fake with state, served beside the scripted replies.
class CountingPing : public ::zolvane::platform::ping::PingService::Service {
 public:
  grpc::Status Ping(grpc::ServerContext*, const ::zolvane::platform::ping::PingRequest*,
                    ::zolvane::platform::ping::Response* out) override {
    out->set_response("pong " + std::to_string(++count_));
    return grpc::Status::OK;
  }

 private:
  // The synchronous server may run handlers on several threads at once, hence the atomic.
  std::atomic<int> count_{0};
};

TEST(FakePlatformTest, TypedFakesServeBesideScriptedReplies) {
  // Declared before the fake so that it is destroyed after it: the server is given a pointer to
  // this service, and gRPC does not take ownership.
  CountingPing ping;
  auto fake = fake::StartFakePlatform({&ping});
  ASSERT_TRUE(fake);
  fake->ReplyJSON("/zolvane.platform.iam.RoleBindings/CreateBatch", R"({"roleBindings": []})");
  auto conn = grpc::CreateChannel(fake->address(), grpc::InsecureChannelCredentials());

  auto pings = ping::NewClientsFromConnection(conn);
  for (const char* want : {"pong 1", "pong 2"}) {
    grpc::ClientContext ctx;
    ::zolvane::platform::ping::Response pong;
    ASSERT_TRUE(pings->Ping().Ping(&ctx, {}, &pong).ok());
    EXPECT_EQ(pong.response(), want);
  }

  // An empty batch goes out as it is; the client checks nothing.
  auto bundle = iamv1::NewClientsFromConnection(conn);
  grpc::ClientContext ctx;
  iam::CreateRoleBindingBatchRequest req;
  req.set_parent("org");
  iam::RoleBindingBatch batch;
  ASSERT_TRUE(bundle->RoleBindings().CreateBatch(&ctx, req, &batch).ok());
  auto calls = fake->Calls();
  ASSERT_EQ(calls.size(), 1u);  // typed calls are the typed fake's to record
  // An empty repeated field is left out of protobuf's JSON, so the empty batch shows only its
  // parent.
  EXPECT_EQ(calls[0].request_json, R"({"parent":"org"})");
}

}  // namespace
}  // namespace zolva::platform
