// The one reading of the proxy settings, shared by every client of the
// program (the gRPC channels and every curl handle), so that a request goes
// through the same proxy whichever client sends it, and the one curl 7.88
// would take. It follows curl's precedence: for an https URL https_proxy,
// HTTPS_PROXY, all_proxy, ALL_PROXY; for http http_proxy (never
// HTTP_PROXY, which a CGI request can set), all_proxy, ALL_PROXY; for gRPC
// grpc_proxy first, then those of the target's scheme. As curl has it, a
// variable set to the empty text counts as unset: the first variable with a
// value ends the search.
//
// no_proxy, then NO_PROXY (for gRPC no_grpc_proxy first) names the hosts
// reached directly, matched as curl matches it: "*" as the whole value
// names every host; entries are split at commas and blanks; a name
// matches itself and the names under it (one leading and one trailing dot
// of an entry ignored, case ignored); an IPv4 address matches itself and a
// block "A.B.C.D/N" the addresses in it. Where an entry plainly names the
// host and curl 7.88 misses it, the request goes direct as the entry asks:
// an IPv6 address (bare or bracketed) or block, a "/0" block, and
// "host:port" with the target's port.
//
// A proxy is an http:// URL or a bare host[:port] (port 1080 when none is
// given), read as curl reads it: the user information ends at the first
// "@" and is percent-decoded, a path, query or fragment is ignored. A value
// curl would refuse, or one the program cannot use with gRPC as with curl
// (a socks or https proxy), is refused by its variable's name, and only by
// the requests that would take it. A proxy's credentials travel to curl in
// the URL the program composes and to gRPC as a header, and are never
// shown: messages name a proxy as host:port, and a refused value that may
// hold credentials is not quoted.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"

namespace zolva::netproxy {

struct Proxy {
  std::string variable;  // the variable that named it
  // "http://[user:password@]host:port", its user information escaped
  // again: what curl is handed, which curl reads as this reading did.
  std::string url;
  std::string name;  // "host:port": how messages name it
  // "user:password" as decoded from the URL (the password empty when none
  // was written), for a Proxy-Authorization header of a client that does
  // not read the URL itself, as curl sends it; "" when the URL holds none.
  std::string credentials;
};

// How the environment is read; a variable that is not set is nullopt.
using Lookup = std::function<std::optional<std::string>(std::string_view name)>;

// The proxy a request takes: none when it goes direct, or the refusal of
// the variable in effect when its value cannot be used.
using Route = Result<std::optional<Proxy>>;

class Reading {
 public:
  // The settings `env` holds. Nothing is refused here: a value that cannot
  // be used is refused by the requests that would take it.
  static Reading From(const Lookup& env);

  // The route of a request to `host` (a name, an IPv4 address or an IPv6
  // one, bracketed or not) on `port` over `scheme` ("https" or "http").
  // `grpc`: the request is a gRPC channel's.
  Route For(std::string_view scheme, std::string_view host, int port, bool grpc = false) const;
  // The same for a URL's scheme, host and port; a URL that does not parse,
  // or names another scheme, goes direct (it will be refused as a URL).
  Route ForURL(std::string_view url) const;

 private:
  // The first variable of a chain that holds a value, as read; none when
  // no variable of it does.
  using Chosen = std::optional<Result<Proxy>>;
  Chosen https_, http_, grpc_;
  std::optional<std::string> noProxy_, noGrpcProxy_;
};

// Parses one proxy variable's value; `variable` names it in the error.
Result<Proxy> ParseProxy(std::string_view variable, std::string_view value);

// Whether the no_proxy value `list` names `host` on `port`.
bool NoProxyMatches(std::string_view list, std::string_view host, int port);

// The process's reading, made from its environment at the first call and
// asked by every gRPC channel and curl transfer before it connects.
const Reading& Current();

// The kind of a proxy's refusal (an answer to CONNECT that is not 2xx):
// asking it again is refused as surely.
const Error& ErrProxyRefused();

// "proxy 127.0.0.1:3128 refused the connection to api.test:443: 407 Proxy
// Authentication Required".
Error Refused(std::string_view proxy, std::string_view target, int status);
// A 502, 503 or 504 to a client that does not wait for a target to come up:
// "proxy 127.0.0.1:3128 could not reach api.test:443: 502 Bad Gateway". Of
// netidle::ErrNoResponse: that request had no answer from the target, and
// one asked again (its schedule says) may get through, as most proxies
// fail one connect upstream in many, not all.
Error Unreachable(std::string_view proxy, std::string_view target, int status);
// Beside netidle::ErrNoResponse, the kind of Unreachable.
const Error& ErrProxyUnreachable();
// A 502, 503 or 504 that lasted the idle deadline: the proxy could not
// reach the target. The no-answer kind, so the run asks the target no more.
Error CannotReach(std::string_view proxy, std::string_view target, int status, std::chrono::milliseconds idle);
// A status that the proxy answered for a target it could not reach: the
// target may yet come up, for at most the idle deadline.
bool IsUnreachableStatus(int status);
// How a proxy failed a connection before it answered CONNECT, so that the
// call names the proxy: a proxy that is down, restarting or whose name does
// not resolve may come back, and a client that tries again (as its schedule
// says) may get through; a port that is no HTTP proxy's will not.
enum class Fault {
  kRefused,      // the connection to the proxy was refused
  kUnreachable,  // it could not be connected to otherwise (no route, the network down)
  kUnresolved,   // the proxy's host name does not resolve
  kClosed,       // it closed or reset the connection before it was up
  kNotHTTP,      // it answered with a line that is no HTTP status line
};
// "proxy 127.0.0.1:3128 cannot be reached for api.test:443: connection
// refused". A proxy that answered with no HTTP is of the kind
// ErrProxyRefused (final to netidle::IsFinal); one that gave no response
// at all, of netidle::ErrNoResponse.
Error Failed(std::string_view proxy, std::string_view target, Fault fault);

// The name of a target reached through `proxy`, for the errors of a
// silence past the proxy: "api.test:443 (through proxy 127.0.0.1:3128)".
std::string Through(std::string_view target, std::string_view proxy);

}  // namespace zolva::netproxy
