// Clients of the issuer's security token service. NewClients dials the
// issuer on a connection the bundle owns, sending the caller's token as the
// "authorization" metadata of every call; NewClientsFromConnection wraps a
// connection the caller keeps.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "zolvane/platform/oidc/v1/oidc.platform.grpc.pb.h"

namespace zolva::platform::oidc {

struct ClientOptions {
  std::string user_agent;
};
using ClientOption = std::function<void(ClientOptions&)>;

// Sets the connection's user agent; a later one wins.
ClientOption WithUserAgent(std::string user_agent);

class Clients {
 public:
  virtual ~Clients() = default;
  virtual ::zolvane::platform::oidc::SecurityTokenService::StubInterface& STS() = 0;
  // Releases the connection when the bundle owns one; a no-op otherwise.
  // Calls through STS() are not allowed after Close on an owning bundle.
  virtual Status Close() = 0;
};

// `authorization` is sent byte for byte ("Bearer <token>" from most callers).
Result<std::unique_ptr<Clients>> NewClients(const Context& ctx, std::string_view issuer,
                                            std::string authorization,
                                            const std::vector<ClientOption>& options = {});

std::unique_ptr<Clients> NewClientsFromConnection(std::shared_ptr<grpc::ChannelInterface> conn);

}  // namespace zolva::platform::oidc
