// The metric families of the HTTP transport and the GitHub client, kept in
// the process's in-memory registry (nothing exports it).
#include "platform/http/httplog.h"
#include "platform/connection/metrics.h"

namespace zolva::httplog {

// Uses a static local so that the lambda runs on the first call only. Later calls do nothing, and
// calls that race on different threads wait for the first to finish. WrapTransport can therefore
// call this for each stack it builds.
void RegisterHTTPMetrics() {
  static const bool once = [] {
    using metrics::Kind;
    auto& r = metrics::Default();
    // The order of these names is a contract: instrumentRequest passes plain values by position.
    // Its vector is the inflight list with code put in front, so these two lists must stay equal
    // after the first name.
    std::vector<std::string> request = {"code", "method", "host", "service_name", "revision_name", "ce_type", "path"};
    std::vector<std::string> inflight = {"method", "host", "service_name", "revision_name", "ce_type", "path"};
    // The window label is the reset minute from resetWindow(), and it must stay last, because
    // observeWindow() reads and replaces the label at index 4.
    std::vector<std::string> window = {"resource", "organization", "app_id", "installation_id", "window"};
    // Upper bounds of the duration buckets, in seconds and in rising order.
    std::vector<double> seconds = {0.25, 0.5, 1, 2.5, 5, 10, 20, 30, 45, 60};
    r.Register("http_client_request_count", "The total number of HTTP requests", Kind::kCounter, request);
    r.Register("http_client_request_in_flight", "The number of outgoing HTTP requests currently inflight",
               Kind::kGauge, inflight);
    r.Register("http_client_request_duration_seconds", "The duration of HTTP requests", Kind::kHistogram, request,
               seconds);
    r.Register("github_rate_limit_remaining", "The number of requests remaining in the current rate limit window",
               Kind::kGauge, window);
    r.Register("github_rate_limit", "The number of requests allowed during the rate limit window", Kind::kGauge,
               window);
    r.Register("github_rate_limit_reset", "The timestamp at which the current rate limit window resets",
               Kind::kGauge, window);
    // A fraction, not a count: with a limit of 5000 and 4000 remaining, logGitHubCall sets 0.2.
    r.Register("github_rate_limit_used", "The fraction of the rate limit window used", Kind::kGauge, window);
    r.Register("github_rate_limit_time_to_reset", "The number of minutes until the current rate limit window resets",
               Kind::kGauge, window);
    // Counts rejections rather than live windows, so it has no window label. It adds the service,
    // the status code and the kind that classifyRateLimit() returns.
    r.Register("github_rate_limit_errors_total", "GitHub API requests rejected by a primary or secondary rate limit",
               Kind::kCounter,
               {"resource", "organization", "app_id", "installation_id", "service_name", "code", "rate_limit_type"});
    r.Register("github_retry_after_seconds", "Retry-After values from GitHub rate limit responses", Kind::kHistogram,
               {"organization", "app_id", "installation_id", "service_name", "rate_limit_type"},
               {1, 5, 15, 30, 60, 120, 300, 900, 1800, 3600});
    // The Docker gauges are registered without labels, so each holds one value for the whole
    // process and a newer response overwrites it.
    r.Register("docker_rate_limit_remaining", "The number of requests remaining in the current rate limit window",
               Kind::kGauge);
    r.Register("docker_rate_limit", "The number of requests allowed during the rate limit window", Kind::kGauge);
    r.Register("docker_rate_limit_used", "The fraction of the rate limit window used", Kind::kGauge);
    r.Register("github_secondary_rate_limit_triggered_total",
               "Total number of times GitHub secondary rate limit was triggered", Kind::kCounter,
               {"status_code", "reason"});
    r.Register("github_secondary_rate_limit_wait_seconds", "Duration of secondary rate limit pauses in seconds",
               Kind::kHistogram, {"reason"}, {0.1, 0.5, 1, 5, 10, 30, 60, 120, 300, 600, 1800, 3600});
    r.Register("git_operations_total", "Total local git operations executed, labeled by subcommand and outcome.",
               Kind::kCounter, {"op", "outcome"});
    r.Register("git_operation_duration_seconds", "Wall-clock duration of local git operations, in seconds.",
               Kind::kHistogram, {"op"}, {0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30, 60, 120});
    return true;
  }();
  (void)once;
}

}  // namespace zolva::httplog
