/*
 * Manages identity providers and their SCIM tokens over the v2 IAM API and writes the resulting
 * records as JSON. iamIdentityProviders does the remote work: it builds a message with
 * IdentityProviderToV2, sends it through CallMethod and reads the reply with
 * IdentityProviderFromV2. facadeIdentityProviders offers the same interface over a shared facade
 * and gets the real client through client() at each operation. Regenerating a token and switching
 * SCIM on or off first read the provider, because the change request carries the etag from that
 * read. Create and update also compare the reply with the correlation rule asked for, so a rule
 * the server dropped becomes an error.
 */
#include "platform/facade/identity_providers.h"

#include <google/protobuf/timestamp.pb.h>
#include <grpcpp/client_context.h>

#include "base/gotext.h"
#include "base/json.h"
#include "base/rpc_status.h"
#include "platform/call.h"
#include "platform/facade/internal/time_convert.h"
#include "platform/facade/internal/uidp_convert.h"
#include "platform/facade/internal/v2call.h"
#include "platform/iamv2/clients.h"
#include "zolvane/platform/iam/v2/identity_providers.grpc.pb.h"

namespace zolva::platform::facade {

namespace {

namespace v2 = ::zolvane::platform::iam::v2;
using IdentityProvidersStub = v2::IdentityProvidersService::StubInterface;
using OIDC = v2::IdentityProvider::OIDC;
using SCIM = v2::IdentityProvider::SCIM;

// These spellings are accepted as input, returned in records and compared by ruleApplied, so all
// three uses must share the constants.
constexpr char kSubEquals[] = "sub_equals_external_id";
constexpr char kOidEquals[] = "oid_equals_external_id";

// An empty rule leaves the choice to the server. Anything else must match exactly: "sub" is
// refused here, with both accepted names in the error, before a request is made.
Result<OIDC::CorrelationRule> correlationRuleToV2(const std::string& rule) {
  if (rule.empty()) return OIDC::CORRELATION_RULE_UNSPECIFIED;
  if (rule == kSubEquals) return OIDC::CORRELATION_RULE_SUB_EQUALS_EXTERNAL_ID;
  if (rule == kOidEquals) return OIDC::CORRELATION_RULE_OID_EQUALS_EXTERNAL_ID;
  return Errorf("unknown correlation rule {}: must be one of {}, {}", gotext::Quote(rule), kSubEquals, kOidEquals);
}

// Takes a plain int so that a number this build does not know still has a defined result: it reads
// as "", the same as unspecified.
std::string correlationRuleText(int rule) {
  switch (rule) {
    case OIDC::CORRELATION_RULE_SUB_EQUALS_EXTERNAL_ID: return kSubEquals;
    case OIDC::CORRELATION_RULE_OID_EQUALS_EXTERNAL_ID: return kOidEquals;
    default: return "";
  }
}

// Works like correlationRuleToV2, with "" meaning unspecified. The match is case-sensitive, so
// "Basic" is an error.
Result<OIDC::TokenEndpointAuthMethod> tokenEndpointAuthMethodToV2(const std::string& method) {
  if (method.empty()) return OIDC::TOKEN_ENDPOINT_AUTH_METHOD_UNSPECIFIED;
  if (method == "basic") return OIDC::TOKEN_ENDPOINT_AUTH_METHOD_CLIENT_SECRET_BASIC;
  if (method == "post") return OIDC::TOKEN_ENDPOINT_AUTH_METHOD_CLIENT_SECRET_POST;
  return Errorf("unknown token endpoint auth method {}: must be one of {}, {}", gotext::Quote(method), "basic",
                "post");
}

std::string tokenEndpointAuthMethodText(int method) {
  switch (method) {
    case OIDC::TOKEN_ENDPOINT_AUTH_METHOD_CLIENT_SECRET_BASIC: return "basic";
    case OIDC::TOKEN_ENDPOINT_AUTH_METHOD_CLIENT_SECRET_POST: return "post";
    default: return "";
  }
}

// IdentityProviderFromV2 has already ruled out the unspecified state when it calls this, so ""
// there means a state this build has no name for, and the JSON then leaves credential_state out.
std::string credentialStateText(int state) {
  switch (state) {
    case SCIM::CREDENTIAL_STATE_NOT_ISSUED: return "not_issued";
    case SCIM::CREDENTIAL_STATE_LIVE: return "live";
    case SCIM::CREDENTIAL_STATE_EXPIRED: return "expired";
    case SCIM::CREDENTIAL_STATE_REVOKED: return "revoked";
    case SCIM::CREDENTIAL_STATE_ROTATING: return "rotating";
    default: return "";
  }
}

// Keeps an absent time apart from a present one, since the getter of an absent field would give
// the 1970 epoch.
std::optional<Time> presentTime(bool present, const google::protobuf::Timestamp& t) {
  if (!present) return std::nullopt;
  return timeFromProto(t);
}

// The server reports its default rule as unspecified, so asking for the
// default and reading back nothing is a match.
bool ruleApplied(const std::string& requested, const std::optional<IdentityProvider>& reply) {
  // A reply without an OIDC part counts as an empty rule. Asking for sub_equals_external_id and
  // getting "" passes, while asking for oid_equals_external_id and getting "" fails, as that rule
  // is not the default.
  std::string got = reply && reply->OIDC ? reply->OIDC->CorrelationRule : "";
  return got == requested || (requested == kSubEquals && got.empty());
}

template <class Reply>
ScimToken scimTokenFromV2(const Reply& reply) {
  return ScimToken{reply.token(), reply.endpoint_url(), presentTime(reply.has_expire_time(), reply.expire_time())};
}

// An absent time leaves the key out instead of writing null. The offset is cleared on a copy, so
// the text comes out in UTC and the record keeps its own offset.
void putTime(nlohmann::ordered_json& j, const char* key, const std::optional<Time>& t) {
  if (!t) return;
  Time utc = *t;
  utc.offset_seconds = 0;
  j[key] = FormatRFC3339Nano(utc);
}

class iamIdentityProviders final : public IdentityProvidersClient {
 public:
  // A page size of zero or less becomes 1000, so 0 and -5 both ask for 1000 while 50 stays 50.
  iamIdentityProviders(iamv2::Clients& iam, int pageSize, connection::ConnectionPtr conn)
      : iam_(iam), pageSize_(pageSize > 0 ? pageSize : 1000), conn_(std::move(conn)) {}

