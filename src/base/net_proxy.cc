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
constexpr size_t kMaxSchemeLength = 40;  // curl's

bool isAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool isSchemeChar(char c) { return isAlnum(c) || c == '+' || c == '-' || c == '.'; }
// What a proxy's host name may hold here (curl takes more, and resolves
// or refuses it later).
bool isHostChar(char c) { return isAlnum(c) || c == '-' || c == '.' || c == '_'; }
bool isBlank(char c) { return c == ' ' || c == '\t'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Equal but for the case of ASCII letters, as curl compares names.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  }
  return true;
}

// A value shown in an error: one that may hold credentials (all of which
// come before an "@") is not.
std::string shown(std::string_view value) {
  return value.find('@') == std::string_view::npos ? gotext::Quote(value) : "(a URL with credentials)";
}

// User information decoded as curl decodes it: "%XX" of two hex digits is
// that byte, any other "%" stays itself; a control byte is refused (curl
// would drop the proxy for it and go direct).
std::optional<std::string> decoded(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      c = static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    }
    if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
    out += c;
  }
  return out;
}

// Every byte but the unreserved ones escaped: what curl decodes back to
// the same bytes.
std::string escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (isAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    }
  }
  return out;
}

// curl's guess of the scheme of a proxy written without one, from its
// host: "ftp.corp:3128" is an ftp:// URL to it.
std::string_view guessedScheme(std::string_view host) {
  for (std::string_view scheme : {"ftp", "dict", "ldap", "imap", "smtp", "pop3"}) {
    if (host.size() > scheme.size() && iequals(host.substr(0, scheme.size()), scheme) && host[scheme.size()] == '.')
      return scheme;
  }
  return "http";
}

// An address as bytes: 4 for IPv4, 16 for IPv6.
struct Address {
  std::array<unsigned char, 16> bytes{};
  size_t size = 0;
};

std::optional<Address> parseIPv4(std::string_view text) {
  Address a;
  if (inet_pton(AF_INET, std::string(text).c_str(), a.bytes.data()) != 1) return std::nullopt;
  a.size = 4;
  return a;
}

// An IPv6 address, bare or bracketed.
std::optional<Address> parseIPv6(std::string_view text) {
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  Address a;
  if (inet_pton(AF_INET6, std::string(text).c_str(), a.bytes.data()) != 1) return std::nullopt;
  a.size = 16;
  return a;
}

bool samePrefix(const Address& a, const Address& b, size_t bits) {
  if (a.size != b.size || bits > a.size * 8) return false;
  const size_t whole = bits / 8;
  if (std::memcmp(a.bytes.data(), b.bytes.data(), whole) != 0) return false;
  if (bits % 8 == 0) return true;
  const unsigned char mask = static_cast<unsigned char>(0xff << (8 - bits % 8));
  return (a.bytes[whole] & mask) == (b.bytes[whole] & mask);
}

// C's atoi, as curl reads a block's bits: a sign, then the digits it
// begins with; none is 0. Past 128 is all the same here.
int64_t atoiBits(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  const size_t digits = decimal::LeadingDigits(text);
  if (digits == 0) return 0;
  if (digits > 9) return negative ? -1 : 1000;
  const int64_t v = decimal::Parse<int64_t>(text.substr(0, digits), 0, 999999999, decimal::Sign::kNone).value_or(0);
  return negative ? -v : v;
}

// The host of a request as no_proxy compares it.
struct Target {
  std::string name;  // an IPv6 literal without brackets, or a name without its trailing dot
  std::optional<Address> ipv4, ipv6;
  int port = 0;
};

Target targetOf(std::string_view host, int port) {
  Target t;
  t.port = port;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  t.ipv4 = parseIPv4(host);
  if (!t.ipv4) t.ipv6 = parseIPv6(host);
  if (!t.ipv4 && !t.ipv6 && host.ends_with('.')) host.remove_suffix(1);
  t.name = std::string(host);
  return t;
}

// curl's match of an entry against a host name (and, as curl 7.88 reads
// an IPv6 literal, against that): one trailing and then one leading dot
// of the entry ignored, the name itself or a name under it, case ignored.
bool nameMatches(std::string_view entry, std::string_view name) {
  if (entry.ends_with('.')) entry.remove_suffix(1);
  if (entry.starts_with('.')) entry.remove_prefix(1);
  if (entry.size() == name.size()) return iequals(entry, name);
  if (entry.size() > name.size()) return false;
  return name[name.size() - entry.size() - 1] == '.' && iequals(entry, name.substr(name.size() - entry.size()));
}

