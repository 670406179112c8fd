/*
 * Binds the flags of the image commands (listing repos and images, diff, history, advisories and
 * Helm references) to option structs. Most structs only register flags here, so their values reach
 * the command without a further check in this code. The Helm options also have a Validate, meant
 * to run after parsing, which checks the repository prefix and the requirement filter. The image
 * listing builds on the repo listing's options and so accepts those flags as well.
 */
#include "commands/options/images.h"

#include "base/gotext.h"
#include "cli/command.h"
#include "frame/output.h"
#include "oci/reference.h"

namespace zolva::options {

namespace {

constexpr char kRecursiveHelp[] =
    "Search repositories recursively through all descendants instead of just children";

// Puts the separator only between items: {"required", "optional"} with "," gives
// "required,optional", and an empty list gives an empty string.
std::string joined(const std::vector<std::string>& list, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += separator;
    out += list[i];
  }
  return out;
}

}  // namespace

void ListReposOptions::AddFlags(cli::Command& cmd) {
  Group.AddFlags(cmd, "The name or id of the parent location to list image repos.");
  auto& f = cmd.LocalFlags();
  f.StringVar(&Repo, "repo", "", "", "Search for a specific repo by name.");
  f.BoolVar(&Public, "public", "", false, "List repos from the public Zolvane registry.");
  f.BoolVar(&Recursive, "recursive", "", false, kRecursiveHelp);
}

void ListImagesOptions::AddFlags(cli::Command& cmd) {
  // Brings in the location flags along with --repo, --public and --recursive, so a flag added to
  // the repo listing appears here too and its name must not clash with those below.
  Repos.AddFlags(cmd);
  auto& f = cmd.LocalFlags();
  f.BoolVar(&ActiveOnly, "active-only", "", false, "Whether to only show active tags.");
  f.BoolVar(&ShowReferrers, "show-referrers", "", false,
            "Whether to show referrer tags of the form sha256-deadbeef.{sig,sbom,att}.");
  f.BoolVar(&ShowEpochs, "show-epochs", "", false, "Whether to show epoch tags of the form 1.2.3-r4.");
  f.BoolVar(&ShowDates, "show-dates", "", false, "Whether to show date tags of the form latest-{date}.");
  f.BoolVar(&ShowVCSSnapshots, "show-vcs-snapshots", "", false,
            "Whether to show VCS snapshot tags of the form 1.2.3_git20260914.");
  f.DurationVar(&UpdatedWithin, "updated-within", "", Duration{0},
                "The duration within which an image must have been updated (0 disables the filter).");
}

// `formats` feeds only the help text here. The default stays "json" whatever the list holds, so a
// caller's list should include it.
void DiffImagesOptions::AddFlags(cli::Command& cmd, const std::vector<std::string>& formats) {
  auto& f = cmd.LocalFlags();
  f.StringVar(&Platform, "platform", "", "linux/amd64",
              "Specifies the platform in the form os/arch (e.g. linux/amd64, linux/arm64)");
  f.BoolVar(&Insecure, "insecure", "", false, "Skip signature verification.");
  (void)f.MarkHidden("insecure");
  f.StringSliceVar(&ArtifactTypes, "artifact-types", "t", {"apk"},
                   "Specifies the purl artifact types to diff. If \"-\" is provided, all types are included.");
  // This command's own --output takes the place of the global one.
  output::OwnFormatFlag(cmd.PersistentFlags(), &Format, "json", "Output format. One of: [" + joined(formats, ", ") + "]");
}

void ImagesHistoryOptions::AddFlags(cli::Command& cmd) {
  Group.AddFlags(cmd, "Organization to view image history from.");
  cmd.LocalFlags().BoolVar(&Recursive, "recursive", "", false, kRecursiveHelp);
}

void ListAdvisoriesOptions::AddFlags(cli::Command& cmd) {
  auto& f = cmd.LocalFlags();
  f.StringVar(&Platform, "platform", "", "linux/amd64", "Platform to fetch SBOM for (e.g., linux/amd64, linux/arm64)");
  // Statuses are stored without being compared to a list of known names; with no flag the list is
  // empty.
  f.StringSliceVar(&Statuses, "status", "", {},
                   "Filter advisories by status; can be specified multiple times or comma-separated (e.g., "
                   "--status=detected,pending-upstream)");
}

// Built on the first call and shared afterwards, so the reference stays valid. The order is the
// one shown in help and errors. Validate compares against its own literals, so a new name has to
// be added there as well.
const std::vector<std::string>& HelmRequirements() {
  static const std::vector<std::string> names = {"required", "optional"};
  return names;
}

void HelmRefsOptions::AddFlags(cli::Command& cmd) {
  auto& f = cmd.LocalFlags();
  f.StringVar(&Repository, "repository", "", "",
              "Override the {registry}/{org} prefix for image references (e.g., registry.example.com/mirror/acme)");
  f.StringVar(&Requirement, "requirement", "", "",
              "Filter image references by chart-lock template requirement. One of: [" +
                  joined(HelmRequirements(), ",") + "] (default: include all)");
}

// An empty field counts as not given and passes.
Status HelmRefsOptions::Validate() const {
  if (!Repository.empty()) {
    // Only this view is trimmed: "registry.example.com/mirror/acme/" is checked without its last
    // slash, but Repository keeps it, so code that joins paths to the field must allow for that. A
    // value made only of slashes reaches the parser empty.
    std::string_view trimmed = Repository;
    while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
    // Parsed only for its error; the resulting repository is dropped.
    Result<oci::Repository> parsed = oci::NewRepository(trimmed);
    if (!parsed.ok()) {
      return Wrapf(parsed.error(), "invalid --repository value {}", gotext::Quote(Repository));
    }
  }
  // The comparison is case-sensitive, so "Optional" is refused.
  if (!Requirement.empty() && Requirement != "optional" && Requirement != "required") {
    return Errorf("invalid --requirement value {}, must be one of: [{}]", gotext::Quote(Requirement),
                  joined(HelmRequirements(), ","));
  }
  return OkStatus();
}

}  // namespace zolva::options
