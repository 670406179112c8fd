// The platform's own services as identities. Both IAM generations name them
// alike: the v2 name is "SERVICE_PRINCIPAL_" followed by the first
// generation's, so one short name ("REGISTRY") stands for the value in
// either, and commands show and read that short name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "zolvane/platform/iam/v2/identities.pb.h"

namespace zolva::platform::iamv2 {

inline constexpr std::string_view kServicePrincipalPrefix = "SERVICE_PRINCIPAL_";

// "REGISTRY" for SERVICE_PRINCIPAL_REGISTRY; the number in decimal for a
// value the enum does not name.
std::string ServicePrincipalShortName(::zolvane::platform::iam::v2::ServicePrincipal value);

// The value whose short name is `name` (exactly); none for an unknown name.
std::optional<::zolvane::platform::iam::v2::ServicePrincipal> ParseServicePrincipal(std::string_view name);

}  // namespace zolva::platform::iamv2
