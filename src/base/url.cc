/*
 * Splits URL text into its parts, writes the parts back as text, and builds on both to check
 * service URLs, follow redirects and compare hosts. parse does the splitting: ParseURL hands it
 * the text before the "#" and adds the fragment itself, ParseRequestURI hands it everything. The
 * path and fragment are kept both decoded and as written, so that String can repeat the spelling
 * it was given. One table, shouldEscape, decides what escape encodes and which characters unescape
 * refuses in a host. No state outlives a call.
 */
#include "base/url.h"
#include "base/url_origin.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "base/decimal.h"
#include "base/gotext.h"

namespace zolva {

namespace {

// The part of a URL a text belongs to. The same character may be plain in one part and a delimiter
// in another, so every escaping helper takes the mode; only QueryComponent trades a space for "+"
// and back.
enum class Mode { Path, PathSegment, Host, UserPassword, QueryComponent, Fragment };

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Takes a character that isHex has accepted; anything else falls through to the last line and
// gives a meaningless number.
int unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
bool isAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Go's shouldEscape.
bool shouldEscape(char c, Mode mode) {
  if (isAlnum(c)) return false;
  // A host is stored and written with its port and brackets, so ":", "[" and "]" must count as
  // plain here. unescape refuses every ASCII character of a host that this table would escape, so
  // adding a character to the list also makes hosts holding it valid.
  if (mode == Mode::Host) {
    switch (c) {
      case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',': case ';':
      case '=': case ':': case '[': case ']': case '<': case '>': case '"':
        return false;
    }
  }
  switch (c) {
    case '-': case '_': case '.': case '~':
      return false;
    case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '?': case '@':
      // Reserved characters depend on the part: a ";" stays in a Path but is escaped in a
      // PathSegment, and a ":" is escaped in user information, where it would split the name from
      // the password. In Host mode just "/", "?" and "@" get this far, and they leave by the
      // default to be escaped.
      switch (mode) {
        case Mode::Path: return c == '?';
        case Mode::PathSegment: return c == '/' || c == ';' || c == ',' || c == '?';
        case Mode::UserPassword: return c == '@' || c == '/' || c == '?' || c == ':';
        case Mode::QueryComponent: return true;
        case Mode::Fragment: return false;
        default: break;
      }
  }
  if (mode == Mode::Fragment) {
    switch (c) {
      case '!': case '(': case ')': case '*':
        return false;
    }
  }
  return true;
}

std::string escape(std::string_view s, Mode mode) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == ' ' && mode == Mode::QueryComponent) {
      out += '+';
    } else if (shouldEscape(c, mode)) {
      // The cast comes before the shift because a plain char may be signed: the byte 0xC3 must
      // index the table with 12 and 3, giving "%C3", not with a negative number.
      auto b = static_cast<unsigned char>(c);
      out += '%';
      out += hex[b >> 4];
      out += hex[b & 15];
    } else {
      out += c;
    }
  }
  return out;
}

// Go's unescape: checks percent escapes (and, for hosts, the characters).
std::optional<std::string> unescape(std::string_view s, Mode mode, std::string* err) {
  std::string out;
  out.reserve(s.size());
  // The step is left to the body, as an escape takes three characters and all else one. Bytes are
  // decoded one by one, so the result may be text that is not valid UTF-8.
  for (size_t i = 0; i < s.size();) {
    char c = s[i];
    if (c == '%') {
      // Hosts refuse escapes of ASCII bytes except %25 (the IPv6 zone mark).
      bool bad = i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2]) ||
                 (mode == Mode::Host && unhex(s[i + 1]) < 8 && s.substr(i, 3) != "%25");
      // The length is tested before the digits are read, so "%4" at the end of the text is an
      // error and not a read past it. In a host "%41" is refused, its first digit being below 8,
      // while "%C3" passes.
      if (bad) {
        *err = "invalid URL escape " + gotext::Quote(s.substr(i, std::min<size_t>(3, s.size() - i)));
        return std::nullopt;
      }
      out += static_cast<char>(unhex(s[i + 1]) << 4 | unhex(s[i + 2]));
      i += 3;
      continue;
    }
    if (c == '+' && mode == Mode::QueryComponent) {
      out += ' ';
      ++i;
      continue;
    }
    // Bytes from 0x80 up pass unchanged, so a host name written in raw UTF-8 is accepted.
    if (mode == Mode::Host && static_cast<unsigned char>(c) < 0x80 && shouldEscape(c, Mode::Host)) {
      *err = "invalid character " + gotext::Quote(std::string_view(&s[i], 1)) + " in host name";
      return std::nullopt;
    }
    out += c;
    ++i;
  }
  return out;
}

