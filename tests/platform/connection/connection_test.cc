// The call wrapper against the fake platform: what every call carries, the
// retries and the call log.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <thread>

#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/rpc_status.h"
#include "frame/logger.h"
#include "frame/loglevel.h"
#include "frame/useragent.h"
#include "platform/bundles/bundles.h"
#include "platform/call.h"
#include "platform/connection/call_watch.h"
#include "platform/connection/connection.h"
#include "platform/connection/waiting.h"
#include "platform/facade/facade.h"
#include "platform/factory/factory.h"
#include "platform/iamv2/clients.h"
#include "platform/iamv2beta1/clients.h"
#include "platform/libraries/libraries_v2beta1_clients.h"
#include "platform/registry/registry_v2_clients.h"
#include "platform/vulns/vulnerabilities_v2_clients.h"
#include "tests/fake/platform/scripted_server.h"
#include "platform/bundles/oidc_bundle.h"
#include "platform/iam_v1_clients.h"
#include "platform/ping_clients.h"

namespace zolva::platform {
namespace {

namespace sts = ::zolvane::platform::oidc;
namespace pingpb = ::zolvane::platform::ping;
constexpr char kPing[] = "/zolvane.platform.ping.PingService/Ping";
constexpr char kStsExchange[] = "/zolvane.platform.oidc.SecurityTokenService/Exchange";

class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_ = fake::StartFakePlatform();
    ASSERT_TRUE(fake_);
    threshold_ = loglevel::kInfo;
    ctx_ = logging::WithLogger(Context::Background(),
                               logging::New(logging::NewTextHandler(&log_, &threshold_)));
    ctx_ = useragent::WithUserAgent(ctx_, "zolva/9.9.9");
    auto [bounded, release] = WithTimeout(ctx_, std::chrono::seconds(20));
    ctx_ = bounded;
    release_ = release;
  }
  void TearDown() override { release_(); }

  Status ping(bundles::Clients& b) {
    pingpb::PingRequest req;
    pingpb::Response resp;
    return connection::Call(ctx_, *b.Connection(), kPing, b.Ping().Ping(), &pingpb::PingService::StubInterface::Ping,
                            req, &resp);
  }

  std::unique_ptr<bundles::Clients> api(bundles::PlatformOptions o = {"sess:zq|config|validate", true}) {
    auto c = bundles::NewPlatformClients(ctx_, fake_->url(), auth::NewFromToken("Bearer tok"), o);
    EXPECT_TRUE(c.ok()) << c.error().Message();
    return std::move(*c);
  }

  std::unique_ptr<fake::ScriptedServer> fake_;
  std::stringstream log_;
  std::atomic<int> threshold_{0};
  Context ctx_;
  CancelFunc release_;
};

TEST_F(ConnectionTest, EveryCallCarriesIdentityBearerSessionAndUserAgent) {
  fake_->ReplyJSON(kPing, R"({"response":"pong"})");
  auto clients = api();
  ASSERT_TRUE(ping(*clients).ok());
  auto calls = fake_->Calls(kPing);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_FALSE(calls[0].Metadata("zvclientid").empty());
  EXPECT_EQ(calls[0].Metadata("zvrequestid").size(), 36u);
  EXPECT_EQ(calls[0].Metadata("authorization"), "Bearer tok");
  EXPECT_EQ(calls[0].metadata.count("zolvane-session-id"), 1u);
  EXPECT_EQ(calls[0].Metadata("zolvane-session-id"), "sess:zq|config|validate");
  EXPECT_EQ(calls[0].Metadata("user-agent").rfind("zolva/9.9.9", 0), 0u);
  EXPECT_EQ(calls[0].metadata.count("x-retry-attempt"), 0u);
}

TEST_F(ConnectionTest, TheIssuerConnectionSendsNoSessionAndLogsNothing) {
  fake_->ReplyJSON(kPing, R"({"response":"pong"})");
  auto oidc = bundles::NewOIDCClients(ctx_, fake_->url(), auth::NewFromToken("Bearer tok"));
  ASSERT_TRUE(oidc.ok());
  pingpb::PingRequest req;
  pingpb::Response resp;
  ASSERT_TRUE(connection::Call(ctx_, *(*oidc)->Connection(), kPing, (*oidc)->OIDCPing().Ping(),
                               &pingpb::PingService::StubInterface::Ping, req, &resp)
                  .ok());
  EXPECT_EQ(fake_->Calls(kPing)[0].metadata.count("zolvane-session-id"), 0u);
  EXPECT_EQ(log_.str().find("gRPC request"), std::string::npos);
}

