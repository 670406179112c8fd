// zolva iam identity-providers scim groups list: the groups an identity
// provider's SCIM connector has pushed, with their active member counts.
#include <memory>
#include <string>

#include "commands/families.h"
#include "commands/iam/iam_identity_provider.h"
#include "commands/reserved/reserved.h"
#include "commands/root.h"
#include "cmdkit/identity_provider_picker.h"
#include "base/sanitize.h"
#include "frame/output.h"
#include "frame/table.h"
#include "frame/zolverr.h"
#include "platform/facade/facade.h"
#include "platform/facade/scim_groups.h"

namespace zolva::commands::iam {

namespace facade = platform::facade;

namespace {

// Lists the SCIM groups of one identity provider as a table or JSON. The command resolves or
// selects the provider, puts its ID and the two filter flags into one options value, fetches the
// groups through the facade and hands them to the shared SCIM printer. The row lambda here is used
// for the table alone, while JSON is made from the records themselves. Its five cells must stay in
// the order of the header list.
Status outputScimGroups(Interactive& in, const std::vector<facade::ScimGroup>& groups) {
  return outputScimRecords(in, groups, {"Id", "External Id", "Display Name", "Members", "Applying Changes"},
                           [](const facade::ScimGroup& g) -> table::Row {
                             // The three text cells lose their newlines so that one group stays on
                             // one table row; the count and the yes/no cell are made here and need
                             // no such step.
                             return {style::SanitizeStripNewlines(g.ID), style::SanitizeStripNewlines(g.ExternalID),
                                     style::SanitizeStripNewlines(g.DisplayName), std::to_string(g.ActiveMemberCount),
                                     g.NeedsFullSync ? "yes" : "no"};
                           });
}

std::unique_ptr<cli::Command> scimGroupsList(const std::shared_ptr<identityProviderImpl>& impl) {
  struct Opts {
    std::string externalID, displayName;
  };
  // The flags write into this object and the run lambda reads it later, so it is shared rather
  // than local to the builder.
  auto o = std::make_shared<Opts>();
  auto cmd = std::make_unique<cli::Command>(reserved::List.Use({"[IDENTITY_PROVIDER]", "[--output=json|table]"}),
                                            "List the SCIM-provisioned groups of an identity provider.");
  // Both accepted formats match the branches of outputScimRecords, which also renders the table
  // when the format is empty. A new format has to be added in both places and in the usage text.
  output::RefuseOtherFormats(*cmd, {"json", "table"});
  cmd->aliases = reserved::List.Aliases();
  cmd->long_help =
      "List the groups a SCIM connector has pushed for an identity provider, with each group's member count. The "
      "External Id is the value an external group role mapping matches on. If the identity provider is omitted, the "
      "single identity provider in your organization is used, or you are prompted to choose.";
  cmd->example = indent(R"(
    # List all SCIM groups of your organization's identity provider
    zolva iam identity-providers scim groups list

    # List the SCIM groups of an identity provider
    zolva iam identity-providers scim groups list my-idp

    # Find groups by display name
    zolva iam identity-providers scim groups list my-idp --display-name=Engineering)");
  // The provider may be left out, so run must test args.empty() before it reads args[0].
  cmd->args = atMostOneProvider;
  cmd->run = [impl, o](cli::Command& c, const cli::Args& args) -> Status {
    const Context& ctx = c.GetContext();
    Interactive& in = *impl->in;
    // An omitted argument is passed as an empty string, which leaves the choice of provider to
    // ValidateOrSelect. An argument typed as "" therefore looks the same as none.
    ZOLVA_ASSIGN_OR_RETURN(facade::IdentityProvider p,
                           in.IdentityProvider().ValidateOrSelect(
                               ctx, "Select an identity provider to list SCIM groups for", args.empty() ? "" : args[0]));
    // The values are matched to the fields by position: provider ID, external ID, display name.
    // Both filters are strings, so swapping them would still compile. With just
    // `--display-name=Engineering` the external ID is passed on empty.
    facade::ScimGroupListOptions filters{p.ID, o->externalID, o->displayName};
    auto groups = facade::ListScimGroups(ctx, *in.Clients, &filters);
    // The result must be checked before it is dereferenced below. An empty list is not an error
    // here: it prints as a table without rows, or as null in JSON.
    if (!groups.ok()) return zolverr::Proto(groups.error());
    return outputScimGroups(in, *groups);
  };
  auto& f = cmd->LocalFlags();
  f.StringVar(&o->externalID, "external-id", "", "",
              "Filter by external id (case-sensitive). This is the value a role mapping uses.");
  f.StringVar(&o->displayName, "display-name", "", "", "Filter by display name (case-insensitive).");
  return cmd;
}

}  // namespace

// The parent does no work of its own; `list` is its single child.
std::unique_ptr<cli::Command> scimGroupsGroup(const std::shared_ptr<identityProviderImpl>& impl) {
  auto cmd = GroupNode(reserved::NewUsage("groups"), "Inspect the SCIM-provisioned groups of an identity provider.");
  cmd->AddCommand(scimGroupsList(impl));
  return cmd;
}

}  // namespace zolva::commands::iam
