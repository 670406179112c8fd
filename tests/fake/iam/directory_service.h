// A stateful fake of the identity-provider side of IAM: the v2 identity
// providers (with their SCIM status, etag and one-time tokens) and external
// group role mappings, and the v2beta1 SCIM users and groups directory. It
// keeps its calls, bearer check and page tokens in an AccessState, so one
// test sees every IAM call in order; listings page by tokens the fake
// issued, and SCIM switches need the provider's current etag.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <grpcpp/grpcpp.h>

#include "tests/fake/iam/roles_service.h"
#include "zolvane/platform/iam/v2/external_group_role_mappings.grpc.pb.h"
#include "zolvane/platform/iam/v2/identity_providers.grpc.pb.h"
#include "zolvane/platform/iam/v2beta1/scim_groups.grpc.pb.h"
#include "zolvane/platform/iam/v2beta1/scim_users.grpc.pb.h"

namespace zolva::fake::iam {

namespace v2beta1 = ::zolvane::platform::iam::v2beta1;

std::string IdentityProvidersMethod(std::string_view method);
std::string MappingsMethod(std::string_view method);
std::string ScimUsersMethod(std::string_view method);
std::string ScimGroupsMethod(std::string_view method);

// Holds the data that the four services below read and change through references, so a write made
// through one of them is visible to the others. The fields are public and a test may reach into
// them directly; doing so while a server is running needs mu held, because gRPC can run handlers
// on several threads at once. The mutex and the reference member also make the state impossible to
// copy or move, so it stays at one address.
class DirectoryState {
 public:
  // In the initializer the outer name is the member and the inner one the parameter. Only a
  // reference is kept, so the AccessState has to outlive this object.
  explicit DirectoryState(AccessState& access) : access(access) {}

  v2::IdentityProvider& PutProvider(v2::IdentityProvider provider);  // by uid
  // The result is a copy, so it does not follow later changes to the provider; look it up again
  // after a call to see the new state.
  std::optional<v2::IdentityProvider> FindProvider(std::string_view uid) const;
  void PutScimUser(v2beta1::ScimUser user);
  void PutScimGroup(v2beta1::ScimGroup group);
  // The flag concerns this single mapping, while privilegedRoles works by role and so covers every
  // mapping to that role.
  v2::ExternalGroupRoleMapping& AddMapping(const std::string& provider, const std::string& externalGroup,
                                           const std::string& role, const std::string& scope, bool privileged = false);
  // Returns a copy, as FindProvider does.
  std::optional<v2::ExternalGroupRoleMapping> FindMapping(std::string_view uid) const;
  size_t MappingCount() const;
  // The last token issued by a generate or regenerate call.
  std::string LastToken() const;

  // Not owned. Services built on the same AccessState share its contents with this directory.
  AccessState& access;
  // Mutable so that const lookups such as FindProvider and MappingCount can lock it too.
  mutable std::mutex mu;
  // This map and the three below are ordered by key, so walking one gives the same order on each
  // run, which listings cut into pages depend on.
  std::map<std::string, v2::IdentityProvider> providers;
  std::map<std::string, v2beta1::ScimUser> users;
  std::map<std::string, v2beta1::ScimGroup> groups;
  std::map<std::string, v2::ExternalGroupRoleMapping> mappings;
  std::set<std::string> privilegedRoles;  // mappings to these roles come back privileged
  PageResume resume;  // of every listing here
  long counter = 0;
  // Empty until a first token has been issued. One slot serves all providers, so a later token
  // replaces an earlier one even when it belongs to another provider.
  std::string lastToken;
};

// Keeps no data of its own beyond the reference to the state, so what its handlers change can be
// inspected through DirectoryState.
class IdentityProvidersService final : public v2::IdentityProvidersService::Service {
 public:
  explicit IdentityProvidersService(DirectoryState& state) : s_(state) {}
  grpc::Status ListIdentityProviders(grpc::ServerContext* ctx, const v2::ListIdentityProvidersRequest* req,
                                     v2::ListIdentityProvidersResponse* resp) override;
  grpc::Status GetIdentityProvider(grpc::ServerContext* ctx, const v2::GetIdentityProviderRequest* req,
                                   v2::IdentityProvider* resp) override;
  grpc::Status CreateIdentityProvider(grpc::ServerContext* ctx, const v2::CreateIdentityProviderRequest* req,
                                      v2::IdentityProvider* resp) override;
  grpc::Status UpdateIdentityProvider(grpc::ServerContext* ctx, const v2::UpdateIdentityProviderRequest* req,
                                      v2::IdentityProvider* resp) override;
  grpc::Status DeleteIdentityProvider(grpc::ServerContext* ctx, const v2::DeleteIdentityProviderRequest* req,
                                      google::protobuf::Empty* resp) override;
  grpc::Status GenerateScimToken(grpc::ServerContext* ctx, const v2::GenerateScimTokenRequest* req,
                                 v2::GenerateScimTokenResponse* resp) override;
  grpc::Status RegenerateScimToken(grpc::ServerContext* ctx, const v2::RegenerateScimTokenRequest* req,
                                   v2::RegenerateScimTokenResponse* resp) override;
  grpc::Status RevokeScimToken(grpc::ServerContext* ctx, const v2::RevokeScimTokenRequest* req,
                               v2::RevokeScimTokenResponse* resp) override;
  grpc::Status SetScimEnabled(grpc::ServerContext* ctx, const v2::SetScimEnabledRequest* req,
                              v2::SetScimEnabledResponse* resp) override;

