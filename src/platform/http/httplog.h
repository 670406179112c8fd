// The request-logging transport of the default HTTP client
// (frame/httpclient.h): after the root's pre-run hook every request is logged
// ("HTTP request", "HTTP response", "HTTP error") with credential headers and
// URLs masked.
#pragma once

#include "base/context.h"
#include "base/idle_deadline.h"
#include "frame/httpclient.h"

namespace zolva::httplog {

// A transport that logs through the logger of `ctx` and forwards to `wrapped`.
RoundTrip RoundTripper(Context ctx, RoundTrip wrapped);

// Makes the default client log through the logger of `ctx`.
void InstallLoggingHTTPClient(const Context& ctx);

// The transport's and the GitHub client's metric families; once per process.
void RegisterHTTPMetrics();

// The client of the libraries registries: every request through the
// default (logging) transport over one connection pool, bounded in time,
// following redirects only within the first request's origin. A redirect
// elsewhere is not followed and comes back as the response, so credentials
// never reach another host. Each failure is told to the run's verdict
// (base/idle_deadline.h) as of `attempt`, which names the request's last
// attempt and when its first began (unset: this one, now); an origin the
// verdict judged is not asked again in the run: each further request to it
// ends at once, saying so. One request's failure while the origin answers
// others is that request's alone.
struct ClientOptions {
  std::chrono::milliseconds timeout{30000};  // one request, redirects and body included
  int maxIdlePerHost = 64;
  int maxRequests = 10;  // of one redirect chain
};

class Client {
 public:
  explicit Client(ClientOptions options = {});
  Result<Response> Do(const Context& ctx, Request request,
                      netidle::Attempt attempt = {}) const;

 private:
  ClientOptions opts_;
  std::shared_ptr<ConnectionPool> pool_;
};

// The same scheme and host (port included), ignoring case.
bool SameOrigin(std::string_view a, std::string_view b);

}  // namespace zolva::httplog
