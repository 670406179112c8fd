// The credentials the run sends, remembered so that text the program does
// not compose itself (the gRPC library's trace lines, which print channel
// arguments, metadata and the bytes of a proxy's CONNECT) is masked of
// them before it is logged. The program's own records mask by field; a
// library's free text can only be masked by value.
#pragma once

#include <string>
#include <string_view>

namespace zolva::secretmask {

inline constexpr char kMasked[] = "<masked>";

// Whether a header of this name carries a credential (authorization,
// proxy-authorization, cookie, x-api-key; any case).
bool IsCredentialHeader(std::string_view name);

// Remembers `secret` in each form a library may print it: as it is, in
// base64 (either alphabet, padded or not), URL-escaped, and as the
// space-separated hex bytes of a dump.
void Remember(std::string_view secret);

// Remembers a credential header's value: the whole value, the credentials
// after its scheme ("Bearer ", "Basic "), and for Basic the decoded
// user:password and the password alone.
void RememberHeaderValue(std::string_view value);

// `text` with every remembered form replaced by kMasked.
std::string Masked(std::string_view text);

}  // namespace zolva::secretmask
