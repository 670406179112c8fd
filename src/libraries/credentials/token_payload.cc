/*
 * Reads claims from the middle segment of a dot-separated token. Both claim readers share one
 * helper, which splits, decodes and parses the token into a JSON object or returns an error, and
 * then they look their claim up by name. The audience check builds on the audience list and takes
 * a failure to read it as a yes.
 */
#include "libraries/credentials/token_payload.h"

#include "base/base64.h"
#include "base/gotext.h"
#include "base/header_key.h"
#include "base/json.h"
#include "base/json_bounded.h"

namespace zolva::libcredentials {

namespace {

using nlohmann::json;

// Two segments are enough, since only parts[1] is read: "h.p" and "h.p.s" give the same claims.
Result<json> claims(const std::string& token) {
  std::vector<std::string> parts = gotext::Split(token, ".");
  if (parts.size() < 2) return Errorf("malformed JWT: expected at least 2 segments, got {}", parts.size());
  Result<std::string> payload = base64::DecodeURL(parts[1], false);
  if (!payload.ok()) return Wrap(payload.error(), "decoding JWT payload");
  json doc = boundedjson::ParseOrDiscarded(*payload);
  if (doc.is_discarded()) return Wrap(NewError("invalid JSON"), "unmarshaling JWT claims");
  // member() calls it.key(), which the JSON library allows on objects only, so other documents
  // stop here.
  if (!doc.is_object()) return Wrap(NewError("claims are not an object"), "unmarshaling JWT claims");
  return doc;
}

// A member by name in any case, as Go's decoder matches them.
const json* member(const json& doc, std::string_view name) {
  // An exact spelling wins over another casing, so "exp" is taken even if "EXP" is there too. The
  // pointer leads into doc, which must outlive it.
  if (auto exact = doc.find(name); exact != doc.end()) return &*exact;
  for (auto it = doc.begin(); it != doc.end(); ++it)
    if (gotext::EqualFold(it.key(), name)) return &it.value();
  return nullptr;
}

}  // namespace

Result<std::chrono::system_clock::time_point> TokenExpiry(const std::string& token) {
  ZOLVA_ASSIGN_OR_RETURN(json doc, claims(token));
  const json* exp = member(doc, "exp");
  // A missing or null exp passes this test and becomes 0 below; 1.5 or "12" is an error.
  if (exp && !exp->is_null() && !exp->is_number_integer() && !exp->is_number_unsigned())
    return Wrap(NewError("exp is not a whole number"), "unmarshaling JWT claims");
  int64_t seconds = exp && !exp->is_null() ? exp->get<int64_t>() : 0;
  // Zero stands for absence, so a written "exp": 0 gets this error as well.
  if (seconds == 0) return NewError("token has no exp claim");
  return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

Result<std::vector<std::string>> TokenAudiences(const std::string& token) {
  ZOLVA_ASSIGN_OR_RETURN(json doc, claims(token));
  const json* aud = member(doc, "aud");
  // No audience is an empty list and not an error, so TokenUsableForAudience answers false for
  // such a token.
  if (!aud || aud->is_null()) return std::vector<std::string>();
  if (aud->is_string()) return std::vector<std::string>{aud->get<std::string>()};
  if (!aud->is_array()) return Wrap(NewError("aud is neither a string nor a list"), "unmarshaling aud claim");
  std::vector<std::string> out;
  for (const json& a : *aud) {
    if (!a.is_string()) return Wrap(NewError("aud holds a value that is not a string"), "unmarshaling aud claim");
    out.push_back(a.get<std::string>());
  }
  return out;
}

bool TokenUsableForAudience(const std::string& token, const std::string& audience) {
  Result<std::vector<std::string>> auds = TokenAudiences(token);
  // A token such as "abc" has one segment, fails to decode and so counts as usable.
  if (!auds.ok()) return true;
  for (const std::string& a : *auds)
    if (a == audience) return true;
  return false;
}

}  // namespace zolva::libcredentials
