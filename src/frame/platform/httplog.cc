/*
 * Wraps an HTTP transport so that each call logs a record before it is sent and another once it
 * has succeeded or failed. InstallLoggingHTTPClient puts this wrapper around the curl transport
 * and makes it the default. The caller gets the wrapped transport's result unchanged.
 */
#include "frame/platform/httplog.h"

#include "frame/logger.h"
#include "frame/loglevel.h"
#include "platform/connection/calllog.h"

namespace zolva::httplog {

RoundTrip RoundTripper(Context ctx, RoundTrip wrapped) {
  // The captured `ctx` supplies the logger; `call` goes only to the wrapped transport.
  return [ctx = std::move(ctx), wrapped = std::move(wrapped)](const Context& call, const Request& req) {
    namespace conn = platform::connection;
    logging::Logger logger = logging::FromContext(ctx);
    logging::Attr request = logging::Group(
        "request", {{"method", logging::ValueOf(req.method)}, {"url", logging::ValueOf(conn::redactURL(req.url))}});
    std::vector<logging::Attr> headers;
    // Masking touches only the logged copy; `wrapped` receives the request with its real values.
    for (const auto& [k, v] : req.headers) headers.push_back({k, logging::ValueOf(conn::maskValue(k, v))});
    logger.LogAttrs(ctx, loglevel::kInfo, "HTTP request", {request, logging::Group("headers", std::move(headers))});
    Result<Response> resp = wrapped(call, req);
    // Decided by the Result, not the status code.
    if (!resp.ok()) {
      logger.LogAttrs(ctx, loglevel::kInfo, "HTTP error", {request, {"error", logging::ValueOf(resp.error())}});
    } else {
      logger.LogAttrs(ctx, loglevel::kInfo, "HTTP response",
                      {request, {"status code", logging::ValueOf(resp->statusCode)},
                       {"status", logging::ValueOf(resp->status)}});
    }
    return resp;
  };
}

void InstallLoggingHTTPClient(const Context& ctx) {
  RegisterHTTPMetrics();
  SetDefaultTransport(RoundTripper(ctx, CurlTransport()));
}

}  // namespace zolva::httplog
