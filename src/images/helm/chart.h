// Reading a hardened chart from its registry: the chart reference (the
// highest release tag when none is given), its chart-lock among the
// statements attached to it, and the Helm images annotation of its OCI
// configuration, the fallback of charts without a chart-lock.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "images/helm/chartlock.h"
#include "images/helm/readers.h"
#include "oci/remote.h"

namespace zolva::helm {

// The chart annotation that lists a chart's images (a YAML sequence of
// {name, image}).
inline constexpr std::string_view kHelmImagesAnnotation = "helm.sh/images";

// "chart has no helm.sh/images annotation": one value, tested with Is.
const Error& ErrNoHelmImagesAnnotation();

// The first of the greatest tags that read leniently as a release (no
// prerelease part); none when no tag does.
std::optional<std::string> HighestReleaseTag(const std::vector<std::string>& tags);

// The in-toto statements attached to a chart, as the attestation reader
// gives them.
using StatementSource = std::function<Result<std::vector<std::string>>(const Context&, const std::string& chartRef)>;
// The platform-signed statements of the chart, over the registry client.
StatementSource SignedStatements(const oci::remote::Options& options);

Result<Lock> ReadChartLock(const Context& ctx, const std::string& chartRef, const StatementSource& statements);
// The first statement that is a chart-lock.
Result<Lock> LockFromStatements(const std::vector<std::string>& statements);

Result<std::vector<ChartImage>> ReadChartImages(const std::string& chartRef, const oci::remote::Options& options);
// The entries of the annotation, each with the tag and the digest its image
// writes, cleaned for one-line display, without repeats, sorted;
// ErrNoHelmImagesAnnotation when none has an image.
Result<std::vector<ChartImage>> ParseHelmImagesAnnotation(std::string_view text);

// The lock's images for a requirement ("optional", "required", "" for all).
std::vector<ChartImage> ChartLockImages(const Lock& lock, std::string_view requirement);

}  // namespace zolva::helm
