// Google workload identity federation for a workflow's token: the
// external-account credential configuration Google's client libraries read,
// built for a provider and a token file (never sent anywhere).
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace zolva::workflowidentity {

// projects/<number>/locations/global/workloadIdentityPools/<pool>/providers/<provider>.
bool ValidProvider(std::string_view provider);

// The configuration as one compact JSON object with sorted keys.
Result<std::string> ADC(std::string_view provider, std::string_view tokenFile);

}  // namespace zolva::workflowidentity
