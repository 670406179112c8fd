/*
 * Matches the public packages of a lockfile with recorded fixes and turns each vulnerability that
 * a rebuild of the same base fixes, but the current version lacks, into a finding. partitionFixes
 * splits a package's fixes into rebuilds of the current base and fixes on later bases; Assess then
 * compares sequences to choose the recommendation and attaches the vulnerability to the matching
 * candidates.
 */
#include "libraries/jsremediate/assess.h"

#include <algorithm>
#include <set>
#include <tuple>

#include "base/semver.h"
#include "libraries/jsremediate/versions.h"

namespace zolva::jsremediate {

namespace {

using coordinate = std::tuple<std::string, std::string, std::string>;  // name, registry name, version

// One ID can have several fix records on the same base; their sequences gather here and the last
// record supplies the vulnerability.
struct citedVulnerability {
  jsvex::Vulnerability vulnerability;
  std::vector<int64_t> sequences;
};

struct partitioned {
  std::map<std::string, citedVulnerability> cited;   // by ID
  std::map<std::string, std::string> rollForward;    // by ID
};

// Lower by semantic precedence when both read as versions (leniently),
// else in byte order.
bool lowerVersion(const std::string& a, const std::string& b) {
  Result<semver::Version> va = semver::ParseLenient(a);
  Result<semver::Version> vb = semver::ParseLenient(b);
  if (va.ok() && vb.ok()) return semver::Compare(*va, *vb) < 0;
  return a < b;
}

// False when either side is not a strict version, so an unreadable base never yields a
// roll-forward.
bool laterBase(const std::string& fixBase, const std::string& base) {
  Result<semver::Version> f = semver::ParseStrict(fixBase);
  Result<semver::Version> b = semver::ParseStrict(base);
  return f.ok() && b.ok() && semver::Compare(*f, *b) > 0;
}

// With base 1.2.3, a fix of sequence 2 on 1.2.3 is cited and one on 1.3.0 is a roll-forward. A fix
// on 1.2.2, or on 1.2.3 with sequence 0, is dropped. An ID may land in both maps.
partitioned partitionFixes(const std::vector<jsvex::Fix>& fixes, const std::string& base) {
  partitioned out;
  for (const jsvex::Fix& fix : fixes) {
    NormalizedVersion v = normalizeCurrentVersion(fix.FixedVersion);
    const std::string& id = fix.Vulnerability.ID;
    if (v.sequence >= 1 && v.base == base) {
      citedVulnerability& cited = out.cited[id];
      cited.sequences.push_back(v.sequence);
      cited.vulnerability = fix.Vulnerability;
      continue;
    }
    if (!laterBase(v.base, base)) continue;
    auto it = out.rollForward.find(id);
    if (it == out.rollForward.end() || lowerVersion(fix.FixedVersion, it->second)) out.rollForward[id] = fix.FixedVersion;
  }
  return out;
}

}  // namespace

std::string_view RecommendationText(Recommendation r) {
  return r == Recommendation::kBackport ? "backport" : "backport-unavailable";
}

Assessment Assess(const std::vector<Candidate>& candidates, const std::vector<jslockfile::SkippedPackage>& /*skipped*/,
                  const std::vector<jslockfile::Package>& publicPackages,
                  const std::map<std::string, std::vector<jsvex::Fix>>& fixes) {
  Assessment out;
  // Entries keep the input order, so an index into `candidates` is also valid for out.Candidates;
  // the positions below rely on that.
  for (const Candidate& c : candidates) out.Candidates.push_back({c, {}});
  if (fixes.empty()) return out;

  std::map<coordinate, std::vector<size_t>> positions;
  for (size_t i = 0; i < candidates.size(); ++i) {
    const Candidate& c = candidates[i];
    positions[{c.PackageName, c.registryIdentity(), c.CurrentVersion}].push_back(i);
  }

  std::set<coordinate> handled;
  for (const jslockfile::Package& p : publicPackages) {
    coordinate coord{p.Name, p.RegistryQueryName(), p.Version};
    // A package listed several times under one coordinate is assessed once; otherwise its findings
    // would repeat.
    if (!handled.insert(coord).second) continue;
    auto found = fixes.find(p.RegistryQueryName());
    if (found == fixes.end()) continue;

    NormalizedVersion current = normalizeCurrentVersion(p.Version);
    partitioned parts = partitionFixes(found->second, current.base);
    const std::vector<size_t>& at = positions[coord];
    // Only the first candidate is read, so candidates sharing a coordinate are expected to share a
    // remediated version. Without a candidate, 0 stays below every cited sequence, which starts at
    // 1.
    const int64_t available =
        at.empty() ? 0 : normalizeCurrentVersion(out.Candidates[at.front()].Candidate.RemediatedVersion).sequence;

    for (const auto& [id, cited] : parts.cited) {
      const int64_t lowest = *std::min_element(cited.sequences.begin(), cited.sequences.end());
      // Take base 1.2.3 with fixes at sequences 3 and 5, so the lowest is 3. A current sequence of
      // 3 or more is already fixed; a current 1 gives a finding with fixed version 1.2.3-zvr.3, a
      // backport if the candidate offers 4, unavailable if it offers 2.
      if (current.sequence >= lowest) continue;
      Finding f{p.Name, p.RegistryQueryName(), p.Version, cited.vulnerability,
                current.base + "-zvr." + std::to_string(lowest), "", Recommendation::kBackportUnavailable};
      if (auto rf = parts.rollForward.find(id); rf != parts.rollForward.end()) f.RollForwardVersion = rf->second;
      if (lowest <= available) {
        f.Recommendation = Recommendation::kBackport;
        for (size_t i : at) out.Candidates[i].Vulnerabilities.push_back(cited.vulnerability);
      }
      out.Findings.push_back(std::move(f));
    }
  }
  std::stable_sort(out.Findings.begin(), out.Findings.end(), [](const Finding& a, const Finding& b) {
    return std::tie(a.PackageName, a.RegistryName, a.CurrentVersion, a.Vulnerability.ID) <
           std::tie(b.PackageName, b.RegistryName, b.CurrentVersion, b.Vulnerability.ID);
  });
  return out;
}

}  // namespace zolva::jsremediate