 private:
  DirectoryState& s_;
};

// Works on the same DirectoryState as the provider service, which lets a mapping and the provider
// it names be set up in one place.
class ExternalGroupRoleMappingsService final : public v2::ExternalGroupRoleMappingsService::Service {
 public:
  explicit ExternalGroupRoleMappingsService(DirectoryState& state) : s_(state) {}
  grpc::Status CreateExternalGroupRoleMapping(grpc::ServerContext* ctx,
                                              const v2::CreateExternalGroupRoleMappingRequest* req,
                                              v2::ExternalGroupRoleMapping* resp) override;
  grpc::Status ListExternalGroupRoleMappings(grpc::ServerContext* ctx,
                                             const v2::ListExternalGroupRoleMappingsRequest* req,
                                             v2::ListExternalGroupRoleMappingsResponse* resp) override;
  grpc::Status DeleteExternalGroupRoleMapping(grpc::ServerContext* ctx,
                                              const v2::DeleteExternalGroupRoleMappingRequest* req,
                                              google::protobuf::Empty* resp) override;
  grpc::Status BatchDeleteExternalGroupRoleMappings(grpc::ServerContext* ctx,
                                                    const v2::BatchDeleteExternalGroupRoleMappingsRequest* req,
                                                    v2::BatchDeleteExternalGroupRoleMappingsResponse* resp) override;

 private:
  DirectoryState& s_;
};

// Overrides the listing alone; any other method of the generated base class would answer
// UNIMPLEMENTED, the gRPC default. Users therefore get in through the state, by PutScimUser.
class ScimUsersService final : public v2beta1::ScimUsersService::Service {
 public:
  explicit ScimUsersService(DirectoryState& state) : s_(state) {}
  grpc::Status ListScimUsers(grpc::ServerContext* ctx, const v2beta1::ListScimUsersRequest* req,
                             v2beta1::ListScimUsersResponse* resp) override;

 private:
  DirectoryState& s_;
};

// The counterpart for groups, filled by PutScimGroup and likewise limited to listing.
class ScimGroupsService final : public v2beta1::ScimGroupsService::Service {
 public:
  explicit ScimGroupsService(DirectoryState& state) : s_(state) {}
  grpc::Status ListScimGroups(grpc::ServerContext* ctx, const v2beta1::ListScimGroupsRequest* req,
                              v2beta1::ListScimGroupsResponse* resp) override;

 private:
  DirectoryState& s_;
};

// The four services over one state, beside an AccessFake's.
struct DirectoryFake {
  explicit DirectoryFake(AccessState& access) : state(access) {}
  // Must stay declared before the services: members are built in declaration order and destroyed
  // in reverse, so the state exists before a service binds to it and is still there when the last
  // one goes.
  DirectoryState state;
  // The default initializers bind each service to this object's own state. That is sound because
  // the struct cannot be copied or moved, the state's mutex forbidding it.
  IdentityProvidersService providers{state};
  ExternalGroupRoleMappingsService mappings{state};
  ScimUsersService users{state};
  ScimGroupsService groups{state};
  // The pointers lead into this object and pass no ownership. gRPC does not take ownership of
  // registered services either, so the fake has to outlive the server they are registered with.
  std::vector<grpc::Service*> services() { return {&providers, &mappings, &users, &groups}; }
};

}  // namespace zolva::fake::iam
