#include "platform/factory/factory.h"

#include <grpcpp/channel.h>

#include "frame/logger.h"
#include "platform/iamv2/clients.h"
#include "platform/iamv2beta1/clients.h"

namespace zolva::platform::factory {

namespace {

// Opens the connection by the shared rules of both generations.
Result<std::shared_ptr<grpc::Channel>> connect(const Context& ctx, Options& options) {
  if (options.user_agent.empty()) return NewError("userAgent cannot be empty");
  Result<Endpoint> endpoint = ParseEndpoint(options.address);
  if (!endpoint.ok()) {
    return WrapText(endpoint.error(),
                    "failed to parse api service address, must be a url: " + endpoint.error().Message());
  }
  if (options.authorization.empty()) logging::WarnContext(ctx, "No authentication provided, this may end badly.");
  Dialer dial = options.dial ? options.dial : DefaultDialer();
  Result<std::shared_ptr<grpc::Channel>> conn =
      dial(*endpoint, DialSettings{std::move(options.authorization), options.user_agent});
  if (!conn.ok()) {
    return WrapText(conn.error(), "failed to connect to the api server " + endpoint->target + ": " +
                                      conn.error().Message());
  }
  return conn;
}

// The umbrella of one generation: the bundles it holds are built over the
// connection and declared after it, so they go before it.
template <class Interface, class IAMBundle>
class Umbrella : public Interface {
 public:
  Umbrella(std::shared_ptr<grpc::Channel> conn, std::unique_ptr<IAMBundle> iam)
      : conn_(std::move(conn)), iam_(std::move(iam)) {}
  IAMBundle& IAM() override { return *iam_; }
  Status Close() override {
    // gRPC closes a channel when its last holder lets it go; the stubs hold it too.
    iam_.reset();
    conn_.reset();
    return OkStatus();
  }

 private:
  std::shared_ptr<grpc::Channel> conn_;
  std::unique_ptr<IAMBundle> iam_;
};

}  // namespace

Dialer DefaultDialer() {
  return [](const Endpoint& endpoint, const DialSettings& settings) { return Dial(endpoint, settings); };
}

namespace v2 {

Result<std::unique_ptr<Clients>> NewClients(const Context& ctx, Options options) {
  Result<std::shared_ptr<grpc::Channel>> conn = connect(ctx, options);
  if (!conn.ok()) return conn.error();
  auto iam = iamv2::NewClientsFromConnection(*conn);
  return std::unique_ptr<Clients>(
      std::make_unique<Umbrella<Clients, iamv2::Clients>>(std::move(*conn), std::move(iam)));
}

}  // namespace v2

namespace v2beta1 {

Result<std::unique_ptr<Clients>> NewClients(const Context& ctx, Options options) {
  Result<std::shared_ptr<grpc::Channel>> conn = connect(ctx, options);
  if (!conn.ok()) return conn.error();
  auto iam = iamv2beta1::NewClientsFromConnection(*conn);
  return std::unique_ptr<Clients>(
      std::make_unique<Umbrella<Clients, iamv2beta1::Clients>>(std::move(*conn), std::move(iam)));
}

}  // namespace v2beta1

}  // namespace zolva::platform::factory
