// zolva starter request-access, add-images and status (init has its own
// file). The organization is the single one of kind "starter" among the
// roots the identity can see.
#include "commands/starter/starter.h"
#include "commands/starter/starter_family.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/gotext.h"
#include "base/sanitize.h"
#include "commands/families.h"
#include "commands/images/images.h"
#include "frame/argrules.h"
#include "frame/endpoints.h"
#include "frame/impl.h"
#include "frame/json_value.h"
#include "frame/table.h"
#include "frame/zolverr.h"
#include "platform/connection/connection.h"
#include "platform/facade/facade.h"
#include "platform/facade/registry_entitlements.h"

namespace zolva::commands::starter {

namespace {

namespace facade = platform::facade;

// Builds a command group whose leaves share one starterImpl: the group's pre-run fills its login,
// and each run reaches it through impl(), so the pre-run has to come first. add-images and status
// load the clients if they are absent, pick the one starter organization from listRootOrgs, and go
// on to images or quota only when its status is "ready". request-access takes another path: it
// looks a group up for the caller and prints the same text whether or not one was found. Failures
// of remote calls go out through zolverr::Proto, and names bound for text output are cleaned
// first.
std::string joinNames(const std::vector<facade::Group>& groups) {
  std::vector<std::string> names;
  for (const auto& g : groups) names.push_back(clean(g.Name));
  return gotext::Join(names, ", ");
}

// Gives exactly one organization or an error, so callers never work on a guess. Roots of kinds
// "team" and "starter" yield the second; two starters named a and b fail with "a, b" in the
// message.
Result<facade::Group> findStarterOrg(const Context& ctx, facade::Clients& clients) {
  ZOLVA_ASSIGN_OR_RETURN(std::vector<facade::Group> listed, listRootOrgs(ctx, clients));
  std::vector<facade::Group> starters;
  for (const auto& g : listed)
    if (g.Kind == "starter") starters.push_back(g);
  if (starters.empty())
    return NewError(
        "no catalog starter organization found for this account; run 'zolva starter init' first, or ensure your "
        "identity is bound to a starter org");
  // The callers take no option that names an organization, so there is nothing to choose by and
  // the first match must not be used silently.
  if (starters.size() > 1)
    return Errorf("multiple catalog starter organizations found for this account: {}; cannot disambiguate",
                  joinNames(starters));
  return starters.front();
}

// Clients that are already set are kept. The result is OK on both paths, so a failed load does not
// reach the caller through this status.
Status loadClients(const Context& ctx, Impl& impl) {
  if (!impl.Clients) impl.LoadZolvaneClientsOrDie(ctx);
  return OkStatus();
}

std::unique_ptr<cli::Command> requestAccess(const std::shared_ptr<starterImpl>& s) {
  auto cmd = std::make_unique<cli::Command>("request-access", "Request access to a catalog starter organization.");
  cmd->long_help =
      "Request access to an existing catalog starter organization.\n\nIf a catalog starter organization for your "
      "email domain already exists, this\ncommand sends an access request to the organization's owners. They can\n"
      "choose whether to invite you; if they do, you will receive an email with\ninstructions to join.\n\nYou must "
      "be authenticated as a Zolvane identity (e.g. via 'zolva auth\nlogin') before running this command. The "
      "candidate organization is derived\nfrom the email domain on your authenticated session.\n\nFor privacy, this "
      "command intentionally returns the same response whether or\nnot a matching organization exists. If your "
      "domain has no associated starter\norganization, no request is sent and no error is reported.";
  cmd->args = argrules::NoArgs;
  cmd->run = [s](cli::Command& c, const cli::Args&) -> Status {
    // Read inside the run and not while the command is built: login is still null until the
    // group's pre-run has filled it.
    Impl& impl = s->impl();
    impl.LoadZolvaneClientsOrDie(c.GetContext());
    // No log may tell whether an organization was found.
    Context quiet = platform::connection::WithDisableGRPCLogging(c.GetContext());
    auto found = impl.Clients->LookupGroup(quiet);
    // "Not found" falls through to the common message below; any other lookup failure is reported.
    if (!found.ok() && !zolverr::IsNotFound(found.error())) return zolverr::Proto(found.error());
    // A group without an identifier or not yet "ready" gets no request, and the user sees the same
    // text as for a match.
    if (found.ok() && !found->ID.empty() && found->Status == "ready") {
      Status asked = impl.Clients->RequestGroupAccess(quiet, found->ID);
      if (!asked.ok()) {
        auto status = FindRpcStatus(asked.error());
        // The request is sent only after a group was found, so showing these two refusals would
        // reveal that it exists. An error that carries no RPC status does not count as quiet and
        // is reported.
        bool quietRefusal =
            status && (status->code == rpccode::kNotFound || status->code == rpccode::kResourceExhausted);
        if (!quietRefusal) return zolverr::Proto(asked.error());
      }
    }
    impl.Print(
        "If a catalog starter organization matching the domain of your email exists, a request has been sent to the "
        "owner.\n\n");
    impl.Println("If they decide to invite you, you will receive an email with instructions to join and get started.");
    return OkStatus();
  };
  return cmd;
}

std::unique_ptr<cli::Command> addImages(const std::shared_ptr<starterImpl>& s) {
  auto cmd = std::make_unique<cli::Command>("add-images IMAGE_NAME [IMAGE_NAME ...]",
                                            "Add catalog images to your catalog starter organization.");
  cmd->aliases = {"add-image"};
  cmd->long_help =
      "Add catalog images to your catalog starter organization.\n\nThe target organization is the single "
      "kind=starter org the\ncaller's identity is bound to \u2014 auto-discovered, no flags needed.\n\nImages are "
      "resolved against the catalog by exact name match. The server\npicks the active starter entitlement that has "
      "remaining capacity. The\ntotal cap across all starter images is enforced by the server.";
  cmd->args = argrules::MinArgs(1);
  cmd->run = [s](cli::Command& c, const cli::Args& args) -> Status {
    const Context& ctx = c.GetContext();
    Impl& impl = s->impl();
    ZOLVA_RETURN_IF_ERROR(loadClients(ctx, impl));
    ZOLVA_ASSIGN_OR_RETURN(facade::Group org, findStarterOrg(ctx, *impl.Clients));
    // Every other status stops here, before the entitlement call is made.
    if (org.Status != "ready")
      return Errorf(
          "starter organization {} is not ready (status: {}); please wait a few minutes for provisioning to "
          "complete and check 'zolva starter status'",
          gotext::Quote(org.Name), clean(org.Status));
    Result<facade::ChangedEntitlementImages> added =
        facade::AddEntitlementImages(ctx, *impl.Clients, facade::EntitlementTarget{.Parent = org.ID}, args);
    if (!added.ok()) return zolverr::Proto(added.error());
    // Comes before the empty check, so a JSON reader gets the reply even when no image was added.
    // Reply is dereferenced, so a successful result has to carry one.
    if (impl.OutputFormat == "json") return impl.PrintProtoJSON(*added->Reply);
    if (added->Images.empty()) {
      impl.Println("No images were added.");
      return OkStatus();
    }
    std::vector<std::string> names;
    for (const auto& i : added->Images) names.push_back(clean(i.Name));
    // One name a prints "Added 1 image: a" and "It should be ready"; a and b print "Added 2
    // images: a, b" and "They should be ready".
    bool one = names.size() == 1;
    impl.Printf("Added {} {}: {}\n", names.size(), one ? "image" : "images", gotext::Join(names, ", "));
    impl.Printf("{} should be ready to pull in a few minutes.\n", one ? "It" : "They");
    return OkStatus();
  };
  return cmd;
}

// Name and Repo hold text that is already cleaned. State is "initializing" or "ready", kept in
// lower case for JSON and upper-cased by the table.
struct statusImage {
  std::string Name, State, Repo;
};
// Only Organization is set for an organization that is not ready. Registry, Quota and Images come
// from fillReadyStatus, and both output forms treat their absence as meaningful.
struct statusOutput {
  facade::Group Organization;
  std::string Registry;
  // A quota of 0 used is still a value; no value at all means the ready details were never read.
  std::optional<std::pair<int32_t, int32_t>> Quota;  // used, max
  std::vector<statusImage> Images;
};

// Whether the repository has a tag yet; a failed listing is the command's
// error, not "no tag".
Result<bool> repoHasTag(const Context& ctx, facade::Clients& clients, const std::string& repo) {
  facade::TagListOptions opts;
  opts.UIDP = facade::UIDPFilter{};
  opts.UIDP->ChildrenOf = repo;
  // A repository holding nothing but tags of these kinds is meant to count as having no tag, so
  // its image stays "initializing".
  opts.ExcludeReferrers = opts.ExcludeDates = opts.ExcludeEpochs = opts.ExcludeVCSSnapshots = true;
  auto tags = clients.ListTags(ctx, &opts);
  if (!tags.ok()) return zolverr::Proto(tags.error());
  return !tags->empty();
}

// Needs out.Organization set by the caller and fills in the rest. On a failure out may hold some
// images but no registry or quota, so the caller must drop it, as status does by returning the
// error.
Status fillReadyStatus(const Context& ctx, Impl& impl, statusOutput& out) {
  const facade::Group& org = out.Organization;
  Result<facade::EffectiveEntitlements> eff = facade::GetEffectiveEntitlements(ctx, *impl.Clients, org.ID);
  if (!eff.ok()) return zolverr::Proto(eff.error());
  facade::RepoListOptions repoOpts;
  repoOpts.UIDP = facade::UIDPFilter{};
  repoOpts.UIDP->ChildrenOf = org.ID;
  auto repos = impl.Clients->ListRepos(ctx, &repoOpts);
  if (!repos.ok()) return zolverr::Proto(repos.error());
  // Keys are the raw server names, and the lookup below uses the raw image name too. Cleaning only
  // one side could make a match fail. If two repositories share a name, the last one listed wins.
  std::map<std::string, std::string> repoByName;
  for (const auto& r : *repos) repoByName[r.Name] = r.ID;
  // An organization named by its identifier (a personal-address signup)
  // has its registry paths under the identifier, not the name.
  auto eligibility = impl.Clients->CheckEligibility(ctx);
  if (!eligibility.ok()) return zolverr::Proto(eligibility.error());
  // With ID abc and name my-team, paths start host/abc for an unverified starter and host/my-team
  // otherwise.
  std::string pathRoot = eligibility->UnverifiedStarter ? org.ID : clean(org.Name);
  std::string host = images::registryHost();
  for (const auto& i : eff->ActiveImages) {
    // Starts pessimistic: the state changes only if a repository of that name exists and
    // repoHasTag finds a tag in it.
    statusImage img{clean(i.Name), "initializing", host + "/" + pathRoot + "/" + clean(i.Name)};
    auto it = repoByName.find(i.Name);
    if (it != repoByName.end()) {
      // Costs one remote listing for each image that has a repository, and a single failure ends
      // the whole status.
      ZOLVA_ASSIGN_OR_RETURN(bool tagged, repoHasTag(ctx, *impl.Clients, it->second));
      if (tagged) img.State = "ready";
    }
    out.Images.push_back(std::move(img));
  }
  // Makes the output independent of the order in which the server lists the images.
  std::sort(out.Images.begin(), out.Images.end(), [](const auto& a, const auto& b) { return a.Name < b.Name; });
  out.Registry = host + "/" + pathRoot;
  // Used counts active images, whether or not they can be pulled yet: three active with a maximum
  // of five gives 3 and 5 even if all three are initializing.
  out.Quota = std::make_pair(static_cast<int32_t>(eff->ActiveImages.size()), eff->MaxTotalImages);
  return OkStatus();
}

// Keys without a value are left out rather than written as null. An organization still being
// provisioned gives only "organization"; a ready one without images adds "registry" and "quota"
// but no "images".
JSONValue statusJSON(const statusOutput& s) {
  JSONValue j = JSONValue::Object(
      {{"organization", JSONValue::Object({{"id", s.Organization.ID},
                                           {"name", s.Organization.Name},
                                           {"status", s.Organization.Status}})}});
  if (!s.Registry.empty()) j["registry"] = s.Registry;
  if (s.Quota) j["quota"] = JSONValue::Object({{"used", s.Quota->first}, {"max", s.Quota->second}});
  if (!s.Images.empty()) {
    JSONValue images = JSONValue::Array();
    for (const auto& i : s.Images)
      images.push_back(JSONValue::Object({{"name", i.Name}, {"state", i.State}, {"repo", i.Repo}}));
    j["images"] = std::move(images);
  }
  return j;
}

void printStatusTable(Impl& impl, const statusOutput& s) {
  impl.Print("Catalog Starter Status\n\n");
  impl.Printf("  Organization:  {} ({})\n", clean(s.Organization.Name), s.Organization.ID);
  impl.Printf("  Status:        {}\n", gotext::ToUpper(clean(s.Organization.Status)));
  // Without a quota there are no registry or image lines to show, and the dereference further down
  // relies on this return.
  if (!s.Quota) {
    impl.Print("\nProvisioning in progress. Re-run 'zolva starter status' in a few minutes.\n");
    return;
  }
  auto [used, max] = *s.Quota;
  impl.Printf("  Registry:      {}\n", s.Registry);
  // The hint appears at 5/5 and also above the maximum, but not at 3/5. A maximum of 0 never shows
  // it, although 0 used would equal it.
  std::string hint = max > 0 && used >= max ? std::string(" - Need more? Reach out at ") + endpoints::kStarterContact : "";
  impl.Printf("  Images:        {}/{}{}\n", used, max, hint);
  if (s.Images.empty()) {
    impl.Print("\nNo images yet. Add some with: zolva starter add-images NAME [NAME ...]\n");
    return;
  }
  impl.Print("\nImage Status:\n\n");
  auto table = table::CreateStandardTable({"Name", "State", "Repo"}, impl.Out);
  for (const auto& i : s.Images) table->Append({i.Name, gotext::ToUpper(i.State), i.Repo});
  table->Render();
}

std::unique_ptr<cli::Command> status(const std::shared_ptr<starterImpl>& s) {
  auto cmd = std::make_unique<cli::Command>("status",
                                            "Show catalog starter organization status, quota, and image readiness.");
  cmd->long_help =
      "Show the status of your catalog starter organization.\n\nReports the registry path, account provisioning "
      "status, image quota\nusage, and per-image readiness \u2014 INITIALIZING until the catalog\nsyncer has both "
      "created the repo and mirrored at least one tag, READY\nafterwards.\n\nUse this command to check whether a "
      "newly-added image is pullable yet,\nor to confirm your starter org has finished provisioning before\nrunning "
      "'zolva starter add-images'.";
  cmd->args = argrules::NoArgs;
  cmd->run = [s](cli::Command& c, const cli::Args&) -> Status {
    const Context& ctx = c.GetContext();
    Impl& impl = s->impl();
    ZOLVA_RETURN_IF_ERROR(loadClients(ctx, impl));
    statusOutput out;
    ZOLVA_ASSIGN_OR_RETURN(out.Organization, findStarterOrg(ctx, *impl.Clients));
    // An organization that is not ready is no error here, unlike in add-images: the remote reads
    // are skipped and the short form is printed.
    if (out.Organization.Status == "ready") ZOLVA_RETURN_IF_ERROR(fillReadyStatus(ctx, impl, out));
    if (impl.OutputFormat == "json") {
      std::string text, error;
      // Strict as the document has always been: text that is not UTF-8 fails.
      if (!statusJSON(out).DumpStrict(2, text, error)) return NewError(error);
      impl.PrintJSONText(text);
      return OkStatus();
    }
    printStatusTable(impl, out);
    return OkStatus();
  };
  return cmd;
}

}  // namespace

// Does no filtering by kind, because findStarterOrg and the membership check of init each apply
// their own rule to the same list.
Result<std::vector<facade::Group>> listRootOrgs(const Context& ctx, facade::Clients& clients) {
  facade::GroupListOptions roots;
  roots.UIDP = facade::UIDPFilter{};
  roots.UIDP->InRoot = true;
  auto listed = clients.ListGroups(ctx, &roots);
  if (!listed.ok()) return zolverr::Proto(listed.error());
  return *std::move(listed);
}

std::unique_ptr<cli::Command> Starter() {
  // Shared by the pre-run and the run of each leaf, which hold copies of the pointer, so the state
  // outlives this function.
  auto s = std::make_shared<starterImpl>();
  auto cmd = GroupNode(reserved::NewUsage("starter", {"catalog-starter"}), "Manage catalog starter organizations");
  // Makes a fresh login from the streams of the command being run, so streams set after the tree
  // was built are still honoured.
  cmd->persistent_pre_run = [s](cli::Command& c, const cli::Args&) -> Status {
    s->login = std::make_unique<signin::loginImpl>(
        NewImpl(c.GetContext(), c.InOrStdin(), c.OutOrStdout(), c.ErrOrStderr()));
    return OkStatus();
  };
  cmd->AddCommand(starterInit(s));
  cmd->AddCommand(requestAccess(s));
  cmd->AddCommand(addImages(s));
  cmd->AddCommand(status(s));
  return cmd;
}

}  // namespace zolva::commands::starter
