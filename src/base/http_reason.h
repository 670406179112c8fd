// The reason phrases of HTTP status codes, for messages that name a status
// a peer or a proxy answered with ("407 Proxy Authentication Required").
#pragma once

#include <string_view>

namespace zolva::httpstatus {

// The phrase of `code` ("No Content" for 204), or "" for a code it does
// not know.
std::string_view ReasonPhrase(int code);

}  // namespace zolva::httpstatus
