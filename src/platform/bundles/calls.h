// What the commands call straight on the first-generation bundles (the
// API's, bundles.h, and the issuer's, oidc_bundle.h), with plain records in
// and out, so that a command file parses no generated code. The bundle
// headers themselves are for the sources below the commands.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "primitives/auth/credentials.h"

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace zolva::platform::oidc {
class Clients;
}  // namespace zolva::platform::oidc

namespace zolva::platform::bundles {

class Clients;
class OIDCClients;

// The issuer's answer to Validate: who the token says the caller is.
struct WhoAmI {
  struct Capability {
    std::string Group;  // the group's name
    bool HasRole = false;
    std::string Role;  // the role's name
    std::vector<std::string> Capabilities;
  };
  std::string Subject, Email, Issuer;
  std::vector<std::string> Audience;
  int64_t IssuedAtSeconds = 0, ExpirySeconds = 0;
  int32_t IssuedAtNanos = 0, ExpiryNanos = 0;
  std::vector<Capability> Capabilities;
  // The reply as received, for printing in the platform's JSON form.
  std::shared_ptr<const google::protobuf::Message> Reply;
};

// NewOIDCClients (oidc_bundle.h) for a file that only hands the bundle to
// the calls here.
Result<std::shared_ptr<OIDCClients>> DialIssuer(const Context& ctx, std::string_view issuer,
                                                auth::CredentialsPtr credential);

// The issuer's Auth service, through the issuer connection's wrapper.
Result<WhoAmI> Validate(const Context& ctx, OIDCClients& issuer);
Status Register(const Context& ctx, OIDCClients& issuer, const std::string& code, const std::string& identityID);
// Deletes the account of the identity `id`.
Status DeleteAccount(const Context& ctx, OIDCClients& issuer, const std::string& id);

// One Ping of the issuer's or the API's ping service.
Status PingIssuer(const Context& ctx, OIDCClients& issuer);
Status PingAPI(const Context& ctx, Clients& api);

// Creates an organization through the first-generation Groups service.
Status CreateOrganization(const Context& ctx, Clients& api, const std::string& name, const std::string& description);

// A token exchange at the issuer's security token service.
struct TokenExchange {
  std::vector<std::string> Audience;
  std::string Scope;
  std::vector<std::string> Scopes;
  std::string Identity;
};

// oidc::NewClients (oidc_clients.h) for a file that only hands the clients
// to ExchangeToken; they are closed when the last holder lets go.
Result<std::shared_ptr<oidc::Clients>> DialTokenService(const Context& ctx, std::string_view issuer,
                                                        std::string authorization);
// One Exchange bound to the context only (no connection wrapper): the raw
// token of the answer.
Result<std::string> ExchangeToken(const Context& ctx, oidc::Clients& sts, const TokenExchange& request);

}  // namespace zolva::platform::bundles
