// The libraries registry of the configured platform environment: its host
// name and the token audience it accepts, both derived from the issuer.
// An issuer outside the known environments is refused, so no credential is
// ever sent to a host we cannot identify.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace zolva::libraries {

// The personal development domain: each developer's environment lives
// under it, one libraries host per ecosystem.
inline constexpr char kPersonalDevDomain[] = "dev.zolvane-staging.dev";

// The domain of `issuer` when it is a known environment, else the
// unrecognised-environment error.
Result<std::string> librariesDomain(std::string_view issuer);

Result<std::string> librariesAudienceFor(std::string_view issuer);
// `kind` is the ecosystem word ("js", "ruby", "dotnet").
Result<std::string> librariesRegistryHostFor(std::string_view issuer, std::string_view kind);

// The production libraries registry's host, and "https://" with it: the
// registry the libraries commands use when none is given, and the only host
// the platform's own tokens are sent to.
std::string ProductionLibrariesRegistryHost();
std::string DefaultLibrariesRegistryURL();

// The same for the configured platform.issuer.
Result<std::string> librariesAudience();
Result<std::string> librariesRegistryHost(std::string_view kind);

}  // namespace zolva::libraries
