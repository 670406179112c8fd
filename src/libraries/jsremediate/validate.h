// The checks that a plan is well formed and still describes the project as
// it stands on disk, run before anything is copied or started (and, the
// input, manifest-set and detection checks, again around the final writes).
// Every drift is a refusal; none of them writes.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/result.h"
#include "libraries/jsremediate/projectfs.h"
#include "libraries/jsremediate/records.h"

namespace zolva::jsremediate {

using snapshotMap = std::map<std::string, fileSnapshot>;

// `p` made absolute against the working directory and cleaned.
Result<std::string> cleanedAbsolute(const std::string& p);

Status validatePlanCandidatesForRegistry(const std::string& registryURL, const Plan& plan);
// The cleaned lockfile path, then the cleaned input and change paths, each once.
Result<std::vector<std::string>> validatePlanPaths(const Plan& plan);
Status verifyPlanInputs(const snapshotMap& snapshots, const Plan& plan);
Status verifyProjectManifestSet(const projectFS& fs, const Plan& plan);
Status verifyPlanDetection(const Plan& plan);
Status verifyPlanSemantics(const std::string& registryURL, const Plan& plan);

}  // namespace zolva::jsremediate
