// The hosts that credential forwarding names, fixed values shared with the
// sandbox plane (beside endpoints.h, the platform's own endpoints): the model
// API, GitHub's web, API and uploads hosts, the platform registry (also the
// guest's name for that endpoint), and the error domain of the plane's
// structured refusals.
#pragma once

namespace zolva::endpoints {

inline constexpr char kAnthropicAPIHost[] = "api.anthropic.com";
inline constexpr char kGitHubWebHost[] = "github.com";
inline constexpr char kGitHubAPIHost[] = "api.github.com";
inline constexpr char kGitHubUploadsHost[] = "uploads.github.com";
inline constexpr char kRegistryHost[] = "zvr.zolvane.dev";
inline constexpr char kSandboxErrorDomain[] = "sandbox.zolvane.dev";

}  // namespace zolva::endpoints