TEST_F(ConnectionTest, RetriesUnavailableWithAttemptNumbersAndOneRequestID) {
  ::setenv("GRPC_CLIENT_MAX_RETRY", "3", 1);
  fake_->ReplyStatus(kPing, grpc::StatusCode::UNAVAILABLE, "down");
  fake_->ReplyStatus(kPing, grpc::StatusCode::UNAVAILABLE, "down");
  fake_->ReplyJSON(kPing, R"({"response":"pong"})");
  auto clients = api();
  Status s = ping(*clients);
  ASSERT_TRUE(s.ok()) << s.error().Message();
  auto calls = fake_->Calls(kPing);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].metadata.count("x-retry-attempt"), 0u);
  EXPECT_EQ(calls[1].Metadata("x-retry-attempt"), "1");
  EXPECT_EQ(calls[2].Metadata("x-retry-attempt"), "2");
  EXPECT_EQ(calls[0].Metadata("zvrequestid"), calls[2].Metadata("zvrequestid"));
}

TEST_F(ConnectionTest, WithoutTheSettingAFailureComesBackAtOnceAsARemoteStatus) {
  ::unsetenv("GRPC_CLIENT_MAX_RETRY");
  fake_->ReplyStatus(kPing, grpc::StatusCode::UNAVAILABLE, "down");
  auto clients = api();
  Status s = ping(*clients);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(fake_->Calls(kPing).size(), 1u);
  auto status = FindRpcStatus(s.error());
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, rpccode::kUnavailable);
  EXPECT_NE(log_.str().find("gRPC error"), std::string::npos);
}

TEST_F(ConnectionTest, TheCallLogRedactsSecretFieldsButTheReplyKeepsThem) {
  fake_->ReplyJSON(kStsExchange, R"({"token":"minted-secret","refreshToken":"refresh-secret"})");
  auto conn = connection::Dial(fake_->url(), {auth::NewFromToken("Bearer tok"), "zolva/1", "", true});
  ASSERT_TRUE(conn.ok());
  auto stub = sts::SecurityTokenService::NewStub((*conn)->channel());
  sts::ExchangeRequest req;
  req.add_aud("https://api.test");
  sts::RawToken resp;
  ASSERT_TRUE(connection::Call(ctx_, **conn, kStsExchange, *stub, &sts::SecurityTokenService::StubInterface::Exchange,
                               req, &resp)
                  .ok());
  EXPECT_EQ(resp.token(), "minted-secret");
  std::string log = log_.str();
  EXPECT_NE(log.find("gRPC request"), std::string::npos);
  EXPECT_NE(log.find("gRPC response"), std::string::npos);
  EXPECT_NE(log.find("zolvane.platform.oidc.SecurityTokenService.Exchange"), std::string::npos);
  EXPECT_NE(log.find("[REDACTED]"), std::string::npos) << log;
  EXPECT_EQ(log.find("minted-secret"), std::string::npos) << log;
  EXPECT_EQ(log.find("refresh-secret"), std::string::npos) << log;

  log_.str("");
  Context quiet = connection::WithDisableGRPCLogging(ctx_);
  ASSERT_TRUE(connection::Call(quiet, **conn, kStsExchange, *stub, &sts::SecurityTokenService::StubInterface::Exchange,
                               req, &resp)
                  .ok());
  EXPECT_EQ(log_.str(), "");
}

TEST_F(ConnectionTest, AnEndedContextEndsTheCall) {
  auto [ended, cancel] = WithCancel(ctx_);
  cancel();
  auto clients = api();
  pingpb::PingRequest req;
  pingpb::Response resp;
  Status s = connection::Call(ended, *clients->Connection(), kPing, clients->Ping().Ping(),
                              &pingpb::PingService::StubInterface::Ping, req, &resp);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(FindRpcStatus(s.error())->code, rpccode::kCanceled);
  EXPECT_TRUE(fake_->Calls(kPing).empty());
}

