// An authenticated transport for one registry: the /v2/ ping (HTTPS, with
// plain HTTP only for loopback hosts or an explicit insecure switch), Basic
// and Bearer challenges, token fetches with a per-scope cache, and
// redirects followed with the Authorization header dropped when the hop
// leaves the origin. Also used for plain HTTP requests to a registry's own
// extensions.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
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
  // registry, with the registry's credentials; follows redirects.
  Result<HttpResponse> Do(const Context& ctx, HttpRequest req);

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

// Reads a response body for an error (capped) and builds the error.
Error ResponseError(const std::string& method, HttpResponse& resp);

}  // namespace zolva::oci
