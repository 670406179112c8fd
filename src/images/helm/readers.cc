/*
 * Turns a chart reference into plain results by way of its chart-lock: the images it pins, or the
 * values that change when those images move elsewhere. Listing images falls back to the chart's
 * annotation when no lock is found; relocation has no fallback, because the templates it walks are
 * in the lock.
 */
#include "images/helm/readers.h"

#include "base/json.h"
#include "base/yamlpatch.h"
#include "frame/json_value_nlohmann.h"
#include "images/helm/chart.h"
#include "images/helm/relocate.h"

namespace zolva::helm {

Result<ChartRefs> ReadChartRefs(const Context& ctx, const std::string& chartRef, const std::string& requirement,
                                const oci::remote::Options& options) {
  Result<Lock> lock = ReadChartLock(ctx, chartRef, SignedStatements(options));
  if (lock.ok()) return ChartRefs{ChartLockImages(*lock, requirement), lock->Chart ? lock->Chart->Ref : ""};
  // Only a lock that was not found leads to the annotation. A failed read is returned, so it can't
  // pass for a chart without a lock.
  if (!Is(lock.error(), ErrChartLockNotFound())) return Wrap(lock.error(), "reading chart-lock");
  Result<std::vector<ChartImage>> annotated = ReadChartImages(chartRef, options);
  if (!annotated.ok()) {
    if (Is(annotated.error(), ErrNoHelmImagesAnnotation())) {
      return Errorf("chart {} has neither a chart-lock attestation nor a {} annotation", chartRef,
                    kHelmImagesAnnotation);
    }
    return Wrapf(annotated.error(), "reading {}", kHelmImagesAnnotation);
  }
  // Annotation entries are all required.
  if (requirement == "optional") annotated->clear();
  return ChartRefs{std::move(*annotated), chartRef};
}

JSONValue ChartImagesJSON(const std::vector<ChartImage>& images) {
  // Starting from an array makes an empty image list come out as [] and not null.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const ChartImage& img : images) list.push_back(ChartImageToJSON(img));
  return FromOrderedJSON(list);
}

namespace {

Result<Values> relocatedValues(const Context& ctx, const std::string& arg, const RelocateOpts& relocate,
                               const oci::remote::Options& options) {
  ZOLVA_ASSIGN_OR_RETURN(std::string chartRef, ResolveChartRef(arg, options));
  Result<Lock> lock = ReadChartLock(ctx, chartRef, SignedStatements(options));
  if (!lock.ok()) {
    if (Is(lock.error(), ErrChartLockNotFound())) return Errorf("chart {} does not have a chart-lock attestation", arg);
    return Wrap(lock.error(), "reading chart-lock");
  }
  if (!lock->Images || !lock->Images->Template) return Errorf("chart-lock has no image template");
  // This exit must come before the walk: with neither part set, a template that uses both registry
  // and repository would fail in RelocateOpts::skip instead of giving no overrides.
  if (relocate.registry.empty() && relocate.org.empty()) return Values::object();
  Result<std::optional<Values>> walked = Walk(lock->Images.get(), RelocateWalkFunc(relocate));
  if (!walked.ok()) return Wrap(walked.error(), "resolving overrides");
  return walked->value_or(Values::object());
}

}  // namespace

Result<RelocatedValues> ReadRelocatedValues(const Context& ctx, const std::string& arg, const RelocateOpts& relocate,
                                            const oci::remote::Options& options, int yamlIndent) {
  ZOLVA_ASSIGN_OR_RETURN(Values values, relocatedValues(ctx, arg, relocate, options));
  // Values keeps object keys sorted, and the ordered copy takes them in that order, so the YAML
  // and the JSON agree.
  return RelocatedValues{yaml::BlockText(values, yamlIndent), FromOrderedJSON(nlohmann::ordered_json(values))};
}

}  // namespace zolva::helm