  Result<IdentityProvider> CreateIdentityProvider(const Context& ctx,
                                                  const CreateIdentityProviderRequest* request) override {
    if (!request) return NewError("identity provider is required");
    // The request has no ID, so the uid goes out empty. An unknown rule or auth method in the OIDC
    // part ends the call here, before a provider exists.
    ZOLVA_ASSIGN_OR_RETURN(v2::IdentityProvider message,
                           IdentityProviderToV2("", request->Name, request->Description, request->DefaultRole,
                                                request->OIDC));
    v2::CreateIdentityProviderRequest req;
    req.set_parent(request->Parent);
    *req.mutable_identity_provider() = std::move(message);
    ZOLVA_ASSIGN_OR_RETURN(v2::IdentityProvider made,
                           call<v2::IdentityProvider>(ctx, "CreateIdentityProvider", &IdentityProvidersStub::CreateIdentityProvider,
                                                      req));
    // The conversion gives nullopt only for a null pointer, so the record can be dereferenced
    // below without a check.
    std::optional<IdentityProvider> created = IdentityProviderFromV2(&made);
    std::string rule = request->OIDC ? request->OIDC->CorrelationRule : "";
    // The provider already exists when this check fails and is not removed here. The error
    // therefore carries its ID, which the caller needs to delete it before trying again. A request
    // without a rule skips the check.
    if (!rule.empty() && !ruleApplied(rule, created)) {
      return Errorf("identity provider {} was created, but the server did not apply correlation rule {} (it may "
                    "predate the field); delete the identity provider and retry against a newer API",
                    created->ID, gotext::Quote(rule));
    }
    return *created;
  }