// When the context's deadline ends a call, our cancel hook and gRPC's own
// deadline race for it: the call must read as a deadline either way, both
// through the wrapper and on a bare route.
TEST_F(ConnectionTest, AStalledCallPastItsDeadlineReadsAsADeadline) {
  fake_->ReplyJSON(kPing, R"({"response":"late"})");
  fake_->Stall(kPing, std::chrono::milliseconds(1500));
  auto clients = api();
  for (int i = 0; i < 4; ++i) {
    auto [bounded, cancel] = WithTimeout(ctx_, std::chrono::milliseconds(80));
    pingpb::PingRequest req;
    pingpb::Response resp;
    Status wrapped = connection::Call(bounded, *clients->Connection(), kPing, clients->Ping().Ping(),
                                      &pingpb::PingService::StubInterface::Ping, req, &resp);
    Result<pingpb::Response> bare = CallUnary<pingpb::Response>(
        bounded, Route{nullptr, kPing}, req, [&](grpc::ClientContext* call, const auto& r, pingpb::Response* out) {
          return clients->Ping().Ping().Ping(call, r, out);
        });
    cancel();
    ASSERT_FALSE(wrapped.ok());
    ASSERT_FALSE(bare.ok());
    EXPECT_EQ(FindRpcStatus(wrapped.error())->code, rpccode::kDeadlineExceeded) << wrapped.error().Message();
    EXPECT_EQ(FindRpcStatus(bare.error())->code, rpccode::kDeadlineExceeded) << bare.error().Message();
  }
  // A context cancelled by its owner still reads as a cancellation.
  auto [cancelled, cancel] = WithCancel(ctx_);
  std::thread stop([cancel = cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    cancel();
  });
  pingpb::PingRequest req;
  pingpb::Response resp;
  Status s = connection::Call(cancelled, *clients->Connection(), kPing, clients->Ping().Ping(),
                              &pingpb::PingService::StubInterface::Ping, req, &resp);
  stop.join();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(FindRpcStatus(s.error())->code, rpccode::kCanceled);
}

TEST_F(ConnectionTest, FacadeGenerations) {
  using facade::Version;
  auto plain = facade::NewClients(ctx_, fake_->url(), "sid", "tok");
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ((*plain)->PageSize(), 1000);
  EXPECT_FALSE((*plain)->Versions().NeedsV2());
  EXPECT_EQ((*plain)->V2Beta1Status().error().Message(), "v2beta1 client is not initialized");
  EXPECT_EQ((*plain)->V2(), nullptr);
  EXPECT_EQ((*plain)->V2Beta1(), nullptr);

  auto v2 = facade::NewClients(ctx_, fake_->url(), "sid", "tok",
                               {facade::WithVersion(Version::V2), facade::WithPageSize(50)});
  ASSERT_TRUE(v2.ok());
  EXPECT_EQ((*v2)->Versions().Groups, Version::V2);
  EXPECT_EQ((*v2)->Versions().ScimUsers, Version::V2Beta1);
  EXPECT_TRUE((*v2)->Versions().NeedsV2Beta1());
  EXPECT_EQ((*v2)->PageSize(), 50);
  EXPECT_NE((*v2)->V2(), nullptr);
  EXPECT_NE((*v2)->V2Beta1(), nullptr);
  EXPECT_TRUE((*v2)->V2Beta1Status().ok());
  // Each generation rides a connection of its own.
  EXPECT_NE((*v2)->V2()->Connection(), (*v2)->V1().Connection());
  EXPECT_NE((*v2)->V2()->Connection(), (*v2)->V2Beta1()->Connection());

  // v2beta1 everywhere builds both later generations.
  auto beta = facade::NewClients(ctx_, fake_->url(), "sid", "tok", {facade::WithVersion(Version::V2Beta1)});
  ASSERT_TRUE(beta.ok());
  EXPECT_NE((*beta)->V2(), nullptr);
  EXPECT_NE((*beta)->V2Beta1(), nullptr);

  auto back = facade::NewClients(ctx_, fake_->url(), "sid", "tok",
                                 {facade::WithVersion(Version::V2), facade::WithVersion(Version::V1),
                                  facade::WithPageSize(-3)});
  EXPECT_FALSE((*back)->Versions().NeedsV2());
  EXPECT_EQ((*back)->PageSize(), 1000);
  EXPECT_EQ((*back)->V2(), nullptr);

  auto noAgent = facade::NewClients(Context::Background(), fake_->url(), "sid", "tok",
                                    {facade::WithVersion(Version::V2)});
  ASSERT_FALSE(noAgent.ok());
  EXPECT_EQ(noAgent.error().Message(), "user agent is required for platform v2 clients");

  auto bad = facade::NewClients(ctx_, "ftp://x", "sid", "tok");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message().rfind("creating platform v1 clients: failed to parse api service address", 0), 0u);

  EXPECT_EQ(facade::String(Version::V2Beta1), "v2beta1");
  EXPECT_EQ(facade::String(static_cast<Version>(7)), "unknown(7)");
  EXPECT_EQ(facade::OrrinthStatusAliases().at("false_positive"), "STATUS_FALSE_POSITIVE");
  EXPECT_LT(facade::RoleClassRank("custom"), facade::RoleClassRank("system"));
  EXPECT_LT(facade::RoleClassRank("system"), facade::RoleClassRank("internal"));
}

