/*
 * Keeps generated SBOMs in memory by image reference, with a second map from registry digest to
 * reference, so a lookup by digest goes through both. A generator error is returned without being
 * stored, so the next call tries again.
 */
#include <mutex>

#include "agent/analysis/sbom.h"
#include "oci/reference.h"
#include "oci/remote.h"

namespace zolva::agent::analysis {
namespace {

Result<std::string> registryDigest(const std::string& ref) {
  ZOLVA_ASSIGN_OR_RETURN(oci::Reference parsed, oci::ParseReference(ref));
  ZOLVA_ASSIGN_OR_RETURN(oci::Descriptor d, oci::remote::Head(parsed));
  return d.digest.String();
}

}  // namespace

SBOMCache::SBOMCache(Generator gen, DigestFunc digest)
    : gen_(gen ? std::move(gen) : Generator(GenerateSBOM)), digest_(digest ? std::move(digest) : registryDigest) {}

Result<SBOMPtr> SBOMCache::GetOrCreate(const Context& ctx, const std::string& ref) {
  {
    std::shared_lock lock(mu_);
    auto it = byRef_.find(ref);
    if (it != byRef_.end()) return it->second;
  }
  // No lock is held while generating, so a slow scan does not block readers. Two callers that miss
  // together may both generate, and the later result stays in the map.
  ZOLVA_ASSIGN_OR_RETURN(SBOMPtr sbom, gen_(ctx, ref));
  std::unique_lock lock(mu_);
  byRef_[ref] = sbom;
  if (auto digest = digest_(ref); digest.ok()) refByDigest_[*digest] = ref;  // a local-only image has none
  return sbom;
}

SBOMPtr SBOMCache::GetByDigest(const std::string& digest) const {
  std::shared_lock lock(mu_);
  auto it = refByDigest_.find(digest);
  if (it == refByDigest_.end()) return nullptr;
  auto s = byRef_.find(it->second);
  return s == byRef_.end() ? nullptr : s->second;
}

SBOMCache& DefaultSBOMCache() {
  static SBOMCache cache;
  return cache;
}

}  // namespace zolva::agent::analysis
