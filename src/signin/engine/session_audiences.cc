/*
 * Works out which audiences one sign-in should cover and whether the cached refresh token already
 * covers them. sessionAudiences picks between the list from platformAudiences and the current
 * audience alone, and refreshTokenCoversSession holds that choice against the aud claim that
 * refreshTokenClaims decodes. The state lives in the configuration and the token cache, and this
 * code only reads both.
 */
#include "signin/engine/session_audiences.h"

#include <algorithm>

#include "base/base64.h"
#include "base/gotext.h"
#include "base/json.h"
#include "base/url.h"
#include "base/url_origin.h"
#include "base/json_bounded.h"
#include "frame/config.h"
#include "primitives/auth/token.h"
#include "signin/hosts/registry_hosts.h"
#include "signin/engine/engine.h"

namespace zolva::signin {

namespace {

void appendUnique(std::vector<std::string>& list, std::string value) {
  if (value.empty() || std::find(list.begin(), list.end(), value) != list.end()) return;
  list.push_back(std::move(value));
}

}  // namespace

// A missing or null claim stays empty and is no error, but a claim of the wrong type is one. An
// aud of "b" gives {b}; ["b", 3] fails as a whole, with no partial list.
Result<RefreshTokenClaims> refreshTokenClaims(std::string_view text) {
  Result<std::string> raw = base64::Decode(text);
  if (!raw.ok()) return raw.error();
  nlohmann::json doc = boundedjson::ParseOrDiscarded(*raw);
  if (doc.is_discarded()) return NewError("invalid character in refresh token claims");
  if (!doc.is_object()) return NewError("json: cannot unmarshal refresh token claims: not an object");
  RefreshTokenClaims out;
  if (auto iss = doc.find("iss"); iss != doc.end() && !iss->is_null()) {
    if (!iss->is_string()) return NewError("json: cannot unmarshal iss of type string");
    out.issuer = iss->get<std::string>();
  }
  auto aud = doc.find("aud");
  if (aud == doc.end() || aud->is_null()) return out;
  if (aud->is_string()) {
    out.audiences.push_back(aud->get<std::string>());
    return out;
  }
  if (!aud->is_array()) return Errorf("json: cannot unmarshal {} into aud of type []string", aud->type_name());
  for (const auto& a : *aud) {
    if (!a.is_string()) return Errorf("json: cannot unmarshal {} into aud of type string", a.type_name());
    out.audiences.push_back(a.get<std::string>());
  }
  return out;
}

std::vector<std::string> platformAudiences(const config::PlatformConfig& platform) {
  std::vector<std::string> out;
  appendUnique(out, platform.Audience);
  // The registry itself, then the hosts beside it.
  std::string_view registry = platform.Registry;
  // Eight is the length of the scheme prefix just matched. The audience is the bare host, while
  // the sibling lookup below gets the configured value unstripped.
  if (gotext::HasPrefix(registry, "https://")) registry.remove_prefix(8);
  appendUnique(out, std::string(registry));
  for (const char* sibling : {"apk.", "images.", "libraries.", "skills.", "uploads."}) {
    // appendUnique drops an empty result, so a registry for which no sibling can be derived adds
    // nothing.
    appendUnique(out, hosts::DeriveSiblingHost(platform.Registry, sibling, ""));
  }
  if (ParentDomain(platform.Issuer) == kProductionPlatformDomain) {
    appendUnique(out, kSandboxSessionsEndpoint);
    appendUnique(out, kSandboxWorkflowRunsEndpoint);
    appendUnique(out, kVuzivAnalyticsEndpoint);
  }
  return out;
}

std::string imagesHost(std::string_view registry) {
  const std::string production = hosts::DeriveSiblingHost(kProductionRegistryDomain, "images.", "");
  return hosts::DeriveSiblingHost(registry, "images.", production);
}

// With no cached token or unreadable claims no other issuer is known, so the answer is false. A
// token without iss counts as another issuer's unless the issuer asked about is empty too.
bool heldByOtherIssuer(const std::string& audience, const std::string& issuer) {
  Result<std::string> stored = token::Load(token::kRefreshToken, audience);
  if (!stored.ok()) return false;
  Result<RefreshTokenClaims> claims = refreshTokenClaims(gotext::TrimSpace(*stored));
  if (!claims.ok()) return false;
  return claims->issuer != issuer;
}

std::vector<std::string> sessionAudiences(const loginImpl& record) {
  bool family = record.identityUID.empty() && record.scope.empty() && record.capabilities.empty() &&
                record.createRefreshToken && config::Initialized();
  if (family) {
    std::vector<std::string> all = platformAudiences(config::Values().Platform);
    // Membership is an exact string match. An audience outside the family gets no siblings and
    // falls through to stand alone.
    if (std::find(all.begin(), all.end(), record.Audience) != all.end()) return all;
  }
  return {record.Audience};
}

bool refreshTokenCoversSession(const loginImpl& record) {
  if (!record.identityToken.empty() || record.preferAmbient) return true;
  std::vector<std::string> session = sessionAudiences(record);
  if (session.size() <= 1) return true;
  Result<std::string> stored = token::Load(token::kRefreshToken, record.Audience);
  // A token that is missing or cannot be read proves no gap in coverage, so it does not force a
  // new sign-in here.
  if (!stored.ok()) return true;
  Result<RefreshTokenClaims> claims = refreshTokenClaims(gotext::TrimSpace(*stored));
  if (!claims.ok()) return true;
  std::vector<std::string> missing;
  // Session {a, b, c} against claims {a, c} leaves b missing and ends in false. Extra audiences in
  // the token do not matter.
  for (const auto& a : session) {
    if (std::find(claims->audiences.begin(), claims->audiences.end(), a) == claims->audiences.end()) {
      missing.push_back(a);
    }
  }
  if (missing.empty()) return true;
  if (record.showsProgress()) {
    record.Err << "Your session does not cover " << gotext::Join(missing, ", ") << "; signing in again.\n"
                << std::flush;
  }
  return false;
}

}  // namespace zolva::signin