TEST_F(ConnectionTest, TheFacadeSendsTheBearerOfItsTokenUnlessGivenACredential) {
  fake_->ReplyJSON(kPing, R"({"response":"pong"})");
  auto mine = facade::NewClients(ctx_, fake_->url(), "sid", "tok-a");
  ASSERT_TRUE(ping((*mine)->V1()).ok());
  auto given = facade::NewClients(ctx_, fake_->url(), "sid", "tok-a",
                                  {facade::WithPerRPCCredentials(auth::NewFromToken("Bearer other"))});
  ASSERT_TRUE(ping((*given)->V1()).ok());
  auto calls = fake_->Calls(kPing);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].Metadata("authorization"), "Bearer tok-a");
  EXPECT_EQ(calls[1].Metadata("authorization"), "Bearer other");
}

// The v2 connection carries what the first generation's does: the bearer,
// the user agent, the session id and the call log.
TEST_F(ConnectionTest, TheFacadesV2ConnectionCarriesTheCredentialSessionAndLog) {
  constexpr char kListGroups[] = "/zolvane.platform.iam.v2.GroupsService/ListGroups";
  fake_->ReplyJSON(kListGroups, R"({"groups": [{"uid": "o1"}]})");
  auto f = facade::NewClients(ctx_, fake_->url(), "sid-1:zq|iam|groups|list", "tok-v2",
                              {facade::WithVersion(facade::Version::V2)});
  ASSERT_TRUE(f.ok()) << f.error().Message();
  factory::v2::Clients* v2 = (*f)->V2();
  ASSERT_NE(v2, nullptr);
  ::zolvane::platform::iam::v2::ListGroupsRequest req;
  ::zolvane::platform::iam::v2::ListGroupsResponse resp;
  Status s = connection::Call(ctx_, *v2->Connection(), kListGroups, v2->IAM().GroupsService(),
                              &::zolvane::platform::iam::v2::GroupsService::StubInterface::ListGroups, req, &resp);
  ASSERT_TRUE(s.ok()) << s.error().Message();
  auto calls = fake_->Calls(kListGroups);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Metadata("authorization"), "Bearer tok-v2");
  EXPECT_EQ(calls[0].Metadata("zolvane-session-id"), "sid-1:zq|iam|groups|list");
  EXPECT_EQ(calls[0].Metadata("user-agent").rfind("zolva/9.9.9", 0), 0u) << calls[0].Metadata("user-agent");
  EXPECT_NE(log_.str().find("gRPC request"), std::string::npos) << log_.str();
}

// The bundles' own calls go through the connection's wrapper, each helper of
// theirs under the method's full name: identity, bearer, session id, the
// call log and the retries.
TEST_F(ConnectionTest, TheUmbrellaBundlesCallThroughTheWrapper) {
  ::setenv("GRPC_CLIENT_MAX_RETRY", "3", 1);
  auto f = facade::NewClients(ctx_, fake_->url(), "sid-2:zq|iam|organizat|list", "tok-b",
                              {facade::WithVersion(facade::Version::V2)});
  ASSERT_TRUE(f.ok()) << f.error().Message();
  factory::v2::Clients& v2 = *(*f)->V2();
  factory::v2beta1::Clients& beta = *(*f)->V2Beta1();
  struct Case {
    std::string method, reply;
    std::function<Status()> call;
  };
  auto status = [](const auto& r) { return r.ok() ? OkStatus() : Status(r.error()); };
  const Case cases[] = {
      {"/zolvane.platform.iam.v2.GroupsService/ListGroups", R"({"groups":[{"uid":"o1"}]})",
       [&] { return status(v2.IAM().ListGroupsAll(ctx_, nullptr)); }},
      {"/zolvane.platform.registry.v2.ReposService/ListRepos", R"({"repos":[{"uid":"r1"}]})",
       [&] { return status(v2.Registry().ListReposAll(ctx_, nullptr)); }},
      {"/zolvane.platform.vulnerabilities.v2.AdvisoriesService/ListAdvisories", R"({})",
       [&] { return status(v2.Vulnerabilities().ListAdvisoriesAll(ctx_, nullptr)); }},
      {"/zolvane.platform.iam.v2beta1.ScimUsersService/ListScimUsers", R"({})",
       [&] { return status(beta.IAM().ListScimUsersAll(ctx_, nullptr)); }},
      {"/zolvane.platform.libraries.v2beta1.ArtifactsService/ListArtifacts", R"({})",
       [&] { return status(beta.Libraries().ListArtifactsAll(ctx_, nullptr)); }},
  };
  for (const Case& c : cases) {
    fake_->ReplyStatus(c.method, grpc::StatusCode::UNAVAILABLE, "down");
    fake_->ReplyJSON(c.method, c.reply);
    Status s = c.call();
    ASSERT_TRUE(s.ok()) << c.method << ": " << s.error().Message();
    auto calls = fake_->Calls(c.method);
    ASSERT_EQ(calls.size(), 2u) << c.method;
    for (const auto& call : calls) {
      EXPECT_EQ(call.Metadata("authorization"), "Bearer tok-b") << c.method;
      EXPECT_EQ(call.Metadata("zolvane-session-id"), "sid-2:zq|iam|organizat|list") << c.method;
      EXPECT_FALSE(call.Metadata("zvclientid").empty()) << c.method;
    }
    EXPECT_FALSE(calls[0].Metadata("zvrequestid").empty());
    EXPECT_EQ(calls[0].Metadata("zvrequestid"), calls[1].Metadata("zvrequestid")) << c.method;
    EXPECT_EQ(calls[0].Metadata("x-retry-attempt"), "") << c.method;
    EXPECT_EQ(calls[1].Metadata("x-retry-attempt"), "1") << c.method;
    // The log names the method as the wrapper formats it.
    std::string dotted = c.method.substr(1);
    std::replace(dotted.begin(), dotted.end(), '/', '.');
    EXPECT_NE(log_.str().find(dotted), std::string::npos) << dotted << "\n" << log_.str();
  }
}

