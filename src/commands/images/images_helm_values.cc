// zolva images helm values: the smallest values override that points a
// hardened chart's images at another registry host or organization.
#include "base/yamlpatch.h"
#include "commands/images/images_helm.h"
#include "frame/spinnerctx.h"
#include "images/helm/chart.h"
#include "images/helm/relocate.h"

namespace zolva::commands::images {

namespace helm = ::zolva::helm;

namespace {

constexpr char kValuesLong[] =
    "Generate minimal Helm value overrides to relocate a chart's images to a\ndifferent registry and/or organization. "
    "The output contains only the values\nthat differ from the chart defaults and can be passed directly to helm "
    "install -f.\n\n"
    "Use --registry to point images at a different registry host, and --org to\nchange the organization prefix. If "
    "neither flag is set the output is empty.\n\n"
    "If the chart reference has no tag or digest, the highest semver tag in the\nrepository is selected, matching "
    "Helm's behaviour.";

constexpr char kValuesExample[] =
    "  # Point images at a registry mirror\n"
    "  zolva images helm values cgr.dev/my-org/charts/nginx:latest --registry mirror.example.com\n\n"
    "  # Change the organization prefix (my-org -> other-org)\n"
    "  zolva images helm values cgr.dev/my-org/charts/nginx:latest --org other-org\n\n"
    "  # Both registry and organization\n"
    "  zolva images helm values cgr.dev/my-org/charts/nginx:latest \\\n"
    "    --registry mirror.example.com --org other-org\n\n"
    "  # Install with relocated images\n"
    "  helm install nginx oci://cgr.dev/my-org/charts/nginx --version latest \\\n"
    "    -f <(zolva images helm values cgr.dev/my-org/charts/nginx:latest --registry mirror.example.com)\n\n"
    "  # Output as JSON\n"
    "  zolva images helm values cgr.dev/my-org/charts/nginx:latest --registry mirror.example.com -o json";

// The YAML overrides: four-space indentation, keys in sorted order.
constexpr int kValuesIndent = 4;

class imagesHelmValuesImpl {
 public:
  explicit imagesHelmValuesImpl(Impl impl) : impl_(std::move(impl)) {}

  Result<helm::Values> run(const Context& ctx, const std::string& arg, const helm::RelocateOpts& relocate) {
    oci::remote::Options registry = helmRegistryOptions(ctx);
    ZOLVA_ASSIGN_OR_RETURN(std::string chartRef, helm::ResolveChartRef(arg, registry));
    Result<helm::Lock> lock = helm::ReadChartLock(ctx, chartRef, helm::SignedStatements(registry));
    if (!lock.ok()) {
      if (Is(lock.error(), helm::ErrChartLockNotFound())) {
        return Errorf("chart {} does not have a chart-lock attestation", arg);
      }
      return Wrap(lock.error(), "reading chart-lock");
    }
    if (!lock->Images || !lock->Images->Template) return Errorf("chart-lock has no image template");
    if (relocate.registry.empty() && relocate.org.empty()) return helm::Values::object();
    Result<std::optional<helm::Values>> walked = helm::Walk(lock->Images.get(), helm::RelocateWalkFunc(relocate));
    if (!walked.ok()) return Wrap(walked.error(), "resolving overrides");
    return walked->value_or(helm::Values::object());
  }

  Status output(const helm::Values& values) {
    if (impl_.OutputFormat.empty()) {
      impl_.Print(yaml::BlockText(values, kValuesIndent));
      return OkStatus();
    }
    if (impl_.OutputFormat == "json") return printIndentedJSON(impl_, nlohmann::ordered_json(values));
    return Errorf("unsupported output format: {}", impl_.OutputFormat);
  }

 private:
  Impl impl_;
};

}  // namespace

std::unique_ptr<cli::Command> ImagesHelmValues() {
  struct State {
    helm::RelocateOpts relocate;
    std::unique_ptr<imagesHelmValuesImpl> impl;
  };
  auto s = std::make_shared<State>();
  auto cmd = helmReaderCommand("values CHART_REFERENCE", "Generate relocation overrides for a Zolvane Helm chart",
                               kValuesLong, kValuesExample);
  cmd->pre_run = [s](cli::Command& c, const cli::Args&) -> Status {
    s->impl = std::make_unique<imagesHelmValuesImpl>(helmReaderImpl(c));
    return OkStatus();
  };
  cmd->run = [s](cli::Command& c, const cli::Args& args) -> Status {
    const Context& ctx = c.GetContext();
    spinnerctx::StopFunc stop = spinnerctx::StartWithDelay(ctx, spinnerctx::kDefaultDelay);
    Result<helm::Values> values = s->impl->run(ctx, args[0], s->relocate);
    stop();
    if (!values.ok()) return values.error();
    return s->impl->output(*values);
  };
  cmd->LocalFlags().StringVar(&s->relocate.registry, "registry", "", "",
                              "Override the registry host for all image references");
  cmd->LocalFlags().StringVar(&s->relocate.org, "org", "", "",
                              "Override the organization prefix for image repositories (e.g., other-org)");
  return cmd;
}

}  // namespace zolva::commands::images
