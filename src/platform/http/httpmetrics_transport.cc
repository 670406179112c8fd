/*
 * Wraps a base transport in nested closures. The trace layers edit a copy of the request on the
 * way in, while the metric layers work mostly on the response on the way back. WrapTransport
 * builds the nest from the inside out, so the layer added last sees a request first. The metric
 * layers share the process-wide registry, and the GitHub layer also keeps a locked table of
 * rate-limit windows. Label values are matched by position to the names in RegisterHTTPMetrics, so
 * both sides must change together. Request metrics reduce hosts, paths and errors to fixed sets of
 * labels to limit the number of series.
 */
#include "platform/http/httpmetrics.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include <fmt/format.h>
#include <re2/re2.h>

#include "base/goint.h"
#include "base/gotext.h"
#include "base/url.h"
#include "frame/logger.h"
#include "frame/loglevel.h"
#include "platform/connection/metrics.h"

namespace zolva::httpmetrics {

namespace {

using httplog::Request;
using httplog::Response;
using httplog::RoundTrip;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Header names compare without regard to case.
bool sameName(std::string_view a, std::string_view b) { return gotext::ToLower(a) == gotext::ToLower(b); }

// The first match wins when a header is repeated. A missing header and an empty one both give "",
// and the callers treat the two alike.
std::string header(const Headers& headers, std::string_view name) {
  for (const auto& [k, v] : headers) {
    if (sameName(k, name)) return v;
  }
  return "";
}

// Erases every entry of that name, in whatever case, before appending one. Otherwise header()
// could find an older duplicate ahead of the new value.
void setHeader(Headers& headers, const std::string& name, const std::string& value) {
  std::erase_if(headers, [&](const auto& h) { return sameName(h.first, name); });
  headers.emplace_back(name, value);
}

// A missing or non-integer header counts as 0.
long long headerNumber(const Headers& headers, std::string_view name) {
  return gotext::ParseInt(header(headers, name)).value_or(0);
}

// K_SERVICE wins when both variables are set, and an empty variable counts as unset. The result is
// kept for the life of the process.
const std::string& serviceName() {
  static const std::string name = [] {
    for (const char* var : {"K_SERVICE", "CLOUD_RUN_JOB"}) {
      if (const char* v = std::getenv(var); v && *v) return std::string(v);
    }
    return std::string("unknown");
  }();
  return name;
}

// Unlike serviceName(), this reads the environment again on each call.
std::string knativeRevisionName() {
  const char* v = std::getenv("K_REVISION");
  return v && *v ? v : "unknown";
}

// The host tests compare this text exactly, so a port counts as part of the name.
struct parsedURL {
  std::string host;  // with its port, if any
  std::string path;
};

// A URL that does not parse gives an empty host and path. The GitHub and Docker Hub layers then do
// no rate-limit work, and the request metrics label the host "other" unless bucketing is skipped.
parsedURL parse(const std::string& raw) {
  Result<URL> u = ParseURL(raw);
  if (!u.ok()) return {};
  return {u->host, u->path};
}

// The 54 path templates, each compiled once into an anchored pattern.
struct pathTemplate {
  // The template as written; this text, not the request's path, becomes the metric label and the
  // logged path_bucket.
  std::string text;
  // An RE2 object can be neither copied nor moved, so the vector holds it through a pointer.
  std::unique_ptr<RE2> pattern;
};

// Walks the template once, quoting literal characters and turning each placeholder into a pattern
// chosen by its name and the text before it. For example, /repos/{org}/{repo}/issues/{number}
// matches /repos/o/r/issues/42 but not /repos/o/r/issues/new. Each "{" needs a closing "}",
// because the position found is used unchecked.
std::string templatePattern(const std::string& text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '{') {
      out += RE2::QuoteMeta(std::string(1, text[i]));
      ++i;
      continue;
    }
    size_t close = text.find('}', i);
    std::string name = text.substr(i + 1, close - i - 1);
    std::string before = text.substr(0, i);
    // Both placeholders are taken as one unit, since branch names may contain slashes:
    // main...feature/x has to match. The 9 is the length of "...{head}", so the walk resumes after
    // it.
    if (name == "base" && text.compare(close + 1, 9, "...{head}") == 0) {
      out += ".+\\.\\.\\..+";
      i = close + 1 + 9;
      continue;
    }
    // Git refs span segments, as in git/refs/heads/feature/x. In commits/{ref}/check-runs the
    // prefix test fails, and {ref} falls through to the single-segment pattern.
    if (name == "ref" && (gotext::HasSuffix(before, "git/refs/") || gotext::HasSuffix(before, "git/matching-refs/"))) {
      out += ".+";
    } else if (name == "path" && gotext::HasSuffix(before, "contents/")) {
      // File paths nest, and ".*" also accepts nothing at all after "contents/".
      out += ".*";
    } else if (name == "id" && gotext::HasSuffix(before, "actions/workflows/")) {
      // GitHub accepts a workflow's file name, such as ci.yml, in place of its number. This test
      // must therefore come before the digits-only rule for id.
      out += "[^/]+";
    } else if (name == "number" || name == "installation_id" || name == "id") {
      out += "[0-9]+";
    } else {
      out += "[^/]+";
    }
    i = close + 1;
  }
  return out;
}

