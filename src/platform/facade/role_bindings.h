// The facade's role bindings: the binding record (with the identity, group
// and role the server nests in it), its JSON form, and the four binding
// operations over the v2 IAM RoleBindingsService.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/context.h"
#include "base/result.h"
#include "base/timefmt.h"
#include "platform/facade/groups.h"

namespace zolvane::platform::iam::v2 {
class RoleBinding;
}
namespace zolva::platform::iamv2 {
class Clients;
}
namespace zolva::platform::connection {
class Connection;
}

namespace zolva::platform::facade {

struct RoleBinding {
  std::string ID, IdentityID, Email, ClaimMatchIssuer, ClaimMatchSubject;
  std::string GroupID, GroupName, GroupDescription;
  std::string RoleID, RoleName, RoleDescription;
  std::string ManagedBy;  // "MANUAL", "SCIM" or empty
  std::string ManagedByUIDP;
  Time CreatedAt;  // unset when unknown
};

// "id" always; every other member only when set; "created_at" in UTC.
void to_json(nlohmann::ordered_json& j, const RoleBinding& binding);

struct RoleBindingListOptions {
  std::string ID;  // one binding by id; the filter is then ignored
  std::optional<UIDPFilter> UIDP;
};

struct CreateRoleBindingRequest {
  std::string Parent, IdentityID, RoleID;
};

class RoleBindingsClient {
 public:
  virtual ~RoleBindingsClient() = default;
  virtual Result<RoleBinding> CreateRoleBinding(const Context& ctx, const CreateRoleBindingRequest& request) = 0;
  virtual Status DeleteRoleBinding(const Context& ctx, const std::string& uidp) = 0;
  // With ID set: exactly that binding, or the server's error.
  virtual Result<std::vector<RoleBinding>> ListRoleBindings(const Context& ctx,
                                                            const RoleBindingListOptions* options) = 0;
  virtual Result<RoleBinding> UpdateRoleBinding(const Context& ctx, const RoleBinding& binding,
                                                const std::vector<std::string>& paths) = 0;
};

std::unique_ptr<RoleBindingsClient> NewRoleBindingsClient(iamv2::Clients& iam, int pageSize,
                                                          std::shared_ptr<const connection::Connection> conn = nullptr);
// The binding operations of the facade's v2 bundle, keeping the facade alive.
std::shared_ptr<RoleBindingsClient> FacadeRoleBindings(std::shared_ptr<Clients> facade);

RoleBinding RoleBindingFromV2(const ::zolvane::platform::iam::v2::RoleBinding& message);

}  // namespace zolva::platform::facade
