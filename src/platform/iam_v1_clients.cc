/*
 * Creates one gRPC stub per first-generation service over a single channel and hands them out by
 * reference. NewClientsFromConnection builds the bundle and returns it as the abstract Clients, so
 * callers depend on stub interfaces rather than on the concrete class. Most stubs come from the
 * iam package; the deprecated identities and the subscriptions come from the events package. The
 * bundle adds no state of its own beyond the stubs.
 */
#include "platform/iam_v1_clients.h"

namespace zolva::platform::iamv1 {

namespace {

namespace iam = ::zolvane::platform::iam;
namespace events = ::zolvane::platform::events;

// The returned references point into this object, so none may be used after the bundle is
// destroyed.
class Bundle : public Clients {
 public:
  // All stubs are made here and are never replaced, so the accessors can dereference them without
  // a null test. Generated stubs hold a shared pointer to the channel, which keeps it alive as
  // long as the bundle.
  explicit Bundle(const std::shared_ptr<grpc::ChannelInterface>& conn)
      : group_(iam::Groups::NewStub(conn)),
        group_invite_(iam::GroupInvites::NewStub(conn)),
        role_(iam::Roles::NewStub(conn)),
        role_binding_(iam::RoleBindings::NewStub(conn)),
        identities_(iam::Identities::NewStub(conn)),
        deprecated_identities_(events::Identities::NewStub(conn)),
        identity_providers_(iam::IdentityProviders::NewStub(conn)),
        account_associations_(iam::GroupAccountAssociations::NewStub(conn)),
        external_group_role_mappings_(iam::ExternalGroupRoleMappings::NewStub(conn)),
        scim_users_(iam::ScimUsers::NewStub(conn)),
        scim_groups_(iam::ScimGroups::NewStub(conn)),
        terms_(iam::Terms::NewStub(conn)),
        subscription_(events::Subscriptions::NewStub(conn)) {}

  iam::Groups::StubInterface& Groups() override { return *group_; }
  iam::GroupInvites::StubInterface& GroupInvites() override { return *group_invite_; }
  iam::Roles::StubInterface& Roles() override { return *role_; }
  iam::RoleBindings::StubInterface& RoleBindings() override { return *role_binding_; }
  iam::Identities::StubInterface& Identities() override { return *identities_; }
  // Both packages define a service named Identities; this one must stay bound to the events
  // version, since Identities() returns the iam one.
  events::Identities::StubInterface& DeprecatedIdentities() override { return *deprecated_identities_; }
  iam::IdentityProviders::StubInterface& IdentityProviders() override { return *identity_providers_; }
  iam::GroupAccountAssociations::StubInterface& AccountAssociations() override {
    return *account_associations_;
  }
  iam::ExternalGroupRoleMappings::StubInterface& ExternalGroupRoleMappings() override {
    return *external_group_role_mappings_;
  }
  iam::ScimUsers::StubInterface& ScimUsers() override { return *scim_users_; }
  iam::ScimGroups::StubInterface& ScimGroups() override { return *scim_groups_; }
  iam::Terms::StubInterface& Terms() override { return *terms_; }
  events::Subscriptions::StubInterface& Subscriptions() override { return *subscription_; }
  // Touches neither the stubs nor the channel, so the accessors go on working after it.
  Status Close() override { return OkStatus(); }

 private:
  // Held as StubInterface, the abstract type that generated code provides for both real and mock
  // stubs.
  std::unique_ptr<iam::Groups::StubInterface> group_;
  std::unique_ptr<iam::GroupInvites::StubInterface> group_invite_;
  std::unique_ptr<iam::Roles::StubInterface> role_;
  std::unique_ptr<iam::RoleBindings::StubInterface> role_binding_;
  std::unique_ptr<iam::Identities::StubInterface> identities_;
  std::unique_ptr<events::Identities::StubInterface> deprecated_identities_;
  std::unique_ptr<iam::IdentityProviders::StubInterface> identity_providers_;
  std::unique_ptr<iam::GroupAccountAssociations::StubInterface> account_associations_;
  std::unique_ptr<iam::ExternalGroupRoleMappings::StubInterface> external_group_role_mappings_;
  std::unique_ptr<iam::ScimUsers::StubInterface> scim_users_;
  std::unique_ptr<iam::ScimGroups::StubInterface> scim_groups_;
  std::unique_ptr<iam::Terms::StubInterface> terms_;
  std::unique_ptr<events::Subscriptions::StubInterface> subscription_;
};

}  // namespace

// The pointer is taken by value, but the bundle keeps no copy itself; only the stubs do.
std::unique_ptr<Clients> NewClientsFromConnection(std::shared_ptr<grpc::ChannelInterface> conn) {
  return std::make_unique<Bundle>(conn);
}

}  // namespace zolva::platform::iamv1
