// The family of audiences one interactive sign-in's refresh token serves:
// the platform audience, the registry and its sibling hosts, and on the
// production platform the sandbox plane's endpoints. Also the two claims of
// a refresh token that matter when a session is widened or rotated.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zolva::config {
struct PlatformConfig;
}

namespace zolva::signin {

class loginImpl;

// The maker's production platform.
inline constexpr char kProductionPlatformDomain[] = "zolvane.dev";
inline constexpr char kProductionRegistryDomain[] = "zvr.zolvane.dev";
inline constexpr char kSandboxSessionsEndpoint[] = "https://sessions.sandbox.zolvane.dev";
inline constexpr char kSandboxWorkflowRunsEndpoint[] = "https://workflow-runs.sandbox.zolvane.dev";
inline constexpr char kVuzivAnalyticsEndpoint[] = "https://analytics.vuziv.zolvane.dev";

struct RefreshTokenClaims {
  std::string issuer;
  std::vector<std::string> audiences;
};

// "iss" and "aud" (one string or an array) of a refresh token: standard
// padded base64 of a JSON object.
Result<RefreshTokenClaims> refreshTokenClaims(std::string_view text);

std::vector<std::string> platformAudiences(const config::PlatformConfig& platform);
std::string imagesHost(std::string_view registry);

// Whether the audience's cached refresh token names another issuer.
bool heldByOtherIssuer(const std::string& audience, const std::string& issuer);

// The audiences a sign-in of `record` asks for: the whole family when the
// token is neither narrowed nor assumed and the current audience belongs to
// it, else the current audience alone.
std::vector<std::string> sessionAudiences(const loginImpl& record);
// Whether the cached refresh token covers every session audience.
bool refreshTokenCoversSession(const loginImpl& record);

}  // namespace zolva::signin
