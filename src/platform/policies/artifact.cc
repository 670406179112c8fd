#include "platform/policies/clients.h"

// The older fields (the digest, the list of resource types) are deprecated
// but still served, so reading them is deliberate.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace zolva::platform::policiesv1 {

namespace {

template <class M>
std::string artifactOf(const M* m) {
  if (!m) return "";
  if (!m->artifact_id().empty()) return m->artifact_id();
  return m->digest();
}

}  // namespace

std::string GetArtifactIdOrDigest(const pv1::Decision* m) { return artifactOf(m); }
std::string GetArtifactIdOrDigest(const pv1::DecisionFilter* m) { return artifactOf(m); }
std::string GetArtifactIdOrDigest(const pv1::Override* m) { return artifactOf(m); }

}  // namespace zolva::platform::policiesv1
