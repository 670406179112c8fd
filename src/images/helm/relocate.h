// Relocation overrides: the values of a chart-lock's templates rewritten
// for another registry host, another organization, or both. Templates that
// name neither a registry nor a repository field are left out, so only the
// values that change remain.
#pragma once

#include <string>

#include "base/result.h"
#include "images/helm/chartlock.h"
#include "images/helm/readers.h"

namespace zolva::helm {

// The walk that renders each relocated template whole: literals kept, the
// registry and repository fields pointing at the new place, the tag and
// digest fields from the lock.
LockWalkFunc RelocateWalkFunc(RelocateOpts opts);

}  // namespace zolva::helm
