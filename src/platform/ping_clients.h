// The ping bundle: tells whether an endpoint answers gRPC calls. Both the
// API and the issuer connection carry one; it never owns its connection.
#pragma once

#include <memory>

#include "base/result.h"
#include "zolvane/platform/ping/v1/ping.platform.grpc.pb.h"

namespace zolva::platform::ping {

class Clients {
 public:
  virtual ~Clients() = default;
  virtual ::zolvane::platform::ping::PingService::StubInterface& Ping() = 0;
  // The connection belongs to whoever made it: this does nothing.
  virtual Status Close() = 0;
};

std::unique_ptr<Clients> NewClientsFromConnection(std::shared_ptr<grpc::ChannelInterface> conn);

}  // namespace zolva::platform::ping
