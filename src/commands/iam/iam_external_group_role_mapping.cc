// zolva iam external-group-role-mappings: grant a platform role at a scope
// to the members of an identity provider's group; list and delete such
// mappings. The mapping steps here also serve `iam identity-providers
// group-mappings`.
#include "commands/iam/iam_external_group_role_mapping.h"

#include <algorithm>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "base/gotext.h"
#include "commands/families.h"
#include "commands/iam/iam.h"
#include "commands/iam/iam_group_family.h"
#include "commands/iam/iam_role.h"
#include "commands/options/options.h"
#include "commands/reserved/reserved.h"
#include "frame/argrules.h"
#include "frame/json_value.h"
#include "cmdkit/group_picker.h"
#include "cmdkit/identity_provider_picker.h"
#include "cmdkit/role_picker.h"
#include "base/sanitize.h"
#include "frame/zolverr.h"
#include "platform/facade/external_group_role_mappings.h"
#include "primitives/uidp/uidp.h"

namespace zolva::commands::iam {

namespace facade = platform::facade;
using facade::ExternalGroupRoleMappingSummary;
using facade::IdentityProvider;

namespace {

// Builds the create, list and delete commands for group-to-role mappings, along with the steps
// they run. The family's pre-run makes a fresh Interactive in a shared egrmImpl, and the
// sub-commands' closures read it from there, so the pre-run has to come first. A step typically
// resolves names through the Validate calls, calls the facade, wraps a facade error with
// zolverr::Proto and then prints. Flag values live in shared option objects that the closures keep
// alive.
std::string clean(std::string_view text) { return style::SanitizeStripNewlines(text); }
// Cleans before quoting, so the quotes go around text that has already been stripped.
std::string quoted(std::string_view text) { return gotext::Quote(clean(text)); }

}  // namespace

// The flags write straight into this object's fields, so it must outlive the command. The create
// command ensures that by holding it in a shared_ptr captured by its run closure.
void GroupMappingFlags::AddFlags(cli::Command& cmd) {
  auto& f = cmd.LocalFlags();
  f.StringVar(&externalGroupID, "external-group-id", "", "",
              "Group identifier (case-sensitive): the exact value in the token's groups claim, or the group's "
              "EXTERNAL ID as shown by 'zolva iam identity-providers scim groups list'");
  f.StringVar(&role, "role", "", "", "Role UIDP or name to grant");
  f.StringVar(&scope, "scope", "", "", "Organization or group (name or UIDP) where the role applies");
  // These names must match the ones registered above. Marking them required is what lets
  // createGroupMapping take its inputs without checking for an absent flag.
  for (const char* name : {"external-group-id", "role", "scope"}) cmd.MarkFlagRequired(name);
}

// Gives three outcomes: a failed prompt returns its own error, a no returns declined(), and only a
// yes returns OK. Callers can therefore stop on any status that is not OK.
Status confirmDefaultNo(Interactive& in, const std::string& message) {
  auto yes = in.ConfirmationPrompt(message, "no", 3);
  if (!yes.ok()) return yes.error();
  if (!*yes) return declined();
  return OkStatus();
}

// Answers from the provider record when it carries SCIM settings and otherwise looks the provider
// up again by ID. A lookup that succeeds without finding settings counts as known and off, {false,
// true}; so does a provider with an empty ID, which is not looked up.
ScimProvisioning scimProvisioningEnabled(const Context& ctx, Interactive& in, const IdentityProvider& provider) {
  if (provider.Scim) return {provider.Scim->Enabled, true};
  if (!provider.ID.empty()) {
    facade::IdentityProviderListOptions byID;
    byID.ID = provider.ID;
    auto found = facade::FacadeIdentityProviders(in.Clients)->ListIdentityProviders(ctx, &byID);
    // A failed lookup means unknown, not off. The caller then stays silent instead of warning on a
    // guess or failing the command.
    if (!found.ok()) return {false, false};
    if (found->size() == 1 && found->front().Scim) return {found->front().Scim->Enabled, true};
  }
  return {false, true};
}

void warnIfNoGroupsClaim(const Context& ctx, Interactive& in, const IdentityProvider& provider) {
  // With a groups claim present the answer is settled, and the possible lookup below is skipped.
  if (provider.OIDC && !provider.OIDC->GroupsClaim.empty()) return;
  ScimProvisioning scim = scimProvisioningEnabled(ctx, in, provider);
  if (!scim.known || scim.enabled) return;
  std::string name = clean(provider.Name);
  in.Warnf("Identity provider {} has no OIDC groups claim set, so group mappings stay inert until you set one with "
           "`zolva iam identity-providers update {} --oidc-groups-claim CLAIM`.\n",
           gotext::Quote(name), name);
}

// All three names are resolved before the create call, so a wrong one stops the command with
// nothing written. The order decides which error shows when several are wrong: provider, then
// scope, then role. The external group ID is sent exactly as given, since it is matched
// case-sensitively.
Status createGroupMapping(const Context& ctx, Interactive& in, const std::string& externalGroupID,
                          const std::string& role, const std::string& scope, const std::string& identityProvider) {
  ZOLVA_ASSIGN_OR_RETURN(IdentityProvider provider, in.IdentityProvider().Validate(ctx, identityProvider));
  ZOLVA_ASSIGN_OR_RETURN(facade::Group group, in.Group().Validate(ctx, scope));
  ZOLVA_ASSIGN_OR_RETURN(facade::Role granted, in.Role().Validate(ctx, role));
  auto created = facade::CreateExternalGroupRoleMappingSummary(ctx, *in.Clients, provider.ID, externalGroupID,
                                                               granted.ID, group.ID);
  if (!created.ok()) return zolverr::Proto(created.error());
  in.Printf("Created group mapping {}\n", clean(created->ID));
  in.Printf("  IdP group {} -> role {} at scope {}\n", quoted(externalGroupID), quoted(granted.Name), clean(group.ID));
  // The mapping already exists here, so this and the next check only warn and leave the command
  // successful.
  if (created->PrivilegedRole) {
    in.Warnf("Role {} is privileged, so SCIM provisioning creates no persistent role bindings from this mapping. "
             "Members of IdP group {} receive the role only at sign-in, for the length of their session.\n",
             quoted(granted.Name), quoted(externalGroupID));
  }
  // May make one more request, but returns nothing, so a failure in it cannot make a finished
  // create look failed.
  warnIfNoGroupsClaim(ctx, in, provider);
  return OkStatus();
}

// An empty identityProvider means no narrowing by provider; the list command passes one when --idp
// is absent.
Status printGroupMappings(const Context& ctx, Impl& impl, const std::string& descendantsOf,
                          const std::string& identityProvider) {
  auto mappings = facade::ListExternalGroupRoleMappingSummaries(ctx, *impl.Clients, descendantsOf, identityProvider);
  if (!mappings.ok()) return zolverr::Proto(mappings.error());
  if (mappings->Items.empty()) {
    // A script that asked for JSON gets the list's shape, empty, not prose.
    if (impl.OutputFormat == "json") return impl.PrintJSON(JSONValue::Object({{"items", JSONValue::Array()}}));
    impl.Println("No group mappings found.");
    return OkStatus();
  }
  // Items serves only for the empty check above; what gets printed is the underlying protobuf
  // list.
  return impl.PrintProtoJSON(*mappings->List);
}

Status deleteGroupMapping(const Context& ctx, Interactive& in, const std::string& mapping) {
  // Checked locally, so a name or a mistyped ID produces a clear error without a request.
  if (!uidp::Valid(mapping)) return Errorf("invalid mapping id {}: expected a UIDP", gotext::Quote(mapping));
  Status deleted = facade::DeleteExternalGroupRoleMapping(ctx, *in.Clients, mapping);
  if (!deleted.ok()) return zolverr::Proto(deleted.error());
  in.Printf("Deleted group mapping {}\n", mapping);
  return OkStatus();
}

// Lists from the root of the provider's own UIDP, narrowed to that provider, so mappings scoped
// anywhere below that root are found. The list comes before the question because the question
// states how many will go.
Status deleteAllGroupMappings(const Context& ctx, Interactive& in, const std::string& identityProvider) {
  ZOLVA_ASSIGN_OR_RETURN(IdentityProvider provider, in.IdentityProvider().Validate(ctx, identityProvider));
  auto mappings =
      facade::ListExternalGroupRoleMappingSummaries(ctx, *in.Clients, std::string(uidp::Root(provider.ID)), provider.ID);
  if (!mappings.ok()) return zolverr::Proto(mappings.error());
  // Nothing to delete counts as success, and the user is not asked to confirm.
  if (mappings->Items.empty()) {
    in.Printf("No group mappings to delete for identity provider {}\n", provider.ID);
    return OkStatus();
  }
  // A no or a failed prompt returns from here, before any delete request.
  ZOLVA_RETURN_IF_ERROR(confirmDefaultNo(
      in, fmt::format("You are about to delete all {} group mapping(s) for identity provider {}. Members of the "
                      "mapped groups will lose access at their next login.",
                      mappings->Items.size(), gotext::Quote(provider.ID))));
  // The IDs come from the same listing that was counted in the question, so a mapping added while
  // the prompt waits is not deleted.
  std::vector<std::string> ids;
  for (const ExternalGroupRoleMappingSummary& m : mappings->Items) ids.push_back(m.ID);
  auto deleted = facade::BatchDeleteExternalGroupRoleMappingSummaries(ctx, *in.Clients, provider.ID, ids);
  if (!deleted.ok()) return zolverr::Proto(deleted.error());
  // Counts what the delete call returned, not the IDs that were sent.
  in.Printf("Deleted {} group mapping(s) for identity provider {}\n", deleted->size(), provider.ID);
  return OkStatus();
}

// Looks for the mapping in the provider's own listing by exact ID. A failed listing returns its
// own error, so "does not belong" is reported only after a complete answer.
Status checkMappingOfProvider(const Context& ctx, Interactive& in, const IdentityProvider& provider,
                              const std::string& mapping) {
  auto mappings =
      facade::ListExternalGroupRoleMappingSummaries(ctx, *in.Clients, std::string(uidp::Root(provider.ID)), provider.ID);
  if (!mappings.ok()) return zolverr::Proto(mappings.error());
  bool owned = std::any_of(mappings->Items.begin(), mappings->Items.end(),
                           [&](const ExternalGroupRoleMappingSummary& m) { return m.ID == mapping; });
  if (owned) return OkStatus();
  return Errorf("mapping {} does not belong to identity provider {}", clean(mapping), provider.ID);
}

namespace {

// The family object: the command context of the sub-command being run.
struct egrmImpl {
  // Null until PreRun has run; the sub-commands dereference it without a check.
  std::unique_ptr<Interactive> in;

