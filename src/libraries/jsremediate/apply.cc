/*
 * Carries a remediation plan from checks, through a package manager run in a staged copy, to
 * writes in the real project. run stores each resource in an `application` as soon as it has it
 * and may then return at any point, because applyPlan passes its result through finish, which
 * releases what is left. Input snapshots taken at the start serve both the plan checks and a
 * second comparison just before the writes.
 */
#include "libraries/jsremediate/apply.h"

#include <optional>

#include "base/interrupted.h"
#include "libraries/ecosystem_table/libraries_host.h"
#include "libraries/jsremediate/errors.h"
#include "libraries/jsremediate/final_writes.h"
#include "libraries/jsremediate/groups.h"
#include "libraries/jsremediate/stage.h"
#include "libraries/jsremediate/sync_command.h"
#include "libraries/jsremediate/validate.h"
#include "libraries/jsremediate/verify_outputs.h"
#include "libraries/jsremediate/version_gate.h"

namespace zolva::jsremediate {

namespace {

Error joined(const Error& result, const Error& cleanup) { return result ? Join({result, cleanup}) : cleanup; }

// What one application owns, released on every way out in a fixed order.
struct application {
  // Each field is set only while its resource is still owed a release; run empties the ones it
  // releases itself.
  std::optional<projectFS> real;
  std::optional<stagedPlanState> staged;
  cleanupFunc cleanArtifacts;

