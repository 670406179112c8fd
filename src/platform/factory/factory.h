// The platform client factories: one connection to the platform API that
// the umbrella owns, and over it the per-package bundles of one API
// generation, none of which owns the connection. Only the umbrella's Close
// ends it; an inner bundle's Close does nothing.
//
// The IAM bundles are wired here. The registry, vulnerabilities, advisory,
// libraries, entitlements and versions bundles join at the places marked
// "Joins with ..." once their packages land.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "platform/dial.h"

namespace grpc {
class Channel;
}  // namespace grpc

namespace zolva::platform::iamv2 {
class Clients;
}  // namespace zolva::platform::iamv2
namespace zolva::platform::iamv2beta1 {
class Clients;
}  // namespace zolva::platform::iamv2beta1

namespace zolva::platform::factory {

// How a factory opens its connection: the endpoint parsed from the address,
// the per-call authorization and the user agent (which the dial applies
// after everything else the caller adds). The caller's own dial options (the
// facade's logging and session interceptors) travel in the dialer it passes.
using Dialer = std::function<Result<std::shared_ptr<grpc::Channel>>(const Endpoint&, const DialSettings&)>;

// The dialer of platform/dial.h.
Dialer DefaultDialer();

struct Options {
  std::string address;     // the platform API as a URL ("https://api.example")
  std::string user_agent;  // required
  // Sent unchanged as "authorization" on every call; empty sends none and
  // logs a warning.
  std::string authorization;
  Dialer dial;  // DefaultDialer() when empty
};

namespace v2 {

class Clients {
 public:
  virtual ~Clients() = default;
  // Joins with the advisory v2 bundle: Advisory().
  virtual iamv2::Clients& IAM() = 0;
  // Joins with the registry v2 bundle: Registry().
  // Joins with the vulnerabilities v2 bundle: Vulnerabilities().
  // Closes the connection; no client of the umbrella may be used after it.
  virtual Status Close() = 0;
};

// Never calls the server: the connection opens on the first call. Fails on
// an empty user agent (before anything else), an address that is no URL or
// names a scheme we cannot dial, and a connection that cannot be made.
Result<std::unique_ptr<Clients>> NewClients(const Context& ctx, Options options);

}  // namespace v2

namespace v2beta1 {

class Clients {
 public:
  virtual ~Clients() = default;
  // Joins with the advisory v2beta1 bundle: Advisory().
  // Joins with the entitlements v2beta1 bundle: Entitlements().
  virtual iamv2beta1::Clients& IAM() = 0;
  // Joins with the libraries v2beta1 bundle: Libraries().
  // Joins with the registry v2beta1 bundle: Registry().
  // Joins with the versions v2beta1 bundle: Versions().
  // Joins with the vulnerabilities v2beta1 bundle: Vulnerabilities().
  virtual Status Close() = 0;
};

Result<std::unique_ptr<Clients>> NewClients(const Context& ctx, Options options);

}  // namespace v2beta1

}  // namespace zolva::platform::factory
