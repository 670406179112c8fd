/*
 * Checks, once a package manager has run, that the files and the lockfile hold what was planned.
 * verifyPlanOutputsForRegistry leads: it compares the planned files and, for pnpm, the preserved
 * lockfile sections, then reads the resolved graph and looks in it for the old and new version of
 * each candidate. Two comparisons with the graph from before follow, one for packages that are not
 * targets and one for the other versions of those that are. Failures are reported through
 * errSyncUnverified.
 */
#include "libraries/jsremediate/verify_outputs.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>

#include "base/canonical_json_rfc8785.h"
#include "base/files.h"
#include "base/gotext.h"
#include "libraries/jsremediate/errors.h"
#include "libraries/jsremediate/projectfs.h"
#include "libraries/jsremediate/provenance.h"
#include "libraries/lockfile/helpers.h"
#include "libraries/lockfile/pnpm.h"
#include "libraries/lockfile/resolved.h"

namespace zolva::jsremediate {

namespace {

// An empty registry name becomes the package name, so a candidate and a graph record meet under
// one key even if only one of them spells it out. The version is not part of the key, since the
// old, new and untouched versions of a target have to fall together.
std::string identityOf(std::string_view name, std::string_view registryName) {
  std::string key(name);
  key.push_back('\0');
  key += registryName.empty() ? name : registryName;
  return key;
}

std::string identityOf(const Candidate& c) { return identityOf(c.PackageName, c.RegistryName); }
std::string identityOf(const jslockfile::Package& p) { return identityOf(p.Name, p.RegistryName); }

// All six fields of a record, for multisets of whole records.
std::string recordKey(const jslockfile::Package& p) {
  // The NUL after a field keeps text from shifting into the next one. Records that differ only in
  // integrity or resolved URL get different keys, so such a change is noticed as well.
  std::string key;
  for (const std::string* f : {&p.Name, &p.RegistryName, &p.Version, &p.Integrity, &p.Resolved}) {
    key += *f;
    key.push_back('\0');
  }
  key += p.LockfileName();
  return key;
}

std::string coordinate(std::string_view name, std::string_view version) {
  return std::string(name) + "@" + std::string(version);
}

std::string trimSlash(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

std::string baseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What is allowed for one identity. Candidates that share an identity share one entry, so the
// target version of each is allowed beside those of the others. remaining is counted down while
// the graph is read; coordinates supplies the readable text for messages.
struct identityRules {
  std::set<std::string> current, target;
  std::map<std::string, int> remaining;  // protected records by record key
  std::map<std::string, std::string> coordinates;  // record key -> name@version
};

}  // namespace

std::vector<std::string> sortedCompact(std::vector<std::string> items) {
  std::sort(items.begin(), items.end());
  items.erase(std::unique(items.begin(), items.end()), items.end());
  return items;
}

// A manifest may differ in its bytes as long as both texts encode to the same canonical JSON;
// other files must match byte for byte. Differing text that cannot be encoded counts as unequal.
bool equivalentPlannedFile(const std::string& path, std::string_view actual, std::string_view expected) {
  if (actual == expected) return true;
  if (baseName(path) != kManifestName) return false;
  Result<std::string> a = canonicaljson::EncodeMemberOrdered(actual);
  Result<std::string> b = canonicaljson::EncodeMemberOrdered(expected);
  return a.ok() && b.ok() && *a == *b;
}

// Both lockfiles go through the same handler, so what is compared is the sections it reports and
// not raw bytes. Changes outside those sections pass here and are left to the graph checks.
Status verifyPnpmPreservedSections(std::string_view before, std::string_view after) {
  jslockfile::PnpmHandler planned, synced;
  if (Status st = planned.Parse(before); !st.ok())
    return sentinelCause(errSyncUnverified(), "parse planned pnpm lockfile", st.error());
  if (Status st = synced.Parse(after); !st.ok())
    return sentinelCause(errSyncUnverified(), "parse synchronized pnpm lockfile", st.error());
  if (planned.PreservedSections() != synced.PreservedSections())
    return sentinelf(errSyncUnverified(), "pnpm changed non-project lockfile documents");
  return OkStatus();
}

bool validTargetArtifact(bool registryInUse, const std::string& registry, const Plan& plan, const Candidate& c,
                         const jslockfile::Package& p) {
  auto [expected, ok] = jslockfile::FallbackTarballURL(registry, c.registryIdentity(), c.RemediatedVersion);
  if (!jslockfile::ValidSRIHash(c.TargetIntegrity) || !ok || expected != c.TargetTarballURL) return false;
  if (!p.Resolved.empty()) {
    // A fragment is cut off before the comparison, so "x.tgz#abc" counts as "x.tgz"; without a '#'
    // the whole text is compared.
    if (std::string_view(p.Resolved).substr(0, p.Resolved.find('#')) != c.TargetTarballURL) return false;
  } else if (!registryInUse) {
    // A record without a resolved URL does not say where it came from, so it is accepted only if
    // the project's .npmrc names the registry.
    return false;
  }
  // For Berry the record's checksum is judged by itself and not against TargetIntegrity; for the
  // other variants the record must contain the target's hash.
  if (plan.Variant == ManagerVariant::kYarnBerry) return validYarnBerryChecksum(p.Integrity);
  return jslockfile::ValidSRIHash(p.Integrity) && jslockfile::ContainsSRIHash(p.Integrity, c.TargetIntegrity);
}

bool usesRegistry(const std::string& dir, const std::string& registry) {
  Result<std::string> data = files::ReadBounded(dir + "/.npmrc", files::kMaxSettingsFileBytes, files::Confinement::Within(dir));
  // An .npmrc that is absent or cannot be read counts as not naming the registry, which makes
  // validTargetArtifact stricter instead of ending the run with an error.
  if (!data.ok()) return false;
  for (const std::string& line : gotext::Split(*data, "\n")) {
    size_t eq = line.find('=');
    // The key must be exactly "registry" once trimmed, so a scoped key such as "@scope:registry"
    // is passed over.
    if (eq == std::string::npos || gotext::TrimSpace(std::string_view(line).substr(0, eq)) != "registry") continue;
    // Trailing slashes do not count: "host/npm/" equals "host/npm".
    return trimSlash(gotext::TrimSpace(std::string_view(line).substr(eq + 1))) == trimSlash(registry);
  }
  return false;
}

// Compares as multisets the records whose identity is not a target: planned ones are counted up,
// graph ones down. If a record stood there twice, one copy afterwards leaves a count of 1 and is
// refused, and a third copy finds the count at 0 and is refused too.
Status verifyUnrelatedGraph(const std::vector<jslockfile::Package>& graph, const Plan& plan) {
  // The record has no absent graph: an empty one means planning had none.
  if (plan.ResolvedBefore.empty()) return OkStatus();
  std::set<std::string> targets;
  for (const Candidate& c : plan.Candidates) targets.insert(identityOf(c));
  std::unordered_map<std::string, int> counts;
  for (const auto& p : plan.ResolvedBefore)
    if (!targets.count(identityOf(p))) ++counts[recordKey(p)];
  for (const auto& p : graph) {
    if (targets.count(identityOf(p))) continue;
    auto it = counts.find(recordKey(p));
    if (it == counts.end() || it->second == 0)
      return sentinelf(errSyncUnverified(), "package manager changed unrelated dependency artifacts");
    --it->second;
  }
  for (const auto& [key, n] : counts)
    if (n != 0) return sentinelf(errSyncUnverified(), "package manager changed unrelated dependency artifacts");
  return OkStatus();
}

// Take a candidate that goes from 1.2.0 to 1.2.5 while 2.0.0 of the same package is locked too.
// The 2.0.0 record is protected and must come back unchanged in every field; 1.2.5 may occur any
// number of times; 1.3.0, or 1.2.0 again, is unexpected.
Status verifyTargetGraph(const std::vector<jslockfile::Package>& graph, const Plan& plan) {
  std::map<std::string, identityRules> rules;
  for (const Candidate& c : plan.Candidates) {
    identityRules& r = rules[identityOf(c)];
    r.current.insert(c.CurrentVersion);
    r.target.insert(c.RemediatedVersion);
  }
  for (const auto& p : plan.ResolvedBefore) {
    auto it = rules.find(identityOf(p));
    if (it == rules.end() || it->second.current.count(p.Version) || it->second.target.count(p.Version)) continue;
    const std::string key = recordKey(p);
    ++it->second.remaining[key];
    it->second.coordinates[key] = coordinate(p.Name, p.Version);
  }
  std::vector<std::string> unexpected, missing;
  for (const auto& p : graph) {
    auto it = rules.find(identityOf(p));
    if (it == rules.end() || it->second.target.count(p.Version)) continue;
    auto left = it->second.remaining.find(recordKey(p));
    // A protected record that occurs more often than before finds its count used up and is
    // reported as unexpected.
    if (left != it->second.remaining.end() && left->second > 0) --left->second;
    else unexpected.push_back(coordinate(p.Name, p.Version));
  }
  for (const auto& [identity, r] : rules)
    for (const auto& [key, n] : r.remaining)
      for (int i = 0; i < n; ++i) missing.push_back(r.coordinates.at(key));
  unexpected = sortedCompact(std::move(unexpected));
  missing = sortedCompact(std::move(missing));
  if (!unexpected.empty() || !missing.empty())
    return sentinelf(errSyncUnverified(), "targeted dependency graph has unexpected [{}] or missing untouched [{}] coordinates",
                     gotext::Join(unexpected, ", "), gotext::Join(missing, ", "));
  return OkStatus();
}

Status verifyPlanOutputsForRegistry(const Context& ctx, const std::string& registry, const Plan& plan, Runner* runner) {
  std::map<std::string, std::optional<std::string>> expected;
  for (const FileInput& in : plan.Inputs) expected[in.Path] = in.Content;
  // Changes are entered after inputs, so a path that is in both is expected with its After and not
  // with its old content.
  for (const FileChange& c : plan.Changes) expected[c.Path] = c.After;
  for (const auto& [path, want] : expected) {
    Result<fileSnapshot> snap = snapshotFile(path);
    // A file that was to be absent and is absent is as planned; without this it would fail below
    // as not existing.
    if (snap.ok() && !snap->exists && !want) continue;
    if (!snap.ok()) return sentinelCause(errSyncUnverified(), "read planned output " + path, snap.error());
    if (!snap->exists)
      return sentinelCause(errSyncUnverified(), "read planned output " + path, NewError("file does not exist"));
    if (!equivalentPlannedFile(path, snap->data, want.value_or("")))
      return sentinelf(errSyncUnverified(), "package manager modified {}", path);
  }
  const std::string& lockfile = plan.Detection.LockfilePath;
  if (plan.Variant == ManagerVariant::kPnpmLegacy || plan.Variant == ManagerVariant::kPnpm11) {
    Result<std::string> after = files::ReadBounded(lockfile, files::kMaxDocumentFileBytes, files::Confinement::OfNamed(lockfile));
    if (!after.ok()) return sentinelCause(errSyncUnverified(), "read synchronized pnpm lockfile", after.error());
    ZOLVA_RETURN_IF_ERROR(verifyPnpmPreservedSections(plan.LockfileBefore, *after));
  }
  // Used when the caller passes no runner. It is declared before reader and so is destroyed after
  // it.
  ExecRunner plain;
  jslockfileRunner reader(runner ? runner : &plain, plan.sourceRoot.empty() ? plan.Root : plan.sourceRoot);
  Result<std::vector<jslockfile::Package>> graph =
      jslockfile::ReadAllResolvedPackagesWithRunner(ctx, plan.Detection.PackageManager, lockfile, &reader);
  if (!graph.ok()) return sentinelCause(errSyncUnverified(), "read " + lockfile, graph.error());

  const bool registryInUse = usesRegistry(plan.Root, registry);
  std::vector<std::string> missing, vulnerable, unproven;
  // One pass indexes the graph by identity; each candidate then reads its own records.
  std::unordered_map<std::string, std::vector<const jslockfile::Package*>> byIdentity;
  // The index points into *graph, which must not change while it is in use.
  for (const auto& p : *graph) byIdentity[identityOf(p)].push_back(&p);
  static const std::vector<const jslockfile::Package*> kNone;
  for (const Candidate& c : plan.Candidates) {
    auto records = byIdentity.find(identityOf(c));
    bool found = false;
    // An identity without records runs over kNone, so found stays false and the candidate is
    // reported as missing.
    for (const jslockfile::Package* rec : records == byIdentity.end() ? kNone : records->second) {
      const jslockfile::Package& p = *rec;
      // One package may be locked several times, so the old version is looked for in each record,
      // even if the new one is there as well.
      if (p.Version == c.CurrentVersion) vulnerable.push_back(coordinate(c.PackageName, c.CurrentVersion));
      if (p.Version == c.RemediatedVersion) {
        found = true;
        // Each record at the new version has to prove itself; one good copy does not excuse
        // another.
        if (!validTargetArtifact(registryInUse, registry, plan, c, p))
          unproven.push_back(coordinate(c.PackageName, c.RemediatedVersion));
      }
    }
    if (!found) missing.push_back(coordinate(c.PackageName, c.RemediatedVersion));
  }
  missing = sortedCompact(std::move(missing));
  vulnerable = sortedCompact(std::move(vulnerable));
  unproven = sortedCompact(std::move(unproven));
  // The first non-empty list decides the message. If the manager changed nothing, the new version
  // is missing and the old one still there, and the missing one is what gets reported.
  if (!missing.empty()) return sentinelf(errSyncUnverified(), "{} is missing {}", lockfile, gotext::Join(missing, ", "));
  if (!vulnerable.empty())
    return sentinelf(errSyncUnverified(), "{} still contains vulnerable {}", lockfile, gotext::Join(vulnerable, ", "));
  if (!unproven.empty())
    return sentinelf(errSyncUnverified(), "{} cannot prove Zolvane artifact identity for {}", lockfile,
                     gotext::Join(unproven, ", "));
  // The checks above say nothing about other packages or about further versions of a target; these
  // two cover them.
  ZOLVA_RETURN_IF_ERROR(verifyUnrelatedGraph(*graph, plan));
  return verifyTargetGraph(*graph, plan);
}

}  // namespace zolva::jsremediate
