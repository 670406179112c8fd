/*
 * Turns organization names and skill paths into platform records, and ages into short text. A
 * skill lookup narrows in stages: skillsRepoID takes its root from the first entitlement, then
 * skillsRepoIDUnder lists repositories by last path segment and keeps the one whose skillRelName
 * equals the whole path. Group names fetched on the way sit in a map local to the call, so nothing
 * is kept between lookups. Errors from the listing calls go through zolverr::Proto, while an empty
 * listing gets a message of its own.
 */
#include "commands/skills/skills_lookups.h"

#include <chrono>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "base/gotext.h"
#include "frame/zolverr.h"
#include "platform/facade/facade.h"
#include "platform/facade/skills.h"

namespace zolva::commands::skills {

namespace facade = platform::facade;

namespace {

// A non-owning view of the facade's group operations for the name walks.
std::shared_ptr<facade::GroupsClient> groupsOf(facade::Clients& clients) {
  // The deleter does nothing because the caller still owns `clients`, which must therefore outlive
  // the returned pointer.
  return facade::FacadeGroups(std::shared_ptr<facade::Clients>(&clients, [](facade::Clients*) {}));
}

// "tools/lint/" gives "lint". The loop stops at one character so that "/" survives, and an empty
// path gives ".".
std::string baseName(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty()) return ".";
  if (path == "/") return "/";
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string plural(int64_t n, const char* unit) {
  if (n == 1) return fmt::format("1 {} ago", unit);
  return fmt::format("{} {}s ago", n, unit);
}

}  // namespace

Result<facade::Group> publicOrgGroup(const Context& ctx, facade::Clients& clients, const std::string& name) {
  facade::GroupListOptions o;
  o.UIDP.emplace().InRoot = true;
  o.Name = name;
  Result<std::vector<facade::Group>> groups = clients.ListGroups(ctx, &o);
  if (!groups.ok()) return zolverr::Proto(groups.error());
  if (groups->empty()) return Errorf("public org {} not found", gotext::Quote(name));
  return groups->front();
}

Result<std::string> skillsRepoID(const Context& ctx, facade::Clients& clients, const std::string& orgID,
                                 const std::string& path) {
  Result<std::vector<facade::SkillEntitlement>> entitlements = facade::ListSkillEntitlements(ctx, clients, orgID);
  if (!entitlements.ok()) return zolverr::Proto(entitlements.error());
  if (entitlements->empty()) return NewError(kNoEntitlement);
  return skillsRepoIDUnder(ctx, clients, entitlements->front().ID, path);
}

Result<std::string> skillsRepoIDUnder(const Context& ctx, facade::Clients& clients, const std::string& rootID,
                                      const std::string& path) {
  auto notFound = [&]() { return Errorf("skill {} not found for org", gotext::Quote(path)); };
  facade::RepoListOptions o;
  o.UIDP.emplace().DescendantsOf = rootID;
  // The name filter only narrows the list: "ci/lint" and "tools/lint" share the name "lint", so
  // the loop below compares whole relative paths.
  o.Name = baseName(path);
  Result<std::vector<facade::Repo>> repos = clients.ListRepos(ctx, &o);
  if (!repos.ok()) return zolverr::Proto(repos.error());
  if (repos->empty()) return notFound();
  std::shared_ptr<facade::GroupsClient> groups = groupsOf(clients);
  ::zolva::images::NameMap names;
  ZOLVA_RETURN_IF_ERROR(::zolva::images::fetchAncestorNames(ctx, *groups, rootID, names));
  std::string rootPath = ::zolva::images::resolveGroupPath(rootID, names);
  for (const facade::Repo& repo : *repos) {
    ZOLVA_RETURN_IF_ERROR(
        ::zolva::images::fetchAncestorNames(ctx, *groups, ::zolva::images::ParentID(repo.ID), names));
    if (skillRelName(rootPath, repo.ID, repo.Name, names) == path) return repo.ID;
  }
  return notFound();
}

// `names` must already hold the ancestors of the repository. With root path "acme/skills", a
// repository "lint" in "acme/skills/tools" gives "tools/lint"; one directly in the root gives just
// "lint".
std::string skillRelName(const std::string& rootPath, const std::string& repoID, const std::string& repoName,
                         const ::zolva::images::NameMap& names) {
  std::string folder = ::zolva::images::resolveGroupPath(::zolva::images::ParentID(repoID), names);
  if (folder.compare(0, rootPath.size(), rootPath) == 0) folder.erase(0, rootPath.size());
  if (!folder.empty() && folder.front() == '/') folder.erase(0, 1);
  return folder.empty() ? repoName : folder + "/" + repoName;
}

std::string humanizeTime(const Time& t, const Time& now) {
  auto d = now.UTC() - t.UTC();
  if (d < std::chrono::seconds(60)) return "just now";
  int64_t minutes = std::chrono::duration_cast<std::chrono::minutes>(d).count();
  if (minutes < 60) return plural(minutes, "minute");
  int64_t hours = std::chrono::duration_cast<std::chrono::hours>(d).count();
  if (hours < 24) return plural(hours, "hour");
  // Integer division rounds down: 13 days are 312 hours, and 312 / 168 prints "1 week ago". Months
  // count as 30 days, or 720 hours.
  if (hours < 24 * 7) return plural(hours / 24, "day");
  if (hours < 24 * 30) return plural(hours / 168, "week");
  return plural(hours / 720, "month");
}

}  // namespace zolva::commands::skills
