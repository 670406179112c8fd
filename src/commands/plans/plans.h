// zolva plans: an organization's plan, product access and enforced limits
// with their usage, read from the organization entitlements API.
#pragma once

#include <memory>
#include <string>

#include "cli/command.h"
#include "frame/bytesize.h"
#include "platform/facade/organization_entitlements.h"

namespace zolva::commands::plans {

std::unique_ptr<cli::Command> Plans();

// The command-line word of a product ("checks", "zuzerevuza" ...); an
// unknown number gives its decimal digits.
std::string planProductName(int product);
// A quantity of a limit: "unlimited" for -1, bytes as "1.5 KiB", else the number.
std::string formatPlanQuantity(const platform::facade::PlanLimit& limit, int64_t value);
using bytesize::formatBytes;

}  // namespace zolva::commands::plans
