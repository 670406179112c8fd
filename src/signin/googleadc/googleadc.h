// The laptop's Google application-default credentials: found by a
// replaceable lookup (GOOGLE_APPLICATION_CREDENTIALS, gcloud's file, the
// metadata server), told apart by kind, and minted into access tokens.
// The printed forms never carry a secret.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "base/timefmt.h"

namespace zolva::googleadc {

inline constexpr char kCloudPlatformScope[] = "https://www.googleapis.com/auth/cloud-platform";

struct Access {
  std::string Account;
  std::string Token;  // secret
  Time Expiry;        // unset: the token endpoint gave no lifetime
  std::string String() const;
  std::string GoString() const { return String(); }
  std::string LogValue() const { return String(); }
};

struct Refresh {
  std::string Account;
  std::string RefreshToken;  // secret
  std::string ClientID;
  std::string ClientSecret;  // secret
  std::string String() const;
  std::string GoString() const { return String(); }
  std::string LogValue() const { return String(); }
  // The refresh grant at Google's token URL; no lookup.
  Result<Access> Mint(const Context& ctx) const;
};

struct ADC {
  std::string Type;
  std::string Account;
  std::string QuotaProject;
  std::optional<Refresh> UserRefresh() const;
  std::string String() const;
  std::string GoString() const { return String(); }
  std::string LogValue() const { return String(); }

  Refresh refresh;  // set for "authorized_user" with a refresh token
};

std::ostream& operator<<(std::ostream& os, const Access& a);
std::ostream& operator<<(std::ostream& os, const Refresh& r);
std::ostream& operator<<(std::ostream& os, const ADC& a);

// Never fails: a broken or empty document is the empty ADC.
ADC Parse(std::string_view document);
Result<ADC> Read(const Context& ctx);
Result<Access> Mint(const Context& ctx);

// What a lookup finds: the credentials' document (empty for the metadata
// server's) and their token source.
struct Token {
  std::string access;
  Time expiry;
};
using TokenSource = std::function<Result<Token>(const Context&)>;
struct Found {
  std::string document;
  TokenSource source;
};
using Lookup = std::function<Result<Found>(const Context&, const std::string& scope)>;

// The lookup in use, and its replacement (tests).
Lookup CurrentLookup();
void SetLookup(Lookup lookup);
Result<Found> DefaultLookup(const Context& ctx, const std::string& scope);
// The token source of one credentials document, by its "type".
Result<TokenSource> SourceFromDocument(std::string_view document, const std::string& scope);

// Google's OAuth 2.0 endpoint; the token URL is replaceable (tests).
struct Endpoint {
  std::string auth_url, device_auth_url, token_url;
};
Endpoint GoogleEndpoint();
void SetGoogleEndpoint(Endpoint endpoint);

}  // namespace zolva::googleadc