// curl's match of an entry against an IPv4 address: the address itself,
// or "A.B.C.D/N" with N of 1 to 31 a block of it (0 and 32 the address
// alone, past 32 nothing; N read as C's atoi reads it).
bool ipv4Matches(std::string_view entry, const Address& host) {
  if (entry.size() >= 128) return false;
  std::string_view address = entry;
  int64_t bits = 0;
  if (const size_t slash = entry.find('/'); slash != std::string_view::npos) {
    address = entry.substr(0, slash);
    bits = atoiBits(entry.substr(slash + 1));
  }
  if (bits < 0 || bits > 32) return false;
  std::optional<Address> network = parseIPv4(address);
  if (!network) return false;
  return samePrefix(host, *network, bits == 0 ? 32 : static_cast<size_t>(bits));
}

// Splits "host:port" (an IPv6 host bracketed) where an entry names a
// port; none when it names none or the port is no number.
std::optional<std::pair<std::string_view, int>> withPort(std::string_view entry) {
  size_t colon = std::string_view::npos;
  if (entry.starts_with('[')) {
    const size_t close = entry.find(']');
    if (close != std::string_view::npos && close + 1 < entry.size() && entry[close + 1] == ':') colon = close + 1;
  } else if (entry.find(':') == entry.rfind(':')) {
    colon = entry.find(':');
  }
  if (colon == std::string_view::npos) return std::nullopt;
  std::optional<int> port = decimal::Parse<int>(entry.substr(colon + 1), 1, 65535, decimal::Sign::kNone);
  if (!port) return std::nullopt;
  return std::make_pair(entry.substr(0, colon), *port);
}

// An IPv6 address (bare or bracketed) naming the host, or a block
// ("fe80::/10", "::/0") holding it: what curl 7.88 misses.
bool ipv6Names(std::string_view entry, const Address& host) {
  size_t bits = 128;
  if (const size_t slash = entry.find('/'); slash != std::string_view::npos) {
    std::optional<int> n = decimal::Parse<int>(entry.substr(slash + 1), 0, 128, decimal::Sign::kNone);
    if (!n) return false;
    bits = static_cast<size_t>(*n);
    entry = entry.substr(0, slash);
  }
  std::optional<Address> network = parseIPv6(entry);
  return network && samePrefix(host, *network, bits);
}

// An entry without a port as it applies to the host.
bool entryMatches(std::string_view entry, const Target& t) {
  if (t.ipv4) {
    if (ipv4Matches(entry, *t.ipv4)) return true;
    // "A.B.C.D/0", which curl 7.88 reads as the address alone.
    const size_t slash = entry.find('/');
    return slash != std::string_view::npos && parseIPv4(entry.substr(0, slash)) &&
           decimal::Parse<int>(entry.substr(slash + 1), 0, 0, decimal::Sign::kNone);
  }
  if (t.ipv6) return nameMatches(entry, t.name) || ipv6Names(entry, *t.ipv6);
  return nameMatches(entry, t.name);
}

bool noProxyEntryMatches(std::string_view entry, const Target& t) {
  if (entryMatches(entry, t)) return true;
  // "host:port" with the request's port, which curl 7.88 never matches.
  std::optional<std::pair<std::string_view, int>> split = withPort(entry);
  return split && split->second == t.port && entryMatches(split->first, t);
}

// The first of `names` that holds a value (curl counts one set to the
// empty text as unset), and its value.
std::optional<std::pair<std::string, std::string>> firstSet(const Lookup& env,
                                                            std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (std::optional<std::string> v = env(name); v && !v->empty()) return std::make_pair(std::string(name), *v);
  }
  return std::nullopt;
}

std::string statusText(int status) {
  std::string_view reason = httpstatus::ReasonPhrase(status);
  return reason.empty() ? std::to_string(status) : fmt::format("{} {}", status, reason);
}

}  // namespace

