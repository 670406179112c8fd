/*
 * Finds which public packages of a lockfile have a remediated rebuild and where its artifact lies.
 * Packages are validated, partitioned and reduced to distinct coordinates; a first round of
 * concurrent lookups lists the versions of each registry name, and a second fetches metadata for
 * each version chosen. A failure in either round fails the whole report, so no partly filled
 * candidate is returned. Skipped packages are passed through in the report without a lookup.
 */
#include "libraries/jsremediate/discover.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "base/gotext.h"
#include "base/idle_deadline.h"
#include "base/semver.h"
#include "base/taskgroup.h"
#include "libraries/jsremediate/versions.h"
#include "libraries/lockfile/helpers.h"
#include "libraries/lockfile/resolved.h"

namespace zolva::jsremediate {

namespace {

struct resolvedCoordinate {
  std::string packageName, registryName, currentVersion, currentArtifact;
  bool provenanceVerified = false;
  std::string baseVersion;
  int64_t currentSequence = 0;

  // Covers every field, so only full duplicates compare equal. The registry name and base version
  // come first, which also sets the order of the candidates in the report.
  auto key() const {
    return std::tie(registryName, baseVersion, packageName, currentVersion, currentArtifact, currentSequence,
                    provenanceVerified);
  }
};

// Runs over the whole list before any registry lookup; the first bad name or version fails
// discovery instead of being skipped.
Status checkPackages(const std::vector<jslockfile::Package>& packages) {
  for (const jslockfile::Package& p : packages) {
    if (!jslockfile::ValidNpmPackageName(p.RegistryQueryName()))
      return Errorf("invalid npm package name {}", gotext::Quote(p.RegistryQueryName()));
    if (p.Version.empty()) return Errorf("package {} has an empty resolved version", gotext::Quote(p.Name));
    if (!semver::IsStrict(p.Version))
      return Errorf("package {} has invalid resolved semantic version {}", gotext::Quote(p.Name),
                    gotext::Quote(p.Version));
  }
  return OkStatus();
}

std::vector<resolvedCoordinate> coordinatesOf(const std::vector<jslockfile::Package>& publicPackages) {
  std::vector<resolvedCoordinate> out;
  for (const jslockfile::Package& p : publicPackages) {
    NormalizedVersion v = normalizeCurrentVersion(p.Version);
    // Provenance counts as verified exactly when the lockfile gave no resolved URL, for a package
    // that the partition still placed among the public ones.
    out.push_back({p.Name, p.RegistryQueryName(), p.Version, implicitArtifactEvidence(p), p.Resolved.empty(),
                   v.base, v.sequence});
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.key() < b.key(); });
  // std::unique removes only neighbouring duplicates, so it depends on the sort above.
  out.erase(std::unique(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.key() == b.key(); }),
            out.end());
  return out;
}

// The target of a rebuild must be a Zolvane artifact of exactly this
// package and version on the system's own endpoint, whatever registry
// base the client was given.
Status checkTargetMetadata(const Candidate& c, const jslockregistry::PackageInfo& info) {
  const std::string& name = c.registryIdentity();
  const std::string endpoint = jslockregistry::DefaultRegistryURL();
  const bool onEndpoint = gotext::HasPrefix(info.TarballURL, endpoint + "/javascript/") ||
                          gotext::HasPrefix(info.TarballURL, endpoint + "/javascript-upstream/");
  if (!jslockfile::ValidSRIHash(info.Integrity) || !onEndpoint)
    return Errorf("get remediation metadata for {}@{}: registry returned incomplete or non-Zolvane artifact metadata",
                  name, c.RemediatedVersion);
  auto [fallback, ok] = jslockfile::FallbackTarballURL(endpoint + "/javascript", name, c.RemediatedVersion);
  // A URL can lie on the endpoint and still belong to another package or version; equality with
  // the URL derived from this name and version rules that out.
  if (!ok || info.TarballURL != fallback)
    return Errorf("get remediation metadata for {}@{}: registry returned tarball URL for a different artifact", name,
                  c.RemediatedVersion);
  return OkStatus();
}

}  // namespace

