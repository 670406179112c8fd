// zolva iam account-associations: set, unset, check and describe the
// accounts at outside providers that a location is tied to, one provider at
// a time, and the deprecated provider forms of `iam groups`.
#include "commands/iam/account_associations.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/gotext.h"
#include "commands/families.h"
#include "commands/iam/iam_group_family.h"
#include "commands/iam/iam_role.h"
#include "commands/options/options.h"
#include "commands/reserved/reserved.h"
#include "frame/argrules.h"
#include "cmdkit/group_picker.h"
#include "frame/json_value_nlohmann.h"
#include "base/sanitize.h"
#include "frame/style.h"
#include "frame/table.h"
#include "frame/zolverr.h"

namespace zolva::commands::iam {

namespace facade = platform::facade;
using facade::AccountAssociation;

// ---- The family state.

void acctAssocImpl::SetContext(std::unique_ptr<Interactive> ctx) {
  // Dropping the client here makes the next Associations() call build one from the new context's
  // Clients; otherwise it would keep using the client made for the previous one.
  interactive_ = std::move(ctx);
  associations_.reset();
}

facade::AccountAssociationsClient& acctAssocImpl::Associations() {
  if (!associations_) associations_ = facade::FacadeAccountAssociations(in().Clients);
  return *associations_;
}

// The run functions below reach their clients, output format and streams through in(), which this
// step fills before they start.
Status acctAssocImpl::PreRun(cli::Command& cmd) {
  Impl impl = NewImplWithClientsOrDie(cmd.GetContext(), cmd.InOrStdin(), cmd.OutOrStdout(), cmd.ErrOrStderr());
  SetContext(std::make_unique<Interactive>(impl));
  return OkStatus();
}

// The first argument wins when it is not empty, then the default group source; whichever value
// results, even an empty one, goes to ValidateOrSelect together with the title. `location` is
// assigned on success alone, and the later steps take the ID and name from there, so this has to
// run before set, the confirmation text and the lookups.
Status acctAssocImpl::resolveLocation(const Context& ctx, const std::string& title, const cli::Args& args) {
  std::string value = !args.empty() && !args[0].empty() ? args[0] : options::DefaultGroupSource()();
  auto picked = in().Group().ValidateOrSelect(ctx, title, value);
  if (!picked.ok()) return picked.error();
  location = *picked;
  return OkStatus();
}

// Read, change, write back. The stored record, or a blank one carrying just the location ID, goes
// through change.apply, and what is left decides the call: no record before means create, a record
// with parts means update, and one without parts means delete. Unsetting AWS on a record that
// holds Amazon alone leaves no parts, so the record is deleted and the result is an empty
// optional, which callers must treat as success with nothing to print.
Result<std::optional<AccountAssociation>> acctAssocImpl::set(const Context& ctx, const AssociationChange& change) {
  auto got = Associations().GetAccountAssociation(ctx, location.ID);
  if (!got.ok()) return zolverr::Proto(got.error());
  bool existed = got->has_value();
  AccountAssociation record = existed ? **got : AccountAssociation{.Group = location.ID};
  change.apply(record);
  // Tested before HasParts, so a change applied to a missing record creates one whatever it
  // contains; unsetCommand therefore checks for a record before it calls here.
  if (!existed) {
    auto made = Associations().CreateAccountAssociation(ctx, &record);
    if (!made.ok()) return zolverr::Proto(made.error());
    return std::optional(*made);
  }
  if (record.HasParts()) {
    auto updated = Associations().UpdateAccountAssociation(ctx, &record, change.paths);
    if (!updated.ok()) return zolverr::Proto(updated.error());
    return std::optional(*updated);
  }
  Status deleted = Associations().DeleteAccountAssociation(ctx, location.ID);
  if (!deleted.ok()) return zolverr::Proto(deleted.error());
  return std::optional<AccountAssociation>();
}

namespace {

constexpr char kLocation[] = "ORGANIZATION_NAME|ORGANIZATION_ID|FOLDER_NAME|FOLDER_ID";
// The formats print() handles. checkCommand passes a list of its own, since it has no "id" form.
const std::initializer_list<std::string_view> kPrintFormats = {"id", "json", "wide", "table"};

std::string clean(std::string_view text) { return style::SanitizeStripNewlines(text); }

// ---- Table cells.

std::string awsCell(const AccountAssociation& a) { return a.Amazon ? "Account: " + clean(a.Amazon->Account) : ""; }

// An empty string stands for an absent part here and in the other cell functions; print() relies
// on it to leave out columns that no record fills.
std::string gcpCell(const AccountAssociation& a) {
  if (!a.Google) return "";
  return fmt::format("Project ID: {}\nProject Number: {}", clean(a.Google->ProjectID), clean(a.Google->ProjectNumber));
}

std::string azureCell(const AccountAssociation& a) {
  if (!a.Azure) return "";
  std::string cell = fmt::format("Tenant ID: {}\nClient IDs:\n", clean(a.Azure->TenantID));
  for (const auto& [component, id] : a.Azure->ClientIDs) cell += fmt::format("  - {}: {}\n", clean(component), clean(id));
  return cell;
}

// Lists the principals, not the identities they bind to. A part without bindings gives an empty
// cell, the same as no part.
std::string zolvaneCell(const AccountAssociation& a) {
  if (!a.Zolvane) return "";
  std::vector<std::string> names;
  for (const auto& [principal, identity] : a.Zolvane->ServiceBindings) names.push_back(clean(principal));
  std::sort(names.begin(), names.end());
  return gotext::Join(names, ", ");
}

// One line for each pair of app and installation: app 7 with installations 11 and 12 gives two
// lines, both starting "App ID: 7". An app without installations adds nothing.
std::string githubCell(const AccountAssociation& a) {
  if (!a.GitHub) return "";
  std::string cell;
  for (const auto& [app, entry] : a.GitHub->AppInstallations)
    for (const auto& i : entry.Installations) cell += fmt::format("App ID: {}, Installation ID: {}\n", app, i.InstallationID);
  return cell;
}

struct Column {
  const char* header;
  std::string (*cell)(const AccountAssociation&);
};
// Order matters: the table shows the columns in this order, and the "wide" format takes the first
// three by index, so a new provider belongs after Azure unless wide is to change too.
const Column kProviderColumns[] = {
    {"AWS", awsCell}, {"GCP", gcpCell}, {"Azure", azureCell}, {"Zolvane", zolvaneCell}, {"GitHub", githubCell}};

// Headers and rows are both built from `shown`, after three fixed columns, so their counts match.
// The pointers refer into kProviderColumns, which outlives the call.
void renderTable(Impl& out, const std::vector<AccountAssociation>& list, const std::vector<const Column*>& shown) {
  std::vector<std::string> headers{"Location ID", "Name", "Description"};
  for (const Column* c : shown) headers.push_back(c->header);
  auto t = table::CreateStandardTable(headers, out.Out);
  for (const AccountAssociation& a : list) {
    std::vector<std::string> row{clean(a.Group), clean(a.Name), clean(a.Description)};
    for (const Column* c : shown) row.push_back(c->cell(a));
    t->Append(row);
  }
  t->Render();
}

// ---- Providers.

struct ProviderParts {
  // Ties a provider's command word to the record field its unset command clears. The path serves
  // twice, as the field to reset in removePart and as the path sent with the update.
  const reserved::Usage* word;
  const char* path;  // the record part's top-level field
};
const ProviderParts kAWS{&reserved::AWS, "amazon"};
const ProviderParts kGCP{&reserved::GCP, "google"};
const ProviderParts kAzure{&reserved::Azure, "azure"};

// Clears the part the path names; resetting an absent part has no effect, and a path not listed
// changes nothing.
void removePart(AccountAssociation& a, const std::string& path) {
  if (path == "amazon") a.Amazon.reset();
  if (path == "google") a.Google.reset();
  if (path == "azure") a.Azure.reset();
  if (path == "github") a.GitHub.reset();
}

// One struct serves the four set commands, each binding flags to the fields it uses and leaving
// the rest at their defaults. It is held by shared_ptr because the flags write into it at parse
// time and the run function reads it later, after the builder has returned.
struct SetOptions {
  options::HumanizeCreateOptions human;
  options::InteractiveOptions yes;
  std::string account, projectID, projectNumber, tenantID;
  std::map<std::string, std::string> clientIDs;
  std::int64_t appID = 0, installationID = 0;
};

using PartSetter = std::function<void(AccountAssociation&, const SetOptions&)>;

// Builds a whole set command; the callers supply what differs between providers: the usage
// fragments, the flags and the function that fills the provider's part. `path` is stored as a bare
// pointer in the run closure, so it has to outlive the command, as the string literals passed here
// do.
std::unique_ptr<cli::Command> setCommand(const std::shared_ptr<acctAssocImpl>& impl, const reserved::Usage& word,
                                         const char* path, std::vector<std::string> fragments,
                                         const std::function<void(cli::Command&, SetOptions&)>& addFlags,
                                         PartSetter setPart) {
  auto o = std::make_shared<SetOptions>();
  std::vector<std::string> use{kLocation};
  use.insert(use.end(), fragments.begin(), fragments.end());
  use.push_back(options::HumanizeCreateOptions::Use() + " " + options::InteractiveOptions::Use());
  use.push_back(outputFragment({"table", "json", "id"}));
  auto cmd = std::make_unique<cli::Command>(word.Use(use),
                                            fmt::format("Set {} account association for a location.", word.String()));
  cmd->args = argrules::MaximumNArgs(1);
  cmd->disable_flags_in_use_line = true;
  std::string display = word.String();
  cmd->run = [impl, o, display, path, setPart](cli::Command& c, const cli::Args& args) -> Status {
    Interactive& in = impl->in();
    in.SetAssumeYes(o->yes.AssumeYes);
    // Refused before the change: output that cannot be printed would hide what was written.
    ZOLVA_RETURN_IF_ERROR(requireFormat(in.OutputFormat, kPrintFormats));
    ZOLVA_RETURN_IF_ERROR(
        impl->resolveLocation(c.GetContext(), "Which location would you like to associate this account with?", args));
    // A name counts as given when it is not empty, a description as soon as its flag appears. So
    // `--name=""` leaves a stored name alone, while `--description=""` clears the stored
    // description.
    bool nameGiven = c.Flags().Changed("name") && !o->human.Name.empty();
    bool descriptionGiven = c.Flags().Changed("description");
    // Comes after the location is resolved, as the text names it, and before anything is written;
    // a status other than OK ends the command with the record untouched.
    ZOLVA_RETURN_IF_ERROR(confirmChange(
        in, fmt::format("Associating {} account with location {}.", display, clean(impl->location.Name))));
    AssociationChange change;
    change.paths = {path};
    if (nameGiven) change.paths.push_back("name");
    if (descriptionGiven) change.paths.push_back("description");
    std::string locationName = impl->location.Name;
    // Capturing by reference is valid because impl->set calls the function before it returns; the
    // change does not outlive this run.
    change.apply = [&, locationName](AccountAssociation& a) {
      setPart(a, *o);
      // Stored texts stay unless given; a new association takes the location's name.
      if (nameGiven) a.Name = o->human.Name;
      else if (a.Name.empty()) a.Name = locationName;
      if (descriptionGiven) a.Description = o->human.Description;
    };
    ZOLVA_ASSIGN_OR_RETURN(std::optional<AccountAssociation> stored, impl->set(c.GetContext(), change));
    in.Infof("{} account association set.\n", display);
    std::vector<AccountAssociation> list;
    if (stored) list.push_back(*stored);
    return impl->print(list);
  };
  o->human.AddFlags(*cmd);
  o->yes.AddFlags(*cmd);
  addFlags(*cmd, *o);
  return cmd;
}

std::unique_ptr<cli::Command> setAWS(const std::shared_ptr<acctAssocImpl>& impl) {
  return setCommand(
      impl, reserved::AWS, "amazon", {"--account=ACCOUNT"},
      [](cli::Command& c, SetOptions& o) {
        c.LocalFlags().StringVar(&o.account, "account", "", "", "The AWS account ID.");
        c.MarkFlagRequired("account");
      },
      [](AccountAssociation& a, const SetOptions& o) { a.Amazon = facade::Amazon{o.account}; });
}

std::unique_ptr<cli::Command> setGCP(const std::shared_ptr<acctAssocImpl>& impl) {
  return setCommand(
      impl, reserved::GCP, "google", {"--project-id=PROJECT_ID", "--project-number=PROJECT_NUMBER"},
      [](cli::Command& c, SetOptions& o) {
        c.LocalFlags().StringVar(&o.projectID, "project-id", "", "", "The GCP project ID.");
        c.LocalFlags().StringVar(&o.projectNumber, "project-number", "", "", "The GCP project number.");
        c.MarkFlagRequired("project-id");
        c.MarkFlagRequired("project-number");
      },
      [](AccountAssociation& a, const SetOptions& o) { a.Google = facade::Google{o.projectID, o.projectNumber}; });
}

// The client ID map is replaced, not merged: with IDs stored for components a and b, setting a=1
// alone leaves just a.
std::unique_ptr<cli::Command> setAzure(const std::shared_ptr<acctAssocImpl>& impl) {
  return setCommand(
      impl, reserved::Azure, "azure", {"--tenant-id=TENANT_ID", "--client-ids=COMPONENT_NAME=CLIENT_ID"},
      [](cli::Command& c, SetOptions& o) {
        c.LocalFlags().StringVar(&o.tenantID, "tenant-id", "", "", "The Azure Tenant ID.");
        c.LocalFlags().StringToStringVar(&o.clientIDs, "client-ids", "", {},
                                         "A zolvane component_name to azure client_id map");
        c.MarkFlagRequired("tenant-id");
        c.MarkFlagRequired("client-ids");
      },
      [](AccountAssociation& a, const SetOptions& o) { a.Azure = facade::Azure{o.tenantID, o.clientIDs}; });
}

// Adds to the part where the other providers replace theirs. With app 7 already holding
// installation 11, setting 7 and 12 gives 11 and 12, and repeating the call adds no duplicate.
std::unique_ptr<cli::Command> setGitHub(const std::shared_ptr<acctAssocImpl>& impl) {
  auto cmd = setCommand(
      impl, reserved::GitHub, "github", {"--app-id=APP_ID", "--installation-id=INSTALLATION_ID"},
      [](cli::Command& c, SetOptions& o) {
        c.LocalFlags().Int64Var(&o.appID, "app-id", "", 0, "The GitHub App ID.");
        c.LocalFlags().Int64Var(&o.installationID, "installation-id", "", 0, "The GitHub App installation ID.");
        c.MarkFlagRequired("app-id");
        c.MarkFlagRequired("installation-id");
      },
      [](AccountAssociation& a, const SetOptions& o) {
        if (!a.GitHub) a.GitHub = facade::GitHub{};
        auto& installs = a.GitHub->AppInstallations[o.appID].Installations;
        bool listed = std::any_of(installs.begin(), installs.end(),
                                  [&](const facade::GitHubInstallation& i) { return i.InstallationID == o.installationID; });
        if (!listed) installs.push_back({o.installationID, ""});
      });
  cmd->hidden = true;
  return cmd;
}

// unset aws|gcp|azure, and unset github through `change`.
std::unique_ptr<cli::Command> unsetCommand(const std::shared_ptr<acctAssocImpl>& impl, std::string use,
                                           std::string shortHelp, std::string title,
                                           std::function<std::string()> statement, std::string done,
                                           std::function<AssociationChange()> change,
                                           std::shared_ptr<options::InteractiveOptions> yes) {
  auto cmd = std::make_unique<cli::Command>(std::move(use), std::move(shortHelp));
  cmd->args = argrules::MaximumNArgs(1);
  // Copies the captures, since the builder's parameters are gone by the time the command runs.
  // `statement` and `change` are functions for the same timing: the location's name and the flag
  // values are known only during the run.
  cmd->run = [=](cli::Command& c, const cli::Args& args) -> Status {
    Interactive& in = impl->in();
    in.SetAssumeYes(yes->AssumeYes);
    ZOLVA_RETURN_IF_ERROR(requireFormat(in.OutputFormat, kPrintFormats));
    ZOLVA_RETURN_IF_ERROR(impl->resolveLocation(c.GetContext(), title, args));
    // set() reads the record again, but this check has to come first: set() would create a record
    // where none exists, and the user would be asked to confirm removing nothing.
    auto existing = impl->Associations().GetAccountAssociation(c.GetContext(), impl->location.ID);
    if (!existing.ok()) return zolverr::Proto(existing.error());
    if (!existing->has_value()) {
      return zolverr::New({}, zolverr::kCodeNotFound,
                          fmt::format("no account associations found for location {}", clean(impl->location.Name)));
    }
    ZOLVA_RETURN_IF_ERROR(confirmChange(in, statement()));
    ZOLVA_ASSIGN_OR_RETURN(std::optional<AccountAssociation> stored, impl->set(c.GetContext(), change()));
    in.Infof("{}\n", done);
    // No record is left when the last part went, so there is nothing to print.
    if (!stored) return OkStatus();
    return impl->print({*stored});
  };
  yes->AddFlags(*cmd);
  return cmd;
}

std::unique_ptr<cli::Command> unsetProvider(const std::shared_ptr<acctAssocImpl>& impl, const ProviderParts& p) {
  std::string display = p.word->String();
  std::string path = p.path;
  auto cmd = unsetCommand(
      impl, p.word->Use({kLocation, options::InteractiveOptions::Use()}),
      fmt::format("Remove {} account configuration for a location.", display),
      fmt::format("Which location would you like to remove {} association from?", display),
      [impl, display] {
        return fmt::format("Removing {} account association with location {}", display, clean(impl->location.Name));
      },
      fmt::format("{} account association unset.", display),
      [path] { return AssociationChange{{path}, [path](AccountAssociation& a) { removePart(a, path); }}; },
      std::make_shared<options::InteractiveOptions>());
  return cmd;
}

std::unique_ptr<cli::Command> unsetGitHub(const std::shared_ptr<acctAssocImpl>& impl) {
  struct Ids {
    std::int64_t app = 0, installation = 0;
  };
  auto ids = std::make_shared<Ids>();
  auto cmd = unsetCommand(
      impl, reserved::GitHub.Use({kLocation}), "Remove a GitHub App installation account association from a location.",
      "Which location would you like to remove the GitHub installation association from?",
      [impl, ids] {
        return fmt::format("Removing GitHub installation {} (app {}) association with location {}", ids->installation,
                           ids->app, clean(impl->location.Name));
      },
      "GitHub installation association unset.",
      [ids] {
        return AssociationChange{{"github"}, [ids](AccountAssociation& a) {
                                   if (!a.GitHub) return;
                                   // Empty containers are removed from the inside out. If app 7
                                   // holds installation 11 alone, removing 11 empties the list,
                                   // the app's entry goes, and with no other app the GitHub part
                                   // is reset; a record with no further part is then deleted by
                                   // set(). `list` refers into the entry, so it must not be used
                                   // after the erase.
                                   auto& apps = a.GitHub->AppInstallations;
                                   auto entry = apps.find(ids->app);
                                   if (entry == apps.end()) return;
                                   auto& list = entry->second.Installations;
                                   std::erase_if(list, [&](const facade::GitHubInstallation& i) {
                                     return i.InstallationID == ids->installation;
                                   });
                                   if (list.empty()) apps.erase(entry);
                                   if (apps.empty()) a.GitHub.reset();
                                 }};
      },
      std::make_shared<options::InteractiveOptions>());
  cmd->hidden = true;
  cmd->LocalFlags().Int64Var(&ids->app, "app-id", "", 0, "The GitHub App ID.");
  cmd->LocalFlags().Int64Var(&ids->installation, "installation-id", "", 0, "The GitHub App installation ID to remove.");
  cmd->MarkFlagRequired("app-id");
  cmd->MarkFlagRequired("installation-id");
  return cmd;
}

// The provider name the check sends for a display form.
Result<std::string> checkedProvider(std::string_view provider) {
  if (provider.empty()) return NewError("provider must be provided");
  // Compares in upper case, so the case of the argument does not matter. The names returned are
  // the same strings as the record's paths; GitHub has none here and ends in the error below.
  std::string upper = gotext::ToUpper(provider);
  if (upper == reserved::AWS.String()) return std::string("amazon");
  if (upper == reserved::GCP.String()) return std::string("google");
  if (upper == reserved::Azure.String()) return std::string("azure");
  return Errorf("account check not implemented for {}", upper);
}

// JSON is handled first, before readiness is looked at. As a table, a ready location has two
// columns and any other result adds the reason and message. A location that is not ready still
// returns OkStatus, so the command fails on errors of the call, not on the answer.
Status printCheck(Interactive& in, const std::string& provider, const facade::AccountAssociationCheckStatus& s) {
  if (in.OutputFormat == "json") return in.PrintJSON(RecordJSON(s));
  if (s.Ready == facade::kCheckReady) {
    auto t = table::CreateStandardTable({"Provider", "Ready"}, in.Out);
    t->Append({provider, style::Pass("Ready")});
    t->Render();
    return OkStatus();
  }
  auto t = table::CreateStandardTable({"Provider", "Ready", "Reason", "Message"}, in.Out);
  t->Append({provider, style::Fail("Not Ready"), clean(s.Reason), wrap(clean(s.Message), in.TermWidth() / 2)});
  t->Render();
  return OkStatus();
}

std::unique_ptr<cli::Command> checkCommand(const std::shared_ptr<acctAssocImpl>& impl, const reserved::Usage& word) {
  std::string display = word.String();
  auto cmd = std::make_unique<cli::Command>(
      word.Use({kLocation}),
      "Checks that the given location has been properly configured for OIDC federation with " + display);
  cmd->args = argrules::MaximumNArgs(1);
  cmd->run = [impl, display](cli::Command& c, const cli::Args& args) -> Status {
    Interactive& in = impl->in();
    ZOLVA_RETURN_IF_ERROR(requireFormat(in.OutputFormat, {"json", "table", "wide"}));
    ZOLVA_RETURN_IF_ERROR(impl->resolveLocation(
        c.GetContext(), fmt::format("Which location would you like to check {} account association from?", display),
        args));
    ZOLVA_ASSIGN_OR_RETURN(std::string provider, checkedProvider(display));
    auto status = impl->Associations().CheckAccountAssociation(c.GetContext(), impl->location.ID, provider);
    if (!status.ok()) return zolverr::Proto(status.error());
    return printCheck(in, gotext::ToUpper(display), *status);
  };
  return cmd;
}

std::unique_ptr<cli::Command> describe(const std::shared_ptr<acctAssocImpl>& impl) {
  struct Parts {
    bool aws = false, gcp = false, azure = false, zolvane = false, github = false;
  };
  auto o = std::make_shared<Parts>();
  auto cmd = std::make_unique<cli::Command>(
      reserved::Describe.Use({kLocation, "[--aws] [--gcp] [--zolvane]", outputFragment({"table", "json", "id"})}),
      "Describe cloud provider account associations for a location.");
  cmd->aliases = reserved::Describe.Aliases();
  cmd->args = argrules::MaximumNArgs(1);
  cmd->run = [impl, o](cli::Command& c, const cli::Args& args) -> Status {
    Interactive& in = impl->in();
    ZOLVA_RETURN_IF_ERROR(requireFormat(in.OutputFormat, kPrintFormats));
    bool any = o->aws || o->gcp || o->zolvane || o->github;
    ZOLVA_RETURN_IF_ERROR(impl->resolveLocation(
        c.GetContext(), "Which location would you like to describe account associations from?", args));
    if (impl->location.ID.empty())
      return zolverr::New({}, zolverr::kCodeInternal, "location required for describe");
    auto got = impl->Associations().GetAccountAssociation(c.GetContext(), impl->location.ID);
    if (!got.ok()) return zolverr::Proto(got.error());
    if (!got->has_value()) {
      in.Infof("No account associations found for location {}.\n", gotext::Quote(impl->location.Name));
      // A missing record is reported by the message, and the run ends through declined() instead
      // of the NotFound error the unset commands return.
      return declined();
    }
    AccountAssociation a = **got;
    if (any) {
      // Azure has no flag of its own: any provider flag leaves it out.
      if (!o->aws) a.Amazon.reset();
      if (!o->gcp) a.Google.reset();
      if (!o->zolvane) a.Zolvane.reset();
      if (!o->github) a.GitHub.reset();
      a.Azure.reset();
    }
    // Reached when the flags filter out all there is, as with --gcp on a record that holds Amazon
    // alone: the command succeeds and prints nothing.
    if (!a.HasParts()) return OkStatus();
    return impl->print({a});
  };
  auto& f = cmd->LocalFlags();
  f.BoolVar(&o->aws, "aws", "", false, "Include the AWS account association.");
  f.BoolVar(&o->gcp, "gcp", "", false, "Include the GCP account association.");
  f.BoolVar(&o->zolvane, "zolvane", "", false, "Include the Zolvane service principal account association.");
  f.BoolVar(&o->github, "github", "", false, "Include the GitHub App installation account association.");
  (void)f.MarkHidden("github");
  return cmd;
}

// The family pre-run step of `impl` runs before every command under `owner`.
void installPreRun(cli::Command& owner, const std::shared_ptr<acctAssocImpl>& impl) {
  // The closure shares ownership of `impl`, so the state lives as long as the command. Without
  // this step in() has no context when a run function starts.
  owner.persistent_pre_run = [impl](cli::Command& cmd, const cli::Args&) { return impl->PreRun(cmd); };
}

// A command of the family under a deprecated word of `iam groups`, with a
// family state of its own.
std::unique_ptr<cli::Command> deprecatedForm(
    const std::function<std::unique_ptr<cli::Command>(const std::shared_ptr<acctAssocImpl>&)>& build,
    const reserved::Usage& provider, const std::string& word, const std::string& instead) {
  // The family's pre-run step does not reach this command, which hangs under another parent, so it
  // installs its own on a state that is not shared.
  auto impl = std::make_shared<acctAssocImpl>();
  auto cmd = build(impl);
  installPreRun(*cmd, impl);
  // Renames the command by swapping the first occurrence of the provider word in its usage: "aws
  // ..." becomes "set-aws ...", with the arguments after it unchanged.
  size_t at = cmd->use.find(provider.Word());
  if (at != std::string::npos) cmd->use.replace(at, provider.Word().size(), word);
  cmd->deprecated = "use `zolva iam account-associations " + instead + "`";
  return cmd;
}

}  // namespace

// "id" prints one location ID per record and "json" the list. "wide" shows AWS, GCP and Azure even
// when they are empty and leaves out Zolvane and GitHub; the default table, also used for an empty
// format, picks its columns by content.
Status acctAssocImpl::print(const std::vector<AccountAssociation>& list) {
  Impl& out = in();
  const std::string& format = out.OutputFormat;
  if (format == "id") {
    for (const AccountAssociation& a : list) out.Println(a.Group);
    return OkStatus();
  }
  if (format == "json") return out.PrintJSON(RecordsJSON(list));
  if (format == "wide") {
    renderTable(out, list, {&kProviderColumns[0], &kProviderColumns[1], &kProviderColumns[2]});
    return OkStatus();
  }
  if (!format.empty() && format != "table") return formatNotImplemented(format);
  std::vector<const Column*> shown;
  // A column stays if at least one record fills it: a single record with a Google part alone gives
  // Location ID, Name, Description and GCP.
  for (const Column& c : kProviderColumns) {
    if (std::any_of(list.begin(), list.end(), [&](const AccountAssociation& a) { return !c.cell(a).empty(); }))
      shown.push_back(&c);
  }
  renderTable(out, list, shown);
  return OkStatus();
}

std::unique_ptr<cli::Command> AccountAssociations() {
  auto cmd = GroupNode(reserved::AccountAssociations, "Configure and manage cloud provider account associations.");
  cmd->hidden = true;
  // One state serves the whole family. The pre-run step sits on the top node and the subcommands
  // hold the same pointer, so the context it sets is the one they read.
  auto impl = std::make_shared<acctAssocImpl>();
  installPreRun(*cmd, impl);

  auto set = GroupNode(reserved::Set, "Set cloud provider account associations for a location.");
  set->AddCommand(setGCP(impl));
  set->AddCommand(setAWS(impl));
  set->AddCommand(setAzure(impl));
  set->AddCommand(setGitHub(impl));
  cmd->AddCommand(std::move(set));

  auto unset = GroupNode(reserved::Unset, "Remove cloud provider account associations from a location.");
  unset->AddCommand(unsetProvider(impl, kAWS));
  unset->AddCommand(unsetProvider(impl, kGCP));
  unset->AddCommand(unsetProvider(impl, kAzure));
  unset->AddCommand(unsetGitHub(impl));
  cmd->AddCommand(std::move(unset));

  auto check = GroupNode(reserved::Check, "Check the OIDC federation configurations for cloud providers.");
  check->AddCommand(checkCommand(impl, reserved::AWS));
  check->AddCommand(checkCommand(impl, reserved::GCP));
  check->AddCommand(checkCommand(impl, reserved::Azure));
  cmd->AddCommand(std::move(check));

  cmd->AddCommand(describe(impl));
  return cmd;
}

// Each form is built by the same function as its current command, so a change there shows here
// too. setAWS and setGCP fit the builder signature directly; the lambdas supply the extra argument
// that unsetProvider and checkCommand take.
std::vector<std::unique_ptr<cli::Command>> DeprecatedAccountAssociationCommands() {
  std::vector<std::unique_ptr<cli::Command>> out;
  out.push_back(deprecatedForm(setAWS, reserved::AWS, "set-aws", "set aws"));
  out.push_back(deprecatedForm([](const auto& impl) { return unsetProvider(impl, kAWS); }, reserved::AWS, "remove-aws",
                               "unset aws"));
  out.push_back(deprecatedForm([](const auto& impl) { return checkCommand(impl, reserved::AWS); }, reserved::AWS,
                               "check-aws", "check aws"));
  out.push_back(deprecatedForm(setGCP, reserved::GCP, "set-gcp", "set gcp"));
  out.push_back(deprecatedForm([](const auto& impl) { return unsetProvider(impl, kGCP); }, reserved::GCP, "remove-gcp",
                               "unset gcp"));
  out.push_back(deprecatedForm([](const auto& impl) { return checkCommand(impl, reserved::GCP); }, reserved::GCP,
                               "check-gcp", "check gcp"));
  return out;
}

}  // namespace zolva::commands::iam