// Compiled on first use, then shared by all requests without a lock because the table never
// changes. An endpoint not listed here is reported as "unknown_gh_path".
const std::vector<pathTemplate>& pathTemplates() {
  static const std::vector<pathTemplate> all = [] {
    const char* texts[] = {
        "/graphql", "/app/installations/{installation_id}/access_tokens", "/app/installations/{installation_id}",
        "/repos/{org}/{repo}", "/repos/{org}/{repo}/issues", "/repos/{org}/{repo}/issues/{number}",
        "/repos/{org}/{repo}/issues/{number}/comments", "/repos/{org}/{repo}/issues/{number}/labels",
        "/repos/{org}/{repo}/pulls", "/repos/{org}/{repo}/pulls/{number}", "/repos/{org}/{repo}/pulls/{number}/files",
        "/repos/{org}/{repo}/pulls/{number}/comments", "/repos/{org}/{repo}/pulls/{number}/reviews",
        "/repos/{org}/{repo}/commits", "/repos/{org}/{repo}/compare/{base}...{head}",
        "/repos/{org}/{repo}/commits/{sha}", "/repos/{org}/{repo}/commits/{sha}/status",
        "/repos/{org}/{repo}/statuses/{sha}", "/repos/{org}/{repo}/contents/{path}", "/repos/{org}/{repo}/branches",
        "/repos/{org}/{repo}/branches/{branch}", "/repos/{org}/{repo}/tags", "/repos/{org}/{repo}/releases",
        "/repos/{org}/{repo}/releases/{id}", "/repos/{org}/{repo}/actions/runs", "/repos/{org}/{repo}/actions/runs/{id}",
        "/repos/{org}/{repo}/actions/workflows", "/repos/{org}/{repo}/actions/workflows/{id}",
        "/repos/{org}/{repo}/check-runs", "/repos/{org}/{repo}/check-runs/{id}",
        "/repos/{org}/{repo}/commits/{ref}/check-runs", "/repos/{org}/{repo}/commits/{sha}/branches-where-head",
        "/repos/{org}/{repo}/commits/{sha}/pulls", "/repos/{org}/{repo}/branches/{branch}/rename",
        "/repos/{org}/{repo}/merge-upstream", "/repos/{org}/{repo}/merges", "/repos/{org}/{repo}/git/refs",
        "/repos/{org}/{repo}/git/refs/{ref}", "/repos/{org}/{repo}/git/matching-refs/{ref}",
        "/repos/{org}/{repo}/pulls/{number}/merge", "/repos/{org}/{repo}/pulls/{number}/update-branch",
        "/orgs/{org}/installation", "/repos/{org}/{repo}/installation", "/orgs/{org}", "/orgs/{org}/repos",
        "/orgs/{org}/members", "/orgs/{org}/teams", "/user", "/user/repos", "/users/{user}", "/users/{user}/repos",
        "/repos/{org}/{repo}/check-suites", "/repos/{org}/{repo}/check-suites/{id}",
        "/repos/{org}/{repo}/git/trees/{sha}"};
    std::vector<pathTemplate> out;
    for (const char* t : texts) out.push_back({t, std::make_unique<RE2>(templatePattern(t))});
    return out;
  }();
  return all;
}

struct hostLabel {
  std::string_view host, label;
};
constexpr hostLabel kBuiltInHosts[] = {
    {kGitHubAPIHost, "GH API"},
    {"github.com", "GitHub"},
    {"ghcr.io", "GHCR"},
    {"pkg-containers.githubusercontent.com", "GHCR blob"},
    {"token.actions.githubusercontent.com", "GitHub Actions Token"},
};

