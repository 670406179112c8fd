// zolva images repos: create, list, update and delete the image repositories
// of an organization or folder.
#include <algorithm>
#include <ctime>

#include <fmt/format.h>
#include "base/gotext.h"
#include "commands/families.h"
#include "commands/images/images.h"
#include "commands/images/images_repos.h"
#include "commands/images/images_repos_builds.h"
#include "commands/images/repo_tags.h"
#include "commands/reserved/reserved.h"
#include "frame/argrules.h"
#include "cmdkit/group_picker.h"
#include "cmdkit/reference_shown.h"
#include "cmdkit/repo_picker.h"
#include "base/sanitize.h"
#include "frame/output.h"
#include "frame/spinnerctx.h"
#include "frame/table.h"
#include "frame/zolverr.h"
#include "images/grouppath.h"
#include "images/records_json.h"
#include "platform/facade/facade.h"
#include "primitives/pathtree/pathtree.h"

namespace zolva::commands::images {

namespace facade = platform::facade;

namespace {

// Joins the entries as they are, without cleaning them. A caller with text from stored records has
// to clean it first, as printRepos does with bundle names.
std::string joined(const std::vector<std::string>& list, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < list.size(); ++i) out += (i ? std::string(separator) : "") + list[i];
  return out;
}

// "ID: …\nName: …\n" and, after a create or update, "Tier: …\n".
void report(const Impl& impl, const facade::Repo& repo, bool withTier) {
  impl.Infof("ID: {}\nName: {}\n", repo.ID, repo.Name);
  // Create and Update pass true to show the tier the service returned. Remove passes false, so
  // only the id and name of the deleted repo are printed.
  if (withTier) impl.Infof("Tier: {}\n", facade::CatalogTierString(repo.CatalogTier));
}

// An RFC 3339 date-time, else a bare date (midnight UTC).
class expirationValue : public cli::Value {
 public:
  // Keeps a plain pointer and does not own the target. UpdateReposOptions passes the address of
  // its own member, so that object must stay in place for as long as the flag can be parsed.
  explicit expirationValue(Time* target) : target_(target) {}
  // A time that was not set reads as "", which keeps it apart from a real date.
  std::string String() const override { return target_->set ? FormatRFC3339(*target_) : ""; }
  Status Set(std::string_view text) override {
    // The stricter form is tried first. "2030-01-02T03:04:05Z" is accepted at once, and
    // "2030-01-02" fails there and is then read as a date. When both fail, the target keeps its
    // earlier value.
    Result<Time> t = ParseRFC3339(text);
    if (!t.ok()) t = ParseDate(text);
    if (!t.ok()) return Errorf("parsing time {} as an RFC 3339 date-time or a date", gotext::Quote(text));
    *target_ = *t;
    return OkStatus();
  }
  std::string Type() const override { return "time"; }

