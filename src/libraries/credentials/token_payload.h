// Unverified looks at a bearer token's payload: when it runs out and whom
// it is for. The token is never verified here; callers only use these to
// decide whether a token is meant for the host they are about to call.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "base/result.h"

namespace zolva::libcredentials {

Result<std::chrono::system_clock::time_point> TokenExpiry(const std::string& token);
// The "aud" claim as a list: a single string is a list of one.
Result<std::vector<std::string>> TokenAudiences(const std::string& token);
// An opaque token may be for anyone; a JWT only for its audiences.
bool TokenUsableForAudience(const std::string& token, const std::string& audience);

}  // namespace zolva::libcredentials
