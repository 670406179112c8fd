// What `libraries entitlements` reads from its flags.
#pragma once

#include <string_view>

#include "base/result.h"

namespace zolvane::platform::libraries {
enum Ecosystem : int;
enum Policy : int;
enum Source : int;
}  // namespace zolvane::platform::libraries

namespace zolva::commands::libraries {

namespace lib = ::zolvane::platform::libraries;

// A visible ecosystem by name or alias, or an enumeration name (a _VELMIS
// tier judged by its base ecosystem).
bool resolveEntitlementEcosystem(std::string_view name, lib::Ecosystem* out);
// Empty: POLICY_UNKNOWN, so the service applies the ecosystem's default.
Result<lib::Policy> parsePolicy(std::string_view text);
// Empty: SOURCE_TRIAL.
Result<lib::Source> parseSource(std::string_view text);

}  // namespace zolva::commands::libraries
