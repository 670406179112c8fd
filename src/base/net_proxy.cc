#include "base/net_proxy.h"

#include <arpa/inet.h>

#include <array>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "base/decimal.h"
#include "base/gotext.h"
#include "base/http_reason.h"
#include "base/idle_deadline.h"
#include "base/url.h"

namespace zolva::netproxy {

namespace {

constexpr int kDefaultProxyPort = 1080;  // curl's

// An address as bytes: 4 for IPv4, 16 for IPv6.
struct Address {
  std::array<unsigned char, 16> bytes{};
  size_t size = 0;
};

std::optional<Address> parseAddress(std::string_view text) {
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  const std::string s(text);
  Address a;
  if (inet_pton(AF_INET, s.c_str(), a.bytes.data()) == 1) {
    a.size = 4;
    return a;
  }
  if (inet_pton(AF_INET6, s.c_str(), a.bytes.data()) == 1) {
    a.size = 16;
    return a;
  }
  return std::nullopt;
}

bool samePrefix(const Address& a, const Address& b, size_t bits) {
  if (a.size != b.size || bits > a.size * 8) return false;
  const size_t whole = bits / 8;
  if (std::memcmp(a.bytes.data(), b.bytes.data(), whole) != 0) return false;
  if (bits % 8 == 0) return true;
  const unsigned char mask = static_cast<unsigned char>(0xff << (8 - bits % 8));
  return (a.bytes[whole] & mask) == (b.bytes[whole] & mask);
}

// A host name as compared: lower case, without a trailing dot.
std::string canonicalName(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  return gotext::ToLower(name);
}

// One no_proxy entry split into its host part and its port (0: any).
struct Entry {
  std::string host;
  int port = 0;
};

std::optional<Entry> splitEntry(std::string_view e) {
  Entry out;
  if (e.starts_with('[')) {
    const size_t close = e.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view rest = e.substr(close + 1);
    out.host = std::string(e.substr(0, close + 1));
    if (rest.starts_with(':')) {
      std::optional<int> p = decimal::Parse<int>(rest.substr(1), 1, 65535, decimal::Sign::kNone);
      if (!p) return std::nullopt;
      out.port = *p;
    } else if (!rest.empty() && !rest.starts_with('/')) {
      return std::nullopt;
    } else {
      out.host += std::string(rest);  // a CIDR suffix
    }
    return out;
  }
  // One colon is a port; more are an IPv6 address written bare.
  const size_t colon = e.find(':');
  if (colon != std::string_view::npos && e.find(':', colon + 1) == std::string_view::npos) {
    std::optional<int> p = decimal::Parse<int>(e.substr(colon + 1), 1, 65535, decimal::Sign::kNone);
    if (!p) return std::nullopt;
    out.port = *p;
    e = e.substr(0, colon);
  }
  out.host = std::string(e);
  return out;
}

bool entryMatches(const Entry& entry, std::string_view host, const std::optional<Address>& hostAddress) {
  std::string_view pattern = entry.host;
  if (const size_t slash = pattern.find('/'); slash != std::string_view::npos) {
    std::optional<Address> block = parseAddress(pattern.substr(0, slash));
    std::optional<int> bits = decimal::Parse<int>(pattern.substr(slash + 1), 0, 128, decimal::Sign::kNone);
    return block && bits && hostAddress && samePrefix(*hostAddress, *block, static_cast<size_t>(*bits));
  }
  if (std::optional<Address> ip = parseAddress(pattern)) {
    return hostAddress && samePrefix(*hostAddress, *ip, ip->size * 8);
  }
  if (hostAddress) return false;
  while (pattern.starts_with('.')) pattern.remove_prefix(1);
  const std::string want = canonicalName(pattern);
  const std::string have = canonicalName(host);
  if (want.empty()) return false;
  return have == want || (have.size() > want.size() && have.ends_with(want) && have[have.size() - want.size() - 1] == '.');
}

// The first of `names` that is set, and its value.
std::optional<std::pair<std::string, std::string>> firstSet(const Lookup& env,
                                                            std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (std::optional<std::string> v = env(name)) return std::make_pair(std::string(name), *v);
  }
  return std::nullopt;
}

// A value shown in an error: one that may hold credentials is not.
std::string shown(std::string_view value) {
  return value.find('@') == std::string_view::npos ? gotext::Quote(value) : "(a URL with credentials)";
}

std::string statusText(int status) {
  std::string_view reason = httpstatus::ReasonPhrase(status);
  return reason.empty() ? std::to_string(status) : fmt::format("{} {}", status, reason);
}

}  // namespace

Result<Proxy> ParseProxy(std::string_view variable, std::string_view value) {
  const auto refuse = [&](std::string_view why) {
    return Errorf("{} {} cannot be used as a proxy: {}", variable, shown(value), why);
  };
  std::string text(value);
  const size_t slashes = text.find("://");
  if (slashes == std::string::npos) text = "http://" + text;
  Result<URL> u = ParseURL(text);
  if (!u.ok()) return refuse("it is not a URL");
  if (u->scheme != "http") return refuse(fmt::format("the scheme {} is not supported; want http://HOST:PORT",
                                                     gotext::Quote(u->scheme)));
  if (u->Hostname().empty()) return refuse("it names no host");
  if (!(u->path.empty() || u->path == "/") || !u->raw_query.empty() || u->force_query || !u->fragment.empty())
    return refuse("a proxy URL holds a host and port alone");
  // The authority as written (its user information still escaped), with a
  // port: the one curl and gRPC are both handed.
  const size_t from = text.find("://") + 3;
  std::string authority = text.substr(from, text.find_first_of("/?#", from) - from);
  std::string name = u->host;
  // No port, or "host:" with none after the colon: curl's default.
  const bool bare = name.ends_with(']') || name.rfind(':') == std::string::npos;
  if (bare || name.ends_with(':')) {
    const std::string port = fmt::format("{}{}", bare ? ":" : "", kDefaultProxyPort);
    name += port;
    authority += port;
  }
  std::string credentials;
  if (u->has_user) credentials = u->has_password ? u->username + ":" + u->password : u->username;
  return Proxy{std::string(variable), "http://" + authority, gotext::ToLower(name), std::move(credentials)};
}

