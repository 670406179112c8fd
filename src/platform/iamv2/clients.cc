/*
 * Bundles the second-generation IAM stubs and adds list helpers that hide paging. Bundle owns the
 * stubs, while the helpers live in the base class Clients and reach them through the virtual
 * accessors. Each list call has two forms: an Iter form that hands the request, a route and the
 * stub method to PagedList, and an All form that gathers that sequence into one vector. The
 * connection in conn_ is passed along for routing, and it is null when the bundle was built from a
 * bare channel.
 */
#include "platform/iamv2/clients.h"

#include <grpcpp/channel.h>

#include "platform/call.h"

namespace zolva::platform::iamv2 {

namespace {
// Supplies what the base class lacks, namely the stubs. The list helpers are inherited as they
// are, so another implementation of the accessors could reuse them.
class Bundle : public Clients {
 public:
  // Takes the channel and the connection separately: the stubs need only the channel, and the list
  // helpers need only the connection, for RouteOf.
  Bundle(const std::shared_ptr<grpc::ChannelInterface>& conn, connection::ConnectionPtr route)
      : accountAssociationsService_(v2::AccountAssociationsService::NewStub(conn)),
        groupInvitesService_(v2::GroupInvitesService::NewStub(conn)),
        groupsService_(v2::GroupsService::NewStub(conn)),
        identitiesService_(v2::IdentitiesService::NewStub(conn)),
        identityProvidersService_(v2::IdentityProvidersService::NewStub(conn)),
        rolesService_(v2::RolesService::NewStub(conn)),
        roleBindingsService_(v2::RoleBindingsService::NewStub(conn)),
        externalGroupRoleMappingsService_(v2::ExternalGroupRoleMappingsService::NewStub(conn)),
        termsService_(v2::TermsService::NewStub(conn)) {
    // conn_ is a member of Clients, and a constructor's initializer list cannot name a base class
    // member, so it is assigned in the body.
    conn_ = std::move(route);
  }

  v2::AccountAssociationsService::StubInterface& AccountAssociationsService() override {
    return *accountAssociationsService_;
  }
  v2::GroupInvitesService::StubInterface& GroupInvitesService() override { return *groupInvitesService_; }
  v2::GroupsService::StubInterface& GroupsService() override { return *groupsService_; }
  v2::IdentitiesService::StubInterface& IdentitiesService() override { return *identitiesService_; }
  v2::IdentityProvidersService::StubInterface& IdentityProvidersService() override {
    return *identityProvidersService_;
  }
  v2::RolesService::StubInterface& RolesService() override { return *rolesService_; }
  v2::RoleBindingsService::StubInterface& RoleBindingsService() override { return *roleBindingsService_; }
  v2::ExternalGroupRoleMappingsService::StubInterface& ExternalGroupRoleMappingsService() override {
    return *externalGroupRoleMappingsService_;
  }
  v2::TermsService::StubInterface& TermsService() override { return *termsService_; }
  // Leaves the channel, the stubs and conn_ as they are; the shared pointers are released when the
  // bundle is destroyed.
  Status Close() override { return OkStatus(); }

