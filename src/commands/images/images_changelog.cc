// zolva images changelog: how one tag of an image changed over its recent
// versions, read from the registry's tag-history endpoint and each
// version's image, configuration and SBOM attestations.

#include "commands/images/images.h"
#include "commands/reserved/reserved.h"
#include "frame/argrules.h"
#include "frame/output.h"
#include "frame/spinnerctx.h"
#include "frame/table.h"
#include "images/changelog/changelog.h"
#include "images/changelog_fetch.h"
#include "ui/line_spinner.h"

namespace zolva::commands::images {

namespace {

using ::zolva::changelog::Entry;

// Does nothing when the context carries no spinner.
void setSpinnerText(const Context& ctx, const std::string& text) {
  if (ui::LineSpinner* s = spinnerctx::GetSpinner(ctx)) {
    s->SetSuffix(" " + text);
    s->Start();
  }
}

// Keeps the fetching and the printing apart, so that run can stop the spinner between the two.
class imagesChangelogImpl {
 public:
  explicit imagesChangelogImpl(Impl impl) : impl_(std::move(impl)) {}

  Result<std::vector<Entry>> fetchChangelog(const Context& ctx, const std::string& image, int depth,
                                            const std::string& platform) {
    // The callback holds ctx by reference, so it must not be called once this function has
    // returned.
    return ::zolva::images::FetchChangelog(ctx, image, depth, platform,
                                           [&ctx](const std::string& text) { setSpinnerText(ctx, text); });
  }

  Status outputChangelog(const std::string& image, int depth, const std::vector<Entry>& entries) {
    const std::string& format = impl_.OutputFormat;
    // No format given means the plain text log, which is why the empty string is tested first.
    if (format.empty()) {
      changelog::WriteDefault(impl_.Out, image, entries);
      return OkStatus();
    }
    // depth is the number asked for; the history may hold fewer entries.
    if (format == "json") return impl_.PrintJSON(changelog::LogJSONValue({image, depth, entries}));
    if (format == "table") {
      auto table = table::CreateStandardTable({"Time", "Digest", "Summary"}, impl_.Out);
      for (const Entry& e : entries) {
        // 19 characters are "sha256:" (7) and the first 12 hex digits. A shorter digest is left
        // whole.
        std::string digest = e.Digest.size() > 19 ? e.Digest.substr(0, 19) + "..." : e.Digest;
        // The limit includes the dots: 60 bytes stay as they are, while 61 become 57 and "...".
        std::string summary = e.Summary.size() > 60 ? e.Summary.substr(0, 57) + "..." : e.Summary;
        table->Append({e.Timestamp, table::SanitizeCell(digest), summary});
      }
      table->Render();
      return OkStatus();
    }
    // A format added to the lists in ImagesChangelog also needs a branch above, or it ends here.
    return Errorf("unsupported output format: {}", format);
  }

 private:
  Impl impl_;
};

}  // namespace

std::unique_ptr<cli::Command> ImagesChangelog() {
  // Shared by both callbacks and written to by the flags. impl is null until pre_run has
  // succeeded, and run uses it without a check.
  struct flags {
    int depth = 10;
    std::string platform;
    std::unique_ptr<imagesChangelogImpl> impl;
  };
  auto f = std::make_shared<flags>();
  auto cmd = std::make_unique<cli::Command>(reserved::NewUsage("changelog").Use({"IMAGE_REFERENCE"}),
                                            "Show changelog for image history");
  // The same two formats are given again to setFormats in pre_run; the lists have to be changed
  // together.
  output::RefuseOtherFormats(*cmd, {"json", "table"}, output::kUnsupportedOutput);
  cmd->long_help =
      "Show changelog for image history.\n\n"
      "This command fetches the tag history for an image, analyzes changes between versions,\n"
      "and displays human-readable summaries of changes (similar to git log).";
  cmd->example =
      "  # Show changelog for an image (default: last 10 versions)\n"
      "  zolva images changelog cgr.dev/zolvane/nginx:latest\n\n"
      "  # Show only last 5 versions\n"
      "  zolva images changelog cgr.dev/zolvane/nginx:latest --depth 5\n\n"
      "  # Output as JSON\n"
      "  zolva images changelog cgr.dev/zolvane/nginx:latest --output json\n\n"
      "  # Output as table\n"
      "  zolva images changelog cgr.dev/zolvane/nginx:latest --output table";
  cmd->args = argrules::ExactArgs(1);
  cmd->pre_run = [f](cli::Command& c, const cli::Args&) -> Status {
    Impl impl = NewImpl(c.GetContext(), c.InOrStdin(), c.OutOrStdout(), c.ErrOrStderr());
    impl.setFormats({"json", "table"});
    f->impl = std::make_unique<imagesChangelogImpl>(std::move(impl));
    return OkStatus();
  };
  cmd->run = [f](cli::Command& c, const cli::Args& args) -> Status {
    // Checked before the fetch, so a depth of 0 or less costs no request.
    if (f->depth < 1) return NewError("depth must be at least 1");
    const Context& ctx = c.GetContext();
    Result<std::vector<Entry>> entries = f->impl->fetchChangelog(ctx, args[0], f->depth, f->platform);
    // Progress messages may have started the spinner during the fetch. It is stopped before the
    // result is looked at, so neither an error nor the changelog is printed while it turns.
    if (ui::LineSpinner* s = spinnerctx::GetSpinner(ctx)) s->Stop();
    if (!entries.ok()) return entries.error();
    // The image is passed on as the user typed it, for use in the output.
    return f->impl->outputChangelog(args[0], f->depth, *entries);
  };
  cmd->LocalFlags().IntVar(&f->depth, "depth", "", 10, "Number of historical versions to show");
  // The platform field starts out empty, so the default is stated here alone.
  cmd->LocalFlags().StringVar(&f->platform, "platform", "", "linux/amd64",
                         "Platform to use for multi-arch images (e.g., linux/amd64, linux/arm64)");
  return cmd;
}

}  // namespace zolva::commands::images
