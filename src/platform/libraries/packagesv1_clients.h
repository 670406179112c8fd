// The package entitlements service. Built over a connection the caller owns: the bundle never closes it.
#pragma once

#include <memory>

#include "base/result.h"
#include "zolvane/platform/packages/v1/entitlements.packages.platform.grpc.pb.h"

namespace zolva::platform::packagesv1 {

class Clients {
 public:
  virtual ~Clients() = default;
  virtual ::zolvane::platform::packages::Entitlements::StubInterface& Entitlements() = 0;
  // The connection is the caller's: this does nothing and never fails.
  virtual Status Close() = 0;
};

// Makes the stub over `conn`; no network work, never fails.
std::unique_ptr<Clients> NewClientsFromConnection(std::shared_ptr<grpc::ChannelInterface> conn);

}  // namespace zolva::platform::packagesv1
