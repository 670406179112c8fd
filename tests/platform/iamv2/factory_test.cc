// The platform client factories: validation, the one owned connection and
// the bundles over it.
#include <atomic>
#include <sstream>

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include "base/gotext.h"
#include "frame/logger.h"
#include "frame/loglevel.h"
#include "platform/factory/factory.h"
#include "platform/iamv2/clients.h"
#include "platform/iamv2beta1/clients.h"
#include "platform/registry/registry_v2beta1_clients.h"
#include "tests/fake/platform/scripted_server.h"
#include "platform/iam_v1_clients.h"

namespace zolva::platform::factory {
namespace {

// Builds the v2 and v2beta1 umbrella clients through their factories and checks each stage:
// settings are validated, the connection is dialled, and the bundles then share it. Some tests
// pass a dial function that records the attempt and fails, so no network is needed. Others leave
// it empty and let the factory connect to the fake server, whose recorded calls show which headers
// went out.
constexpr char kListGroups[] = "/zolvane.platform.iam.v2.GroupsService/ListGroups";

// A context whose logger writes text into `out`.
Context loggingTo(std::ostringstream* out) {
  // Static because the handler is given a pointer to it and goes on using it after this function
  // returns. The debug level lets even low-level lines show up in the text a test inspects.
  static std::atomic<int> threshold{loglevel::kDebug};
  return logging::WithLogger(Context::Background(), logging::New(logging::NewTextHandler(out, &threshold)));
}

TEST(FactoryTest, RefusesBadSettingsBeforeDialling) {
  struct Case {
    std::string address, user_agent, want;
  };
  // The first case is wrong twice, with a bad address and no user agent, and the user agent
  // message wins, which pins the order of the checks. The ftp address is a well-formed URL but is
  // refused with the same message as text that is no URL.
  for (const Case& c : {
           Case{"::not a url", "", "userAgent cannot be empty"},
           Case{"::not a url", "zolva/1", "failed to parse api service address, must be a url: "},
           Case{"ftp://example.test", "zolva/1", "failed to parse api service address, must be a url: "},
       }) {
    bool dialled = false;
    Options opts{c.address, c.user_agent, "Bearer t",
                 [&](const Endpoint&, const DialSettings&) -> Result<std::shared_ptr<grpc::Channel>> {
                   // Records that validation let the settings through; the error after it keeps
                   // even that case from opening a connection.
                   dialled = true;
                   return NewError("unreachable");
                 }};
    auto got = v2::NewClients(Context::Background(), opts);
    ASSERT_FALSE(got.ok()) << c.address;
    // Only the start is compared, as the text after the colon depends on the address and the
    // parser.
    EXPECT_TRUE(gotext::HasPrefix(got.error().Message(), c.want)) << got.error().Message();
    EXPECT_FALSE(dialled);
    auto beta = v2beta1::NewClients(Context::Background(), opts);
    ASSERT_FALSE(beta.ok());
    // Both generations must refuse the same settings in the same words.
    EXPECT_EQ(beta.error().Message(), got.error().Message());
  }
}

TEST(FactoryTest, AConnectFailureNamesTheDialTargetAndKeepsTheCause) {
  // Held as an object, so that Is() below can look for this very error in the chain and not merely
  // for its text.
  Error cause = NewError("no route");
  Endpoint seen;
  Options opts{"https://api.example.test", "zolva/1", "Bearer t",
               [&](const Endpoint& e, const DialSettings&) -> Result<std::shared_ptr<grpc::Channel>> {
                 seen = e;
                 return cause;
               }};
  auto got = v2::NewClients(Context::Background(), opts);
  ASSERT_FALSE(got.ok());
  // The https address names no port, so the target gets 443. The message shows that dial target
  // and not the URL as it was given.
  EXPECT_EQ(got.error().Message(), "failed to connect to the api server api.example.test:443: no route");
  EXPECT_TRUE(Is(got.error(), cause));
  EXPECT_EQ(seen.target, "api.example.test:443");
}

TEST(FactoryTest, TheUmbrellaCallsWithTheBearerAndUserAgentOverOneConnection) {
  auto fake = fake::StartFakePlatform();
  ASSERT_TRUE(fake);
  fake->ReplyJSON(kListGroups, R"({"groups": [{"uid": "o1"}]})");
  std::ostringstream log;
  // The empty last member means no custom dial function, so the factory makes the connection
  // itself.
  auto umbrella = v2::NewClients(loggingTo(&log), Options{fake->url(), "zolva/9.9", "Bearer tok-7", {}});
  ASSERT_TRUE(umbrella.ok()) << umbrella.error().Message();
  // With credentials present, building must log nothing at all.
  EXPECT_EQ(log.str(), "");

  // Closing the inner bundle leaves the shared connection to the umbrella.
  EXPECT_TRUE((*umbrella)->IAM().Close().ok());
  auto groups = (*umbrella)->IAM().ListGroupsAll(Context::Background(), nullptr);
  ASSERT_TRUE(groups.ok()) << groups.error().Message();
  ASSERT_EQ(groups->size(), 1u);
  auto calls = fake->Calls(kListGroups);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Metadata("authorization"), "Bearer tok-7");
  // A prefix test, because gRPC appends its own product name and version to the user agent it is
  // given.
  EXPECT_TRUE(gotext::HasPrefix(calls[0].Metadata("user-agent"), "zolva/9.9")) << calls[0].Metadata("user-agent");

