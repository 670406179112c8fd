// What the image views read of an image besides its manifest: the platform
// a command asks for, and the SBOM packages of its attestations.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "images/changelog/changelog.h"
#include "images/spdx/spdx.h"
#include "oci/remote.h"
#include "oci/types.h"

namespace zolva::images {

// "os/arch[/...]" as operating system and architecture (further parts
// ignored); none with fewer than two parts.
std::optional<oci::Platform> SplitPlatform(std::string_view text);

// The packages of the first SPDX statement among the image's attestations
// (legacy ones unverified, bundles verified against the platform's
// signers); an empty map when there is none.
Result<changelog::PackageMap> FetchSBOMPackages(const Context& ctx, const std::string& digestRef,
                                                const oci::remote::Options& opts);

// The SPDX document of one in-toto statement whose predicate type is the
// SPDX document type; none for any other predicate type.
Result<std::optional<spdx::Document>> ParseSBOMStatement(std::string_view statement);

}  // namespace zolva::images
