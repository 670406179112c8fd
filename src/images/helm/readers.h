// The chart readers (`images helm refs`, `images helm values`) in plain
// types: the chart reference, its pinned images and its relocation
// overrides, with the lock's values trees kept inside the engine.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "frame/json_value.h"
#include "images/helm/image.h"
#include "oci/remote.h"

namespace zolva::helm {

struct TokenList;

// A repository alone gets its highest release tag; a reference with a tag
// or a digest is the argument as typed.
Result<std::string> ResolveChartRef(std::string_view arg, const oci::remote::Options& options);
// registry "/" first path element of the chart's reference.
Result<std::string> PrefixFromChartRef(std::string_view chartRef);

// The images to list and where their default prefix comes from.
struct ChartRefs {
  std::vector<ChartImage> Images;
  std::string PrefixSource;
};
// The chart-lock's images for `requirement` ("optional", "required", "" for
// all) and the lock's chart reference; without a chart-lock, the images of
// the helm.sh/images annotation (all required) and `chartRef`.
Result<ChartRefs> ReadChartRefs(const Context& ctx, const std::string& chartRef, const std::string& requirement,
                                const oci::remote::Options& options);
// Each image as {"repoName", "tag", "digest"}.
JSONValue ChartImagesJSON(const std::vector<ChartImage>& images);

struct RelocateOpts {
  std::string registry;  // the new registry host
  std::string org;       // the new organization prefix

  // Whether the template is left out of the overrides; a template that
  // needs both parts fails unless both are set.
  Result<bool> skip(const TokenList& tokens, const std::string& repoName) const;
};

// A chart's relocation overrides as YAML block text (keys sorted, indented
// by `yamlIndent`) and as JSON.
struct RelocatedValues {
  std::string YAML;
  JSONValue JSON;
};
// The overrides of the chart `arg` names (resolved as ResolveChartRef
// does) from its chart-lock's templates; empty when `relocate` sets
// neither part.
Result<RelocatedValues> ReadRelocatedValues(const Context& ctx, const std::string& arg, const RelocateOpts& relocate,
                                            const oci::remote::Options& options, int yamlIndent);

}  // namespace zolva::helm
