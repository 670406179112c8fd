// Where an organization's skills live and how they are named: the public
// organizations' root group, a skill repository found by its path relative
// to the skills folder, the relative name of a repository, and the ages the
// listings print.
#pragma once

#include <string>

#include "base/context.h"
#include "base/result.h"
#include "base/timefmt.h"
#include "images/grouppath.h"
#include "platform/facade/groups.h"

namespace zolva::platform::facade {
class Clients;
}

namespace zolva::commands::skills {

inline constexpr char kNoEntitlement[] = "org has no skills entitlement; run `zolva skills entitlements create`";

// The root group named exactly `name`; "public org %q not found" when none.
Result<platform::facade::Group> publicOrgGroup(const Context& ctx, platform::facade::Clients& clients,
                                               const std::string& name);

// The repository at `path` below the organization's skills folder (its
// first entitlement's id).
Result<std::string> skillsRepoID(const Context& ctx, platform::facade::Clients& clients, const std::string& orgID,
                                 const std::string& path);
// The repository below `rootID` whose relative name is exactly `path`.
Result<std::string> skillsRepoIDUnder(const Context& ctx, platform::facade::Clients& clients,
                                      const std::string& rootID, const std::string& path);

// The folders between the source folder (`rootPath`, its names joined) and
// the repository, then the repository's name.
std::string skillRelName(const std::string& rootPath, const std::string& repoID, const std::string& repoName,
                         const ::zolva::images::NameMap& names);

// "just now", "3 minutes ago" ... "13 months ago"; a future time is "just now".
std::string humanizeTime(const Time& t, const Time& now = Now());

}  // namespace zolva::commands::skills
