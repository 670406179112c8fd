// The image diff: which vulnerabilities a scanner (grype) finds in one image
// and not the other, and which SBOM packages were added, removed or changed
// in version, compared by package URL without its version.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "images/diff/report.h"
#include "images/spdx/spdx.h"
#include "sigstore/attestations/reader.h"
#include "zolvane/platform/iam/v1/identity.platform.pb.h"
#include "zolvane/platform/registry/v1/registry.platform.pb.h"

namespace zolva::imagediff {

namespace registryv1 = ::zolvane::platform::registry;
// The IAM v1 identities the caller sees (List with an empty filter), as the
// command's connection asks for them; empty: no client.
using IdentitiesClient = std::function<Result<::zolvane::platform::iam::IdentityList>(const Context&)>;


// One vulnerability match of a scanner report.
struct Match {
  std::string id, namespace_, severity;
};
struct ScanReport {
  std::vector<Match> matches;
};
Result<ScanReport> ParseScanReport(std::string_view json);

// The replaceable steps: the scan, the SBOM fetch and the builder of the
// verification options.
using ScanFunc = std::function<Result<ScanReport>(const Context&, const std::string& digestRef)>;
using SBOMFunc = std::function<Result<spdx::Document>(const Context&, const std::string& digestRef, const options&,
                                                      const IdentitiesClient&, std::vector<std::string>& warnings)>;
using CheckOptionsFunc = std::function<Result<attestations::CheckOptions>(const Context&, const IdentitiesClient&)>;
ScanFunc& Scanner();
SBOMFunc& SBOMFetcher();
CheckOptionsFunc& CheckOptionsBuilder();

Result<registryv1::DiffImageResponse> LocalDiff(const Context& ctx, const std::string& from, const std::string& to,
                                                const IdentitiesClient& identities, const std::vector<Option>& opts = {});

// The digest reference of an image for a platform, bound to the context.
Result<std::string> ResolveImage(const Context& ctx, const std::string& reference, const std::string& platform);

registryv1::VulnerabilitiesDiff diffVulnerabilities(const ScanReport& from, const ScanReport& to);
registryv1::PackagesDiff diffPackages(const spdx::Document& from, const spdx::Document& to,
                                      const std::vector<std::string>& types);
// One identifier per package-URL type of the package: its canonical URL
// without the version. Invalid URLs are logged and skipped.
std::vector<std::string> purlID(const spdx::Package& pkg, const std::vector<std::string>& types);

// The signers the platform trusts: the built-in ones, then the platform's
// catalog-synchronisation and image-build service principals.
Result<std::vector<attestations::SigningIdentity>> trustedIdentities(const Context& ctx, const IdentitiesClient& identities);

}  // namespace zolva::imagediff
