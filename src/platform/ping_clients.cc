/*
 * Serves a ping stub over a connection made elsewhere; the stub shares the channel, which
 * therefore lives at least as long as the bundle, and Close releases nothing, so Ping stays usable
 * after it.
 */
#include "platform/ping_clients.h"

namespace zolva::platform::ping {

namespace {

class PingClients : public Clients {
 public:
  explicit PingClients(std::shared_ptr<grpc::ChannelInterface> conn)
      : stub_(::zolvane::platform::ping::PingService::NewStub(std::move(conn))) {}
  ::zolvane::platform::ping::PingService::StubInterface& Ping() override { return *stub_; }
  Status Close() override { return OkStatus(); }

 private:
  std::unique_ptr<::zolvane::platform::ping::PingService::StubInterface> stub_;
};

}  // namespace

std::unique_ptr<Clients> NewClientsFromConnection(std::shared_ptr<grpc::ChannelInterface> conn) {
  return std::make_unique<PingClients>(std::move(conn));
}

}  // namespace zolva::platform::ping
