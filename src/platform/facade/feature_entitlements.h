// The facade's feature entitlements: an organization's entitlement to a
// sandbox feature (Checks, Zuzerevuza), its limits and expiry, and the
// self-serve turning on of both, on the v1alpha1 Features service. An absent
// limit is unlimited. Remote errors come back unchanged.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "platform/facade/reply.h"

namespace zolvane::platform::entitlements::v1alpha1 {
class FeatureEntitlement;
}  // namespace zolvane::platform::entitlements::v1alpha1
namespace zolva::platform::connection {
class Connection;
}  // namespace zolva::platform::connection

namespace zolva::platform::facade {

// The writer of an entitlement; the values are the API's.
enum class FeatureSource : int { Internal = 2, ConsoleAdmin = 3 };

struct ResourceClassLimit {
  int32_t CPUs = 0;
  int64_t MemoryMiB = 0;
  std::optional<int64_t> DiskMiB;
};

struct SandboxChecksConfig {
  std::optional<int32_t> MaxOutstandingRuns, MaxVMsPerRun, MaxVCPUsPerRun;
  std::optional<ResourceClassLimit> MaxResourceClass;
  std::optional<int64_t> VCPUHourBudget;
};

struct SandboxZuzerevuzaConfig {
  std::optional<int32_t> MaxSessionsPerOrg, MaxSessionsPerUser;
  std::optional<ResourceClassLimit> MaxResourceClass;
  std::optional<int64_t> VCPUHourBudget;
};

struct FeatureEntitlement {
  std::string UID, Parent, Feature, VersionToken;
  std::string Source;  // the source's name without its FEATURE_SOURCE_ prefix, or its number
  struct Timestamp {
    int64_t Seconds = 0;
    int32_t Nanos = 0;
  };
  std::optional<Timestamp> ExpireTime;  // none: it does not end
  std::optional<SandboxChecksConfig> SandboxChecks;
  std::optional<SandboxZuzerevuzaConfig> SandboxZuzerevuza;
};

struct SetFeatureEntitlementRequest {
  std::string Parent, Feature, Reason;
  FeatureSource Source = FeatureSource::ConsoleAdmin;
  std::optional<int64_t> ExpireUnixNanos;
  std::optional<std::string> ExpectedVersionToken;
  // One of the two, matching Feature.
  std::optional<SandboxChecksConfig> SandboxChecks;
  std::optional<SandboxZuzerevuzaConfig> SandboxZuzerevuza;
};

// A listing or a stored entitlement with the reply as received, for
// printing in the platform's JSON form.
struct FeatureEntitlementList {
  std::vector<FeatureEntitlement> Items;
  ReplyMessage Reply;
};
struct StoredFeatureEntitlement {
  FeatureEntitlement Entitlement;
  ReplyMessage Reply;
};

class FeaturesClient {
 public:
  virtual ~FeaturesClient() = default;
  // Every live entitlement of the organization, expired ones included.
  virtual Result<FeatureEntitlementList> ListFeatureEntitlements(const Context& ctx, const std::string& parent) = 0;
  virtual Result<StoredFeatureEntitlement> SetFeatureEntitlement(const Context& ctx,
                                                                 const SetFeatureEntitlementRequest& request) = 0;
  virtual Status DeleteFeatureEntitlement(const Context& ctx, const std::string& parent, const std::string& feature,
                                          FeatureSource source, const std::string& reason) = 0;
  // Turns Checks and Zuzerevuza on in the organization: the entitlements it
  // holds afterwards. A precondition still to meet (terms, a GitHub link)
  // comes back as the refusal's status details.
  virtual Result<std::vector<FeatureEntitlement>> EnableSandbox(const Context& ctx, const std::string& parent) = 0;
};

// The Features service over `conn`, every call through its wrapper.
std::unique_ptr<FeaturesClient> NewFeaturesClient(std::shared_ptr<const connection::Connection> conn);

// The records of generated entitlements (for sources that hold them).
std::vector<FeatureEntitlement> FeatureEntitlementsFrom(
    const std::vector<::zolvane::platform::entitlements::v1alpha1::FeatureEntitlement>& messages);

}  // namespace zolva::platform::facade
