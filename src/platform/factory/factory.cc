/*
 * Builds the client umbrellas of the two API generations, v2 and v2beta1. Both factories pass
 * their options to one helper, which checks them, dials a channel and wraps it in a connection.
 * The umbrella then makes its bundles over that connection and hands out references to them until
 * Close. Connection and bundles are tied by order: the connection comes first when they are made
 * and last when they are released.
 */
#include "platform/factory/factory.h"

#include <grpcpp/channel.h>

#include "frame/logger.h"
#include "platform/iamv2/clients.h"
#include "platform/iamv2beta1/clients.h"
#include "platform/libraries/entitlementsv2beta1_clients.h"
#include "platform/libraries/libraries_v2beta1_clients.h"
#include "platform/registry/registry_v2_clients.h"
#include "platform/registry/registry_v2beta1_clients.h"
#include "platform/vulns/advisory_v2_clients.h"
#include "platform/vulns/advisory_v2beta1_clients.h"
#include "platform/vulns/versions_v2beta1_clients.h"
#include "platform/vulns/vulnerabilities_v2_clients.h"
#include "platform/vulns/vulnerabilities_v2beta1_clients.h"
#include "platform/iam_v1_clients.h"

namespace zolva::platform::factory {

namespace {

// Opens the connection by the shared rules of both generations.
Result<connection::ConnectionPtr> connect(const Context& ctx, Options& options) {
  // This check precedes the address parsing, so options with both an empty user agent and a bad
  // address report the user agent. The helper also moves strings and the credential out of
  // options, which must not be reused afterwards.
  if (options.user_agent.empty()) return NewError("userAgent cannot be empty");
  Result<Endpoint> endpoint = ParseEndpoint(options.address);
  if (!endpoint.ok()) {
    return WrapText(endpoint.error(),
                    "failed to parse api service address, must be a url: " + endpoint.error().Message());
  }
  // Missing authentication only warns, and the connection is still made.
  if (options.authorization.empty() && !options.credential) {
    logging::WarnContext(ctx, "No authentication provided, this may end badly.");
  }
  // The authorization is the connection's credential, which our call wrapper
  // sends; the channel adds it as well, only to calls made on a stub
  // directly, which carry none of their own.
  auth::CredentialsPtr credential = std::move(options.credential);
  // A given credential wins, and the authorization text becomes the credential only when there is
  // none. With both set, the connection uses the credential while the dialer still receives the
  // text.
  if (!credential && !options.authorization.empty()) credential = auth::NewFromToken(options.authorization, false);
  Dialer dial = options.dial ? options.dial : DefaultDialer();
  // The authorization is moved away here, so it must be read before this point. The user agent is
  // copied because the connection options need it again below.
  Result<std::shared_ptr<grpc::Channel>> channel =
      dial(*endpoint, DialSettings{std::move(options.authorization), options.user_agent});
  if (!channel.ok()) {
    return WrapText(channel.error(), "failed to connect to the api server " + endpoint->target + ": " +
                                         channel.error().Message());
  }
  connection::ConnectionOptions o;
  o.credential = std::move(credential);
  o.user_agent = options.user_agent;
  o.session_id = std::move(options.session_id);
  o.log_calls = options.log_calls;
  // The flag beside the target is true only for the https scheme.
  return connection::ConnectionPtr(std::make_shared<connection::Connection>(
      std::move(*channel), connection::DialTarget{endpoint->target, endpoint->scheme == "https"}, std::move(o)));
}

// The umbrellas: the bundles are built over the connection and dropped
// before it on Close (gRPC closes a channel when its last holder lets go,
// and the stubs hold it too).
class UmbrellaV2 : public v2::Clients {
 public:
  // The bundles are built from the member conn_, since the parameter is already empty after the
  // move.
  explicit UmbrellaV2(connection::ConnectionPtr conn)
      : conn_(std::move(conn)),
        iam_(iamv2::NewClientsFromConnection(conn_)),
        registry_(registryv2::NewClientsFromConnection(conn_)),
        vulnerabilities_(vulnerabilitiesv2::NewClientsFromConnection(conn_)),
        advisory_(advisoryv2::NewClientsFromConnection(conn_)) {}
  iamv2::Clients& IAM() override { return *iam_; }
  registryv2::Clients& Registry() override { return *registry_; }
  vulnerabilitiesv2::Clients& Vulnerabilities() override { return *vulnerabilities_; }
  advisoryv2::Clients& Advisory() override { return *advisory_; }
  const connection::ConnectionPtr& Connection() const override { return conn_; }
  // Resetting a null pointer does nothing, so a second Close also returns OK. A caller that copied
  // the pointer from Connection() keeps the connection alive past this point.
  Status Close() override {
    iam_.reset();
    registry_.reset();
    vulnerabilities_.reset();
    advisory_.reset();
    conn_.reset();
    return OkStatus();
  }

