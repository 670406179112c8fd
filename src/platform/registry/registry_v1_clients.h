// The first-generation registry services behind one interface, built over
// one connection to the platform API that the caller (the platform client
// factory) owns: the bundle never closes it.
#pragma once

#include <memory>

#include "base/result.h"
#include "zolvane/platform/registry/v1/charts.platform.grpc.pb.h"
#include "zolvane/platform/registry/v1/kestil.platform.grpc.pb.h"
#include "zolvane/platform/registry/v1/policy.platform.grpc.pb.h"
#include "zolvane/platform/registry/v1/registry.platform.grpc.pb.h"
#include "zolvane/platform/registry/v1/registry_entitlements.platform.grpc.pb.h"
#include "zolvane/platform/registry/v1/vulnerabilities.platform.grpc.pb.h"

namespace zolva::platform::registryv1 {

class Clients {
 public:
  virtual ~Clients() = default;
  virtual ::zolvane::platform::registry::Registry::StubInterface& Registry() = 0;
  virtual ::zolvane::platform::registry::Charts::StubInterface& Charts() = 0;
  virtual ::zolvane::platform::registry::Vulnerabilities::StubInterface& Vulnerabilities() = 0;
  virtual ::zolvane::platform::registry::Kestil::StubInterface& Kestil() = 0;
  virtual ::zolvane::platform::registry::Entitlements::StubInterface& Entitlements() = 0;
  virtual ::zolvane::platform::registry::Policies::StubInterface& Policies() = 0;
  // The connection is the caller's: this does nothing and never fails.
  virtual Status Close() = 0;
};

// Makes every stub over `conn`; no network work, never fails.
std::unique_ptr<Clients> NewClientsFromConnection(std::shared_ptr<grpc::ChannelInterface> conn);

}  // namespace zolva::platform::registryv1
