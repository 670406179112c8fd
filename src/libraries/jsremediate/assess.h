// Assessment: the candidates of discovery set against the fixes the
// OpenVEX feed records. Pure: no input, network or file access.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "libraries/jsremediate/records.h"
#include "libraries/jsvex/feed.h"
#include "libraries/lockfile/package.h"

namespace zolva::jsremediate {

struct AssessedCandidate {
  jsremediate::Candidate Candidate;
  std::vector<jsvex::Vulnerability> Vulnerabilities;  // fixed by the remediated version, not by the current one
  bool Vulnerable() const { return !Vulnerabilities.empty(); }
};

enum class Recommendation { kBackport, kBackportUnavailable };
// "backport" or "backport-unavailable".
std::string_view RecommendationText(Recommendation r);

struct Finding {
  std::string PackageName;
  std::string RegistryName;
  std::string CurrentVersion;
  jsvex::Vulnerability Vulnerability;
  std::string FixedVersion;        // the lowest rebuild of the current base that fixes it
  std::string RollForwardVersion;  // the lowest fix on a later base, or empty
  jsremediate::Recommendation Recommendation = jsremediate::Recommendation::kBackportUnavailable;
};

struct Assessment {
  std::vector<AssessedCandidate> Candidates;  // one per candidate, in order
  std::vector<Finding> Findings;              // sorted by package, registry name, version, vulnerability ID
};

Assessment Assess(const std::vector<Candidate>& candidates, const std::vector<jslockfile::SkippedPackage>& skipped,
                  const std::vector<jslockfile::Package>& publicPackages,
                  const std::map<std::string, std::vector<jsvex::Fix>>& fixes);

}  // namespace zolva::jsremediate
