/*
 * Creates one gRPC stub per first-generation registry service over a single shared channel and
 * hands them out through the Clients interface. Callers get the bundle from the factory function,
 * ask it for a service and make calls on the returned stub directly.
 */
#include "platform/registry/registry_v1_clients.h"

namespace zolva::platform::registryv1 {

namespace {

namespace reg = ::zolvane::platform::registry;

class Bundle : public Clients {
 public:
  // Each generated stub keeps its own shared reference to the channel, so the bundle stores no
  // separate copy.
  explicit Bundle(const std::shared_ptr<grpc::ChannelInterface>& conn)
      : registry_(reg::Registry::NewStub(conn)),
        charts_(reg::Charts::NewStub(conn)),
        vulnerabilities_(reg::Vulnerabilities::NewStub(conn)),
        kestil_(reg::Kestil::NewStub(conn)),
        entitlements_(reg::Entitlements::NewStub(conn)),
        policies_(reg::Policies::NewStub(conn)) {}

  // The accessors return references to stubs the bundle owns; none may be used after the bundle is
  // destroyed.
  reg::Registry::StubInterface& Registry() override { return *registry_; }
  reg::Charts::StubInterface& Charts() override { return *charts_; }
  reg::Vulnerabilities::StubInterface& Vulnerabilities() override { return *vulnerabilities_; }
  reg::Kestil::StubInterface& Kestil() override { return *kestil_; }
  reg::Entitlements::StubInterface& Entitlements() override { return *entitlements_; }
  reg::Policies::StubInterface& Policies() override { return *policies_; }
  // Leaves the stubs in place, so the accessors still work afterwards.
  Status Close() override { return OkStatus(); }

 private:
  std::unique_ptr<reg::Registry::StubInterface> registry_;
  std::unique_ptr<reg::Charts::StubInterface> charts_;
  std::unique_ptr<reg::Vulnerabilities::StubInterface> vulnerabilities_;
  std::unique_ptr<reg::Kestil::StubInterface> kestil_;
  std::unique_ptr<reg::Entitlements::StubInterface> entitlements_;
  std::unique_ptr<reg::Policies::StubInterface> policies_;
};

}  // namespace

std::unique_ptr<Clients> NewClientsFromConnection(std::shared_ptr<grpc::ChannelInterface> conn) {
  return std::make_unique<Bundle>(conn);
}

}  // namespace zolva::platform::registryv1