  Status DeleteIdentityProvider(const Context& ctx, const std::string& uidp) override {
    v2::DeleteIdentityProviderRequest req;
    req.set_uid(uidp);
    auto done = call<google::protobuf::Empty>(ctx, "DeleteIdentityProvider", &IdentityProvidersStub::DeleteIdentityProvider, req);
    if (!done.ok()) return done.error();
    return OkStatus();
  }

  Result<ScimToken> GenerateScimToken(const Context& ctx, const std::string& uidp, const std::optional<Time>& expiry,
                                      bool neverExpires) override {
    v2::GenerateScimTokenRequest req;
    req.set_identity_provider_uid(uidp);
    // The flag and the expiry are both forwarded as given; no combination of them is rejected on
    // this side.
    req.set_never_expires(neverExpires);
    if (expiry) timeToProto(*expiry, req.mutable_expire_time());
    // The reply holds the token itself, so this call runs on a context with gRPC logging disabled.
    // Keep that wrapper on any call that returns a token.
    ZOLVA_ASSIGN_OR_RETURN(v2::GenerateScimTokenResponse reply,
                           call<v2::GenerateScimTokenResponse>(connection::WithDisableGRPCLogging(ctx),
                                                               "GenerateScimToken", &IdentityProvidersStub::GenerateScimToken, req));
    return scimTokenFromV2(reply);
  }

  Result<std::vector<IdentityProvider>> ListIdentityProviders(const Context& ctx,
                                                              const IdentityProviderListOptions* options) override {
    IdentityProviderListOptions none;
    const IdentityProviderListOptions& o = options ? *options : none;
    // With an ID set, the name and UIDP filters are ignored and the result is exactly one provider
    // or the Get call's error.
    if (!o.ID.empty()) {
      ZOLVA_ASSIGN_OR_RETURN(v2::IdentityProvider got, get(ctx, o.ID));
      return std::vector<IdentityProvider>{*IdentityProviderFromV2(&got)};
    }
    v2::ListIdentityProvidersRequest req;
    if (o.UIDP) FillUIDPFilter(*o.UIDP, *req.mutable_uidp());
    req.set_name(o.Name);
    req.set_page_size(pageSize_);
    // The bundle's own helper fetches the listing, so this is the one remote call in the class
    // that does not pass through call() and conn_.
    ZOLVA_ASSIGN_OR_RETURN(std::vector<v2::IdentityProvider> listed, iam_.ListIdentityProvidersAll(ctx, &req));
    std::vector<IdentityProvider> providers;
    providers.reserve(listed.size());
    for (const v2::IdentityProvider& m : listed) providers.push_back(*IdentityProviderFromV2(&m));
    return providers;
  }

  Result<ScimToken> RegenerateScimToken(const Context& ctx, const std::string& uidp,
                                        const std::optional<std::chrono::nanoseconds>& overlap,
                                        const std::optional<Time>& expiry, bool neverExpires) override {
    // The read supplies the etag, which lets the server tell whether the provider changed in
    // between. If the read fails, no new token is asked for.
    ZOLVA_ASSIGN_OR_RETURN(v2::IdentityProvider current, get(ctx, uidp));
    v2::RegenerateScimTokenRequest req;
    req.set_identity_provider_uid(uidp);
    // A provider without a SCIM part is not refused here, unlike in SetScimEnabled; the request
    // goes out with an empty etag and the server decides.
    req.set_etag(current.has_scim() ? current.scim().etag() : "");
    req.set_never_expires(neverExpires);
    // Splits nanoseconds into a protobuf Duration: 90500000000 becomes 90 seconds and 500000000
    // nanos. Division truncates toward zero, so a negative overlap gives both parts the same sign,
    // as Duration requires. A zero overlap is still sent as a present zero, which differs from
    // leaving it out.
    if (overlap) {
      req.mutable_overlap()->set_seconds(overlap->count() / 1000000000);
      req.mutable_overlap()->set_nanos(static_cast<int32_t>(overlap->count() % 1000000000));
    }
    if (expiry) timeToProto(*expiry, req.mutable_expire_time());
    ZOLVA_ASSIGN_OR_RETURN(v2::RegenerateScimTokenResponse reply,
                           call<v2::RegenerateScimTokenResponse>(connection::WithDisableGRPCLogging(ctx),
                                                                 "RegenerateScimToken", &IdentityProvidersStub::RegenerateScimToken,
                                                                 req));
    return scimTokenFromV2(reply);
  }

