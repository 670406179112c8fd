/*
 * Opens one connection to the platform API or to the token issuer and builds the service clients
 * that share it. Both factories work alike: check the address, connect through dial, then hand the
 * connection to a private class returned behind its interface. That class owns the service clients
 * and a hold on the connection until Close or destruction. The accessors lend out references, so
 * the bundle has to outlive their use.
 */
#include "platform/bundles/bundles.h"

#include "platform/libraries/ecosystemsv1_clients.h"
#include "platform/libraries/libraries_v1_clients.h"
#include "platform/libraries/matcherv1_clients.h"
#include "platform/libraries/packagesv1_clients.h"
#include "platform/policies/clients.h"
#include "platform/registry/registry_v1_clients.h"
#include "platform/vulns/advisory_v1_clients.h"
#include "platform/vulns/apk_v1_clients.h"
#include "platform/vulns/vulnerabilities_v1_clients.h"

#include <grpcpp/channel.h>

#include "frame/logger.h"
#include "frame/useragent.h"
#include "platform/bundles/oidc_bundle.h"
#include "platform/iam_v1_clients.h"
#include "platform/ping_clients.h"

namespace zolva::platform::bundles {

namespace {

class clients : public Clients {
 public:
  // conn is moved from in the last initializer, and that order comes from conn_ being the last
  // field declared, not from this list. With conn_ declared earlier, conn would be emptied before
  // the other initializers call conn->channel(). Advisory and policies take the connection itself,
  // the others its channel.
  explicit clients(connection::ConnectionPtr conn)
      : iam_(iamv1::NewClientsFromConnection(conn->channel())),
        ping_(ping::NewClientsFromConnection(conn->channel())),
        registry_(registryv1::NewClientsFromConnection(conn->channel())),
        advisory_(advisoryv1::NewClientsFromConnection(conn)),
        apk_(apkv1::NewClientsFromConnection(conn->channel())),
        vulnerabilities_(vulnerabilitiesv1::NewClientsFromConnection(conn->channel())),
        libraries_(librariesv1::NewClientsFromConnection(conn->channel())),
        packages_(packagesv1::NewClientsFromConnection(conn->channel())),
        ecosystems_(ecosystemsv1::NewClientsFromConnection(conn->channel())),
        matcher_(matcherv1::NewClientsFromConnection(conn->channel())),
        policies_(policiesv1::NewClientsFromConnection(conn)),
        conn_(std::move(conn)) {}
  // The service accessors dereference without a check, so none may be called after Close, which
  // leaves their pointers null. References handed out earlier end with Close too.
  iamv1::Clients& IAM() override { return *iam_; }
  ping::Clients& Ping() override { return *ping_; }
  registryv1::Clients& Registry() override { return *registry_; }
  advisoryv1::Clients& Advisory() override { return *advisory_; }
  apkv1::Clients& APK() override { return *apk_; }
  vulnerabilitiesv1::Clients& Vulnerabilities() override { return *vulnerabilities_; }
  librariesv1::Clients& Libraries() override { return *libraries_; }
  packagesv1::Clients& Packages() override { return *packages_; }
  ecosystemsv1::Clients& Ecosystems() override { return *ecosystems_; }
  matcherv1::Clients& ImageMatcher() override { return *matcher_; }
  policiesv1::Clients& Policies() override { return *policies_; }
  const connection::ConnectionPtr& Connection() const override { return conn_; }
  // The service clients are released first and the connection last. A second call finds empty
  // pointers and returns OK again.
  Status Close() override {
    iam_.reset();
    ping_.reset();
    registry_.reset();
    advisory_.reset();
    apk_.reset();
    vulnerabilities_.reset();
    libraries_.reset();
    packages_.reset();
    ecosystems_.reset();
    matcher_.reset();
    policies_.reset();
    conn_.reset();
    return OkStatus();
  }

