/*
 * Reads individual claims out of OIDC tokens and decides whether a token fits an audience and a
 * moment in time. Most extractors decode the token's second segment, parse it as a JSON object and
 * then check the type of the claim they want; the refresh variant decodes its whole input instead.
 * An absent or null claim usually gives an empty or zero value, while one of the wrong type is an
 * error. Only the payload is examined here, not the signature. CheckTokenFor builds on the
 * audience and expiry readers and is stricter about a missing expiry.
 */
#include "primitives/auth/claims.h"

#include <algorithm>
#include <limits>

#include "base/base64.h"
#include "base/gotext.h"
#include "base/json.h"
#include "base/json_bounded.h"

namespace zolva::auth {

namespace {

using Json = nlohmann::json;

constexpr char kClaimsError[] = "oidc: failed to unmarshal claims: ";

Result<Json> parseObject(const std::string& text, const char* prefix) {
  Json doc = boundedjson::ParseOrDiscarded(text);
  if (doc.is_discarded() || !doc.is_object()) {
    Error cause = NewError(doc.is_discarded() ? "invalid JSON" : "claims are not a JSON object");
    return WrapText(cause, prefix + cause.Message());
  }
  return doc;
}

Result<Json> claimsOf(std::string_view token) {
  ZOLVA_ASSIGN_OR_RETURN(std::string payload, decodeToken(token));
  return parseObject(payload, kClaimsError);
}

// A string member, "" when absent; anything else is a type error.
Result<std::string> stringMember(const Json& doc, const char* name, const char* prefix) {
  auto it = doc.find(name);
  if (it == doc.end() || it->is_null()) return std::string();
  if (!it->is_string()) {
    Error cause = Errorf("json: cannot unmarshal {} into field {} of type string", it->type_name(), name);
    return WrapText(cause, prefix + cause.Message());
  }
  return it->get<std::string>();
}

// Seconds since 1970 as a clock instant, saturated at the clock's ends (its
// nanosecond ticks hold only about 292 years either side).
std::chrono::system_clock::time_point instantOfSeconds(int64_t seconds) {
  using Clock = std::chrono::system_clock;
  // The cast truncates to whole seconds: with 64-bit nanosecond ticks the limit is 9223372036. The
  // comparisons below must come before the conversion, because multiplying a larger count into
  // ticks would overflow.
  constexpr int64_t kLimit =
      std::chrono::duration_cast<std::chrono::seconds>(Clock::duration::max()).count();
  if (seconds >= kLimit) return Clock::time_point::max();
  if (seconds <= -kLimit) return Clock::time_point::min();
  return Clock::time_point(std::chrono::seconds(seconds));
}

Result<std::chrono::system_clock::time_point> expiryOf(const Json& doc) {
  int64_t exp = 0;
  if (auto it = doc.find("exp"); it != doc.end() && !it->is_null()) {
    // True for signed and unsigned integers alike, but not for floats, so an expiry written as
    // 1700000000.0 is refused even though it is a whole number.
    if (!it->is_number_integer()) {
      Error cause = Errorf("json: cannot unmarshal {} into field exp of type int64", it->type_name());
      return WrapText(cause, kClaimsError + cause.Message());
    }
    // The JSON library keeps signed and unsigned integers apart. Without this check
    // 9223372036854775808 would turn negative when read as int64_t and pass for a date in the
    // distant past.
    if (it->is_number_unsigned() && it->get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max())) {
      Error cause = Errorf("json: cannot unmarshal number {} into field exp of type int64", it->dump());
      return WrapText(cause, kClaimsError + cause.Message());
    }
    // When the claim is absent or null, `exp` stays 0 and the result is the epoch, which callers
    // see as long expired.
    exp = it->get<int64_t>();
  }
  return instantOfSeconds(exp);
}

}  // namespace

Result<std::string> decodeToken(std::string_view token) {
  std::vector<std::string> parts = gotext::Split(token, ".");
  if (parts.size() < 2) return Errorf("oidc: malformed jwt, expected 3 parts got {}", parts.size());
  // JWT segments are base64url without "=" padding, hence pad=false. For "a.b.c" only "b" is
  // decoded.
  Result<std::string> payload = base64::DecodeURL(parts[1], /*pad=*/false);
  if (!payload.ok()) return WrapText(payload.error(), "oidc: malformed jwt payload: " + payload.error().Message());
  return *payload;
}

Result<std::chrono::system_clock::time_point> ExtractExpiry(std::string_view token) {
  ZOLVA_ASSIGN_OR_RETURN(Json doc, claimsOf(token));
  return expiryOf(doc);
}

// A refresh token is not split at dots: the whole text is one base64 value holding the JSON
// object. From there the expiry follows the same rules as in ExtractExpiry.
Result<std::chrono::system_clock::time_point> ExtractRefreshExpiry(std::string_view token) {
  Result<std::string> payload = base64::Decode(token);
  if (!payload.ok()) return WrapText(payload.error(), "refresh: malformed jwt payload: " + payload.error().Message());
  ZOLVA_ASSIGN_OR_RETURN(Json doc, parseObject(*payload, kClaimsError));
  return expiryOf(doc);
}