// Any response gives its status number, so a 404 is "404". Only a transport failure goes through
// mapErrorToLabel().
std::string codeOf(const Result<Response>& resp) {
  return resp.ok() ? std::to_string(resp->statusCode) : mapErrorToLabel(resp.error().Message());
}

// Outermost layer. googclient_traceparent takes precedence over original-traceparent, and
// whichever is found replaces traceparent. With neither, the request's own traceparent goes on
// unchanged.
RoundTrip restoreTraceparent(RoundTrip next) {
  return [next = std::move(next)](const Context& ctx, const Request& req) {
    Request r = req;
    std::string carried = header(r.headers, "googclient_traceparent");
    if (carried.empty()) carried = header(r.headers, "original-traceparent");
    if (!carried.empty()) setHeader(r.headers, "traceparent", carried);
    return next(ctx, r);
  };
}

// Innermost layer, so it sees the traceparent that the outer layers settled on. The copy under
// original-traceparent is the one restoreTraceparent looks for if the request's headers are
// carried into a later call.
RoundTrip preserveTraceparent(RoundTrip next) {
  return [next = std::move(next)](const Context& ctx, const Request& req) {
    std::string tp = header(req.headers, "traceparent");
    if (tp.empty()) return next(ctx, req);
    Request r = req;
    setHeader(r.headers, "original-traceparent", tp);
    return next(ctx, r);
  };
}

RoundTrip instrumentRequest(RoundTrip next, bool skipBucketize) {
  return [next = std::move(next), skipBucketize](const Context& ctx, const Request& req) {
    auto& reg = metrics::Default();
    parsedURL u = parse(req.url);
    std::string host = bucketize(ctx, u.host, skipBucketize);
    // Tests the real host, not its label, so the path template is recorded even when bucketing is
    // skipped. Other hosts get an empty path label, which keeps their raw paths out of the
    // metrics.
    std::string path = u.host == kGitHubAPIHost ? bucketizeGitHubPath(u.path) : "";
    std::vector<std::string> labels = {req.method,           host, serviceName(), knativeRevisionName(),
                                       header(req.headers, "ce-type"), path};
    // The rise and the fall of the gauge need identical labels, or the series would not return to
    // its earlier value. That is why the code is inserted only after the decrement.
    reg.Add("http_client_request_in_flight", labels, 1);
    Result<Response> resp = next(ctx, req);
    reg.Add("http_client_request_in_flight", labels, -1);
    labels.insert(labels.begin(), codeOf(resp));
    // The registry keeps a histogram's observation count only.
    if (resp.ok()) reg.Add("http_client_request_duration_seconds", labels, 1);
    // Counts failures too, under their error label; the duration histogram above takes answered
    // requests only.
    reg.Add("http_client_request_count", labels, 1);
    return resp;
  };
}

constexpr const char* kWindowGauges[] = {"github_rate_limit_remaining", "github_rate_limit",
                                         "github_rate_limit_reset", "github_rate_limit_used",
                                         "github_rate_limit_time_to_reset"};

// Records the reset time of a window and drops the label sets of the other
// windows of the same resource, organization and installation that have
// reset by now, so the gauges keep only live windows.
void observeWindow(const std::vector<std::string>& labels, long long reset, long long now) {
  static std::mutex mu;
  static std::map<std::string, std::map<std::string, long long>> windows;
  const std::string& window = labels[4];
  // The NUL separators keep neighbouring fields apart: without them "a","bc" and "ab","c" would
  // give the same key.
  std::string key = labels[0] + '\0' + labels[1] + '\0' + labels[2] + '\0' + labels[3];
  // The table is shared by all stacks in the process, and the lock is held until the expired
  // gauges are gone.
  std::lock_guard<std::mutex> held(mu);
  auto& known = windows[key];
  known[window] = reset;
  for (auto it = known.begin(); it != known.end();) {
    // The current window is kept even if its reset has passed. Example: window "13" resets at
    // 1700000000. A call at 1700000100 with reset 1700003700 records window "15", then finds
    // 1700000000 <= now and deletes "13" from all five gauges.
    if (it->first != window && it->second <= now) {
      std::vector<std::string> old = labels;
      old[4] = it->first;
      for (const char* gauge : kWindowGauges) metrics::Default().Delete(gauge, old);
      it = known.erase(it);
    } else {
      ++it;
    }
  }
}