Result<Proxy> ParseProxy(std::string_view variable, std::string_view value) {
  const auto refuse = [&](std::string_view why) {
    return WrapText(netidle::ErrUnusableSetting(),
                    fmt::format("{} {} cannot be used as a proxy: {}", variable, shown(value), why));
  };
  for (char c : value) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == ' ')
      return refuse("it holds a blank or a control character");
  }
  // A scheme is written "NAME:/" (curl takes one to three slashes).
  size_t n = 0;
  while (n < value.size() && n < kMaxSchemeLength && isSchemeChar(value[n])) ++n;
  const bool written = n > 0 && value.substr(n).starts_with(":/");
  std::string scheme;
  std::string_view rest = value;
  if (written) {
    scheme = gotext::ToLower(value.substr(0, n));
    rest = value.substr(n + 1);
    size_t slashes = 0;
    while (slashes < rest.size() && rest[slashes] == '/') ++slashes;
    if (slashes > 3) return refuse("it is not a URL");
    rest.remove_prefix(slashes);
  }
  // The authority ends where a path, query or fragment begins; curl
  // ignores those.
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  std::string_view hostport = authority;
  std::optional<std::string> user, password;
  if (const size_t at = authority.find('@'); at != std::string_view::npos) {
    const std::string_view login = authority.substr(0, at);
    hostport = authority.substr(at + 1);
    // curl ends the user information at the first "@".
    if (hostport.find('@') != std::string_view::npos)
      return refuse("an \"@\" in its user name or password must be written %40");
    const size_t colon = login.find(':');
    user = decoded(login.substr(0, colon));
    password = colon == std::string_view::npos ? std::string() : decoded(login.substr(colon + 1));
    if (!user || !password) return refuse("its user name or password holds an escaped control character");
  }
  std::string_view host = hostport;
  std::optional<std::string_view> port;
  if (hostport.starts_with('[')) {
    const size_t close = hostport.find(']');
    if (close == std::string_view::npos || !parseIPv6(hostport.substr(0, close + 1)))
      return refuse("its host is not an IPv6 address");
    host = hostport.substr(0, close + 1);
    const std::string_view after = hostport.substr(close + 1);
    if (!after.empty() && after.front() != ':') return refuse("it is not a URL");
    if (!after.empty()) port = after.substr(1);
  } else {
    const size_t colon = hostport.find(':');
    host = hostport.substr(0, colon);
    if (colon != std::string_view::npos) port = hostport.substr(colon + 1);
    for (char c : host) {
      if (!isHostChar(c)) return refuse("its host holds a character no host name holds");
    }
  }
  if (host.empty()) return refuse("it names no host");
  int number = kDefaultProxyPort;
  // "host:" with nothing after the colon is the default port, in a URL.
  if (port && (!port->empty() || !written)) {
    std::optional<int> p = decimal::Parse<int>(*port, 1, 65535, decimal::Sign::kNone);
    if (!p) return refuse("its port is not a number from 1 to 65535");
    number = *p;
  }
  const std::string_view effective = written ? std::string_view(scheme) : guessedScheme(host);
  if (effective != "http") {
    if (written)
      return refuse(fmt::format("the scheme {} is not supported; want http://HOST:PORT", gotext::Quote(scheme)));
    return refuse(fmt::format("a host that begins {}, written without a scheme, is read as {}://; "
                              "write http:// before it",
                              gotext::Quote(std::string(effective) + "."), effective));
  }
  const std::string authorityOut = fmt::format("{}:{}", host, number);
  std::string url = "http://";
  if (user) url += escaped(*user) + ":" + escaped(*password) + "@";
  url += authorityOut;
  return Proxy{std::string(variable), std::move(url), gotext::ToLower(authorityOut),
               user ? *user + ":" + *password : std::string()};
}

bool NoProxyMatches(std::string_view list, std::string_view host, int port) {
  if (host.empty()) return false;
  // "*" names every host only as the whole value.
  if (list == "*") return true;
  const Target t = targetOf(host, port);
  for (size_t i = 0; i < list.size();) {
    while (i < list.size() && (isBlank(list[i]) || list[i] == ',')) ++i;
    const size_t from = i;
    while (i < list.size() && !isBlank(list[i]) && list[i] != ',') ++i;
    if (i > from && noProxyEntryMatches(list.substr(from, i - from), t)) return true;
  }
  return false;
}

