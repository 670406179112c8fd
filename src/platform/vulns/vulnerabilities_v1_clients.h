// The first-generation vulnerability advisories bundle. The platform client
// factory hands it the connection (NewClients): this is the one bundle of
// the folder whose Close closes its connection.
#pragma once

#include <memory>

#include "base/result.h"
#include "zolvane/platform/vulnerabilities/v1/advisory.vulnerabilities.grpc.pb.h"

namespace zolva::platform::vulnerabilitiesv1 {

class Clients {
 public:
  virtual ~Clients() = default;
  virtual ::zolvane::platform::vulnerabilities::v1::Advisories::StubInterface& Advisories() = 0;
  // Releases the connection the bundle holds, once; stubs taken before must
  // not be used after it, and the accessor then hands out one whose calls
  // fail as on a closed connection.
  virtual Status Close() = 0;
};

// Takes `conn` over: Close closes it (when nobody else holds it).
std::unique_ptr<Clients> NewClients(std::shared_ptr<grpc::ChannelInterface> conn);

// Shares `conn` with its owner: Close does nothing and never fails.
std::unique_ptr<Clients> NewClientsFromConnection(std::shared_ptr<grpc::ChannelInterface> conn);

}  // namespace zolva::platform::vulnerabilitiesv1