std::vector<std::string> SplitNoProxy(std::string_view value) {
  std::vector<std::string> out;
  std::string entry;
  for (char c : value) {
    if (c == ',' || c == ' ' || c == '\t') {
      if (!entry.empty()) out.push_back(std::move(entry));
      entry.clear();
    } else {
      entry += c;
    }
  }
  if (!entry.empty()) out.push_back(std::move(entry));
  return out;
}

bool NoProxyMatches(const std::vector<std::string>& entries, std::string_view host, int port) {
  const std::optional<Address> hostAddress = parseAddress(host);
  for (const std::string& raw : entries) {
    if (raw == "*") return true;
    std::optional<Entry> entry = splitEntry(raw);
    if (!entry || (entry->port != 0 && entry->port != port)) continue;
    if (entryMatches(*entry, host, hostAddress)) return true;
  }
  return false;
}

Result<Reading> Reading::From(const Lookup& env) {
  Reading r;
  const auto choose = [&](Chosen& chosen, std::initializer_list<const char*> names) -> Status {
    auto found = firstSet(env, names);
    if (!found) return OkStatus();
    chosen.set = true;
    if (found->second.empty()) return OkStatus();
    ZOLVA_ASSIGN_OR_RETURN(Proxy p, ParseProxy(found->first, found->second));
    chosen.proxy = std::move(p);
    return OkStatus();
  };
  ZOLVA_RETURN_IF_ERROR(choose(r.grpc_, {"grpc_proxy"}));
  ZOLVA_RETURN_IF_ERROR(choose(r.https_, {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}));
  ZOLVA_RETURN_IF_ERROR(choose(r.http_, {"http_proxy", "all_proxy", "ALL_PROXY"}));
  if (auto no = firstSet(env, {"no_proxy", "NO_PROXY"})) r.noProxy_ = SplitNoProxy(no->second);
  if (auto no = env("no_grpc_proxy")) {
    r.grpcNoProxySet_ = true;
    r.noGrpcProxy_ = SplitNoProxy(*no);
  }
  return r;
}

std::optional<Proxy> Reading::For(std::string_view scheme, std::string_view host, int port, bool grpc) const {
  const Chosen* chosen = scheme == "https" ? &https_ : scheme == "http" ? &http_ : nullptr;
  if (grpc && grpc_.set) chosen = &grpc_;
  if (!chosen || !chosen->proxy) return std::nullopt;
  const std::vector<std::string>& bypass = grpc && grpcNoProxySet_ ? noGrpcProxy_ : noProxy_;
  if (NoProxyMatches(bypass, host, port)) return std::nullopt;
  return chosen->proxy;
}

std::optional<Proxy> Reading::ForURL(std::string_view url) const {
  Result<URL> u = ParseURL(url);
  if (!u.ok() || (u->scheme != "http" && u->scheme != "https")) return std::nullopt;
  const std::string hostname = u->Hostname();
  int port = u->scheme == "https" ? 443 : 80;
  if (const size_t colon = u->host.rfind(':'); colon != std::string::npos && !u->host.ends_with(']')) {
    if (std::optional<int> p = decimal::Parse<int>(std::string_view(u->host).substr(colon + 1), 1, 65535,
                                                   decimal::Sign::kNone))
      port = *p;
  }
  return For(u->scheme, hostname, port);
}

namespace {

std::optional<std::string> fromEnvironment(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

const Result<Reading>& processReading() {
  static const Result<Reading>* r = new Result<Reading>(Reading::From(fromEnvironment));
  return *r;
}

}  // namespace

Status Check() {
  const Result<Reading>& r = processReading();
  return r.ok() ? OkStatus() : Status(r.error());
}

const Result<Reading>& Current() { return processReading(); }

const Error& ErrProxyRefused() {
  static const Error e = NewError("refused by the proxy");
  return e;
}

Error Refused(std::string_view proxy, std::string_view target, int status) {
  return WrapText(ErrProxyRefused(),
                  fmt::format("proxy {} refused the connection to {}: {}", proxy, target, statusText(status)));
}

Error Unreachable(std::string_view proxy, std::string_view target, int status) {
  return WrapText(ErrProxyRefused(), fmt::format("proxy {} could not reach {}: {}", proxy, target, statusText(status)));
}

Error CannotReach(std::string_view proxy, std::string_view target, int status, std::chrono::milliseconds idle) {
  return WrapText(netidle::ErrNoAnswer(), fmt::format("proxy {} could not reach {} for {}: {}", proxy, target,
                                                      netidle::Seconds(idle), statusText(status)));
}

bool IsUnreachableStatus(int status) { return status == 502 || status == 503 || status == 504; }

std::string Through(std::string_view target, std::string_view proxy) {
  return fmt::format("{} (through proxy {})", target, proxy);
}

}  // namespace zolva::netproxy
