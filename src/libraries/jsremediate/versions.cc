#include "libraries/jsremediate/versions.h"

#include <algorithm>

#include "base/gotext.h"
#include "libraries/lockfile/helpers.h"

namespace zolva::jsremediate {

ParsedZVR parseZVRVersion(std::string_view version) {
  Result<jslockfile::ZVRVersion> parsed = jslockfile::ParseZVRVersion(version);
  if (!parsed.ok()) return {"", 0, parsed.error()};
  return {parsed->base, parsed->sequence, {}};
}

NormalizedVersion normalizeCurrentVersion(std::string_view version) {
  if (version.find(jslockfile::kZvrSuffix) != std::string_view::npos) {
    ParsedZVR parsed = parseZVRVersion(version);
    if (!parsed.err) return {parsed.base, parsed.sequence};
  }
  return {std::string(version), 0};
}

std::optional<std::string> highestRemediation(const std::vector<std::string>& versions, std::string_view base,
                                              int64_t startSequence) {
  int64_t best = startSequence;
  std::optional<std::string> choice;
  for (const std::string& v : versions) {
    ParsedZVR parsed = parseZVRVersion(v);
    if (parsed.err || parsed.base != base || parsed.sequence <= best) continue;
    best = parsed.sequence;
    choice = v;
  }
  return choice;
}

std::string implicitArtifactEvidence(const jslockfile::Package& pkg) {
  if (!pkg.Resolved.empty()) return {};
  if (jslockfile::ValidSRIHash(pkg.Integrity)) {
    std::vector<std::string_view> hashes = jslockfile::SRIFields(pkg.Integrity);
    std::sort(hashes.begin(), hashes.end());
    std::string out = "sri:";
    for (size_t i = 0; i < hashes.size(); ++i) out.append(i ? " " : "").append(hashes[i]);
    return out;
  }
  if (!pkg.Integrity.empty()) return "checksum:" + pkg.Integrity;
  return {};
}

}  // namespace zolva::jsremediate