// Over a bare channel (no connection) a bundle still calls its stub, bound
// to the context, without the wrapper's metadata.
TEST_F(ConnectionTest, ABundleOverABareChannelCallsItsStubDirectly) {
  constexpr char kListGroups[] = "/zolvane.platform.iam.v2.GroupsService/ListGroups";
  fake_->ReplyJSON(kListGroups, R"({"groups":[{"uid":"o1"}]})");
  auto channel = grpc::CreateChannel(fake_->address(), grpc::InsecureChannelCredentials());
  auto bundle = iamv2::NewClientsFromConnection(std::shared_ptr<grpc::ChannelInterface>(channel));
  auto groups = bundle->ListGroupsAll(ctx_, nullptr);
  ASSERT_TRUE(groups.ok()) << groups.error().Message();
  auto calls = fake_->Calls(kListGroups);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Metadata("zvrequestid"), "");
}

// The wait notice names what gRPC last said of the connection, in words a
// user reads: neither the status code nor the resolved address.
TEST(WaitingNotice, NamesTheCauseOfTheRefusedConnection) {
  struct Case {
    std::string message, cause;
  } cases[] = {
      {"failed to connect to all addresses; last error: UNKNOWN: ipv4:127.0.0.1:9: Failed to connect to remote host: "
       "Connection refused",
       "failed to connect to remote host: connection refused"},
      {"failed to connect to all addresses; last error: UNKNOWN: ipv6:%5B::1%5D:9: Failed to connect to remote host: "
       "Connection refused",
       "failed to connect to remote host: connection refused"},
      {"DNS resolution failed for nowhere.invalid:443: C-ares status is not ARES_SUCCESS qtype=A name=nowhere.invalid "
       "is_balancer=0: Domain name not found",
       "DNS resolution failed for nowhere.invalid:443: C-ares status is not ARES_SUCCESS qtype=A name=nowhere.invalid "
       "is_balancer=0: domain name not found"},
      {"failed to connect to all addresses; last error: UNAVAILABLE: ipv4:127.0.0.1:8443: Ssl handshake failed: "
       "SSL_ERROR_SSL: error:1000007d:SSL routines:OPENSSL_internal:CERTIFICATE_VERIFY_FAILED",
       "ssl handshake failed: SSL_ERROR_SSL: error:1000007d:SSL routines:OPENSSL_internal:CERTIFICATE_VERIFY_FAILED"},
      {"failed to connect to all addresses; last error: UNKNOWN: unix:/run/zv.sock: No such file or directory\n\x1b[2J",
       "no such file or directory"},
      {"", ""},
      // An HTTP/1.x server, as gRPC says it of a 200 and of other statuses.
      {"failed to connect to all addresses; last error: OK", "the server does not speak gRPC; it answers HTTP/1.x"},
      {"failed to connect to all addresses; last error: UNIMPLEMENTED: ipv4:127.0.0.1:9: Trying to connect an http1.x "
       "server",
       "the server does not speak gRPC; it answers HTTP/1.x"},
  };
  for (const Case& c : cases) EXPECT_EQ(connection::ConnectionCause(c.message), c.cause) << c.message;
  EXPECT_EQ(connection::WaitingNotice("127.0.0.1:9", "connection refused"),
            "Waiting for a connection to 127.0.0.1:9 (connection refused); Ctrl-C stops it.");
  EXPECT_EQ(connection::WaitingNotice("api.test:443", ""), "Waiting for a connection to api.test:443; Ctrl-C stops it.");
}