  // Every step runs even if an earlier one failed, and each failure is joined behind the result so
  // far: a failed sync followed by a failed directory removal reports both, the sync first. The
  // artifacts go before the staged directory, and the project handle closes last.
  Error finish(Error result) {
    if (cleanArtifacts) {
      cleanupFunc clean = std::move(cleanArtifacts);
      cleanArtifacts = nullptr;
      if (Status st = clean(); !st.ok())
        result = joined(result, Wrap(st.error(), "clean JavaScript package manager artifacts"));
    }
    if (staged) {
      if (Status st = staged->cleanup(); !st.ok())
        result = joined(result, Wrap(st.error(), "remove isolated JavaScript sync directory"));
      staged.reset();
    }
    if (real) {
      if (Status st = real->close(); !st.ok()) result = joined(result, st.error());
      real.reset();
    }
    return result;
  }
};

Error run(const Context& ctx, Runner* runner, const std::string& registryURL, const Plan& plan, application& app) {
  // The groups themselves are not used here; the call only rejects candidates that cannot be
  // grouped.
  if (auto groups = candidateGroups(plan.Candidates, plan.berryAliases); !groups.ok())
    return Wrap(groups.error(), "apply javascript remediation");
  ZOLVA_RETURN_IF_ERROR(validatePlanCandidatesForRegistry(registryURL, plan));
  ZOLVA_ASSIGN_OR_RETURN(std::vector<std::string> paths, validatePlanPaths(plan));
  ZOLVA_ASSIGN_OR_RETURN(projectFS opened, projectFS::open(plan.Root));
  app.real = std::move(opened);
  const projectFS& real = *app.real;
  // Taken before the checks, so that the contents the plan is proven against are the same ones
  // compared again before writing.
  snapshotMap inputs;
  for (const std::string& p : paths) {
    ZOLVA_ASSIGN_OR_RETURN(fileSnapshot snap, real.snapshot(p));
    inputs[p] = std::move(snap);
  }
  ZOLVA_RETURN_IF_ERROR(verifyPlanInputs(inputs, plan));
  ZOLVA_RETURN_IF_ERROR(verifyProjectManifestSet(real, plan));
  ZOLVA_RETURN_IF_ERROR(verifyPlanDetection(plan));
  ZOLVA_RETURN_IF_ERROR(verifyPlanSemantics(registryURL, plan));

  ZOLVA_ASSIGN_OR_RETURN(stagedPlanState staged, stagePlan(real, registryURL, plan));
  app.staged = std::move(staged);
  // Both references point into app.staged and dangle once it is reset below; the code after the
  // reset therefore uses `plan` and data moved or copied out.
  const Plan& stagedPlan = app.staged->plan;
  const std::string& stagedLockfile = stagedPlan.Detection.LockfilePath;
  ZOLVA_RETURN_IF_ERROR(verifyManagerVersion(ctx, runner, stagedPlan));
  // With the old lockfile gone, a lockfile found after the sync must have been written anew, and a
  // sync that writes none is caught by the existence check below.
  if (stagedPlan.Variant == ManagerVariant::kDeno)
    if (Status st = app.staged->stagedFS->remove(stagedLockfile); !st.ok())
      return Wrap(st.error(), "prepare isolated Deno lockfile regeneration");
  ZOLVA_ASSIGN_OR_RETURN(syncCommand sync, syncCommandForRegistry(registryURL, stagedPlan));
  // Recorded before the command runs, so finish cleans up after a failed command too.
  app.cleanArtifacts = sync.cleanup;
  std::string output;
  if (Error err = runner->Run(ctx, stagedPlan.Root, sync.command, &output))
    return commandFailure(stagedLockfile, err, sync.command, output);
  ZOLVA_RETURN_IF_ERROR(verifyStagedInputs(*app.staged));
  Result<fileSnapshot> synced = app.staged->stagedFS->snapshot(stagedLockfile);
  if (!synced.ok()) return Wrap(synced.error(), "inspect synchronized staged lockfile");
  if (!synced->exists)
    return sentinelf(errSyncUnverified(), "package manager removed staged lockfile {}", stagedLockfile);
  ZOLVA_RETURN_IF_ERROR(verifyPlanOutputsForRegistry(ctx, registryURL, stagedPlan, runner));
  // Verification is given the runner as well, so the lockfile is read again and compared: the
  // bytes written to the project must be the bytes that were verified.
  Result<fileSnapshot> verified = app.staged->stagedFS->snapshot(stagedLockfile);
  if (!verified.ok()) return Wrap(verified.error(), "inspect verified staged lockfile");
  if (!verified->matches(*synced)) return sentinelf(errSyncUnverified(), "staged lockfile changed during verification");

  // Cleanup is done here rather than left to finish because a failure must stop the apply while
  // the project is still unwritten; finish would report it only after the writes.
  cleanupFunc clean = std::move(app.cleanArtifacts);
  app.cleanArtifacts = nullptr;
  if (Status st = clean(); !st.ok())
    return Wrap(st.error(), "clean JavaScript package manager artifacts before applying verified outputs");
  // The snapshots are moved out before the reset destroys their owner. The reset also comes before
  // the error check, so finish does not repeat a cleanup that failed.
  snapshotMap stagedSnapshots = std::move(app.staged->snapshots);
  Status removed = app.staged->cleanup();
  app.staged.reset();
  if (!removed.ok())
    return Wrap(removed.error(), "remove isolated JavaScript sync directory before applying verified outputs");

  // The package manager may have run for a long time, so the project is compared with its first
  // snapshots once more before anything is overwritten.
  ZOLVA_RETURN_IF_ERROR(verifyRealInputsUnchanged(real, inputs, stagedSnapshots, plan));
  // An interrupt stops the writes: none after it, and the ones before it
  // are rolled back.
  fileWriter writer = [&real, &ctx](const std::string& path, std::string_view data, mode_t mode) -> Status {
    if (Error stop = RefuseWriteWhenDone(ctx, path)) return stop;
    return real.writeFileAtomic(path, data, mode);
  };
  Status applied = applyVerifiedOutputsWithProjectAndWriter(real, inputs, stagedSnapshots, verified->data, writer, plan);
  return applied.ok() ? Error() : applied.error();
}

}  // namespace

Status ApplyPlan(const Context& ctx, Runner* runner, Plan plan) {
  return applyPlan(ctx, runner, libraries::DefaultLibrariesRegistryURL() + "/javascript", std::move(plan));
}

Status applyPlan(const Context& ctx, Runner* runner, const std::string& registryURL, Plan plan) {
  if (runner == nullptr) return NewError("apply javascript remediation: runner is nil");
  // A plan with neither candidates nor changes succeeds without touching the project; changes that
  // no candidate accounts for are refused.
  if (plan.Candidates.empty()) {
    if (!plan.Changes.empty()) return NewError("apply javascript remediation: plan changes files without candidates");
    return OkStatus();
  }
  application app;
  Error err = app.finish(run(ctx, runner, registryURL, plan, app));
  if (err) return err;
  return OkStatus();
}

}  // namespace zolva::jsremediate
