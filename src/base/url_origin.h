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
// "localhost", "::1" or a dotted address in 127.0.0.0/8 (a host without port).
bool IsLoopbackHost(std::string_view host);

}  // namespace zolva
