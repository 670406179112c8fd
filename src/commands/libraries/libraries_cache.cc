// zolva libraries cache: the organization's resolution cache, which records
// the tier each package version was served from. zap retires recorded
// resolutions (with confirmation, or a dry run); status, list, opt-out and
// opt-in look at it and switch it off and on.
#include <memory>
#include <string>

#include <fmt/format.h>

#include "base/gotext.h"
#include "commands/families.h"
#include "commands/libraries/libraries.h"
#include "commands/libraries/libraries_policy.h"
#include "commands/libraries/libraries_policy_impl.h"
#include "commands/options/libraries_cache.h"
#include "commands/reserved/reserved.h"
#include "frame/argrules.h"
#include "cmdkit/group_picker.h"
#include "base/sanitize.h"
#include "frame/table.h"
#include "frame/zolverr.h"
#include "libraries/ecosystem_table/libraries_enums.h"
#include "platform/connection/identity.h"
#include "platform/facade/libraries.h"

namespace zolva::commands::libraries {

namespace {

namespace v1enum = ::zolva::libraries::v1enum;

constexpr char kWhichOrg[] = "Which organization's resolution cache?";

std::string clean(const std::string& server) { return style::SanitizeStripNewlines(server); }

// Only --parent names the organization here: these commands' --group is a
// Maven group prefix.
void completeParentOnly(cli::Command& cmd, options::GroupOption& group) {
  if (!cmd.Flags().Changed("parent")) group.Parent = options::DefaultGroupSource()();
}

Result<std::string> resolvePrefix(const std::string& group, const std::string& scope) {
  if (!group.empty() && !scope.empty()) return NewError("--group and --scope are mutually exclusive");
  return group.empty() ? scope : group;
}

Result<int> parseCacheTier(const std::string& text) {
  if (text.empty()) return v1enum::kTierUnspecified;
  if (text == "ZOLVANE" || text == "zolvane") return v1enum::kTierZolvane;
  if (text == "UPSTREAM" || text == "upstream") return v1enum::kTierUpstream;
  return Errorf("invalid tier {}: must be ZOLVANE or UPSTREAM", gotext::Quote(text));
}

std::string tierDisplay(int tier) {
  if (tier == v1enum::kTierZolvane) return "zolvane";
  if (tier == v1enum::kTierUpstream) return "upstream";
  return "unknown";
}

struct cacheScope {
  int ecosystem = v1enum::kEcosystemUnknown;
  std::string prefix;
};

// The start of zap and list: clients loaded, the parent from default.group
// alone, then the ecosystem and the prefix (refusals before any lookup).
Result<cacheScope> startScoped(libraryPolicyImpl& impl, cli::Command& c, options::GroupOption& parent,
                               const std::string& ecosystem, const std::string& group, const std::string& scope) {
  impl.in().LoadZolvaneClientsOrDie(c.GetContext());
  completeParentOnly(c, parent);
  cacheScope out;
  ZOLVA_ASSIGN_OR_RETURN(out.ecosystem, parseEcosystem(ecosystem));
  ZOLVA_ASSIGN_OR_RETURN(out.prefix, resolvePrefix(group, scope));
  return out;
}

Result<bool> confirmZap(libraryPolicyImpl& impl, const std::string& orgName, int ecosystem,
                        const std::string& prefix, const options::LibraryCacheZapOption& o) {
  std::string scope;
  bool defaultYes = true;
  if (!o.Package.empty() && !o.Version.empty()) scope = fmt::format("entries for package {} version {}", o.Package, o.Version);
  else if (!o.Package.empty()) scope = "entries for package " + o.Package;
  else if (!prefix.empty()) scope = "entries under prefix " + prefix;
  else if (ecosystem != v1enum::kEcosystemUnknown) scope = fmt::format("ALL {} entries", ecosystemName(ecosystem));
  else {
    scope = "ALL entries across every ecosystem";
    defaultYes = false;
  }
  if (!o.Registry.empty()) scope += " in registry " + o.Registry;
  const std::string message = fmt::format(
      "Will retire {} of organization {}'s resolution cache.\nZapped coordinates re-resolve on their next fetch, "
      "which can change artifact\nhashes: clients holding lockfiles must regenerate them. Use --dry-run to\npreview "
      "how many entries this would retire.",
      scope, gotext::Quote(orgName));
  return impl.in().ConfirmationPromptCustom(message, "Do you want to continue?", defaultYes ? "y" : "n", 3);
}

Status printZapSummary(libraryPolicyImpl& impl, const facade::ResolutionCacheZapSummary& s) {
  Interactive& in = impl.in();
  if (in.OutputFormat == "json") return in.PrintProtoJSON(*s.Reply);
  auto t = table::CreateStandardTable({"ECOSYSTEM", "GENERATION", "RETIRED"}, in.Out);
  int64_t retired = 0;
  for (const auto& r : s.Results) {
    t->Append({ecosystemName(r.Ecosystem), std::to_string(r.Generation), std::to_string(r.RetiredCount)});
    retired += r.RetiredCount;
  }
  t->Render();
  if (s.DryRun)
    in.Infof("\nDry run: {} entries would be retired. Re-run without --dry-run to zap.\n", retired);
  else if (s.Replayed)
    in.Info("\nThis zap had already run (idempotency-key replay); no additional entries were retired.\n");
  else
    in.Infof("\nRetired {} entries. Zapped coordinates re-resolve on their next fetch, which can change artifact "
             "hashes: regenerate lockfiles to pick them up.\n",
             retired);
  return OkStatus();
}

void renderCacheWatermarks(libraryPolicyImpl& impl, const std::vector<facade::ResolutionCacheWatermark>& marks) {
  auto t = table::CreateStandardTable({"ECOSYSTEM", "GENERATION", "ZAPS", "OPTED OUT", "LAST ZAP"}, impl.in().Out);
  for (const auto& w : marks)
    t->Append({ecosystemName(w.Ecosystem), std::to_string(w.Generation), std::to_string(w.ZapCount),
               w.OptedOut ? "true" : "false", formatTimestamp(w.LastZappedAt)});
  t->Render();
}

Status printCacheStatus(libraryPolicyImpl& impl, const facade::ResolutionCacheState& status) {
  Interactive& in = impl.in();
  if (in.OutputFormat == "json") return in.PrintProtoJSON(*status.Reply);
  if (status.Watermarks.empty()) {
    in.Info("No resolution cache state: no ecosystem has been zapped or opted out.\n");
    return OkStatus();
  }
  renderCacheWatermarks(impl, status.Watermarks);
  return OkStatus();
}

// The watermarks an opt-out answered with; JSON as a cache status of them.
Status printCacheWatermarks(libraryPolicyImpl& impl, const facade::ResolutionCacheState& state) {
  if (impl.in().OutputFormat == "json") return impl.in().PrintProtoJSON(*state.Reply);
  renderCacheWatermarks(impl, state.Watermarks);
  return OkStatus();
}

Status printCacheEntries(libraryPolicyImpl& impl, const facade::CountedLibraryPage<facade::ResolutionCacheEntry>& list) {
  Interactive& in = impl.in();
  if (in.OutputFormat == "json") return in.PrintProtoJSON(*list.Reply);
  if (list.Items.empty()) {
    in.Info("No resolution cache entries found.\n");
    return OkStatus();
  }
  auto t = table::CreateStandardTable({"ECOSYSTEM", "PACKAGE", "VERSION", "TIER", "LIVE", "OBSERVED"}, in.Out);
  for (const auto& e : list.Items)
    t->Append({ecosystemName(e.Ecosystem), clean(e.PackageName), clean(e.Version), tierDisplay(e.Tier),
               e.Live ? "true" : "false", formatTimestamp(e.ObservedAt)});
  t->Render();
  const int items = static_cast<int>(list.Items.size());
  if (items < list.TotalCount)
    in.Infof("\nShowing {} of {} entries. Narrow with --package or --ecosystem, or raise --limit to see more.\n",
             items, list.TotalCount);
  return OkStatus();
}

Result<facade::Group> chooseOrg(libraryPolicyImpl& impl, cli::Command& c, const std::string& question,
                                          const std::string& parent) {
  return impl.in().Group().ValidateOrSelect(c.GetContext(), question, parent);
}

std::unique_ptr<cli::Command> zapCommand(const std::shared_ptr<libraryPolicyImpl>& impl) {
  auto o = std::make_shared<options::LibraryCacheZapOption>();
  auto cmd = policySubcommand(reserved::Zap,
                              {"[--ecosystem ECOSYSTEM]", "[--group G | --scope S | --package P [--version V]]",
                               "[--registry R]", "[--dry-run]", "[--yes]", "[--parent ORG]"},
                              "Zap resolution cache entries.");
  cmd->long_help =
      "Retire recorded resolutions so that the next fetch re-resolves to the current best tier. Zap a Maven group "
      "prefix (--group), an npm scope prefix (--scope), one package (--package), one version (--package with "
      "--version), one ecosystem (--ecosystem) or the whole organization. Zapping changes artifact hashes: use "
      "--dry-run first to see how many entries would be retired. A real zap asks for confirmation unless --yes is "
      "given.";
  cmd->args = argrules::NoArgs;
  cmd->run = [impl, o](cli::Command& c, const cli::Args&) -> Status {
    const Context& ctx = c.GetContext();
    ZOLVA_ASSIGN_OR_RETURN(cacheScope scope, startScoped(*impl, c, o->Parent, o->Ecosystem, o->Group, o->Scope));
    const int ecosystem = scope.ecosystem;
    const std::string& prefix = scope.prefix;
    ZOLVA_ASSIGN_OR_RETURN(facade::Group org, chooseOrg(*impl, c, kWhichOrg, o->Parent.Parent));
    if (!o->DryRun) {
      impl->in().SetAssumeYes(o->AssumeYes);
      ZOLVA_ASSIGN_OR_RETURN(bool proceed, confirmZap(*impl, org.Name, ecosystem, prefix, *o));
      if (!proceed) return zolverr::Exit(0);
    }
    facade::ResolutionCacheZap req;
    req.ParentID = org.ID;
    req.Ecosystem = ecosystem;
    req.PackagePrefix = prefix;
    req.PackageName = o->Package;
    req.Version = o->Version;
    req.Registry = o->Registry;
    req.DryRun = o->DryRun;
    // A retried real zap must not retire twice; a dry run changes nothing.
    if (!o->DryRun) req.IdempotencyKey = platform::connection::NewUUID();
    auto summary = facade::ZapResolutionCache(impl->api(), ctx, req);
    if (!summary.ok()) return zolverr::Proto(summary.error());
    return printZapSummary(*impl, *summary);
  };
  o->AddFlags(*cmd);
  return cmd;
}

std::unique_ptr<cli::Command> statusCommand(const std::shared_ptr<libraryPolicyImpl>& impl) {
  auto o = std::make_shared<options::LibraryCacheStatusOption>();
  auto cmd = policySubcommand(reserved::Status, {"[--parent ORG]", policyOutputFragment()},
                              "Show resolution cache status.");
  cmd->long_help =
      "Show the resolution cache state per ecosystem: the zap generation, the number of zaps, whether the "
      "organization opted out, and the last zap. Ecosystems never zapped or opted out are in the default state "
      "and are not listed.";
  cmd->args = argrules::NoArgs;
  cmd->run = [impl, o](cli::Command& c, const cli::Args&) -> Status {
    const Context& ctx = c.GetContext();
    impl->in().LoadZolvaneClientsOrDie(ctx);
    o->Parent.Complete(c);
    ZOLVA_ASSIGN_OR_RETURN(facade::Group org, chooseOrg(*impl, c, kWhichOrg, o->Parent.Parent));
    auto status = facade::GetResolutionCacheStatus(impl->api(), ctx, org.ID);
    if (!status.ok()) return zolverr::Proto(status.error());
    return printCacheStatus(*impl, *status);
  };
  o->AddFlags(*cmd);
  return cmd;
}

std::unique_ptr<cli::Command> listCommand(const std::shared_ptr<libraryPolicyImpl>& impl) {
  auto o = std::make_shared<options::LibraryCacheListOption>();
  auto cmd = policySubcommand(reserved::List,
                              {"[--ecosystem ECOSYSTEM]", "[--group G | --scope S | --package P]", "[--tier TIER]",
                               "[--live]", "[--limit N]", "[--parent ORG]", policyOutputFragment()},
                              "List resolution cache entries.");
  cmd->long_help =
      "List recorded resolutions. Live entries govern serving; retired entries were superseded by a zap and "
      "remain until they are cleaned up.";
  cmd->args = argrules::NoArgs;
  cmd->run = [impl, o](cli::Command& c, const cli::Args&) -> Status {
    const Context& ctx = c.GetContext();
    ZOLVA_ASSIGN_OR_RETURN(cacheScope scope, startScoped(*impl, c, o->Parent, o->Ecosystem, o->Group, o->Scope));
    ZOLVA_ASSIGN_OR_RETURN(int tier, parseCacheTier(o->Tier));
    ZOLVA_ASSIGN_OR_RETURN(facade::Group org, chooseOrg(*impl, c, kWhichOrg, o->Parent.Parent));
    facade::ResolutionCacheEntryQuery filter;
    filter.ParentID = org.ID;
    filter.Ecosystem = scope.ecosystem;
    filter.Registry = o->Registry;
    filter.PackageName = o->Package;
    filter.PackagePrefix = scope.prefix;
    filter.Tier = tier;
    filter.LiveOnly = o->Live;
    auto list = facade::ListResolutionCacheEntriesUpTo(impl->api(), ctx, filter, o->Limit);
    if (!list.ok()) return zolverr::Proto(list.error());
    return printCacheEntries(*impl, *list);
  };
  o->AddFlags(*cmd);
  return cmd;
}

std::unique_ptr<cli::Command> optOutCommand(const std::shared_ptr<libraryPolicyImpl>& impl, bool optOut) {
  auto o = std::make_shared<options::LibraryCacheOptOutOption>();
  const char* word = optOut ? "opt-out" : "opt-in";
  auto cmd = std::make_unique<cli::Command>(std::string(word) + " [--ecosystem ECOSYSTEM] [--parent ORG]",
                                            optOut ? "Opt the org out of the resolution cache."
                                                   : "Opt the org back into the resolution cache.");
  cmd->disable_flags_in_use_line = true;
  cmd->long_help =
      optOut ? "Stop recording resolutions and stop enforcing the recorded ones, so that every fetch resolves to "
               "the current best tier. The recorded entries are retained; opting back in resumes from them."
             : "Resume recording and enforcing resolutions from the retained entries.";
  cmd->args = argrules::NoArgs;
  cmd->run = [impl, o, optOut](cli::Command& c, const cli::Args&) -> Status {
    const Context& ctx = c.GetContext();
    impl->in().LoadZolvaneClientsOrDie(ctx);
    o->Parent.Complete(c);
    ZOLVA_ASSIGN_OR_RETURN(int ecosystem, parseEcosystem(o->Ecosystem));
    ZOLVA_ASSIGN_OR_RETURN(facade::Group org, chooseOrg(*impl, c, "Which organization?", o->Parent.Parent));
    auto got = facade::SetResolutionCacheOptOut(impl->api(), ctx, org.ID, ecosystem, optOut);
    if (!got.ok()) return zolverr::Proto(got.error());
    return printCacheWatermarks(*impl, *got);
  };
  o->AddFlags(*cmd);
  return cmd;
}

}  // namespace

std::unique_ptr<cli::Command> LibraryCache() {
  auto impl = std::make_shared<libraryPolicyImpl>();
  auto cmd = GroupNode(reserved::Cache, "Manage the Libraries resolution cache.");
  cmd->long_help =
      "Once your organization is served a package version from a tier (Zolvane-built or upstream), the resolution "
      "is recorded and held stable so that lockfile hashes keep verifying. Zapping retires recorded resolutions so "
      "that the next fetch re-resolves to the current best tier; lockfiles must be regenerated afterwards.";
  installLibraryPolicyHook(*cmd, impl);
  cmd->AddCommand(zapCommand(impl));
  cmd->AddCommand(statusCommand(impl));
  cmd->AddCommand(listCommand(impl));
  cmd->AddCommand(optOutCommand(impl, true));
  cmd->AddCommand(optOutCommand(impl, false));
  return cmd;
}

}  // namespace zolva::commands::libraries