  // Replaces the context on each run, so settings such as assume-yes do not carry over from an
  // earlier one.
  Status PreRun(cli::Command& cmd) {
    in = std::make_unique<Interactive>(
        NewImplWithClientsOrDie(cmd.GetContext(), cmd.InOrStdin(), cmd.OutOrStdout(), cmd.ErrOrStderr()));
    return OkStatus();
  }
};

std::unique_ptr<cli::Command> create(const std::shared_ptr<egrmImpl>& impl) {
  struct Opts {
    GroupMappingFlags mapping;
    std::string idp;
  };
  // Shared because the flag bindings and the run closure use the options long after this function
  // has returned.
  auto o = std::make_shared<Opts>();
  auto cmd = std::make_unique<cli::Command>(
      reserved::Create.Use({"--external-group-id GROUP", "--role ROLE", "--scope SCOPE", "--idp IDP"}),
      "Create an IdP group-to-role mapping.");
  cmd->aliases = reserved::Create.Aliases();
  cmd->example = R"(  # Map IdP group "Platform-SRE" to the owner role at the org root
  zolva iam external-group-role-mappings create --external-group-id "Platform-SRE" --role owner --scope my-org --idp my-idp)";
  cmd->args = argrules::NoArgs;
  cmd->run = [impl, o](cli::Command& c, const cli::Args&) -> Status {
    const GroupMappingFlags& m = o->mapping;
    return createGroupMapping(c.GetContext(), *impl->in, m.externalGroupID, m.role, m.scope, o->idp);
  };
  o->mapping.AddFlags(*cmd);
  cmd->LocalFlags().StringVar(&o->idp, "idp", "", "", "Identity provider (name or UIDP) that owns this mapping");
  cmd->MarkFlagRequired("idp");
  return cmd;
}

// The parent is resolved first and is required. The provider is resolved only when --idp is given,
// and then the inert-mapping warning may appear ahead of the listing.
std::unique_ptr<cli::Command> list(const std::shared_ptr<egrmImpl>& impl) {
  struct Opts {
    std::string parent, idp;
  };
  auto o = std::make_shared<Opts>();
  auto cmd = std::make_unique<cli::Command>(reserved::List.Use({"--parent PARENT", "[--idp IDP]"}),
                                            "List IdP group-to-role mappings.");
  cmd->aliases = reserved::List.Aliases();
  cmd->example = R"(  # List all group mappings of an organization
  zolva iam external-group-role-mappings list --parent my-org

  # List the group mappings of one identity provider
  zolva iam external-group-role-mappings list --parent my-org --idp my-idp)";
  cmd->args = argrules::NoArgs;
  cmd->run = [impl, o](cli::Command& c, const cli::Args&) -> Status {
    const Context& ctx = c.GetContext();
    Interactive& in = *impl->in;
    ZOLVA_ASSIGN_OR_RETURN(facade::Group parent, in.Group().Validate(ctx, o->parent));
    // Stays empty without --idp, which printGroupMappings passes on as no provider filter.
    std::string providerID;
    if (!o->idp.empty()) {
      ZOLVA_ASSIGN_OR_RETURN(IdentityProvider provider, in.IdentityProvider().Validate(ctx, o->idp));
      warnIfNoGroupsClaim(ctx, in, provider);
      providerID = provider.ID;
    }
    return printGroupMappings(ctx, in, parent.ID, providerID);
  };
  auto& f = cmd->LocalFlags();
  f.StringVar(&o->parent, "parent", "", "", "Organization or folder (name or UIDP) to list mappings under");
  f.StringVar(&o->idp, "idp", "", "", "Narrow results to a specific identity provider (name or UIDP)");
  cmd->MarkFlagRequired("parent");
  return cmd;
}