 private:
  // Must stay the first member. Members are initialized in declaration order, so below the bundles
  // it would still be unset when they are built from it. Destruction runs in reverse, so an
  // umbrella dropped without Close also releases the connection last.
  connection::ConnectionPtr conn_;
  // The public header only declares the bundle types. Deleting them through unique_ptr needs their
  // full definitions, which the includes above bring in.
  std::unique_ptr<iamv2::Clients> iam_;
  std::unique_ptr<registryv2::Clients> registry_;
  std::unique_ptr<vulnerabilitiesv2::Clients> vulnerabilities_;
  std::unique_ptr<advisoryv2::Clients> advisory_;
};

// Follows the same lifetime rules as the v2 umbrella, with three more bundles.
class UmbrellaV2Beta1 : public v2beta1::Clients {
 public:
  // The entitlements bundle differs from the others: it receives the bare channel, not the
  // connection that holds the credential, session id and logging setting.
  explicit UmbrellaV2Beta1(connection::ConnectionPtr conn)
      : conn_(std::move(conn)),
        iam_(iamv2beta1::NewClientsFromConnection(conn_)),
        registry_(registryv2beta1::NewClientsFromConnection(conn_)),
        vulnerabilities_(vulnerabilitiesv2beta1::NewClientsFromConnection(conn_)),
        advisory_(advisoryv2beta1::NewClientsFromConnection(conn_)),
        versions_(versionsv2beta1::NewClientsFromConnection(conn_)),
        libraries_(librariesv2beta1::NewClientsFromConnection(conn_)),
        entitlements_(entitlementsv2beta1::NewClientsFromConnection(conn_->channel())) {}
  iamv2beta1::Clients& IAM() override { return *iam_; }
  registryv2beta1::Clients& Registry() override { return *registry_; }
  vulnerabilitiesv2beta1::Clients& Vulnerabilities() override { return *vulnerabilities_; }
  advisoryv2beta1::Clients& Advisory() override { return *advisory_; }
  versionsv2beta1::Clients& Versions() override { return *versions_; }
  librariesv2beta1::Clients& Libraries() override { return *libraries_; }
  entitlementsv2beta1::Clients& Entitlements() override { return *entitlements_; }
  const connection::ConnectionPtr& Connection() const override { return conn_; }
  // A bundle added to this class needs its own reset here, before that of conn_; otherwise it
  // would keep its hold on the connection after Close.
  Status Close() override {
    iam_.reset();
    registry_.reset();
    vulnerabilities_.reset();
    advisory_.reset();
    versions_.reset();
    libraries_.reset();
    entitlements_.reset();
    conn_.reset();
    return OkStatus();
  }

 private:
  // First for the same reason as in the v2 umbrella; here conn_ is even dereferenced during
  // construction.
  connection::ConnectionPtr conn_;
  std::unique_ptr<iamv2beta1::Clients> iam_;
  std::unique_ptr<registryv2beta1::Clients> registry_;
  std::unique_ptr<vulnerabilitiesv2beta1::Clients> vulnerabilities_;
  std::unique_ptr<advisoryv2beta1::Clients> advisory_;
  std::unique_ptr<versionsv2beta1::Clients> versions_;
  std::unique_ptr<librariesv2beta1::Clients> libraries_;
  std::unique_ptr<entitlementsv2beta1::Clients> entitlements_;
};

}  // namespace

Dialer DefaultDialer() {
  return [](const Endpoint& endpoint, const DialSettings& settings) { return Dial(endpoint, settings); };
}

namespace v2 {

// Options are taken by value because connect empties parts of them; a caller who passes a copy
// keeps its own intact.
Result<std::unique_ptr<Clients>> NewClients(const Context& ctx, Options options) {
  Result<connection::ConnectionPtr> conn = connect(ctx, options);
  if (!conn.ok()) return conn.error();
  return std::unique_ptr<Clients>(std::make_unique<UmbrellaV2>(std::move(*conn)));
}

}  // namespace v2

namespace v2beta1 {

// Runs connect for itself, so an umbrella of this generation does not share the connection object
// of a v2 one.
Result<std::unique_ptr<Clients>> NewClients(const Context& ctx, Options options) {
  Result<connection::ConnectionPtr> conn = connect(ctx, options);
  if (!conn.ok()) return conn.error();
  return std::unique_ptr<Clients>(std::make_unique<UmbrellaV2Beta1>(std::move(*conn)));
}

}  // namespace v2beta1

}  // namespace zolva::platform::factory
