// Choosing the maintained tag: the tag itself, its base without a variant
// suffix, the newest stable version of the same minor and then the same
// major line (never an older line), then "latest".
#include <algorithm>
#include <optional>

#include "base/semver.h"
#include "images/suggest/suggest.h"

namespace zolva::suggest {

namespace {

// Removes one leading "v" at most, so "v1.2" and "1.2" are read as the same version.
std::string_view dropV(std::string_view s) {
  if (!s.empty() && s.front() == 'v') s.remove_prefix(1);
  return s;
}

// Accepts digits and dots only, so "1.27-rc1" or "alpine" is no stable version. The check precedes
// the parser because that one is lenient.
std::optional<semver::Version> stableVersion(std::string_view text) {
  std::string_view s = dropV(text);
  if (s.empty() || s.front() == '.' || s.back() == '.') return std::nullopt;
  for (char c : s)
    if (c != '.' && (c < '0' || c > '9')) return std::nullopt;
  Result<semver::Version> v = semver::ParseLenient(s);
  if (!v.ok()) return std::nullopt;
  return *v;
}

bool contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

enum class line { kSameMinor, kSameMajor };

// Returns the tag as it is spelled in the list, or "" when none fits the line.
std::string latestStableVersion(const std::vector<std::string>& tags, const semver::Version& wanted, line mode) {
  std::string best;
  std::optional<semver::Version> bestV;
  for (const std::string& t : tags) {
    std::optional<semver::Version> v = stableVersion(t);
    if (!v || v->major != wanted.major) continue;
    bool dotted = dropV(t).find('.') != std::string_view::npos;
    // A bare "1" names no minor version, so it cannot prove that it is on the wanted one.
    if (mode == line::kSameMinor && (!dotted || v->minor != wanted.minor)) continue;
    // For a wanted 1.25, "1.24" is dropped while "1.27" and a bare "1" stay.
    if (mode == line::kSameMajor && dotted && v->minor < wanted.minor) continue;
    int cmp = bestV ? semver::Compare(*v, *bestV) : 1;
    // On equal versions "1.27" replaces "v1.27". best is non-empty here, because cmp is 0 only
    // once a tag was taken.
    bool unprefixedOverPrefixed = cmp == 0 && best.front() == 'v' && t.front() != 'v';
    if (cmp > 0 || unprefixedOverPrefixed) {
      best = t;
      bestV = v;
    }
  }
  return best;
}

}  // namespace

std::string ResolveTag(const std::string& wanted, const std::vector<std::string>& active) {
  if (contains(active, wanted)) return wanted;
  size_t dash = wanted.find('-');
  // Without a dash, npos makes this the whole tag.
  std::string base = wanted.substr(0, dash);
  if (dash != std::string::npos && contains(active, base)) return base;
  if (std::optional<semver::Version> v = stableVersion(base)) {
    std::string found;
    // "1.25.3-alpine" looks among 1.25 tags first; a wanted "1" has no minor and goes straight to
    // the major line.
    if (base.find('.') != std::string::npos) found = latestStableVersion(active, *v, line::kSameMinor);
    if (found.empty()) found = latestStableVersion(active, *v, line::kSameMajor);
    if (!found.empty()) return found;
  }
  if (contains(active, "latest")) return "latest";
  return "";
}

}  // namespace zolva::suggest