  // Only the uid is sent and no token comes back, so this call needs neither the etag read nor the
  // logging switch.
  Status RevokeScimToken(const Context& ctx, const std::string& uidp) override {
    v2::RevokeScimTokenRequest req;
    req.set_identity_provider_uid(uidp);
    auto done = call<v2::RevokeScimTokenResponse>(ctx, "RevokeScimToken", &IdentityProvidersStub::RevokeScimToken, req);
    if (!done.ok()) return done.error();
    return OkStatus();
  }

  Status SetScimEnabled(const Context& ctx, const std::string& uidp, bool enabled) override {
    ZOLVA_ASSIGN_OR_RETURN(v2::IdentityProvider current, get(ctx, uidp));
    // A missing SCIM part means its status is unknown, not that SCIM is off, so it gets the
    // retryable code Unavailable.
    if (!current.has_scim()) {
      return NewRpcError(RpcStatus{rpccode::kUnavailable,
                                   fmt::format("the SCIM status of identity provider {} could not be read; retry, or "
                                               "check that SCIM is available in this environment",
                                               uidp)});
    }
    // This state is known and retrying will not change it, hence FailedPrecondition and the
    // command that issues the first token. Other states, expired and revoked included, go on to
    // the server.
    if (current.scim().credential_state() == SCIM::CREDENTIAL_STATE_NOT_ISSUED) {
      return NewRpcError(RpcStatus{
          rpccode::kFailedPrecondition,
          fmt::format("identity provider {} has no SCIM configuration yet; run `zolva iam identity-providers scim "
                      "token generate {}` first",
                      uidp, uidp)});
    }
    v2::SetScimEnabledRequest req;
    req.set_identity_provider_uid(uidp);
    req.set_enabled(enabled);
    // Must come from the same read that passed the checks above, so that the request is tied to
    // the state they looked at.
    req.set_etag(current.scim().etag());
    auto done = call<v2::SetScimEnabledResponse>(ctx, "SetScimEnabled", &IdentityProvidersStub::SetScimEnabled, req);
    if (!done.ok()) return done.error();
    return OkStatus();
  }

  Result<IdentityProvider> UpdateIdentityProvider(const Context& ctx, const IdentityProvider* provider,
                                                  const std::vector<std::string>& mask) override {
    if (!provider) return NewError("identity provider is required");
    // Only the ID, name, description, default role and OIDC part are sent; the record's Scim
    // status is ignored, as SCIM has its own calls.
    ZOLVA_ASSIGN_OR_RETURN(v2::IdentityProvider message,
                           IdentityProviderToV2(provider->ID, provider->Name, provider->Description,
                                                provider->DefaultRole, provider->OIDC));
    v2::UpdateIdentityProviderRequest req;
    *req.mutable_identity_provider() = std::move(message);
    // With an empty mask the loop never touches the field, so the request carries no mask at all.
    for (const std::string& path : mask) req.mutable_update_mask()->add_paths(path);
    ZOLVA_ASSIGN_OR_RETURN(v2::IdentityProvider updated,
                           call<v2::IdentityProvider>(ctx, "UpdateIdentityProvider", &IdentityProvidersStub::UpdateIdentityProvider,
                                                      req));
    std::optional<IdentityProvider> record = IdentityProviderFromV2(&updated);
    std::string rule = provider->OIDC ? provider->OIDC->CorrelationRule : "";
    // The update has already been made when this fails, so the error reports a rule missing from
    // the reply and not a change that was undone.
    if (!rule.empty() && !ruleApplied(rule, record)) {
      return Errorf("identity provider {} was updated, but the server did not echo correlation rule {} (it may "
                    "predate the field)",
                    record->ID, gotext::Quote(rule));
    }
    return *record;
  }