Result<std::vector<std::string>> ExtractAudiences(std::string_view token) {
  ZOLVA_ASSIGN_OR_RETURN(Json doc, claimsOf(token));
  std::vector<std::string> out;
  auto it = doc.find("aud");
  if (it == doc.end() || it->is_null()) return out;
  // The JWT standard allows a single audience as a plain string, so "aud": "x" gives the same list
  // as "aud": ["x"].
  if (it->is_string()) return std::vector<std::string>{it->get<std::string>()};
  Error bad = NewError(std::string(kClaimsError) + "json: cannot unmarshal " + it->type_name() +
                       " into field aud of type []string");
  if (!it->is_array()) return bad;
  for (const Json& v : *it) {
    // One element that is not a string fails the whole claim; the audiences gathered so far are
    // not returned.
    if (!v.is_string()) return bad;
    out.push_back(v.get<std::string>());
  }
  return out;
}

Result<std::pair<std::string, std::string>> ExtractIssuerAndSubject(std::string_view token) {
  ZOLVA_ASSIGN_OR_RETURN(Json doc, claimsOf(token));
  ZOLVA_ASSIGN_OR_RETURN(std::string iss, stringMember(doc, "iss", kClaimsError));
  ZOLVA_ASSIGN_OR_RETURN(std::string sub, stringMember(doc, "sub", kClaimsError));
  if (iss == "accounts.google.com") iss = "https://" + iss;
  return std::make_pair(iss, sub);
}

Result<std::pair<std::string, bool>> ExtractEmail(std::string_view token) {
  ZOLVA_ASSIGN_OR_RETURN(Json doc, claimsOf(token));
  ZOLVA_ASSIGN_OR_RETURN(std::string email, stringMember(doc, "email", kClaimsError));
  bool verified = false;
  if (auto it = doc.find("email_verified"); it != doc.end() && !it->is_null()) {
    // Only a JSON boolean is accepted: the string "true" is an error, while an absent or null
    // claim leaves the address unverified.
    if (!it->is_boolean()) return NewError(std::string(kClaimsError) + "json: email_verified is not a boolean");
    verified = it->get<bool>();
  }
  return std::make_pair(email, verified);
}

// Decodes and parses on its own instead of through claimsOf so that parse errors carry the actor
// prefix. A token without "act" is not an error and gives an Actor as default-constructed.
Result<Actor> ExtractActor(std::string_view token) {
  constexpr char kActorError[] = "oidc: failed to unmarshal actor: ";
  ZOLVA_ASSIGN_OR_RETURN(std::string payload, decodeToken(token));
  ZOLVA_ASSIGN_OR_RETURN(Json doc, parseObject(payload, kActorError));
  Actor actor;
  auto it = doc.find("act");
  if (it == doc.end() || it->is_null()) return actor;
  if (!it->is_object()) return NewError(std::string(kActorError) + "json: act is not an object");
  ZOLVA_ASSIGN_OR_RETURN(actor.Audience, stringMember(*it, "aud", kActorError));
  ZOLVA_ASSIGN_OR_RETURN(actor.Issuer, stringMember(*it, "iss", kActorError));
  ZOLVA_ASSIGN_OR_RETURN(actor.Subject, stringMember(*it, "sub", kActorError));
  return actor;
}

// One shared instance, built on first use, that CheckTokenFor wraps for each reason a readable
// token is turned down. Tokens that cannot be decoded or parsed return their own error instead.
const Error& ErrUnfitToken() {
  static const Error e = NewError("unfit token");
  return e;
}

std::vector<std::string> SplitAudiences(std::string_view audiences) { return gotext::Split(audiences, ","); }

// Every audience in the comma-separated list must be named by the token: for "a,b", a token with
// only "a" is unfit, while extra audiences in the token do no harm. The audience is checked before
// the expiry, so a token failing both is reported for its audience.
Status CheckTokenFor(std::string_view token, std::string_view audience, std::chrono::system_clock::time_point now) {
  ZOLVA_ASSIGN_OR_RETURN(std::vector<std::string> named, ExtractAudiences(token));
  for (const std::string& wanted : SplitAudiences(audience)) {
    if (std::find(named.begin(), named.end(), wanted) == named.end())
      return WrapText(ErrUnfitToken(), "a token for another audience");
  }
  ZOLVA_ASSIGN_OR_RETURN(Json doc, claimsOf(token));
  // A missing "exp" reads as the epoch elsewhere; here it is named.
  if (auto exp = doc.find("exp"); exp == doc.end() || exp->is_null())
    return WrapText(ErrUnfitToken(), "a token without an expiry");
  ZOLVA_ASSIGN_OR_RETURN(std::chrono::system_clock::time_point expiry, expiryOf(doc));
  // A token expiring exactly at `now` already counts as expired, and no allowance is made for
  // clock differences.
  if (expiry <= now) return WrapText(ErrUnfitToken(), "an expired token");
  return OkStatus();
}

}  // namespace zolva::auth
