// The one reading of the proxy settings, shared by every client of the
// program (the gRPC channels and every curl handle), so that a request goes
// through the same proxy whichever client sends it. It follows curl's
// precedence: for an https URL https_proxy, HTTPS_PROXY, all_proxy,
// ALL_PROXY; for http http_proxy (never HTTP_PROXY, which a CGI request can
// set), all_proxy, ALL_PROXY; for gRPC grpc_proxy first, then those of the
// target's scheme. The first variable that is set ends the search, and an
// empty one means no proxy. no_proxy, then NO_PROXY (for gRPC no_grpc_proxy
// first) names the hosts reached directly: "*" all of them; a name matches
// itself and the names under it, with or without a leading dot; an IP
// address or a CIDR block matches addresses; an entry with a port matches
// only that port.
//
// A proxy is an http:// URL or a bare host[:port] (port 1080 when none is
// given, as curl has it). One that does not parse, or names another scheme,
// is refused by its variable's name. A proxy's credentials travel in its
// URL to curl and gRPC and are never shown: messages name it as host:port.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace zolva::netproxy {

struct Proxy {
  std::string variable;  // the variable that named it
  std::string url;       // "http://[user:password@]host:port", for curl and gRPC alone
  std::string name;      // "host:port": how messages name it
  // "user:password" as decoded from the URL, for a Proxy-Authorization
  // header of a client that does not read the URL itself; "" none.
  std::string credentials;
};

// How the environment is read; a variable that is not set is nullopt.
using Lookup = std::function<std::optional<std::string>(std::string_view name)>;

class Reading {
 public:
  // The settings that `env` holds; a proxy variable in effect whose value
  // cannot be used is refused, by its name.
  static Result<Reading> From(const Lookup& env);

  // The proxy of a request to `host` (a name, an IPv4 address or a
  // bracketed IPv6 one) on `port` over `scheme` ("https" or "http"); none
  // when it goes direct. `grpc`: the request is a gRPC channel's.
  std::optional<Proxy> For(std::string_view scheme, std::string_view host, int port, bool grpc = false) const;
  // The same for a URL's scheme, host and port; a URL that does not parse,
  // or names another scheme, goes direct (it will be refused as a URL).
  std::optional<Proxy> ForURL(std::string_view url) const;

 private:
  struct Chosen {
    bool set = false;  // some variable of the chain is set
    std::optional<Proxy> proxy;
  };
  Chosen https_, http_, grpc_;
  std::vector<std::string> noProxy_, noGrpcProxy_;
  bool grpcNoProxySet_ = false;
};

// Parses one proxy variable's value; `variable` names it in the error.
Result<Proxy> ParseProxy(std::string_view variable, std::string_view value);

// Whether the no_proxy list `entries` (as split from the variable) names
// `host` on `port`.
bool NoProxyMatches(const std::vector<std::string>& entries, std::string_view host, int port);
std::vector<std::string> SplitNoProxy(std::string_view value);

// The process's reading, made from its environment at the first call. The
// root command asks Check first, so a refused setting stops the run before
// any connection; a client reached another way (the credential helper) gets
// the same refusal from Current, never a direct connection in its place.
Status Check();
const Result<Reading>& Current();

// The kind of a proxy's refusal (an answer to CONNECT that is not 2xx):
// asking it again is refused as surely.
const Error& ErrProxyRefused();

// "proxy 127.0.0.1:3128 refused the connection to api.test:443: 407 Proxy
// Authentication Required".
Error Refused(std::string_view proxy, std::string_view target, int status);
// A 502, 503 or 504 to a client that does not wait for a target to come up:
// "proxy 127.0.0.1:3128 could not reach api.test:443: 502 Bad Gateway".
Error Unreachable(std::string_view proxy, std::string_view target, int status);
// A 502, 503 or 504 that lasted the idle deadline: the proxy could not
// reach the target. The no-answer kind, so the run asks the target no more.
Error CannotReach(std::string_view proxy, std::string_view target, int status, std::chrono::milliseconds idle);
// A status that the proxy answered for a target it could not reach: the
// target may yet come up, for at most the idle deadline.
bool IsUnreachableStatus(int status);
// The name of a target reached through `proxy`, for the errors of a
// silence past the proxy: "api.test:443 (through proxy 127.0.0.1:3128)".
std::string Through(std::string_view target, std::string_view proxy);

}  // namespace zolva::netproxy
