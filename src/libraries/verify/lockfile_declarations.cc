// A lockfile (or node_modules/.package-lock.json) is measured by what it
// declares: each registry entry's integrity against the registry's
// attestation for its name and version. Nothing installed is looked at, so
// an attested digest counts only when it is what npm would install.
#include <sys/stat.h>

#include <algorithm>
#include <unordered_set>

#include "base/gotext.h"
#include "base/sanitize.h"
#include "libraries/lockfile/detect.h"
#include "libraries/lockfile/helpers.h"
#include "libraries/verify/analyzer.h"
#include "libraries/verify/coverage.h"
#include "libraries/verify/probe.h"
#include "libraries/verify/settings.h"
#include "libraries/verify/worker_pool.h"

namespace zolva::analyzer {

namespace {

// 100 MiB (100 * 1024 * 1024). readLockfile hands it to the reader as the limit and repeats it in
// the error text.
constexpr int64_t kMaxLockfileBytes = 104857600;

// One registry entry to check. hashCount and resolved don't take part in matching the attestation
// itself; installBound uses them afterwards to decide whether a matching digest may count.
struct lockfileEntry {
  npmCacheEntry cache;
  int hashCount = 0;
  std::string resolved;
  // Entries with equal keys are one declaration (the count follows from
  // the integrity).
  std::string key() const {
    // The NUL between the parts keeps their borders distinct, so two different triples don't join
    // into the same text. The URL belongs to the key because installBound can answer differently
    // for the same package and digest at another URL.
    return cache.Package.Coordinates() + '\0' + cache.Integrity + '\0' + resolved;
  }
};

// An entry that is reported without being checked. The defaulted equality is what addUnverifiable
// uses to drop repeats, and malformed picks the counter it is added to in the summary.
struct unverifiableEntry {
  std::string coordinates, reason;
  bool malformed = false;
  friend bool operator==(const unverifiableEntry&, const unverifiableEntry&) = default;
};

struct lockfileDiscovery {
  std::string format;
  std::vector<lockfileEntry> entries;
  std::vector<unverifiableEntry> unverifiable;
};

// Counts the starts of whitespace-separated words, so leading, trailing and doubled blanks add
// nothing: "sha512-A  sha1-B" gives 2 and an empty string gives 0.
int tokenCount(std::string_view integrity) {
  int n = 0;
  bool in = false;
  for (char c : integrity) {
    const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    if (!space && !in) ++n;
    in = !space;
  }
  return n;
}

}  // namespace

// The resolved URL, without query or fragment, is the tarball the built-in
// registry serves for exactly this name and version.
bool isZolvaneBuiltTarballURL(std::string_view resolved, std::string_view full_name, std::string_view version) {
  // When neither character occurs, find_first_of returns npos and substr keeps the whole URL.
  resolved = resolved.substr(0, resolved.find_first_of("?#"));
  const std::string endpoint = DefaultVerifySettings().registry_url;
  if (!gotext::HasPrefix(resolved, endpoint + "/javascript/")) return false;
  auto [want, ok] = jslockfile::FallbackTarballURL(endpoint + "/javascript", full_name, version);
  // Only the full comparison decides. A tarball of another package or version under the same
  // endpoint passes the prefix test above but fails here.
  return ok && resolved == want;
}

zolva::Result<std::string> readLockfile(const std::string& path) {
  return readFileLimited(path, kMaxLockfileBytes,
                         Errorf("lockfile {} exceeds maximum size of {} bytes", gotext::Quote(path), kMaxLockfileBytes));
}

namespace {

// Sorts the packages of the lockfile into entries to check and entries that can only be reported;
// non-registry sources go into neither list. A failure to read, detect or parse the file ends
// discovery with an error instead of a partial list.
zolva::Result<lockfileDiscovery> discoverLockfilePackages(Analyzer& a, const std::string& path) {
  ZOLVA_ASSIGN_OR_RETURN(std::string data, readLockfile(path));
  auto codec = jslockfile::DetectFormat(path, data);
  if (!codec.ok()) return Wrapf(codec.error(), "detect lockfile format for {}", gotext::Quote(path));
  if (Status st = (*codec)->Parse(data); !st.ok()) return Wrapf(st.error(), "parse {}", gotext::Quote(path));
  lockfileDiscovery d;
  d.format = std::string((*codec)->Format());
  // Returns true only for the first occurrence, so the verbose line at the call sites is printed
  // once for repeated entries.
  auto addUnverifiable = [&](unverifiableEntry u) -> bool {
    if (std::find(d.unverifiable.begin(), d.unverifiable.end(), u) != d.unverifiable.end()) return false;
    d.unverifiable.push_back(std::move(u));
    return true;
  };
  std::unordered_set<std::string> seen;
  for (const jslockfile::Package& p : (*codec)->Packages()) {
    // A git, file or link entry is no registry entry: nothing attests it.
    if (!jslockfile::LocalSourceReason(p).empty()) continue;
    const std::string coords = p.Name + "@" + p.Version;
    // This test comes before the name check, so an entry with both defects is reported as lacking
    // a digest, not as malformed.
    if (!jslockfile::ValidSRIHash(p.Integrity)) {
      if (addUnverifiable({coords, "No usable integrity hash; cannot match an attestation", false}) && a.verbose()) {
        a.printf("Cannot verify {}: no usable integrity hash\n", style::SanitizeStripNewlines(coords));
      }
      continue;
    }
    // The package that gets checked is built from RegistryQueryName(), while coords, used in
    // reports about rejected entries, is built from Name.
    auto info = parseNpmPackageName(p.RegistryQueryName(), p.Version);
    if (!info.ok()) {
      if (addUnverifiable({coords, "Rejected: " + info.error().Message(), true}) && a.verbose()) {
        a.printf("Cannot verify {}: {}\n", style::SanitizeStripNewlines(coords), info.error().Message());
      }
      continue;
    }
    lockfileEntry e{{*info, p.Integrity}, tokenCount(p.Integrity), p.Resolved};
    // The set only filters repeats; entries keep the order of their first occurrence in the
    // lockfile.
    if (seen.insert(e.key()).second) d.entries.push_back(std::move(e));
  }
  return d;
}

// With a single candidate digest there is no other one npm could accept instead. With several, for
// example a sha512 and a sha1, the attested one might not be the one used, so the URL has to be
// the built-in registry's own tarball.
bool installBound(const lockfileEntry& e) {
  return e.hashCount == 1 || isZolvaneBuiltTarballURL(e.resolved, e.cache.Package.FullName(), e.cache.Package.Version);
}

// Checks the discovered entries and averages them into one aggregate result. Unverifiable entries
// count in the total, so they pull the coverage down instead of vanishing from it.
Result verifyDiscoveredEntries(Analyzer& a, const Context& ctx, const lockfileDiscovery& d, const std::string& label) {
  Result r;
  r.VerificationCoverageIsAggregate = true;
  r.VerificationSubject = std::string(kSubjectLockfile);
  const size_t total = d.entries.size() + d.unverifiable.size();
  // Returning here also keeps the average below from dividing zero by zero.
  if (total == 0) {
    r.Details = fmt::format("No registry entries found in {}", label);
    return r;
  }
  // One char for each entry, not vector<bool>: the callbacks write their own element, and packed
  // bits would make neighbouring writes touch the same memory if callbacks overlap.
  std::vector<char> bound(d.entries.size());
  std::vector<Result> got = a.checkEach(ctx, d.entries.size(), [&](const Context& c, size_t i) {
    bound[i] = installBound(d.entries[i]);
    return a.verifyCacheEntryWithDownload(c, bound[i], d.entries[i].cache.Package, d.entries[i].cache.Integrity);
  });
  int verified = 0, unbound = 0, unusable = 0, malformed = 0;
  double sum = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    NestedResult n = nestedFrom(d.entries[i].cache.Package.Coordinates(), got[i]);
    // A full match that is not install-bound is cut to 0 and loses its method, so it adds nothing
    // to the average. Coverage below 100 passes through unchanged and is counted neither as
    // verified nor as unbound.
    if (n.VerificationCoverage >= 100 && !bound[i]) {
      n.VerificationCoverage = 0;
      n.VerificationMethod.clear();
      n.Details = fmt::format(
          "Attested digest present but not bound to the install source: {} candidate digests and resolved does not "
          "point at Zolvane",
          d.entries[i].hashCount);
      ++unbound;
    } else if (n.VerificationCoverage >= 100) {
      ++verified;
    }
    sum += n.VerificationCoverage;
    r.NestedResults.push_back(std::move(n));
  }
  for (const unverifiableEntry& u : d.unverifiable) {
    NestedResult n;
    n.Path = n.Coordinates = u.coordinates;
    n.Details = u.reason;
    r.NestedResults.push_back(std::move(n));
    // The conditional yields one of the two counters itself, not a copy, so the increment reaches
    // it.
    ++(u.malformed ? malformed : unusable);
  }
  // With three entries at 100 and one unverifiable, this is 300 / 4 = 75.
  r.VerificationCoverage = sum / static_cast<double>(total);
  r.Details = fmt::format("{} of {} registry entries declared in {} are verified against a Zolvane attestation",
                          verified, total, label);
  if (unbound > 0) r.Details += fmt::format("; {} carry an attested digest not bound to the install source", unbound);
  if (unusable > 0) r.Details += fmt::format("; {} without a usable digest", unusable);
  if (malformed > 0) r.Details += fmt::format("; {} rejected for a malformed name or version", malformed);
  rollUpIndeterminate(r);
  return r;
}

}  // namespace

