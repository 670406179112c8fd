// The chart-lock: an in-toto statement attached to a hardened chart that
// pins every image the chart and its subcharts use (repository name, tag,
// digest) and carries each chart's image mapping.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "images/helm/image.h"
#include "images/helm/mapping.h"

namespace zolva::helm {

// The predicate type a chart-lock statement carries, compared exactly.
inline constexpr std::string_view kChartLockPredicateType = "https://zolvane.dev/attestations/chart-lock/v1";

// "chart-lock attestation not found": one value, tested with Is.
const Error& ErrChartLockNotFound();

struct Chart {
  std::string Package;
  std::string Ref;  // the chart's own OCI reference
};

nlohmann::ordered_json ChartImageToJSON(const ChartImage& image);

// Gives each image; false stops the iteration.
using ImageYield = std::function<bool(const ChartImage&)>;

struct ChartImages {
  std::map<std::string, std::optional<ChartImage>> Refs;  // a null entry stays null
  std::shared_ptr<const Mapping> Template;
  std::map<std::string, std::shared_ptr<const ChartImages>> Subcharts;

  // Whether this chart's own template marks the image "optional".
  bool IsOptionalImage(const std::string& name) const;
  // Every pinned image, subcharts after the chart; the same image may come
  // more than once. Each returns false when the consumer stopped.
  bool Images(const ImageYield& yield) const;
  bool RequiredImages(const ImageYield& yield) const;
  bool OptionalImages(const ImageYield& yield) const;
};

struct ChartDigests {
  std::map<std::string, std::string> Digests;
  std::map<std::string, ChartDigests> Subcharts;
};

// A template's value for one image, given its pinned record.
using LockWalkFunc = std::function<Result<std::optional<Values>>(const std::string& image, const ChartImage& pinned,
                                                                const TokenList& tokens)>;

// The templates of the chart and its subcharts walked into one values tree,
// each subchart's values under its name; nothing when no chart has any.
Result<std::optional<Values>> Walk(const ChartImages* images, const LockWalkFunc& fn);

struct Lock {
  std::optional<helm::Chart> Chart;
  std::shared_ptr<const ChartImages> Images;

  // A new lock naming `chartRef`, its images' digests taken from `digests`
  // where it has them; the templates are shared.
  Lock WithChartDigests(const std::string& chartRef, const ChartDigests* digests) const;
};

// The lock of one statement's JSON bytes; ErrChartLockNotFound when the
// statement has another predicate type.
Result<Lock> ParseChartLockAttestationFromPayload(std::string_view payload);

}  // namespace zolva::helm