// A loopback socket, bound; `port` is its port.
struct LoopbackSocket {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int port = 0;
  LoopbackSocket() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~LoopbackSocket() { ::close(fd); }
};

// The status of a call on a channel to `port` once it has failed to connect
// (each attempt ending after `attemptMs` when given, over TLS when `tls`).
grpc::Status probeFailedChannel(int port, bool tls = false, int attemptMs = 0) {
  grpc::ChannelArguments args;
  if (attemptMs > 0) args.SetInt(GRPC_ARG_MIN_RECONNECT_BACKOFF_MS, attemptMs);
  auto channel = grpc::CreateCustomChannel(
      "127.0.0.1:" + std::to_string(port),
      tls ? grpc::SslCredentials(grpc::SslCredentialsOptions()) : grpc::InsecureChannelCredentials(), args);
  // On a loaded machine a wait may wake after the failure has given way to
  // the next attempt: each look asks for a connection again, and the wait
  // is long enough for a slow timer.
  grpc_connectivity_state state = channel->GetState(true);
  auto until = std::chrono::system_clock::now() + std::chrono::seconds(30);
  while (state != GRPC_CHANNEL_TRANSIENT_FAILURE && channel->WaitForStateChange(state, until))
    state = channel->GetState(true);
  EXPECT_EQ(state, GRPC_CHANNEL_TRANSIENT_FAILURE);
  grpc::GenericStub stub(channel);
  grpc::ClientContext call;
  call.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
  grpc::ByteBuffer request, response;
  grpc::CompletionQueue queue;
  grpc::Status status;
  auto rpc = stub.PrepareUnaryCall(&call, "/x.Y/Z", request, &queue);
  rpc->StartCall();
  rpc->Finish(&response, &status, &status);
  void* tag = nullptr;
  bool ok = false;
  EXPECT_TRUE(queue.Next(&tag, &ok));
  queue.Shutdown();
  while (queue.Next(&tag, &ok)) {
  }
  return status;
}

// What this gRPC says of a closed port, read the way the notice reads it.
TEST(WaitingNotice, ReadsTheRefusalThisGRPCGives) {
  LoopbackSocket closed;
  grpc::Status status = probeFailedChannel(closed.port);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::UNAVAILABLE);
  std::string cause = connection::ConnectionCause(status.error_message());
  EXPECT_NE(cause.find("connection refused"), std::string::npos) << status.error_message();
  EXPECT_EQ(cause.find("127.0.0.1"), std::string::npos) << cause;
}

// How this gRPC ends an attempt, read the way the watch reads it: only a
// peer that accepted and then said nothing until the attempt's limit is
// unanswered; one that refuses, or whose queue is full so that the
// connection is never accepted (a firewall that drops it), is not.
TEST(WaitingNotice, ReadsWhichAttemptsThisGRPCEndsUnanswered) {
  LoopbackSocket silent;
  ASSERT_EQ(::listen(silent.fd, 16), 0);
  std::vector<int> held;  // accepted, read from never, written to never
  std::atomic<bool> done{false};
  std::thread accept([&] {
    for (int c; !done && (c = ::accept(silent.fd, nullptr, nullptr)) >= 0;) held.push_back(c);
  });
  LoopbackSocket full;  // one pending connection fills its queue
  ASSERT_EQ(::listen(full.fd, 0), 0);
  std::vector<LoopbackSocket> queued(3);
  for (LoopbackSocket& q : queued) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(full.port));
    ::fcntl(q.fd, F_SETFL, O_NONBLOCK);
    (void)::connect(q.fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  LoopbackSocket closed;
  struct Case {
    const char* what;
    int port;
    bool tls;
    connection::AttemptEnd want;
  } cases[] = {{"silent", silent.port, false, connection::AttemptEnd::kUnanswered},
               {"silent over TLS", silent.port, true, connection::AttemptEnd::kUnanswered},
               {"never accepted", full.port, false, connection::AttemptEnd::kOther},
               {"refused", closed.port, false, connection::AttemptEnd::kOther}};
  for (const Case& c : cases) {
    grpc::Status status = probeFailedChannel(c.port, c.tls, 500);
    std::string cause = connection::ConnectionCause(status.error_message());
    EXPECT_EQ(connection::ClassifyAttemptEnd(cause), c.want) << c.what << ": " << status.error_message();
  }
  done = true;
  ::shutdown(silent.fd, SHUT_RDWR);
  accept.join();
  for (int c : held) ::close(c);
}

