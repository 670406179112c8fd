// A token a sign-in source handed over (the token service, the browser
// callback, the device-code sign-in, a CI source, --identity-token), checked
// for a token's form where it arrives and refused as a sign-in failure.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace zolva::tokens {

// auth::TokenForm of `raw`; a refusal is code 101 whose text starts with
// `source` ("the token service answered", "the browser sign-in returned" …)
// and goes on "a malformed token: …", wrapping auth::ErrMalformedToken().
Result<std::string> ReceivedToken(std::string_view raw, std::string_view source);

}  // namespace zolva::tokens
