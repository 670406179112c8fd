// Readers of a few claims of platform tokens. Nothing here checks a
// signature: the platform verifies every token it receives; the client only
// needs to know how long a token lives and whom it serves.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace zolva::auth {

struct Actor {
  std::string Audience, Issuer, Subject;
};

// The claims document of a JWT (its second dot-separated part).
Result<std::string> decodeToken(std::string_view token);

Result<std::chrono::system_clock::time_point> ExtractExpiry(std::string_view token);
// The expiry of a refresh token: standard base64 (padded) of a JSON object.
Result<std::chrono::system_clock::time_point> ExtractRefreshExpiry(std::string_view token);
Result<std::vector<std::string>> ExtractAudiences(std::string_view token);
Result<std::pair<std::string, std::string>> ExtractIssuerAndSubject(std::string_view token);
Result<std::pair<std::string, bool>> ExtractEmail(std::string_view token);
Result<Actor> ExtractActor(std::string_view token);

}  // namespace zolva::auth