// Has two modes: one mapping by ID, or all mappings of a provider. The pre-run lets through just
// those two forms, and the run step relies on it.
std::unique_ptr<cli::Command> remove(const std::shared_ptr<egrmImpl>& impl) {
  struct Opts {
    bool yes = false, all = false;
    std::string idp;
  };
  auto o = std::make_shared<Opts>();
  auto cmd = std::make_unique<cli::Command>(reserved::Delete.Use({"{MAPPING_ID | --all --idp IDP}", "[--yes]"}),
                                            "Delete IdP group-to-role mappings.");
  cmd->aliases = reserved::Delete.Aliases();
  cmd->example = R"(  # Delete one group mapping by its UIDP
  zolva iam external-group-role-mappings delete MAPPING_UIDP

  # Delete all group mappings of an identity provider
  zolva iam external-group-role-mappings delete --all --idp IDP_UIDP)";
  // Zero arguments must pass here because --all takes none; the pre-run rejects the combinations
  // that make no sense.
  cmd->args = argrules::MaximumNArgs(1);
  // Refuses an ID with --all, --all without --idp, --idp without --all, and neither an ID nor
  // --all. What remains is a lone ID, or --all with --idp, so args[0] exists whenever the run step
  // reads it.
  cmd->pre_run = [impl, o](cli::Command& c, const cli::Args& args) -> Status {
    if (o->all && !args.empty()) return argrules::InvalidArgument("cannot supply a mapping ID together with --all", c);
    if (o->all && o->idp.empty()) return argrules::InvalidArgument("--all requires --idp", c);
    if (!o->all && !o->idp.empty()) return argrules::InvalidArgument("--idp is only valid with --all", c);
    if (!o->all && args.empty()) {
      return argrules::InvalidArgument(
          "supply a mapping ID, or --all with --idp to delete all mappings for an identity provider", c);
    }
    // Needs the Interactive that the family's pre-run has just built, and must be set before the
    // run step asks anything.
    impl->in->SetAssumeYes(o->yes);
    return OkStatus();
  };
  cmd->run = [impl, o](cli::Command& c, const cli::Args& args) -> Status {
    const Context& ctx = c.GetContext();
    // Returns before the prompt below, because deleteAllGroupMappings asks its own question once
    // it knows the count.
    if (o->all) return deleteAllGroupMappings(ctx, *impl->in, o->idp);
    ZOLVA_RETURN_IF_ERROR(
        confirmChange(*impl->in, fmt::format("You are about to delete group mapping {}.", quoted(args[0]))));
    return deleteGroupMapping(ctx, *impl->in, args[0]);
  };
  auto& f = cmd->LocalFlags();
  f.BoolVar(&o->yes, "yes", "y", false, "Skip confirmation prompt");
  f.BoolVar(&o->all, "all", "", false, "Delete all mappings for the identity provider given by --idp");
  f.StringVar(&o->idp, "idp", "", "", "Identity provider (name or UIDP) whose mappings to delete (with --all)");
  return cmd;
}

}  // namespace

// One egrmImpl is shared by the pre-run and the three sub-commands, and lives as long as their
// closures do.
std::unique_ptr<cli::Command> IAMExternalGroupRoleMappings() {
  auto impl = std::make_shared<egrmImpl>();
  auto cmd = GroupNode(reserved::ExternalGroupRoleMappings,
                       "Manage IdP group-to-role mappings (also available under 'iam identity-providers "
                       "group-mappings').");
  // Set on the family node as a persistent step so that it covers the sub-commands; each of them
  // depends on the context it creates.
  cmd->persistent_pre_run = [impl](cli::Command& c, const cli::Args&) { return impl->PreRun(c); };
  cmd->AddCommand(create(impl));
  cmd->AddCommand(list(impl));
  cmd->AddCommand(remove(impl));
  return cmd;
}

}  // namespace zolva::commands::iam
