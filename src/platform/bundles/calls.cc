/*
 * Wraps single calls on the issuer and API bundles so that callers deal in plain records instead
 * of generated messages. Each call builds its request, sends it through the bundle's stub, and
 * returns either the error or the few fields callers need. The dial functions supply shared
 * bundles for the issuer and the token service, which the caller passes back in by reference and
 * must keep alive during the call.
 */
#include "platform/bundles/calls.h"

#include "base/warnings.h"
#include "platform/bundles/bundles.h"
#include "platform/bundles/oidc_bundle.h"
#include "platform/call.h"
#include "platform/iam_v1_clients.h"
#include "platform/oidc_clients.h"
#include "platform/ping_clients.h"
#include "zolvane/platform/auth/v1/auth.platform.grpc.pb.h"
#include "zolvane/platform/iam/v1/group.platform.grpc.pb.h"
#include "zolvane/platform/oidc/v1/oidc.platform.grpc.pb.h"
#include "zolvane/platform/ping/v1/ping.platform.grpc.pb.h"

namespace zolva::platform::bundles {

namespace {

namespace authpb = ::zolvane::platform::auth;
namespace iampb = ::zolvane::platform::iam;
namespace pingpb = ::zolvane::platform::ping;

WhoAmI whoAmIFrom(std::shared_ptr<const authpb::WhoAmI> m) {
  WhoAmI who;
  who.Subject = m->subject();
  who.Email = m->email();
  who.Issuer = m->issuer();
  who.Audience.assign(m->audience().begin(), m->audience().end());
  // A timestamp missing from the reply reads as 0 seconds and 0 nanos, protobuf's default, so zero
  // can mean unset.
  who.IssuedAtSeconds = m->issued_at().seconds();
  who.IssuedAtNanos = m->issued_at().nanos();
  who.ExpirySeconds = m->expiry().seconds();
  who.ExpiryNanos = m->expiry().nanos();
  for (const auto& c : m->capabilities()) {
    // HasRole tells an absent role from a role with an empty name, since c.role().name() is empty
    // for both.
    who.Capabilities.push_back(WhoAmI::Capability{c.group().name(), c.has_role(), c.role().name(),
                                                  {c.capabilities().begin(), c.capabilities().end()}});
  }
  // This comes last because the lines above read through m.
  who.Reply = std::move(m);
  return who;
}

// `ping::Clients` still means the namespace, although this function is also named ping: lookup of
// a name before `::` ignores functions. The reply is dropped, and the status is the answer.
Status ping(const Context& ctx, ping::Clients& clients, const connection::ConnectionPtr& conn) {
  pingpb::PingRequest req;
  pingpb::Response resp;
  return connection::Call(ctx, *conn, "/zolvane.platform.ping.PingService/Ping", clients.Ping(),
                          &pingpb::PingService::StubInterface::Ping, req, &resp);
}

}  // namespace

Result<std::shared_ptr<OIDCClients>> DialIssuer(const Context& ctx, std::string_view issuer,
                                                auth::CredentialsPtr credential) {
  ZOLVA_ASSIGN_OR_RETURN(std::unique_ptr<OIDCClients> clients, NewOIDCClients(ctx, issuer, std::move(credential)));
  // The shared pointer fixes its deleter here, where OIDCClients is complete, so a caller with
  // just the forward declaration can let go of it.
  return std::shared_ptr<OIDCClients>(std::move(clients));
}

Result<WhoAmI> Validate(const Context& ctx, OIDCClients& issuer) {
  Result<authpb::WhoAmI> who = CallUnary<authpb::WhoAmI>(
      ctx, RouteOf<authpb::Auth>(issuer.Connection(), "Validate"), google::protobuf::Empty(),
      [&](grpc::ClientContext* call, const google::protobuf::Empty& req, authpb::WhoAmI* resp) {
        return issuer.Auth().Validate(call, req, resp);
      });
  if (!who.ok()) return who.error();
  return whoAmIFrom(std::make_shared<authpb::WhoAmI>(std::move(*who)));
}

Status Register(const Context& ctx, OIDCClients& issuer, const std::string& code, const std::string& identityID) {
  authpb::RegistrationRequest request;
  request.set_code(code);
  request.set_identity_id(identityID);
  authpb::Session session;
  // The session in the reply is dropped; callers learn whether registration succeeded and nothing
  // more.
  return connection::Call(ctx, *issuer.Connection(), "/zolvane.platform.auth.Auth/Register", issuer.Auth(),
                          &authpb::Auth::StubInterface::Register, request, &session);
}

Status DeleteAccount(const Context& ctx, OIDCClients& issuer, const std::string& id) {
  authpb::DeletionRequest request;
  request.set_id(id);
  auto deleted = CallUnary<google::protobuf::Empty>(
      ctx, RouteOf<authpb::Auth>(issuer.Connection(), "Delete"), request,
      [&](grpc::ClientContext* call, const authpb::DeletionRequest& req, google::protobuf::Empty* resp) {
        return issuer.Auth().Delete(call, req, resp);
      });
  if (!deleted.ok()) return deleted.error();
  return OkStatus();
}

Status PingIssuer(const Context& ctx, OIDCClients& issuer) { return ping(ctx, issuer.OIDCPing(), issuer.Connection()); }

Status PingAPI(const Context& ctx, Clients& api) { return ping(ctx, api.Ping(), api.Connection()); }

Status CreateOrganization(const Context& ctx, Clients& api, const std::string& name, const std::string& description) {
  iampb::CreateGroupRequest request;
  request.mutable_group()->set_name(name);
  request.mutable_group()->set_description(description);
  // Received but not returned, so a caller that needs the new group has to look it up.
  iampb::Group created;
  return connection::Call(ctx, *api.Connection(), "/zolvane.platform.iam.Groups/Create", api.IAM().Groups(),
                          &iampb::Groups::StubInterface::Create, request, &created);
}

Result<std::shared_ptr<oidc::Clients>> DialTokenService(const Context& ctx, std::string_view issuer,
                                                        std::string authorization) {
  ZOLVA_ASSIGN_OR_RETURN(std::unique_ptr<oidc::Clients> clients,
                         oidc::NewClients(ctx, issuer, std::move(authorization)));
  // The deleter closes before it deletes, and drops the status because no caller is left to take
  // it. If shared_ptr fails to allocate, it runs this deleter on the released pointer, so the
  // clients do not leak.
  return std::shared_ptr<oidc::Clients>(clients.release(), [](oidc::Clients* c) {
    (void)c->Close();
    delete c;
  });
}

Result<std::string> ExchangeToken(const Context& ctx, oidc::Clients& sts, const TokenExchange& request) {
  ::zolvane::platform::oidc::ExchangeRequest req;
  for (const std::string& aud : request.Audience) req.add_aud(aud);
  // The single scope and the repeated scopes are sent side by side, not merged: Scope `a` with
  // Scopes `b` and `c` fills scope with a and scopes with b, c.
  ZOLVA_DEPRECATED_FIELD(req.set_scope(request.Scope);)
  for (const std::string& scope : request.Scopes) req.add_scopes(scope);
  req.set_identity(request.Identity);
  auto& stub = sts.STS();
  Result<::zolvane::platform::oidc::RawToken> answer = CallUnary<::zolvane::platform::oidc::RawToken>(
      ctx, req, [&](grpc::ClientContext* call, const auto& r, auto* resp) { return stub.Exchange(call, r, resp); });
  if (!answer.ok()) return answer.error();
  return answer->token();
}

}  // namespace zolva::platform::bundles