 private:
  Time* target_;
};

// The Unix epoch as a date in the local time zone, for the help text.
std::string epochLocalDate() {
  // Time zero is fixed, but its local date depends on the zone: 1970-01-01 in UTC and 1969-12-31
  // in zones west of it.
  std::time_t zero = 0;
  std::tm local{};
  localtime_r(&zero, &local);
  // The date takes ten characters and a terminating null, so it fits.
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

}  // namespace

// ---- Options.

std::pair<facade::CatalogTier, bool> catalogTierFromString(std::string_view text) {
  // The text is put in upper case before the comparison, so users may type a tier in lower case.
  // The second member of the result says whether it matched, and callers here test that and not
  // the "UNKNOWN" text.
  std::string upper = gotext::ToUpper(text);
  for (const std::string& tier : facade::CatalogTiers())
    if (upper == tier) return {tier, true};
  return {"UNKNOWN", false};
}

Status CatalogTierOption::Validate() const {
  // An empty string means --tier was not given, which is allowed.
  if (catalogString.empty() || catalogTierFromString(catalogString).second) return OkStatus();
  return Errorf("unrecognized tier: {}", gotext::Quote(catalogString));
}

// Text that matches no tier leaves CatalogTier as it was and reports nothing. That is why the
// create and update commands call Validate first: without it a misspelled tier would be dropped
// silently.
void CatalogTierOption::Complete() {
  auto [tier, known] = catalogTierFromString(catalogString);
  if (known) CatalogTier = tier;
}

std::string CatalogTierOption::Use() { return "--tier=" + joined(facade::CatalogTiers(), "|"); }
std::string CatalogTierOption::Usage() { return "Catalog tier. One of: [" + joined(facade::CatalogTiers(), ",") + "]"; }

// A hidden flag is still parsed and only left out of the help. The create command hides it, and
// the update command lists it with its admin flags.
void CatalogTierOption::AddFlags(cli::FlagSet& flags, bool hidden) {
  flags.StringVar(&catalogString, "tier", "", "", Usage());
  if (hidden) (void)flags.MarkHidden("tier");
}

// The flags are bound to members of this object, so it must outlive the command's parsing. The
// create command ensures this by capturing it in its run closure.
void CreateRepoOptions::AddFlags(cli::Command& cmd) {
  Group.AddFlags(cmd, "The name or id of the parent location to create an image repo.");
  Tier.AddFlags(cmd.LocalFlags(), /*hidden=*/true);
  cmd.LocalFlags().StringVar(&Description, "description", "", "", "Description for the repo (max 255 characters).");
  cmd.LocalFlags().StringVar(&Source, "source", "", "", "Repository ID to sync from.");
}

void CreateRepoOptions::Complete(cli::Command& cmd) {
  Tier.Complete();
  Group.Complete(cmd);
}

std::string CreateRepoOptions::Use() const { return Group.Use() + " " + CatalogTierOption::Use(); }

void UpdateReposOptions::AddFlags(cli::Command& cmd) {
  Group.AddFlags(cmd, "The name or id of the parent location of the repo to update.");
  auto& f = cmd.LocalFlags();
  f.StringVar(&Name, "name", "", "", "Updated name for the repo.");
  f.StringVar(&Description, "description", "", "", "Updated description for the repo.");
  f.StringVar(&Source, "source", "", "", "Repository ID to sync from.");
  // The admin flags are registered in a set of their own, which customUsage later consults to list
  // them under a separate heading.
  Tier.AddFlags(*Admin, /*hidden=*/false);
  Admin->StringVar(&Bundles, "bundles", "", "", "Comma-separated list of bundles to assign to the repo.");
  Admin->Var(std::make_unique<expirationValue>(&SyncExpiration), "expiration", "",
             fmt::format("Sync expiration time (e.g., {}).", epochLocalDate()));
  // Merging the admin set into the command's flags is what makes them parse. It comes after the
  // last admin flag has been registered.
  f.AddFlagSet(*Admin);
}

void UpdateReposOptions::Complete(cli::Command& cmd) {
  Tier.Complete();
  Group.Complete(cmd);
}

// Builds the usage text by sorting the visible flags into ordinary, admin and global groups. A
// section whose group is empty is left out together with its heading.
std::string UpdateReposOptions::customUsage(cli::Command& cmd) const {
  // Puts the chosen flags into a temporary set so that the library formats them. The flags are
  // shared and not copied, so the text shows their real state.
  auto usages = [](const std::vector<std::shared_ptr<cli::Flag>>& flags) {
    cli::FlagSet set;
    for (const auto& f : flags) set.AddShared(f);
    return set.FlagUsages();
  };
  std::string out = "Usage:\n";
  if (cmd.Runnable()) out += "  " + cmd.UseLine() + "\n";
  if (cmd.HasAvailableSubCommands()) out += "  " + cmd.CommandPath() + " [command]\n";
  if (!cmd.long_help.empty()) out += "\n" + cmd.long_help + "\n";
  cli::FlagSet inherited;
  cmd.InheritedFlags(inherited);
  std::vector<std::shared_ptr<cli::Flag>> ordinary, admin, global;
  // Admin membership is tested first, by name. A flag counts as global only if the inherited set
  // holds the very same object, so a command's own flag that reuses a global name is still listed
  // as ordinary.
  cmd.Flags().VisitAll([&](cli::Flag& f) {
    if (f.hidden || !f.deprecated.empty()) return;
    std::shared_ptr<cli::Flag> shared = cmd.Flags().Share(f.name);
    // The parser's own --help counts as the command's.
    if (Admin->Lookup(f.name)) admin.push_back(shared);
    else if (inherited.Share(f.name) == shared && f.name != "help") global.push_back(shared);
    else ordinary.push_back(shared);
  });
  // A global flag this command's own hides after its name is still the
  // global one before it.
  for (const std::string& name : cmd.ShadowedFlags())
    if (std::shared_ptr<cli::Flag> g = inherited.Share(name); !g->hidden && g->deprecated.empty()) global.push_back(g);
  if (!ordinary.empty()) out += "\nFlags:\n" + usages(ordinary);
  if (!admin.empty()) out += "\nAdmin Flags:\n" + usages(admin);
  if (!global.empty()) out += "\nGlobal Flags:\n" + usages(global);
  if (std::string note = cmd.ShadowedFlagsNote(); !note.empty()) out += "\n" + note + "\n";
  if (cmd.HasAvailableSubCommands()) {
    out += "\nAvailable Commands:\n";
    // Names are padded to 15 columns so the descriptions line up: "list" is followed by 11 spaces
    // of padding and the separating one. Longer names are not cut and push their description to
    // the right.
    for (const auto& child : cmd.Commands())
      if (child->IsAvailableCommand()) out += fmt::format("  {:<15} {}\n", child->Name(), child->short_help);
  }
  out += fmt::format("\nUse \"{} [command] --help\" for more information about a command.\n", cmd.CommandPath());
  return out;
}

void RemoveRepoOptions::AddFlags(cli::Command& cmd) {
  Group.AddFlags(cmd, "The name or id of the parent location to remove an image repo.");
  // Applies to both places where the repo can turn out to be missing: the lookup in the command's
  // run and the delete call in Remove.
  cmd.LocalFlags().BoolVar(&AllowMissing, "allow-missing", "", false, "Exit with status 0 if the repo does not exist");
}

// ---- The family object.

Status reposImpl::Create(const Context& ctx, facade::Repo repo, const CreateRepoOptions& opts) {
  // The tier is set on the request only when one was chosen. Otherwise the field keeps what the
  // caller passed in.
  if (!opts.Tier.CatalogTier.empty() && opts.Tier.CatalogTier != "UNKNOWN") repo.CatalogTier = opts.Tier.CatalogTier;
  if (!opts.Source.empty()) repo.SyncConfig = facade::SyncConfig{.Source = opts.Source};
  // The request points at the local repo, so the changes above must be made before the call.
  // parentID has to be set by then too, which the create command does just before calling this
  // method.
  facade::CreateRepoRequest req{parentID, &repo, /*PreventExisting=*/true};
  Result<facade::Repo> created = in->Clients->CreateRepo(ctx, &req);
  if (!created.ok()) return zolverr::Proto(created.error());
  // Prints the record the service returned and not the one sent, since the sent one was built
  // without an id.
  report(*in, *created, true);
  return OkStatus();
}

// Fetches and prints through in, which the list command sets from its resolved target before
// calling.
Status reposImpl::List(const Context& ctx, const std::string& parent, const options::ListReposOptions& opts) {
  ZOLVA_ASSIGN_OR_RETURN(std::vector<facade::Repo> repos, listRepos(ctx, *in->Clients, parent, opts));
  return printRepos(ctx, repos);
}

namespace {

// The names of the groups above the repositories; a group whose name
// cannot be read shows its id's last segment and why: "f1 (group not found)".
Result<::zolva::images::NameMap> groupNamesShown(const Context& ctx, facade::GroupsClient& groups,
                                                 const std::vector<facade::Repo>& repos) {
  ::zolva::images::NameMap names;
  ::zolva::images::UnreadGroups unread;
  // The repos share one map, so those under the same group use a single entry for its name.
  for (const facade::Repo& repo : repos) {
    ZOLVA_RETURN_IF_ERROR(
        ::zolva::images::fetchAncestorNames(ctx, groups, ::zolva::images::ParentID(repo.ID), names, &unread));
  }
  // The notes are added in a second pass, after the ancestors of all repos have been fetched.
  // Adding them inside the loop above would append the note again for further repos under the same
  // group.
  for (const auto& [id, why] : unread) {
    // An error from LookupFailure itself ends the listing, while an ordinary failure becomes the
    // text of the note.
    ZOLVA_ASSIGN_OR_RETURN(std::string failure, LookupFailure(ctx, why));
    names[id] += " " + FailureNote("group", failure);
  }
  return names;
}

}  // namespace

// Takes the list by value because it sorts it, which leaves the caller's copy unchanged. The
// output format then picks one of the branches, and an empty format means the tree.
Status reposImpl::printRepos(const Context& ctx, std::vector<facade::Repo> repos) {
  std::sort(repos.begin(), repos.end(), [](const facade::Repo& a, const facade::Repo& b) {
    std::string pa = ::zolva::images::ParentID(a.ID), pb = ::zolva::images::ParentID(b.ID);
    if (pa == pb) return a.Name < b.Name;
    return a.ID < b.ID;
  });
  const std::string& format = in->OutputFormat;
  // This and the JSON form return before the group names are fetched, so they need no group
  // lookups and cannot fail because of one.
  if (format == "id") {
    for (const facade::Repo& repo : repos) in->Println(repo.ID);
    return OkStatus();
  }
  if (format == "json") {
    return in->PrintJSON(JSONValue::Object({{"items", ::zolva::images::ReposJSON(repos)}}));
  }
  // Only the table and the tree name the groups above each repository.
  ZOLVA_ASSIGN_OR_RETURN(::zolva::images::NameMap names, groupNamesShown(ctx, *facade::FacadeGroups(in->Clients), repos));
  std::string host = registryHost();
  // Gives the path of the group above the repo, without the repo's own name, which has its own
  // column. With host "h" and groups org and f1 it is "h/org/f1", and without a host it is
  // "org/f1".
  auto registryPath = [&](const facade::Repo& repo) {
    std::string path = ::zolva::images::resolveGroupPath(::zolva::images::ParentID(repo.ID), names);
    return host.empty() ? path : host + "/" + path;
  };
  if (format == "table" || format == "wide") {
    bool wide = format == "wide";
    // The headers must match the row built below. The wide form adds Id in front and Tier at the
    // end, five columns against three, and the row gets its two extra cells under the same
    // condition.
    std::vector<std::string> headers = wide ? std::vector<std::string>{"Id", "Registry", "Repo", "Bundles", "Tier"}
                                            : std::vector<std::string>{"Registry", "Repo", "Bundles"};
    auto t = table::CreateStandardTable(headers, in->Out);
    for (const facade::Repo& repo : repos) {
      std::vector<std::string> bundles;
      for (const std::string& b : repo.Bundles) bundles.push_back(clean(b));
      table::Row row = {registryPath(repo), clean(repo.Name), joined(bundles, ", ")};
      if (wide) {
        row.insert(row.begin(), repo.ID);
        row.push_back(facade::CatalogTierString(repo.CatalogTier));
      }
      t->Append(std::move(row));
    }
    t->Render();
    return OkStatus();
  }
  if (format == "tree" || format.empty()) {
    // Groups and repos are nodes keyed by id and labelled by name, so two repos with the same name
    // stay separate.
    std::unique_ptr<pathtree::Tree> tree = pathtree::New();
    tree->Mode = pathtree::kModeValue;
    for (const facade::Repo& repo : repos) {
      // The groups above a repo go in before the repo itself. An error here or in the next step
      // returns before anything is printed.
      ZOLVA_RETURN_IF_ERROR(::zolva::images::addGroupPath(*tree, ::zolva::images::ParentID(repo.ID), host, names));
      ZOLVA_RETURN_IF_ERROR(tree->Add(repo.ID, clean(repo.Name), ""));
    }
    in->Print(tree->String());
    return OkStatus();
  }
  // The list command already limits --output to the formats handled above, so this is reached only
  // if another caller sets a different one.
  return Errorf("format option {} is not implemented", gotext::Quote(format));
}

// The repo passed in is the current record, and only options that were given change it. The paths
// list names the changed fields for the service: --name x with --source y sends {"name",
// "sync_config"}. An empty option counts as not given, so --description "" leaves the description
// alone. A new field needs both its assignment and its path.
Status reposImpl::Update(const Context& ctx, facade::Repo repo, const UpdateReposOptions& opts) {
  std::vector<std::string> paths;
  if (!opts.Tier.CatalogTier.empty() && opts.Tier.CatalogTier != "UNKNOWN") {
    repo.CatalogTier = opts.Tier.CatalogTier;
    paths.push_back("catalog_tier");
  }
  if (!opts.Name.empty()) {
    repo.Name = opts.Name;
    paths.push_back("name");
  }
  if (!opts.Description.empty()) {
    repo.Description = opts.Description;
    paths.push_back("description");
  }
  if (!opts.Bundles.empty()) {
    // The given list replaces the present bundles and is not added to them. Spaces around the
    // commas are trimmed, so "a, b" gives "a" and "b".
    repo.Bundles.clear();
    for (const std::string& part : gotext::Split(opts.Bundles, ",")) repo.Bundles.push_back(gotext::TrimSpace(part));
    paths.push_back("bundles");
  }
  // Source and expiration share the single path "sync_config". The existing configuration is
  // therefore edited and not rebuilt, so that changing just one of them sends the other with its
  // current value.
  if (!opts.Source.empty() || opts.SyncExpiration.set) {
    if (!repo.SyncConfig) repo.SyncConfig = facade::SyncConfig{};
    if (!opts.Source.empty()) repo.SyncConfig->Source = opts.Source;
    if (opts.SyncExpiration.set) repo.SyncConfig->Expiration = opts.SyncExpiration;
    paths.push_back("sync_config");
  }
  Result<facade::Repo> updated = in->Clients->UpdateRepo(ctx, repo, paths);
  if (!updated.ok()) return zolverr::Proto(updated.error());
  report(*in, *updated, true);
  return OkStatus();
}

// Takes the whole record and not just an id, because the delete call returns only a status and the
// report needs the name.
Status reposImpl::Remove(const Context& ctx, const facade::Repo& repo, const RemoveRepoOptions& opts) {
  Status deleted = in->Clients->DeleteRepo(ctx, repo.ID);
  if (!deleted.ok()) {
    // Covers a repo that disappears between the command's lookup and this call. It counts as
    // success, but nothing is reported because nothing was deleted here.
    if (opts.AllowMissing && zolverr::IsNotFound(deleted.error())) return OkStatus();
    return zolverr::Proto(deleted.error());
  }
  report(*in, repo, false);
  return OkStatus();
}

// ---- The commands.

namespace {

using State = std::shared_ptr<reposImpl>;

// The context with its clients, before every command but `list`.
cli::RunFunc withClients(const State& s) {
  // The closure shares ownership of the family object and fills in its in member, which the run
  // functions use without a check. A command that does not call this must set in some other way,
  // as list does.
  return [s](cli::Command& c, const cli::Args&) -> Status {
    s->in = std::make_unique<Interactive>(
        NewImplWithClientsOrDie(c.GetContext(), c.InOrStdin(), c.OutOrStdout(), c.ErrOrStderr()));
    return OkStatus();
  };
}

std::unique_ptr<cli::Command> create() {
  auto s = std::make_shared<reposImpl>();
  auto o = std::make_shared<CreateRepoOptions>();
  auto cmd = std::make_unique<cli::Command>(reserved::Create.Use({"{REPO_NAME}", o->Use()}),
                                            "Create an image repository.");
  cmd->aliases = reserved::Create.Aliases();
  cmd->args = argrules::ExactArgs(1);
  cmd->pre_run = [s, prepare = withClients(s)](cli::Command& c, const cli::Args& args) -> Status {
    // Has to come first: it creates s->in, and the next line changes a setting on that object's
    // group picker.
    ZOLVA_RETURN_IF_ERROR(prepare(c, args));
    s->in->Group().SetShowOrgsOnly(true);
    return OkStatus();
  };
  cmd->run = [s, o](cli::Command& c, const cli::Args& args) -> Status {
    // The tier is checked before the parent is resolved, so a bad value is refused before the user
    // is asked to choose an organization.
    ZOLVA_RETURN_IF_ERROR(o->Tier.Validate());
    o->Complete(c);
    const Context& ctx = c.GetContext();
    ZOLVA_ASSIGN_OR_RETURN(facade::Group parent,
                           s->in->Group().ValidateOrSelect(
                               ctx, "Which organization would you like to create the new repository in?", o->Group.Parent));
    // Create reads the parent from the object and not from an argument, so this must be set before
    // the call.
    s->parentID = parent.ID;
    facade::Repo repo;
    repo.Name = args[0];
    if (!o->Description.empty()) repo.Description = o->Description;
    return s->Create(ctx, std::move(repo), *o);
  };
  o->AddFlags(*cmd);
  return cmd;
}

std::unique_ptr<cli::Command> list() {
  struct Opts {
    options::ListReposOptions opts;
    // Built in pre_run and used in run, so it is kept in the shared options to last between the
    // two.
    std::unique_ptr<Impl> base;
  };
  auto s = std::make_shared<reposImpl>();
  auto o = std::make_shared<Opts>();
  auto cmd = std::make_unique<cli::Command>(
      reserved::List.Use({"[--repo=REPO_NAME]", "[--public | --parent=PARENT_NAME|PARENT_ID]"}),
      "List image repositories.");
  output::RefuseOtherFormats(*cmd, {"id", "json", "table", "wide", "tree"});
  cmd->aliases = reserved::List.Aliases();
  cmd->pre_run = [o](cli::Command& c, const cli::Args&) -> Status {
    // Uses NewImpl where the other commands create their clients at once. Which Impl the listing
    // uses is decided in run, by resolveListTarget.
    o->base = std::make_unique<Impl>(NewImpl(c.GetContext(), c.InOrStdin(), c.OutOrStdout(), c.ErrOrStderr()));
    return OkStatus();
  };
  cmd->run = [s, o](cli::Command& c, const cli::Args&) -> Status {
    ZOLVA_ASSIGN_OR_RETURN(ListTarget target, resolveListTarget(c, *o->base, o->opts));
    // List and printRepos take their clients, output format and output stream from s->in, so the
    // target's Impl is moved there before the call.
    s->in = std::move(target.impl);
    spinnerctx::StopFunc stop = spinnerctx::StartWithDelay(c.GetContext(), spinnerctx::kDefaultDelay);
    // The status is kept and not returned directly, so that stop runs after a failed listing as
    // well as after a good one.
    Status listed = s->List(c.GetContext(), target.parentID, o->opts);
    stop();
    return listed;
  };
  o->opts.AddFlags(*cmd);
  return cmd;
}

std::unique_ptr<cli::Command> update() {
  auto s = std::make_shared<reposImpl>();
  auto o = std::make_shared<UpdateReposOptions>();
  auto cmd = std::make_unique<cli::Command>(reserved::Update.Use({"{REPO_NAME|REPO_ID}", o->Group.Use()}),
                                            "Update image repositories.");
  cmd->args = argrules::ExactArgs(1);
  cmd->pre_run = withClients(s);
  cmd->run = [s, o](cli::Command& c, const cli::Args& args) -> Status {
    ZOLVA_RETURN_IF_ERROR(o->Tier.Validate());
    o->Complete(c);
    const Context& ctx = c.GetContext();
    // Looks up the existing record by name or id. Update starts from it, so fields without an
    // option keep their current values.
    ZOLVA_ASSIGN_OR_RETURN(facade::Repo repo, s->in->Repo().Validate(ctx, o->Group.Parent, args[0], false));
    return s->Update(ctx, std::move(repo), *o);
  };
  o->AddFlags(*cmd);
  // Replaces the standard help so that admin flags get their own section. This command sets no
  // long_help, so its short description is printed above the usage.
  cmd->SetHelpFunc([o](cli::Command& c, const cli::Args&) {
    std::string help = c.long_help.empty() ? c.short_help : c.long_help;
    c.OutOrStdout() << help << "\n\n" << o->customUsage(c);
  });
  return cmd;
}

std::unique_ptr<cli::Command> remove() {
  auto s = std::make_shared<reposImpl>();
  auto o = std::make_shared<RemoveRepoOptions>();
  auto cmd = std::make_unique<cli::Command>(reserved::Delete.Use({"{REPO_NAME|REPO_ID}", o->Group.Use()}),
                                            "Remove an image repository.");
  cmd->aliases = reserved::Delete.Aliases();
  cmd->args = argrules::ExactArgs(1);
  cmd->pre_run = withClients(s);
  cmd->run = [s, o](cli::Command& c, const cli::Args& args) -> Status {
    o->Group.Complete(c);
    const Context& ctx = c.GetContext();
    Result<facade::Repo> repo = s->in->Repo().Validate(ctx, o->Group.Parent, args[0], false);
    if (!repo.ok()) {
      // With --allow-missing a repo that is not found ends the command successfully before any
      // delete is tried. Other lookup errors are still returned.
      if (o->AllowMissing && zolverr::IsNotFound(repo.error())) return OkStatus();
      return repo.error();
    }
    return s->Remove(ctx, *repo, *o);
  };
  o->AddFlags(*cmd);
  return cmd;
}

}  // namespace

std::unique_ptr<cli::Command> Repos() {
  auto cmd = GroupNode(reserved::Repos, "Image repo related commands for the Zolvane platform.");
  cmd->AddCommand(update());
  cmd->AddCommand(list());
  cmd->AddCommand(remove());
  cmd->AddCommand(create());
  cmd->AddCommand(Builds());
  cmd->AddCommand(Sync());
  return cmd;
}

}  // namespace zolva::commands::images