bool validOptionalPort(std::string_view port) {
  // Both no port and a ":" with no digits after it are valid; checkPort lets "host:" through for
  // the same reason, and Hostname drops that colon.
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1))
    if (c < '0' || c > '9') return false;
  return true;
}

// A port a URL names: none (the scheme's own), or a number a connection can
// use. Go's parser takes any digits; 65536 would wrap to port 0 and 99999
// to 34463 in the 16 bits a socket address holds, so past the range is no
// port at all.
bool checkPort(std::string_view port, std::string* err) {
  if (!validOptionalPort(port)) {
    *err = "invalid port " + gotext::Quote(port) + " after host";
    return false;
  }
  if (port.size() > 1 && !IsPort(port.substr(1))) {
    *err = "invalid port " + gotext::Quote(port) + " after host: a port is 1 to 65535";
    return false;
  }
  return true;
}

bool validUserinfo(std::string_view s) {
  for (char c : s) {
    if (isAlnum(c)) continue;
    switch (c) {
      case '-': case '.': case '_': case ':': case '~': case '!': case '$': case '&': case '\'': case '(':
      case ')': case '*': case '+': case ',': case ';': case '=': case '%': case '@':
        continue;
      default:
        return false;
    }
  }
  return true;
}

bool parseHost(std::string_view host, std::string* err) {
  // The colons inside an IPv6 address are not a port's, so with brackets only what follows the
  // last "]" is checked: "[::1]:80" checks ":80", and "[::1]x" fails because "x" does not start
  // with a colon.
  if (!host.empty() && host[0] == '[') {
    size_t close = host.rfind(']');
    if (close == std::string_view::npos) {
      *err = "missing ']' in host";
      return false;
    }
    if (!checkPort(host.substr(close + 1), err)) return false;
  } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    if (!checkPort(host.substr(colon), err)) return false;
  }
  // Only the verdict is used; the decoded host is thrown away, and parse stores the host as
  // written.
  return unescape(host, Mode::Host, err).has_value();
}

bool hasControlByte(std::string_view s) {
  for (char c : s) {
    // Unsigned, or the bytes of UTF-8 text would be negative where char is signed and count as
    // control bytes.
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f) return true;
  }
  return false;
}

// Whether `s` is a valid escaped form in `mode` (Go's validEncoded).
// Whether a character may stand unescaped in text of the mode as written
// (the sub-delimiters and a percent escape's '%' among them).
bool keptAsWritten(char c, Mode mode) {
  switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',': case ';':
    case '=': case ':': case '@': case '[': case ']': case '%':
      return true;
    default:
      return !shouldEscape(c, mode);
  }
}

bool validEncoded(std::string_view s, Mode mode) {
  // The digits after a "%" are not looked at here. That holds for text parse and ParseURL stored,
  // since they set raw_path and raw_fragment only after unescape accepted them.
  return std::all_of(s.begin(), s.end(), [mode](char c) { return keptAsWritten(c, mode); });
}

