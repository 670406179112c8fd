/*
 * Implements the bundle of first-generation library services as one object holding a stub per
 * service. The factory hands a single channel to the constructor, which makes the stubs up front;
 * the accessors then just lend them out. Nothing changes after construction, and Close has no
 * effect on the stubs or the channel.
 */
#include "platform/libraries/libraries_v1_clients.h"

namespace zolva::platform::librariesv1 {

namespace {

class Bundle : public Clients {
 public:
  // The stubs are made in member declaration order, which this list follows. None depends on
  // another, but a new service needs its member, its initializer and its accessor added together,
  // or the accessor would dereference a null pointer.
  explicit Bundle(const std::shared_ptr<grpc::ChannelInterface>& conn)
      : artifacts_(lib::Artifacts::NewStub(conn)),
        aws_marketplace_subscriptions_(lib::AWSMarketplaceSubscriptions::NewStub(conn)),
        entitlements_(lib::Entitlements::NewStub(conn)),
        npm_packages_(lib::NpmPackages::NewStub(conn)),
        malware_(lib::Malware::NewStub(conn)),
        library_policies_(lib::LibraryPolicies::NewStub(conn)),
        library_policy_bindings_(lib::LibraryPolicyBindings::NewStub(conn)),
        library_policy_block_events_(lib::LibraryPolicyBlockEvents::NewStub(conn)),
        resolution_cache_(lib::ResolutionCache::NewStub(conn)) {}

  lib::Artifacts::StubInterface& Artifacts() override { return *artifacts_; }
  lib::Entitlements::StubInterface& Entitlements() override { return *entitlements_; }
  lib::NpmPackages::StubInterface& NpmPackages() override { return *npm_packages_; }
  lib::Malware::StubInterface& Malware() override { return *malware_; }
  lib::LibraryPolicies::StubInterface& LibraryPolicies() override { return *library_policies_; }
  lib::LibraryPolicyBindings::StubInterface& LibraryPolicyBindings() override {
    return *library_policy_bindings_;
  }
  lib::LibraryPolicyBlockEvents::StubInterface& LibraryPolicyBlockEvents() override {
    return *library_policy_block_events_;
  }
  lib::AWSMarketplaceSubscriptions::StubInterface& AWSMarketplaceSubscriptions() override {
    return *aws_marketplace_subscriptions_;
  }
  lib::ResolutionCache::StubInterface& ResolutionCache() override { return *resolution_cache_; }
  // The accessors still work after this call, because no stub is reset.
  Status Close() override { return OkStatus(); }

 private:
  // Each generated stub keeps its own shared reference to the channel, so the channel lives at
  // least as long as the bundle.
  std::unique_ptr<lib::Artifacts::StubInterface> artifacts_;
  std::unique_ptr<lib::AWSMarketplaceSubscriptions::StubInterface> aws_marketplace_subscriptions_;
  std::unique_ptr<lib::Entitlements::StubInterface> entitlements_;
  std::unique_ptr<lib::NpmPackages::StubInterface> npm_packages_;
  std::unique_ptr<lib::Malware::StubInterface> malware_;
  std::unique_ptr<lib::LibraryPolicies::StubInterface> library_policies_;
  std::unique_ptr<lib::LibraryPolicyBindings::StubInterface> library_policy_bindings_;
  std::unique_ptr<lib::LibraryPolicyBlockEvents::StubInterface> library_policy_block_events_;
  std::unique_ptr<lib::ResolutionCache::StubInterface> resolution_cache_;
};

}  // namespace

// Callers get the abstract type; its virtual destructor lets them delete the bundle through it.
std::unique_ptr<Clients> NewClientsFromConnection(std::shared_ptr<grpc::ChannelInterface> conn) {
  return std::make_unique<Bundle>(conn);
}

}  // namespace zolva::platform::librariesv1