 private:
  // Returns the raw message rather than the record, because callers need the SCIM etag, which the
  // record does not carry.
  Result<v2::IdentityProvider> get(const Context& ctx, const std::string& uidp) {
    v2::GetIdentityProviderRequest req;
    req.set_uid(uidp);
    return call<v2::IdentityProvider>(ctx, "GetIdentityProvider", &IdentityProvidersStub::GetIdentityProvider, req);
  }

  template <class Resp, class Req>
  Result<Resp> call(const Context& ctx, const char* method,
                    grpc::Status (IdentityProvidersStub::*fn)(grpc::ClientContext*, const Req&, Resp*), const Req& req) {
    return CallMethod<v2::IdentityProvidersService, Resp>(ctx, conn_, iam_.IdentityProvidersService(), method, fn, req);
  }

  // Not owned; the bundle must outlive this client.
  iamv2::Clients& iam_;
  int pageSize_;
  connection::ConnectionPtr conn_;
};

// Holds the facade by shared_ptr, so the facade lives at least as long as this object. Each
// operation fetches the client first and returns that step's error without calling further.
class facadeIdentityProviders final : public IdentityProvidersClient {
 public:
  explicit facadeIdentityProviders(std::shared_ptr<Clients> facade) : facade_(std::move(facade)) {}
  Result<IdentityProvider> CreateIdentityProvider(const Context& ctx,
                                                  const CreateIdentityProviderRequest* r) override {
    ZOLVA_ASSIGN_OR_RETURN(IdentityProvidersClient * c, client());
    return c->CreateIdentityProvider(ctx, r);
  }
  Status DeleteIdentityProvider(const Context& ctx, const std::string& uidp) override {
    ZOLVA_ASSIGN_OR_RETURN(IdentityProvidersClient * c, client());
    return c->DeleteIdentityProvider(ctx, uidp);
  }
  Result<ScimToken> GenerateScimToken(const Context& ctx, const std::string& uidp, const std::optional<Time>& expiry,
                                      bool never) override {
    ZOLVA_ASSIGN_OR_RETURN(IdentityProvidersClient * c, client());
    return c->GenerateScimToken(ctx, uidp, expiry, never);
  }
  Result<std::vector<IdentityProvider>> ListIdentityProviders(const Context& ctx,
                                                              const IdentityProviderListOptions* o) override {
    ZOLVA_ASSIGN_OR_RETURN(IdentityProvidersClient * c, client());
    return c->ListIdentityProviders(ctx, o);
  }
  Result<ScimToken> RegenerateScimToken(const Context& ctx, const std::string& uidp,
                                        const std::optional<std::chrono::nanoseconds>& overlap,
                                        const std::optional<Time>& expiry, bool never) override {
    ZOLVA_ASSIGN_OR_RETURN(IdentityProvidersClient * c, client());
    return c->RegenerateScimToken(ctx, uidp, overlap, expiry, never);
  }
  Status RevokeScimToken(const Context& ctx, const std::string& uidp) override {
    ZOLVA_ASSIGN_OR_RETURN(IdentityProvidersClient * c, client());
    return c->RevokeScimToken(ctx, uidp);
  }
  Status SetScimEnabled(const Context& ctx, const std::string& uidp, bool enabled) override {
    ZOLVA_ASSIGN_OR_RETURN(IdentityProvidersClient * c, client());
    return c->SetScimEnabled(ctx, uidp, enabled);
  }
  Result<IdentityProvider> UpdateIdentityProvider(const Context& ctx, const IdentityProvider* p,
                                                  const std::vector<std::string>& mask) override {
    ZOLVA_ASSIGN_OR_RETURN(IdentityProvidersClient * c, client());
    return c->UpdateIdentityProvider(ctx, p, mask);
  }

