/*
 * Wraps an HTTP transport with logging and provides a client that follows redirects itself.
 * Installing puts the logging wrapper around the curl transport and makes it the default. The
 * client sends one hop at a time, reports the outcome for that hop's origin, and then decides
 * whether to return the response or go on. All hops share one deadline and one connection pool.
 */
#include "platform/http/httplog.h"

#include "base/idle_deadline.h"
#include "base/url_origin.h"
#include "base/url_resolve.h"
#include "frame/logger.h"
#include "frame/redact.h"
#include "frame/loglevel.h"
#include "platform/connection/calllog.h"

namespace zolva::httplog {

// Two contexts are in play: the captured one supplies the logger, and the one passed with the
// request governs the sending.
RoundTrip RoundTripper(Context ctx, RoundTrip wrapped) {
  return [ctx = std::move(ctx), wrapped = std::move(wrapped)](const Context& call, const Request& req) {
    // On the first request rather than at installation: every command
    // installs this client, few of them send a request.
    RegisterHTTPMetrics();
    namespace conn = platform::connection;
    logging::Logger logger = logging::FromContext(ctx);
    logging::Attr request = logging::Group(
        "request", {{"method", logging::ValueOf(req.method)}, {"url", logging::ValueOf(conn::redactURL(req.url))}});
    std::vector<logging::Attr> headers;
    for (const auto& [k, v] : req.headers) headers.push_back({k, logging::ValueOf(conn::maskValue(k, v))});
    // Logged before sending, so a request that hangs still leaves a trace.
    logger.LogAttrs(ctx, loglevel::kInfo, "HTTP request", {request, logging::Group("headers", std::move(headers))});
    Result<Response> resp = wrapped(call, req);
    if (!resp.ok()) {
      logger.LogAttrs(ctx, loglevel::kInfo, "HTTP error", {request, {"error", logging::ValueOf(resp.error())}});
    } else {
      // Any response counts here, whatever its status: a 404 is logged as a response, not as an
      // error.
      logger.LogAttrs(ctx, loglevel::kInfo, "HTTP response",
                      {request, {"status code", logging::ValueOf(resp->statusCode)},
                       {"status", logging::ValueOf(resp->status)}});
    }
    return resp;
  };
}

Client::Client(ClientOptions options)
    : opts_(options), pool_(std::make_shared<ConnectionPool>(options.maxIdlePerHost)) {}

bool SameOrigin(std::string_view a, std::string_view b) {
  std::string oa = OriginOf(a);
  // Without the empty check, two texts that both lack an origin would compare equal.
  return !oa.empty() && oa == OriginOf(b);
}

namespace {

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

Result<Response> Client::Do(const Context& ctx, Request request, netidle::Attempt attempt) const {
  attempt = attempt.Started(ctx);
  // Set once outside the loop: if the first hop uses 20 of the default 30 seconds, the rest share
  // 10. Each return below calls cancel first.
  auto [bounded, cancel] = WithTimeout(ctx, opts_.timeout);
  request.pool = pool_;
  // The transport must not follow redirects, or hops would bypass the origin check below.
  request.followRedirects = false;
  const std::string first = request.url;
  for (int made = 1;; ++made) {
    // An origin an earlier request of the run judged (base/idle_deadline.h)
    // is not asked again: however many entries a run holds, it waits on
    // it, or tries it, once.
    const std::string origin = OriginOf(request.url);
    if (Error judged = netidle::VerdictOn(origin)) {
      cancel();
      return netidle::NotAsked(judged, request.method + " " + redact::FlagURLCredentials(request.url));
    }
    Result<Response> resp = httplog::Do(bounded, request);
    if (!resp.ok()) {
      cancel();
      return netidle::RecordVerdict(origin, request.method + " " + request.url, resp.error(), attempt);
    }
    // Any status counts as an answer from the origin, even a 500.
    netidle::RecordAnswer(origin);
    resp->url = request.url;
    if (!isRedirect(resp->statusCode)) {
      cancel();
      return resp;
    }
    std::string location = resp->Header("Location");
    if (location.empty()) {
      cancel();
      return resp;
    }
    // Resolved against the current hop, not the first: at /a/b, a location of "c" means /a/c.
    std::string next = ResolveReference(request.url, location);
    if (!SameOrigin(first, next)) {
      cancel();
      return resp;
    }
    // made includes the first request. With the limit at 10, nine redirects are followed and a
    // tenth within the origin is an error.
    if (made >= opts_.maxRequests) {
      cancel();
      return Errorf("{} {}: stopped after {} redirects", request.method, redact::FlagURLCredentials(first),
                    opts_.maxRequests);
    }
    // A POST answered with 302 goes on as a GET without a body; after a 307 the method and body
    // stay.
    if (resp->statusCode == 303 || ((resp->statusCode == 301 || resp->statusCode == 302) && request.method == "POST")) {
      request.method = "GET";
      request.body.clear();
    }
    request.url = RedirectHop(first, next);
  }
}

// Wraps a new curl transport, not the current default, so installing twice does not log requests
// twice.
void InstallLoggingHTTPClient(const Context& ctx) {
  SetDefaultTransport(RoundTripper(ctx, CurlTransport()));
}

}  // namespace zolva::httplog
