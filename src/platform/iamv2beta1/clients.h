// The IAM v2beta1 services (the v2 ones plus the SCIM directory) behind one bundle over one connection, with an Iter
// and an All paginator per list method. A bundle made from a connection
// never owns it: Close does nothing and the connection stays with whoever
// made it (the platform client factory, or a command that holds one).
#pragma once

#include <memory>

#include "base/context.h"
#include "base/result.h"
#include "platform/connection/connection.h"
#include "primitives/iter/iter.h"
#include "zolvane/platform/iam/v2beta1/account_associations.grpc.pb.h"
#include "zolvane/platform/iam/v2beta1/external_group_role_mappings.grpc.pb.h"
#include "zolvane/platform/iam/v2beta1/group_invites.grpc.pb.h"
#include "zolvane/platform/iam/v2beta1/groups.grpc.pb.h"
#include "zolvane/platform/iam/v2beta1/identities.grpc.pb.h"
#include "zolvane/platform/iam/v2beta1/identity_providers.grpc.pb.h"
#include "zolvane/platform/iam/v2beta1/role_bindings.grpc.pb.h"
#include "zolvane/platform/iam/v2beta1/roles.grpc.pb.h"
#include "zolvane/platform/iam/v2beta1/scim_groups.grpc.pb.h"
#include "zolvane/platform/iam/v2beta1/scim_users.grpc.pb.h"
#include "zolvane/platform/iam/v2beta1/terms.grpc.pb.h"

namespace zolva::platform::iamv2beta1 {

namespace v2beta1 = ::zolvane::platform::iam::v2beta1;

// Each paginator copies the request (null pages with an empty one), keeps
// its page size (50 when 0), starts from the first page, and names the list
// by its item field in errors: "listing \"groups\": ...".
class Clients {
 public:
  virtual ~Clients() = default;

  virtual v2beta1::AccountAssociationsService::StubInterface& AccountAssociationsService() = 0;
  virtual v2beta1::GroupInvitesService::StubInterface& GroupInvitesService() = 0;
  virtual v2beta1::GroupsService::StubInterface& GroupsService() = 0;
  virtual v2beta1::IdentitiesService::StubInterface& IdentitiesService() = 0;
  virtual v2beta1::IdentityProvidersService::StubInterface& IdentityProvidersService() = 0;
  virtual v2beta1::RolesService::StubInterface& RolesService() = 0;
  virtual v2beta1::RoleBindingsService::StubInterface& RoleBindingsService() = 0;
  virtual v2beta1::ExternalGroupRoleMappingsService::StubInterface& ExternalGroupRoleMappingsService() = 0;
  virtual v2beta1::ScimUsersService::StubInterface& ScimUsersService() = 0;
  virtual v2beta1::ScimGroupsService::StubInterface& ScimGroupsService() = 0;
  virtual v2beta1::TermsService::StubInterface& TermsService() = 0;

  iter::Seq<v2beta1::GroupInvite> ListGroupInvitesIter(const Context& ctx, const v2beta1::ListGroupInvitesRequest* req);
  Result<std::vector<v2beta1::GroupInvite>> ListGroupInvitesAll(const Context& ctx,
                                                                const v2beta1::ListGroupInvitesRequest* req);
  iter::Seq<v2beta1::Group> ListGroupsIter(const Context& ctx, const v2beta1::ListGroupsRequest* req);
  Result<std::vector<v2beta1::Group>> ListGroupsAll(const Context& ctx, const v2beta1::ListGroupsRequest* req);
  iter::Seq<v2beta1::Identity> ListIdentitiesIter(const Context& ctx, const v2beta1::ListIdentitiesRequest* req);
  Result<std::vector<v2beta1::Identity>> ListIdentitiesAll(const Context& ctx,
                                                           const v2beta1::ListIdentitiesRequest* req);
  iter::Seq<v2beta1::IdentityProvider> ListIdentityProvidersIter(const Context& ctx,
                                                                 const v2beta1::ListIdentityProvidersRequest* req);
  Result<std::vector<v2beta1::IdentityProvider>> ListIdentityProvidersAll(
      const Context& ctx, const v2beta1::ListIdentityProvidersRequest* req);
  iter::Seq<v2beta1::Role> ListRolesIter(const Context& ctx, const v2beta1::ListRolesRequest* req);
  Result<std::vector<v2beta1::Role>> ListRolesAll(const Context& ctx, const v2beta1::ListRolesRequest* req);
  iter::Seq<v2beta1::RoleBinding> ListRoleBindingsIter(const Context& ctx, const v2beta1::ListRoleBindingsRequest* req);
  Result<std::vector<v2beta1::RoleBinding>> ListRoleBindingsAll(const Context& ctx,
                                                                const v2beta1::ListRoleBindingsRequest* req);
  iter::Seq<v2beta1::AccountAssociation> ListAccountAssociationsIter(
      const Context& ctx, const v2beta1::ListAccountAssociationsRequest* req);
  Result<std::vector<v2beta1::AccountAssociation>> ListAccountAssociationsAll(
      const Context& ctx, const v2beta1::ListAccountAssociationsRequest* req);
  iter::Seq<v2beta1::ExternalGroupRoleMapping> ListExternalGroupRoleMappingsIter(
      const Context& ctx, const v2beta1::ListExternalGroupRoleMappingsRequest* req);
  Result<std::vector<v2beta1::ExternalGroupRoleMapping>> ListExternalGroupRoleMappingsAll(
      const Context& ctx, const v2beta1::ListExternalGroupRoleMappingsRequest* req);
  iter::Seq<v2beta1::TermsAcceptance> ListTermsAcceptancesIter(const Context& ctx,
                                                               const v2beta1::ListTermsAcceptancesRequest* req);
  Result<std::vector<v2beta1::TermsAcceptance>> ListTermsAcceptancesAll(
      const Context& ctx, const v2beta1::ListTermsAcceptancesRequest* req);

  iter::Seq<v2beta1::ScimUser> ListScimUsersIter(const Context& ctx, const v2beta1::ListScimUsersRequest* req);
  Result<std::vector<v2beta1::ScimUser>> ListScimUsersAll(const Context& ctx, const v2beta1::ListScimUsersRequest* req);
  iter::Seq<v2beta1::ScimGroup> ListScimGroupsIter(const Context& ctx, const v2beta1::ListScimGroupsRequest* req);
  Result<std::vector<v2beta1::ScimGroup>> ListScimGroupsAll(const Context& ctx,
                                                            const v2beta1::ListScimGroupsRequest* req);

  // Releases the connection when the bundle owns one; a no-op otherwise.
  virtual Status Close() = 0;

  // The connection the paginators call through (none over a bare channel),
  // for listings that page on their own.
  const connection::ConnectionPtr& CallConnection() const { return conn_; }

 protected:
  // The connection whose call wrapper the paginators call through; none for
  // a bundle over a bare channel.
  connection::ConnectionPtr conn_;
};

// Makes every stub over `conn`; no network work, never fails, never owns `conn`.
std::unique_ptr<Clients> NewClientsFromConnection(std::shared_ptr<grpc::ChannelInterface> conn);
// The same over our connection: the bundle's own calls go through its call
// wrapper (identity metadata, credential, retries, session id, call log).
std::unique_ptr<Clients> NewClientsFromConnection(const connection::ConnectionPtr& conn);

}  // namespace zolva::platform::iamv2beta1
