// Unsigned test JWTs with the claims a test chooses: the program reads a
// token's audience and expiry, never its signature.
#pragma once

#include <chrono>
#include <string>

#include "base/base64.h"
#include "base/json.h"
#include "support/run_program.h"

namespace zolva::testing {

inline std::string UnsignedJWT(const nlohmann::json& claims) {
  return "e30." + base64::EncodeURL(claims.dump(), false) + ".unsigned";
}

// A token of the test audience with `claims` that expires `life` from now.
inline std::string ExpiringJWT(std::chrono::seconds life, nlohmann::json claims = nlohmann::json::object()) {
  claims["aud"] = kAudience;
  claims["exp"] = UnixSecondsIn(life);
  return UnsignedJWT(claims);
}

}  // namespace zolva::testing
