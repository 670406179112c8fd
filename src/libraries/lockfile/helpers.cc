/*
 * Checks and derives the small values that the JavaScript lockfile codecs share: integrity hashes,
 * package names, remediated versions, tarball URLs and the reasons a package comes from no
 * accepted registry. The reason functions return an empty string for "no objection" and draw on
 * the same scheme and path tests, so one kind of source gets one wording. RegistrySources alone
 * holds state: its Allow methods widen the accepted hosts and origins that Refusal consults, so
 * they must run before the packages are judged.
 */
#include "libraries/lockfile/helpers.h"

#include <charconv>
#include <map>
#include <vector>

#include <re2/re2.h>

#include "base/gotext.h"
#include "base/semver.h"
#include "base/tally.h"
#include "base/url.h"
#include "base/url_origin.h"
#include "libraries/lockfile/package.h"

namespace zolva::jslockfile {

namespace {

// A fixed ASCII set, so the answer does not depend on the locale and bytes above 127 are never
// white space.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }


// The URL-safe characters "-" and "_" are not accepted, and "=" is left to decodedLength, which
// allows it only at the end.
bool isBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

bool nameChars(std::string_view s) {
  // Refusing the empty string is what makes ValidNpmPackageName reject "@/x" and "@scope/".
  if (s.empty()) return false;
  for (char c : s)
    if (!isNameChar(c)) return false;
  return true;
}

// The decoded length of an SRI payload, or -1 when it is not base64 in the
// padded (when it holds "=") or unpadded standard alphabet.
long decodedLength(std::string_view payload) {
  // Everything from the first "=" on is taken as padding and must consist of "=" alone, so data
  // after padding is refused.
  size_t data = payload.find('=');
  size_t pad = data == std::string_view::npos ? 0 : payload.size() - data;
  if (data == std::string_view::npos) data = payload.size();
  if (data == 0) return -1;
  for (size_t i = 0; i < data; ++i)
    if (!isBase64Char(payload[i])) return -1;
  for (size_t i = data; i < payload.size(); ++i)
    if (payload[i] != '=') return -1;
  if (pad > 0) {
    if (payload.size() % 4 != 0 || pad > 2) return -1;
    // Each group of four characters gives three bytes, less one for each "=". A SHA-256 payload
    // has 44 characters with one "=", so 11 * 3 - 1 = 32.
    return static_cast<long>(payload.size() / 4 * 3 - pad);
  }
  // One character left over carries only 6 bits, less than a byte, so no encoding ends that way.
  if (data % 4 == 1) return -1;
  // Two left-over characters give one more byte and three give two. An unpadded SHA-512 payload of
  // 86 characters gives 21 * 3 + 1 = 64.
  return static_cast<long>(data / 4 * 3 + (data % 4 == 0 ? 0 : data % 4 - 1));
}

// Algorithm names are matched in lower case only. An option suffix such as "?x" makes the token
// invalid, because "?" is outside the base64 alphabet.
bool validSRIToken(std::string_view token) {
  size_t dash = token.find('-');
  if (dash == std::string_view::npos) return false;
  std::string_view algo = token.substr(0, dash);
  long want;
  if (algo == "sha256") {
    want = 32;
  } else if (algo == "sha384") {
    want = 48;
  } else if (algo == "sha512") {
    want = 64;
  } else {
    return false;
  }
  return decodedLength(token.substr(dash + 1)) == want;
}

}  // namespace

// The views point into the argument's text, which must outlive the result.
std::vector<std::string_view> SRIFields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && isSpace(s[i])) ++i;
    size_t j = i;
    while (j < s.size() && !isSpace(s[j])) ++j;
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

std::string_view SkipReasonText(SkipReason reason) {
  switch (reason) {
    case SkipReason::kNonPublicRegistry: return "non-public registry";
    case SkipReason::kProvenanceUnproven: return "provenance unproven";
    case SkipReason::kBundled: return "bundled";
  }
  // Reached only for a value that none of the cases names.
  return "";
}

// Whether `field` (no white space in it) is one of the white-space separated
// fields of `s`: an occurrence with white space or an end on both sides.
bool hasField(std::string_view s, std::string_view field) {
  // The search resumes one byte on because a hit may be only part of a longer token. Looking for
  // "sha512-A" in "sha512-AB sha512-A", the hit at 0 is followed by "B" and fails, and the one at
  // 10 succeeds. The field must not be empty.
  for (size_t at = s.find(field); at != std::string_view::npos; at = s.find(field, at + 1)) {
    size_t end = at + field.size();
    if ((at == 0 || isSpace(s[at - 1])) && (end == s.size() || isSpace(s[end]))) return true;
  }
  return false;
}

