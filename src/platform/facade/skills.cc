/*
 * Lists, creates and deletes skill entitlements by putting plain strings into request messages and
 * copying only the ids out of the replies. Each of the three operations gets a fresh client bundle
 * from one helper, makes one call and passes a failure back before reading any reply.
 */
#include "platform/facade/skills.h"

#include <memory>

#include "base/json.h"
#include "platform/bundles/bundles.h"
#include "platform/facade/facade.h"
#include "platform/skills/clients.h"

namespace zolva::platform::facade {

namespace sv1 = ::zolvane::platform::skills;

namespace {

// The skills bundle over the facade's first-generation API connection.
std::unique_ptr<skillsv1::Clients> skillsOf(Clients& clients) {
  // The callers use this bundle as a temporary. It lives until the end of their statement, so it
  // outlasts the call made on it.
  return skillsv1::NewClientsFromConnection(clients.V1().Connection());
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const SkillEntitlement& e) {
  // Starting from an empty object makes a record without an id print as {} rather than null.
  j = nlohmann::ordered_json::object();
  if (!e.ID.empty()) j["id"] = e.ID;
}

Result<std::vector<SkillEntitlement>> ListSkillEntitlements(const Context& ctx, Clients& clients,
                                                            const std::string& orgID) {
  sv1::SkillEntitlementFilter req;
  req.set_parent_id(orgID);
  Result<sv1::SkillEntitlementList> list = skillsOf(clients)->Entitlements().List(ctx, req);
  if (!list.ok()) return list.error();
  std::vector<SkillEntitlement> out;
  // An organization without entitlements gives an empty vector, not an error.
  for (const sv1::SkillEntitlement& item : list->items()) out.push_back({item.id()});
  return out;
}

Result<SkillEntitlement> CreateSkillEntitlement(const Context& ctx, Clients& clients, const std::string& orgID) {
  sv1::CreateSkillEntitlementRequest req;
  req.set_parent_id(orgID);
  Result<sv1::SkillEntitlement> created = skillsOf(clients)->Entitlements().Create(ctx, req);
  if (!created.ok()) return created.error();
  return SkillEntitlement{created->id()};
}

Status DeleteSkillEntitlement(const Context& ctx, Clients& clients, const std::string& id) {
  sv1::DeleteSkillEntitlementRequest req;
  req.set_id(id);
  return skillsOf(clients)->Entitlements().Delete(ctx, req);
}

}  // namespace zolva::platform::facade