 private:
  // Each stub is set once in the constructor, and the accessors return references into these
  // pointers, valid for the life of the bundle.
  std::unique_ptr<v2::AccountAssociationsService::StubInterface> accountAssociationsService_;
  std::unique_ptr<v2::GroupInvitesService::StubInterface> groupInvitesService_;
  std::unique_ptr<v2::GroupsService::StubInterface> groupsService_;
  std::unique_ptr<v2::IdentitiesService::StubInterface> identitiesService_;
  std::unique_ptr<v2::IdentityProvidersService::StubInterface> identityProvidersService_;
  std::unique_ptr<v2::RolesService::StubInterface> rolesService_;
  std::unique_ptr<v2::RoleBindingsService::StubInterface> roleBindingsService_;
  std::unique_ptr<v2::ExternalGroupRoleMappingsService::StubInterface> externalGroupRoleMappingsService_;
  std::unique_ptr<v2::TermsService::StubInterface> termsService_;
};

}  // namespace

// The pattern for all the Iter helpers below. The template argument is the element type, the
// member pointer picks the RPC on the stub, and the lambda picks the repeated field out of each
// response page. The field name and the RPC name are also given as text, which the compiler cannot
// check against the lambda or the member pointer, so a rename must change both.
iter::Seq<v2::GroupInvite> Clients::ListGroupInvitesIter(const Context& ctx, const v2::ListGroupInvitesRequest* req) {
  return platform::PagedList<v2::GroupInvite>(
      ctx, req, "group_invites", RouteOf<v2::GroupInvitesService>(conn_, "ListGroupInvites"), GroupInvitesService(),
      &v2::GroupInvitesService::StubInterface::ListGroupInvites,
      [](v2::ListGroupInvitesResponse& r) { return r.mutable_group_invites(); });
}

// Gathers the whole sequence in memory before returning, so a caller that needs only the first few
// items does better with the Iter form. The Result return type lets a failed listing come back as
// an error instead of a vector. The other All helpers work the same way.
Result<std::vector<v2::GroupInvite>> Clients::ListGroupInvitesAll(const Context& ctx,
                                                                  const v2::ListGroupInvitesRequest* req) {
  return iter::All(ListGroupInvitesIter(ctx, req));
}

// GroupsService() is a virtual call made when the sequence is created, and it yields a reference
// to a stub that the bundle owns. The bundle therefore has to outlive the iteration.
iter::Seq<v2::Group> Clients::ListGroupsIter(const Context& ctx, const v2::ListGroupsRequest* req) {
  return platform::PagedList<v2::Group>(ctx, req, "groups", RouteOf<v2::GroupsService>(conn_, "ListGroups"),
                                        GroupsService(), &v2::GroupsService::StubInterface::ListGroups,
                                        [](v2::ListGroupsResponse& r) { return r.mutable_groups(); });
}

Result<std::vector<v2::Group>> Clients::ListGroupsAll(const Context& ctx, const v2::ListGroupsRequest* req) {
  return iter::All(ListGroupsIter(ctx, req));
}

// The member pointer names the method on StubInterface, where it is virtual, so the call reaches
// whichever stub the accessor returned, including a mock.
iter::Seq<v2::Identity> Clients::ListIdentitiesIter(const Context& ctx, const v2::ListIdentitiesRequest* req) {
  return platform::PagedList<v2::Identity>(ctx, req, "identities",
                                           RouteOf<v2::IdentitiesService>(conn_, "ListIdentities"), IdentitiesService(),
                                           &v2::IdentitiesService::StubInterface::ListIdentities,
                                           [](v2::ListIdentitiesResponse& r) { return r.mutable_identities(); });
}

Result<std::vector<v2::Identity>> Clients::ListIdentitiesAll(const Context& ctx, const v2::ListIdentitiesRequest* req) {
  return iter::All(ListIdentitiesIter(ctx, req));
}

// The service class given to RouteOf has to be the one whose stub is passed next to it. They are
// separate arguments, so a copied helper must have both changed.
iter::Seq<v2::IdentityProvider> Clients::ListIdentityProvidersIter(const Context& ctx,
                                                                   const v2::ListIdentityProvidersRequest* req) {
  return platform::PagedList<v2::IdentityProvider>(
      ctx, req, "identity_providers", RouteOf<v2::IdentityProvidersService>(conn_, "ListIdentityProviders"),
      IdentityProvidersService(), &v2::IdentityProvidersService::StubInterface::ListIdentityProviders,
      [](v2::ListIdentityProvidersResponse& r) { return r.mutable_identity_providers(); });
}

Result<std::vector<v2::IdentityProvider>> Clients::ListIdentityProvidersAll(
    const Context& ctx, const v2::ListIdentityProvidersRequest* req) {
  return iter::All(ListIdentityProvidersIter(ctx, req));
}

// The lambda takes the response by non-const reference because the mutable_ accessor returns a
// pointer to the field inside that page, not a copy of it.
iter::Seq<v2::Role> Clients::ListRolesIter(const Context& ctx, const v2::ListRolesRequest* req) {
  return platform::PagedList<v2::Role>(ctx, req, "roles", RouteOf<v2::RolesService>(conn_, "ListRoles"), RolesService(),
                                       &v2::RolesService::StubInterface::ListRoles,
                                       [](v2::ListRolesResponse& r) { return r.mutable_roles(); });
}

Result<std::vector<v2::Role>> Clients::ListRolesAll(const Context& ctx, const v2::ListRolesRequest* req) {
  return iter::All(ListRolesIter(ctx, req));
}

// Role bindings come from their own service and are not part of RolesService, although the names
// are close.
iter::Seq<v2::RoleBinding> Clients::ListRoleBindingsIter(const Context& ctx, const v2::ListRoleBindingsRequest* req) {
  return platform::PagedList<v2::RoleBinding>(
      ctx, req, "role_bindings", RouteOf<v2::RoleBindingsService>(conn_, "ListRoleBindings"), RoleBindingsService(),
      &v2::RoleBindingsService::StubInterface::ListRoleBindings,
      [](v2::ListRoleBindingsResponse& r) { return r.mutable_role_bindings(); });
}

Result<std::vector<v2::RoleBinding>> Clients::ListRoleBindingsAll(const Context& ctx,
                                                                  const v2::ListRoleBindingsRequest* req) {
  return iter::All(ListRoleBindingsIter(ctx, req));
}

// Uses AccountAssociationsService here, whereas the first-generation bundle reaches its
// associations through a stub named GroupAccountAssociations.
iter::Seq<v2::AccountAssociation> Clients::ListAccountAssociationsIter(const Context& ctx,
                                                                       const v2::ListAccountAssociationsRequest* req) {
  return platform::PagedList<v2::AccountAssociation>(
      ctx, req, "account_associations", RouteOf<v2::AccountAssociationsService>(conn_, "ListAccountAssociations"),
      AccountAssociationsService(), &v2::AccountAssociationsService::StubInterface::ListAccountAssociations,
      [](v2::ListAccountAssociationsResponse& r) { return r.mutable_account_associations(); });
}

Result<std::vector<v2::AccountAssociation>> Clients::ListAccountAssociationsAll(
    const Context& ctx, const v2::ListAccountAssociationsRequest* req) {
  return iter::All(ListAccountAssociationsIter(ctx, req));
}

// The request is passed as a pointer, as in the other helpers, and handed on to PagedList without
// a null test here.
iter::Seq<v2::ExternalGroupRoleMapping> Clients::ListExternalGroupRoleMappingsIter(
    const Context& ctx, const v2::ListExternalGroupRoleMappingsRequest* req) {
  return platform::PagedList<v2::ExternalGroupRoleMapping>(
      ctx, req, "external_group_role_mappings",
      RouteOf<v2::ExternalGroupRoleMappingsService>(conn_, "ListExternalGroupRoleMappings"),
      ExternalGroupRoleMappingsService(),
      &v2::ExternalGroupRoleMappingsService::StubInterface::ListExternalGroupRoleMappings,
      [](v2::ListExternalGroupRoleMappingsResponse& r) { return r.mutable_external_group_role_mappings(); });
}

Result<std::vector<v2::ExternalGroupRoleMapping>> Clients::ListExternalGroupRoleMappingsAll(
    const Context& ctx, const v2::ListExternalGroupRoleMappingsRequest* req) {
  return iter::All(ListExternalGroupRoleMappingsIter(ctx, req));
}

// Here the names do not follow the service: TermsService is paired with the RPC
// ListTermsAcceptances and the field terms_acceptances, so the texts cannot be derived from the
// service name.
iter::Seq<v2::TermsAcceptance> Clients::ListTermsAcceptancesIter(const Context& ctx,
                                                                 const v2::ListTermsAcceptancesRequest* req) {
  return platform::PagedList<v2::TermsAcceptance>(
      ctx, req, "terms_acceptances", RouteOf<v2::TermsService>(conn_, "ListTermsAcceptances"), TermsService(),
      &v2::TermsService::StubInterface::ListTermsAcceptances,
      [](v2::ListTermsAcceptancesResponse& r) { return r.mutable_terms_acceptances(); });
}

// The temporary sequence is consumed within this one expression, so the request is used only for
// the length of the call.
Result<std::vector<v2::TermsAcceptance>> Clients::ListTermsAcceptancesAll(const Context& ctx,
                                                                          const v2::ListTermsAcceptancesRequest* req) {
  return iter::All(ListTermsAcceptancesIter(ctx, req));
}

// For callers that have only a channel. The null connection is stored in conn_, and the list
// helpers then give RouteOf a null connection; direct calls through the service accessors do not
// involve conn_ at all.
std::unique_ptr<Clients> NewClientsFromConnection(std::shared_ptr<grpc::ChannelInterface> conn) {
  return std::make_unique<Bundle>(conn, nullptr);
}

// The connection must not be null, because its channel is fetched at once. The bundle also keeps a
// shared copy of the connection, so it stays alive as long as the bundle and the list helpers can
// route by it.
std::unique_ptr<Clients> NewClientsFromConnection(const connection::ConnectionPtr& conn) {
  return std::make_unique<Bundle>(conn->channel(), conn);
}

}  // namespace zolva::platform::iamv2
