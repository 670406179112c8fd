/*
 * Builds a remediation plan in memory: the new text of each file to edit, next to what the input
 * files held at planning time. The project head and lockfile are read first, then each candidate
 * group is checked and turned into rules through one shared planState, and after the last group
 * the edits are rendered and compared with the originals. Direct pins and JSON rules gather in one
 * editor over package.json, while pnpm 11 rules gather in a map that is merged into the workspace
 * file at the end. The first error ends planning, so a partial plan is not returned.
 */
#include "libraries/jsremediate/plan.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include "base/gopath.h"
#include "base/gotext.h"
#include "libraries/jsremediate/errors.h"
#include "libraries/jsremediate/groups.h"
#include "libraries/jsremediate/manifest.h"
#include "libraries/jsremediate/manifest_editor.h"
#include "libraries/jsremediate/manifest_inputs.h"
#include "libraries/jsremediate/pins.h"
#include "libraries/jsremediate/pnpm_workspace.h"
#include "libraries/jsremediate/projectfs.h"
#include "libraries/jsremediate/provenance.h"
#include "libraries/jsremediate/rules.h"
#include "libraries/jsremediate/variant.h"
#include "libraries/lockfile/detect.h"
#include "libraries/lockfile/resolved.h"

namespace zolva::jsremediate {

namespace {

// Planning starts no process: the codecs read these lockfiles themselves,
// and a binary Bun lockfile needs a graph from the caller.
class noProcessRunner : public jslockfile::CommandRunner {
 public:
  // Fails on every call, so a codec that needs the manager's own command reports an error, such as
  // "planning does not start bun", instead of running it.
  Result<jslockfile::CommandOutput> Output(const Context&, const std::string&, const std::string& name,
                                           const std::vector<std::string>&) override {
    return Errorf("planning does not start {}", name);
  }
};

// Borrowed context for planning the groups of one plan. Apart from the variant it holds references
// and a pointer into the caller's locals, so it must not outlive them. The editor and pnpmRules
// pile up results from group to group, which lets a later group meet the rules of an earlier one.
struct planState {
  ManagerVariant variant;
  const std::string& managerVersion;
  const std::string& registryURL;
  const packageManifest& manifest;
  const packageGraph& graph;
  // Null when variant detection supplied no Yarn Berry parser; addYarnBerryRules turns that into
  // an error.
  const jslockfile::YarnBerryHandler* berry;
  jsonEditor& editor;
  plannedRules& pnpmRules;
};

// Writes one rule that forces a package to a single version wherever it occurs, for managers whose
// rules here are not scoped by version.
Status addTreeWideRule(planState& s, const candidateGroup& group) {
  ZOLVA_RETURN_IF_ERROR(validateTreeWideRemediation(s.variant, group, s.graph, s.registryURL));
  std::set<std::string> targets;
  for (const auto& [base, target] : groupTargets(group)) targets.insert(target);
  const Candidate& first = group.front();
  // A group that maps 1.2.3 and 2.0.0 to two different targets cannot share one rule, since one of
  // the two would be forced onto the wrong version. Members with the same target collapse in the
  // set and pass.
  if (targets.size() > 1)
    return notRepresentable("{} can only force one version of {} tree-wide", ManagerVariantName(s.variant),
                            first.PackageName);
  // Bun rules go under overrides, keyed by the registry name; Yarn Classic rules go under
  // resolutions, keyed by the installed name.
  const bool bun = s.variant == ManagerVariant::kBun;
  return addJSONRule(s.editor, bun ? s.manifest.Overrides : s.manifest.Resolutions, {bun ? "overrides" : "resolutions"},
                     bun ? first.registryIdentity() : first.PackageName,
                     overrideRuleTarget(s.variant, *targets.begin(), first));
}

// Writes one resolutions entry for each descriptor that currently resolves to a member, so other
// versions of the same package keep their own resolution.
Status addYarnBerryRules(planState& s, const candidateGroup& group, const std::optional<Candidate>& pinned) {
  if (s.berry == nullptr) return NewError("detect Yarn Berry descriptors: parser is unavailable");
  for (const Candidate& m : group) {
    if (!yarnBerryResolutionIdentitySupported(m.PackageName)) {
      // No selector can name this member, but the direct pin already moves it when it is the very
      // candidate that was pinned. Any other member would stay as it is, so it is refused.
      if (pinned && *pinned == m) continue;
      return notRepresentable("Yarn Berry cannot address dependency identity {} in a resolutions selector",
                              gotext::Quote(m.PackageName));
    }
    const std::vector<std::string> descriptors = s.berry->ResolutionDescriptors(m.PackageName, m.CurrentVersion);
    // Without a descriptor there is no key to write, and going on would leave this member
    // unremediated without notice.
    if (descriptors.empty())
      return notRepresentable("no Yarn Berry descriptor resolves {}@{}", m.PackageName, m.CurrentVersion);
    // An aliased member needs the registry name in the value: foo installed from bar gets npm:bar@
    // plus the target, where a plain one gets npm: plus the target.
    const std::string value = !m.RegistryName.empty() && m.RegistryName != m.PackageName
                                  ? "npm:" + m.RegistryName + "@" + m.RemediatedVersion
                                  : "npm:" + m.RemediatedVersion;
    for (const std::string& d : descriptors)
      ZOLVA_RETURN_IF_ERROR(addJSONRule(s.editor, s.manifest.Resolutions, {"resolutions"},
                                        yarnBerryResolutionKey(d, s.managerVersion, m), value));
  }
  return OkStatus();
}

// Checks a group, pins its direct declaration if there is one, then adds the rules for the rest of
// the tree. The checks come before the first edit, and the pin comes before the rules because Yarn
// Berry needs to know which member it covered.
Status planGroup(planState& s, const candidateGroup& group) {
  const Candidate& first = group.front();
  ZOLVA_RETURN_IF_ERROR(validateResolvedIdentity(s.graph, first));
  ZOLVA_RETURN_IF_ERROR(validateCandidateSources(s.variant, group, s.graph, s.registryURL));
  ZOLVA_ASSIGN_OR_RETURN(std::optional<directDeclaration> declaration, findDirectDeclaration(s.manifest, first));
  ZOLVA_RETURN_IF_ERROR(validateAliasRemediation(s.variant, s.managerVersion, declaration, first));
  std::optional<Candidate> pinned;
  if (declaration) {
    ZOLVA_ASSIGN_OR_RETURN(pinned, selectDirectCandidate(*declaration, group, s.graph));
    // A declaration can exist without a pin, for instance when its range accepts none of the
    // group's bases; its specifier is then left alone and only the rules apply.
    if (pinned) {
      ZOLVA_ASSIGN_OR_RETURN(std::string spec, pinDirectSpecifier(declaration->spec, pinned->RemediatedVersion, *pinned));
      ZOLVA_RETURN_IF_ERROR(s.editor.set({declaration->section, declaration->name}, spec));
    }
  }
  switch (s.variant) {
    case ManagerVariant::kNpm:
    case ManagerVariant::kDeno:
      return addVersionScopedJSONRules(s.editor, s.manifest.Overrides, {"overrides"}, group, s.variant);
    case ManagerVariant::kPnpmLegacy:
      return addVersionScopedJSONRules(s.editor, s.manifest.PnpmOverrides, {"pnpm", "overrides"}, group, s.variant);
    // These rules do not touch package.json; they wait in pnpmRules until all groups are done and
    // the workspace file is planned once.
    case ManagerVariant::kPnpm11: return addVersionScopedPlannedRules(s.pnpmRules, group);
    case ManagerVariant::kYarnClassic:
    case ManagerVariant::kBun: return addTreeWideRule(s, group);
    case ManagerVariant::kYarnBerry: return addYarnBerryRules(s, group, pinned);
  }
  // Reached only by a variant value that has no case above.
  return Errorf("unsupported package manager variant {}", gotext::Quote(ManagerVariantName(s.variant)));
}

// Keeps an absent file apart from an empty one: absent gives no value, empty gives an empty
// string.
std::optional<std::string> contentOf(const fileSnapshot& snap) {
  return snap.exists ? std::optional<std::string>(snap.data) : std::nullopt;
}

Result<std::vector<jslockfile::Package>> planningGraph(const PlanOptions& options, const jslockfile::Detection& detection) {
  // A graph from the caller wins and no lockfile is parsed here, which is also how a binary Bun
  // lockfile can be planned.
  if (options.Resolved) return *options.Resolved;
  const std::string& lock = detection.LockfilePath;
  // When the path has no slash, rfind gives npos and npos + 1 wraps to 0, so the whole path is
  // taken as the file name.
  if (detection.PackageManager == "bun" && lock.substr(lock.rfind('/') + 1) == "bun.lockb")
    return notRepresentable("complete package graph is required to plan a binary Bun lockfile");
  noProcessRunner none;
  auto graph = jslockfile::ReadAllResolvedPackagesWithRunner(Context::Background(), detection.PackageManager, lock, &none);
  if (!graph.ok()) return Wrapf(graph.error(), "read complete JavaScript package graph");
  return graph;
}

// The project as planning first reads it: its root, manager and lockfile,
// root manifest, and the manager's release the plan is for.
struct projectHead {
  std::string root;
  jslockfile::Detection detection;
  std::string manifestPath;
  // The bytes the manifest was decoded from. The editor and the before side of the change use the
  // same bytes, so they cannot drift apart within a plan.
  fileSnapshot manifestSnap;
  packageManifest manifest;
  std::string managerVersion;
};

// Shared by planVariant and buildPlanForRegistry, so both derive the manager and its version in
// the same way.
Result<projectHead> readProjectHead(const std::string& rootArg, const PlanOptions& options) {
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(rootArg, ec);
  if (ec) return Errorf("resolve project root {}: {}", rootArg, ec.message());
  projectHead h;
  h.root = gopath::Clean(abs.string());
  ZOLVA_ASSIGN_OR_RETURN(h.detection, jslockfile::DetectPackageManager(h.root));
  h.manifestPath = h.root + "/package.json";
  ZOLVA_ASSIGN_OR_RETURN(h.manifestSnap, snapshotFile(h.manifestPath));
  if (!h.manifestSnap.exists) return sentinelError(errRootManifestRequired(), h.manifestPath);
  auto doc = decodeUniqueJSON(h.manifestSnap.data);
  if (!doc.ok()) return Wrapf(doc.error(), "parse {}", h.manifestPath);
  if (!doc->IsObject()) return Errorf("parse {}: package.json root must be an object", h.manifestPath);
  auto manifest = decodePackageManifest(*doc);
  if (!manifest.ok()) return Wrapf(manifest.error(), "parse {}", h.manifestPath);
  h.manifest = std::move(*manifest);
  // A packageManager field that contradicts the detected manager stops here, before a version is
  // taken from that field.
  ZOLVA_RETURN_IF_ERROR(validateDeclaredManager(h.manifest.PackageManager, h.detection.PackageManager));
  // An explicit version wins; otherwise the packageManager field is passed on whole, and it may be
  // empty.
  h.managerVersion = options.ManagerVersion.empty() ? h.manifest.PackageManager : options.ManagerVersion;
  return h;
}

}  // namespace

// Compares field by field, so a field added to Plan has no effect on equality until it is added
// here. Inputs and Changes are compared in order, which works because the planner sorts both by
// path.
bool plansEqual(const Plan& a, const Plan& b) {
  return a.Root == b.Root && a.sourceRoot == b.sourceRoot && a.yarnRCFilename == b.yarnRCFilename &&
         a.Detection.PackageManager == b.Detection.PackageManager &&
         a.Detection.LockfilePath == b.Detection.LockfilePath && a.Variant == b.Variant &&
         a.ManagerVersion == b.ManagerVersion && a.Candidates == b.Candidates && a.ResolvedBefore == b.ResolvedBefore &&
         a.LockfileBefore == b.LockfileBefore && a.Inputs == b.Inputs && a.Changes == b.Changes &&
         a.SkippedManifests == b.SkippedManifests && a.berryAliases == b.berryAliases;
}

// Stops after variant detection, so neither the package graph nor any candidate is needed.
Result<ManagerVariant> planVariant(const std::string& root, const PlanOptions& options) {
  ZOLVA_ASSIGN_OR_RETURN(projectHead h, readProjectHead(root, options));
  ZOLVA_ASSIGN_OR_RETURN(DetectedVariant detected,
                         detectManagerVariant(h.detection.PackageManager, h.detection.LockfilePath, h.managerVersion));
  return detected.variant;
}

Result<Plan> buildPlanForRegistry(const std::string& rootArg, const std::vector<Candidate>& candidates,
                                  const std::string& registryURL, const PlanOptions& options) {
  ZOLVA_ASSIGN_OR_RETURN(projectHead head, readProjectHead(rootArg, options));
  const std::string& root = head.root;
  const jslockfile::Detection& detection = head.detection;
  const std::string& manifestPath = head.manifestPath;
  const fileSnapshot& manifestSnap = head.manifestSnap;
  const packageManifest* manifest = &head.manifest;
  const std::string& managerVersion = head.managerVersion;

  ZOLVA_ASSIGN_OR_RETURN(fileSnapshot lockSnap, snapshotFile(detection.LockfilePath));
  if (!lockSnap.exists) return Errorf("read {}: file does not exist", detection.LockfilePath);
  // The caller's graph was read from options.Lockfile. If the file on disk differs by even one
  // byte, graph and lockfile would describe different trees, so the plan is reported as stale.
  if (options.Lockfile && *options.Lockfile != lockSnap.data)
    return sentinelError(errPlanStale(), detection.LockfilePath + " changed after reading the package graph");

  ZOLVA_ASSIGN_OR_RETURN(DetectedVariant detected,
                         detectManagerVariant(detection.PackageManager, detection.LockfilePath, managerVersion));
  ZOLVA_ASSIGN_OR_RETURN(std::vector<jslockfile::Package> resolved, planningGraph(options, detection));
  const packageGraph graph(resolved);

  jsonEditor editor(manifestSnap.data);
  plannedRules pnpmRules;
  std::optional<std::map<std::string, std::string>> aliases =
      validatedYarnBerryAliases(detected.variant, detected.berry.get(), candidates, graph);
  ZOLVA_ASSIGN_OR_RETURN(std::vector<candidateGroup> groups, candidateGroups(candidates, aliases));
  // Positional initialisation: the values must follow the field order of planState.
  planState state{detected.variant, managerVersion, registryURL, *manifest, graph, detected.berry.get(), editor, pnpmRules};
  for (const candidateGroup& group : groups) ZOLVA_RETURN_IF_ERROR(planGroup(state, group));

  Plan plan;
  plan.Root = root;
  plan.Detection = detection;
  plan.Variant = detected.variant;
  plan.ManagerVersion = managerVersion;
  plan.Candidates = candidates;
  plan.LockfileBefore = lockSnap.data;
  plan.berryAliases = aliases;
  // Fills plan.SkippedManifests as well, through the last argument.
  ZOLVA_ASSIGN_OR_RETURN(plan.Inputs, collectProjectManifestInputs(root, manifestPath, manifestSnap.data,
                                                                   detected.variant, plan.SkippedManifests));
  const std::string workspacePath = root + "/" + std::string(kPnpmWorkspaceFile);
  // Legacy pnpm gets its rules in package.json, yet the workspace file is recorded as an input,
  // with no content when it is absent.
  if (detected.variant == ManagerVariant::kPnpmLegacy) {
    ZOLVA_ASSIGN_OR_RETURN(fileSnapshot ws, snapshotFile(workspacePath));
    plan.Inputs.push_back({workspacePath, contentOf(ws)});
  }
  auto edited = editor.bytes();
  if (!edited.ok()) return Wrapf(edited.error(), "format package.json");
  // Rules that are already in place leave the text unchanged, and then no change is listed for
  // package.json.
  if (*edited != manifestSnap.data) plan.Changes.push_back({manifestPath, manifestSnap.data, std::move(*edited)});
  if (!pnpmRules.empty()) {
    ZOLVA_ASSIGN_OR_RETURN(pnpmWorkspacePlan ws, planPnpmWorkspace(root, pnpmRules));
    // The workspace file is an input even when it needs no edit; it becomes a change only if its
    // text differs.
    plan.Inputs.push_back({ws.path, ws.before});
    if (ws.changed) plan.Changes.push_back({ws.path, ws.before, std::move(ws.after)});
  }
  // Moved only now, after the last use of the graph that was built from this vector.
  plan.ResolvedBefore = std::move(resolved);
  // Sorting makes the result independent of the order in which the files were collected.
  std::sort(plan.Inputs.begin(), plan.Inputs.end(), [](const FileInput& a, const FileInput& b) { return a.Path < b.Path; });
  std::sort(plan.Changes.begin(), plan.Changes.end(), [](const FileChange& a, const FileChange& b) { return a.Path < b.Path; });
  return plan;
}

}  // namespace zolva::jsremediate
