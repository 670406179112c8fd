// The group-to-role mapping steps that both doors share: `iam
// external-group-role-mappings` and `iam identity-providers group-mappings`.
// Server text in their lines and warnings is cleaned for the terminal.
#pragma once

#include <string>

#include "base/context.h"
#include "base/result.h"
#include "cli/command.h"
#include "frame/interactive.h"
#include "platform/facade/identity_providers.h"

namespace zolva::commands::iam {

// What a created mapping names; both create commands take it from the same
// required flags.
struct GroupMappingFlags {
  std::string externalGroupID, role, scope;
  void AddFlags(cli::Command& cmd);
};

// Resolves provider, scope and role, creates the mapping and reports it,
// warning about a privileged role and an inert mapping.
Status createGroupMapping(const Context& ctx, Interactive& in, const std::string& externalGroupID,
                          const std::string& role, const std::string& scope, const std::string& identityProvider);
// The mappings below `descendantsOf` (of one provider when given) as the
// protobuf JSON of their list, whatever --output says; or a line saying none.
Status printGroupMappings(const Context& ctx, Impl& impl, const std::string& descendantsOf,
                          const std::string& identityProvider);
// Deletes one mapping by its UIDP; anything else is refused unsent.
Status deleteGroupMapping(const Context& ctx, Interactive& in, const std::string& mapping);
// Deletes every mapping of the provider after a confirmation that defaults to no.
Status deleteAllGroupMappings(const Context& ctx, Interactive& in, const std::string& identityProvider);
// Refuses a mapping that is not among the provider's own (listed in its
// organization), so a provider argument cannot be ignored.
Status checkMappingOfProvider(const Context& ctx, Interactive& in, const platform::facade::IdentityProvider& provider,
                              const std::string& mapping);
// Warns that the provider's mappings stay inert, when it has no groups claim
// and its SCIM provisioning is known to be off.
void warnIfNoGroupsClaim(const Context& ctx, Interactive& in, const platform::facade::IdentityProvider& provider);

struct ScimProvisioning {
  bool enabled = false;
  bool known = false;
};
ScimProvisioning scimProvisioningEnabled(const Context& ctx, Interactive& in,
                                         const platform::facade::IdentityProvider& provider);

// Asks before a change with no as the default answer (3 attempts; nothing
// asked under --yes); a declined answer ends the command with status 0.
Status confirmDefaultNo(Interactive& in, const std::string& message);

}  // namespace zolva::commands::iam