// Text as written with what must be escaped escaped and its escapes kept:
// a "%2F" stays one, which the decoded text cannot tell from "/" (a path
// "%2F/x" is no authority "//x").
std::string escapeWritten(std::string_view s, Mode mode) {
  std::string out;
  out.reserve(s.size());
  // Escapes pass through because "%" is kept as written; the rest goes to escape one byte at a
  // time: "/a b%2Fc" becomes "/a%20b%2Fc".
  for (char c : s) out += keptAsWritten(c, mode) ? std::string(1, c) : escape(std::string_view(&c, 1), mode);
  return out;
}

Result<URL> parse(std::string_view raw, bool via_request) {
  auto fail = [&](const std::string& why) { return Errorf("parse {}: {}", gotext::Quote(raw), why); };
  if (hasControlByte(raw)) return fail("net/url: invalid control character in URL");
  if (raw.empty() && via_request) return fail("empty url");
  URL u;
  if (raw == "*") {
    u.path = "*";
    return u;
  }
  std::string_view rest = raw;
  // Looks for a scheme: letters, then also digits, "+", "-" and ".", up to a ":". Any other
  // character ends the search with no scheme and `rest` still the whole text, so "/a:b" is a path
  // and "1a:b" has no scheme.
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return fail("missing protocol scheme");
      u.scheme = gotext::ToLower(raw.substr(0, i));
      rest = raw.substr(i + 1);
    }
    break;
  }
  if (!rest.empty() && rest.back() == '?' && rest.find('?') == rest.size() - 1) {
    u.force_query = true;
    rest.remove_suffix(1);
  } else if (size_t q = rest.find('?'); q != std::string_view::npos) {
    u.raw_query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  // With a scheme and no leading slash the remainder is opaque and parsing ends here: "mailto:x"
  // has the opaque part "x" and neither host nor path.
  if (rest.empty() || rest[0] != '/') {
    if (!u.scheme.empty()) {
      u.opaque = std::string(rest);
      return u;
    }
    if (via_request) return fail("invalid URI for request");
    // A colon in the first segment would read as the end of a scheme, so "a_b:c" is refused while
    // "./a_b:c" is a valid relative path.
    std::string_view segment = rest.substr(0, rest.find('/'));
    if (segment.find(':') != std::string_view::npos) return fail("first path segment in URL cannot contain colon");
  }
  bool slashes = rest.size() >= 2 && rest[0] == '/' && rest[1] == '/';
  bool triple = slashes && rest.size() >= 3 && rest[2] == '/';
  std::string why;
  if ((!u.scheme.empty() || (!via_request && !triple)) && slashes) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (size_t slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    // The last "@" ends the user information, so one within a password does not move the host:
    // "u:p@q@h" has the host "h".
    size_t at = authority.rfind('@');
    std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
    if (!parseHost(host, &why)) return fail(why);
    u.host = std::string(host);
    if (at != std::string_view::npos) {
      std::string_view userinfo = authority.substr(0, at);
      if (!validUserinfo(userinfo)) return fail("net/url: invalid userinfo");
      u.has_user = true;
      // The first colon splits, so a password may hold more of them: "u:p:q" gives the name "u"
      // and the password "p:q". The split precedes decoding, which lets a "%3A" stand for a colon
      // in the name.
      size_t colon = userinfo.find(':');
      auto name = unescape(userinfo.substr(0, colon), Mode::UserPassword, &why);
      if (!name) return fail(why);
      u.username = std::move(*name);
      if (colon != std::string_view::npos) {
        auto pass = unescape(userinfo.substr(colon + 1), Mode::UserPassword, &why);
        if (!pass) return fail(why);
        u.has_password = true;
        u.password = std::move(*pass);
      }
    }
  } else if (!u.scheme.empty() && !rest.empty() && rest[0] == '/') {
    u.omit_host = true;
  }
  auto path = unescape(rest, Mode::Path, &why);
  if (!path) return fail(why);
  u.path = std::move(*path);
  u.raw_path = std::string(rest);
  return u;
}

}  // namespace

