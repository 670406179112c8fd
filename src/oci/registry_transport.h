// An authenticated transport for one registry: the /v2/ ping (HTTPS, with
// plain HTTP only for loopback hosts or an explicit insecure switch), Basic
// and Bearer challenges, token fetches with a per-scope cache, and
// redirects followed with the Authorization header dropped when the hop
// leaves the origin. Also used for plain HTTP requests to a registry's own
// extensions.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "oci/keychain.h"
#include "oci/reference.h"
#include "oci/transport.h"

namespace zolva::oci {

struct Challenge {
  std::string scheme;  // "bearer", "basic" (lower case); empty: none needed
  std::string realm, service;
  std::vector<std::string> scopes;
};

// Parses one WWW-Authenticate value.
Challenge ParseChallenge(std::string_view header);

class RegistryTransport {
 public:
  // Pings the registry and prepares credentials for `scopes`
  // ("repository:<path>:pull", ...).
  static Result<std::shared_ptr<RegistryTransport>> New(const Context& ctx, const Registry& registry,
                                                        AuthenticatorPtr auth, std::vector<std::string> scopes,
                                                        std::shared_ptr<Transport> transport);

  // Sends `req`, whose URL is absolute or a path ("/v2/...") on this
  // registry, with the registry's credentials; follows redirects. Asked
  // again as WithAttempts says: a GET, HEAD or PUT whose body is given
  // whole after a reset or a 429 or 5xx answer, any request that never
  // reached the registry; a streamed body is sent once (its caller asks
  // again with the body anew).
  Result<HttpResponse> Do(const Context& ctx, HttpRequest req);
  // The same, asked once.
  Result<HttpResponse> DoOnce(const Context& ctx, HttpRequest req);

  // "https://host" or "http://host".
  const std::string& BaseURL() const { return base_; }
  const Registry& registry() const { return registry_; }

 private:
  RegistryTransport() = default;
  Result<std::string> authorization(const Context& ctx, bool refresh);
  Result<std::string> fetchToken(const Context& ctx, const Challenge& challenge, const std::vector<std::string>& wanted,
                                 std::chrono::seconds& lifetime);
  Result<HttpResponse> send(const Context& ctx, HttpRequest req, bool withAuth);

  Registry registry_;
  AuthenticatorPtr auth_;
  std::vector<std::string> scopes_;
  std::shared_ptr<Transport> transport_;
  std::string base_;
  // What the registry asked for, learnt as requests go; shared by the
  // threads that use this transport.
  std::mutex mu_;
  Challenge challenge_;
};

// The schedule of every request of the registry client: up to kAttempts
// of `attempt`, waiting 0.5 s and then 1 s before the next, as the other
// registry clients of the program do, while what failed is asked again as
// `again` says. A Retry-After of up to kMaxRetryAfter is waited for in
// place of the schedule's shorter wait; one asking longer ends the
// schedule with that answer. A peer that went quiet, a certificate or a
// proxy's refusal ends it at once (netidle::IsFinal), and so does the
// context's end.
enum class AskAgain {
  // After a proxy's 502, 503 or 504 to its CONNECT: no tunnel was made.
  kUntunnelled,
  // After any failure that never reached the registry: that, or its
  // connection refused. Any request may be sent again then.
  kUnsent,
  // That, and a reset or close before any answer, or a 429 or 5xx answer:
  // for a request that may be sent twice with the effect of once.
  kRepeatable,
};
inline constexpr int kAttempts = 3;
inline constexpr std::chrono::seconds kMaxRetryAfter{60};
Result<HttpResponse> WithAttempts(const Context& ctx, AskAgain again,
                                  const std::function<Result<HttpResponse>()>& attempt);
// How a request of `method` is asked again: a GET, HEAD or PUT (of a blob
// or manifest, content-addressed or tagged alike) is repeatable; any other
// (a POST, a DELETE that a second asking would find done) only unsent.
AskAgain AskAgainFor(std::string_view method);

// Reads a response body for an error (capped) and builds the error.
Error ResponseError(const std::string& method, HttpResponse& resp);

}  // namespace zolva::oci
