// GitHub hosts of the deployment, as the executor's rules name them.
#pragma once

#include <string_view>

namespace zolva::workflowlint {

// The host git inputs must name.
inline constexpr std::string_view kGitHubWebHost = "github.com";
// The host a GitHub token is used against, and the wildcard over its domain.
inline constexpr std::string_view kGitHubAPIHost = "api.github.com";
inline constexpr std::string_view kGitHubAPIWildcard = "*.github.com";

}  // namespace zolva::workflowlint
