// URLs reach the program from flags, variables, configuration files and
// servers' links: any bytes parse or fail cleanly, a port the parsers take
// is one a socket can use, what the endpoint check takes parses as an
// http(s) URL naming a host, and a parsed URL's text parses again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/url.h"
#include "fuzz_check.h"

namespace {

// The port digits of a parsed host ("h:443", "[::1]:8080"), "" when none.
std::string_view portOf(std::string_view host) {
  const size_t colon = host.rfind(':');
  if (colon == std::string_view::npos || host.find(']', colon) != std::string_view::npos) return {};
  return host.substr(colon + 1);
}

// A request URI keeps a "#" in its opaque part, so its text is read again
// by the parser that made it.
void checkParsed(const zolva::URL& u, zolva::Result<zolva::URL> (*parser)(std::string_view)) {
  std::string_view port = portOf(u.host);
  zolva::fuzz::Require(port.empty() || zolva::IsPort(port), "a parsed port is 1 to 65535");
  zolva::fuzz::Require(parser(u.String()).ok(), "a parsed URL's text parses again");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  zolva::Result<zolva::URL> any = zolva::ParseURL(text);
  if (any.ok()) checkParsed(*any, zolva::ParseURL);
  zolva::Result<zolva::URL> request = zolva::ParseRequestURI(text);
  if (request.ok()) checkParsed(*request, zolva::ParseRequestURI);
  if (zolva::CheckServiceURL(text).ok()) {
    zolva::fuzz::Require(any.ok(), "a service URL parses");
    zolva::fuzz::Require(any->scheme == "http" || any->scheme == "https", "a service URL is http or https");
    zolva::fuzz::Require(!any->Hostname().empty(), "a service URL names a host");
    zolva::fuzz::Require(zolva::CheckRequestURL(text).ok(), "a service URL may be requested");
  }
  (void)zolva::RedactedURL(text);
  return 0;
}
