// The IAM v2 services behind one bundle over one connection, with an Iter
// and an All paginator per list method. A bundle made from a connection
// never owns it: Close does nothing and the connection stays with whoever
// made it (the platform client factory, or a command that holds one).
#pragma once

#include <memory>

#include "base/context.h"
#include "base/result.h"
#include "platform/connection/connection.h"
#include "primitives/iter/iter.h"
#include "zolvane/platform/iam/v2/account_associations.grpc.pb.h"
#include "zolvane/platform/iam/v2/external_group_role_mappings.grpc.pb.h"
#include "zolvane/platform/iam/v2/group_invites.grpc.pb.h"
#include "zolvane/platform/iam/v2/groups.grpc.pb.h"
#include "zolvane/platform/iam/v2/identities.grpc.pb.h"
#include "zolvane/platform/iam/v2/identity_providers.grpc.pb.h"
#include "zolvane/platform/iam/v2/role_bindings.grpc.pb.h"
#include "zolvane/platform/iam/v2/roles.grpc.pb.h"
#include "zolvane/platform/iam/v2/terms.grpc.pb.h"

namespace zolva::platform::iamv2 {

namespace v2 = ::zolvane::platform::iam::v2;

// Each paginator copies the request (null pages with an empty one), keeps
// its page size (50 when 0), starts from the first page, and names the list
// by its item field in errors: "listing \"groups\": ...".
class Clients {
 public:
  virtual ~Clients() = default;

  virtual v2::AccountAssociationsService::StubInterface& AccountAssociationsService() = 0;
  virtual v2::GroupInvitesService::StubInterface& GroupInvitesService() = 0;
  virtual v2::GroupsService::StubInterface& GroupsService() = 0;
  virtual v2::IdentitiesService::StubInterface& IdentitiesService() = 0;
  virtual v2::IdentityProvidersService::StubInterface& IdentityProvidersService() = 0;
  virtual v2::RolesService::StubInterface& RolesService() = 0;
  virtual v2::RoleBindingsService::StubInterface& RoleBindingsService() = 0;
  virtual v2::ExternalGroupRoleMappingsService::StubInterface& ExternalGroupRoleMappingsService() = 0;
  virtual v2::TermsService::StubInterface& TermsService() = 0;

  iter::Seq<v2::GroupInvite> ListGroupInvitesIter(const Context& ctx, const v2::ListGroupInvitesRequest* req);
  Result<std::vector<v2::GroupInvite>> ListGroupInvitesAll(const Context& ctx, const v2::ListGroupInvitesRequest* req);
  iter::Seq<v2::Group> ListGroupsIter(const Context& ctx, const v2::ListGroupsRequest* req);
  Result<std::vector<v2::Group>> ListGroupsAll(const Context& ctx, const v2::ListGroupsRequest* req);
  iter::Seq<v2::Identity> ListIdentitiesIter(const Context& ctx, const v2::ListIdentitiesRequest* req);
  Result<std::vector<v2::Identity>> ListIdentitiesAll(const Context& ctx, const v2::ListIdentitiesRequest* req);
  iter::Seq<v2::IdentityProvider> ListIdentityProvidersIter(const Context& ctx,
                                                            const v2::ListIdentityProvidersRequest* req);
  Result<std::vector<v2::IdentityProvider>> ListIdentityProvidersAll(const Context& ctx,
                                                                     const v2::ListIdentityProvidersRequest* req);
  iter::Seq<v2::Role> ListRolesIter(const Context& ctx, const v2::ListRolesRequest* req);
  Result<std::vector<v2::Role>> ListRolesAll(const Context& ctx, const v2::ListRolesRequest* req);
  iter::Seq<v2::RoleBinding> ListRoleBindingsIter(const Context& ctx, const v2::ListRoleBindingsRequest* req);
  Result<std::vector<v2::RoleBinding>> ListRoleBindingsAll(const Context& ctx, const v2::ListRoleBindingsRequest* req);
  iter::Seq<v2::AccountAssociation> ListAccountAssociationsIter(const Context& ctx,
                                                                const v2::ListAccountAssociationsRequest* req);
  Result<std::vector<v2::AccountAssociation>> ListAccountAssociationsAll(const Context& ctx,
                                                                         const v2::ListAccountAssociationsRequest* req);
  iter::Seq<v2::ExternalGroupRoleMapping> ListExternalGroupRoleMappingsIter(
      const Context& ctx, const v2::ListExternalGroupRoleMappingsRequest* req);
  Result<std::vector<v2::ExternalGroupRoleMapping>> ListExternalGroupRoleMappingsAll(
      const Context& ctx, const v2::ListExternalGroupRoleMappingsRequest* req);
  iter::Seq<v2::TermsAcceptance> ListTermsAcceptancesIter(const Context& ctx,
                                                          const v2::ListTermsAcceptancesRequest* req);
  Result<std::vector<v2::TermsAcceptance>> ListTermsAcceptancesAll(const Context& ctx,
                                                                   const v2::ListTermsAcceptancesRequest* req);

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

}  // namespace zolva::platform::iamv2
