// zolva images helm values: the smallest values override that points a
// hardened chart's images at another registry host or organization.
#include "commands/images/images_helm.h"
#include "frame/output.h"
#include "frame/spinnerctx.h"
#include "images/helm/readers.h"

namespace zolva::commands::images {

namespace helm = ::zolva::helm;

namespace {

// Reads a chart through the registry, has the overrides for a new registry host or organization
// computed, and prints them as YAML or JSON. The flags fill a RelocateOpts in the State shared by
// the callbacks; pre_run adds the Impl, and run passes the options to the reader and its result to
// the output function. Both renderings arrive together in one RelocatedValues, so choosing a
// format needs no further registry access.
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

// An empty format means the YAML text, which is printed as received, with its line breaks kept
// because they are part of the syntax. The JSON goes through the shared printer and its two-space
// indentation, so kValuesIndent has no effect on it.
Status output(const Impl& impl, const helm::RelocatedValues& values) {
  if (impl.OutputFormat.empty()) {
    impl.Printf("{}", style::KeepLines(values.YAML));  // the chart's values
    return OkStatus();
  }
  if (impl.OutputFormat == "json") return printIndentedJSON(impl, values.JSON);
  return Errorf("unsupported output format: {}", impl.OutputFormat);
}

}  // namespace

std::unique_ptr<cli::Command> ImagesHelmValues() {
  struct State {
    helm::RelocateOpts relocate;
    // A pointer, because the Impl can be built only in pre_run, from the context and streams of
    // the command being run. It stays null until then, and run dereferences it without a check.
    std::unique_ptr<Impl> impl;
  };
  auto s = std::make_shared<State>();
  auto cmd = helmReaderCommand("values CHART_REFERENCE", "Generate relocation overrides for a Zolvane Helm chart",
                               kValuesLong, kValuesExample);
  output::RefuseOtherFormats(*cmd, {"json"}, output::kUnsupportedOutput);
  cmd->pre_run = [s](cli::Command& c, const cli::Args&) -> Status {
    s->impl = std::make_unique<Impl>(helmReaderImpl(c));
    return OkStatus();
  };
  cmd->run = [s](cli::Command& c, const cli::Args& args) -> Status {
    const Context& ctx = c.GetContext();
    spinnerctx::StopFunc stop = spinnerctx::StartWithDelay(ctx, spinnerctx::kDefaultDelay);
    // The reference is passed as typed, with no separate resolving step as in refs. The result is
    // kept whole instead of being unwrapped by the macro, so that stop is called before either the
    // error is returned or the values are printed; the spinner has ended by the time output
    // starts.
    Result<helm::RelocatedValues> values =
        helm::ReadRelocatedValues(ctx, args[0], s->relocate, helmRegistryOptions(ctx), kValuesIndent);
    stop();
    if (!values.ok()) return values.error();
    return output(*s->impl, *values);
  };
  // Both flags write straight into the shared options and default to an empty string, meaning no
  // override. They are independent: --registry alone leaves org empty, and with neither set the
  // help text promises empty output.
  cmd->LocalFlags().StringVar(&s->relocate.registry, "registry", "", "",
                              "Override the registry host for all image references");
  cmd->LocalFlags().StringVar(&s->relocate.org, "org", "", "",
                              "Override the organization prefix for image repositories (e.g., other-org)");
  return cmd;
}

}  // namespace zolva::commands::images
