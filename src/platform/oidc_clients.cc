/*
 * Builds security token service bundles in two ways that differ only in who owns the connection.
 * NewClients applies the options, parses the issuer, dials and gives the connection to an owning
 * StsClients; NewClientsFromConnection makes one that leaves conn_ null, and that null is how
 * Close knows to do nothing.
 */
#include "platform/oidc_clients.h"

#include <chrono>
#include <tuple>

#include <grpcpp/channel.h>

#include "platform/dial.h"

namespace zolva::platform::oidc {

namespace {

namespace sts = ::zolvane::platform::oidc;

// The dial's own bound when the caller gives no deadline.
constexpr auto kDialTimeout = std::chrono::seconds(300);

class StsClients : public Clients {
 public:
  // Members are initialised in declaration order, so stub_ takes its share of conn before conn_
  // may move it away. Declaring conn_ first would hand NewStub a null channel when owned is true.
  StsClients(std::shared_ptr<grpc::ChannelInterface> conn, bool owned)
      : stub_(sts::SecurityTokenService::NewStub(conn)), conn_(owned ? std::move(conn) : nullptr) {}

  sts::SecurityTokenService::StubInterface& STS() override { return *stub_; }

  Status Close() override {
    if (conn_) {
      // gRPC C++ closes a channel when its last holder lets go of it.
      stub_.reset();
      conn_.reset();
    }
    return OkStatus();
  }

 private:
  std::unique_ptr<sts::SecurityTokenService::StubInterface> stub_;
  std::shared_ptr<grpc::ChannelInterface> conn_;
};

}  // namespace

ClientOption WithUserAgent(std::string user_agent) {
  // Copies the captured string rather than moving it, so one option can be applied to several
  // bundles.
  return [ua = std::move(user_agent)](ClientOptions& o) { o.user_agent = ua; };
}

Result<std::unique_ptr<Clients>> NewClients(const Context& ctx, std::string_view issuer,
                                            std::string authorization,
                                            const std::vector<ClientOption>& options) {
  ClientOptions opts;
  for (const auto& apply : options) apply(opts);

  Result<Endpoint> endpoint = ParseEndpoint(issuer);
  if (!endpoint.ok()) {
    return WrapText(endpoint.error(), "failed to parse oidc service address, must be a url: " +
                                          endpoint.error().Message());
  }
  // The release function starts as a no-op, so the call after the dial is valid whether or not a
  // timeout was added.
  Context dial_ctx = ctx;
  CancelFunc release = [] {};
  if (!ctx.Deadline()) std::tie(dial_ctx, release) = WithTimeout(ctx, kDialTimeout);
  // A context that is already done yields its own error without dialing, wrapped below like a
  // failed dial.
  Result<std::shared_ptr<grpc::Channel>> conn =
      dial_ctx.Done() ? Result<std::shared_ptr<grpc::Channel>>(dial_ctx.Err())
                      : Dial(*endpoint, DialSettings{std::move(authorization), opts.user_agent});
  release();
  if (!conn.ok()) {
    return WrapText(conn.error(),
                    "oidc.NewClients: failed to connect to the iam server: " + conn.error().Message());
  }
  return std::unique_ptr<Clients>(std::make_unique<StsClients>(std::move(*conn), /*owned=*/true));
}

std::unique_ptr<Clients> NewClientsFromConnection(std::shared_ptr<grpc::ChannelInterface> conn) {
  return std::make_unique<StsClients>(std::move(conn), /*owned=*/false);
}

}  // namespace zolva::platform::oidc