// The count of a silent peer's time as the watch looks at the channel (every
// 200 ms here, on a clock of the test's): it ends the call at the deadline
// however the attempts fall, and never for a server that refuses or cannot
// be reached while a terminal shows the wait; with none (`unwatched`: when
// the wait ends then), one that refuses (or a proxy's 502 for it) is given
// the HTTP clients' three attempts, one that cannot be reached its attempt,
// one that never ends an attempt the deadline.
TEST(SilentPeerCount, EndsAtTheDeadlineAcrossAttempts) {
  using connection::AttemptEnd;
  using connection::ChannelPhase;
  constexpr auto kConnecting = ChannelPhase::kConnecting;
  constexpr auto kFailing = ChannelPhase::kFailing;
  constexpr auto kUnanswered = AttemptEnd::kUnanswered;
  constexpr auto kOther = AttemptEnd::kOther;
  struct Span {
    double seconds;
    ChannelPhase phase;
    AttemptEnd last;  // how the last attempt ended, as the look finds it
  };
  auto repeat = [](int n, std::vector<Span> spans) {
    std::vector<Span> out;
    for (int i = 0; i < n; ++i) out.insert(out.end(), spans.begin(), spans.end());
    return out;
  };
  auto join = [](std::vector<Span> a, const std::vector<Span>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    const char* what;
    int idle;  // seconds
    std::vector<Span> spans;
    double stalledAt;  // seconds; 0: never
    double unwatched;  // the same with no terminal
  } cases[] = {
      // gRPC's own 20 s a try: the second attempt is under way at 25 s.
      {"20 s attempts to a silent peer", 25,
       join({{20, kConnecting, kOther}}, repeat(4, {{1, kFailing, kUnanswered}, {20, kConnecting, kUnanswered}})), 25,
       25},
      // gRPC goes on trying while it reports the failure.
      {"a failure reported throughout", 25, {{20, kConnecting, kOther}, {100, kFailing, kUnanswered}}, 25, 25},
      {"attempts as long as the deadline", 25, {{25, kConnecting, kOther}, {10, kFailing, kUnanswered}}, 25, 25},
      // With no terminal, as long as the HTTP clients' three attempts.
      {"a refusing server", 25, repeat(20, {{0.2, kConnecting, kOther}, {10, kFailing, kOther}}), 0, 1.5},
      // A proxy that answers 502 at once for it: silent while a terminal
      // shows the wait, with none a refusing server.
      {"a proxy's 502 for a refusing server", 25,
       repeat(20, {{0.2, kConnecting, kOther}, {10, kFailing, AttemptEnd::kProxyUnreachable}}), 25, 1.5},
      // Each attempt's time counts once it ended.
      {"a server that cannot be reached", 25, repeat(5, {{20, kConnecting, kOther}, {1, kFailing, kOther}}), 0, 20},
      // The refusal was still the news when the silent peer took over.
      {"refused, then silent", 25, {{40, kFailing, kOther}, {60, kFailing, kUnanswered}}, 65, 1.5},
      // No attempt ends (a resolver that never answers): a second past
      // the deadline that bounds every attempt.
      {"a resolver that never answers", 25, {{100, kConnecting, kOther}}, 0, 26},
      // 20 s, then a refusal that does not count, then 20 s more.
      {"silent, refused, silent", 30,
       {{20, kConnecting, kOther},
        {1, kFailing, kUnanswered},
        {4, kFailing, kOther},
        {20, kConnecting, kOther},
        {10, kFailing, kUnanswered}},
       45, 22.5},
  };
  for (const Case& c : cases) {
    for (const auto wait : {connection::WaitFor::kTheTarget, connection::WaitFor::kTheIdleDeadline}) {
      const bool terminal = wait == connection::WaitFor::kTheTarget;
      const Clock::time_point start{};
      connection::SilentPeerCount count(std::chrono::seconds(c.idle), start, wait);
      auto now = start;
      double stalled = 0;
      for (const Span& span : c.spans) {
        const auto end = now + std::chrono::milliseconds(static_cast<int>(span.seconds * 1000));
        while (now < end && stalled == 0) {
          now = std::min(end, now + std::chrono::milliseconds(200));
          count.Observe(now, span.phase, span.last);
          if (count.Stalled() || count.Unreached()) stalled = std::chrono::duration<double>(now - start).count();
        }
      }
      const double want = terminal ? c.stalledAt : c.unwatched;
      if (want == 0) {
        EXPECT_EQ(stalled, 0) << c.what;
      } else {
        EXPECT_GE(stalled, want) << c.what << (terminal ? "" : " with no terminal");
        EXPECT_LE(stalled, want + 1.5) << c.what << (terminal ? "" : " with no terminal");
      }
      if (terminal) {
        EXPECT_FALSE(count.Unreached()) << c.what;
      }
    }
  }
}

