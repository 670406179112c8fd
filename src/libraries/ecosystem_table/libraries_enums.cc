/*
 * Ties the plain integer constants of the header to the generated protobuf enums and converts
 * between numbers and names. The compile-time checks come first; after them, two templates do the
 * shared work of naming and parsing, and thin functions apply them to one enum each. The last two
 * functions group the _VELMIS ecosystems with their base ones.
 */
#include "libraries/ecosystem_table/libraries_enums.h"

#include "base/gotext.h"

#include "zolvane/platform/libraries/v1/artifacts.libraries.platform.pb.h"
#include "zolvane/platform/libraries/v1/entitlements.libraries.platform.pb.h"
#include "zolvane/platform/libraries/v1/policy_gates.libraries.platform.pb.h"
#include "zolvane/platform/libraries/v1/resolution_cache.libraries.platform.pb.h"

namespace zolva::libraries::v1enum {

namespace lib = ::zolvane::platform::libraries;

// These checks stop the build when a constant and its generated value differ, so a new constant in
// the header needs its own check here.
static_assert(kEcosystemUnknown == lib::UNKNOWN);
static_assert(kPolicyTypeSystem == lib::LIBRARY_POLICY_TYPE_SYSTEM && kPolicyTypeCustom == lib::LIBRARY_POLICY_TYPE_CUSTOM);
static_assert(kBindingModeEnforced == lib::LIBRARY_POLICY_BINDING_MODE_ENFORCED &&
              kBindingModeLog == lib::LIBRARY_POLICY_BINDING_MODE_LOG);
static_assert(kTierUnspecified == lib::TIER_UNSPECIFIED && kTierZolvane == lib::TIER_ZOLVANE &&
              kTierUpstream == lib::TIER_UPSTREAM);
static_assert(kSourceTypeInternal == lib::SOURCE_TYPE_INTERNAL &&
              kSourceTypeInternalRemediated == lib::SOURCE_TYPE_INTERNAL_REMEDIATED &&
              kSourceTypeUpstreamRegistry == lib::SOURCE_TYPE_UPSTREAM_REGISTRY);
static_assert(kEntitlementPolicyUnknown == lib::POLICY_UNKNOWN);
static_assert(kEntitlementSourceUnknown == lib::SOURCE_UNKNOWN && kEntitlementSourceTrial == lib::SOURCE_TRIAL);

namespace {

// The validity test comes first because protobuf's name functions give an empty string for a
// number they don't know, which would hide the value from the reader.
template <class Enum, class Valid, class Name>
std::string nameOf(int value, Valid valid, Name name) {
  if (valid(value)) return name(static_cast<Enum>(value));
  return std::to_string(value);
}

// On failure *out is left as it was, so callers must look at the result before they use the
// number. The match is case-sensitive: the lower-case words from EcosystemWords() do not parse as
// they are.
template <class Enum, class Parse>
bool parseName(std::string_view text, Parse parse, int* out) {
  Enum e;
  if (!parse(std::string(text), &e)) return false;
  *out = e;
  return true;
}

}  // namespace

std::string EcosystemName(int value) {
  return nameOf<lib::Ecosystem>(value, lib::Ecosystem_IsValid, [](lib::Ecosystem e) { return lib::Ecosystem_Name(e); });
}

std::string PolicyTypeName(int value) {
  return nameOf<lib::LibraryPolicyType>(value, lib::LibraryPolicyType_IsValid,
                                        [](lib::LibraryPolicyType e) { return lib::LibraryPolicyType_Name(e); });
}

std::string BindingModeName(int value) {
  return nameOf<lib::LibraryPolicyBindingMode>(
      value, lib::LibraryPolicyBindingMode_IsValid,
      [](lib::LibraryPolicyBindingMode e) { return lib::LibraryPolicyBindingMode_Name(e); });
}

std::string EntitlementPolicyName(int value) {
  return nameOf<lib::Policy>(value, lib::Policy_IsValid, [](lib::Policy e) { return lib::Policy_Name(e); });
}

std::string EntitlementSourceName(int value) {
  return nameOf<lib::Source>(value, lib::Source_IsValid, [](lib::Source e) { return lib::Source_Name(e); });
}

// Built once, on the first call, and shared by reference afterwards.
const std::vector<std::string>& EcosystemWords() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    // The numbers may have gaps, so each one between the bounds is tested before it is named. The
    // _VELMIS values are valid too and appear in the list, as "java_velmis" for example.
    for (int v = lib::Ecosystem_MIN; v <= lib::Ecosystem_MAX; ++v)
      if (lib::Ecosystem_IsValid(v) && v != lib::UNKNOWN)
        out.push_back(gotext::ToLower(lib::Ecosystem_Name(static_cast<lib::Ecosystem>(v))));
    return out;
  }();
  return names;
}

bool ParseEcosystemName(std::string_view name, int* out) {
  return parseName<lib::Ecosystem>(name, lib::Ecosystem_Parse, out);
}

bool ParseEntitlementPolicyName(std::string_view name, int* out) {
  return parseName<lib::Policy>(name, lib::Policy_Parse, out);
}

bool ParseEntitlementSourceName(std::string_view name, int* out) {
  return parseName<lib::Source>(name, lib::Source_Parse, out);
}

// A _VELMIS value without a case here comes back unchanged, and IsVelmisEcosystem() then takes it
// for an ordinary one unless it is named there.
int BaseEcosystem(int value) {
  switch (value) {
    case lib::JAVA_VELMIS: return lib::JAVA;
    case lib::PYTHON_VELMIS: return lib::PYTHON;
    case lib::JAVASCRIPT_VELMIS: return lib::JAVASCRIPT;
    case lib::DOTNET_VELMIS: return lib::DOTNET;
    case lib::GO_VELMIS: return lib::GO;
    default: return value;
  }
}

// JAVA_VELMIS maps to JAVA and so differs from its base; JAVA maps to itself. RUBY_VELMIS also
// maps to itself, hence the separate test.
bool IsVelmisEcosystem(int value) { return value != BaseEcosystem(value) || value == lib::RUBY_VELMIS; }

}  // namespace zolva::libraries::v1enum
