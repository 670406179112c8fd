// The facade's group invites: codes that let whoever holds them register an
// identity in a location with a role. The created record carries the code,
// the listed one does not. Three operations over the v2 IAM
// GroupInvitesService, and the conversion of the first-generation invite
// that the organization-creating invite call returns.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "base/timefmt.h"

namespace zolvane::platform::iam {
class GroupInvite;
class Role;
namespace v2 {
class GroupInvite;
class GroupInviteRole;
}  // namespace v2
}  // namespace zolvane::platform::iam
namespace zolva::platform::iamv2 {
class Clients;
}
namespace zolva::platform::bundles {
class Clients;
}
namespace zolva::platform::connection {
class Connection;
}

namespace zolva::platform::facade {

class Clients;

struct InviteRole {
  std::string ID, Name, Description;
  std::vector<std::string> Capabilities;  // names, sorted
};

struct GroupInvite {
  std::string ID;
  Time Expiration;  // unset when the server gave none
  std::string KeyID, Code;
  std::optional<InviteRole> Role;
};

struct StoredGroupInvite {
  std::string ID;
  Time Expiration;
  std::string KeyID, Email;
  Time CreatedAt;
  bool SingleUse = false;
  std::optional<InviteRole> Role;
};

struct CreateGroupInviteRequest {
  std::string Group, Role;
  std::chrono::nanoseconds TTL{0};
  std::string Email;
  bool SingleUse = false;
};

struct GroupInviteListOptions {
  std::string ID;  // one invite; the other members are then ignored
  std::string Group;  // the location and every location nested in it
  std::string KeyID;
};

class GroupInvitesClient {
 public:
  virtual ~GroupInvitesClient() = default;
  virtual Result<GroupInvite> CreateGroupInvite(const Context& ctx, const CreateGroupInviteRequest& request) = 0;
  // Every page in the server's order; a failed page drops what was collected.
  virtual Result<std::vector<StoredGroupInvite>> ListGroupInvites(const Context& ctx,
                                                                  const GroupInviteListOptions* options) = 0;
  virtual Status DeleteGroupInvite(const Context& ctx, const std::string& uidp) = 0;
};

std::unique_ptr<GroupInvitesClient> NewGroupInvitesClient(iamv2::Clients& iam, int pageSize,
                                                          std::shared_ptr<const connection::Connection> conn = nullptr);
std::shared_ptr<GroupInvitesClient> FacadeGroupInvites(std::shared_ptr<Clients> facade);

// The first-generation CreateWithGroup: an invite into the organization
// `request.Group` that the call creates (SingleUse is not sent).
Result<GroupInvite> CreateGroupInviteWithGroup(const Context& ctx, bundles::Clients& v1,
                                               const CreateGroupInviteRequest& request);

GroupInvite groupInviteFromV2(const Context& ctx, const ::zolvane::platform::iam::v2::GroupInvite* m);
StoredGroupInvite storedGroupInviteFromV2(const Context& ctx, const ::zolvane::platform::iam::v2::GroupInvite* m);
std::optional<InviteRole> inviteRoleFromV2(const Context& ctx, const ::zolvane::platform::iam::v2::GroupInviteRole* m);
GroupInvite groupInviteFromV1(const ::zolvane::platform::iam::GroupInvite* m);
std::optional<InviteRole> inviteRoleFromV1(const ::zolvane::platform::iam::Role* m);

}  // namespace zolva::platform::facade