 private:
  // Passes the factory function and the slot to builtOnce, so the operations share the one client
  // kept in built_.
  Result<IdentityProvidersClient*> client() { return builtOnce(facade_, built_, NewIdentityProvidersClient); }
  std::shared_ptr<Clients> facade_;
  // Declared after facade_ so that it is destroyed first: the built client holds a plain reference
  // to an IAM bundle and should not outlast the facade.
  std::unique_ptr<IdentityProvidersClient> built_;
};

}  // namespace

Result<v2::IdentityProvider> IdentityProviderToV2(const std::string& uid, const std::string& name,
                                                 const std::string& description, const std::string& defaultRole,
                                                 const std::optional<OIDCConfig>& oidc) {
  v2::IdentityProvider m;
  m.set_uid(uid);
  m.set_name(name);
  m.set_description(description);
  m.set_default_role(defaultRole);
  // Without an OIDC part the message's configuration stays unset, which is different from an OIDC
  // part whose fields are all empty.
  if (!oidc) return m;
  // Both names are parsed before any OIDC field is set. When both are wrong, only the correlation
  // rule is reported, as it is checked first.
  ZOLVA_ASSIGN_OR_RETURN(OIDC::CorrelationRule rule, correlationRuleToV2(oidc->CorrelationRule));
  ZOLVA_ASSIGN_OR_RETURN(OIDC::TokenEndpointAuthMethod method,
                         tokenEndpointAuthMethodToV2(oidc->TokenEndpointAuthMethod));
  OIDC* out = m.mutable_oidc();
  out->set_issuer(oidc->Issuer);
  out->set_client_id(oidc->ClientID);
  out->set_client_secret(oidc->ClientSecret);
  for (const std::string& scope : oidc->AdditionalScopes) out->add_additional_scopes(scope);
  out->set_groups_claim(oidc->GroupsClaim);
  out->set_correlation_rule(rule);
  out->set_pkce_enabled(oidc->PKCEEnabled);
  out->set_token_endpoint_auth_method(method);
  return m;
}

// Null in gives nullopt out; any message, even an empty one, gives a record. Callers that pass the
// address of a local message rely on this when they dereference the result.
std::optional<IdentityProvider> IdentityProviderFromV2(const v2::IdentityProvider* m) {
  if (!m) return std::nullopt;
  IdentityProvider p;
  p.ID = m->uid();
  p.Name = m->name();
  p.Description = m->description();
  p.DefaultRole = m->default_role();
  if (m->configuration_case() == v2::IdentityProvider::kOidc) {
    const OIDC& o = m->oidc();
    // The client secret is not read from the message, so a record obtained here and passed back to
    // UpdateIdentityProvider does not carry the stored secret.
    OIDCConfig c;
    c.Issuer = o.issuer();
    c.ClientID = o.client_id();
    c.AdditionalScopes.assign(o.additional_scopes().begin(), o.additional_scopes().end());
    c.GroupsClaim = o.groups_claim();
    c.CorrelationRule = correlationRuleText(o.correlation_rule());
    c.PKCEEnabled = o.pkce_enabled();
    c.TokenEndpointAuthMethod = tokenEndpointAuthMethodText(o.token_endpoint_auth_method());
    p.OIDC = std::move(c);
  }
  // A SCIM part whose state is unspecified is treated as no status, so the record's Scim stays
  // empty. SetScimEnabled tests the raw message instead and does not make this distinction.
  if (m->has_scim() && m->scim().credential_state() != SCIM::CREDENTIAL_STATE_UNSPECIFIED) {
    const SCIM& s = m->scim();
    ScimStatus status;
    status.Enabled = s.enabled();
    status.CredentialState = credentialStateText(s.credential_state());
    status.EndpointURL = s.endpoint_url();
    status.TokenExpireTime = presentTime(s.has_token_expire_time(), s.token_expire_time());
    status.PreviousTokenExpireTime = presentTime(s.has_previous_token_expire_time(), s.previous_token_expire_time());
    p.Scim = std::move(status);
  }
  return p;
}

// The JSON library finds the to_json overloads by argument type, so they must stay in the
// namespace of the types they write. ordered_json keeps insertion order, which makes the order of
// these statements the order of the output.
void to_json(nlohmann::ordered_json& j, const OIDCConfig& o) {
  j = nlohmann::ordered_json::object();
  auto put = [&j](const char* key, const std::string& v) {
    if (!v.empty()) j[key] = v;
  };
  put("issuer", o.Issuer);
  put("client_id", o.ClientID);
  // The secret is written in plain text when the record holds one, so a config filled in by a
  // caller should not be dumped to a log.
  put("client_secret", o.ClientSecret);
  if (!o.AdditionalScopes.empty()) j["additional_scopes"] = o.AdditionalScopes;
  put("groups_claim", o.GroupsClaim);
  put("correlation_rule", o.CorrelationRule);
  // False is left out like an empty string, so a missing pkce_enabled reads as off.
  if (o.PKCEEnabled) j["pkce_enabled"] = true;
  put("token_endpoint_auth_method", o.TokenEndpointAuthMethod);
}

void to_json(nlohmann::ordered_json& j, const ScimStatus& s) {
  j = nlohmann::ordered_json::object();
  // Written even when false, so a reader can tell disabled SCIM from a provider with no scim
  // member.
  j["enabled"] = s.Enabled;
  if (!s.CredentialState.empty()) j["credential_state"] = s.CredentialState;
  if (!s.EndpointURL.empty()) j["endpoint_url"] = s.EndpointURL;
  putTime(j, "token_expire_time", s.TokenExpireTime);
  putTime(j, "previous_token_expire_time", s.PreviousTokenExpireTime);
}

// The output contains the usable token, which is written even when empty; the endpoint and expiry
// appear only when known.
void to_json(nlohmann::ordered_json& j, const ScimToken& t) {
  j = nlohmann::ordered_json::object();
  j["token"] = t.Token;
  if (!t.EndpointURL.empty()) j["endpoint_url"] = t.EndpointURL;
  putTime(j, "expire_time", t.ExpireTime);
}

// The ID and name are always present and the rest only when set. The oidc and scim assignments go
// through the overloads above, and the optionals are dereferenced only after the check.
void to_json(nlohmann::ordered_json& j, const IdentityProvider& p) {
  j = nlohmann::ordered_json::object();
  j["id"] = p.ID;
  j["name"] = p.Name;
  if (!p.Description.empty()) j["description"] = p.Description;
  if (!p.DefaultRole.empty()) j["default_role"] = p.DefaultRole;
  if (p.OIDC) j["oidc"] = *p.OIDC;
  if (p.Scim) j["scim"] = *p.Scim;
}

std::unique_ptr<IdentityProvidersClient> NewIdentityProvidersClient(iamv2::Clients& iam, int pageSize,
                                                                    std::shared_ptr<const connection::Connection> conn) {
  return std::make_unique<iamIdentityProviders>(iam, pageSize, std::move(conn));
}

// Building is left to the first operation, so this cannot report a missing IAM client; that error
// comes from the operation itself.
std::shared_ptr<IdentityProvidersClient> FacadeIdentityProviders(std::shared_ptr<Clients> facade) {
  return std::make_shared<facadeIdentityProviders>(std::move(facade));
}

}  // namespace zolva::platform::facade
