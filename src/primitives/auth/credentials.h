// Per-call credentials: what a connection asks, before every call, for the
// metadata that authorises it. Our call wrapper sends the entries as call
// metadata itself, so they travel over plain text too (the local fakes).
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/header_value.h"
#include "base/result.h"

namespace zolva::auth {

// Values are checked for the bytes gRPC takes before they can be entries:
// an outside token gRPC would refuse fails the call by name instead of
// aborting the process.
using Metadata = std::vector<std::pair<std::string, CheckedHeaderValue>>;

class PerRPCCredentials {
 public:
  virtual ~PerRPCCredentials() = default;
  // The entries to attach to one call; an error fails the call.
  virtual Result<Metadata> GetRequestMetadata() const = 0;
  // Whether the credential may only travel over a protected transport.
  virtual bool RequireTransportSecurity() const = 0;
};

using CredentialsPtr = std::shared_ptr<const PerRPCCredentials>;

// A fixed "authorization" value (normally "Bearer " and the token); a value
// gRPC would refuse fails every call with ErrHeaderValue.
CredentialsPtr NewFromToken(std::string authorization, bool secure = false);

// No metadata at all: the issuer connection before any token exists.
CredentialsPtr NewAnonymous();

}  // namespace zolva::auth
