// Skill entitlements: the facade's record of one and the three operations,
// always on the first-generation skills API over the facade's API
// connection. An organization's first entitlement names its skills folder.
// Remote errors come back unchanged.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/context.h"
#include "base/result.h"

namespace zolva::platform::facade {

class Clients;

struct SkillEntitlement {
  std::string ID;
};

// {"id": ...}, the id left out when empty.
void to_json(nlohmann::ordered_json& j, const SkillEntitlement& e);

Result<std::vector<SkillEntitlement>> ListSkillEntitlements(const Context& ctx, Clients& clients,
                                                            const std::string& orgID);
Result<SkillEntitlement> CreateSkillEntitlement(const Context& ctx, Clients& clients, const std::string& orgID);
Status DeleteSkillEntitlement(const Context& ctx, Clients& clients, const std::string& id);

}  // namespace zolva::platform::facade