// "primary", "secondary" or "" for a response.
std::string classifyRateLimit(const Response& resp) {
  // A 403 can also mean a plain permission failure, so the status alone is not enough, and such a
  // response ends up as "".
  if (resp.statusCode != 403 && resp.statusCode != 429) return "";
  // Compares the text instead of using headerNumber(), which would turn a missing header into 0
  // and so into a primary limit. This test comes first, so "primary" wins over the body markers.
  if (header(resp.headers, "X-RateLimit-Remaining") == "0") return "primary";
  if (resp.body.find("#abuse-rate-limits") != std::string::npos ||
      resp.body.find("secondary-rate-limits") != std::string::npos) {
    return "secondary";
  }
  return "";
}

void logGitHubCall(const Context& ctx, const Request& req, const parsedURL& u, Response& resp,
                   Clock::time_point start, const std::string& cache) {
  auto& reg = metrics::Default();
  logging::Logger logger = logging::FromContext(ctx);
  std::string resource = header(resp.headers, "X-RateLimit-Resource");
  if (resource.empty()) resource = "unknown";
  std::string org = extractOrgFromGitHubURL(u.path);
  long long reset = headerNumber(resp.headers, "X-RateLimit-Reset");
  double remaining = static_cast<double>(headerNumber(resp.headers, "X-RateLimit-Remaining"));
  double limit = static_cast<double>(headerNumber(resp.headers, "X-RateLimit-Limit"));
  long long used = headerNumber(resp.headers, "X-RateLimit-Used");
  std::string window = resetWindow(reset);
  // Label order is resource, organization, app_id, installation_id, window. The two ids are left
  // empty here.
  std::vector<std::string> gauge = {resource, org, "", "", window};
  auto nowSeconds = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
  observeWindow(gauge, reset, nowSeconds);
  reg.Set("github_rate_limit_remaining", gauge, remaining);
  reg.Set("github_rate_limit", gauge, limit);
  reg.Set("github_rate_limit_reset", gauge, static_cast<double>(reset));
  // Without a limit header the limit is 0, so the test prevents a division by zero and leaves this
  // gauge alone. The log field rate_limit_used is different: it carries the count from the
  // X-RateLimit-Used header.
  if (limit > 0) reg.Set("github_rate_limit_used", gauge, (limit - remaining) / limit);
  double resetIn = 0;
  if (reset > 0) {
    auto now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    // Minutes until the reset: 90 seconds ahead gives 1.5, and a reset already past gives a
    // negative number. With no reset header resetIn stays 0 in the messages.
    resetIn = (static_cast<double>(reset) - now) / 60.0;
    reg.Set("github_rate_limit_time_to_reset", gauge, resetIn);
  }
  auto whole = static_cast<long long>(remaining);
  // Warns at round numbers only, so a shrinking quota does not log on each call. With a limit of
  // 5000, remaining 400 warns (0.08), 450 does not, and 500 does not because 0.1 is not below 0.1.
  // With a limit of 15000, 1000 warns. Zero is left to the rate-limit branch below.
  if (limit > 0 && remaining > 0 && remaining / limit < 0.1 &&
      (whole % 1000 == 0 || (whole < 1000 && whole % 100 == 0))) {
    logger.WarnContext(ctx, fmt::format("GitHub rate limit <10%: org={}, resource={}, remaining={:.0f}/{:.0f}, "
                                        "reset_in={:.1f}m",
                                        org, resource, remaining, limit, resetIn));
  }
  std::string kind = classifyRateLimit(resp);
  std::string retryAfter = header(resp.headers, "Retry-After");
  // Kept as an optional so that an explicit 0 differs from no value. Retry-After may also be an
  // HTTP date, which is not an integer and so counts as absent.
  std::optional<int64_t> retry = gotext::ParseInt(retryAfter);
  bool hasRetry = retry.has_value();
  if (!kind.empty()) {
    reg.Add("github_rate_limit_errors_total",
            {resource, org, "", "", serviceName(), std::to_string(resp.statusCode), kind}, 1);
    // Adds one observation, not the number of seconds; the seconds appear only in the log record.
    if (hasRetry) reg.Add("github_retry_after_seconds", {org, "", "", serviceName(), kind}, 1);
    logger.WarnContext(ctx, fmt::format("GitHub rate limit hit: {} {} (org={}, resource={}, type={}, "
                                        "remaining={:.0f}, reset_in={:.1f}m)",
                                        req.method, u.path, org, resource, kind, remaining, resetIn));
  }
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  std::vector<logging::Attr> attrs = {
      {"method", logging::ValueOf(req.method)},
      {"path_raw", logging::ValueOf(u.path)},
      {"path_bucket", logging::ValueOf(bucketizeGitHubPath(u.path))},
      {"status_code", logging::ValueOf(resp.statusCode)},
      {"duration_ms", logging::ValueOf(static_cast<int64_t>(ms))},
      {"org", logging::ValueOf(org)},
      {"app_id", logging::ValueOf("")},
      {"installation_id", logging::ValueOf("")},
      {"rate_limit_resource", logging::ValueOf(resource)},
      {"rate_limit_remaining", logging::ValueOf(whole)},
      {"rate_limit_limit", logging::ValueOf(static_cast<long long>(limit))},
      {"rate_limit_used", logging::ValueOf(used)},
      {"rate_limit_reset", logging::ValueOf(reset)},
      {"rate_limit_window", logging::ValueOf(window)},
      {"remote_ip", logging::ValueOf(resp.remoteIP)},
      {"ce_type", logging::ValueOf(header(req.headers, "ce-type"))},
      {"service_name", logging::ValueOf(serviceName())},
      {"revision_name", logging::ValueOf(knativeRevisionName())},
  };
  // These two fields are added only when they have a value, so their absence from a record carries
  // meaning.
  if (!cache.empty()) attrs.push_back({"cache", logging::ValueOf(cache)});
  if (hasRetry) attrs.push_back({"retry_after_seconds", logging::ValueOf(*retry)});
  logger.LogAttrs(ctx, loglevel::kInfo, "github_api_call", std::move(attrs));
}

