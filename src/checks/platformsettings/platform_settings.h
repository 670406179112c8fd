// The hosts, issuers and endpoints that the identities file of a checks
// configuration names: one table, so the token-exchange destinations, the
// GitHub delegation example and the Google credential format agree.
#pragma once

#include <string_view>

namespace zolva::platformsettings {

// Token-exchange destinations (a binding's key) and their issuers.
inline constexpr std::string_view kProductionIssuer = "https://issuer.zolvane.dev";
inline constexpr std::string_view kStagingIssuer = "https://issuer.zolvane-staging.dev";
inline constexpr std::string_view kProductionRegistryHost = "zvr.zolvane.dev";
inline constexpr std::string_view kProductionAPKHost = "apk.zvr.zolvane.dev";
inline constexpr std::string_view kStagingRegistryHost = "zvr.zolvane-staging.dev";
inline constexpr std::string_view kStagingAPKHost = "apk.zvr.zolvane-staging.dev";
inline constexpr std::string_view kProductionLibrariesHost = "libraries.zolvane.dev";
inline constexpr std::string_view kProductionConsoleAPIHost = "console-api.zolvane.dev";
inline constexpr std::string_view kStagingConsoleAPIHost = "console-api.zolvane-staging.dev";

// The public GitHub token-exchange service a `github.sts` delegation names.
inline constexpr std::string_view kGitHubSTSOrigin = "https://octo-sts.dev";

// Google's external-account credential format: the IAM resource-name
// prefix of a workload identity provider, and the token endpoint.
inline constexpr std::string_view kGoogleIAMPrefix = "//iam.googleapis.com/";
inline constexpr std::string_view kGoogleTokenURL = "https://sts.googleapis.com/v1/token";

}  // namespace zolva::platformsettings
