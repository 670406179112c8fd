// The strict reading of a platform token's claims, for commands that show
// what a token carries. Nothing is verified: the platform checks signatures;
// this only decodes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "primitives/capabilities/capabilities.h"

namespace zolva::tokens {

struct Claims {
  std::string Issuer, Subject, ID;
  std::vector<std::string> Audience;
  std::optional<int64_t> Expiry, NotBefore, IssuedAt;  // seconds since the epoch
  // Group key (a UIDP, or "*" style keys the issuer uses) to capability set.
  std::map<std::string, capabilities::Set> Capabilities;
  std::string Email;
};

// Splits the token into exactly three parts and decodes the middle one
// (unpadded base64url JSON). Blanks around the token are ignored.
Result<Claims> DecodeTokenClaims(std::string_view token);

// Each key's capabilities by name, sorted by byte order; a value without a
// dotted name is shown by its enumeration name (or its number).
std::map<std::string, std::vector<std::string>> CapabilityNames(
    const std::map<std::string, capabilities::Set>& caps);

// The requested capabilities must be known and not deprecated, the scopes
// resource names or group ids; the first failure is returned.
Status ValidateDownscopeFlags(const std::vector<std::string>& caps, const std::vector<std::string>& scopes);

}  // namespace zolva::tokens
