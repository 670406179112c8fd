// The private copy in which the package manager runs: the project's input
// files with the planned edits applied, the planned new files, the
// sanitised .npmrc and the current lockfile, laid out as in the project,
// and a plan whose paths point into it. Nothing is linked to the project
// and no dependency tree is copied. The copy holds the registry credential,
// so it is also removed by the exit hooks of a forced exit.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "base/exithook.h"
#include "base/result.h"
#include "libraries/jsremediate/projectfs.h"
#include "libraries/jsremediate/records.h"
#include "libraries/jsremediate/validate.h"

namespace zolva::jsremediate {

inline constexpr std::string_view kSyncDirPrefix = "zolva-jsremediate-sync-";

struct stagedPlanState {
  Plan plan;
  snapshotMap snapshots;                                       // by cleaned real path
  std::map<std::string, std::optional<std::string>> stagedContents;  // by staged path; absent: must not exist
  std::string dir;
  std::optional<projectFS> stagedFS;
  exithook::Unregister unhook;

  // Closes the copy's handle and removes the copy; idempotent.
  Status cleanup();
};

Result<stagedPlanState> stagePlan(const projectFS& real, const std::string& registryURL, const Plan& plan);
Plan remapPlanRoot(const std::string& dir, const Plan& plan);
Status verifyStagedInputs(const stagedPlanState& state);

}  // namespace zolva::jsremediate
