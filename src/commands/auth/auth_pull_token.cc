// `auth pull-token` (create, list): pull tokens for the OCI registry, the
// APK repository or one library repository of an organization.
#include <fmt/format.h>

#include <map>

#include "base/gotext.h"
#include "base/rfc3339.h"
#include "commands/auth/auth_family.h"
#include "commands/families.h"
#include "commands/reserved/reserved.h"
#include "frame/argrules.h"
#include "frame/config.h"
#include "frame/interactive.h"
#include "cmdkit/group_picker.h"
#include "cmdkit/identity_listing.h"
#include "libraries/ecosystem_table/libraries_enums.h"
#include "frame/json_value.h"
#include "base/sanitize.h"
#include "frame/table.h"
#include "platform/facade/facade.h"
#include "signin/hosts/registry_hosts.h"
#include "cmdkit/pulltoken/pulltoken.h"

namespace zolva::commands::authfamily {

namespace facade = platform::facade;
using pulltoken::PullTokenOptions;

const std::vector<std::string>& ValidEcosystems() { return libraries::v1enum::EcosystemWords(); }

namespace {

struct ListPullTokenOptions {
  std::string LibraryEcosystem, Repository, Parent;
  bool Expired = false;
};

// The family object: shared by the parent and both sub-commands.
struct tokenImpl {
  std::unique_ptr<Interactive> in;
  facade::Group org;
};

std::vector<std::string> repositoryTypes() {
  std::vector<std::string> types{"oci", "apk"};
  for (const std::string& e : ValidEcosystems()) types.push_back(e);
  return types;
}

bool isEcosystem(std::string_view repository) {
  for (const std::string& e : ValidEcosystems())
    if (e == repository) return true;
  return false;
}

// What a repository binds and how messages name it.
struct RepositoryKind {
  std::string role, kind;
  bool library = false;
};

RepositoryKind kindOf(const std::string& repository) {
  if (repository == "oci") return {"registry.pull", "OCI registry", false};
  if (repository == "apk") return {"apk.pull", "APK registry", false};
  return {"libraries." + gotext::ToLower(repository) + ".pull", repository + " library", true};
}

Status validateRepository(cli::Command& c, std::string& repository, const std::string& libraryEcosystem,
                          bool required) {
  if (c.Flags().Changed("repository") && !libraryEcosystem.empty())
    return NewError("--library-ecosystem and --repository cannot be used together");
  if (!libraryEcosystem.empty()) repository = libraryEcosystem;
  if (repository.empty() && !required) return OkStatus();
  for (const std::string& t : repositoryTypes())
    if (t == repository) return OkStatus();
  return Errorf("{} is an invalid repository, must be one of: {}", gotext::Quote(repository),
                gotext::Join(repositoryTypes(), ", "));
}

// A format outside `accepted` is warned about and the default used.
void checkOutput(Interactive& in, const std::vector<std::string>& accepted) {
  std::vector<std::string> names{""};
  names.insert(names.end(), accepted.begin(), accepted.end());
  for (const std::string& n : names)
    if (n == in.OutputFormat) return;
  in.Infof("{} is not a supported output. Supported: {}. Using print to command line\n\n",
           gotext::Quote(in.OutputFormat), gotext::FormatList(names));
  in.OutputFormat.clear();
}

void addCreateFlags(cli::Command& cmd, PullTokenOptions& o) {
  auto& f = cmd.LocalFlags();
  f.StringVar(&o.Name, "name", "", "pull-token", "Optional name for the pull token.");
  f.StringVar(&o.Description, "description", "", "", "Optional description for the pull token.");
  f.BoolVar(&o.Save, "save", "", false, "Save the OCI registry pull token to the Docker configuration.");
  f.DurationVar(&o.TTL, "ttl", "", pulltoken::PullTokenOptions{}.TTL, kPullTokenTTLHelp);
  f.StringVar(&o.Parent, "parent", "", "",
              "The IAM organization or folder with which the pull token identity is associated.");
  f.StringVar(&o.LibraryEcosystem, "library-ecosystem", "", "",
              "DEPRECATED: use --repository. The language ecosystem to access with the pull token. Valid values "
              "are `python` and `java`.");
  f.StringVar(&o.Repository, "repository", "", "oci",
              fmt::format("The repository type to create a pull token for. Must be one of: {}.",
                          gotext::Join(repositoryTypes(), ", ")));
  (void)f.MarkDeprecated("library-ecosystem", "use --repository={" + gotext::Join(ValidEcosystems(), "|") + "}");
}

void printCreated(Interactive& in, const std::string& repository, const RepositoryKind& kind,
                  const pulltoken::PullToken& token) {
  const std::string& format = in.OutputFormat;
  if (format == "env") {
    std::string part = kind.library ? gotext::ToUpper(repository) + "_" : "";
    in.Printf("export ZOLVANE_{}IDENTITY_ID={}\n", part, token.IdentityID);
    in.Printf("export ZOLVANE_{}TOKEN={}\n", part, token.Token);
  } else if (format == "json") {
    (void)in.PrintJSON(JSONValue::Object({{"identity_id", token.IdentityID}, {"token", token.Token}}));
  } else if (repository == "oci") {
    in.Printf("To use this pull token in another environment, run this command:\n\n\t{}\n\n",
              pulltoken::DockerLoginLine(hosts::RegistryHost(), token));
  } else {
    in.Print("To use this pull token in another environment, supply the following for Basic authorization:\n\n");
    in.Printf("Username: {}\n\nPassword: {}\n\n", token.IdentityID, token.Token);
  }
}

Status runCreate(cli::Command& c, tokenImpl& impl, PullTokenOptions& o) {
  const Context& ctx = c.GetContext();
  Interactive& in = *impl.in;
  ZOLVA_ASSIGN_OR_RETURN(impl.org, in.Group().ValidateOrSelect(ctx, "With which location is the pull token associated?",
                                                               o.Parent));
  o.Parent = impl.org.ID;
  if (o.Save && o.Repository != "oci") {
    in.Info("--save is only compatible with --repository=oci, token will not be saved\n\n");
    o.Save = false;
  }
  checkOutput(in, {"env", "json"});
  RepositoryKind kind = kindOf(o.Repository);
  o.Role = kind.role;
  if (kind.library) {
    ZOLVA_ASSIGN_OR_RETURN(bool entitled, LibraryEntitled(ctx, in, impl.org.ID, o.Repository));
    if (!entitled)
      return Errorf("cannot create pull token: {} is not entitled to {}", impl.org.Name, o.Repository);
  }
  in.Infof("Creating new {} pull-token in {}{}\n", kind.kind, impl.org.Name, o.Save ? " and saving the token" : "");
  ZOLVA_ASSIGN_OR_RETURN(pulltoken::PullToken token, pulltoken::createPullToken(ctx, in, o));
  printCreated(in, o.Repository, kind, token);
  if (!o.Save) return OkStatus();
  std::string host = hosts::RegistryHost();
  in.Infof("Configuring identity {} for pulls from {} (expires {}).\n", gotext::Quote(token.IdentityID), host,
           rfc3339::FormatLocal(ExpiryAfter(o.TTL)));
  return pulltoken::savePullTokenToDockerConfig(in.Err, host, token.IdentityID, token.Token);
}

// Checks before anything is resolved or created.
Status validateCreate(cli::Command& c, PullTokenOptions& o) {
  ZOLVA_RETURN_IF_ERROR(validateRepository(c, o.Repository, o.LibraryEcosystem, true));
  return pulltoken::CheckTTL(o.TTL);
}

std::unique_ptr<cli::Command> createCmd(const std::shared_ptr<tokenImpl>& impl) {
  auto o = std::make_shared<PullTokenOptions>();
  auto cmd = std::make_unique<cli::Command>(
      reserved::Create.Use({"[--save=true|false]", "[--name=NAME]", "[--description=DESC]",
                            "[--ttl=NUM_HOURS_ACTIVE]", "[--parent=PARENT]",
                            "[--repository={" + gotext::Join(repositoryTypes(), "|") + "}]"}),
      "Create a pull token.");
  cmd->aliases = reserved::Create.Aliases();
  cmd->disable_flags_in_use_line = true;
  cmd->example = R"(  zolva auth pull-token create

  zolva auth pull-token create --repository=java

  zolva auth pull-token create --ttl=24h

  zolva auth pull-token create --parent=my-org

  zolva auth pull-token create --description="CI builds for service-foo")";
  cmd->args = argrules::NoArgs;
  cmd->pre_run = [o](cli::Command& c, const cli::Args&) { return validateCreate(c, *o); };
  cmd->run = [impl, o](cli::Command& c, const cli::Args&) { return runCreate(c, *impl, *o); };
  addCreateFlags(*cmd, *o);
  return cmd;
}

// ---- list

Status printList(Interactive& in, const std::vector<facade::Identity>& identities, const IdentityRoles& roles) {
  const std::string& format = in.OutputFormat;
  if (format == "id") {
    for (const facade::Identity& id : identities) in.Println(id.ID);
    return OkStatus();
  }
  if (format == "json") {
    ZOLVA_ASSIGN_OR_RETURN(std::string text, facade::MarshalIdentityListJSON(identities));
    in.PrintJSONText(text);
    return OkStatus();
  }
  auto t = table::CreateStandardTable({"Id", "Name", "Description", "Roles", "Expires", "Last Seen"}, in.Out);
  Time now = Now();
  for (const facade::Identity& id : identities) {
    t->Append({style::SanitizeStripNewlines(id.ID), style::SanitizeStripNewlines(id.Name),
               style::SanitizeStripNewlines(id.Description), roles.Cell(id.ID),
               table::HumanTimeFromNow(id.StaticKeys ? id.StaticKeys->Expiration : Time{}, now),
               table::HumanTimeFromNow(id.LastSeen, now)});
  }
  t->Render();
  return OkStatus();
}

std::string roleFilter(const std::string& repository) {
  if (repository.empty()) return "";
  return kindOf(repository).role;
}

Status runList(cli::Command& c, tokenImpl& impl, ListPullTokenOptions& o) {
  const Context& ctx = c.GetContext();
  Interactive& in = *impl.in;
  ZOLVA_RETURN_IF_ERROR(validateRepository(c, o.Repository, o.LibraryEcosystem, false));
  checkOutput(in, {"id", "json", "table"});
  ZOLVA_ASSIGN_OR_RETURN(impl.org,
                         in.Group().ValidateOrSelect(ctx, "Where do you want to list pull tokens from?", o.Parent));
  o.Parent = impl.org.ID;
  in.Infof("Listing pull-tokens for {}{}{}\n", impl.org.Name,
           isEcosystem(o.Repository) ? ", associated with " + o.Repository + " library-ecosystem" : "",
           o.Expired ? " and have expired" : "");
  ZOLVA_ASSIGN_OR_RETURN(std::vector<facade::Identity> identities,
                         fetchIdentities(ctx, in, o.Parent, "", "pull_token", o.Expired, true));
  std::string role = roleFilter(o.Repository);
  if (role.empty()) {
    // Only the table shows roles; bindings that cannot be listed show as a note there.
    IdentityRoles roles;
    if (in.OutputFormat != "id" && in.OutputFormat != "json") {
      ZOLVA_ASSIGN_OR_RETURN(roles, fetchIdentityRoles(ctx, in, o.Parent));
    }
    return printList(in, identities, roles);
  }
  // The filter is by role: without the bindings no token can be told to match.
  ZOLVA_ASSIGN_OR_RETURN(BindingsByIdentity bindings, fetchRoleBindingsForIdentities(ctx, in, identities, o.Parent));
  std::vector<facade::Identity> kept;
  IdentityRoles keptRoles;
  for (facade::Identity& id : identities) {
    auto found = bindings.find(id.ID);
    if (found == bindings.end() || found->second.empty() || found->second.front().RoleName != role) continue;
    keptRoles.byIdentity[id.ID] = {found->second.front()};
    kept.push_back(std::move(id));
  }
  return printList(in, kept, keptRoles);
}

std::unique_ptr<cli::Command> listCmd(const std::shared_ptr<tokenImpl>& impl) {
  auto o = std::make_shared<ListPullTokenOptions>();
  std::string types = gotext::Join(repositoryTypes(), "|");
  auto cmd = std::make_unique<cli::Command>(
      reserved::List.Use({"[--parent=PARENT]", "[--expired=true|false]", "[--repository={" + types + "}]"}),
      "List all pull-tokens");
  cmd->aliases = reserved::List.Aliases();
  cmd->disable_flags_in_use_line = true;
  cmd->example = R"(  zolva auth pull-token list

  zolva auth pull-token list --repository=java

  zolva auth pull-token list --expired

  zolva auth pull-token list --parent=my-org

  zolva auth pull-token list --repository=apk --expired)";
  cmd->args = argrules::NoArgs;
  cmd->run = [impl, o](cli::Command& c, const cli::Args&) { return runList(c, *impl, *o); };
  auto& f = cmd->LocalFlags();
  f.StringVar(&o->LibraryEcosystem, "library-ecosystem", "", "",
              "DEPRECATED: use --repository. The language ecosystem with which the pull-token identity is "
              "associated.");
  f.StringVar(&o->Repository, "repository", "", "",
              fmt::format("The repository type to list pull tokens for. Must be one of: {}",
                          gotext::Join(repositoryTypes(), ", ")));
  f.StringVar(&o->Parent, "parent", "", "",
              "The IAM organization or folder with which the pull-token identity is associated.");
  f.BoolVar(&o->Expired, "expired", "", false, "If true return only expired pull tokens.");
  (void)f.MarkDeprecated("library-ecosystem", "use --repository={" + gotext::Join(ValidEcosystems(), "|") + "}");
  return cmd;
}

}  // namespace

std::unique_ptr<cli::Command> PullTokenCmd() {
  auto impl = std::make_shared<tokenImpl>();
  auto o = std::make_shared<PullTokenOptions>();
  auto cmd = std::make_unique<cli::Command>("pull-token", "Create a pull token.");
  cmd->aliases = {"pull-tokens"};
  cmd->args = argrules::NoArgs;
  cmd->persistent_pre_run = [impl](cli::Command& c, const cli::Args&) -> Status {
    impl->in = std::make_unique<Interactive>(
        NewImplWithClientsOrDie(c.GetContext(), c.InOrStdin(), c.OutOrStdout(), c.ErrOrStderr()));
    impl->in->Group().SetShowOrgsOnly(true);
    return OkStatus();
  };
  cmd->pre_run = [o](cli::Command& c, const cli::Args&) { return validateCreate(c, *o); };
  cmd->run = [impl, o](cli::Command& c, const cli::Args&) { return runCreate(c, *impl, *o); };
  addCreateFlags(*cmd, *o);
  cmd->AddCommand(createCmd(impl));
  cmd->AddCommand(listCmd(impl));
  return cmd;
}

}  // namespace zolva::commands::authfamily
