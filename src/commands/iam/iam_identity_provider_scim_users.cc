// zolva iam identity-providers scim users list: the users an identity
// provider's SCIM connector has provisioned.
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
#include "platform/facade/scim_users.h"

namespace zolva::commands::iam {

namespace facade = platform::facade;

namespace {

Status outputScimUsers(Interactive& in, const std::vector<facade::ScimUser>& users) {
  return outputScimRecords(in, users, {"Id", "User Name", "External Id", "Display Name", "Active", "Logged In"},
                           [](const facade::ScimUser& u) -> table::Row {
                             return {style::SanitizeStripNewlines(u.ID), style::SanitizeStripNewlines(u.UserName),
                                     style::SanitizeStripNewlines(u.ExternalID),
                                     style::SanitizeStripNewlines(u.DisplayName), u.Active ? "true" : "false",
                                     u.IdentityID.empty() ? "no" : "yes"};
                           });
}

std::unique_ptr<cli::Command> scimUsersList(const std::shared_ptr<identityProviderImpl>& impl) {
  struct Opts {
    std::string userName, externalID;
    bool active = false, inactive = false;
  };
  auto o = std::make_shared<Opts>();
  auto cmd = std::make_unique<cli::Command>(reserved::List.Use({"[IDENTITY_PROVIDER]", "[--output=json|table]"}),
                                            "List the SCIM-provisioned users of an identity provider.");
  output::RefuseOtherFormats(*cmd, {"json", "table"});
  cmd->aliases = reserved::List.Aliases();
  cmd->long_help =
      "List the users a SCIM connector has provisioned for an identity provider, including users provisioned but not "
      "yet logged in — their linked identity is empty until first login. If the identity provider is omitted, the "
      "single identity provider in your organization is used, or you are prompted to choose.";
  cmd->example = indent(R"(
    # List all SCIM users of your organization's identity provider
    zolva iam identity-providers scim users list

    # List the active SCIM users of an identity provider
    zolva iam identity-providers scim users list my-idp --active

    # Find a user by SCIM userName
    zolva iam identity-providers scim users list my-idp --user-name=alice@example.com)");
  cmd->args = atMostOneProvider;
  cmd->run = [impl, o](cli::Command& c, const cli::Args& args) -> Status {
    const Context& ctx = c.GetContext();
    Interactive& in = *impl->in;
    ZOLVA_ASSIGN_OR_RETURN(facade::IdentityProvider p,
                           in.IdentityProvider().ValidateOrSelect(
                               ctx, "Select an identity provider to list SCIM users for", args.empty() ? "" : args[0]));
    facade::ScimUserListOptions filters{p.ID, o->userName, o->externalID, std::nullopt};
    if (o->active) filters.Active = true;
    if (o->inactive) filters.Active = false;
    auto users = facade::ListScimUsers(ctx, *in.Clients, &filters);
    if (!users.ok()) return zolverr::Proto(users.error());
    return outputScimUsers(in, *users);
  };
  auto& f = cmd->LocalFlags();
  f.StringVar(&o->userName, "user-name", "", "", "Filter by exact SCIM userName (case-insensitive).");
  f.StringVar(&o->externalID, "external-id", "", "", "Filter by exact IdP-assigned externalId.");
  f.BoolVar(&o->active, "active", "", false, "Show only active users.");
  f.BoolVar(&o->inactive, "inactive", "", false, "Show only inactive (deprovisioned) users.");
  cmd->MarkFlagsMutuallyExclusive({"active", "inactive"});
  return cmd;
}

}  // namespace

std::unique_ptr<cli::Command> scimUsersGroup(const std::shared_ptr<identityProviderImpl>& impl) {
  auto cmd = GroupNode(reserved::NewUsage("users"), "Inspect the SCIM-provisioned users of an identity provider.");
  cmd->AddCommand(scimUsersList(impl));
  return cmd;
}

}  // namespace zolva::commands::iam
