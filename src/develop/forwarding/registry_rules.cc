#include "develop/forwarding/registry_rules.h"

#include <cstdint>

#include "base/decimal.h"
#include "base/gotext.h"
#include "base/header_key.h"
#include "base/form_query.h"

namespace zolva::forwarding {

namespace {

constexpr char kCatalogScope[] = "registry:catalog:*";

bool lowerOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool letterOrDigit(char c) { return lowerOrDigit(c) || (c >= 'A' && c <= 'Z'); }

}  // namespace

bool repositoryComponent(std::string_view s) {
  if (s.empty() || !lowerOrDigit(s.front()) || !lowerOrDigit(s.back())) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (lowerOrDigit(c) || c == '_') continue;
    if (c != '.' && c != '-') return false;
    // A "." or "-" is followed by a letter, digit or "_".
    if (i + 1 >= s.size() || !(lowerOrDigit(s[i + 1]) || s[i + 1] == '_')) return false;
  }
  return true;
}

bool repositoryName(std::string_view s) {
  if (s.empty()) return false;
  for (const std::string& c : gotext::Split(s, "/"))
    if (!repositoryComponent(c)) return false;
  return true;
}

bool tag(std::string_view s) {
  if (s.empty() || s.size() > 128 || s.front() == '.' || s.front() == '-') return false;
  for (char c : s)
    if (!letterOrDigit(c) && c != '_' && c != '.' && c != '-') return false;
  return true;
}

bool digest(std::string_view s) {
  size_t colon = s.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view alg = s.substr(0, colon), enc = s.substr(colon + 1);
  if (alg.empty() || enc.empty() || !lowerOrDigit(alg.front())) return false;
  for (char c : alg)
    if (!lowerOrDigit(c) && c != '+' && c != '.' && c != '_' && c != '-') return false;
  for (char c : enc)
    if (!letterOrDigit(c) && c != '=' && c != '_' && c != '-') return false;
  return true;
}

std::optional<std::pair<std::string_view, std::string_view>> cutLast(std::string_view s, std::string_view sep) {
  size_t at = s.rfind(sep);
  if (at == std::string_view::npos) return std::nullopt;
  return std::make_pair(s.substr(0, at), s.substr(at + sep.size()));
}

bool pullScope(std::string_view s) {
  if (!gotext::HasPrefix(s, "repository:")) return false;
  auto parts = cutLast(s.substr(11), ":");
  return parts && parts->second == "pull" && repositoryName(parts->first);
}

bool listQuery(std::string_view query) {
  Result<QueryValues> q = ParseFormQuery(query);
  if (!q.ok()) return false;
  for (const auto& [key, values] : q->values) {
    if (values.size() != 1) return false;
    const std::string& v = values.front();
    if (key == "n") {
      if (!decimal::Parse(v, 0, INT32_MAX, decimal::Sign::kNone)) return false;
    } else if (key == "last") {
      if (!repositoryName(v) && !tag(v)) return false;
    } else {
      return false;
    }
  }
  return true;
}

bool ociAllows(std::string_view method, std::string_view path, std::string_view query) {
  if (path == "/token") return method == "GET";
  if (method != "GET" && method != "HEAD") return false;
  if (path == "/v2/") return true;
  if (!gotext::HasPrefix(path, "/v2/")) return false;
  std::string_view r = path.substr(4);
  if (r == "_catalog") return listQuery(query);
  constexpr std::string_view kTags = "/tags/list";
  if (r.size() >= 10 && gotext::HasSuffix(r, kTags))
    return repositoryName(r.substr(0, r.size() - kTags.size())) && listQuery(query);
  if (auto m = cutLast(r, "/manifests/")) return repositoryName(m->first) && (tag(m->second) || digest(m->second));
  if (auto b = cutLast(r, "/blobs/")) return repositoryName(b->first) && digest(b->second);
  return false;
}

bool Entry::PresentsCredential(std::string_view path) const { return token_path.empty() || path == token_path; }

Result<std::string> Entry::TokenQuery(std::string_view path, std::string_view query) const {
  if (token_path.empty() || path != token_path) return std::string(query);
  Result<QueryValues> q = ParseFormQuery(query);
  if (!q.ok()) return NewError("invalid token request query");
  q->values.erase("offline_token");
  if (auto it = q->values.find("scope"); it != q->values.end()) {
    for (const std::string& scope : it->second) {
      if (pullScope(scope) || scope == kCatalogScope) continue;
      return NewError("the " + hostname + " endpoint mints read tokens only; scope " + gotext::Quote(scope) +
                      " is not repository:<name>:pull or " + kCatalogScope);
    }
  }
  return EncodeFormQuery(*q);
}

std::string Entry::Challenge() const {
  if (token_path.empty()) return "";
  std::string service = gotext::HasPrefix(upstream, "https://") ? upstream.substr(8) : upstream;
  return "Bearer realm=\"https://" + hostname + token_path + "\",service=\"" + service + "\"";
}

std::string Entry::InvalidTokenChallenge() const {
  if (token_path.empty()) return "";
  return Challenge() + ",error=\"invalid_token\"";
}

std::optional<std::string> BearerToken(const HeaderMap& header) {
  for (const auto& [key, values] : header) {
    if (gotext::CanonicalHeaderKey(key) != "Authorization" || values.empty()) continue;
    const std::string& v = values.front();
    size_t space = v.find(' ');
    if (space == std::string::npos || gotext::ToLower(v.substr(0, space)) != "bearer") return std::nullopt;
    std::string token = gotext::TrimSpace(v.substr(space + 1));
    if (token.empty()) return std::nullopt;
    return token;
  }
  return std::nullopt;
}

}  // namespace zolva::forwarding
