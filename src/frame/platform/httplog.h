// The process's default HTTP client: libcurl underneath, and after the root's
// pre-run hook a transport that logs every request ("HTTP request",
// "HTTP response", "HTTP error") with credential headers and URLs masked.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace zolva::httplog {

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds timeout{0};  // 0: none beyond the context's
};

struct Response {
  int statusCode = 0;
  std::string status;  // "200 OK"
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // as received, in order
  std::string remoteIP;  // the address of the connection used; empty when unknown
};

using RoundTrip = std::function<Result<Response>(const Context& ctx, const Request& request)>;

// The plain libcurl transport; honours the context's deadline and cancellation.
RoundTrip CurlTransport();
// A transport that logs through the logger of `ctx` and forwards to `wrapped`.
RoundTrip RoundTripper(Context ctx, RoundTrip wrapped);

// The default client's transport and its replacement.
// A copy: a replacement meanwhile never pulls it from under a request.
RoundTrip DefaultTransport();
void SetDefaultTransport(RoundTrip transport);
// Makes the default client log through the logger of `ctx`.
void InstallLoggingHTTPClient(const Context& ctx);

// The transport's and the GitHub client's metric families; once per process.
void RegisterHTTPMetrics();

// One exchange through the default client.
Result<Response> Do(const Context& ctx, const Request& request);

}  // namespace zolva::httplog
