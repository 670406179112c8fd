#include "frame/util.h"

#include <cstdlib>
#include <optional>
#include <set>

#include "base/gotext.h"

#if defined(_WIN32)
#include <io.h>
#include <stdio.h>
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace zolva::util {

namespace {

// The parts of a URL that these helpers read, split by Go's net/url rules so
// that values accepted or refused here match what the platform's own tools
// accept or refuse.
struct URLParts {
  std::string scheme;  // lower case
  std::string host;    // unescaped, port included
};

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
bool isAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Characters that must be escaped inside a host (Go's shouldEscape, host mode).
bool hostNeedsEscape(char c) {
  if (isAlnum(c)) return false;
  switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+':
    case ',': case ';': case '=': case ':': case '[': case ']': case '<': case '>':
    case '"': case '-': case '_': case '.': case '~':
      return false;
    default:
      return true;
  }
}

// Checks percent escapes (and, for hosts, the characters) and decodes them.
std::optional<std::string> unescape(std::string_view s, bool host, std::string* err) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char c = s[i];
    if (c == '%') {
      // Go refuses a truncated escape, and in hosts any escape of an ASCII
      // byte except %25 (the IPv6 zone separator).
      bool bad = i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2]) ||
                 (host && unhex(s[i + 1]) < 8 && s.substr(i, 3) != "%25");
      if (bad) {
        *err = "invalid URL escape " + gotext::Quote(s.substr(i, 3));
        return std::nullopt;
      }
      out += static_cast<char>(unhex(s[i + 1]) << 4 | unhex(s[i + 2]));
      i += 3;
      continue;
    }
    if (host && static_cast<unsigned char>(c) < 0x80 && hostNeedsEscape(c)) {
      *err = "invalid character " + gotext::Quote(std::string_view(&s[i], 1)) + " in host name";
      return std::nullopt;
    }
    out += c;
    ++i;
  }
  return out;
}

bool validOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool validUserinfo(std::string_view s) {
  for (char c : s) {
    if (isAlnum(c)) continue;
    switch (c) {
      case '-': case '.': case '_': case ':': case '~': case '!': case '$': case '&':
      case '\'': case '(': case ')': case '*': case '+': case ',': case ';': case '=':
      case '%': case '@':
        continue;
      default:
        return false;
    }
  }
  return true;
}

std::optional<std::string> parseHost(std::string_view host, std::string* err) {
  if (!host.empty() && host[0] == '[') {
    size_t close = host.rfind(']');
    if (close == std::string_view::npos) {
      *err = "missing ']' in host";
      return std::nullopt;
    }
    std::string_view colonPort = host.substr(close + 1);
    if (!validOptionalPort(colonPort)) {
      *err = "invalid port " + gotext::Quote(colonPort) + " after host";
      return std::nullopt;
    }
  } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    std::string_view colonPort = host.substr(colon);
    if (!validOptionalPort(colonPort)) {
      *err = "invalid port " + gotext::Quote(colonPort) + " after host";
      return std::nullopt;
    }
  }
  return unescape(host, /*host=*/true, err);
}

bool hasControlByte(std::string_view s) {
  for (char c : s) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f) return true;
  }
  return false;
}