  // Through the call wrapper and on a stub directly, the bearer goes once.
  ::zolvane::platform::iam::v2::ListGroupsRequest req;
  ::zolvane::platform::iam::v2::ListGroupsResponse resp;
  // A fresh context with nothing set on it: the bearer seen by the server can't have been added by
  // this caller.
  grpc::ClientContext direct;
  ASSERT_TRUE((*umbrella)->IAM().GroupsService().ListGroups(&direct, req, &resp).ok());
  calls = fake->Calls(kListGroups);
  ASSERT_EQ(calls.size(), 2u);
  // Counts the header entries, since a bearer added both by the wrapper and by the connection
  // would arrive twice and a plain lookup would not show it.
  for (const auto& call : calls) EXPECT_EQ(call.metadata.count("authorization"), 1u);
  EXPECT_EQ(calls[1].Metadata("authorization"), "Bearer tok-7");
  // The call through the wrapper also carries a request id; nothing is asserted about one on the
  // direct call.
  EXPECT_FALSE(calls[0].Metadata("zvrequestid").empty());
  EXPECT_TRUE((*umbrella)->Close().ok());
}

TEST(FactoryTest, WithoutCredentialsItWarnsOnceAndStillBuilds) {
  auto fake = fake::StartFakePlatform();
  ASSERT_TRUE(fake);
  constexpr char kScim[] = "/zolvane.platform.iam.v2beta1.ScimGroupsService/ListScimGroups";
  fake->ReplyJSON(kScim, R"({"scimGroups": [{"uid": "g"}]})");
  std::ostringstream log;
  auto umbrella = v2beta1::NewClients(loggingTo(&log), Options{fake->url(), "zolva/1", "", {}});
  ASSERT_TRUE(umbrella.ok()) << umbrella.error().Message();
  std::string text = log.str();
  EXPECT_NE(text.find("No authentication provided, this may end badly."), std::string::npos) << text;
  // The first newline has to be the last character, which proves a single line: a text of 60
  // characters must have its first newline at index 59.
  EXPECT_EQ(text.find('\n'), text.size() - 1) << text;

  auto groups = (*umbrella)->IAM().ListScimGroupsAll(Context::Background(), nullptr);
  ASSERT_TRUE(groups.ok()) << groups.error().Message();
  // The warning doesn't block calls; they go out without a bearer.
  EXPECT_EQ(fake->Calls(kScim)[0].Metadata("authorization"), "");
  EXPECT_TRUE((*umbrella)->Close().ok());
}

// Every bundle of a generation rides the umbrella's one connection.
TEST(FactoryTest, TheOtherPackagesShareTheUmbrellasConnection) {
  auto fake = fake::StartFakePlatform();
  fake->ReplyJSON("/zolvane.platform.registry.v2beta1.ReposService/ListRepos", R"({"repos": [{"uid": "r1"}]})");
  std::ostringstream log;
  auto umbrella = v2beta1::NewClients(loggingTo(&log), Options{fake->url(), "zolva/1", "Bearer t", {}});
  ASSERT_TRUE(umbrella.ok()) << umbrella.error().Message();
  auto repos = (*umbrella)->Registry().ListReposAll(Context::Background(), nullptr);
  ASSERT_TRUE(repos.ok()) << repos.error().Message();
  ASSERT_EQ(repos->size(), 1u);
  // The reply was scripted on the same fake server, so reading r1 shows that the registry bundle
  // reaches it through the umbrella.
  EXPECT_EQ((*repos)[0].uid(), "r1");
  (void)(*umbrella)->Vulnerabilities();
  (void)(*umbrella)->Advisory();
  (void)(*umbrella)->Versions();
  (void)(*umbrella)->Libraries();
  (void)(*umbrella)->Entitlements();
  EXPECT_TRUE((*umbrella)->Close().ok());
}

}  // namespace
}  // namespace zolva::platform::factory
