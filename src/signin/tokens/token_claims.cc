/*
 * Decodes the payload of a platform token into typed claims, and checks or names capabilities for
 * the commands around it. The token is split, its middle part decoded and parsed as JSON, then
 * each claim is read by a helper that accepts absence but not a wrong type. The first bad claim
 * fails the whole decoding.
 */
#include "signin/tokens/token_claims.h"

#include <algorithm>

#include "base/base64.h"
#include "base/gotext.h"
#include "base/json.h"
#include "base/json_bounded.h"
#include "primitives/uidp/uidp.h"
#include "primitives/validation/validation.h"

namespace zolva::tokens {

namespace {

using json = nlohmann::json;

// A missing or null claim reads as an empty string, so callers cannot tell absence from an empty
// value. CallerSubject relies on this when it tests for a subject.
Result<std::string> stringClaim(const json& doc, const char* name) {
  auto it = doc.find(name);
  if (it == doc.end() || it->is_null()) return std::string();
  if (!it->is_string()) return Errorf("json: cannot unmarshal {} into Go struct field Claims.{} of type string",
                                      std::string(it->type_name()), name);
  return it->get<std::string>();
}

Result<std::optional<int64_t>> timeClaim(const json& doc, const char* name) {
  auto it = doc.find(name);
  if (it == doc.end() || it->is_null()) return std::optional<int64_t>();
  if (!it->is_number()) return Errorf("json: cannot unmarshal {} into Go struct field Claims.{} of type int64",
                                      std::string(it->type_name()), name);
  // Going through double accepts fractions and exponents and cuts towards zero: 1.5e3 gives 1500
  // and 1500.9 also gives 1500.
  return std::optional<int64_t>(static_cast<int64_t>(it->get<double>()));
}

// "aud" is a string or a list of strings.
Result<std::vector<std::string>> audienceClaim(const json& doc) {
  auto it = doc.find("aud");
  if (it == doc.end() || it->is_null()) return std::vector<std::string>();
  if (it->is_string()) return std::vector<std::string>{it->get<std::string>()};
  if (!it->is_array()) return NewError("json: cannot unmarshal audience");
  std::vector<std::string> out;
  // One element that is not a string refuses the whole list; nothing is skipped.
  for (const auto& v : *it) {
    if (!v.is_string()) return NewError("json: cannot unmarshal audience");
    out.push_back(v.get<std::string>());
  }
  return out;
}

// On an error `c` may be partly filled; DecodeTokenClaims then returns the error and drops it.
Status readClaims(const json& doc, Claims& c) {
  if (!doc.is_object()) return NewError("json: cannot unmarshal claims: not an object");
  ZOLVA_ASSIGN_OR_RETURN(c.Issuer, stringClaim(doc, "iss"));
  ZOLVA_ASSIGN_OR_RETURN(c.Subject, stringClaim(doc, "sub"));
  ZOLVA_ASSIGN_OR_RETURN(c.ID, stringClaim(doc, "jti"));
  ZOLVA_ASSIGN_OR_RETURN(c.Email, stringClaim(doc, "email"));
  ZOLVA_ASSIGN_OR_RETURN(c.Audience, audienceClaim(doc));
  ZOLVA_ASSIGN_OR_RETURN(c.Expiry, timeClaim(doc, "exp"));
  ZOLVA_ASSIGN_OR_RETURN(c.NotBefore, timeClaim(doc, "nbf"));
  ZOLVA_ASSIGN_OR_RETURN(c.IssuedAt, timeClaim(doc, "iat"));
  auto caps = doc.find("cap");
  if (caps == doc.end() || caps->is_null()) return OkStatus();
  if (!caps->is_object()) return NewError("json: cannot unmarshal cap: not an object");
  for (const auto& [key, value] : caps->items()) {
    capabilities::Set set;
    // The set reads JSON text, so the parsed value is written out again for it.
    ZOLVA_RETURN_IF_ERROR(set.UnmarshalJSON(value.dump()));
    c.Capabilities[key] = std::move(set);
  }
  return OkStatus();
}

}  // namespace

Result<Claims> DecodeTokenClaims(std::string_view token) {
  std::vector<std::string> parts = gotext::Split(gotext::TrimSpace(token), ".");
  // The count must be exact: "a.b.c" passes, while "a.b" and "a.b.c.d" are refused. The first and
  // third parts are not looked at.
  if (parts.size() != 3) return NewError("invalid token format");
  auto payload = base64::DecodeURL(parts[1], /*pad=*/false);
  if (!payload.ok()) return Wrap(payload.error(), "failed to decode token claims");
  json doc = boundedjson::ParseOrDiscarded(*payload);
  // A parse failure arrives as a discarded value, so it must be tested before any claim is read.
  if (doc.is_discarded()) return NewError("failed to unmarshal token claims: invalid character in JSON");
  Claims claims;
  if (Status s = readClaims(doc, claims); !s.ok()) return Wrap(s.error(), "failed to unmarshal token claims");
  return claims;
}

std::map<std::string, std::vector<std::string>> CapabilityNames(
    const std::map<std::string, capabilities::Set>& caps) {
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& [key, set] : caps) {
    std::vector<std::string> names;
    for (capabilities::Capability cap : set.values) {
      auto name = capabilities::Stringify(cap);
      names.push_back(name.ok() && !name->empty() ? *name : capabilities::ToString(cap));
    }
    std::sort(names.begin(), names.end());
    // A key with an empty set keeps its entry, with an empty list.
    out[key] = std::move(names);
  }
  return out;
}

Status ValidateDownscopeFlags(const std::vector<std::string>& caps, const std::vector<std::string>& scopes) {
  for (const auto& name : caps) {
    capabilities::Capability cap = capabilities::Parse(name);
    // Parse answers 0 for an unknown name, so this test must come before the one for deprecation
    // to give the right message.
    if (static_cast<int>(cap) == 0) return Errorf("invalid capability: {}", name);
    if (capabilities::Deprecated(cap))
      return Errorf("capability {} is deprecated and cannot be requested", gotext::Quote(name));
  }
  for (const auto& scope : scopes) {
    // Either form is enough: a scope is refused only when it is neither a valid name nor a valid
    // id. Whether the group exists is not checked here.
    if (!validation::ValidateName(scope).ok() && !uidp::Valid(scope))
      return Errorf("{} is not a valid group UIDP or name", gotext::Quote(scope));
  }
  return OkStatus();
}

}  // namespace zolva::tokens
