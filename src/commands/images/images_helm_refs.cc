// zolva images helm refs: every distinct image reference a hardened chart
// pins, from its chart-lock or, without one, its images annotation.
#include <algorithm>

#include "base/gotext.h"
#include "base/sanitize.h"
#include "commands/images/images_helm.h"
#include "commands/options/images.h"
#include "frame/output.h"
#include "frame/spinnerctx.h"
#include "images/helm/readers.h"

namespace zolva::commands::images {

namespace helm = ::zolva::helm;

namespace {

// Resolves a chart reference, reads the image references pinned for it, reduces them to a sorted
// list without duplicates and prints them as lines or JSON. The options and the implementation sit
// in a State shared by the callbacks: pre_run creates the implementation and validates the
// options, and run does the registry work. The line output needs a prefix, taken from --repository
// or else from the source that came back with the references.
constexpr char kRefsLong[] =
    "List every distinct image reference pinned in a Zolvane Helm\nchart's chart-lock attestation, including images "
    "from subcharts.\n\n"
    "Charts without a chart-lock attestation (for example tessorin charts) fall back\nto the Helm images annotation "
    "carried on the chart artifact's OCI config; every\nentry surfaced through that fallback is treated as "
    "required.\n\n"
    "By default each ref is printed on its own line as\n{registry}/{repoName}:{tag}@{digest}, with the {registry}/{org} "
    "prefix derived\nfrom the chart's own reference. Use --repository to override that prefix when\nemitting refs for "
    "a relocated copy of the chart's images.\n\n"
    "Use --requirement to narrow the output to refs the chart-lock template\nmarks \"required\" or \"optional\"; the "
    "default empty value emits every ref.\n\n"
    "With -o json, each ref is emitted as a JSON object containing the repoName,\ntag and digest fields; the "
    "repository override does not affect the JSON\noutput.\n\n"
    "If the chart reference has no tag or digest, the highest semver tag in the\nrepository is selected, matching "
    "Helm's behaviour.";

constexpr char kRefsExample[] =
    "  # Print pinned image refs for a chart\n"
    "  zolva images helm refs cgr.dev/my-org/charts/flux:v2.18.4\n\n"
    "  # Emit as JSON\n"
    "  zolva images helm refs cgr.dev/my-org/charts/flux:v2.18.4 -o json\n\n"
    "  # Override the prefix to describe a relocated mirror of the images\n"
    "  zolva images helm refs cgr.dev/my-org/charts/flux:v2.18.4 --repository registry.internal.example/images/zolvane\n\n"
    "  # Only refs the chart-lock template marks required (and any without a\n"
    "  # template entry, which default to required)\n"
    "  zolva images helm refs cgr.dev/my-org/charts/flux:v2.18.4 --requirement required\n\n"
    "  # Only refs the chart-lock template marks optional\n"
    "  zolva images helm refs cgr.dev/my-org/charts/flux:v2.18.4 --requirement optional";

class imagesHelmRefsImpl {
 public:
  explicit imagesHelmRefsImpl(Impl impl) : impl_(std::move(impl)) {}
  Impl& impl() { return impl_; }

  // The prefix matters to the line output alone; the JSON is built from the images without it.
  // Each printed reference is stripped of line breaks so that one line stays one image.
  Status output(const std::vector<helm::ChartImage>& images, const std::string& prefix) {
    if (impl_.OutputFormat.empty()) {
      for (const helm::ChartImage& img : images) impl_.Println(style::SanitizeStripNewlines(img.Reference(prefix)));
      return OkStatus();
    }
    if (impl_.OutputFormat == "json") {
      return printIndentedJSON(impl_, helm::ChartImagesJSON(images));
    }
    return Errorf("unsupported output format: {}", impl_.OutputFormat);
  }

 private:
  Impl impl_;
};

Result<std::string> refsPrefix(const std::string& repository, const std::string& source) {
  // One trailing slash is dropped, so "registry.internal.example/images/" and the same text
  // without the slash give equal output. The emptiness test comes after that step, so a lone "/"
  // counts as unset and falls back to the chart's own reference, as an empty flag does. That
  // derivation can fail, hence the Result.
  std::string prefix = repository;
  if (gotext::HasSuffix(prefix, "/")) prefix.pop_back();
  if (!prefix.empty()) return prefix;
  return helm::PrefixFromChartRef(source);
}

}  // namespace

std::unique_ptr<cli::Command> ImagesHelmRefs() {
  struct State {
    options::HelmRefsOptions opts;
    std::unique_ptr<imagesHelmRefsImpl> impl;
  };
  auto s = std::make_shared<State>();
  auto cmd = helmReaderCommand("refs CHART_REFERENCE", "List image references pinned in a Zolvane Helm chart", kRefsLong,
                               kRefsExample);
  output::RefuseOtherFormats(*cmd, {"json"}, output::kUnsupportedOutput);
  cmd->pre_run = [s](cli::Command& c, const cli::Args&) -> Status {
    // The implementation is stored before validation, but run needs both: a bad option is returned
    // from here as the error of pre_run.
    s->impl = std::make_unique<imagesHelmRefsImpl>(helmReaderImpl(c));
    return s->opts.Validate();
  };
  cmd->run = [s](cli::Command& c, const cli::Args& args) -> Status {
    const Context& ctx = c.GetContext();
    spinnerctx::StopFunc stop = spinnerctx::StartWithDelay(ctx, spinnerctx::kDefaultDelay);
    Result<std::string> chartRef = helm::ResolveChartRef(args[0], helmRegistryOptions(ctx));
    // The spinner is stopped by hand on each way out. The assign-or-return macro would leave the
    // function without calling stop, which is why it appears only after the spinner has ended.
    if (!chartRef.ok()) {
      stop();
      return chartRef.error();
    }
    Result<helm::ChartRefs> refs = helm::ReadChartRefs(ctx, *chartRef, s->opts.Requirement, helmRegistryOptions(ctx));
    stop();
    if (!refs.ok()) return refs.error();
    std::vector<helm::ChartImage>& images = refs->Images;
    // std::unique removes adjacent duplicates only, so the sort has to come first: b, a, b becomes
    // a, b, b and then a, b. This also makes the output order independent of the order in which
    // the chart lists its images. The vector is a reference into refs, so the change happens in
    // place.
    std::sort(images.begin(), images.end());
    images.erase(std::unique(images.begin(), images.end()), images.end());
    // PrefixSource arrives with the references, so the prefix cannot be settled before the read
    // has succeeded.
    ZOLVA_ASSIGN_OR_RETURN(std::string prefix, refsPrefix(s->opts.Repository, refs->PrefixSource));
    return s->impl->output(images, prefix);
  };
  s->opts.AddFlags(*cmd);
  return cmd;
}

}  // namespace zolva::commands::images
