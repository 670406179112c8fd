// The flags of `iam identity-providers create` and `update`, their checks
// and the normalising of scopes, correlation rule and auth method.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "base/result.h"
#include "commands/options/options.h"

namespace zolva::options {

inline constexpr char kSubEqualsExternalID[] = "sub_equals_external_id";
inline constexpr char kOidEqualsExternalID[] = "oid_equals_external_id";
// The --oidc-client-secret value that reads the secret from standard input.
inline constexpr char kSecretFromStdin[] = "-";

// The values of --oidc-additional-scopes split at commas, double quotes and
// white space, empty pieces dropped.
std::vector<std::string> normalizeScopes(const std::vector<std::string>& values);
// Lower-cased: "", "basic" or "post", else an error naming what was typed.
Result<std::string> normalizeTokenEndpointAuthMethod(const std::string& method);

struct CreateIdentityProviderOptions {
  InteractiveOptions Interactive;
  GroupOption Group;
  std::string Name, Description, DefaultRole;
  std::string ConfigurationType = "OIDC";
  std::string OIDCIssuer, OIDCClientID, OIDCClientSecret;
  std::vector<std::string> OIDCAdditionalScopes;
  std::string OIDCGroupsClaim, OIDCCorrelationRule;
  bool OIDCPKCEEnabled = false;
  std::string OIDCTokenEndpointAuthMethod;

  void AddFlags(cli::Command& cmd);
  // The configured default location, the secret from `in` when asked for.
  Status Complete(cli::Command& cmd, std::istream& in);
  // The first failing rule, in order; normalises scopes, rule and method.
  Status Validate();
};

struct UpdateIdentityProviderOptions {
  InteractiveOptions Interactive;
  std::string Name, Description, DefaultRole;
  std::string ConfigurationType = "OIDC";
  std::string OIDCIssuer, OIDCClientID, OIDCClientSecret;
  std::vector<std::string> OIDCAdditionalScopes;
  std::string OIDCGroupsClaim;
  bool OIDCPKCEEnabled = false;
  std::string OIDCTokenEndpointAuthMethod;
  bool HasDescription = false, HasDefaultRole = false, HasOIDCAdditionalScopes = false, HasOIDCGroupsClaim = false,
       HasOIDCPKCEEnabled = false, HasOIDCTokenEndpointAuthMethod = false;

  void AddFlags(cli::Command& cmd);
  Status Complete(cli::Command& cmd, std::istream& in);
  Status Validate();
};

// One line of `in` without its line break; nothing at all, or an empty
// line, is an error (the secret flag asked for a value).
Result<std::string> readSecretLine(std::istream& in);

}  // namespace zolva::options
