// The only writes into the user's project: the planned changes and the
// verified lockfile, one atomic replacement at a time in path order, each
// preceded (and the last followed) by a proof that every known file holds
// what is expected. A failure undoes this application's own writes, but
// never overwrites a file that someone else changed since.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "libraries/jsremediate/projectfs.h"
#include "libraries/jsremediate/records.h"
#include "libraries/jsremediate/validate.h"

namespace zolva::jsremediate {

using fileWriter = std::function<Status(const std::string& path, std::string_view data, mode_t mode)>;

Status verifyRealInputsUnchanged(const projectFS& fs, const snapshotMap& inputs, const snapshotMap& staged,
                                 const Plan& plan);
Status applyVerifiedOutputsWithProjectAndWriter(const projectFS& fs, const snapshotMap& inputs, const snapshotMap& staged,
                                                const std::string& lockfile, const fileWriter& write, const Plan& plan);
Status verifyFinalWriteBoundary(const projectFS& fs, const snapshotMap& expected, const Plan& plan);
Error rollbackOwnedChanges(const projectFS& fs, const snapshotMap& prior, const snapshotMap& written, Error cause);

}  // namespace zolva::jsremediate
