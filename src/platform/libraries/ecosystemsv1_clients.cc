/*
 * Wraps one Entitlements stub in a bundle over the caller's channel. The concrete class stays
 * private to the factory, and Close leaves the channel open.
 */
#include "platform/libraries/ecosystemsv1_clients.h"

namespace zolva::platform::ecosystemsv1 {

namespace {

class Bundle : public Clients {
 public:
  explicit Bundle(const std::shared_ptr<grpc::ChannelInterface>& conn) : stub_(::zolvane::platform::ecosystems::Entitlements::NewStub(conn)) {}
  ::zolvane::platform::ecosystems::Entitlements::StubInterface& Entitlements() override { return *stub_; }
  Status Close() override { return OkStatus(); }

 private:
  // The accessor returns a reference to this object, so that reference must not outlive the
  // bundle.
  std::unique_ptr<::zolvane::platform::ecosystems::Entitlements::StubInterface> stub_;
};

}  // namespace

std::unique_ptr<Clients> NewClientsFromConnection(std::shared_ptr<grpc::ChannelInterface> conn) {
  return std::make_unique<Bundle>(conn);
}

}  // namespace zolva::platform::ecosystemsv1