// Times the call, then logs one github_api_call record for each request to the GitHub API host,
// whether it was answered or failed. The result goes back to the caller with its status and body
// untouched.
RoundTrip instrumentGitHubRateLimits(RoundTrip next) {
  return [next = std::move(next)](const Context& ctx, const Request& req) {
    Clock::time_point start = Clock::now();
    Result<Response> resp = next(ctx, req);
    std::string cache;
    if (resp.ok()) {
      // The cache marker is read and then removed before the host test, so the caller does not see
      // this header from any host.
      cache = header(resp->headers, "X-Httpmetrics-Cache-Result");
      std::erase_if(resp->headers,
                    [](const auto& h) { return sameName(h.first, "X-Httpmetrics-Cache-Result"); });
    }
    parsedURL u = parse(req.url);
    if (u.host != kGitHubAPIHost) return resp;
    // A failed call has no response headers, so its record carries an error label in place of the
    // status and rate-limit fields, and the gauges stay as they were.
    if (!resp.ok()) {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
      logging::FromContext(ctx).LogAttrs(
          ctx, loglevel::kInfo, "github_api_call",
          {{"method", logging::ValueOf(req.method)},
           {"path_raw", logging::ValueOf(u.path)},
           {"path_bucket", logging::ValueOf(bucketizeGitHubPath(u.path))},
           {"error_label", logging::ValueOf(mapErrorToLabel(resp.error().Message()))},
           {"duration_ms", logging::ValueOf(static_cast<int64_t>(ms))},
           {"org", logging::ValueOf(extractOrgFromGitHubURL(u.path))},
           {"remote_ip", logging::ValueOf("")},
           {"ce_type", logging::ValueOf(header(req.headers, "ce-type"))},
           {"service_name", logging::ValueOf(serviceName())},
           {"revision_name", logging::ValueOf(knativeRevisionName())}});
      return resp;
    }
    logGitHubCall(ctx, req, u, *resp, start, cache);
    return resp;
  };
}

// The number before the first ";" of a Docker Hub rate-limit header; 0 when
// there is no ";" or no number.
double dockerNumber(const std::string& value) {
  // For "100;w=21600" the text before the semicolon gives 100.
  size_t semi = value.find(';');
  if (semi == std::string::npos) return 0;
  return static_cast<double>(gotext::ParseInt(std::string_view(value).substr(0, semi)).value_or(0));
}

RoundTrip instrumentDockerHubRateLimit(RoundTrip next) {
  return [next = std::move(next)](const Context& ctx, const Request& req) {
    Result<Response> resp = next(ctx, req);
    // Failures and other hosts leave before the registry is touched.
    if (!resp.ok() || parse(req.url).host != kDockerHubIndexHost) return resp;
    auto& reg = metrics::Default();
    double remaining = dockerNumber(header(resp->headers, "RateLimit-Remaining"));
    double limit = dockerNumber(header(resp->headers, "RateLimit-Limit"));
    if (remaining > 0) reg.Set("docker_rate_limit_remaining", {}, remaining);
    // A missing or unreadable limit reads as 0, and the test keeps it out of the division. With a
    // limit of 100 and 76 remaining, the used gauge becomes 0.24.
    if (limit > 0) {
      reg.Set("docker_rate_limit", {}, limit);
      reg.Set("docker_rate_limit_used", {}, (limit - remaining) / limit);
    }
    return resp;
  };
}

}  // namespace