bool ContainsSRIHash(std::string_view have, std::string_view want) {
  bool any = false;
  for (size_t i = 0; i < want.size();) {
    while (i < want.size() && isSpace(want[i])) ++i;
    size_t j = i;
    while (j < want.size() && !isSpace(want[j])) ++j;
    // Only trailing white space was left. Stopping here keeps an empty token from reaching
    // hasField, and the result stays false if no token was seen before.
    if (j == i) break;
    if (!hasField(have, want.substr(i, j - i))) return false;
    any = true;
    i = j;
  }
  return any;
}

// A single unknown or malformed token fails the whole value, even if a valid sha512 token stands
// beside it.
bool ValidSRIHash(std::string_view value) {
  auto tokens = SRIFields(value);
  if (tokens.empty()) return false;
  for (auto t : tokens)
    if (!validSRIToken(t)) return false;
  return true;
}

bool ValidShasum(std::string_view shasum) {
  if (shasum.size() != 40) return false;
  for (char c : shasum)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool ValidNpmPackageName(std::string_view name) {
  if (name.empty() || name.size() > 214) return false;
  std::string_view base = name;
  if (name[0] == '@') {
    // Splitting at the first "/" leaves further ones in the base, where nameChars refuses them, so
    // "@a/b/c" is invalid; an unscoped "a/b" fails the same way.
    size_t slash = name.find('/');
    if (slash == std::string_view::npos || !nameChars(name.substr(1, slash - 1))) return false;
    base = name.substr(slash + 1);
  }
  if (!nameChars(base)) return false;
  // The part after the first "/" (the whole name when unscoped).
  return base != "." && base != "..";
}

// Does not validate the name: whatever stands before the first "/" is returned, so "@Acme/x" gives
// "@acme", while "@acme" without a "/" gives nothing.
std::string PackageScope(std::string_view name) {
  if (name.empty() || name[0] != '@') return {};
  size_t slash = name.find('/');
  if (slash == std::string_view::npos) return {};
  return gotext::ToLower(name.substr(0, slash));
}

// The scope appears in the directory part but not in the file name: "@s/pkg" at 1.2.0 ends in
// "/@s/pkg/-/pkg-1.2.0.tgz". The name is validated first because it goes into the URL unescaped.
std::pair<std::string, bool> FallbackTarballURL(std::string_view registry, std::string_view name,
                                                std::string_view version) {
  if (!ValidNpmPackageName(name)) return {std::string(), false};
  while (!registry.empty() && registry.back() == '/') registry.remove_suffix(1);
  size_t slash = name.rfind('/');
  std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  std::string url;
  // The base is at most as long as the name, hence twice the name; the fixed pieces take 9 bytes,
  // within the 10 added.
  url.reserve(registry.size() + name.size() * 2 + version.size() + 10);
  url.append(registry).append("/").append(name).append("/-/").append(base).append("-").append(version).append(
      ".tgz");
  return {std::move(url), true};
}

namespace {

// Registries whose packages are the public ones the libraries registry
// rebuilds.
constexpr std::string_view kPublicNpmRegistries[] = {kNpmRegistryHost, kYarnRegistryHost};

// Compares bytes as they are, so callers must pass text already in lower case.
bool hasScheme(std::string_view lower, std::initializer_list<std::string_view> prefixes) {
  for (std::string_view p : prefixes)
    if (gotext::HasPrefix(lower, p)) return true;
  return false;
}

// Cuts off a "#" fragment; without one, find returns npos and substr keeps the whole text.
std::string_view pathOf(std::string_view reference) { return reference.substr(0, reference.find('#')); }

}  // namespace

// These hosts are accepted over https only; Refusal checks the scheme along with hosts_.
RegistrySources::RegistrySources() {
  for (std::string_view host : kPublicNpmRegistries) hosts_.emplace(host);
  hosts_.emplace(kLibrariesRegistryHost);
}

// Remembers the scheme with the host, so an origin allowed as http does not admit https or the
// reverse. A base URL that does not parse, has no host or uses another scheme is ignored without
// an error.
void RegistrySources::AllowOrigin(std::string_view baseURL) {
  ::zolva::Result<URL> u = ParseURL(baseURL);
  if (!u.ok() || u->host.empty() || (u->scheme != "https" && u->scheme != "http")) return;
  origins_.insert(u->scheme + "://" + u->HostKey());
}

// Lets the host that leads among a lockfile's own tarball URLs count as a registry. Packages
// without a URL vote for the default registry under "", and if that entry leads, no host is added.
void RegistrySources::AllowLeadingHost(const std::vector<Package>& packages) {
  std::map<std::string, size_t> counts;  // "" stands for the default registry
  for (const Package& p : packages) {
    if (!p.LocalSource().empty()) continue;  // fetched from no registry: no vote
    if (p.Resolved.empty()) {
      ++counts[""];
      continue;
    }
    ::zolva::Result<URL> u = ParseURL(p.Resolved);
    // Other schemes cast no vote, because hosts_ is honoured for https alone.
    if (u.ok() && u->scheme == "https" && !u->host.empty()) ++counts[u->HostKey()];
  }
  if (std::string leader = StrictLeader(counts); !leader.empty()) hosts_.insert(leader);
}

namespace {

// The reason a reference of one of these schemes names no registry
// package; empty for any other.
std::string schemeReason(std::string_view lower) {
  if (hasScheme(lower, {"git+", "git:", "github:", "gitlab:", "bitbucket:", "gist:", "ssh:"})) return "git dependency";
  if (hasScheme(lower, {"file:"})) return "local file";
  if (hasScheme(lower, {"link:", "portal:"})) return "linked folder";
  if (hasScheme(lower, {"workspace:"})) return "workspace package";
  return "";
}

// A path without a scheme: a tarball beside the lockfile (Yarn writes an
// offline-mirror tarball so), else a folder (npm keeps a link's target so).
std::string pathReason(std::string_view lower) {
  // The fragment is dropped before the ending is tested, so "./a.tgz#abc" is still a tarball.
  std::string_view path = pathOf(lower);
  const bool tarball = gotext::HasSuffix(path, ".tgz") || gotext::HasSuffix(path, ".tar.gz") ||
                       gotext::HasSuffix(path, ".tar");
  return tarball ? "local file" : "local folder";
}

}  // namespace

// Each test relies on the earlier ones having failed: known schemes, then other URLs, then
// whatever else holds a colon, then owner/repo shorthand, and at last plain paths.
std::string LocalReferenceReason(std::string_view reference) {
  if (reference.empty()) return "";
  const std::string lower = gotext::ToLower(reference);
  if (std::string why = schemeReason(lower); !why.empty()) return why;
  if (lower.find("://") != std::string::npos) return "remote tarball";
  if (lower.find(':') != std::string::npos) return "not a registry package";
  // "vendor/a.tgz" has the same shape as "owner/repo", so these archive endings are excluded and
  // reach pathReason, which calls it a local file.
  if (RE2::FullMatch(reference, YarnShorthandReferencePattern()) && !gotext::HasSuffix(pathOf(lower), ".tgz") &&
      !gotext::HasSuffix(pathOf(lower), ".tar.gz"))
    return "git dependency";
  return pathReason(lower);
}

bool IsNpmSourceVersion(std::string_view version) {
  // None of these characters can occur in a semantic version, so "1.2.3-beta.1" is a version while
  // "file:../a" and "owner/repo" are sources.
  return version.find_first_of(":/\\") != std::string_view::npos;
}

std::string RegistrySources::Refusal(std::string_view resolved) const {
  // No URL means the default registry, the same reading AllowLeadingHost uses, so there is nothing
  // to refuse.
  if (resolved.empty()) return "";
  const std::string lower = gotext::ToLower(resolved);
  if (std::string why = schemeReason(lower); !why.empty()) return why;
  if (lower.find("://") == std::string::npos)
    return lower.find(':') == std::string::npos ? pathReason(lower) : "not a registry tarball";
  ::zolva::Result<URL> u = ParseURL(resolved);
  if (!u.ok() || u->host.empty()) return "not a registry tarball";
  const std::string host = u->HostKey();
  // An origin must match in scheme and host, while a host from hosts_ counts only over https.
  // Plain http to a public registry is thus refused unless AllowOrigin named that origin.
  const bool known = origins_.count(u->scheme + "://" + host) > 0 || (u->scheme == "https" && hosts_.count(host) > 0);
  if (known) return "";
  if (u->scheme != "https") return fmt::format("not an https registry URL ({})", u->scheme);
  return fmt::format("another host ({})", host);
}

// A recorded LocalSource wins over the URL. Unlike Refusal, an ordinary URL gives an empty answer
// whatever its host, because only the absence of a colon sends the text to pathReason.
std::string LocalSourceReason(const Package& p) {
  if (!p.LocalSource().empty()) return p.LocalSource();
  if (p.Resolved.empty()) return "";
  const std::string lower = gotext::ToLower(p.Resolved);
  if (std::string why = schemeReason(lower); !why.empty()) return why;
  return lower.find(':') == std::string::npos ? pathReason(lower) : "";
}

// The tarball URL's own refusal already names a git, file, link or path
// source as LocalSourceReason would.
std::string RegistrySources::Refusal(const Package& p) const {
  return p.LocalSource().empty() ? Refusal(p.Resolved) : p.LocalSource();
}

bool IsZvrTarballURL(std::string_view url) {
  if (!gotext::HasPrefix(url, "https://")) return false;
  ::zolva::Result<URL> u = ParseURL(url);
  if (!u.ok() || u->HostKey() != HostNameKey(kLibrariesRegistryHost)) return false;
  // The closing "/" is part of each prefix, so a path under "/javascript-other/" does not match.
  return gotext::HasPrefix(u->path, "/javascript/") || gotext::HasPrefix(u->path, "/javascript-upstream/");
}

// Splits "1.2.3-zvr.2" into base "1.2.3" and sequence 2. A base may itself be a prerelease:
// "1.2.3-beta-zvr.1" gives "1.2.3-beta" and 1.
Result<ZVRVersion> ParseZVRVersion(std::string_view version) {
  std::string q = gotext::Quote(version);
  auto parsed = semver::ParseStrict(version);
  if (!parsed.ok()) return WrapText(parsed.error(), fmt::format("version {} is not exact semantic versioning: {}", q, parsed.error().Message()));
  if (!parsed->build.empty() || version.find('+') != std::string_view::npos)
    return Errorf("version {} places the remediation suffix in build metadata", q);
  size_t at = version.rfind(kZvrSuffix);
  if (at == std::string_view::npos) return Errorf("version {} does not contain {}", q, kZvrSuffix);
  std::string_view base = version.substr(0, at);
  // The last suffix was split off, so a base that parses as a remediated version itself means
  // there were two, as in "1.2.3-zvr.1-zvr.2". The recursion ends because the base gets shorter
  // each time.
  if (ParseZVRVersion(base).ok()) return Errorf("version {} contains more than one remediation suffix", q);
  // A valid whole does not ensure a valid base: "1.2.3-beta.-zvr.1" parses, but its base
  // "1.2.3-beta." ends in an empty identifier.
  if (auto b = semver::ParseStrict(base); !b.ok())
    return WrapText(b.error(), fmt::format("version {} has invalid base {}: {}", q, gotext::Quote(base), b.error().Message()));
  std::string_view seq = version.substr(at + kZvrSuffix.size());
  // Checked before the conversion, since from_chars would accept a leading minus sign. This also
  // refuses text after the number, as in "-zvr.2.beta".
  for (char c : seq)
    if (c < '0' || c > '9') return Errorf("version {} has a non-numeric remediation sequence", q);
  int64_t n = 0;
  auto [end, ec] = std::from_chars(seq.data(), seq.data() + seq.size(), n);
  // With only digits left, the case to expect is a number too large for int64_t, such as
  // 9223372036854775808.
  if (ec != std::errc() || end != seq.data() + seq.size()) {
    Error cause = NewError(fmt::format("strconv.ParseInt: parsing {}: {}", gotext::Quote(seq),
                                       ec == std::errc::result_out_of_range ? "value out of range" : "invalid syntax"));
    return WrapText(cause, fmt::format("version {} has an invalid remediation sequence: {}", q, cause.Message()));
  }
  if (n < 1) return Errorf("version {} has remediation sequence {}, want 1 or greater", q, n);
  return ZVRVersion{std::string(base), n};
}

// The optional leading "@" is taken into the name so that a scope does not end the match:
// "@s/a@^1.0" captures "@s/a".
const re2::RE2& YarnEntryNamePattern() {
  static const re2::RE2 re(R"re(^"?(@?[^@"]+)@)re");
  return re;
}
// Exactly two spaces select the entry's own field. A dependency that happens to be called
// "version" is indented deeper and does not match; the same holds for the two patterns below.
const re2::RE2& YarnVersionLinePattern() {
  static const re2::RE2 re(R"re(^  version\s+"([^"]+)")re");
  return re;
}
// The capture stops at white space, so a line with several hashes yields only the first.
const re2::RE2& YarnIntegrityLinePattern() {
  static const re2::RE2 re(R"re(^  integrity\s+(\S+))re");
  return re;
}
// A quoted value is captured with its quotes, so the caller has to strip them; a bare one comes as
// it is.
const re2::RE2& YarnResolvedLinePattern() {
  static const re2::RE2 re(R"re(^  resolved\s+("[^"]+"|[^\s"]+))re");
  return re;
}
// Anchored at both ends with exactly one "/" before the optional "#" part, so URLs and deeper
// paths do not match.
const re2::RE2& YarnShorthandReferencePattern() {
  static const re2::RE2 re(R"re(^[A-Za-z0-9_.-]+/[A-Za-z0-9_.-]+(?:#.*)?$)re");
  return re;
}

}  // namespace zolva::jslockfile