 private:
  // Deleting through these pointers needs complete types. bundles.h merely declares the Clients
  // classes, so their client headers have to be included in this source.
  std::unique_ptr<iamv1::Clients> iam_;
  std::unique_ptr<ping::Clients> ping_;
  std::unique_ptr<registryv1::Clients> registry_;
  std::unique_ptr<advisoryv1::Clients> advisory_;
  std::unique_ptr<apkv1::Clients> apk_;
  std::unique_ptr<vulnerabilitiesv1::Clients> vulnerabilities_;
  std::unique_ptr<librariesv1::Clients> libraries_;
  std::unique_ptr<packagesv1::Clients> packages_;
  std::unique_ptr<ecosystemsv1::Clients> ecosystems_;
  std::unique_ptr<matcherv1::Clients> matcher_;
  std::unique_ptr<policiesv1::Clients> policies_;
  connection::ConnectionPtr conn_;
};

class oidcClients : public OIDCClients {
 public:
  // As in clients, conn_ is declared last so that conn is still filled while the stub and the two
  // bundles are made from it.
  explicit oidcClients(connection::ConnectionPtr conn)
      : auth_(::zolvane::platform::auth::Auth::NewStub(conn->channel())),
        oidc_(oidc::NewClientsFromConnection(conn->channel())),
        ping_(ping::NewClientsFromConnection(conn->channel())),
        conn_(std::move(conn)) {}
  ::zolvane::platform::auth::Auth::StubInterface& Auth() override { return *auth_; }
  oidc::Clients& OIDC() override { return *oidc_; }
  ping::Clients& OIDCPing() override { return *ping_; }
  const connection::ConnectionPtr& Connection() const override { return conn_; }
  Status Close() override {
    auth_.reset();
    oidc_.reset();
    ping_.reset();
    conn_.reset();
    return OkStatus();
  }

 private:
  std::unique_ptr<::zolvane::platform::auth::Auth::StubInterface> auth_;
  std::unique_ptr<oidc::Clients> oidc_;
  std::unique_ptr<ping::Clients> ping_;
  connection::ConnectionPtr conn_;
};

Result<connection::ConnectionPtr> dial(const Context& ctx, std::string_view url, auth::CredentialsPtr credential,
                                       const PlatformOptions& extra) {
  // A missing credential earns a warning, not an error, and the connection is still attempted. The
  // test has to come before the move below, which empties the pointer.
  if (!credential) logging::WarnContext(ctx, "No authentication provided, this may end badly.");
  connection::ConnectionOptions o;
  o.credential = std::move(credential);
  o.user_agent = useragent::FromContext(ctx);
  o.session_id = extra.session_id;
  o.log_calls = extra.log_calls;
  return connection::Dial(url, std::move(o));
}

}  // namespace

Result<std::unique_ptr<Clients>> NewPlatformClients(const Context& ctx, std::string_view api,
                                                    auth::CredentialsPtr credential, const PlatformOptions& options) {
  // The parsed target serves to reject a bad address with its own message and to name the server
  // in the connect error; dial gets the original string.
  auto target = connection::GRPCOptions(api);
  if (!target.ok()) {
    return WrapText(target.error(), "failed to parse api service address, must be a url: " + target.error().Message());
  }
  auto conn = dial(ctx, api, std::move(credential), options);
  if (!conn.ok()) {
    return WrapText(conn.error(), "NewPlatformClients: failed to connect to the api server " + target->target + ": " +
                                      conn.error().Message());
  }
  // The concrete class is private to this source, so callers get the interface and its virtual
  // destructor.
  return std::unique_ptr<Clients>(std::make_unique<clients>(std::move(*conn)));
}

Result<std::unique_ptr<OIDCClients>> NewOIDCClients(const Context& ctx, std::string_view issuer,
                                                    auth::CredentialsPtr credential) {
  auto target = connection::GRPCOptions(issuer);
  if (!target.ok()) return WrapText(target.error(), "failed to parse issuer URL: " + target.error().Message());
  // Default options: an issuer connection is given no session id and call logging stays off,
  // whatever the API connection uses.
  auto conn = dial(ctx, issuer, std::move(credential), PlatformOptions{});
  if (!conn.ok()) {
    return WrapText(conn.error(), "NewOIDCClients: failed to connect to the OIDC issuer: " + conn.error().Message());
  }
  return std::unique_ptr<OIDCClients>(std::make_unique<oidcClients>(std::move(*conn)));
}

}  // namespace zolva::platform::bundles