Reading Reading::From(const Lookup& env) {
  Reading r;
  const auto choose = [&](std::initializer_list<const char*> names) -> Chosen {
    auto found = firstSet(env, names);
    if (!found) return std::nullopt;
    return ParseProxy(found->first, found->second);
  };
  r.grpc_ = choose({"grpc_proxy"});
  r.https_ = choose({"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"});
  r.http_ = choose({"http_proxy", "all_proxy", "ALL_PROXY"});
  if (auto no = firstSet(env, {"no_proxy", "NO_PROXY"})) r.noProxy_ = no->second;
  if (auto no = firstSet(env, {"no_grpc_proxy"})) r.noGrpcProxy_ = no->second;
  return r;
}

Route Reading::For(std::string_view scheme, std::string_view host, int port, bool grpc) const {
  const Chosen* chosen = scheme == "https" ? &https_ : scheme == "http" ? &http_ : nullptr;
  if (grpc && grpc_) chosen = &grpc_;
  if (!chosen || !*chosen) return std::optional<Proxy>();
  // As curl does, the hosts reached directly are looked at first: a
  // setting they bypass is never read.
  const std::optional<std::string>& bypass = grpc && noGrpcProxy_ ? noGrpcProxy_ : noProxy_;
  if (bypass && NoProxyMatches(*bypass, host, port)) return std::optional<Proxy>();
  const Result<Proxy>& p = **chosen;
  if (!p.ok()) return p.error();
  return std::optional<Proxy>(*p);
}

Route Reading::ForURL(std::string_view url) const {
  Result<URL> u = ParseURL(url);
  if (!u.ok() || (u->scheme != "http" && u->scheme != "https")) return std::optional<Proxy>();
  return For(u->scheme, u->Hostname(), u->Port());
}

namespace {

std::optional<std::string> fromEnvironment(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

}  // namespace

const Reading& Current() {
  static const Reading* r = new Reading(Reading::From(fromEnvironment));
  return *r;
}

const Error& ErrProxyRefused() {
  static const Error e = NewError("refused by the proxy");
  return e;
}

Error Refused(std::string_view proxy, std::string_view target, int status) {
  return WrapText(ErrProxyRefused(),
                  fmt::format("proxy {} refused the connection to {}: {}", proxy, target, statusText(status)));
}

Error Unreachable(std::string_view proxy, std::string_view target, int status) {
  // The proxy's own connect upstream failed, for this request: the origin
  // answered nothing, as with a reset, and asking again may get through.
  return WrapText(Join({netidle::ErrNoResponse(), ErrProxyUnreachable()}),
                  fmt::format("proxy {} could not reach {}: {}", proxy, target, statusText(status)));
}

const Error& ErrProxyUnreachable() {
  static const Error e = NewError("the proxy could not reach the target");
  return e;
}

Error CannotReach(std::string_view proxy, std::string_view target, int status, std::chrono::milliseconds idle) {
  return WrapText(netidle::ErrNoAnswer(), fmt::format("proxy {} could not reach {} for {}: {}", proxy, target,
                                                      netidle::Seconds(idle), statusText(status)));
}

Error Failed(std::string_view proxy, std::string_view target, Fault fault) {
  std::string words;
  switch (fault) {
    case Fault::kRefused: words = fmt::format("proxy {} cannot be reached for {}: connection refused", proxy, target); break;
    case Fault::kUnreachable: words = fmt::format("proxy {} cannot be reached for {}", proxy, target); break;
    case Fault::kUnresolved:
      words = fmt::format("proxy {} cannot be reached for {}: its host name does not resolve", proxy, target);
      break;
    case Fault::kClosed:
      words = fmt::format("proxy {} closed the connection to {} before it was up; is it an HTTP proxy?", proxy,
                          target);
      break;
    case Fault::kNotHTTP:
      words = fmt::format("proxy {} answered CONNECT to {} with no HTTP status line; is it an HTTP proxy?", proxy,
                          target);
      break;
  }
  return WrapText(fault == Fault::kNotHTTP ? ErrProxyRefused() : netidle::ErrNoResponse(), std::move(words));
}

bool IsUnreachableStatus(int status) { return status == 502 || status == 503 || status == 504; }

std::string Through(std::string_view target, std::string_view proxy) {
  return fmt::format("{} (through proxy {})", target, proxy);
}

}  // namespace zolva::netproxy
