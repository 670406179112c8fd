/*
 * Prepares a temporary directory for one package manager run and afterwards checks what the run
 * left of it. stagePlan makes the directory, and fillStage reads the real project through one
 * projectFS and writes through another that is opened on the copy. Two maps record the work:
 * snapshots holds the real files as they were read, by real path, and stagedContents holds what
 * was put into the copy, by staged path. verifyStagedInputs compares the second map with the disk
 * once the manager has run. A caller that receives a state must call its cleanup; when staging
 * fails, stagePlan has already done so.
 */
#include "libraries/jsremediate/stage.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "base/confined_dir.h"
#include "base/files.h"
#include "base/gopath.h"
#include "libraries/jsremediate/errors.h"
#include "libraries/jsremediate/pnpm_workspace.h"
#include "libraries/jsremediate/sync_command.h"
#include "libraries/jsremediate/tempdir.h"
#include "libraries/jsremediate/verify_outputs.h"

namespace zolva::jsremediate {

namespace {

// A planned new file has no snapshot whose mode could be copied, so it gets this one; files that
// exist in the project keep their own mode.
constexpr mode_t kNewFileMode = 0644;
constexpr mode_t kPrivateMode = 0600;
// An empty YAML mapping: a configuration file that parses but sets nothing.
constexpr std::string_view kYarnRCContent = "{}\n";

// RelativeBelow may answer "." for the root itself, which maps to dir unchanged; with dir /tmp/s,
// "a/package.json" becomes /tmp/s/a/package.json.
std::string joinDir(const std::string& dir, const std::string& rel) {
  return rel == "." ? dir : gopath::Clean(dir + "/" + rel);
}

// The staging folders are the program's own.
Status removeTree(const std::string& dir) { return files::RemoveAllConfined(dir, files::Confinement::OwnTemporary()); }

// The staged lockfile path, input and change paths of a plan, relative to
// its Root.
Result<std::string> relativeTo(const std::string& root, const std::string& p) {
  // Both sides are normalised alike before they are compared. A path outside root comes back as an
  // error, which fillStage reports and remapPlanRoot takes as "leave this path alone".
  ZOLVA_ASSIGN_OR_RETURN(std::string absRoot, cleanedAbsolute(root));
  ZOLVA_ASSIGN_OR_RETURN(std::string absPath, cleanedAbsolute(p));
  return files::RelativeBelow(absRoot, absPath);
}

// Must run after the plan's inputs are staged: if .npmrc was among them, this replaces both the
// raw copy and its stagedContents entry with the sanitised bytes. A planned edit of the file takes
// precedence over what is on disk, but the file must exist in the project either way.
Status stageNpmrc(const projectFS& real, const projectFS& staged, const std::string& dir,
                  const std::map<std::string, std::string>& planned, stagedPlanState& state, const Plan& plan,
                  const std::string& registryURL) {
  const std::string npmrc = gopath::Clean(plan.Root + "/.npmrc");
  ZOLVA_ASSIGN_OR_RETURN(fileSnapshot snap, real.snapshot(npmrc));
  if (!snap.exists)
    return notRepresentable("JavaScript synchronization requires a project .npmrc for the Zolvane registry");
  auto change = planned.find(npmrc);
  const std::string& content = change != planned.end() ? change->second : snap.data;
  ZOLVA_ASSIGN_OR_RETURN(sanitizedNpmrc sanitized, sanitizeNpmrc(content, registryURL));
  const std::string target = joinDir(dir, ".npmrc");
  if (Status st = staged.writeFile(target, sanitized.bytes, kPrivateMode); !st.ok())
    return Wrapf(st.error(), "stage sanitized {}", npmrc);
  // The two records differ on purpose: the snapshot keeps the real file's bytes, while the staged
  // entry keeps the reduced ones that the manager sees.
  state.snapshots[npmrc] = snap;
  state.stagedContents[target] = sanitized.bytes;
  return OkStatus();
}

// Deno looks for its configuration in parent directories too, so each ancestor of the copy is
// checked, along the path as spelled and along the path with links resolved. For /tmp/s that
// resolves to /private/tmp/s, the candidates lie in /tmp/s, /tmp, /, /private/tmp/s, /private/tmp
// and /private, the shared / being listed once.
Status trackAbsentDenoConfigs(const std::string& dir, std::map<std::string, std::optional<std::string>>& contents) {
  char resolved[PATH_MAX];
  if (::realpath(dir.c_str(), resolved) == nullptr)
    return Errorf("resolve isolated Deno sync directory: {}", std::strerror(errno));
  std::vector<std::string> paths;
  for (std::string d : {gopath::Clean(dir), gopath::Clean(resolved)}) {
    // The walk ends only at "/", so dir has to be an absolute path.
    while (true) {
      for (const char* name : {"deno.json", "deno.jsonc"}) {
        std::string p = d == "/" ? "/" + std::string(name) : d + "/" + name;
        if (std::find(paths.begin(), paths.end(), p) == paths.end()) paths.push_back(p);
      }
      if (d == "/") break;
      d = gopath::Dir(d);
    }
  }
  for (const std::string& p : paths) {
    Result<fileSnapshot> snap = snapshotFile(p);
    if (!snap.ok()) return Wrapf(snap.error(), "inspect implicit Deno configuration {}", p);
    if (snap->exists) return notRepresentable("isolated Deno synchronization would inherit configuration from {}", p);
    // The empty entry makes verifyStagedInputs fail if such a file appears during the run.
    contents[p] = std::nullopt;
  }
  return OkStatus();
}

// The order matters: inputs come first, since later steps look up or replace what they recorded,
// and the plan is remapped near the end, since that assigns state.plan as a whole.
Status fillStage(const projectFS& real, const std::string& registryURL, const Plan& plan, stagedPlanState& state) {
  const projectFS& staged = *state.stagedFS;
  const std::string& dir = state.dir;
  std::map<std::string, std::string> planned;
  for (const FileChange& c : plan.Changes) {
    ZOLVA_ASSIGN_OR_RETURN(std::string p, cleanedAbsolute(c.Path));
    planned[p] = c.After;
  }
  for (const FileInput& in : plan.Inputs) {
    if (!in.Content) continue;
    ZOLVA_ASSIGN_OR_RETURN(std::string p, cleanedAbsolute(in.Path));
    // A path listed twice is staged once, from its first entry that has Content.
    if (state.snapshots.count(p)) continue;
    ZOLVA_ASSIGN_OR_RETURN(fileSnapshot snap, real.snapshot(p));
    if (!snap.exists) return Errorf("stage JavaScript sync input {}: file does not exist", p);
    Result<std::string> rel = relativeTo(plan.Root, p);
    if (!rel.ok()) return Errorf("stage JavaScript sync input {} outside {}", p, plan.Root);
    const std::string target = joinDir(dir, *rel);
    auto change = planned.find(p);
    const std::string& content = change != planned.end() ? change->second : snap.data;
    if (Status st = staged.writeFile(target, content, snap.mode); !st.ok()) return Wrapf(st.error(), "stage {}", p);
    // content may refer to snap.data, so it is copied here before snap is moved into the map.
    state.stagedContents[target] = content;
    state.snapshots[p] = std::move(snap);
  }
  for (const FileChange& c : plan.Changes) {
    // A change with Before set edits an existing file; its new text reaches the copy through the
    // input loop above, or through stageNpmrc for the root's .npmrc.
    if (c.Before) continue;
    ZOLVA_ASSIGN_OR_RETURN(std::string p, cleanedAbsolute(c.Path));
    Result<std::string> rel = relativeTo(plan.Root, p);
    if (!rel.ok()) return Wrapf(rel.error(), "resolve new staged file {}", p);
    const std::string target = joinDir(dir, *rel);
    if (Status st = staged.writeFile(target, c.After, kNewFileMode); !st.ok())
      return Wrapf(st.error(), "stage new file {}", p);
    fileSnapshot absent;
    absent.path = p;
    state.snapshots[p] = absent;
    state.stagedContents[target] = c.After;
  }
  // The check reads the staged text, so it covers the workspace file with the planned edits
  // already applied.
  if (auto ws = state.stagedContents.find(joinDir(dir, std::string(kPnpmWorkspaceFile)));
      ws != state.stagedContents.end() && ws->second)
    ZOLVA_RETURN_IF_ERROR(validatePnpmWorkspaceForSync(*ws->second));
  ZOLVA_RETURN_IF_ERROR(stageNpmrc(real, staged, dir, planned, state, plan, registryURL));

  ZOLVA_ASSIGN_OR_RETURN(std::string lockfile, cleanedAbsolute(plan.Detection.LockfilePath));
  // The lockfile may already have been read as an input; that snapshot is then kept, so that one
  // reading of the file serves throughout.
  if (!state.snapshots.count(lockfile)) {
    ZOLVA_ASSIGN_OR_RETURN(fileSnapshot snap, real.snapshot(lockfile));
    if (!snap.exists) return Errorf("stage JavaScript lockfile {}: file does not exist", lockfile);
    state.snapshots[lockfile] = std::move(snap);
  }
  const fileSnapshot& lock = state.snapshots[lockfile];
  if (plan.Variant == ManagerVariant::kPnpmLegacy || plan.Variant == ManagerVariant::kPnpm11)
    ZOLVA_RETURN_IF_ERROR(validatePnpmLockfileForSync(lock.data));
  Result<std::string> lockRel = relativeTo(plan.Root, lockfile);
  if (!lockRel.ok()) return Wrap(lockRel.error(), "resolve staged lockfile path");
  // The lockfile is staged as it was read, without planned edits. No stagedContents entry is added
  // here, because rewriting this file is what the manager is run for.
  if (Status st = staged.writeFile(joinDir(dir, *lockRel), lock.data, lock.mode); !st.ok())
    return Wrapf(st.error(), "stage lockfile {}", lockfile);
  if (plan.Variant == ManagerVariant::kDeno) ZOLVA_RETURN_IF_ERROR(trackAbsentDenoConfigs(dir, state.stagedContents));

  state.plan = remapPlanRoot(dir, plan);
  // The name has to be set after the remap, which would otherwise overwrite it. The random suffix
  // keeps it from matching a file name of the project.
  if (plan.Variant == ManagerVariant::kYarnClassic || plan.Variant == ManagerVariant::kYarnBerry) {
    Result<std::string> suffix = randomTempSuffix();
    if (!suffix.ok()) return Wrap(suffix.error(), "stage isolated Yarn configuration");
    state.plan.yarnRCFilename = ".zolva-yarnrc-" + *suffix + ".yml";
    const std::string target = joinDir(dir, state.plan.yarnRCFilename);
    if (Status st = staged.writeFile(target, kYarnRCContent, kPrivateMode); !st.ok())
      return Wrap(st.error(), "stage isolated Yarn configuration");
    state.stagedContents[target] = std::string(kYarnRCContent);
  }
  return OkStatus();
}

}  // namespace

// The handle is closed before the tree is removed. dir is cleared only after a successful removal,
// so a failed clean-up can be called again, and until then the exit hook stays registered.
Status stagedPlanState::cleanup() {
  std::vector<Error> errs;
  if (stagedFS) {
    if (Status st = stagedFS->close(); !st.ok()) errs.push_back(st.error());
    stagedFS.reset();
  }
  if (!dir.empty()) {
    if (Status st = removeTree(dir); !st.ok()) errs.push_back(st.error());
    else dir.clear();
  }
  if (dir.empty() && unhook) {
    unhook();
    unhook = nullptr;
  }
  if (errs.empty()) return OkStatus();
  return errs.size() == 1 ? errs[0] : Join(errs);
}

Result<stagedPlanState> stagePlan(const projectFS& real, const std::string& registryURL, const Plan& plan) {
  Result<TempDir> made = TempDir::Make(std::string(kSyncDirPrefix));
  if (!made.ok()) return Wrap(made.error(), "create isolated JavaScript sync directory");
  stagedPlanState state;
  state.dir = made->path();
  // From here the state owns the folder; the exit hook removes it when a
  // forced exit skips the clean-up, since it holds the registry credential.
  (void)made->Release();
  // The hook captures its own copy of the path, since state is moved to the caller while the hook
  // remains registered.
  const std::string dir = state.dir;
  state.unhook = exithook::Register([dir] { (void)removeTree(dir); }, exithook::Budget::kRemoval);
  Result<projectFS> opened = projectFS::open(state.dir);
  if (!opened.ok()) {
    Status removed = state.cleanup();
    return removed.ok() ? opened.error() : Join({opened.error(), removed.error()});
  }
  state.stagedFS = std::move(*opened);
  if (Status st = fillStage(real, registryURL, plan, state); !st.ok()) {
    Status removed = state.cleanup();
    if (!removed.ok()) return Join({st.error(), Wrap(removed.error(), "remove failed isolated JavaScript sync directory")});
    return st.error();
  }
  return state;
}

// With Root /p and dir /tmp/s, /p/a/yarn.lock becomes /tmp/s/a/yarn.lock and sourceRoot becomes
// /p. A sourceRoot that is already set is kept, so remapping a copy's plan again still names the
// real project. Paths outside Root stay as they are.
Plan remapPlanRoot(const std::string& dir, const Plan& plan) {
  Plan out = plan;
  if (out.sourceRoot.empty()) out.sourceRoot = plan.Root;
  out.Root = dir;
  auto remap = [&](std::string& p) {
    Result<std::string> rel = relativeTo(plan.Root, p);
    if (rel.ok()) p = joinDir(dir, *rel);
  };
  remap(out.Detection.LockfilePath);
  for (FileInput& in : out.Inputs) remap(in.Path);
  for (FileChange& c : out.Changes) remap(c.Path);
  return out;
}

Status verifyStagedInputs(const stagedPlanState& state) {
  for (const auto& [path, want] : state.stagedContents) {
    Result<fileSnapshot> snap = [&]() -> Result<fileSnapshot> {
      // The Deno candidates above the copy lie outside what stagedFS covers and are read by plain
      // path instead.
      if (state.stagedFS && files::RelativeBelow(gopath::Clean(state.dir), path).ok()) return state.stagedFS->snapshot(path);
      return snapshotFile(path);
    }();
    if (!snap.ok()) return sentinelCause(errSyncUnverified(), "inspect staged input " + path, snap.error());
    // An entry with text must still exist with equivalent content; one without text must still be
    // absent. A file that cannot be inspected also counts as unverified.
    if (want) {
      if (!snap->exists) return sentinelf(errSyncUnverified(), "package manager removed staged input {}", path);
      if (!equivalentPlannedFile(path, snap->data, *want))
        return sentinelf(errSyncUnverified(), "package manager modified staged input {}", path);
    } else if (snap->exists) {
      return sentinelf(errSyncUnverified(), "package manager created implicit configuration {}", path);
    }
  }
  return OkStatus();
}

}  // namespace zolva::jsremediate
