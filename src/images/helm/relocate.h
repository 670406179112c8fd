// Relocation overrides: the values of a chart-lock's templates rewritten
// for another registry host, another organization, or both. Templates that
// name neither a registry nor a repository field are left out, so only the
// values that change remain.
#pragma once

#include <string>

#include "base/result.h"
#include "images/helm/chartlock.h"

namespace zolva::helm {

struct RelocateOpts {
  std::string registry;  // the new registry host
  std::string org;       // the new organization prefix

  // Whether the template is left out of the overrides; a template that
  // needs both parts fails unless both are set.
  Result<bool> skip(const TokenList& tokens, const std::string& repoName) const;
};

// The walk that renders each relocated template whole: literals kept, the
// registry and repository fields pointing at the new place, the tag and
// digest fields from the lock.
LockWalkFunc RelocateWalkFunc(RelocateOpts opts);

}  // namespace zolva::helm
