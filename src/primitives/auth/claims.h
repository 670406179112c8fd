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

// The kind of the refusals of CheckTokenFor that name what is wrong with a
// well-formed token.
const Error& ErrUnfitToken();

// The audiences of an audience setting: the text split at every ",", with
// nothing trimmed (an empty text is one empty audience), as the token
// service is asked for them.
std::vector<std::string> SplitAudiences(std::string_view audiences);

// Whether a platform token handed to this program may be kept as the
// access token of `audience`: its "aud" names every audience of it (each
// exactly, as every audience comparison here does; several are separated
// by ",") and its "exp" is present and after
// `now`. Nothing else stops a token for another service, or one that is
// already dead, from sitting in the cache as a session. A refusal of kind
// ErrUnfitToken reads as what the issuer answered ("a token for another
// audience", "an expired token", "a token without an expiry"); a token the
// readers cannot read fails with their error.
Status CheckTokenFor(std::string_view token, std::string_view audience,
                     std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace zolva::auth
