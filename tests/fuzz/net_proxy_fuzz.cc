// Proxy settings come from the environment a CI system or a shell profile
// sets: any bytes of a proxy variable parse or are refused cleanly, a
// proxy that parses names a host and port and never shows its credentials
// in its name, and any no_proxy list matches or not without fault. The
// input's first line is the proxy value, the rest a no_proxy list and a
// host to match against it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/net_proxy.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const size_t nl = text.find('\n');
  std::string_view value = text.substr(0, nl);
  std::string_view rest = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
  zolva::Result<zolva::netproxy::Proxy> p = zolva::netproxy::ParseProxy("https_proxy", value);
  if (p.ok()) {
    zolva::fuzz::Require(p->url.starts_with("http://"), "a proxy is an http:// URL");
    zolva::fuzz::Require(p->name.find('@') == std::string::npos, "a proxy's name holds no credentials");
    zolva::fuzz::Require(p->name.rfind(':') != std::string::npos, "a proxy's name has a port");
    zolva::Result<zolva::netproxy::Proxy> again = zolva::netproxy::ParseProxy("https_proxy", p->url);
    zolva::fuzz::Require(again.ok() && again->name == p->name && again->credentials == p->credentials &&
                             again->url == p->url,
                         "a proxy's URL, as curl is handed it, reads back to the same proxy");
    zolva::fuzz::Require(p->url.find_first_of(" \t\r\n") == std::string::npos, "a proxy's URL holds no blank");
  } else {
    if (value.find('@') != std::string_view::npos)
      zolva::fuzz::Require(p.error().Message().find(std::string(value)) == std::string::npos,
                           "a refused value that may hold credentials is not shown");
  }
  const size_t nl2 = rest.find('\n');
  std::string_view host = nl2 == std::string_view::npos ? "example.com" : rest.substr(nl2 + 1);
  (void)zolva::netproxy::NoProxyMatches(rest.substr(0, nl2), host, 443);
  return 0;
}
