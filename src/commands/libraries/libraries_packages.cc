// zolva libraries packages: the catalogue's packages of an ecosystem, the
// versions of one, the counts per ecosystem, and the packages an active
// policy withheld (a pager in a terminal).
#include "commands/libraries/libraries_packages.h"

#include <string>
#include <vector>

#include <fmt/format.h>

#include "commands/families.h"
#include "commands/libraries/libraries.h"
#include "commands/libraries/libraries_policy.h"
#include "commands/options/libraries_packages.h"
#include "commands/options/libraries_policy.h"
#include "commands/reserved/reserved.h"
#include "frame/argrules.h"
#include "frame/sanitize.h"
#include "frame/table.h"
#include "frame/util.h"
#include "frame/zolverr.h"
#include "platform/libraries/paging_v1.h"
#include "sdk/uidp/uidp.h"
#include "zolvane/platform/libraries/v1/malware.libraries.platform.pb.h"

namespace zolva::commands::libraries {

namespace {

using platform::librariesv1::ListArtifactsUpTo;
using platform::librariesv1::ListBlockEventsUpTo;

std::string clean(const std::string& server) { return style::SanitizeStripNewlines(server); }

const google::protobuf::Timestamp* timeIf(bool has, const google::protobuf::Timestamp& t) { return has ? &t : nullptr; }

Status printPackages(libraryPolicyImpl& impl, const lib::ArtifactList& list) {
  Interactive& in = impl.in();
  if (in.OutputFormat == "json") return in.PrintProtoJSON(list);
  if (list.items().empty()) {
    in.Info("No packages found.\n");
    return OkStatus();
  }
  auto t = table::CreateStandardTable({"ID", "NAME", "ECOSYSTEM", "LATEST", "VERSIONS", "UPDATED"}, *in.Out);
  for (const lib::Artifact& a : list.items())
    t->Append({clean(a.id()), clean(a.name()), ecosystemName(a.ecosystem()), clean(a.latest_version()),
               std::to_string(a.version_count()), formatTimestamp(timeIf(a.has_updated_at(), a.updated_at()))});
  t->Render();
  if (list.items_size() < list.total_artifacts())
    in.Infof("\nShowing {} of {} packages. Narrow with --query or raise --limit to see more.\n", list.items_size(),
             list.total_artifacts());
  return OkStatus();
}

std::string sourceTypeDisplay(int type) {
  switch (type) {
    case lib::SOURCE_TYPE_INTERNAL: return "internal";
    case lib::SOURCE_TYPE_INTERNAL_REMEDIATED: return "remediated";
    case lib::SOURCE_TYPE_UPSTREAM_REGISTRY: return "upstream";
    default: return "unknown";
  }
}

std::string malwareCell(const lib::ArtifactVersion& v) {
  if (!v.malware_scanned()) return "-";
  return v.malware_malicious() ? "malicious" : "clean";
}

Status printPackageVersions(libraryPolicyImpl& impl, const lib::ArtifactVersionList& list) {
  Interactive& in = impl.in();
  if (in.OutputFormat == "json") return in.PrintProtoJSON(list);
  if (list.items().empty()) {
    in.Info("No versions found.\n");
    return OkStatus();
  }
  auto t = table::CreateStandardTable({"VERSION", "SOURCE", "MALWARE", "PUBLISHED", "UPSTREAM", "UPDATED"}, *in.Out);
  for (const lib::ArtifactVersion& v : list.items())
    t->Append({clean(v.version()), sourceTypeDisplay(v.source_type()), malwareCell(v),
               formatTimestamp(timeIf(v.has_created_at(), v.created_at())),
               formatTimestamp(timeIf(v.has_upstream_published_date(), v.upstream_published_date())),
               formatTimestamp(timeIf(v.has_updated_at(), v.updated_at()))});
  t->Render();
  return OkStatus();
}

Status printPackageCounts(libraryPolicyImpl& impl, const lib::GetArtifactCountResponse& resp) {
  Interactive& in = impl.in();
  if (in.OutputFormat == "json") return in.PrintProtoJSON(resp);
  if (resp.counts().empty()) {
    in.Info("No packages found.\n");
    return OkStatus();
  }
  auto t = table::CreateStandardTable({"ECOSYSTEM", "PACKAGES"}, *in.Out);
  for (const auto& c : resp.counts()) t->Append({ecosystemName(c.ecosystem()), std::to_string(c.total_artifacts())});
  t->Render();
  return OkStatus();
}

void renderBlockEventsTable(libraryPolicyImpl& impl,
                            const google::protobuf::RepeatedPtrField<lib::LibraryPolicyBlockEvent>& events) {
  auto t = table::CreateStandardTable({"PACKAGE", "VERSION", "REASON", "ATTEMPTED", "UNBLOCKS", "COUNT"},
                                      *impl.in().Out);
  for (const lib::LibraryPolicyBlockEvent& e : events) t->Append(blockEventToRow(e));
  t->Render();
}

Status printBlockEvents(libraryPolicyImpl& impl, const lib::LibraryPolicyBlockEventList& list) {
  Interactive& in = impl.in();
  if (in.OutputFormat == "json") return in.PrintProtoJSON(list);
  if (list.items().empty()) {
    in.Info("No blocked packages found.\n");
    return OkStatus();
  }
  renderBlockEventsTable(impl, list.items());
  if (list.items_size() < list.total_count())
    in.Infof("\nShowing {} of {} blocked packages. Narrow with --package or --ecosystem, or raise --limit to see "
             "more.\n",
             list.items_size(), list.total_count());
  return OkStatus();
}

Result<lib::LibraryPolicyBlockEventList> blockEventsPage(libraryPolicyImpl& impl, const Context& ctx,
                                                         lib::LibraryPolicyBlockEventFilter filter,
                                                         const std::string& token, int pageSize) {
  filter.set_page_token(token);
  filter.set_page_size(pageSize);
  auto page = impl.call<lib::LibraryPolicyBlockEvents>(ctx, impl.api().LibraryPolicyBlockEvents(), "ListBlockEvents",
                                                       &lib::LibraryPolicyBlockEvents::StubInterface::ListBlockEvents,
                                                       filter);
  if (!page.ok()) return zolverr::Proto(page.error());
  return page;
}

// A page at a time with a question between pages; a service that hands back
// a token it gave before is refused rather than shown the same page again.
Status pageBlockEvents(libraryPolicyImpl& impl, const Context& ctx, const lib::LibraryPolicyBlockEventFilter& filter,
                       int limit) {
  Interactive& in = impl.in();
  std::string token;
  std::vector<std::string> seen;
  int64_t shown = 0;
  while (true) {
    ZOLVA_ASSIGN_OR_RETURN(lib::LibraryPolicyBlockEventList page, blockEventsPage(impl, ctx, filter, token, limit));
    if (page.items().empty()) break;
    renderBlockEventsTable(impl, page.items());
    if (page.next_page_token().empty()) return OkStatus();
    if (std::find(seen.begin(), seen.end(), page.next_page_token()) != seen.end())
      return Errorf("listing block events: the service repeated the page token {}", page.next_page_token());
    seen.push_back(page.next_page_token());
    shown += page.items_size();
    ZOLVA_ASSIGN_OR_RETURN(bool more,
                           in.ConfirmationPromptCustom(fmt::format("\nShowing {} of {} blocked packages.", shown,
                                                                   page.total_count()),
                                                       "Next page?", "y", 3));
    if (!more) return OkStatus();
    token = page.next_page_token();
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
    ZOLVA_ASSIGN_OR_RETURN(lib::Ecosystem ecosystem, parseEcosystem(o->Ecosystem));
    lib::ArtifactFilter filter;
    filter.add_ecosystems(ecosystem);
    filter.set_query(o->Query);
    filter.set_remediated(o->Remediated);
    filter.set_include_upstream(o->Upstream);
    auto list = ListArtifactsUpTo(ctx, impl->api().Artifacts(), filter, o->Limit,
                                  impl->in().Clients->V1().Connection());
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
    lib::ArtifactVersionFilter filter;
    filter.set_id(args[0]);
    filter.set_include_upstream(*upstream);
    auto list = impl->call<lib::Artifacts>(ctx, impl->api().Artifacts(), "ListVersions",
                                           &lib::Artifacts::StubInterface::ListVersions, filter);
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
    ZOLVA_ASSIGN_OR_RETURN(lib::Ecosystem ecosystem, parseEcosystem(o->Ecosystem));
    lib::GetArtifactCountRequest req;
    req.add_ecosystems(ecosystem);
    auto counts = impl->call<lib::Artifacts>(ctx, impl->api().Artifacts(), "GetArtifactCount",
                                             &lib::Artifacts::StubInterface::GetArtifactCount, req);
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
    lib::Ecosystem ecosystem = lib::UNKNOWN;
    lib::LibraryPolicyBindingMode mode = lib::LIBRARY_POLICY_BINDING_MODE_ENFORCED;
    ZOLVA_ASSIGN_OR_RETURN(platform::facade::Group org, impl->preamble(c, o->Group, [&]() -> Status {
      ZOLVA_ASSIGN_OR_RETURN(ecosystem, parseEcosystem(o->Ecosystem));
      if (!o->Mode.empty()) {
        ZOLVA_ASSIGN_OR_RETURN(mode, parseBindingMode(o->Mode));
      }
      return OkStatus();
    }));
    const Context& ctx = c.GetContext();
    lib::LibraryPolicyBlockEventFilter filter;
    filter.set_parent_id(std::string(uidp::Root(org.ID)));
    filter.set_ecosystem(ecosystem);
    filter.set_package_name(o->Package);
    filter.set_mode(mode);
    if (impl->in().OutputFormat != "json" && util::IsTTY()) return pageBlockEvents(*impl, ctx, filter, o->Limit);
    auto list = ListBlockEventsUpTo(ctx, impl->api().LibraryPolicyBlockEvents(), filter, o->Limit,
                                    impl->in().Clients->V1().Connection());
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
