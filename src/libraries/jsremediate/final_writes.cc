/*
 * Checks the project against recorded snapshots, then puts the planned files and the lockfile in
 * place. applyVerifiedOutputsWithProjectAndWriter keeps a map of what each file should hold, calls
 * verifyFinalWriteBoundary before each output and once at the end, and hands the files written so
 * far to rollbackOwnedChanges when a step fails. verifyRealInputsUnchanged is a separate check
 * that writes nothing.
 */
#include "libraries/jsremediate/final_writes.h"

#include "libraries/jsremediate/errors.h"

namespace zolva::jsremediate {

namespace {

constexpr mode_t kNewFileMode = 0644;

}  // namespace

Status verifyRealInputsUnchanged(const projectFS& fs, const snapshotMap& inputs, const snapshotMap& staged,
                                 const Plan& plan) {
  snapshotMap fresh;
  for (const auto& [path, before] : inputs) {
    ZOLVA_ASSIGN_OR_RETURN(fileSnapshot now, fs.snapshot(path));
    fresh[path] = std::move(now);
  }
  // The plan is checked against bytes read just now, not against the caller's snapshots, of which
  // only the paths are used here.
  ZOLVA_RETURN_IF_ERROR(verifyPlanInputs(fresh, plan));
  ZOLVA_RETURN_IF_ERROR(verifyProjectManifestSet(fs, plan));
  for (const auto& [path, copied] : staged) {
    ZOLVA_ASSIGN_OR_RETURN(fileSnapshot now, fs.snapshot(path));
    if (!now.matches(copied)) return sentinelf(errPlanStale(), "{} changed during lockfile synchronization", path);
  }
  return OkStatus();
}

Status verifyFinalWriteBoundary(const projectFS& fs, const snapshotMap& expected, const Plan& plan) {
  for (const auto& [path, want] : expected) {
    ZOLVA_ASSIGN_OR_RETURN(fileSnapshot now, fs.snapshot(path));
    if (!now.matches(want)) return sentinelf(errPlanStale(), "{} changed during final output application", path);
  }
  ZOLVA_RETURN_IF_ERROR(verifyProjectManifestSet(fs, plan));
  return verifyPlanDetection(plan);
}

Error rollbackOwnedChanges(const projectFS& fs, const snapshotMap& prior, const snapshotMap& written, Error cause) {
  std::vector<Error> failures;
  for (const auto& [path, mine] : written) {
    Result<fileSnapshot> now = fs.snapshot(path);
    if (!now.ok()) {
      // One bad path does not end the loop; the remaining files are still restored, and the
      // failures are returned together behind the original cause.
      failures.push_back(now.error());
      continue;
    }
    if (!now->matches(mine)) {
      failures.push_back(Errorf("refuse to overwrite concurrent change to {} during rollback", path));
      continue;
    }
    // A path that did not exist before, or that the prior snapshots do not know, is removed; one
    // already gone counts as removed.
    auto before = prior.find(path);
    if (before != prior.end() && before->second.exists) {
      if (Status st = fs.writeFileAtomic(path, before->second.data, before->second.mode); !st.ok())
        failures.push_back(Wrapf(st.error(), "restore {}", path));
    } else if (Status st = fs.remove(path); !st.ok() && !isNotExist(st.error())) {
      failures.push_back(Wrapf(st.error(), "remove new file {}", path));
    }
  }
  if (failures.empty()) return cause;
  failures.insert(failures.begin(), std::move(cause));
  return Join(std::move(failures));
}

Status applyVerifiedOutputsWithProjectAndWriter(const projectFS& fs, const snapshotMap& inputs, const snapshotMap& staged,
                                                const std::string& lockfile, const fileWriter& write, const Plan& plan) {
  std::map<std::string, std::string> outputs;
  for (const FileChange& c : plan.Changes) {
    ZOLVA_ASSIGN_OR_RETURN(std::string p, cleanedAbsolute(c.Path));
    outputs[p] = c.After;
  }
  ZOLVA_ASSIGN_OR_RETURN(std::string lockPath, cleanedAbsolute(plan.Detection.LockfilePath));
  // Set after the planned changes, so the verified lockfile text wins if a change names the same
  // path.
  outputs[lockPath] = lockfile;
  snapshotMap expected = inputs;
  for (const auto& [path, snap] : staged) expected[path] = snap;
  snapshotMap written;
  for (const auto& [path, data] : outputs) {
    if (Status st = verifyFinalWriteBoundary(fs, expected, plan); !st.ok())
      return rollbackOwnedChanges(fs, inputs, written, st.error());
    auto known = expected.find(path);
    // An existing file that already holds the output is neither rewritten nor recorded, so a
    // rollback leaves it alone.
    if (known != expected.end() && known->second.exists && known->second.data == data) continue;
    auto before = inputs.find(path);
    const mode_t mode = before != inputs.end() && before->second.exists ? before->second.mode : kNewFileMode;
    if (Status st = write(path, data, mode); !st.ok())
      return rollbackOwnedChanges(fs, inputs, written, Wrapf(st.error(), "apply verified output {}", path));
    fileSnapshot mine;
    mine.path = path;
    mine.data = data;
    mine.mode = mode;
    mine.exists = true;
    written[path] = mine;
    // The next boundary check must find the new bytes here; with the old snapshot it would report
    // this write to a known file as a stale plan.
    expected[path] = std::move(mine);
  }
  if (Status st = verifyFinalWriteBoundary(fs, expected, plan); !st.ok())
    return rollbackOwnedChanges(fs, inputs, written, st.error());
  return OkStatus();
}

}  // namespace zolva::jsremediate
