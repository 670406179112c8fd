// Masking of URL credentials in logged values.
#pragma once

#include <string>
#include <string_view>

namespace zolva::redact {

// A URL's user information becomes the user name "[REDACTED]" and its query
// is dropped; a text with "@" or "?" that does not parse as a URL reference
// becomes "[REDACTED]"; anything else is returned unchanged.
std::string FlagURLCredentials(std::string_view text);

}  // namespace zolva::redact
