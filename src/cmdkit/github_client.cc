/*
 * Builds GitHub API clients out of nested transports, each a function of a context and a request.
 * In a client made from a token, a request goes from Client::Do through the instrumented wrapper,
 * then the bearer layer, then the base transport, which is the one named in the context or else
 * the process default. Options are applied in order to one ClientOptions, and the first refusal
 * ends the construction. Metric families are registered before the transport is wrapped.
 */
#include "cmdkit/github_client.h"

#include "base/abort.h"
#include "base/url.h"
#include "platform/http/httpmetrics.h"
#include "platform/connection/metrics.h"

namespace zolva::github {

namespace {

// One call of the GitHub API, and the most of its answer kept.
constexpr std::chrono::seconds kRequestTime{60};
// 32 << 20 is 33,554,432 bytes, or 32 MiB.
constexpr int64_t kAnswerLimit = 32 << 20;

// Only the address matters, as a context key that is unique in the process; the value is never
// read.
const int oauthClientKey = 0;

httplog::RoundTrip oauthBase(const Context& ctx) {
  if (const auto* named = ctx.ValueAs<httplog::RoundTrip>(&oauthClientKey)) return *named;
  // The process default, looked up per request: the root's pre-run hook may
  // replace it with the request-logging client after this client is built.
  return [](const Context& c, const httplog::Request& r) { return httplog::DefaultTransport()(c, r); };
}

}  // namespace

Result<httplog::Response> Client::Do(const Context& ctx, const std::string& method, std::string_view path,
                                     std::vector<std::pair<std::string, std::string>> headers) const {
  httplog::Request req({kRequestTime, kAnswerLimit});
  req.method = method;
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  req.url = baseURL_ + std::string(path);
  req.headers = std::move(headers);
  req.headers.emplace_back("Accept", "application/vnd.github+json");
  return transport_(ctx, req);
}

ClientOption WithTransport(httplog::RoundTrip transport) {
  return [transport = std::move(transport)](ClientOptions& o) {
    o.transport = transport;
    return OkStatus();
  };
}

ClientOption WithBaseURL(std::string url) {
  return [url = std::move(url)](ClientOptions& o) -> Status {
    Result<URL> u = ParseURL(url);
    if (!u.ok()) return u.error();
    if ((u->scheme != "https" && u->scheme != "http") || u->host.empty()) {
      return Errorf("base URL {} is not an http(s) URL", url);
    }
    o.baseURL = url.ends_with('/') ? url : url + "/";
    return OkStatus();
  };
}

Result<std::unique_ptr<Client>> NewClientWithOptions(httplog::RoundTrip transport,
                                                     const std::vector<ClientOption>& options) {
  RegisterMetrics();
  ClientOptions o;
  // The wrapped transport is applied first, so a WithTransport among the caller's options replaces
  // it whole, instrumentation included.
  std::vector<ClientOption> all = {WithTransport(httpmetrics::WrapTransport(std::move(transport)))};
  all.insert(all.end(), options.begin(), options.end());
  for (const auto& apply : all) {
    if (Status s = apply(o); !s.ok()) return Wrapf(s.error(), "creating github client");
  }
  return std::make_unique<Client>(std::move(o.transport), std::move(o.baseURL));
}

std::unique_ptr<Client> NewClient(httplog::RoundTrip transport) {
  auto client = NewClientWithOptions(std::move(transport), {});
  if (!client.ok()) AbortWith(Wrapf(client.error(), "sdk.NewClient"));
  return std::move(*client);
}

std::unique_ptr<Client> NewClientWithToken(const Context& ctx, std::string token) {
  return NewClient(BearerTransport(std::move(token), oauthBase(ctx)));
}

httplog::RoundTrip BearerTransport(std::string token, httplog::RoundTrip base) {
  return [token = std::move(token), base = std::move(base)](const Context& ctx, const httplog::Request& req) {
    // Works on a copy because the caller's request is const. An Authorization header already
    // present is removed first, so the token's replaces it instead of being sent beside it.
    httplog::Request r = req;
    std::erase_if(r.headers, [](const auto& h) { return h.first == "Authorization"; });
    r.headers.emplace_back("Authorization", "Bearer " + token);
    return base(ctx, r);
  };
}

Context WithOAuthHTTPClient(const Context& ctx, httplog::RoundTrip transport) {
  return ctx.WithValue(&oauthClientKey, std::any(std::move(transport)));
}

void RegisterMetrics() {
  // A function-local static is initialised once even when several threads arrive together, so
  // later calls register nothing.
  static const bool once = [] {
    using metrics::Kind;
    httplog::RegisterHTTPMetrics();
    auto& r = metrics::Default();
    r.Register("github_secondary_rate_limit_retries_total",
               "Total number of automatic retries after secondary rate limit", Kind::kCounter, {"outcome"});
    r.Register("github_secondary_rate_limit_paused_requests",
               "Current number of requests paused due to secondary rate limit", Kind::kGauge);
    r.Register("github_secondary_rate_limit_header_errors_total", "Total number of errors parsing rate limit headers",
               Kind::kCounter, {"header"});
    return true;
  }();
  (void)once;
}

}  // namespace zolva::github
