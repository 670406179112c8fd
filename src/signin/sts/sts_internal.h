// Shared by the two exchangers; not for other areas.
#pragma once

#include <chrono>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "base/url_origin.h"
#include "signin/sts/sts.h"

namespace zolva::sts::internal {

inline constexpr int kMaxAttempts = 3;

// A copy of `base` with the call's options applied.
Options Apply(const Options& base, const std::vector<ExchangerOption>& options);

// Uniform in [100 ms, 200 ms).
std::chrono::nanoseconds AttemptWait();

// The status code the error carries; 0 (OK) for an error without one, which
// no retry rule accepts.
int CodeOf(const Error& err);

// A refresh token is a bearer secret: warns once per process when the issuer
// is reached over plain http on a non-loopback host.
void WarnIfRefreshTokenUnencrypted(const Context& ctx, std::string_view issuer);

// The answer with both tokens checked for a token's form (refused with
// code 101 before any caller keeps or sends them).
Result<TokenPair> CheckedAnswer(TokenPair answer);

// The one loopback test of the program (base/url_origin.h).
using zolva::IsLoopbackHost;

}  // namespace zolva::sts::internal
