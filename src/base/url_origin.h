// Origins of absolute URLs: which requests may share credentials, where a
// redirect leads, and which hosts are the loopback interface.
#pragma once

#include <string>
#include <string_view>

namespace zolva {

// "scheme://authority" of an absolute URL, lower-cased; "" for other texts.
std::string OriginOf(std::string_view url);
// A Location header resolved against the URL it answered.
std::string ResolveLocation(const std::string& base, const std::string& location);
// The URL a redirect's `hop` is asked at, holding the credentials curl -L
// sends there: a hop to the scheme, host name (case ignored) and port of
// the chain's `first` URL carries the user:password its own URL names (a
// user name alone with the first URL's password, when it had one), else
// the first URL's; a hop anywhere else carries none, whatever its
// Location named.
std::string RedirectHop(std::string_view first, std::string_view hop);
// "localhost", "::1" or a dotted address in 127.0.0.0/8 (a host without port).
// Spelt exactly: "localhost." may be asked of a resolver that is not the
// machine's own.
bool IsLoopbackHost(std::string_view host);
// A host name (without port) as the server it reaches is known: lower case,
// and one trailing "." (the root of an absolute name, which DNS resolves to
// the same host) dropped. "LIBRARIES.ZOLVANE.DEV." is "libraries.zolvane.dev".
std::string HostNameKey(std::string_view host);
// The two host names reach one server: every check of a host against a
// fixed one, and of where a credential may go, compares them so, so that no
// other spelling of the host passes a check the plain one does not.
bool SameHost(std::string_view a, std::string_view b);
// The domain a URL's host stands under: the host as HostNameKey has it,
// less its first label ("https://API.zolvane.dev.:8443" is "zolvane.dev");
// the whole host when it has one label, "" when the URL does not parse.
std::string ParentDomain(std::string_view url);

}  // namespace zolva
