// zolva entitlements features: support's view and changes of an
// organization's feature entitlements (sandbox Checks and Zuzerevuza). Each
// run dials a connection of its own with the command's token source.
#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/printable.h"
#include "base/result.h"
#include "cli/command.h"
#include "platform/facade/feature_entitlements.h"
#include "platform/facade/groups.h"

namespace zolvane::platform::entitlements::v1alpha1 {
class FeatureEntitlement;
}  // namespace zolvane::platform::entitlements::v1alpha1

namespace zolva::commands::entitlements {

namespace featv1 = ::zolvane::platform::entitlements::v1alpha1;
using Clock = std::chrono::system_clock;

// Turns the text of --parent into the group it names.
class groupValidator {
 public:
  virtual ~groupValidator() = default;
  virtual Result<platform::facade::Group> Validate(const Context& ctx, std::string_view value) = 0;
};

// What a dial gives a command: the Features client on the command's own
// connection and the organization lookup.
struct featuresClients {
  std::shared_ptr<platform::facade::FeaturesClient> features;
  std::shared_ptr<groupValidator> groups;
};
// Dials for the command; hands back the clients and their close operation.
using featuresClientFunc =
    std::function<Result<std::pair<featuresClients, std::function<void()>>>(cli::Command& cmd)>;

struct featureSetFlags {
  std::string parent, feature, source = "console-admin", expires, reason, versionToken;
  bool noExpiry = false, noLimits = false;
  int32_t maxOutstandingRuns = 0, maxVMsPerRun = 0, maxVCPUsPerRun = 0, maxClassCPUs = 0;
  int64_t maxClassMemoryMiB = 0, maxClassDiskMiB = 0, vcpuHourBudget = 0;
  int32_t maxSessionsPerOrg = 0, maxSessionsPerUser = 0;
};

std::unique_ptr<cli::Command> EntitlementsAdmin();
std::unique_ptr<cli::Command> entitlementsFeatures(featuresClientFunc dial);
featuresClientFunc dialFeatures();

Result<platform::facade::SetFeatureEntitlementRequest> buildFeatureSetRequest(
    const featureSetFlags& f, const std::function<bool(std::string_view)>& given, Clock::time_point now);
Result<std::string> resolveOrgFlag(const Context& ctx, groupValidator& groups, const std::string& value);
Result<platform::facade::FeatureSource> parseFeatureSource(std::string_view text);
Result<Clock::time_point> parseExpires(std::string_view text, Clock::time_point now);

// The text rendering `develop init` shares: one block per entitlement, its
// rows aligned by label.
Status printFeatureEntitlements(printable::Writer out, const std::vector<platform::facade::FeatureEntitlement>& list,
                                Clock::time_point now);
Status printFeatureEntitlements(printable::Writer out, const std::vector<featv1::FeatureEntitlement>& list,
                                Clock::time_point now);
std::vector<std::pair<std::string, std::string>> featureLimitFields(const platform::facade::FeatureEntitlement& e);
std::string resourceClassLimit(const std::optional<platform::facade::ResourceClassLimit>& limit);

}  // namespace zolva::commands::entitlements
