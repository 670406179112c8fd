// The facade's identity providers: the provider record with its OIDC
// settings and SCIM status, the one-time SCIM token, their JSON forms, and
// the eight provider operations over the v2 IAM IdentityProvidersService.
// The calls that hand back a SCIM token run with call logging switched off.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/context.h"
#include "base/result.h"
#include "base/timefmt.h"
#include "platform/facade/groups.h"

namespace zolvane::platform::iam::v2 {
class IdentityProvider;
}
namespace zolva::platform::iamv2 {
class Clients;
}
namespace zolva::platform::connection {
class Connection;
}

namespace zolva::platform::facade {

struct OIDCConfig {
  std::string Issuer, ClientID;
  std::string ClientSecret;  // sent on writes; never filled from a reply
  std::vector<std::string> AdditionalScopes;
  std::string GroupsClaim;
  std::string CorrelationRule;  // "sub_equals_external_id", "oid_equals_external_id" or empty
  bool PKCEEnabled = false;
  std::string TokenEndpointAuthMethod;  // "basic", "post" or empty
};

struct ScimStatus {
  bool Enabled = false;
  std::string CredentialState;  // "not_issued", "live", "expired", "revoked", "rotating"
  std::string EndpointURL;
  std::optional<Time> TokenExpireTime, PreviousTokenExpireTime;
};

struct ScimToken {
  std::string Token;  // the plaintext bearer; shown once, never logged
  std::string EndpointURL;
  std::optional<Time> ExpireTime;
};

struct IdentityProvider {
  std::string ID, Name, Description, DefaultRole;
  std::optional<OIDCConfig> OIDC;
  std::optional<ScimStatus> Scim;  // absent: not reported
};

void to_json(nlohmann::ordered_json& j, const OIDCConfig& oidc);
void to_json(nlohmann::ordered_json& j, const ScimStatus& scim);
void to_json(nlohmann::ordered_json& j, const ScimToken& token);
void to_json(nlohmann::ordered_json& j, const IdentityProvider& provider);

struct CreateIdentityProviderRequest {
  std::string Parent, Name, Description, DefaultRole;
  std::optional<OIDCConfig> OIDC;
};

struct IdentityProviderListOptions {
  std::string ID;  // one provider; the other members are then ignored
  std::optional<UIDPFilter> UIDP;
  std::string Name;
};

class IdentityProvidersClient {
 public:
  virtual ~IdentityProvidersClient() = default;
  virtual Result<IdentityProvider> CreateIdentityProvider(const Context& ctx,
                                                          const CreateIdentityProviderRequest* request) = 0;
  virtual Status DeleteIdentityProvider(const Context& ctx, const std::string& uidp) = 0;
  virtual Result<ScimToken> GenerateScimToken(const Context& ctx, const std::string& uidp,
                                              const std::optional<Time>& expiry, bool neverExpires) = 0;
  virtual Result<std::vector<IdentityProvider>> ListIdentityProviders(const Context& ctx,
                                                                      const IdentityProviderListOptions* options) = 0;
  virtual Result<ScimToken> RegenerateScimToken(const Context& ctx, const std::string& uidp,
                                                const std::optional<std::chrono::nanoseconds>& overlap,
                                                const std::optional<Time>& expiry, bool neverExpires) = 0;
  virtual Status RevokeScimToken(const Context& ctx, const std::string& uidp) = 0;
  virtual Status SetScimEnabled(const Context& ctx, const std::string& uidp, bool enabled) = 0;
  // An empty mask sends none.
  virtual Result<IdentityProvider> UpdateIdentityProvider(const Context& ctx, const IdentityProvider* provider,
                                                          const std::vector<std::string>& mask) = 0;
};

std::unique_ptr<IdentityProvidersClient> NewIdentityProvidersClient(
    iamv2::Clients& iam, int pageSize, std::shared_ptr<const connection::Connection> conn = nullptr);
// The provider operations of the facade's v2 bundle, keeping the facade alive.
std::shared_ptr<IdentityProvidersClient> FacadeIdentityProviders(std::shared_ptr<Clients> facade);

// The conversions; a reply's client secret, times and SCIM etag are dropped.
Result<::zolvane::platform::iam::v2::IdentityProvider> IdentityProviderToV2(const std::string& uid,
                                                                           const std::string& name,
                                                                           const std::string& description,
                                                                           const std::string& defaultRole,
                                                                           const std::optional<OIDCConfig>& oidc);
std::optional<IdentityProvider> IdentityProviderFromV2(const ::zolvane::platform::iam::v2::IdentityProvider* message);

}  // namespace zolva::platform::facade
