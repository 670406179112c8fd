/*
 * Supports overrides in two separate ways: by checking an artifact before it is waived, and by
 * turning stored overrides into display records. The checks work on text alone, with the policy's
 * resource type deciding whether a PURL or an image digest is expected. The listing fetches the
 * overrides of a group, converts each to a record and keeps the original messages beside the rows.
 */
#include "policy/overrides.h"

#include <ctime>

#include <fmt/format.h>

#include "base/gotext.h"
#include "frame/endpoints.h"
#include "platform/policies/clients.h"
#include "policy/calls.h"
#include "policy/listing.h"
#include "policy/records.h"
#include "policy/resource_types.h"
#include "zolvane/platform/policies/v1/policies.platform.pb.h"

namespace zolva::policy {

namespace {

// The slash is part of the prefix, so a namespace that merely starts with the same letters doesn't
// count as the libraries one.
bool isLibraryPolicy(std::string_view resourceType) {
  return resourceType.rfind(std::string(endpoints::kLibrariesResourceNamespace) + "/", 0) == 0;
}

}  // namespace

bool isPurlArtifact(std::string_view artifact) { return artifact.rfind("pkg:", 0) == 0; }

// Checks run in the order shape, characters, algorithm, length, and the first failure is reported:
// "md5:zz" complains about 'z', not about md5.
Status parseImageDigest(std::string_view text) {
  size_t colon = text.find(':');
  // Refuses "abc", ":abc" and "sha256:". Only the first colon splits, so a second one is reported
  // as a non-hex character.
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size())
    return Errorf("cannot parse hash: {}", gotext::Quote(text));
  std::string_view algorithm = text.substr(0, colon), hex = text.substr(colon + 1);
  for (char c : hex)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return Errorf("found non-hex character in hash: {}", c);
  // Each hex digit holds 4 bits: 256 / 4 = 64 and 512 / 4 = 128. Zero marks an unsupported
  // algorithm.
  size_t want = algorithm == "sha256" ? 64 : algorithm == "sha512" ? 128 : 0;
  if (want == 0) return Errorf("unsupported hash: {}", gotext::Quote(algorithm));
  if (hex.size() != want) return Errorf("wrong number of hex digits for {}: {}", algorithm, hex);
  return OkStatus();
}

// Compares only the kind of artifact. Text that isn't a PURL counts as a digest here, whatever its
// form; parseImageDigest judges the form.
Status checkArtifactMatchesPolicy(std::string_view artifact, std::string_view resourceType) {
  bool library = isLibraryPolicy(resourceType), purl = isPurlArtifact(artifact);
  if (library == purl) return OkStatus();
  std::string shorthand = resourceTypeShorthand(resourceType);
  if (library)
    return Errorf("policy resource type {} waives library packages, so the artifact must be a PURL such as "
                  "pkg:npm/left-pad@1.3.0, not the image digest {}",
                  shorthand, gotext::Quote(artifact));
  return Errorf("policy resource type {} waives images, so the artifact must be an image digest, not the PURL {}",
                shorthand, gotext::Quote(artifact));
}

std::string formatOverrideCreatedAt(const google::protobuf::Timestamp& at) {
  std::time_t seconds = static_cast<std::time_t>(at.seconds());
  std::tm local{};
  localtime_r(&seconds, &local);
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
  std::string zone = local.tm_zone ? local.tm_zone : "";
  // Some zones have a numeric abbreviation such as "-03"; those are replaced by the full offset,
  // "-0300", which fits the buffer with its terminator.
  if (zone.empty() || zone[0] == '+' || zone[0] == '-') {
    char offset[8];
    std::strftime(offset, sizeof offset, "%z", &local);
    zone = offset;
  }
  return std::string(when) + " " + zone;
}

OverrideRecord overrideRecord(const pv1::Override& o) {
  OverrideRecord r;
  r.id = o.id();
  r.policyID = o.policy_id();
  r.artifact = artifactOf(o);
  r.reason = o.reason();
  r.createdBy = o.created_by();
  // Without this test a missing timestamp would be read as zero seconds and shown as a date around
  // the start of 1970.
  if (o.has_created_at()) r.createdAt = formatOverrideCreatedAt(o.created_at());
  r.message = std::make_shared<const pv1::Override>(o);
  return r;
}

Result<OverrideListing> listOverrides(const Context& ctx, platform::policiesv1::Clients& api,
                                      std::string_view group) {
  ZOLVA_ASSIGN_OR_RETURN(pv1::OverrideList list, listAllOverrides(ctx, api, group));
  OverrideListing out;
  for (const pv1::Override& o : list.items()) out.rows.push_back(overrideRecord(o));
  // The move comes after the loop, since the rows are built from `list`.
  out.message = std::make_shared<const pv1::OverrideList>(std::move(list));
  return out;
}

}  // namespace zolva::policy