Result<URL> ParseURL(std::string_view raw) {
  // The fragment goes first, since a "?" or "/" behind the "#" belongs to it and must not be split
  // as query or path.
  size_t hash = raw.find('#');
  ZOLVA_ASSIGN_OR_RETURN(URL u, parse(raw.substr(0, hash), false));
  if (hash != std::string_view::npos) {
    std::string why;
    auto frag = unescape(raw.substr(hash + 1), Mode::Fragment, &why);
    if (!frag) return Errorf("parse {}: {}", gotext::Quote(raw), why);
    u.fragment = std::move(*frag);
    u.raw_fragment = std::string(raw.substr(hash + 1));
  }
  return u;
}

// A "#" is no delimiter here: it stays in the path or query it stands in, and in a host it is an
// invalid character.
Result<URL> ParseRequestURI(std::string_view raw) { return parse(raw, true); }

bool IsPort(std::string_view digits) {
  return decimal::Parse<uint32_t>(digits, 1, 65535, decimal::Sign::kNone).has_value();
}

Status CheckServiceURL(std::string_view text) {
  if (text.empty()) return NewError("it is empty");
  for (char c : text) {
    if (c == ' ') return NewError("it holds a space");
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return NewError("it holds a line break or another control character");
  }
  const std::string lower = gotext::ToLower(text.substr(0, 8));
  if (!gotext::HasPrefix(lower, "http://") && !gotext::HasPrefix(lower, "https://"))
    return NewError("it is not an http:// or https:// URL");
  // Read as a request reads it and as a reference: a "#" that ends the
  // request's path starts a fragment, which must unescape too.
  Result<URL> u = ParseRequestURI(text);
  Result<URL> reference = u.ok() ? ParseURL(text) : u;
  if (!reference.ok()) {
    // The parser's reason, without the text the caller names already.
    std::string why = reference.error().Message();
    // Must match the wording that parse and ParseURL put before a reason; if they change and this
    // does not, the quoted URL stays in the error.
    const std::string prefix = "parse " + gotext::Quote(text) + ": ";
    if (gotext::HasPrefix(why, prefix)) why.erase(0, prefix.size());
    return NewError(why);
  }
  if (u->Hostname().empty()) return NewError("it names no host");
  return OkStatus();
}

Status CheckRequestURL(std::string_view url) {
  Status usable = CheckServiceURL(url);
  if (usable.ok()) return usable;
  // The scheme and host alone: a path or query may carry a signature, the
  // user information a password.
  const size_t slashes = url.find("://");
  const size_t from = slashes == std::string_view::npos ? 0 : slashes + 3;
  std::string_view authority = url.substr(from, url.find_first_of("/?#", from) - std::min(from, url.size()));
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  const std::string shown = std::string(url.substr(0, from)) + std::string(authority);
  return Errorf("refusing to request {}: {}", gotext::Quote(shown), usable.error().Message());
}

std::string URL::Hostname() const {
  std::string_view h = host;
  // For a bare "[::1]" the last colon is inside the brackets and ":1]" is no port, so nothing is
  // cut and only the brackets come off below.
  if (size_t colon = h.rfind(':'); colon != std::string_view::npos && validOptionalPort(h.substr(colon)))
    h = h.substr(0, colon);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  return std::string(h);
}

int URL::Port() const {
  std::string_view h = host;
  // The "]" test keeps the last group of a bracketed address without a port from being read as
  // one.
  if (size_t colon = h.rfind(':'); colon != std::string_view::npos && !h.ends_with(']')) {
    if (std::optional<int> written = decimal::Parse<int>(h.substr(colon + 1), 1, 65535, decimal::Sign::kNone))
      return *written;
  }
  return scheme == "https" ? 443 : scheme == "http" ? 80 : 0;
}

std::string URL::HostPort() const {
  const std::string name = Hostname();
  // Hostname took the brackets off; a name that holds a colon gets them back, so that the port
  // stays apart: "[::1]" under https gives "[::1]:443".
  const std::string shown = name.find(':') != std::string::npos ? "[" + name + "]" : name;
  return fmt::format("{}:{}", shown, Port());
}

