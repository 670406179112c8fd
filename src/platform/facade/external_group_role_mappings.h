// The facade's external group role mappings: a role granted at a scope to
// the members of a group an identity provider names. The operations run on
// the v2 ExternalGroupRoleMappingsService and hand back the first-generation
// record; the summaries below are what a command reads of them, with the
// records kept for printing in the platform's JSON form.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "platform/facade/reply.h"

namespace zolvane::platform::iam {
class ExternalGroupRoleMapping;
namespace v2 {
class ExternalGroupRoleMapping;
}  // namespace v2
}  // namespace zolvane::platform::iam

namespace zolva::platform::facade {

class Clients;

using ExternalGroupRoleMapping = ::zolvane::platform::iam::ExternalGroupRoleMapping;

// Field by field; no message gives an empty record.
ExternalGroupRoleMapping EgrmV2ToV1(const ::zolvane::platform::iam::v2::ExternalGroupRoleMapping* message);

Result<ExternalGroupRoleMapping> CreateExternalGroupRoleMapping(const Context& ctx, Clients& facade,
                                                                const std::string& identityProvider,
                                                                const std::string& externalGroupID,
                                                                const std::string& role, const std::string& scope);
// The mappings below `descendantsOf`, of one provider or (empty) of all,
// every page of the service's default size, in the server's order.
Result<std::vector<ExternalGroupRoleMapping>> ListExternalGroupRoleMappings(const Context& ctx, Clients& facade,
                                                                            const std::string& descendantsOf,
                                                                            const std::string& identityProvider);
Status DeleteExternalGroupRoleMapping(const Context& ctx, Clients& facade, const std::string& uidp);
// The mappings the service reports deleted, in its order.
Result<std::vector<ExternalGroupRoleMapping>> BatchDeleteExternalGroupRoleMappings(
    const Context& ctx, Clients& facade, const std::string& identityProvider, const std::vector<std::string>& uidps);

struct ExternalGroupRoleMappingSummary {
  std::string ID;
  bool PrivilegedRole = false;
};

struct ExternalGroupRoleMappingSummaries {
  std::vector<ExternalGroupRoleMappingSummary> Items;
  ReplyMessage List;  // the records as an ExternalGroupRoleMappingList
};

// The operations above, summarised.
Result<ExternalGroupRoleMappingSummary> CreateExternalGroupRoleMappingSummary(const Context& ctx, Clients& facade,
                                                                              const std::string& identityProvider,
                                                                              const std::string& externalGroupID,
                                                                              const std::string& role,
                                                                              const std::string& scope);
Result<ExternalGroupRoleMappingSummaries> ListExternalGroupRoleMappingSummaries(const Context& ctx, Clients& facade,
                                                                                const std::string& descendantsOf,
                                                                                const std::string& identityProvider);
Result<std::vector<ExternalGroupRoleMappingSummary>> BatchDeleteExternalGroupRoleMappingSummaries(
    const Context& ctx, Clients& facade, const std::string& identityProvider, const std::vector<std::string>& uidps);

}  // namespace zolva::platform::facade
