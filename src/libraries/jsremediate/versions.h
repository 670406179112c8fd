// Remediated versions ("<base>-zvr.N"): the one way remediation reads a
// current or fixed version, and the rule that picks a rebuild.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "libraries/lockfile/package.h"

namespace zolva::jsremediate {

struct NormalizedVersion {
  std::string base;
  int64_t sequence = 0;  // 0 for a version that is not a rebuild
};

// A version holding "-zvr." that parses completely is a rebuild of its
// base; any other version (one that fails to parse included) is its own
// base with sequence 0.
NormalizedVersion normalizeCurrentVersion(std::string_view version);

// ParseZVRVersion, with an empty base and 0 on failure.
struct ParsedZVR {
  std::string base;
  int64_t sequence = 0;
  Error err;
};
ParsedZVR parseZVRVersion(std::string_view version);

// The listed rebuild of `base` with the greatest N above `startSequence`;
// of equal N the first listed wins.
std::optional<std::string> highestRemediation(const std::vector<std::string>& versions, std::string_view base,
                                              int64_t startSequence);

// What identifies the artifact of an entry without a resolved URL:
// "sri:" and its sorted hashes, "checksum:" and a raw checksum, else empty.
std::string implicitArtifactEvidence(const jslockfile::Package& pkg);

}  // namespace zolva::jsremediate
