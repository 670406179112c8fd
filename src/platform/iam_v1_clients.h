// The first-generation IAM and event services behind one interface, built
// over one connection to the platform API that the caller (the platform
// client factory) owns: the bundle never closes it.
#pragma once

#include <memory>

#include "base/result.h"
#include "zolvane/platform/events/v1/identities.platform.grpc.pb.h"
#include "zolvane/platform/events/v1/subscriptions.platform.grpc.pb.h"
#include "zolvane/platform/iam/v1/account_associations.platform.grpc.pb.h"
#include "zolvane/platform/iam/v1/external_group_role_mappings.platform.grpc.pb.h"
#include "zolvane/platform/iam/v1/group.platform.grpc.pb.h"
#include "zolvane/platform/iam/v1/group_invites.platform.grpc.pb.h"
#include "zolvane/platform/iam/v1/identity.platform.grpc.pb.h"
#include "zolvane/platform/iam/v1/identity_providers.platform.grpc.pb.h"
#include "zolvane/platform/iam/v1/role.platform.grpc.pb.h"
#include "zolvane/platform/iam/v1/role_binding.platform.grpc.pb.h"
#include "zolvane/platform/iam/v1/scim_groups.platform.grpc.pb.h"
#include "zolvane/platform/iam/v1/scim_users.platform.grpc.pb.h"
#include "zolvane/platform/iam/v1/terms.platform.grpc.pb.h"

namespace zolva::platform::iamv1 {

class Clients {
 public:
  virtual ~Clients() = default;
  virtual ::zolvane::platform::iam::Groups::StubInterface& Groups() = 0;
  virtual ::zolvane::platform::iam::GroupInvites::StubInterface& GroupInvites() = 0;
  virtual ::zolvane::platform::iam::Roles::StubInterface& Roles() = 0;
  virtual ::zolvane::platform::iam::RoleBindings::StubInterface& RoleBindings() = 0;
  // The IAM identities service.
  virtual ::zolvane::platform::iam::Identities::StubInterface& Identities() = 0;
  // The events package's identities service (sign-up metadata).
  virtual ::zolvane::platform::events::Identities::StubInterface& DeprecatedIdentities() = 0;
  virtual ::zolvane::platform::iam::IdentityProviders::StubInterface& IdentityProviders() = 0;
  virtual ::zolvane::platform::iam::GroupAccountAssociations::StubInterface& AccountAssociations() = 0;
  virtual ::zolvane::platform::iam::ExternalGroupRoleMappings::StubInterface& ExternalGroupRoleMappings() = 0;
  virtual ::zolvane::platform::iam::ScimUsers::StubInterface& ScimUsers() = 0;
  virtual ::zolvane::platform::iam::ScimGroups::StubInterface& ScimGroups() = 0;
  virtual ::zolvane::platform::iam::Terms::StubInterface& Terms() = 0;
  virtual ::zolvane::platform::events::Subscriptions::StubInterface& Subscriptions() = 0;
  // The connection is the caller's: this does nothing and never fails.
  virtual Status Close() = 0;
};

// Makes every stub over `conn`; no network work, never fails.
std::unique_ptr<Clients> NewClientsFromConnection(std::shared_ptr<grpc::ChannelInterface> conn);

}  // namespace zolva::platform::iamv1
