/*
 * Answers small questions about URLs, the terminal, the environment and lists, and resolves host
 * names. The lookup has the most steps: the host is cut out of the address, given to the system
 * resolver, and its answers are turned to text. A resolver failure and an answer without a usable
 * address share one form of error.
 */
#include "frame/util.h"

#include <cstdlib>
#include <optional>
#include <set>

#include "base/gotext.h"
#include "base/url.h"
#include "ui/terminal.h"

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#endif

namespace zolva::util {

namespace {

// A first capital A to Z is lowered because the reason follows a colon: "Temporary failure" from
// the resolver ends as "lookup h: temporary failure".
std::string lookupFailure(const std::string& host, int code) {
  std::string why;
#if defined(EAI_NODATA)
  // Where the platform tells a name without addresses from an unknown name, both get the same
  // fixed text.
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

bool IsValidURL(std::string_view text) { return CheckServiceURL(text).ok(); }

bool IsTTY() { return ui::term::IsTerminal(ui::term::kStdout); }

namespace {

// The host part of an address. A bare host ("ghcr.io", "ghcr.io:443") is a
// host, not a relative path: it is read as the authority of a URL.
Result<std::string> hostOf(std::string_view address) {
  // The fragment goes before the bare test, so a slash after "#" cannot turn a bare host into a
  // URL.
  address = address.substr(0, address.find('#'));
  bool bare = address.find("://") == std::string_view::npos && address.find('/') == std::string_view::npos;
  auto parsed = bare ? ParseURL("//" + std::string(address)) : ParseURL(address);
  if (!parsed.ok()) return parsed.error();
  return parsed->Hostname();
}

}  // namespace

Result<std::vector<std::string>> DomainLookup(std::string_view url) {
  ZOLVA_ASSIGN_OR_RETURN(std::string host, hostOf(url));
  // An address can parse and still name no host; it fails here without asking the resolver.
  if (host.empty()) return NewError(lookupFailure(host, EAI_NONAME));

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;  // one entry per address, not per socket type
  addrinfo* found = nullptr;
  if (int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found); rc != 0) {
    return NewError(lookupFailure(host, rc));
  }
  std::vector<std::string> addresses;
  // The set only filters repeats; the vector keeps the resolver's order.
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
  // The addresses are copied as text by now, so the list is freed ahead of both returns below.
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
