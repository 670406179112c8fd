// The facade's SCIM-provisioned groups: the group record with its JSON form,
// the listing filters, and the listing over the v2beta1 ScimGroupsService,
// which walks every page and keeps nothing of a listing that failed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/context.h"
#include "base/result.h"
#include "base/timefmt.h"

namespace zolvane::platform::iam::v2beta1 {
class ScimGroup;
}
namespace zolva::platform::iamv2beta1 {
class Clients;
}

namespace zolva::platform::facade {

class Clients;

struct ScimGroup {
  std::string ID, IdentityProviderID;
  std::string ExternalID;  // what an external group role mapping matches on
  std::string DisplayName;
  bool ExternalIDDerived = false;
  int64_t MemberCount = 0, ActiveMemberCount = 0;
  bool NeedsFullSync = false;
  Time CreateTime, UpdateTime;
};

// "display_name" only when set; every other member always.
void to_json(nlohmann::ordered_json& j, const ScimGroup& group);

struct ScimGroupListOptions {
  std::string IdentityProvider;  // the provider's UIDP
  std::string ExternalID, DisplayName;
};

ScimGroup ScimGroupFromV2Beta1(const ::zolvane::platform::iam::v2beta1::ScimGroup& message);

Result<std::vector<ScimGroup>> ListScimGroups(const Context& ctx, iamv2beta1::Clients& iam, int pageSize,
                                              const ScimGroupListOptions* options);
Result<std::vector<ScimGroup>> ListScimGroups(const Context& ctx, Clients& facade,
                                              const ScimGroupListOptions* options);

}  // namespace zolva::platform::facade
