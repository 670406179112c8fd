// The request-logging transport of the default HTTP client
// (frame/httpclient.h): after the root's pre-run hook every request is logged
// ("HTTP request", "HTTP response", "HTTP error") with credential headers and
// URLs masked.
#pragma once

#include "base/context.h"
#include "frame/httpclient.h"

namespace zolva::httplog {

// A transport that logs through the logger of `ctx` and forwards to `wrapped`.
RoundTrip RoundTripper(Context ctx, RoundTrip wrapped);

// Makes the default client log through the logger of `ctx`.
void InstallLoggingHTTPClient(const Context& ctx);

// The transport's and the GitHub client's metric families; once per process.
void RegisterHTTPMetrics();

}  // namespace zolva::httplog
