/*
 * Parses and prints ring references, checks the names a trust policy uses, and picks the cache
 * pool for a run. ParseRingRef reads back the text that RingRef::String writes, and PoolFor
 * compares whole RingRef values, subring included.
 */
#include "checks/trustpolicy/trustpolicy.h"

#include "base/gotext.h"
#include "base/names.h"

namespace zolva::trustpolicy {
namespace {

bool lower(char c) { return c >= 'a' && c <= 'z'; }
bool digit(char c) { return c >= '0' && c <= '9'; }
bool alnum(char c) { return lower(c) || digit(c) || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::string RingRef::String() const { return Ring == 1 ? "1." + Subring : std::to_string(Ring); }

Result<RingRef> ParseRingRef(std::string_view text) {
  if (text == "0") return RingRef{0, ""};
  if (text == "2") return RingRef{2, ""};
  // "1.core" gives ring 1 with subring "core"; a plain "1" fails the prefix test and is refused.
  if (gotext::HasPrefix(text, "1.") && ValidName(text.substr(2))) return RingRef{1, std::string(text.substr(2))};
  return Errorf("ring {} must be 0, 1.<subring>, or 2", gotext::Quote(text));
}

bool ValidName(std::string_view name) { return LowerDashName(name, 48); }

bool ValidLogin(std::string_view login) {
  if (login.empty() || login.size() > 39 || !alnum(login[0])) return false;
  for (char c : login)
    if (!(alnum(c) || c == '-')) return false;
  return true;
}

bool ValidTeam(std::string_view team) {
  // Splits at the first slash, so a second one lands in the slug and is refused there.
  size_t slash = team.find('/');
  if (slash == std::string_view::npos || !ValidLogin(team.substr(0, slash))) return false;
  std::string_view slug = team.substr(slash + 1);
  if (slug.empty() || slug.size() > 100 || !(lower(slug[0]) || digit(slug[0]))) return false;
  for (char c : slug)
    if (!(lower(c) || digit(c) || c == '_' || c == '-')) return false;
  return true;
}

// A ring other than 0, 1 or 2, or ring 1 without subrings, leaves no candidates and so gets no
// pool.
std::optional<std::string> Policy::PoolFor(int ring, const std::vector<std::string>& subrings) const {
  std::vector<RingRef> candidates;
  if (ring == 0 || ring == 2) candidates.push_back(RingRef{ring, ""});
  if (ring == 1)
    for (const std::string& s : subrings) candidates.push_back(RingRef{1, s});
  if (!Cache) return std::nullopt;
  // The map runs in name order, so pool names outrank the order of subrings: if "a" holds 1.y and
  // "b" holds 1.x, subrings {x, y} get "a".
  for (const auto& [name, pool] : *Cache)
    for (const RingRef& r : pool.Rings)
      for (const RingRef& c : candidates)
        if (r == c) return name;
  return std::nullopt;
}

}  // namespace zolva::trustpolicy
