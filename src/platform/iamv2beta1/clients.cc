/*
 * Creates the v2beta1 IAM stubs over one channel and adds paging on top of them. The factories at
 * the end build a Bundle, which owns the stubs and hands them out by reference. An Iter method
 * gives platform::PagedList the request, the stub, the list method, a route made from conn_ and a
 * function that finds the items in a response; the matching All method drains that sequence into a
 * vector. conn_ is set once during construction and is empty for a bundle over a bare channel.
 */
#include "platform/iamv2beta1/clients.h"

#include <grpcpp/channel.h>

#include "platform/call.h"

namespace zolva::platform::iamv2beta1 {

namespace {
// The one implementation of Clients here. It supplies stubs and a connection, while the paginators
// live in the base class and reach the stubs through the virtual accessors, so another
// implementation gets the same paging over its own stubs.
class Bundle : public Clients {
 public:
  // `conn` is the channel the stubs send on; `route` is used only to describe calls for the
  // paginators and may be null. Each stub keeps its own shared reference to the channel, so the
  // channel lives at least as long as the bundle.
  Bundle(const std::shared_ptr<grpc::ChannelInterface>& conn, connection::ConnectionPtr route)
      : accountAssociationsService_(v2beta1::AccountAssociationsService::NewStub(conn)),
        groupInvitesService_(v2beta1::GroupInvitesService::NewStub(conn)),
        groupsService_(v2beta1::GroupsService::NewStub(conn)),
        identitiesService_(v2beta1::IdentitiesService::NewStub(conn)),
        identityProvidersService_(v2beta1::IdentityProvidersService::NewStub(conn)),
        rolesService_(v2beta1::RolesService::NewStub(conn)),
        roleBindingsService_(v2beta1::RoleBindingsService::NewStub(conn)),
        externalGroupRoleMappingsService_(v2beta1::ExternalGroupRoleMappingsService::NewStub(conn)),
        scimUsersService_(v2beta1::ScimUsersService::NewStub(conn)),
        scimGroupsService_(v2beta1::ScimGroupsService::NewStub(conn)),
        termsService_(v2beta1::TermsService::NewStub(conn)) {
    // conn_ belongs to the base class, so it cannot stand in the initializer list and is assigned
    // here. No paginator can run before this, as the object is still being built.
    conn_ = std::move(route);
  }

  // The accessors return references to stubs the bundle owns. The stubs are created in the
  // constructor and never replaced, so a reference stays good until the bundle is destroyed.
  v2beta1::AccountAssociationsService::StubInterface& AccountAssociationsService() override {
    return *accountAssociationsService_;
  }
  v2beta1::GroupInvitesService::StubInterface& GroupInvitesService() override { return *groupInvitesService_; }
  v2beta1::GroupsService::StubInterface& GroupsService() override { return *groupsService_; }
  v2beta1::IdentitiesService::StubInterface& IdentitiesService() override { return *identitiesService_; }
  v2beta1::IdentityProvidersService::StubInterface& IdentityProvidersService() override {
    return *identityProvidersService_;
  }
  v2beta1::RolesService::StubInterface& RolesService() override { return *rolesService_; }
  v2beta1::RoleBindingsService::StubInterface& RoleBindingsService() override { return *roleBindingsService_; }
  v2beta1::ExternalGroupRoleMappingsService::StubInterface& ExternalGroupRoleMappingsService() override {
    return *externalGroupRoleMappingsService_;
  }
  // The two SCIM services have no counterpart in the v2 bundle, whose other nine services match
  // the ones here by name.
  v2beta1::ScimUsersService::StubInterface& ScimUsersService() override { return *scimUsersService_; }
  v2beta1::ScimGroupsService::StubInterface& ScimGroupsService() override { return *scimGroupsService_; }
  v2beta1::TermsService::StubInterface& TermsService() override { return *termsService_; }
  // Releases nothing and always succeeds, so the stubs remain usable afterwards and calling it
  // again does no harm.
  Status Close() override { return OkStatus(); }

