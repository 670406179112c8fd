// The process's default HTTP client: libcurl underneath, replaceable as a
// whole (the root's pre-run hook installs a transport that logs every
// request, frame/platform/httplog.h). Every plain HTTP fetch of the program
// goes through Do.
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
  bool followRedirects = false;           // up to 10, as a browser would
  std::string body;                       // sent when not empty; never logged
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

// The default client's transport and its replacement.
// A copy: a replacement meanwhile never pulls it from under a request.
RoundTrip DefaultTransport();
void SetDefaultTransport(RoundTrip transport);

// The reason phrase of a status code ("No Content" for 204), or "".
std::string ReasonPhrase(int code);

// One exchange through the default client.
Result<Response> Do(const Context& ctx, const Request& request);

}  // namespace zolva::httplog
