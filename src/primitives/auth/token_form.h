// The form every token must have before the program keeps it or sends it:
// the characters of an OAuth bearer token (letters, digits, "-", ".", "_",
// "~", "+", "/", then "=" padding at the end), which covers JWTs and the
// base64 refresh tokens. A token goes into an authorization header, where
// gRPC aborts the process on a control byte and prints the header, and into
// the cache, where a bad one would fail every later command the same way;
// so each source checks what it receives here, once, where it arrives
// (signin/tokens/received_token.h makes the refusal a sign-in failure).
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace zolva::auth {

// What every refusal below wraps: Is(err, ErrMalformedToken()).
const Error& ErrMalformedToken();

// `raw` with surrounding white space (a file's line end, blanks) removed,
// when every byte left is a token character; an empty result passes (the
// caller says what no token means). The refusal names the first other
// byte and its offset, never the token.
Result<std::string> TokenForm(std::string_view raw);

}  // namespace zolva::auth