std::string URL::HostKey() const {
  std::string_view h = host;
  std::string_view port;
  // The port is split off first because the trailing dot HostNameKey drops stands before it:
  // "Example.com.:443" under https becomes "example.com", and under http "example.com:443".
  if (size_t colon = h.rfind(':'); colon != std::string_view::npos && validOptionalPort(h.substr(colon))) {
    port = h.substr(colon);
    h = h.substr(0, colon);
  }
  const std::string_view defaultPort = scheme == "https" ? ":443" : scheme == "http" ? ":80" : "";
  if (!defaultPort.empty() && port == defaultPort) port = {};
  return HostNameKey(h) + std::string(port);
}

std::string URL::String() const {
  std::string out;
  if (!scheme.empty()) out += scheme + ":";
  if (!opaque.empty()) {
    out += opaque;
  } else {
    if ((!scheme.empty() || !host.empty() || has_user) && !(omit_host && host.empty() && !has_user)) {
      if (!host.empty() || !path.empty() || has_user) out += "//";
      if (has_user) {
        out += escape(username, Mode::UserPassword);
        if (has_password) out += ":" + escape(password, Mode::UserPassword);
        out += "@";
      }
      out += host;
    }
    std::string escaped = escapedPath();
    // A path set without its leading slash would otherwise run into the host name.
    if (!escaped.empty() && escaped[0] != '/' && !host.empty()) out += "/";
    // Nothing precedes the path, so a colon in its first segment would be parsed as a scheme;
    // "a:b" is written "./a:b".
    if (out.empty()) {
      std::string_view segment = std::string_view(escaped).substr(0, escaped.find('/'));
      if (segment.find(':') != std::string_view::npos) out += "./";
    }
    out += escaped;
  }
  if (force_query || !raw_query.empty()) out += "?" + raw_query;
  if (!fragment.empty()) {
    out += "#";
    // The written form wins without being compared to `fragment`, so code that changes `fragment`
    // must set or clear raw_fragment as well.
    out += (!raw_fragment.empty() && validEncoded(raw_fragment, Mode::Fragment)) ? raw_fragment
                                                                               : escape(fragment, Mode::Fragment);
  }
  return out;
}

std::string URL::escapedPath() const {
  // A valid raw_path is returned without a look at `path`: code that changes `path` must set or
  // clear raw_path too, or String writes the old one.
  if (!raw_path.empty() && validEncoded(raw_path, Mode::Path)) return raw_path;
  // A request's "*" (OPTIONS *) stays as it is, as Go's EscapedPath keeps it.
  if (path == "*") return path;
  if (!raw_path.empty()) {
    std::string written = escapeWritten(raw_path, Mode::Path), err;
    // The repaired spelling is used only if it still decodes to `path`; otherwise the path is
    // escaped afresh, and an escaped slash can no longer be told from a plain one.
    if (unescape(written, Mode::Path, &err) == path) return written;
  }
  return escape(path, Mode::Path);
}

std::string URL::Redacted() const {
  if (!has_password) return String();
  URL copy = *this;
  copy.password = "xxxxx";
  return copy.String();
}

std::string RedactedURL(std::string_view raw) {
  Result<URL> parsed = ParseURL(raw);
  if (parsed.ok()) return parsed->Redacted();
  if (raw.find('@') == std::string_view::npos) return std::string(raw);
  return "xxxxx";
}

// The two differ in the space and in reserved characters: "a b&c" is "a+b%26c" for a query and
// "a%20b&c" for a path segment.
std::string QueryEscape(std::string_view s) { return escape(s, Mode::QueryComponent); }
std::string PathEscape(std::string_view s) { return escape(s, Mode::PathSegment); }

std::string OriginOf(std::string_view url) {
  size_t p = url.find("://");
  if (p == std::string_view::npos) return "";
  size_t end = url.find_first_of("/?#", p + 3);
  return gotext::ToLower(url.substr(0, end == std::string_view::npos ? url.size() : end));
}

