/*
 * Binds the flags of the identity provider create and update commands to option structs, then
 * turns what was typed into checked, normalised values. Control runs in three steps: AddFlags ties
 * flags to fields, Complete runs once the command line is parsed and may swap a "-" secret for a
 * line of input, and Validate checks the result. Validate has to come last, because it tests the
 * secret that Complete may have replaced and, for update, the Has fields that Complete sets. Both
 * commands share the flag helpers and the checks on type and auth method, while the correlation
 * rule belongs to create alone.
 */
#include "commands/options/identity_providers.h"

#include <istream>

#include <fmt/format.h>

#include "base/gotext.h"
#include "cli/command.h"
#include "commands/root.h"

namespace zolva::options {

namespace {

constexpr char kClientSecretHelp[] =
    "client secret for OIDC type identity provider; \"-\" reads it from standard input (one line), which keeps it "
    "out of process listings and shell history";
constexpr char kGroupsClaimHelp[] =
    "OIDC token claim carrying group memberships, used for group-to-role mappings (empty disables group mapping). "
    "Manage the mappings with 'zolva iam identity-providers group-mappings'.";
constexpr char kPKCEHelp[] =
    "Include a PKCE challenge during authorization code exchange. Upstream IDP must be configured to respond.";

// The flags create and update share, in their order; the secret is marked
// so the flag log shows it redacted.
template <class Opts>
void addSharedFlags(cli::Command& cmd, Opts& o, const char* defaultRoleHelp) {
  // Opts needs only fields with these names, so the two option structs share this code without a
  // common base.
  auto& f = cmd.LocalFlags();
  f.StringVar(&o.Name, "name", "", "", "Name of identity provider");
  f.StringVar(&o.Description, "description", "", "", "Description of identity provider");
  f.StringVar(&o.DefaultRole, "default-role", "", "", defaultRoleHelp);
  // Update gets the "OIDC" default too, so its type check passes when the flag is left out.
  f.StringVar(&o.ConfigurationType, "configuration-type", "", "OIDC",
              "Type of identity provider. Only OIDC supported currently");
  f.StringVar(&o.OIDCIssuer, "oidc-issuer", "", "", "Issuer URL for OIDC type identity provider");
  f.StringVar(&o.OIDCClientID, "oidc-client-id", "", "", "client id for OIDC type identity provider");
  f.StringVar(&o.OIDCClientSecret, "oidc-client-secret", "", "", kClientSecretHelp)
      .annotations[commands::kSensitiveAnnotation] = {"true"};
  f.StringArrayVar(&o.OIDCAdditionalScopes, "oidc-additional-scopes", "", {},
                   "additional scopes to request for OIDC type identity provider");
  f.StringVar(&o.OIDCGroupsClaim, "oidc-groups-claim", "", "", kGroupsClaimHelp);
}

// Kept apart from addSharedFlags because create registers its correlation rule flag between the
// two groups.
void addTrailingFlags(cli::Command& cmd, bool* pkce, std::string* method) {
  auto& f = cmd.LocalFlags();
  f.BoolVar(pkce, "oidc-pkce-enabled", "", false, kPKCEHelp);
  f.StringVar(method, "oidc-token-endpoint-auth-method", "", "",
              "How the client secret is presented at the token endpoint: basic or post. Empty selects the method "
              "the IDP advertises in discovery. Set it when the IDP endpoint advertises one method but the specific "
              "app registration expects the other.");
}

// Only a value of exactly "-" touches the stream; any other secret, empty included, returns at
// once, so the command does not wait for input nobody asked it to read.
Status secretFromStdin(std::string& secret, std::istream& in) {
  if (secret != kSecretFromStdin) return OkStatus();
  ZOLVA_ASSIGN_OR_RETURN(secret, readSecretLine(in));
  return OkStatus();
}

// Case is ignored, so "oidc" and "Oidc" both pass, but the field keeps the spelling typed. An
// empty type is an error.
Status checkConfigurationType(const std::string& type) {
  if (gotext::ToLower(type) == "oidc") return OkStatus();
  return Errorf("identity provider configuration type {} not supported", gotext::Quote(type));
}

// Every separator is ASCII, so testing byte by byte cannot cut a multi-byte UTF-8 character in
// two.
bool isSplitRune(char c) { return c == ',' || c == '"' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

// Order and duplicates are kept: {"openid, profile", "email"} gives openid, profile, email.
// Running it again on its own result changes nothing.
std::vector<std::string> normalizeScopes(const std::vector<std::string>& values) {
  std::vector<std::string> scopes;
  for (const std::string& value : values) {
    std::string piece;
    for (char c : value) {
      if (!isSplitRune(c)) {
        piece += c;
        continue;
      }
      if (!piece.empty()) scopes.push_back(std::move(piece));
      // A moved-from string has unspecified content, so it must be cleared before the next piece
      // is collected.
      piece.clear();
    }
    // The last piece has no separator after it and is added here.
    if (!piece.empty()) scopes.push_back(std::move(piece));
  }
  return scopes;
}

Result<std::string> normalizeTokenEndpointAuthMethod(const std::string& method) {
  std::string lower = gotext::ToLower(method);
  if (lower.empty() || lower == "basic" || lower == "post") return lower;
  return Errorf("oidc-token-endpoint-auth-method {} not supported: must be {} or {}", gotext::Quote(method), "basic",
                "post");
}

Result<std::string> readSecretLine(std::istream& in) {
  std::string line;
  // A last line without a newline is still accepted, since getline then sets only the end-of-file
  // state. This branch catches input that ends before any character.
  if (!std::getline(in, line) && line.empty()) {
    return NewError("--oidc-client-secret=- found nothing to read on standard input");
  }
  // Input with CRLF line ends leaves a "\r" that would otherwise become part of the secret. A line
  // of just "\r\n" turns empty here, which is why the empty test comes after. Other white space is
  // kept.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty()) return NewError("--oidc-client-secret=- read an empty line from standard input");
  return line;
}

// ---- create

void CreateIdentityProviderOptions::AddFlags(cli::Command& cmd) {
  Interactive.AddFlags(cmd);
  Group.AddFlags(cmd, "The name or ID of the location the identity provider belongs to.");
  addSharedFlags(cmd, *this, "Role to grant users on first login");
  cmd.LocalFlags().StringVar(
      &OIDCCorrelationRule, "oidc-correlation-rule", "", "",
      fmt::format("How OIDC logins are matched to SCIM-provisioned users: {} (default; stock Okta) or {} (Microsoft "
                  "Entra ID; requires --oidc-additional-scopes=profile). Permanent: the rule cannot be changed after "
                  "creation.",
                  kSubEqualsExternalID, kOidEqualsExternalID));
  addTrailingFlags(cmd, &OIDCPKCEEnabled, &OIDCTokenEndpointAuthMethod);
}

Status CreateIdentityProviderOptions::Complete(cli::Command& cmd, std::istream& in) {
  Group.Complete(cmd);
  return secretFromStdin(OIDCClientSecret, in);
}

Status CreateIdentityProviderOptions::Validate() {
  // Must precede the profile search below, which compares whole entries: "openid,profile" given as
  // one value would not match until split.
  OIDCAdditionalScopes = normalizeScopes(OIDCAdditionalScopes);
  ZOLVA_RETURN_IF_ERROR(checkConfigurationType(ConfigurationType));
  if (OIDCIssuer.empty() || OIDCClientID.empty()) {
    return NewError("oidc-issuer and oidc-client-id are required for OIDC configuration");
  }
  // PKCE alone is enough for a client without a secret; with a secret, PKCE stays optional.
  if (OIDCClientSecret.empty() && !OIDCPKCEEnabled) {
    return NewError("one or both of oidc-client-secret or oidc-pkce-enabled is required for OIDC configuration");
  }
  // An empty rule is valid and stays empty; the default is not filled in here.
  std::string rule = gotext::ToLower(OIDCCorrelationRule);
  if (rule == kOidEqualsExternalID) {
    bool profile = false;
    // The match is exact, so "Profile" does not satisfy the rule.
    for (const std::string& s : OIDCAdditionalScopes) profile = profile || s == "profile";
    if (!profile) {
      return Errorf("oidc-correlation-rule {} requires the profile scope (--oidc-additional-scopes=profile); without "
                    "it the issuer omits the oid claim and logins cannot link to provisioned users",
                    rule);
    }
  } else if (!rule.empty() && rule != kSubEqualsExternalID) {
    return Errorf("oidc-correlation-rule {} not supported: must be {} or {}", gotext::Quote(OIDCCorrelationRule),
                  kSubEqualsExternalID, kOidEqualsExternalID);
  }
  // Stored only once accepted, in lower case; after an error above, the field still holds what was
  // typed.
  OIDCCorrelationRule = rule;
  ZOLVA_ASSIGN_OR_RETURN(std::string method, normalizeTokenEndpointAuthMethod(OIDCTokenEndpointAuthMethod));
  // An empty method passes with or without a secret, but "basic" or "post" with PKCE alone is
  // refused.
  if (!method.empty() && OIDCClientSecret.empty()) {
    return NewError("oidc-token-endpoint-auth-method applies only to a confidential client; it has no effect without "
                    "oidc-client-secret");
  }
  OIDCTokenEndpointAuthMethod = method;
  return OkStatus();
}

// ---- update

void UpdateIdentityProviderOptions::AddFlags(cli::Command& cmd) {
  Interactive.AddFlags(cmd);
  addSharedFlags(cmd, *this, "Optional role to grant users on first login");
  addTrailingFlags(cmd, &OIDCPKCEEnabled, &OIDCTokenEndpointAuthMethod);
}

Status UpdateIdentityProviderOptions::Complete(cli::Command& cmd, std::istream& in) {
  // An empty string or false in a field cannot tell "not given" from "given as empty". Changed
  // can: --description="" sets HasDescription while Description stays empty.
  cli::FlagSet& f = cmd.Flags();
  HasDescription = f.Changed("description");
  HasDefaultRole = f.Changed("default-role");
  HasOIDCAdditionalScopes = f.Changed("oidc-additional-scopes");
  HasOIDCGroupsClaim = f.Changed("oidc-groups-claim");
  HasOIDCPKCEEnabled = f.Changed("oidc-pkce-enabled");
  HasOIDCTokenEndpointAuthMethod = f.Changed("oidc-token-endpoint-auth-method");
  // Done here rather than in Validate, as create does. A value such as "," leaves an empty list
  // with HasOIDCAdditionalScopes still true.
  OIDCAdditionalScopes = normalizeScopes(OIDCAdditionalScopes);
  return secretFromStdin(OIDCClientSecret, in);
}

// Unlike create, nothing here requires an issuer, client id or secret, so an update can name just
// the fields it changes.
Status UpdateIdentityProviderOptions::Validate() {
  ZOLVA_RETURN_IF_ERROR(checkConfigurationType(ConfigurationType));
  // Leaving the flag out is fine; only an explicit empty role is refused.
  if (HasDefaultRole && DefaultRole.empty()) return NewError("default-role cannot be empty");
  if (HasOIDCTokenEndpointAuthMethod) {
    ZOLVA_ASSIGN_OR_RETURN(OIDCTokenEndpointAuthMethod, normalizeTokenEndpointAuthMethod(OIDCTokenEndpointAuthMethod));
  }
  return OkStatus();
}

}  // namespace zolva::options
