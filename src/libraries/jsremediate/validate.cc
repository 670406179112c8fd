/*
 * Decides whether a stored plan is well formed and still true of the project. Candidates are
 * checked against the registry and the planned graph, and paths against the root; file contents,
 * the manifest set, the detected manager and a rebuilt plan are compared with what was recorded.
 * Snapshots are looked up by the paths that cleanedAbsolute yields, so the map passed in must be
 * keyed the same way. Drift is reported through errPlanStale, and an override the manager cannot
 * express through notRepresentable.
 */
#include "libraries/jsremediate/validate.h"

#include <algorithm>
#include <filesystem>
#include <unordered_map>

#include "base/gopath.h"
#include "base/gotext.h"
#include "libraries/jsremediate/errors.h"
#include "libraries/jsremediate/plan.h"
#include "libraries/jsremediate/variant.h"
#include "libraries/lockfile/detect.h"
#include "libraries/lockfile/helpers.h"

namespace zolva::jsremediate {

namespace {

// The NUL between the parts keeps different triples apart: without it "ab" with "c" and "a" with
// "bc" would give one key. An empty registry name stands for the package name, so a record that
// leaves it out matches one that repeats it.
std::string identityKey(std::string_view name, std::string_view registryName, std::string_view version) {
  std::string key(name);
  key.push_back('\0');
  key += registryName.empty() ? name : registryName;
  key.push_back('\0');
  key += version;
  return key;
}

// Aliases are refused for Bun, for both pnpm variants and for npm before major 11: npm 10.9.0 is
// refused, 11.0.0 is not.
bool aliasRefused(const Plan& plan) {
  switch (plan.Variant) {
    case ManagerVariant::kBun:
    case ManagerVariant::kPnpmLegacy:
    case ManagerVariant::kPnpm11: return true;
    case ManagerVariant::kNpm: {
      ManagerVersion v = parseManagerVersion(plan.ManagerVersion, "npm");
      return v.ok && v.major < 11;
    }
    default: return false;
  }
}

std::string bracketList(const std::vector<std::string>& items) { return "[" + gotext::Join(items, " ") + "]"; }

// Compares the whole last element, so "a/lib.json" matches "lib.json" and "a/my-lib.json" does
// not; a path without a slash is compared entire.
bool lastElementIs(const std::string& path, std::string_view name) {
  size_t slash = path.rfind('/');
  return std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1) == name;
}

// The bytes a snapshot must hold (absent: the file must not exist).
Status expectContent(const snapshotMap& snapshots, const std::string& planPath, const std::optional<std::string>& want) {
  ZOLVA_ASSIGN_OR_RETURN(std::string key, cleanedAbsolute(planPath));
  auto it = snapshots.find(key);
  // A path with no snapshot counts as an absent file. A file that exists but is empty is another
  // case: it meets an expected empty string and fails an expected absence.
  const bool exists = it != snapshots.end() && it->second.exists;
  if (want) {
    if (!exists || it->second.data != *want) return sentinelf(errPlanStale(), "{} changed after planning", planPath);
  } else if (exists) {
    return sentinelf(errPlanStale(), "{} was created after planning", planPath);
  }
  return OkStatus();
}

}  // namespace

Result<std::string> cleanedAbsolute(const std::string& p) {
  std::error_code ec;
  // absolute does not need the file to exist, so a file that is still to be created gets a key as
  // well.
  std::filesystem::path abs = std::filesystem::absolute(p, ec);
  if (ec) return NewError(ec.message());
  return gopath::Clean(abs.string());
}

Status validatePlanCandidatesForRegistry(const std::string& registryURL, const Plan& plan) {
  std::unordered_map<std::string, int> counts;
  for (const auto& p : plan.ResolvedBefore) ++counts[identityKey(p.Name, p.RegistryName, p.Version)];
  const std::string_view variant = ManagerVariantName(plan.Variant);
  for (const Candidate& c : plan.Candidates) {
    const std::string& identity = c.registryIdentity();
    if (identity != c.PackageName && aliasRefused(plan)) {
      if (plan.Variant == ManagerVariant::kNpm)
        return notRepresentable("npm {} cannot safely force npm alias {} to registry package {} transitively",
                                plan.ManagerVersion, c.PackageName, identity);
      return notRepresentable("{} cannot safely force npm alias {} to registry package {} transitively", variant,
                              c.PackageName, identity);
    }
    auto [expected, ok] = jslockfile::FallbackTarballURL(registryURL, identity, c.RemediatedVersion);
    // The URL is worked out again from the registry, the registry name and the target version, so
    // a target URL that does not belong to this registry fails here.
    if (!jslockfile::ValidSRIHash(c.TargetIntegrity) || !ok || c.TargetTarballURL != expected)
      return notRepresentable("candidate {}@{} has incomplete Zolvane artifact metadata", c.PackageName,
                              c.RemediatedVersion);
    // The version to be replaced must occur in the planned graph under the same name and registry
    // name; how often it occurs does not matter.
    if (!counts.count(identityKey(c.PackageName, c.RegistryName, c.CurrentVersion)))
      return sentinelf(errPlanStale(), "candidate {}@{} is absent from the planned lockfile graph", c.PackageName,
                       c.CurrentVersion);
  }
  return OkStatus();
}

