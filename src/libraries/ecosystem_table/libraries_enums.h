// The numbers of the libraries v1 API's enumerations that the commands name,
// and their names, so that a command reads and writes them without the
// generated headers (libraries_enums.cc checks each number against them).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zolva::libraries::v1enum {

// Ecosystem
inline constexpr int kEcosystemUnknown = 0;
// LibraryPolicyType
inline constexpr int kPolicyTypeSystem = 1, kPolicyTypeCustom = 2;
// LibraryPolicyBindingMode
inline constexpr int kBindingModeEnforced = 1, kBindingModeLog = 2;
// Tier of the resolution cache
inline constexpr int kTierUnspecified = 0, kTierZolvane = 1, kTierUpstream = 2;
// SourceType of an artifact version
inline constexpr int kSourceTypeInternal = 1, kSourceTypeInternalRemediated = 2, kSourceTypeUpstreamRegistry = 3;
// Policy and Source of an entitlement
inline constexpr int kEntitlementPolicyUnknown = 0;
inline constexpr int kEntitlementSourceUnknown = 0, kEntitlementSourceTrial = 1;

// The value's own name, or its digits for a number the enumeration lacks.
std::string EcosystemName(int value);
std::string PolicyTypeName(int value);
std::string BindingModeName(int value);
std::string EntitlementPolicyName(int value);
std::string EntitlementSourceName(int value);

// The ecosystem names but UNKNOWN, lower-cased, in the enumeration's order.
const std::vector<std::string>& EcosystemWords();

// The number of an exact value name; false when the enumeration lacks it.
bool ParseEcosystemName(std::string_view name, int* out);
bool ParseEntitlementPolicyName(std::string_view name, int* out);
bool ParseEntitlementSourceName(std::string_view name, int* out);

// A _VELMIS ecosystem's base ecosystem (JAVA_VELMIS: JAVA); others as they are.
int BaseEcosystem(int value);
// A _VELMIS tier (RUBY_VELMIS too, which has no base row).
bool IsVelmisEcosystem(int value);

}  // namespace zolva::libraries::v1enum
