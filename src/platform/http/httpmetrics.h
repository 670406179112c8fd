// The instrumented HTTP transport: a stack of layers over a base transport
// that counts and times every request in the process's metrics registry,
// logs each GitHub REST API call with its rate-limit state, keeps the GitHub
// and Docker Hub rate-limit gauges, and carries W3C trace-context headers
// past the (no-op) tracing layer. WrapTransport never fails and does no I/O.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/httplog.h"

namespace zolva::httpmetrics {

inline constexpr std::string_view kGitHubAPIHost = "api.github.com";
inline constexpr std::string_view kDockerHubIndexHost = "index.docker.io";

struct metricsTransportOptions {
  bool skipBucketize = false;  // every host label becomes "unbucketized"
  bool propagate = true;       // the tracing layer injects trace headers
};
using Option = std::function<void(metricsTransportOptions&)>;

Option WithSkipBucketize();
Option WithoutPropagation();

// The stack, outermost first: trace-parent restore, request metrics, GitHub
// rate limits and call log, Docker Hub rate limits, tracing (a no-op: no
// tracer is installed), trace-parent preserve, then `base`.
httplog::RoundTrip WrapTransport(httplog::RoundTrip base, const std::vector<Option>& options = {});

// The label of a host for the request metrics.
std::string bucketize(const Context& ctx, std::string_view host, bool skip);
// The path template of a GitHub REST API path, or "unknown_gh_path".
std::string bucketizeGitHubPath(std::string_view path);
// The label of a transport error.
std::string mapErrorToLabel(std::string_view message);
// "repos/<org>/..." and "orgs/<org>/..." give <org>; others "unknown".
std::string extractOrgFromGitHubURL(std::string_view path);
// The minute within the hour of a reset instant (Unix seconds), "" when none.
std::string resetWindow(long long reset);

}  // namespace zolva::httpmetrics
