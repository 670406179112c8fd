// The first-generation library services behind one interface, built over a
// connection to the platform API that the caller owns: the bundle never
// closes it.
#pragma once

#include <memory>

#include "base/result.h"
#include "zolvane/platform/libraries/v1/artifacts.libraries.platform.grpc.pb.h"
#include "zolvane/platform/libraries/v1/aws_marketplace_subscriptions.libraries.platform.grpc.pb.h"
#include "zolvane/platform/libraries/v1/entitlements.libraries.platform.grpc.pb.h"
#include "zolvane/platform/libraries/v1/malware.libraries.platform.grpc.pb.h"
#include "zolvane/platform/libraries/v1/npm_packages.libraries.platform.grpc.pb.h"
#include "zolvane/platform/libraries/v1/policy_gates.libraries.platform.grpc.pb.h"
#include "zolvane/platform/libraries/v1/resolution_cache.libraries.platform.grpc.pb.h"

namespace zolva::platform::librariesv1 {

namespace lib = ::zolvane::platform::libraries;

class Clients {
 public:
  virtual ~Clients() = default;
  virtual lib::Artifacts::StubInterface& Artifacts() = 0;
  virtual lib::Entitlements::StubInterface& Entitlements() = 0;
  virtual lib::NpmPackages::StubInterface& NpmPackages() = 0;
  virtual lib::Malware::StubInterface& Malware() = 0;
  virtual lib::LibraryPolicies::StubInterface& LibraryPolicies() = 0;
  virtual lib::LibraryPolicyBindings::StubInterface& LibraryPolicyBindings() = 0;
  virtual lib::LibraryPolicyBlockEvents::StubInterface& LibraryPolicyBlockEvents() = 0;
  virtual lib::AWSMarketplaceSubscriptions::StubInterface& AWSMarketplaceSubscriptions() = 0;
  virtual lib::ResolutionCache::StubInterface& ResolutionCache() = 0;
  // The connection is the caller's: this does nothing and never fails.
  virtual Status Close() = 0;
};

// Makes every stub over `conn`; no network work, never fails.
std::unique_ptr<Clients> NewClientsFromConnection(std::shared_ptr<grpc::ChannelInterface> conn);

}  // namespace zolva::platform::librariesv1