Option WithSkipBucketize() {
  return [](metricsTransportOptions& o) { o.skipBucketize = true; };
}

Option WithoutPropagation() {
  return [](metricsTransportOptions& o) { o.propagate = false; };
}

// Tries the exact names first, then the suffix, then falls back to "other". A skip returns before
// any of this, so it never triggers the warning.
std::string bucketize(const Context& ctx, std::string_view host, bool skip) {
  if (skip) return "unbucketized";
  // No bucket configuration exists in this program: the built-in table, then
  // "other" with a one-time warning.
  for (const auto& h : kBuiltInHosts) {
    if (host == h.host) return std::string(h.label);
  }
  // The leading dot matters: storage.googleapis.com matches, while the bare googleapis.com does
  // not.
  if (gotext::HasSuffix(host, ".googleapis.com")) return "Google API";
  static std::once_flag warned;
  // Once per process, not per host: later unknown hosts get "other" silently. The log entry uses
  // the context of the request that came first.
  std::call_once(warned, [&] {
    logging::WarnContext(ctx, "no buckets configured, use httpmetrics.SetBuckets or SetBucketSuffixes");
  });
  return "other";
}

// Tries the templates in table order, and FullMatch requires the whole path to fit, so a known
// prefix with extra segments does not match.
std::string bucketizeGitHubPath(std::string_view path) {
  for (const auto& t : pathTemplates()) {
    if (RE2::FullMatch(re2::StringPiece(path.data(), path.size()), *t.pattern)) return t.text;
  }
  return "unknown_gh_path";
}

// Looks for fixed, case-sensitive fragments, and the first rule that hits wins. "read: unexpected
// EOF" gives "unexpected-eof", but a plain "EOF" gives "unknown-error".
std::string mapErrorToLabel(std::string_view message) {
  constexpr std::pair<std::string_view, std::string_view> rules[] = {
      {"no route to host", "no-route-to-host"},
      {"i/o timeout", "io-timeout"},
      {"TLS handshake timeout", "tls-handshake-timeout"},
      {"TLS handshake error", "tls-handshake-error"},
      {"unexpected EOF", "unexpected-eof"},
  };
  for (const auto& [text, label] : rules) {
    if (message.find(text) != std::string_view::npos) return std::string(label);
  }
  return "unknown-error";
}

// One leading slash is dropped so that the first part is the resource name: /repos/o/r/pulls
// splits into repos, o, r, pulls and gives "o". /user gives "unknown".
std::string extractOrgFromGitHubURL(std::string_view path) {
  if (gotext::HasPrefix(path, "/")) path.remove_prefix(1);
  std::vector<std::string> parts = gotext::Split(path, "/");
  if (parts.size() >= 2 && (parts[0] == "repos" || parts[0] == "orgs")) return parts[1];
  return "unknown";
}

// Example: 1700000000 / 60 is 28333333, and its remainder by 60 is 13, so the label is "13".
// Resets exactly an hour apart share a label, which limits the label to 60 values plus the empty
// one.
std::string resetWindow(long long reset) {
  if (reset <= 0) return "";
  return std::to_string((reset / 60) % 60);
}

httplog::RoundTrip WrapTransport(httplog::RoundTrip base, const std::vector<Option>& options) {
  metricsTransportOptions o;
  // Options run in the order given, each on the same struct.
  for (const auto& apply : options) apply(o);
  // Registers the families before any layer exists that could record into them.
  httplog::RegisterHTTPMetrics();
  // The tracing layer sits between the Docker Hub layer and the preserve
  // layer; no tracer or propagator is installed, so it adds nothing.
  RoundTrip stack = preserveTraceparent(std::move(base));
  // Each wrap takes ownership of the stack so far. Request metrics go outside the rate-limit
  // layers, so their in-flight period also covers the GitHub logging.
  stack = instrumentDockerHubRateLimit(std::move(stack));
  stack = instrumentGitHubRateLimits(std::move(stack));
  stack = instrumentRequest(std::move(stack), o.skipBucketize);
  return restoreTraceparent(std::move(stack));
}

}  // namespace zolva::httpmetrics