// One call's silence as the call watch counts it, looked at every 100 ms on
// a clock of the test's: once the channel is up, the time since the call's
// last answer counts, so a peer that answers pings but not the call ends it
// at the deadline, an answer starts the count again, and a server that
// refuses is waited for.
TEST(CallSilence, EndsAtTheDeadlineWithoutAnAnswerInEveryPhase) {
  using connection::AttemptEnd;
  using connection::ChannelPhase;
  struct Span {
    double seconds;
    ChannelPhase phase;
    AttemptEnd last = AttemptEnd::kOther;
    bool answeredAtEnd = false;  // headers or a message arrive as it ends
  };
  struct Case {
    const char* what;
    std::vector<Span> spans;
    double stalledAt;  // seconds; 0: never
  } cases[] = {
      {"up at once, never answered", {{30, ChannelPhase::kReady}}, 10},
      {"headers after 6 s, then nothing",
       {{6, ChannelPhase::kReady, AttemptEnd::kOther, true}, {30, ChannelPhase::kReady}},
       16},
      {"an answer every 5 s", {{5, ChannelPhase::kReady, AttemptEnd::kOther, true},
                               {5, ChannelPhase::kReady, AttemptEnd::kOther, true},
                               {5, ChannelPhase::kReady, AttemptEnd::kOther, true},
                               {5, ChannelPhase::kReady}},
       0},
      {"4 s to connect, then silent", {{4, ChannelPhase::kConnecting}, {30, ChannelPhase::kReady}}, 14},
      {"a silent attempt, then up and silent",
       {{6, ChannelPhase::kConnecting},
        {1, ChannelPhase::kFailing, AttemptEnd::kUnanswered},
        {30, ChannelPhase::kReady}},
       10},
      {"a refusing server", {{60, ChannelPhase::kFailing}}, 0},
  };
  for (const Case& c : cases) {
    const Clock::time_point start{};
    connection::CallSilence silence(std::chrono::seconds(10), start);
    auto now = start;
    double stalled = 0;
    for (const Span& span : c.spans) {
      const auto end = now + std::chrono::milliseconds(static_cast<int>(span.seconds * 1000));
      while (now < end && stalled == 0) {
        now = std::min(end, now + std::chrono::milliseconds(100));
        silence.Look(now, span.phase, span.last);
        if (silence.Stalled()) stalled = std::chrono::duration<double>(now - start).count();
      }
      if (span.answeredAtEnd && stalled == 0) silence.Answered(now);
    }
    if (c.stalledAt == 0) {
      EXPECT_EQ(stalled, 0) << c.what;
    } else {
      EXPECT_GE(stalled, c.stalledAt) << c.what;
      EXPECT_LE(stalled, c.stalledAt + 0.5) << c.what;
    }
  }
  // An attempt under way, whose peer may yet prove silent, is not counted
  // to end the call, but is the silence a deadline that comes first names.
  connection::CallSilence silence(std::chrono::seconds(10), Clock::time_point{});
  for (int i = 1; i <= 70; ++i)
    silence.Look(Clock::time_point{} + std::chrono::milliseconds(100 * i), ChannelPhase::kConnecting,
                 AttemptEnd::kOther);
  EXPECT_FALSE(silence.Stalled());
  EXPECT_EQ(silence.Unanswered(), std::chrono::seconds(7));
}

// An HTTP/1.1 server on the port (a web server, a proxy's error page): the
// notice says the server does not speak gRPC, whatever status it answered,
// instead of the "OK" gRPC makes of a 200.
TEST(WaitingNotice, NamesAnHTTP1ServerForWhatItIs) {
  for (const char* answer : {"200 OK", "404 Not Found", "502 Bad Gateway"}) {
    LoopbackSocket server;
    ASSERT_EQ(::listen(server.fd, 16), 0);
    std::atomic<bool> done{false};
    std::thread serve([&] {
      while (!done) {
        int c = ::accept(server.fd, nullptr, nullptr);
        if (c < 0) return;
        char buf[4096];
        (void)::recv(c, buf, sizeof buf, 0);
        std::string reply = std::string("HTTP/1.1 ") + answer + "\r\nContent-Length: 5\r\n\r\nhello";
        (void)::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
        ::close(c);
      }
    });
    grpc::Status status = probeFailedChannel(server.port);
    done = true;
    ::shutdown(server.fd, SHUT_RDWR);
    serve.join();
    std::string cause = connection::ConnectionCause(status.error_message());
    EXPECT_NE(cause.find("the server does not speak gRPC"), std::string::npos)
        << answer << ": " << status.error_message() << " -> " << cause;
  }
}

}  // namespace
}  // namespace zolva::platform
