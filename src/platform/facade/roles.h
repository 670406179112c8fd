// The facade's roles: the role record with its class and order, its JSON
// form, and the four role operations over the v2 IAM RolesService. The
// operations walk every page, print nothing and return remote errors as
// the API client gave them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/context.h"
#include "base/result.h"
#include "platform/facade/groups.h"

namespace zolvane::platform::iam::v2 {
class Role;
}
namespace zolva::platform::iamv2 {
class Clients;
}
namespace zolva::platform::connection {
class Connection;
}

namespace zolva::platform::facade {

// "custom", "system" or "internal".
using RoleClass = std::string;
inline constexpr char kRoleCustom[] = "custom";
inline constexpr char kRoleSystem[] = "system";
inline constexpr char kRoleInternal[] = "internal";

struct Role {
  std::string ID{}, Name{}, Description{};
  std::vector<std::string> Capabilities{};  // names; sorted when read from the server
  // Capability numbers the server sent that this client has no name for.
  // They are never shown, but every write of the role sends them back, so
  // an update cannot drop a grant the client merely does not know.
  std::vector<int> UnnamedCapabilities{};

  // Custom when the id has a parent path, else internal when it carries the
  // "internal" capability, else system.
  RoleClass Class() const;
};

// Custom, then system, then internal roles; each class by name (bytes).
void SortRoles(std::vector<Role>& roles);

// "id", "name", "description" and "capabilities" (the last two only when
// set), then "type", the role's class.
void to_json(nlohmann::ordered_json& j, const Role& role);

struct RoleListOptions {
  std::string ID;  // one role by id; the other members are then ignored
  std::optional<UIDPFilter> UIDP;
  std::string Name;  // exact name; empty: any
};

struct CreateRoleRequest {
  std::string Parent, Name, Description;
  std::vector<std::string> Capabilities;
};

class RolesClient {
 public:
  virtual ~RolesClient() = default;
  virtual Result<Role> CreateRole(const Context& ctx, const CreateRoleRequest& request) = 0;
  virtual Status DeleteRole(const Context& ctx, const std::string& uidp) = 0;
  // With ID set: exactly that role, or the server's error.
  virtual Result<std::vector<Role>> ListRoles(const Context& ctx, const RoleListOptions* options) = 0;
  // Writes the whole record (unnamed capability numbers included) with a
  // mask of `paths`, present even when empty.
  virtual Result<Role> UpdateRole(const Context& ctx, const Role& role, const std::vector<std::string>& paths) = 0;
};

// The operations over an IAM v2 bundle (not owned); unary calls go through
// `conn`'s call wrapper when given.
std::unique_ptr<RolesClient> NewRolesClient(iamv2::Clients& iam, int pageSize,
                                            std::shared_ptr<const connection::Connection> conn = nullptr);
// The role operations of the facade's v2 bundle, keeping the facade alive;
// each fails with "v2 client is not initialized" when there is none.
std::shared_ptr<RolesClient> FacadeRoles(std::shared_ptr<Clients> facade);

// The record of a server's role (unnamed capability numbers kept aside).
Role RoleFromV2(const Context& ctx, const ::zolvane::platform::iam::v2::Role& message);

}  // namespace zolva::platform::facade
