/*
 * Puts a single v2beta1 entitlements stub behind the abstract bundle. The factory passes its
 * channel to the constructor, which makes the stub at once, so the accessor has no unset state to
 * handle.
 */
#include "platform/libraries/entitlementsv2beta1_clients.h"

namespace zolva::platform::entitlementsv2beta1 {

namespace {

class Bundle : public Clients {
 public:
  explicit Bundle(const std::shared_ptr<grpc::ChannelInterface>& conn) : stub_(::zolvane::platform::entitlements::v2beta1::EntitlementsService::NewStub(conn)) {}
  ::zolvane::platform::entitlements::v2beta1::EntitlementsService::StubInterface& Entitlements() override { return *stub_; }
  Status Close() override { return OkStatus(); }

 private:
  // Owned here: references from the accessor end with the bundle.
  std::unique_ptr<::zolvane::platform::entitlements::v2beta1::EntitlementsService::StubInterface> stub_;
};

}  // namespace

std::unique_ptr<Clients> NewClientsFromConnection(std::shared_ptr<grpc::ChannelInterface> conn) {
  return std::make_unique<Bundle>(conn);
}

}  // namespace zolva::platform::entitlementsv2beta1
