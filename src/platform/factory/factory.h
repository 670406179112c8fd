// The platform client factories: one connection to the platform API that
// the umbrella owns, and over it the per-package bundles of one API
// generation, none of which owns the connection. Only the umbrella's Close
// ends it; an inner bundle's Close does nothing.
//
// Each umbrella holds the bundles of its generation: IAM, registry,
// vulnerabilities and advisory (v2); and also versions, libraries and
// entitlements (v2beta1).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "platform/connection/connection.h"
#include "platform/dial.h"

namespace grpc {
class Channel;
}  // namespace grpc

// The bundles, declared only: callers that use one include its header.
namespace zolva::platform::iamv2 { class Clients; }
namespace zolva::platform::iamv2beta1 { class Clients; }
namespace zolva::platform::registryv2 { class Clients; }
namespace zolva::platform::registryv2beta1 { class Clients; }
namespace zolva::platform::vulnerabilitiesv2 { class Clients; }
namespace zolva::platform::vulnerabilitiesv2beta1 { class Clients; }
namespace zolva::platform::advisoryv2 { class Clients; }
namespace zolva::platform::advisoryv2beta1 { class Clients; }
namespace zolva::platform::versionsv2beta1 { class Clients; }
namespace zolva::platform::librariesv2beta1 { class Clients; }
namespace zolva::platform::entitlementsv2beta1 { class Clients; }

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
  // Sent unchanged as "authorization" on every call, once (by the call
  // wrapper, or by the channel for a call made on a stub directly); empty
  // sends none and logs a warning (unless `credential` is given).
  std::string authorization;
  Dialer dial;  // DefaultDialer() when empty
  // The facade's connections: a per-call credential in place of
  // `authorization`, the session id on unary calls, and call logging.
  auth::CredentialsPtr credential{};
  std::string session_id{};
  bool log_calls = false;
};

namespace v2 {

class Clients {
 public:
  virtual ~Clients() = default;
  virtual iamv2::Clients& IAM() = 0;
  virtual registryv2::Clients& Registry() = 0;
  virtual vulnerabilitiesv2::Clients& Vulnerabilities() = 0;
  virtual advisoryv2::Clients& Advisory() = 0;
  // The umbrella's connection, for calls made through connection::Call.
  virtual const connection::ConnectionPtr& Connection() const = 0;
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
  virtual iamv2beta1::Clients& IAM() = 0;
  virtual registryv2beta1::Clients& Registry() = 0;
  virtual vulnerabilitiesv2beta1::Clients& Vulnerabilities() = 0;
  virtual advisoryv2beta1::Clients& Advisory() = 0;
  virtual versionsv2beta1::Clients& Versions() = 0;
  virtual librariesv2beta1::Clients& Libraries() = 0;
  virtual entitlementsv2beta1::Clients& Entitlements() = 0;
  virtual const connection::ConnectionPtr& Connection() const = 0;
  virtual Status Close() = 0;
};

Result<std::unique_ptr<Clients>> NewClients(const Context& ctx, Options options);

}  // namespace v2beta1

}  // namespace zolva::platform::factory