 private:
  // Held as StubInterface rather than the concrete stub that NewStub returns, which is the type
  // the accessors and the paginators' method pointers work with.
  std::unique_ptr<v2beta1::AccountAssociationsService::StubInterface> accountAssociationsService_;
  std::unique_ptr<v2beta1::GroupInvitesService::StubInterface> groupInvitesService_;
  std::unique_ptr<v2beta1::GroupsService::StubInterface> groupsService_;
  std::unique_ptr<v2beta1::IdentitiesService::StubInterface> identitiesService_;
  std::unique_ptr<v2beta1::IdentityProvidersService::StubInterface> identityProvidersService_;
  std::unique_ptr<v2beta1::RolesService::StubInterface> rolesService_;
  std::unique_ptr<v2beta1::RoleBindingsService::StubInterface> roleBindingsService_;
  std::unique_ptr<v2beta1::ExternalGroupRoleMappingsService::StubInterface> externalGroupRoleMappingsService_;
  std::unique_ptr<v2beta1::ScimUsersService::StubInterface> scimUsersService_;
  std::unique_ptr<v2beta1::ScimGroupsService::StubInterface> scimGroupsService_;
  std::unique_ptr<v2beta1::TermsService::StubInterface> termsService_;
};

}  // namespace

// The pattern for the Iter methods below. The stub is passed by reference and stays with the
// bundle, so keep the bundle alive until the sequence has been read. `req` is handed on without a
// check here. The last argument returns a mutable pointer to the response's repeated field, which
// lets the pager take items out instead of copying them.
iter::Seq<v2beta1::GroupInvite> Clients::ListGroupInvitesIter(const Context& ctx,
                                                              const v2beta1::ListGroupInvitesRequest* req) {
  return platform::PagedList<v2beta1::GroupInvite>(
      ctx, req, "group_invites", RouteOf<v2beta1::GroupInvitesService>(conn_, "ListGroupInvites"),
      GroupInvitesService(), &v2beta1::GroupInvitesService::StubInterface::ListGroupInvites,
      [](v2beta1::ListGroupInvitesResponse& r) { return r.mutable_group_invites(); });
}

// The pattern for the All methods below. The sequence is read to its end before this returns, so
// the bundle and `req` are needed only during the call. The whole list is held in memory; for a
// long one, the Iter form lets the caller handle items one at a time.
Result<std::vector<v2beta1::GroupInvite>> Clients::ListGroupInvitesAll(const Context& ctx,
                                                                       const v2beta1::ListGroupInvitesRequest* req) {
  return iter::All(ListGroupInvitesIter(ctx, req));
}

iter::Seq<v2beta1::Group> Clients::ListGroupsIter(const Context& ctx, const v2beta1::ListGroupsRequest* req) {
  // Only the item type is spelled out; the request and response types follow from the method
  // pointer and the accessor, so a mismatch between those fails to compile.
  return platform::PagedList<v2beta1::Group>(ctx, req, "groups", RouteOf<v2beta1::GroupsService>(conn_, "ListGroups"),
                                             GroupsService(), &v2beta1::GroupsService::StubInterface::ListGroups,
                                             [](v2beta1::ListGroupsResponse& r) { return r.mutable_groups(); });
}

Result<std::vector<v2beta1::Group>> Clients::ListGroupsAll(const Context& ctx, const v2beta1::ListGroupsRequest* req) {
  return iter::All(ListGroupsIter(ctx, req));
}

iter::Seq<v2beta1::Identity> Clients::ListIdentitiesIter(const Context& ctx,
                                                         const v2beta1::ListIdentitiesRequest* req) {
  // The label "identities" is the name of the response field that the accessor reads, as in the
  // other paginators.
  return platform::PagedList<v2beta1::Identity>(
      ctx, req, "identities", RouteOf<v2beta1::IdentitiesService>(conn_, "ListIdentities"), IdentitiesService(),
      &v2beta1::IdentitiesService::StubInterface::ListIdentities,
      [](v2beta1::ListIdentitiesResponse& r) { return r.mutable_identities(); });
}

Result<std::vector<v2beta1::Identity>> Clients::ListIdentitiesAll(const Context& ctx,
                                                                  const v2beta1::ListIdentitiesRequest* req) {
  return iter::All(ListIdentitiesIter(ctx, req));
}

iter::Seq<v2beta1::IdentityProvider> Clients::ListIdentityProvidersIter(
    const Context& ctx, const v2beta1::ListIdentityProvidersRequest* req) {
  // Providers have a service of their own, apart from IdentitiesService, so the route's service
  // type, the stub and the method pointer must all name IdentityProvidersService.
  return platform::PagedList<v2beta1::IdentityProvider>(
      ctx, req, "identity_providers", RouteOf<v2beta1::IdentityProvidersService>(conn_, "ListIdentityProviders"),
      IdentityProvidersService(), &v2beta1::IdentityProvidersService::StubInterface::ListIdentityProviders,
      [](v2beta1::ListIdentityProvidersResponse& r) { return r.mutable_identity_providers(); });
}

Result<std::vector<v2beta1::IdentityProvider>> Clients::ListIdentityProvidersAll(
    const Context& ctx, const v2beta1::ListIdentityProvidersRequest* req) {
  return iter::All(ListIdentityProvidersIter(ctx, req));
}

iter::Seq<v2beta1::Role> Clients::ListRolesIter(const Context& ctx, const v2beta1::ListRolesRequest* req) {
  return platform::PagedList<v2beta1::Role>(ctx, req, "roles", RouteOf<v2beta1::RolesService>(conn_, "ListRoles"),
                                            RolesService(), &v2beta1::RolesService::StubInterface::ListRoles,
                                            [](v2beta1::ListRolesResponse& r) { return r.mutable_roles(); });
}

Result<std::vector<v2beta1::Role>> Clients::ListRolesAll(const Context& ctx, const v2beta1::ListRolesRequest* req) {
  return iter::All(ListRolesIter(ctx, req));
}

iter::Seq<v2beta1::RoleBinding> Clients::ListRoleBindingsIter(const Context& ctx,
                                                              const v2beta1::ListRoleBindingsRequest* req) {
  // The route's method name is a plain string that the compiler cannot compare with the method
  // pointer. "ListRoles" left here by a copy from the method above would still build, so change
  // both together.
  return platform::PagedList<v2beta1::RoleBinding>(
      ctx, req, "role_bindings", RouteOf<v2beta1::RoleBindingsService>(conn_, "ListRoleBindings"),
      RoleBindingsService(), &v2beta1::RoleBindingsService::StubInterface::ListRoleBindings,
      [](v2beta1::ListRoleBindingsResponse& r) { return r.mutable_role_bindings(); });
}

Result<std::vector<v2beta1::RoleBinding>> Clients::ListRoleBindingsAll(const Context& ctx,
                                                                       const v2beta1::ListRoleBindingsRequest* req) {
  return iter::All(ListRoleBindingsIter(ctx, req));
}

iter::Seq<v2beta1::AccountAssociation> Clients::ListAccountAssociationsIter(
    const Context& ctx, const v2beta1::ListAccountAssociationsRequest* req) {
  // The stub comes from the virtual accessor, not from a Bundle field, because this code belongs
  // to the base class and cannot see Bundle's members.
  return platform::PagedList<v2beta1::AccountAssociation>(
      ctx, req, "account_associations", RouteOf<v2beta1::AccountAssociationsService>(conn_, "ListAccountAssociations"),
      AccountAssociationsService(), &v2beta1::AccountAssociationsService::StubInterface::ListAccountAssociations,
      [](v2beta1::ListAccountAssociationsResponse& r) { return r.mutable_account_associations(); });
}

Result<std::vector<v2beta1::AccountAssociation>> Clients::ListAccountAssociationsAll(
    const Context& ctx, const v2beta1::ListAccountAssociationsRequest* req) {
  return iter::All(ListAccountAssociationsIter(ctx, req));
}

iter::Seq<v2beta1::ExternalGroupRoleMapping> Clients::ListExternalGroupRoleMappingsIter(
    const Context& ctx, const v2beta1::ListExternalGroupRoleMappingsRequest* req) {
  // Calls through a pointer to a StubInterface method are still virtual, so they reach whichever
  // stub the accessor returned.
  return platform::PagedList<v2beta1::ExternalGroupRoleMapping>(
      ctx, req, "external_group_role_mappings",
      RouteOf<v2beta1::ExternalGroupRoleMappingsService>(conn_, "ListExternalGroupRoleMappings"),
      ExternalGroupRoleMappingsService(),
      &v2beta1::ExternalGroupRoleMappingsService::StubInterface::ListExternalGroupRoleMappings,
      [](v2beta1::ListExternalGroupRoleMappingsResponse& r) { return r.mutable_external_group_role_mappings(); });
}

Result<std::vector<v2beta1::ExternalGroupRoleMapping>> Clients::ListExternalGroupRoleMappingsAll(
    const Context& ctx, const v2beta1::ListExternalGroupRoleMappingsRequest* req) {
  return iter::All(ListExternalGroupRoleMappingsIter(ctx, req));
}

iter::Seq<v2beta1::TermsAcceptance> Clients::ListTermsAcceptancesIter(const Context& ctx,
                                                                      const v2beta1::ListTermsAcceptancesRequest* req) {
  // No page limit is given here, whereas CheckTermsAcceptance in the iamv2 code fetches its own
  // pages and stops after ten.
  return platform::PagedList<v2beta1::TermsAcceptance>(
      ctx, req, "terms_acceptances", RouteOf<v2beta1::TermsService>(conn_, "ListTermsAcceptances"), TermsService(),
      &v2beta1::TermsService::StubInterface::ListTermsAcceptances,
      [](v2beta1::ListTermsAcceptancesResponse& r) { return r.mutable_terms_acceptances(); });
}

Result<std::vector<v2beta1::TermsAcceptance>> Clients::ListTermsAcceptancesAll(
    const Context& ctx, const v2beta1::ListTermsAcceptancesRequest* req) {
  return iter::All(ListTermsAcceptancesIter(ctx, req));
}

iter::Seq<v2beta1::ScimUser> Clients::ListScimUsersIter(const Context& ctx, const v2beta1::ListScimUsersRequest* req) {
  // SCIM users page in the same way as the other lists; adding a list means one more Iter and All
  // pair plus a stub and accessor if its service is new.
  return platform::PagedList<v2beta1::ScimUser>(
      ctx, req, "scim_users", RouteOf<v2beta1::ScimUsersService>(conn_, "ListScimUsers"), ScimUsersService(),
      &v2beta1::ScimUsersService::StubInterface::ListScimUsers,
      [](v2beta1::ListScimUsersResponse& r) { return r.mutable_scim_users(); });
}

Result<std::vector<v2beta1::ScimUser>> Clients::ListScimUsersAll(const Context& ctx,
                                                                 const v2beta1::ListScimUsersRequest* req) {
  return iter::All(ListScimUsersIter(ctx, req));
}

iter::Seq<v2beta1::ScimGroup> Clients::ListScimGroupsIter(const Context& ctx,
                                                          const v2beta1::ListScimGroupsRequest* req) {
  // Users and groups are separate SCIM services with separate stubs, and this group list is
  // distinct from ListGroups, which reads v2beta1::Group items from GroupsService.
  return platform::PagedList<v2beta1::ScimGroup>(
      ctx, req, "scim_groups", RouteOf<v2beta1::ScimGroupsService>(conn_, "ListScimGroups"), ScimGroupsService(),
      &v2beta1::ScimGroupsService::StubInterface::ListScimGroups,
      [](v2beta1::ListScimGroupsResponse& r) { return r.mutable_scim_groups(); });
}

Result<std::vector<v2beta1::ScimGroup>> Clients::ListScimGroupsAll(const Context& ctx,
                                                                   const v2beta1::ListScimGroupsRequest* req) {
  return iter::All(ListScimGroupsIter(ctx, req));
}

// With a null route conn_ stays empty, so the paginators build their routes without a connection
// and call over the bare channel.
std::unique_ptr<Clients> NewClientsFromConnection(std::shared_ptr<grpc::ChannelInterface> conn) {
  return std::make_unique<Bundle>(conn, nullptr);
}

std::unique_ptr<Clients> NewClientsFromConnection(const connection::ConnectionPtr& conn) {
  // `conn` must not be null, since its channel is read at once. It is used twice: the channel
  // feeds the stubs, and the connection itself becomes conn_, from which the paginators make their
  // routes. Calls made directly on a stub use the channel without such a route.
  return std::make_unique<Bundle>(conn->channel(), conn);
}

}  // namespace zolva::platform::iamv2beta1
