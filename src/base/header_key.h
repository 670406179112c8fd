// HTTP header names and case-insensitive names, by Go's rules.
#pragma once

#include <string>
#include <string_view>

namespace zolva::gotext {

// Go's textproto.CanonicalMIMEHeaderKey: "content-type" reads
// "Content-Type"; a key holding a space or a byte outside the token set is
// returned as it is.
std::string CanonicalHeaderKey(std::string_view key);

// An RFC 9110 token (a method or a field name): one or more tchar.
bool IsToken(std::string_view s);

// Go's strings.EqualFold: equal under simple Unicode case folding.
bool EqualFold(std::string_view a, std::string_view b);

}  // namespace zolva::gotext
