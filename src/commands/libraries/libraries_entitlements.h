// What `libraries entitlements` reads from its flags.
#pragma once

#include <string_view>

#include "base/result.h"

namespace zolva::commands::libraries {

// The API's numbers of Ecosystem, Policy and Source.
// A visible ecosystem by name or alias, or an enumeration name (a _VELMIS
// tier judged by its base ecosystem).
bool resolveEntitlementEcosystem(std::string_view name, int* out);
// Empty: POLICY_UNKNOWN, so the service applies the ecosystem's default.
Result<int> parsePolicy(std::string_view text);
// Empty: SOURCE_TRIAL.
Result<int> parseSource(std::string_view text);

}  // namespace zolva::commands::libraries