// Go's url.Parse (viaRequest false) and url.ParseRequestURI (true). The
// error text is the bare reason; callers add the "parse %q: " frame.
std::optional<URLParts> parseURL(std::string_view raw, bool viaRequest, std::string* err) {
  if (hasControlByte(raw)) {
    *err = "net/url: invalid control character in URL";
    return std::nullopt;
  }
  if (raw.empty() && viaRequest) {
    *err = "empty url";
    return std::nullopt;
  }
  URLParts parts;
  if (raw == "*") return parts;

  // The scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
  std::string_view rest = raw;
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) {
        *err = "missing protocol scheme";
        return std::nullopt;
      }
      parts.scheme = gotext::ToLower(raw.substr(0, i));
      rest = raw.substr(i + 1);
    }
    break;
  }

  if (!rest.empty() && rest.back() == '?' && rest.find('?') == rest.size() - 1) {
    rest.remove_suffix(1);
  } else if (size_t q = rest.find('?'); q != std::string_view::npos) {
    rest = rest.substr(0, q);
  }

  if (rest.empty() || rest[0] != '/') {
    if (!parts.scheme.empty()) return parts;  // opaque: nothing more to check
    if (viaRequest) {
      *err = "invalid URI for request";
      return std::nullopt;
    }
    std::string_view segment = rest.substr(0, rest.find('/'));
    if (segment.find(':') != std::string_view::npos) {
      *err = "first path segment in URL cannot contain colon";
      return std::nullopt;
    }
  }

  bool slashes = rest.size() >= 2 && rest[0] == '/' && rest[1] == '/';
  bool tripleSlash = slashes && rest.size() >= 3 && rest[2] == '/';
  if ((!parts.scheme.empty() || (!viaRequest && !tripleSlash)) && slashes) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (size_t slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    size_t at = authority.rfind('@');
    std::string_view hostPart = at == std::string_view::npos ? authority : authority.substr(at + 1);
    auto host = parseHost(hostPart, err);
    if (!host) return std::nullopt;
    if (at != std::string_view::npos) {
      std::string_view userinfo = authority.substr(0, at);
      if (!validUserinfo(userinfo)) {
        *err = "net/url: invalid userinfo";
        return std::nullopt;
      }
      if (!unescape(userinfo, /*host=*/false, err)) return std::nullopt;
    }
    parts.host = std::move(*host);
  }
  if (!unescape(rest, /*host=*/false, err)) return std::nullopt;
  return parts;
}

// Go's URL.Hostname: the host without its port and without IPv6 brackets.
std::string hostname(std::string_view hostPort) {
  std::string_view host = hostPort;
  if (size_t colon = host.rfind(':'); colon != std::string_view::npos &&
                                      validOptionalPort(host.substr(colon))) {
    host = host.substr(0, colon);
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return std::string(host);
}

std::string lookupFailure(const std::string& host, int code) {
  std::string why;
#if defined(EAI_NODATA)
  if (code == EAI_NODATA) code = EAI_NONAME;
#endif
  if (code == EAI_NONAME) {
    why = "no such host";
  } else {
    why = gai_strerror(code);
    if (!why.empty() && why[0] >= 'A' && why[0] <= 'Z') why[0] = static_cast<char>(why[0] - 'A' + 'a');
  }
  return "lookup " + host + ": " + why;
}

}  // namespace

bool IsValidURL(std::string_view text) {
  std::string err;
  auto parts = parseURL(text, /*viaRequest=*/true, &err);
  return parts && (parts->scheme == "http" || parts->scheme == "https");
}

bool IsTTY() {
#if defined(_WIN32)
  // A Windows port also has to recognise the named pipes of Cygwin and MSYS
  // terminals here.
  return _isatty(_fileno(stdout)) != 0;
#else
  return isatty(STDOUT_FILENO) == 1;
#endif
}

Result<std::vector<std::string>> DomainLookup(std::string_view url) {
  std::string_view beforeFragment = url.substr(0, url.find('#'));
  std::string why;
  auto parts = parseURL(beforeFragment, /*viaRequest=*/false, &why);
  if (!parts) return NewError("parse " + gotext::Quote(beforeFragment) + ": " + why);

  std::string host = hostname(parts->host);
  if (host.empty()) return NewError(lookupFailure(host, EAI_NONAME));

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;  // one entry per address, not per socket type
  addrinfo* found = nullptr;
  if (int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found); rc != 0) {
    return NewError(lookupFailure(host, rc));
  }
  std::vector<std::string> addresses;
  std::set<std::string> seen;
  for (addrinfo* a = found; a; a = a->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* where = nullptr;
    if (a->ai_family == AF_INET) {
      where = &reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr;
    } else if (a->ai_family == AF_INET6) {
      where = &reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr;
    } else {
      continue;
    }
    if (inet_ntop(a->ai_family, where, text, sizeof text) && seen.insert(text).second) {
      addresses.emplace_back(text);
    }
  }
  freeaddrinfo(found);
  if (addresses.empty()) return NewError(lookupFailure(host, EAI_NONAME));
  return addresses;
}

std::string_view LocationType(std::string_view locationId) {
  return locationId.find('/') == std::string_view::npos ? "Organization" : "Folder";
}

bool IsDebug() {
  const char* v = std::getenv("ZOLVA_DEBUG");
  return v != nullptr && *v != '\0';
}

std::string FirstOrBlank(const std::vector<std::string>& texts) {
  return texts.empty() ? std::string() : texts.front();
}

}  // namespace zolva::util
