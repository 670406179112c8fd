// The default platform endpoints: the configuration's built-in values and
// the defaults of the endpoint flags (one place for both).
#pragma once

namespace zolva::endpoints {

inline constexpr char kDefaultAPI[] = "https://api.zolvane.dev";
inline constexpr char kDefaultConsole[] = "https://console.zolvane.dev";
inline constexpr char kDefaultAudience[] = "https://api.zolvane.dev";
inline constexpr char kDefaultIssuer[] = "https://issuer.zolvane.dev";
inline constexpr char kDefaultRegistry[] = "https://zvr.zolvane.dev";
// The issuer under which the platform accepts self-signed pull tokens: the
// tokens' "iss" and their identities' static-keys issuer.
inline constexpr char kPullTokenIssuer[] = "https://pulltoken.issuer.zolvane.dev";

// The namespaces of the policy resource types: image repositories live in
// the registry's, library packages in the libraries' ("<ns>/Repo@v1").
inline constexpr char kRegistryResourceNamespace[] = "registry.zolvane.dev";
inline constexpr char kLibrariesResourceNamespace[] = "libraries.zolvane.dev";

// The domain of the registry service's ErrorInfo details (the image-group
// refusal of entitlement image changes carries it).
inline constexpr char kRegistryErrorDomain[] = "registry.zolvane.dev";

// Where a starter organization whose image quota is used up asks for more.
inline constexpr char kStarterContact[] = "sales@zolvane.dev";
// The privacy notice shown before the onboarding questions, and the domain
// the organization-name question gives as what a name must not look like.
inline constexpr char kPrivacyNotice[] = "https://www.zolvane.dev/privacy";
inline constexpr char kOrgNameExampleDomain[] = "example.com";

}  // namespace zolva::endpoints
