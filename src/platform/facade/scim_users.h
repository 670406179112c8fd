// The facade's SCIM-provisioned users: the user record with its JSON form,
// the listing filters, and the listing over the v2beta1 ScimUsersService,
// which walks every page and keeps nothing of a listing that failed.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/context.h"
#include "base/result.h"
#include "base/timefmt.h"

namespace zolvane::platform::iam::v2beta1 {
class ScimUser;
}
namespace zolva::platform::iamv2beta1 {
class Clients;
}

namespace zolva::platform::facade {

class Clients;

struct ScimUser {
  std::string ID, IdentityProviderID, UserName, ExternalID, DisplayName;
  bool Active = false;
  std::string IdentityID;  // the linked platform identity; empty until the first login
  Time CreateTime, UpdateTime;  // unset when the server sent none
};

// "external_id", "display_name" and "identity_id" only when set; the times
// always (an unset one as the zero time).
void to_json(nlohmann::ordered_json& j, const ScimUser& user);

struct ScimUserListOptions {
  std::string IdentityProvider;  // the provider's UIDP
  std::string UserName, ExternalID;
  std::optional<bool> Active;  // absent: active and inactive users alike
};

ScimUser ScimUserFromV2Beta1(const ::zolvane::platform::iam::v2beta1::ScimUser& message);

// Every user of every page, `pageSize` a page, in the order the pages came.
Result<std::vector<ScimUser>> ListScimUsers(const Context& ctx, iamv2beta1::Clients& iam, int pageSize,
                                            const ScimUserListOptions* options);
// The same over the facade's v2beta1 bundle.
Result<std::vector<ScimUser>> ListScimUsers(const Context& ctx, Clients& facade, const ScimUserListOptions* options);

}  // namespace zolva::platform::facade
