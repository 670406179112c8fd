// zolva libraries packages: the catalogue's packages of an ecosystem, the
// versions of one, the counts per ecosystem, and the packages an active
// policy withheld (a pager in a terminal).
#include "commands/libraries/libraries_packages.h"

#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/sanitize.h"
#include "commands/families.h"
#include "commands/libraries/libraries.h"
#include "commands/libraries/libraries_policy.h"
#include "commands/options/libraries_packages.h"
#include "commands/options/libraries_policy.h"
#include "commands/reserved/reserved.h"
#include "frame/argrules.h"
#include "frame/table.h"
#include "frame/util.h"
#include "frame/zolverr.h"
#include "libraries/ecosystem_table/libraries_enums.h"
#include "platform/facade/libraries.h"
#include "primitives/uidp/uidp.h"

namespace zolva::commands::libraries {

namespace {

namespace v1enum = ::zolva::libraries::v1enum;
using BlockEvents = facade::CountedLibraryPage<facade::LibraryPolicyBlockEvent>;

std::string clean(const std::string& server) { return style::SanitizeStripNewlines(server); }

Status printPackages(libraryPolicyImpl& impl, const facade::CountedLibraryPage<facade::LibraryArtifact>& list) {
  Interactive& in = impl.in();
  if (in.OutputFormat == "json") return in.PrintProtoJSON(*list.Reply);
  if (list.Items.empty()) {
    in.Info("No packages found.\n");
    return OkStatus();
  }
  auto t = table::CreateStandardTable({"ID", "NAME", "ECOSYSTEM", "LATEST", "VERSIONS", "UPDATED"}, in.Out);
  for (const facade::LibraryArtifact& a : list.Items)
    t->Append({clean(a.ID), clean(a.Name), ecosystemName(a.Ecosystem), clean(a.LatestVersion),
               std::to_string(a.VersionCount), formatTimestamp(a.UpdatedAt)});
  t->Render();
  const int items = static_cast<int>(list.Items.size());
  if (items < list.TotalCount)
    in.Infof("\nShowing {} of {} packages. Narrow with --query or raise --limit to see more.\n", items,
             list.TotalCount);
  return OkStatus();
}

std::string sourceTypeDisplay(int type) {
  switch (type) {
    case v1enum::kSourceTypeInternal: return "internal";
    case v1enum::kSourceTypeInternalRemediated: return "remediated";
    case v1enum::kSourceTypeUpstreamRegistry: return "upstream";
    default: return "unknown";
  }
}

std::string malwareCell(const facade::LibraryArtifactVersion& v) {
  if (!v.MalwareScanned) return "-";
  return v.MalwareMalicious ? "malicious" : "clean";
}

Status printPackageVersions(libraryPolicyImpl& impl,
                            const facade::CountedLibraryPage<facade::LibraryArtifactVersion>& list) {
  Interactive& in = impl.in();
  if (in.OutputFormat == "json") return in.PrintProtoJSON(*list.Reply);
  if (list.Items.empty()) {
    in.Info("No versions found.\n");
    return OkStatus();
  }
  auto t = table::CreateStandardTable({"VERSION", "SOURCE", "MALWARE", "PUBLISHED", "UPSTREAM", "UPDATED"}, in.Out);
  for (const facade::LibraryArtifactVersion& v : list.Items)
    t->Append({clean(v.Version), sourceTypeDisplay(v.SourceType), malwareCell(v), formatTimestamp(v.CreatedAt),
               formatTimestamp(v.UpstreamPublishedDate), formatTimestamp(v.UpdatedAt)});
  t->Render();
  return OkStatus();
}

Status printPackageCounts(libraryPolicyImpl& impl, const facade::CountedLibraryPage<facade::LibraryArtifactCount>& resp) {
  Interactive& in = impl.in();
  if (in.OutputFormat == "json") return in.PrintProtoJSON(*resp.Reply);
  if (resp.Items.empty()) {
    in.Info("No packages found.\n");
    return OkStatus();
  }
  auto t = table::CreateStandardTable({"ECOSYSTEM", "PACKAGES"}, in.Out);
  for (const auto& c : resp.Items) t->Append({ecosystemName(c.Ecosystem), std::to_string(c.TotalArtifacts)});
  t->Render();
  return OkStatus();
}

void renderBlockEventsTable(libraryPolicyImpl& impl, const std::vector<facade::LibraryPolicyBlockEvent>& events) {
  auto t = table::CreateStandardTable({"PACKAGE", "VERSION", "REASON", "ATTEMPTED", "UNBLOCKS", "COUNT"},
                                      impl.in().Out);
  for (const facade::LibraryPolicyBlockEvent& e : events) t->Append(blockEventToRow(e));
  t->Render();
}

Status printBlockEvents(libraryPolicyImpl& impl, const BlockEvents& list) {
  Interactive& in = impl.in();
  if (in.OutputFormat == "json") return in.PrintProtoJSON(*list.Reply);
  if (list.Items.empty()) {
    in.Info("No blocked packages found.\n");
    return OkStatus();
  }
  renderBlockEventsTable(impl, list.Items);
  const int items = static_cast<int>(list.Items.size());
  if (items < list.TotalCount)
    in.Infof("\nShowing {} of {} blocked packages. Narrow with --package or --ecosystem, or raise --limit to see "
             "more.\n",
             items, list.TotalCount);
  return OkStatus();
}

Result<BlockEvents> blockEventsPage(libraryPolicyImpl& impl, const Context& ctx,
                                    facade::LibraryPolicyBlockEventListOptions filter, const std::string& token,
                                    int pageSize) {
  filter.PageToken = token;
  filter.PageSize = pageSize;
  auto page = facade::LibraryPolicyBlockEventsPage(impl.api(), ctx, filter);
  if (!page.ok()) return zolverr::Proto(page.error());
  return page;
}

// A page at a time with a question between pages; a service that hands back
// a token it gave before is refused rather than shown the same page again.
Status pageBlockEvents(libraryPolicyImpl& impl, const Context& ctx,
                       const facade::LibraryPolicyBlockEventListOptions& filter, int limit) {
  Interactive& in = impl.in();
  std::string token;
  std::vector<std::string> seen;
  int64_t shown = 0;
  while (true) {
    ZOLVA_ASSIGN_OR_RETURN(BlockEvents page, blockEventsPage(impl, ctx, filter, token, limit));
    if (page.Items.empty()) break;
    renderBlockEventsTable(impl, page.Items);
    if (page.NextPageToken.empty()) return OkStatus();
    if (std::find(seen.begin(), seen.end(), page.NextPageToken) != seen.end())
      return Errorf("listing block events: the service repeated the page token {}", page.NextPageToken);
    seen.push_back(page.NextPageToken);
    shown += static_cast<int64_t>(page.Items.size());
    ZOLVA_ASSIGN_OR_RETURN(bool more,
                           in.ConfirmationPromptCustom(fmt::format("\nShowing {} of {} blocked packages.", shown,
                                                                   page.TotalCount),
                                                       "Next page?", "y", 3));
    if (!more) return OkStatus();
    token = page.NextPageToken;
  }
  if (shown == 0) in.Info("No blocked packages found.\n");
  return OkStatus();
}

std::unique_ptr<cli::Command> listCommand(const std::shared_ptr<libraryPolicyImpl>& impl) {
  auto o = std::make_shared<options::LibraryPackagesListOption>();
  auto cmd = policySubcommand(reserved::List, {"--ecosystem ECOSYSTEM", "[--query QUERY]", policyOutputFragment()},
                              "List Libraries packages.");
  cmd->long_help =
      "List the packages of the Zolvane Libraries catalog for an ecosystem, optionally filtered by a search query.";
  cmd->args = argrules::NoArgs;
  cmd->run = [impl, o](cli::Command& c, const cli::Args&) -> Status {
    const Context& ctx = c.GetContext();
    impl->in().LoadZolvaneClientsOrDie(ctx);
    ZOLVA_ASSIGN_OR_RETURN(int ecosystem, parseEcosystem(o->Ecosystem));
    facade::LibraryArtifactQuery filter;
    filter.Ecosystem = ecosystem;
    filter.Query = o->Query;
    filter.Remediated = o->Remediated;
    filter.IncludeUpstream = o->Upstream;
    auto list = facade::ListLibraryArtifactsUpTo(impl->api(), ctx, filter, o->Limit);
    if (!list.ok()) return zolverr::Proto(list.error());
    return printPackages(*impl, *list);
  };
  o->AddFlags(*cmd);
  return cmd;
}

std::unique_ptr<cli::Command> versionsCommand(const std::shared_ptr<libraryPolicyImpl>& impl) {
  auto upstream = std::make_shared<bool>(false);
  auto cmd = policySubcommand(reserved::Versions, {"PACKAGE_ID", policyOutputFragment()},
                              "List the versions of a Libraries package.");
  cmd->long_help =
      "List all versions of one Libraries package, identified by the id that \"zolva libraries packages list\" "
      "returns.";
  cmd->args = argrules::ExactArgs(1);
  cmd->run = [impl, upstream](cli::Command& c, const cli::Args& args) -> Status {
    const Context& ctx = c.GetContext();
    impl->in().LoadZolvaneClientsOrDie(ctx);
    auto list = facade::ListLibraryArtifactVersions(impl->api(), ctx, args[0], *upstream);
    if (!list.ok()) return zolverr::Proto(list.error());
    return printPackageVersions(*impl, *list);
  };
  cmd->LocalFlags().BoolVar(upstream.get(), "upstream", "", false,
                            "Also include upstream-registry versions. By default only Zolvane-built versions are "
                            "listed.");
  return cmd;
}

std::unique_ptr<cli::Command> countCommand(const std::shared_ptr<libraryPolicyImpl>& impl) {
  auto o = std::make_shared<options::LibraryPackagesCountOption>();
  auto cmd = policySubcommand(reserved::NewUsage("count"), {policyOutputFragment()},
                              "Count Libraries packages per ecosystem.");
  cmd->long_help =
      "Report the total number of packages available in the Zolvane Libraries catalog, optionally scoped to a "
      "single ecosystem.";
  cmd->args = argrules::NoArgs;
  cmd->run = [impl, o](cli::Command& c, const cli::Args&) -> Status {
    const Context& ctx = c.GetContext();
    impl->in().LoadZolvaneClientsOrDie(ctx);
    ZOLVA_ASSIGN_OR_RETURN(int ecosystem, parseEcosystem(o->Ecosystem));
    auto counts = facade::CountLibraryArtifacts(impl->api(), ctx, ecosystem);
    if (!counts.ok()) return zolverr::Proto(counts.error());
    return printPackageCounts(*impl, *counts);
  };
  o->AddFlags(*cmd);
  return cmd;
}

std::unique_ptr<cli::Command> blockedCommand(const std::shared_ptr<libraryPolicyImpl>& impl) {
  auto o = std::make_shared<options::LibraryPackagesBlockedOption>();
  auto cmd = policySubcommand(reserved::NewUsage("blocked"),
                              {o->Group.Use(), "[--ecosystem ECOSYSTEM]", "[--package NAME]", "[--mode ENFORCE|PREVIEW]",
                               "[--limit N]", policyOutputFragment()},
                              "List blocked Libraries packages.");
  cmd->long_help =
      "List the packages that an active Libraries policy withheld from your organization. By default it shows "
      "ENFORCE-mode events from the last 30 days.";
  cmd->args = argrules::NoArgs;
  cmd->run = [impl, o](cli::Command& c, const cli::Args&) -> Status {
    int ecosystem = v1enum::kEcosystemUnknown;
    int mode = v1enum::kBindingModeEnforced;
    ZOLVA_ASSIGN_OR_RETURN(facade::Group org, impl->preamble(c, o->Group, [&]() -> Status {
      ZOLVA_ASSIGN_OR_RETURN(ecosystem, parseEcosystem(o->Ecosystem));
      if (!o->Mode.empty()) {
        ZOLVA_ASSIGN_OR_RETURN(mode, parseBindingMode(o->Mode));
      }
      return OkStatus();
    }));
    const Context& ctx = c.GetContext();
    facade::LibraryPolicyBlockEventListOptions filter;
    filter.ParentID = std::string(uidp::Root(org.ID));
    filter.Ecosystem = static_cast<facade::libv1::Ecosystem>(ecosystem);
    filter.PackageName = o->Package;
    filter.Mode = static_cast<facade::libv1::LibraryPolicyBindingMode>(mode);
    if (impl->in().OutputFormat != "json" && util::IsTTY()) return pageBlockEvents(*impl, ctx, filter, o->Limit);
    auto list = facade::ListLibraryPolicyBlockEventsUpTo(impl->api(), ctx, filter, o->Limit);
    if (!list.ok()) return zolverr::Proto(list.error());
    return printBlockEvents(*impl, *list);
  };
  o->AddFlags(*cmd);
  return cmd;
}

}  // namespace

std::unique_ptr<cli::Command> LibraryPackages() {
  auto impl = std::make_shared<libraryPolicyImpl>();
  auto cmd = GroupNode(reserved::Packages, "Inspect Libraries packages.");
  cmd->long_help =
      "Browse the Zolvane Libraries package catalog across language ecosystems: list packages, their versions and "
      "the package counts per ecosystem, and report the packages that an active Libraries policy withheld.";
  installLibraryPolicyHook(*cmd, impl);
  cmd->AddCommand(listCommand(impl));
  cmd->AddCommand(versionsCommand(impl));
  cmd->AddCommand(countCommand(impl));
  cmd->AddCommand(blockedCommand(impl));
  cmd->AddCommand(LibraryPackagesMalware(impl));
  return cmd;
}

}  // namespace zolva::commands::libraries