Result<std::vector<std::string>> validatePlanPaths(const Plan& plan) {
  if (plan.Root.empty()) return NewError("apply javascript remediation: plan root is empty");
  const std::string& lockfile = plan.Detection.LockfilePath;
  if (lockfile.empty()) return NewError("apply javascript remediation: lockfile path is empty");
  // An empty LockfileBefore is a present, empty snapshot; the record cannot
  // hold an absent one.
  Result<std::string> root = cleanedAbsolute(plan.Root);
  if (!root.ok()) return Wrap(root.error(), "resolve plan root");

  std::vector<std::string> out;
  std::string cleanLockfile;
  std::vector<std::string> changePaths;
  // Inputs may repeat a path, and a change may name the path of an input; out then holds it once.
  // Two changes to one path, or a change to the lockfile, are errors.
  auto add = [&](const std::string& p, bool change) -> Status {
    Result<std::string> abs = cleanedAbsolute(p);
    if (!abs.ok()) return Wrapf(abs.error(), "resolve plan path {}", p);
    // Both sides are absolute and cleaned by now, so with root /p the path /p/../q is compared as
    // /q and refused.
    if (!files::RelativeBelow(*root, *abs).ok())
      return Errorf("apply javascript remediation: path {} is outside root {}", p, plan.Root);
    if (change) {
      if (*abs == cleanLockfile)
        return Errorf("apply javascript remediation: lockfile {} must not also be a planned change", p);
      if (std::find(changePaths.begin(), changePaths.end(), *abs) != changePaths.end())
        return Errorf("apply javascript remediation: duplicate change path {}", p);
      changePaths.push_back(*abs);
    }
    if (std::find(out.begin(), out.end(), *abs) == out.end()) out.push_back(*abs);
    return OkStatus();
  };
  // The lockfile goes first: cleanLockfile must be set before the first change is added, and the
  // caller finds it as the first element.
  ZOLVA_RETURN_IF_ERROR(add(lockfile, false));
  cleanLockfile = out.front();
  for (const auto& in : plan.Inputs) ZOLVA_RETURN_IF_ERROR(add(in.Path, false));
  for (const auto& c : plan.Changes) ZOLVA_RETURN_IF_ERROR(add(c.Path, true));
  return out;
}

Status verifyPlanInputs(const snapshotMap& snapshots, const Plan& plan) {
  ZOLVA_RETURN_IF_ERROR(expectContent(snapshots, plan.Detection.LockfilePath, plan.LockfileBefore));
  for (const auto& in : plan.Inputs) ZOLVA_RETURN_IF_ERROR(expectContent(snapshots, in.Path, in.Content));
  // A change is compared with its Before, so the snapshots must date from before the changes are
  // written.
  for (const auto& c : plan.Changes) ZOLVA_RETURN_IF_ERROR(expectContent(snapshots, c.Path, c.Before));
  return OkStatus();
}

Status verifyProjectManifestSet(const projectFS& fs, const Plan& plan) {
  Result<std::vector<std::string>> found = fs.manifestPaths();
  if (!found.ok()) return sentinelCause(errPlanStale(), "collect project package manifests", found.error());
  std::vector<std::string> planned;
  for (const auto& in : plan.Inputs)
    if (lastElementIs(in.Path, kManifestName)) planned.push_back(gopath::Clean(in.Path));
  // The lists are compared element by element, so planned is sorted and freed of duplicates first.
  // An added manifest makes them differ just as a removed one does.
  std::sort(planned.begin(), planned.end());
  planned.erase(std::unique(planned.begin(), planned.end()), planned.end());
  if (planned != *found)
    return sentinelf(errPlanStale(), "project package manifest set changed after planning: planned {}, found {}",
                     bracketList(planned), bracketList(*found));
  return OkStatus();
}

Status verifyPlanDetection(const Plan& plan) {
  Result<jslockfile::Detection> detected = jslockfile::DetectPackageManager(plan.Root);
  if (!detected.ok()) return sentinelCause(errPlanStale(), "package-manager detection changed after planning", detected.error());
  const jslockfile::Detection& want = plan.Detection;
  if (detected->PackageManager != want.PackageManager ||
      gopath::Clean(detected->LockfilePath) != gopath::Clean(want.LockfilePath))
    return sentinelf(errPlanStale(), "planned {} lockfile {} but detected {} lockfile {}", want.PackageManager,
                     want.LockfilePath, detected->PackageManager, detected->LockfilePath);
  // The recorded manager version is used again. For Yarn the lockfile is read anew, so one that
  // went from Classic to Berry since planning is caught although manager and path still match.
  Result<DetectedVariant> variant =
      detectManagerVariant(detected->PackageManager, detected->LockfilePath, plan.ManagerVersion);
  if (!variant.ok()) return sentinelCause(errPlanStale(), "package-manager variant changed after planning", variant.error());
  if (variant->variant != plan.Variant)
    return sentinelf(errPlanStale(), "planned manager variant {} but detected {}", ManagerVariantName(plan.Variant),
                     ManagerVariantName(variant->variant));
  return OkStatus();
}

Status verifyPlanSemantics(const std::string& registryURL, const Plan& plan) {
  // The rebuild is given the recorded manager version, graph and lockfile bytes, and a difference
  // found by plansEqual makes the plan stale. A rebuild that fails is passed on with its own error
  // instead.
  PlanOptions options{plan.ManagerVersion, plan.ResolvedBefore, plan.LockfileBefore};
  Result<Plan> rebuilt = buildPlanForRegistry(plan.Root, plan.Candidates, registryURL, options);
  if (!rebuilt.ok()) return Wrap(rebuilt.error(), "rebuild javascript remediation plan before application");
  if (!plansEqual(*rebuilt, plan))
    return sentinelf(errPlanStale(), "javascript remediation plan no longer matches its candidates and inputs");
  return OkStatus();
}

}  // namespace zolva::jsremediate