Result<DiscoveryReport> DiscoverReport(const Context& ctx, remediationRegistry* registry,
                                       const std::vector<jslockfile::Package>& packages,
                                       jslockfile::RegistryProvenanceVerifier* verifier) {
  if (registry == nullptr) return NewError("remediation registry is nil");
  if (ctx.Done()) return ctx.Err();
  ZOLVA_RETURN_IF_ERROR(checkPackages(packages));
  ZOLVA_ASSIGN_OR_RETURN(jslockfile::PartitionedPackages parts,
                         jslockfile::PartitionPublicRegistryPackages(ctx, packages, verifier));

  const std::vector<resolvedCoordinate> coords = coordinatesOf(parts.Public);
  std::vector<std::string> names;
  for (const resolvedCoordinate& c : coords) names.push_back(c.registryName);
  std::sort(names.begin(), names.end());
  // Several versions of one package share a single listing. The binary search below also needs
  // this list sorted.
  names.erase(std::unique(names.begin(), names.end()), names.end());

  // Sized before the tasks start: each task writes only its own slot, so the vector never
  // reallocates under them and needs no lock.
  std::vector<std::vector<std::string>> versions(names.size());
  {
    TaskGroup group = TaskGroup::CancelOnFirstError(ctx, kDiscoveryConcurrency);
    for (size_t i = 0; i < names.size(); ++i) {
      // `i` is captured by value because the loop moves on before the task may run; what is
      // captured by reference outlives the group, which is waited for below.
      group.Go([&, i](const Context& g) -> Error {
        Result<std::vector<std::string>> list = registry->ListPackageVersions(g, names[i]);
        if (!list.ok()) return Wrapf(list.error(), "list package versions for {}", names[i]);
        versions[i] = std::move(*list);
        return {};
      });
    }
    // The first failure stops the lookups: one the run's verdict turned
    // away stands for the failure that judged the registry.
    if (Error err = group.Wait()) return netidle::RunStop({}, err);
  }

  std::vector<Candidate> candidates;
  for (const resolvedCoordinate& c : coords) {
    // Always finds an exact match, since `names` was built from these same coordinates; the index
    // then selects the matching version list.
    size_t at = static_cast<size_t>(std::lower_bound(names.begin(), names.end(), c.registryName) - names.begin());
    std::optional<std::string> choice = highestRemediation(versions[at], c.baseVersion, c.currentSequence);
    // A coordinate without a suitable rebuild simply yields no candidate; it is not an error.
    if (!choice) continue;
    // The target's integrity and tarball URL are filled in by the second round of lookups.
    candidates.push_back({c.packageName, c.registryName, c.currentVersion, c.currentArtifact, c.baseVersion, *choice,
                          "", "", c.provenanceVerified});
  }

  {
    TaskGroup group = TaskGroup::CancelOnFirstError(ctx, kDiscoveryConcurrency);
    // The tasks hold pointers into `candidates`, so it must not grow or move until the group has
    // been waited for.
    for (Candidate& slot : candidates) {
      Candidate* own = &slot;  // each task fills only its own candidate
      group.Go([registry, own](const Context& g) -> Error {
        Candidate& cand = *own;
        Result<jslockregistry::PackageInfo> info =
            registry->GetPackageInfo(g, cand.registryIdentity(), cand.RemediatedVersion);
        if (!info.ok())
          return Wrapf(info.error(), "get remediation metadata for {}@{}", cand.registryIdentity(),
                       cand.RemediatedVersion);
        // The target fields are set only after the check, so metadata that was turned down never
        // reaches a candidate.
        if (Status ok = checkTargetMetadata(cand, *info); !ok.ok()) return ok.error();
        cand.TargetIntegrity = info->Integrity;
        cand.TargetTarballURL = info->TarballURL;
        return {};
      });
    }
    if (Error err = group.Wait()) return netidle::RunStop({}, err);
  }
  // Moving the public packages out is possible because the coordinates hold their own copies of
  // the strings.
  return DiscoveryReport{std::move(candidates), std::move(parts.Skipped), std::move(parts.Public)};
}

}  // namespace zolva::jsremediate