// Trailing slashes are dropped first, so "app/node_modules//" still ends in "node_modules". The
// name alone is not enough: without npm's hidden lockfile as a non-directory inside, the answer is
// false, since VerifyNodeModules would have nothing to read.
bool isNodeModules(const std::string& dir) {
  std::string p = dir;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const size_t slash = p.find_last_of('/');
  if ((slash == std::string::npos ? p : p.substr(slash + 1)) != "node_modules") return false;
  return pathExists(p + "/.package-lock.json") && !isDirectory(p + "/.package-lock.json");
}

// A lockfile that can't be read or parsed gives an error and no result, whereas one without
// registry entries gives a result that says so.
Analysis Analyzer::VerifyLockfile(const Context& ctx, const std::string& path) {
  auto d = discoverLockfilePackages(*this, path);
  if (!d.ok()) return {std::nullopt, d.error()};
  return {verifyDiscoveredEntries(*this, ctx, *d, d->format + " lockfile"), {}};
}

Analysis Analyzer::VerifyNodeModules(const Context& ctx, const std::string& dir) {
  auto d = discoverLockfilePackages(*this, dir + "/.package-lock.json");
  if (!d.ok()) return {std::nullopt, Wrapf(d.error(), "read {}", ".package-lock.json")};
  return {verifyDiscoveredEntries(*this, ctx, *d, "node_modules/.package-lock.json"), {}};
}

}  // namespace zolva::analyzer
