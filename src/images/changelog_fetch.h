// The changelog of an image's tag as the registry holds it: the tag's
// versions from Zolvane's tag history API, each version's configuration and
// SBOM packages, and the changes between neighbouring versions. No
// printing beyond the run's log; the caller hears each step's text.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "images/changelog/changelog.h"

namespace zolva::images {

// The `depth` newest versions of the tag `image` names (the default tag for
// a digest), newest first, each compared with the version before it; the
// oldest one fetched is only compared against. Versions that cannot be
// fetched are skipped with a warning. `progress` is told what the run does,
// from any of its threads.
Result<std::vector<changelog::Entry>> FetchChangelog(const Context& ctx, const std::string& image, int depth,
                                                     const std::string& platform,
                                                     const std::function<void(const std::string&)>& progress);

}  // namespace zolva::images
