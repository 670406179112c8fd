#include "platform/bundles/bundles.h"

#include <grpcpp/channel.h>

#include "frame/logger.h"
#include "frame/useragent.h"

namespace zolva::platform::bundles {

namespace {

class clients : public Clients {
 public:
  explicit clients(connection::ConnectionPtr conn)
      : iam_(iamv1::NewClientsFromConnection(conn->channel())),
        ping_(ping::NewClientsFromConnection(conn->channel())),
        conn_(std::move(conn)) {}
  iamv1::Clients& IAM() override { return *iam_; }
  ping::Clients& Ping() override { return *ping_; }
  const connection::ConnectionPtr& Connection() const override { return conn_; }
  Status Close() override {
    iam_.reset();
    ping_.reset();
    conn_.reset();
    return OkStatus();
  }

 private:
  std::unique_ptr<iamv1::Clients> iam_;
  std::unique_ptr<ping::Clients> ping_;
  connection::ConnectionPtr conn_;
};

class oidcClients : public OIDCClients {
 public:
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
  auto target = connection::GRPCOptions(api);
  if (!target.ok()) {
    return WrapText(target.error(), "failed to parse api service address, must be a url: " + target.error().Message());
  }
  auto conn = dial(ctx, api, std::move(credential), options);
  if (!conn.ok()) {
    return WrapText(conn.error(), "NewPlatformClients: failed to connect to the api server " + target->target + ": " +
                                      conn.error().Message());
  }
  return std::unique_ptr<Clients>(std::make_unique<clients>(std::move(*conn)));
}

Result<std::unique_ptr<OIDCClients>> NewOIDCClients(const Context& ctx, std::string_view issuer,
                                                    auth::CredentialsPtr credential) {
  auto target = connection::GRPCOptions(issuer);
  if (!target.ok()) return WrapText(target.error(), "failed to parse issuer URL: " + target.error().Message());
  auto conn = dial(ctx, issuer, std::move(credential), PlatformOptions{});
  if (!conn.ok()) {
    return WrapText(conn.error(), "NewOIDCClients: failed to connect to the OIDC issuer: " + conn.error().Message());
  }
  return std::unique_ptr<OIDCClients>(std::make_unique<oidcClients>(std::move(*conn)));
}

}  // namespace zolva::platform::bundles
