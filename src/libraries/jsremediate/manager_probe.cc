/*
 * Gathers what a plan needs from the package manager: its version, the complete resolved graph and
 * the lockfile bytes that graph came from. PlanOptionsFromManager drives this, first reconciling
 * the packageManager declaration with the version probeManagerVersion reports, then reading the
 * graph between two snapshots of the lockfile. The probe and the binary Bun conversion run in
 * temporary folders, and failing to remove such a folder fails the call.
 */
#include "libraries/jsremediate/manager_probe.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/gopath.h"
#include "base/gotext.h"
#include "base/semver.h"
#include "libraries/jsremediate/errors.h"
#include "libraries/jsremediate/projectfs.h"
#include "libraries/jsremediate/provenance.h"
#include "libraries/jsremediate/tempdir.h"
#include "libraries/jsremediate/variant.h"
#include "libraries/lockfile/detect.h"

namespace zolva::jsremediate {

namespace {

std::string_view stripPrefix(std::string_view s, std::string_view prefix) {
  return gotext::HasPrefix(s, prefix) ? s.substr(prefix.size()) : s;
}

Result<std::string> declaredPackageManager(const std::string& root) {
  ZOLVA_ASSIGN_OR_RETURN(fileSnapshot manifest, snapshotFile(root + "/package.json"));
  // The manifest is required even though the declaration is optional: an empty result is what the
  // caller takes to mean that nothing was declared.
  if (!manifest.exists) return NewError("read package.json for manager version: file does not exist");
  auto doc = decodeUniqueJSON(manifest.data);
  if (!doc.ok()) return Wrapf(doc.error(), "parse package.json for manager version");
  if (!doc->IsObject()) return NewError("parse package.json for manager version: package.json root must be an object");
  std::string declared;
  if (Status st = strictjson::ReadString(*doc, "packageManager", &declared); !st.ok())
    return Wrapf(st.error(), "parse package.json for manager version");
  return declared;
}

// A binary Bun lockfile is printed by bun. The conversion runs on a copy in
// a private folder that also holds every home and cache of the run, so
// nothing of it lands in the checkout; the folder goes on every way out.
Result<std::vector<jslockfile::Package>> readBinaryBunGraph(const Context& ctx, const std::string& root,
                                                            const fileSnapshot& lockfile, Runner* runner) {
  ZOLVA_ASSIGN_OR_RETURN(TempDir dir, TempDir::Make("zolva-jsremediate-bun-"));
  const std::string copy = dir.path() + "/bun.lockb";
  // The work sits in a lambda so that an early error return leaves only the lambda, and the
  // explicit Remove below still runs and can report its own failure.
  auto graph = [&]() -> Result<std::vector<jslockfile::Package>> {
    ZOLVA_RETURN_IF_ERROR(dir.WriteFile("bun.lockb", lockfile.data));
    jslockfileRunner reader(runner, root);
    return jslockfile::ReadAllResolvedPackagesWithRunner(ctx, "bun", copy, &reader);
  }();
  Status removed = dir.Remove();
  if (!graph.ok()) return removed.ok() ? graph.error() : Join({graph.error(), removed.error()});
  if (!removed.ok()) return removed.error();
  return graph;
}

bool binaryBunLockfile(const std::string& manager, const std::string& lockfilePath) {
  // With no slash, rfind returns npos and adding 1 wraps to 0, so a bare file name is compared
  // whole.
  return manager == "bun" && lockfilePath.substr(lockfilePath.rfind('/') + 1) == "bun.lockb";
}

}  // namespace

std::string firstOutputLine(std::string_view output) {
  size_t nl = output.find('\n');
  return gotext::TrimSpace(nl == std::string_view::npos ? output : output.substr(0, nl));
}

Result<std::string> normalizedManagerVersion(std::string_view text, std::string_view manager) {
  const std::string trimmed = gotext::TrimSpace(text);
  // The views below point into trimmed, so it has to stay alive until parsing is done.
  std::string_view v = trimmed;
  v = stripPrefix(v, std::string(manager) + "@");
  v = stripPrefix(v, std::string(manager) + " ");
  v = stripPrefix(v, "v");
  v = v.substr(0, v.find(' '));
  auto parsed = semver::ParseStrict(v);
  if (!parsed.ok()) return Errorf("version {} is not exact semantic versioning", gotext::Quote(v));
  std::string out = fmt::format("{}.{}.{}", parsed->major, parsed->minor, parsed->patch);
  if (!parsed->prerelease.empty()) out += "-" + gotext::Join(parsed->prerelease, ".");
  return out;
}

Result<std::string> probeManagerVersion(const Context& ctx, const std::string& sourceRoot, const std::string& manager,
                                        Runner* runner) {
  auto dir = TempDir::Make(std::string(kVersionProbePrefix));
  if (!dir.ok()) return Wrapf(dir.error(), "create isolated {} version probe", manager);
  auto version = [&]() -> Result<std::string> {
    Plan plan;
    // The plan's root is the empty probe folder, where the command also runs; sourceRoot still
    // names the real project.
    plan.Root = dir->path();
    plan.sourceRoot = sourceRoot;
    if (manager == "yarn") {
      // A name that exists nowhere: no Yarn configuration is read.
      ZOLVA_ASSIGN_OR_RETURN(std::string suffix, randomTempSuffix());
      plan.yarnRCFilename = ".zolva-yarnrc-" + suffix + ".yml";
    }
    // A manifest of its own: pnpm (and npm without its prefix) would
    // otherwise take the nearest folder above holding one for the project
    // and read that folder's .npmrc.
    if (Status barrier = dir->WriteFile("package.json", "{}\n"); !barrier.ok())
      return Wrapf(barrier.error(), "create isolated {} version probe", manager);
    std::string output;
    if (Error err = runner->Run(ctx, dir->path(), managerCommand(manager, {"--version"}, {}, plan), &output))
      return Wrapf(WithChildWords(err, output), "resolve {} version", manager);
    const std::string line = firstOutputLine(output);
    auto normal = normalizedManagerVersion(line, manager);
    if (!normal.ok()) return Errorf("resolve {} version: unrecognized output {}", manager, gotext::Quote(line));
    return normal;
  }();
  Status removed = dir->Remove();
  // A version is returned only once the folder is gone. If both the probe and the removal fail,
  // both errors are kept.
  if (removed.ok()) return version;
  Error removal = Wrapf(removed.error(), "remove isolated {} version probe", manager);
  return version.ok() ? removal : Join({version.error(), removal});
}

Result<PlanOptions> PlanOptionsFromManager(const Context& ctx, const std::string& rootArg, Runner* runner) {
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(rootArg, ec);
  if (ec) return Errorf("resolve JavaScript project root: {}", ec.message());
  const std::string root = gopath::Clean(abs.string());
  ZOLVA_ASSIGN_OR_RETURN(jslockfile::Detection detection, jslockfile::DetectPackageManager(root));
  const std::string& manager = detection.PackageManager;
  // Checked before the version is settled, because the graph reader below gets the runner even
  // when the declaration makes a probe unnecessary.
  if (runner == nullptr) return Errorf("resolve {} version: runner is nil", manager);
  ZOLVA_ASSIGN_OR_RETURN(std::string declaredRaw, declaredPackageManager(root));
  ZOLVA_RETURN_IF_ERROR(validateDeclaredManager(declaredRaw, manager));
  const std::string declared = gotext::TrimSpace(declaredRaw);
  std::string declaredVersion;
  if (!declared.empty()) {
    // Done for every non-empty declaration, including those that skip the probe, so a range or a
    // tag such as "pnpm@latest" is refused here.
    auto normal = normalizedManagerVersion(declared, manager);
    if (!normal.ok()) return Wrapf(normal.error(), "resolve declared {} version", manager);
    declaredVersion = *normal;
  }

  PlanOptions options;
  if ((manager == "yarn" || manager == "pnpm") && gotext::HasPrefix(declared, manager + "@")) {
    // Corepack runs exactly the declaration; nothing to ask.
    options.ManagerVersion = declared;
  } else {
    ZOLVA_ASSIGN_OR_RETURN(std::string probed, probeManagerVersion(ctx, root, manager, runner));
    if (!declared.empty() && declaredVersion != probed)
      return notRepresentable("packageManager declares {} but the active binary is {}@{}", declared, manager, probed);
    options.ManagerVersion = probed;
  }

  // The snapshots before and after the read must match, otherwise the graph could describe a
  // different lockfile from the bytes stored in the options.
  ZOLVA_ASSIGN_OR_RETURN(fileSnapshot before, snapshotFile(detection.LockfilePath));
  if (!before.exists) return Errorf("read complete {} package graph: lockfile does not exist", manager);
  Result<std::vector<jslockfile::Package>> graph = std::vector<jslockfile::Package>{};
  if (binaryBunLockfile(manager, detection.LockfilePath)) {
    // The conversion is fed the bytes of the first snapshot, not the file itself, so the
    // comparison below also ties this graph to the lockfile on disk.
    graph = readBinaryBunGraph(ctx, root, before, runner);
  } else {
    jslockfileRunner reader(runner, root);
    graph = jslockfile::ReadAllResolvedPackagesWithRunner(ctx, manager, detection.LockfilePath, &reader);
  }
  if (!graph.ok()) return Wrapf(graph.error(), "read complete {} package graph", manager);
  ZOLVA_ASSIGN_OR_RETURN(fileSnapshot after, snapshotFile(detection.LockfilePath));
  if (!before.matches(after))
    return sentinelError(errPlanStale(), detection.LockfilePath + " changed while reading the package graph");
  options.Resolved = std::move(*graph);
  options.Lockfile = std::move(after.data);
  return options;
}

}  // namespace zolva::jsremediate