std::string ResolveLocation(const std::string& base, const std::string& loc) {
  if (loc.find("://") != std::string::npos) return loc;
  if (gotext::HasPrefix(loc, "//")) return base.substr(0, base.find("://") + 1) + loc;
  std::string origin = base.substr(0, base.find_first_of("/?#", base.find("://") + 3));
  if (gotext::HasPrefix(loc, "/")) return origin + loc;
  std::string path = base.substr(origin.size());
  path = path.substr(0, path.find_first_of("?#"));
  return origin + path.substr(0, path.rfind('/') + 1) + loc;
}

std::string RedirectHop(std::string_view first, std::string_view hop) {
  Result<URL> from = ParseURL(first);
  Result<URL> to = ParseURL(hop);
  if (!from.ok() || !to.ok()) return std::string(hop);
  const bool sameEndpoint = from->scheme == to->scheme &&
                            gotext::ToLower(from->Hostname()) == gotext::ToLower(to->Hostname()) &&
                            from->Port() == to->Port();
  if (!sameEndpoint && !to->has_user) return std::string(hop);
  if (sameEndpoint) {
    // A user:password of the Location's own is that hop's; a user name
    // alone takes the first URL's password, when it had one.
    if (to->has_user && (to->has_password || !from->has_password)) return std::string(hop);
    if (!to->has_user) {
      if (!from->has_user) return std::string(hop);
      to->has_user = true;
      to->username = from->username;
    }
    to->has_password = from->has_password;
    to->password = from->password;
  } else {
    // Another endpoint: the credentials the Location named are removed and the first URL's are not
    // copied.
    to->has_user = to->has_password = false;
    to->username.clear();
    to->password.clear();
  }
  return to->String();
}

std::string HostNameKey(std::string_view host) {
  // One dot is dropped, and a host that is just "." is left, so the key of a non-empty host is
  // never empty.
  if (host.size() > 1 && host.back() == '.') host.remove_suffix(1);
  return gotext::ToLower(host);
}

bool SameHost(std::string_view a, std::string_view b) { return HostNameKey(a) == HostNameKey(b); }

std::string ParentDomain(std::string_view url) {
  Result<URL> u = ParseURL(url);
  if (!u.ok()) return "";
  const std::string host = HostNameKey(u->Hostname());
  const size_t dot = host.find('.');
  return dot == std::string::npos ? host : host.substr(dot + 1);
}

bool IsLoopbackHost(std::string_view host) {
  // Takes the host as Hostname gives it: "[::1]" with its brackets or "LOCALHOST" in capitals does
  // not match.
  if (host == "localhost" || host == "::1") return true;
  if (host.substr(0, 4) != "127.") return false;
  // Dotted decimal only: "127.evil.example" is a name, not an address.
  int dots = 0;
  for (char c : host) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return dots == 3;
}

Result<std::string> QueryUnescape(std::string_view s) {
  std::string why;
  std::optional<std::string> out = unescape(s, Mode::QueryComponent, &why);
  if (!out) return NewError(why);
  return *out;
}

std::string QueryValues::Get(const std::string& key) const {
  auto it = values.find(key);
  // A missing key and a key with an empty value both give ""; a caller that must tell them apart
  // looks in `values`.
  return it == values.end() || it->second.empty() ? std::string() : it->second.front();
}

QueryValues ParseQuery(std::string_view query) {
  QueryValues parsed;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    // Moves on before any `continue` below, without which a skipped pair would be read forever.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    size_t eq = pair.find('=');
    Result<std::string> key = QueryUnescape(pair.substr(0, eq));
    // A pair without "=" is a key with an empty value. "a=1&a=%zz&b;c=2&d" yields "1" for a and ""
    // for d; the two pairs between them are skipped without ending the parse.
    Result<std::string> value = QueryUnescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!key.ok() || !value.ok()) continue;
    parsed.values[*key].push_back(*value);
  }
  return parsed;
}

}  // namespace zolva
