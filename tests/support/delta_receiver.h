// The receiving end of a workspace delta, done with real git, so tests can
// prove a delta rebuilds its checkout rather than only that it is well
// formed: the packs indexed, refs and HEAD set, the index rebuilt from the
// base plus the index records, deletions applied and the tree unpacked.
#pragma once

#include <string>

#include "base/result.h"

namespace zolva::testing {

// When the receiver removes the paths of the deleted list: the stream fixes
// no order, so a delta must rebuild the same checkout either way.
enum class Deletions { kBeforeTree, kAfterTree };

// Applies `stream` to `dir`, a clone whose HEAD and tree are at the base.
Status ApplyDelta(const std::string& stream, const std::string& dir, Deletions order = Deletions::kBeforeTree);

// What must match between a checkout and its rebuilt copy: HEAD, the
// branch and origin refs, the index, git's status and every file outside
// .git directories (with modes and link targets).
std::string CheckoutSnapshot(const std::string& dir);

}  // namespace zolva::testing
