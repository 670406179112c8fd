/*
 * Wraps one advisories stub and remembers whether the channel is its own to release. An owning
 * bundle goes from open to closed once; a sharing one never changes state.
 */
#include "platform/vulns/vulnerabilities_v1_clients.h"

#include "platform/vulns/closed_channel.h"

namespace zolva::platform::vulnerabilitiesv1 {

namespace {

namespace v1 = ::zolvane::platform::vulnerabilities::v1;

class Bundle : public Clients {
 public:
  // stub_ is declared before conn_ and so is built while `conn` is still set; with the members
  // swapped, NewStub would get a moved-from pointer.
  Bundle(std::shared_ptr<grpc::ChannelInterface> conn, bool owns)
      : stub_(v1::Advisories::NewStub(conn)), conn_(owns ? std::move(conn) : nullptr), owns_(owns) {}

  v1::Advisories::StubInterface& Advisories() override { return *stub_; }

  Status Close() override {
    // A sharing bundle has a null conn_ from the start, so this test must precede the next one.
    if (!owns_) return OkStatus();
    if (!conn_) return vulns::ClosingError();
    // The stub holds the channel too: both references go, and the channel
    // shuts down once the last holder lets go.
    stub_ = v1::Advisories::NewStub(vulns::ClosedChannel());
    conn_.reset();
    return OkStatus();
  }

 private:
  std::unique_ptr<v1::Advisories::StubInterface> stub_;
  std::shared_ptr<grpc::ChannelInterface> conn_;
  bool owns_;
};

}  // namespace

std::unique_ptr<Clients> NewClients(std::shared_ptr<grpc::ChannelInterface> conn) {
  return std::make_unique<Bundle>(std::move(conn), true);
}

std::unique_ptr<Clients> NewClientsFromConnection(std::shared_ptr<grpc::ChannelInterface> conn) {
  return std::make_unique<Bundle>(std::move(conn), false);
}

}  // namespace zolva::platform::vulnerabilitiesv1
