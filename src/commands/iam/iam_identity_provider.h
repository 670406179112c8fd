// What the `iam identity-providers` family shares with its SCIM and
// group-mapping sub-commands: the family object, filled before every
// sub-command, and the builders of the two sub-trees.
#pragma once

#include <memory>
#include <optional>

#include "base/result.h"
#include "cli/command.h"
#include "frame/interactive.h"
#include "platform/facade/groups.h"
#include "platform/facade/identity_providers.h"

namespace zolva::commands::iam {

struct identityProviderImpl {
  std::unique_ptr<Interactive> in;
  std::optional<platform::facade::Group> parent;  // chosen by create's pre-run

  // A fresh command context with its clients (aborts on failure).
  Status PreRun(cli::Command& cmd);
  platform::facade::IdentityProvidersClient& Providers();

 private:
  std::shared_ptr<platform::facade::IdentityProvidersClient> providers_;
};

// `scim`: the token, users, groups, enable and disable commands.
std::unique_ptr<cli::Command> IdentityProviderScim(const std::shared_ptr<identityProviderImpl>& impl);
std::unique_ptr<cli::Command> scimTokenGroup(const std::shared_ptr<identityProviderImpl>& impl);
std::unique_ptr<cli::Command> scimUsersGroup(const std::shared_ptr<identityProviderImpl>& impl);
std::unique_ptr<cli::Command> scimGroupsGroup(const std::shared_ptr<identityProviderImpl>& impl);
// The argument rule of the SCIM list commands: at most one provider.
Status atMostOneProvider(cli::Command& cmd, const cli::Args& args);

// `group-mappings`: create, list and delete for one provider.
std::unique_ptr<cli::Command> IdentityProviderGroupMappings(const std::shared_ptr<identityProviderImpl>& impl);

}  // namespace zolva::commands::iam
