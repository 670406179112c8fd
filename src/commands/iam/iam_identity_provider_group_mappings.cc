// zolva iam identity-providers group-mappings: the group-to-role mappings of
// one identity provider, through the mapping steps of
// `iam external-group-role-mappings`.
#include <memory>
#include <string>

#include <fmt/format.h>

#include "base/gotext.h"
#include "commands/iam/iam_external_group_role_mapping.h"
#include "commands/iam/iam_identity_provider.h"
#include "commands/iam/iam_role.h"
#include "commands/reserved/reserved.h"
#include "frame/argrules.h"
#include "cmdkit/identity_provider_picker.h"
#include "base/sanitize.h"
#include "primitives/uidp/uidp.h"

namespace zolva::commands::iam {

namespace facade = platform::facade;

namespace {

// Builds the `group-mappings` parent and its create, list and delete children around one shared
// family object. Each child's lambdas hold that object by shared_ptr and dereference its `in` when
// the command runs, so the family's pre-run must have filled it by then. The handlers check
// arguments, resolve the provider where they need its record and confirm a single deletion; the
// mapping calls themselves are made by helpers from the other mapping family. Here in create, the
// provider is passed on as typed, and ExactArgs(1) is what makes args[0] valid.
std::unique_ptr<cli::Command> create(const std::shared_ptr<identityProviderImpl>& impl) {
  auto o = std::make_shared<GroupMappingFlags>();
  auto cmd = std::make_unique<cli::Command>(
      reserved::Create.Use({"IDENTITY_PROVIDER", "--external-group-id GROUP", "--role ROLE", "--scope SCOPE"}),
      "Create an IdP group-to-role mapping.");
  cmd->aliases = reserved::Create.Aliases();
  cmd->example = R"(  # Map IdP group "Platform-SRE" to the owner role at the org root
  zolva iam identity-providers group-mappings create my-idp --external-group-id "Platform-SRE" --role owner --scope my-org)";
  cmd->args = argrules::ExactArgs(1);
  cmd->run = [impl, o](cli::Command& c, const cli::Args& args) -> Status {
    return createGroupMapping(c.GetContext(), *impl->in, o->externalGroupID, o->role, o->scope, args[0]);
  };
  o->AddFlags(*cmd);
  return cmd;
}

std::unique_ptr<cli::Command> list(const std::shared_ptr<identityProviderImpl>& impl) {
  auto cmd = std::make_unique<cli::Command>(reserved::List.Use({"IDENTITY_PROVIDER"}),
                                            "List an identity provider's group-to-role mappings.");
  cmd->aliases = reserved::List.Aliases();
  cmd->example = R"(  # List all group mappings for an identity provider
  zolva iam identity-providers group-mappings list my-idp)";
  cmd->args = argrules::ExactArgs(1);
  cmd->run = [impl](cli::Command& c, const cli::Args& args) -> Status {
    const Context& ctx = c.GetContext();
    Interactive& in = *impl->in;
    // The typed argument becomes a provider record first, because both the warning and the listing
    // below need it; an argument that fails to resolve ends the command before any output.
    ZOLVA_ASSIGN_OR_RETURN(facade::IdentityProvider p, in.IdentityProvider().Validate(ctx, args[0]));
    warnIfNoGroupsClaim(ctx, in, p);
    // The listing takes the root part of the provider's ID as well as the full ID, so the user
    // never has to name the organization separately.
    return printGroupMappings(ctx, in, std::string(uidp::Root(p.ID)), p.ID);
  };
  return cmd;
}

std::unique_ptr<cli::Command> remove(const std::shared_ptr<identityProviderImpl>& impl) {
  struct Opts {
    bool yes = false, all = false;
  };
  // Both lambdas read these options after this builder has returned, and BoolVar below is given
  // raw addresses into them. The shared_ptr captures keep that storage alive as long as the
  // command.
  auto o = std::make_shared<Opts>();
  auto cmd = std::make_unique<cli::Command>(
      reserved::Delete.Use({"IDENTITY_PROVIDER", "{MAPPING_ID | --all}", "[--yes]"}),
      "Delete an identity provider's group-to-role mappings.");
  cmd->aliases = reserved::Delete.Aliases();
  cmd->example = R"(  # Delete a single group mapping by ID
  zolva iam identity-providers group-mappings delete my-idp MAPPING_UIDP

  # Delete all group mappings for an identity provider
  zolva iam identity-providers group-mappings delete my-idp --all)";
  // The count alone cannot settle the form: one argument is right only with --all, two only
  // without it. The pre-run below therefore completes this rule.
  cmd->args = argrules::RangeArgs(1, 2);
  // After these two checks just two forms are left: `my-idp --all` and `my-idp MAPPING_ID`. The
  // run step relies on this when it reads args[1], so loosening a check here would let it index
  // past the end.
  cmd->pre_run = [impl, o](cli::Command& c, const cli::Args& args) -> Status {
    if (o->all && args.size() > 1) {
      return argrules::InvalidArgument("cannot supply a mapping ID together with --all", c);
    }
    if (!o->all && args.size() < 2) {
      return argrules::InvalidArgument("supply a mapping ID, or --all to delete all mappings for the identity provider",
                                       c);
    }
    // The answer is stored on the shared interactive object, which confirmChange uses later, so it
    // has to be set before the run step starts.
    impl->in->SetAssumeYes(o->yes);
    return OkStatus();
  };
  cmd->run = [impl, o](cli::Command& c, const cli::Args& args) -> Status {
    const Context& ctx = c.GetContext();
    Interactive& in = *impl->in;
    // This branch must return before args[1] is touched, since the --all form has just one
    // argument. The helper receives the provider as typed.
    if (o->all) return deleteAllGroupMappings(ctx, in, args[0]);
    const std::string& mapping = args[1];
    // The provider argument must name the mapping's owner: a mapping of
    // another provider is refused before anything is asked or deleted.
    ZOLVA_ASSIGN_OR_RETURN(facade::IdentityProvider p, in.IdentityProvider().Validate(ctx, args[0]));
    ZOLVA_RETURN_IF_ERROR(checkMappingOfProvider(ctx, in, p, mapping));
    // The prompt comes after the ownership check, so the user is not asked about a mapping that
    // would be refused anyway. An error status from it returns here and the delete below is not
    // reached.
    ZOLVA_RETURN_IF_ERROR(
        confirmChange(in, fmt::format("You are about to delete group mapping {}.", gotext::Quote(mapping))));
    return deleteGroupMapping(ctx, in, mapping);
  };
  auto& f = cmd->LocalFlags();
  f.BoolVar(&o->yes, "yes", "y", false, "Skip confirmation prompt");
  f.BoolVar(&o->all, "all", "", false, "Delete all mappings for the identity provider");
  return cmd;
}

}  // namespace

std::unique_ptr<cli::Command> IdentityProviderGroupMappings(const std::shared_ptr<identityProviderImpl>& impl) {
  auto cmd = std::make_unique<cli::Command>("group-mappings",
                                            "Manage IdP group-to-role mappings for an identity provider.");
  cmd->aliases = {"group-mapping"};
  cmd->AddCommand(create(impl));
  cmd->AddCommand(list(impl));
  cmd->AddCommand(remove(impl));
  return cmd;
}

}  // namespace zolva::commands::iam
