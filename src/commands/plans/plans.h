// zolva plans: an organization's plan, product access and enforced limits
// with their usage, read from the organization entitlements API.
#pragma once

#include <memory>
#include <string>

#include "cli/command.h"
#include "frame/bytesize.h"

namespace zolvane::platform::entitlements::v2beta1 {
class Limit;
class OrganizationEntitlements;
}  // namespace zolvane::platform::entitlements::v2beta1

namespace zolva::commands::plans {

namespace entv2 = ::zolvane::platform::entitlements::v2beta1;

std::unique_ptr<cli::Command> Plans();

// The command-line word of a product ("checks", "zuzerevuza" ...); an
// unknown number gives its decimal digits.
std::string planProductName(int product);
// A quantity of a limit: "unlimited" for -1, bytes as "1.5 KiB", else the number.
std::string formatPlanQuantity(const entv2::Limit& limit, int64_t value);
using bytesize::formatBytes;
// The answer with only the limits near or at their limits, and only the
// products left with some.
entv2::OrganizationEntitlements nearPlanQuotas(const entv2::OrganizationEntitlements& answer);

}  // namespace zolva::commands::plans
