// zolva images diff: two images compared by SBOM packages and vulnerability
// scan, as protobuf JSON, a Markdown report or the user's own template.
#include <algorithm>
#include <sstream>

#include "base/files.h"
#include "base/gotemplate.h"
#include "base/gotext.h"
#include "base/sanitize.h"
#include "commands/images/images.h"
#include "commands/reserved/reserved.h"
#include "frame/argrules.h"
#include "frame/spinnerctx.h"
#include "images/diff/report.h"
#include "oci/errors.h"
#include "platform/facade/facade.h"

namespace zolva::commands::images {


namespace {

// The one list behind the flag, the check in pre_run and setFormats. A format added here also
// needs a branch in imagesDiffImpl::Diff.
const std::vector<std::string>& diffFormats() {
  static const std::vector<std::string> f = {"go-template", "json", "markdown"};
  return f;
}

// Added below the registry's own message when it answers 401.
constexpr const char* kSignInAdvice =
    "You are not authorized to pull these images. To authenticate, run:\n\n"
    "    # Using zolva's credential helper\n"
    "    zolva auth configure-docker\n\n"
    "    # Or the standard Docker login:\n"
    "    docker login\n";

// A line break inside a value would end its Markdown bullet or table row early, so each value goes
// through this before it is placed.
std::string clean(const std::string& text) { return style::SanitizeStripNewlines(text); }

// A file path that is not blank wins over the inline text. The template is named after its source,
// the file's base name or "inline-template", so "/tmp/report.tpl" is parsed as "report.tpl".
Result<gotemplate::Template> loadTemplate(const std::string& text, const std::string& file) {
  std::string name = "inline-template", body = text;
  if (!gotext::TrimSpace(file).empty()) {
    // The read is bounded, so a huge file gives an error instead of filling memory.
    Result<std::string> read = files::ReadBounded(file, files::kMaxSettingsFileBytes, files::Confinement::OfNamed(file));
    if (!read.ok()) return Wrapf(read.error(), "cannot read template-file {}", gotext::Quote(file));
    body = std::move(*read);
    if (body.empty()) return Errorf("template-file {} is empty", gotext::Quote(file));
    // The file was read, so its path does not end in a slash.
    size_t slash = file.rfind('/');
    name = slash == std::string::npos ? file : file.substr(slash + 1);
  } else if (gotext::TrimSpace(text).empty()) {
    // Reached when both are blank, as with --template "".
    return NewError("template string is empty");
  }
  Result<gotemplate::Template> t = gotemplate::Parse(name, body);
  if (!t.ok()) return Wrap(t.error(), "failed to parse template");
  return t;
}

template <class T, class Key>
std::vector<const T*> sortedBy(const std::vector<T>& items, Key key) {
  // The result points into items, so items must outlive it and must not grow or shrink meanwhile.
  // Entries with equal keys keep their order.
  std::vector<const T*> out;
  for (const T& item : items) out.push_back(&item);
  std::stable_sort(out.begin(), out.end(), [&](const T* a, const T* b) { return key(*a) < key(*b); });
  return out;
}

}  // namespace

// Builds the whole report in buf and writes it in one go. The five sections come in a fixed order
// and each one appears even when it is empty.
Status writeMarkdownDiff(const printable::Writer& out, const imagediff::DiffReport& r) {
  std::string buf;  // written once: the report is small beside the scans
  std::vector<std::string> failed;
  // head is written only when there are lines, so an empty section shows "_None_" and not a table
  // header without rows.
  auto section = [&](const std::string& heading, const std::vector<std::string>& lines, const std::string& head) {
    buf += heading + "\n";
    if (lines.empty()) {
      buf += "_None_\n";
    } else {
      buf += head;
      for (const std::string& l : lines) buf += l;
    }
    // Sets a blank line between this section and the next heading.
    buf += "\n";
  };
  auto vulnLines = [&](const std::vector<imagediff::VulnerabilityRef>& list) {
    std::vector<std::string> lines;
    for (const auto* v : sortedBy(list, [](const auto& x) { return x.ID; }))
      lines.push_back(fmt::format("- **{}** ({})\n", clean(v->ID), clean(v->Severity)));
    return lines;
  };
  auto pkgLines = [&](const std::vector<imagediff::PackageRef>& list) {
    std::vector<std::string> lines;
    for (const auto* p : sortedBy(list, [](const auto& x) { return x.Name; }))
      lines.push_back(fmt::format("- {}=={}\n", clean(p->Name), clean(p->Version)));
    return lines;
  };
  section("# 🆕 Vulnerabilities Added", vulnLines(r.VulnerabilitiesAdded), "");
  section("# 🗑️ Vulnerabilities Removed", vulnLines(r.VulnerabilitiesRemoved), "");
  section("# 📦 Packages Added", pkgLines(r.PackagesAdded), "");
  section("# 🗑️ Packages Removed", pkgLines(r.PackagesRemoved), "");
  std::vector<std::string> changed;
  // Rows are made first and the table header is left to section, unlike the bullet lists, which
  // need none.
  for (const auto* c : sortedBy(r.PackagesChanged, [](const auto& x) { return x.Name; })) {
    changed.push_back(fmt::format("| **{}** | {} | {} |\n", clean(c->Name), clean(c->Previous.Version),
                                  clean(c->Current.Version)));
  }
  section("# 🔄 Packages Changed", changed,
          "| Package | Previous Version | New Version |\n|---------|------------------|-------------|\n");
  // The values were cleaned one by one above, so the line breaks left in buf are the report's own
  // layout.
  out << style::KeepLines(buf);
  // Flushed before the test, since a buffered write may fail only at this point.
  out.flush();
  if (!out) failed.push_back("writing the report");
  if (!failed.empty()) return Errorf("failed to write markdown: {}", gotext::Join(failed, "; "));
  return OkStatus();
}

// What one run of the command needs. pre_run fills it in and run calls Diff; a caller of
// ImagesDiffWithImpl can set DiffFunc and SkipInteractiveInit beforehand to replace the comparison
// or the client setup.
struct imagesDiffImpl {
  std::unique_ptr<Interactive> in;
  // Set only for go-template output, the one branch of Diff that reads it.
  std::optional<gotemplate::Template> Tpl;
  std::string OutputFormat;
  std::function<Result<imagediff::DiffReport>(const Context&, printable::Writer, const std::string&, const std::string&,
                                              const std::vector<imagediff::Option>&)>
      DiffFunc;
  // When true, in stays as the caller left it. Without DiffFunc, JSON output still needs it to be
  // set.
  bool SkipInteractiveInit = false;

  Status Diff(const Context& ctx, const printable::Writer& out, const std::string& from, const std::string& to,
              const std::vector<imagediff::Option>& opts) {
    // A replacement takes over the whole job, output included: its report is dropped and only
    // success or failure is passed on.
    if (DiffFunc) {
      Result<imagediff::DiffReport> replaced = DiffFunc(ctx, out, from, to, opts);
      return replaced.ok() ? OkStatus() : Status(replaced.error());
    }
    Result<imagediff::DiffReport> resp =
        imagediff::LocalDiffReport(ctx, from, to, in ? in->Clients : nullptr, opts);
    if (!resp.ok()) {
      // Only a 401 gets the sign-in advice, and the original error stays wrapped inside; every
      // other error is passed on unchanged.
      if (oci::IsStatus(resp.error(), 401)) return WrapText(resp.error(), resp.error().Message() + "\n\n" + kSignInAdvice);
      return resp.error();
    }
    // JSON is the default when no format was given.
    if (OutputFormat.empty() || OutputFormat == "json") return in->PrintProtoJSON(*resp->Reply);
    if (OutputFormat == "markdown") return writeMarkdownDiff(out, *resp);
    // The user's own template over values cleaned for it: its output as it stands.
    if (OutputFormat == "go-template") return imagediff::ExecuteTemplate(printable::DataStream(out), *Tpl, *resp);
    // pre_run refuses unknown formats, so this is met only when OutputFormat was set some other
    // way or the list grew without a branch here.
    return Errorf("format option {} is not implemented", gotext::Quote(OutputFormat));
  }

};

std::unique_ptr<cli::Command> ImagesDiffWithImpl(std::shared_ptr<imagesDiffImpl> s) {
  // o and tpl receive the flag values by address. The callbacks share ownership, so both outlive
  // this function.
  auto o = std::make_shared<options::DiffImagesOptions>();
  auto tpl = std::make_shared<std::pair<std::string, std::string>>();
  auto cmd = std::make_unique<cli::Command>(reserved::Diff.Use({"FROM_IMAGE TO_IMAGE"}), "Diff images.");
  cmd->long_help =
      "Diffs 2 images together, based on their SBOM and Vulnerability scan.\n\n"
      "SBOM packages are diffed based on their PURL (https://github.com/package-url/purl-spec) and version.\n"
      "PURLs are grouped without their @version component. If identical PURLs are found, the first one found is used.\n"
      "If an SBOM package contains multiple PURLs, results will contain multiple entries for the same package name "
      "based on the purl type.\n\n"
      "Vulnerability scans are done via grype, which must be available on the system PATH.\n";
  cmd->args = argrules::ExactArgs(2);
  cmd->pre_run = [s, o, tpl](cli::Command& c, const cli::Args&) -> Status {
    // Asks whether the flag was given, not whether it has text: --template "" counts as given and
    // is then refused by loadTemplate as empty.
    bool inline_ = c.Flags().Changed("template"), file = c.Flags().Changed("template-file");
    if (inline_ && file) return NewError("cannot use both --template and --template-file");
    // An empty format passes, as it stands for JSON.
    if (!o->Format.empty() && std::find(diffFormats().begin(), diffFormats().end(), o->Format) == diffFormats().end()) {
      return Errorf("invalid output format {}. Must be one of: {}", gotext::Quote(o->Format),
                    gotext::Join(diffFormats(), ", "));
    }
    s->OutputFormat = o->Format;
    // Comes after the flag checks above, so a wrong format or a clash of template flags fails
    // before any client is set up.
    if (!s->SkipInteractiveInit) {
      s->in = std::make_unique<Interactive>(
          NewImplWithClientsOrDie(c.GetContext(), c.InOrStdin(), c.OutOrStdout(), c.ErrOrStderr()));
      s->in->setFormats(diffFormats());
    }
    if (o->Format == "go-template") {
      if (!inline_ && !file) return NewError("--template or --template-file is required when --output=go-template");
      // Parsed here and not in Diff, so a mistake in the template shows before the images are
      // compared. With any other format the template flags are not read at all.
      ZOLVA_ASSIGN_OR_RETURN(gotemplate::Template t, loadTemplate(tpl->first, tpl->second));
      s->Tpl = std::move(t);
    }
    return OkStatus();
  };
  cmd->run = [s, o](cli::Command& c, const cli::Args& args) -> Status {
    std::vector<imagediff::Option> opts;
    if (!o->Platform.empty()) opts.push_back(imagediff::WithPlatform(o->Platform));
    if (o->Insecure) {
      // Goes to standard error, which keeps the report on standard output fit for piping.
      c.ErrOrStderr() << "⚠ WARNING: Insecure mode enabled - results may not be accurate.\n";
      opts.push_back(imagediff::WithInsecure());
    }
    // A lone "-" leaves the option out altogether; any other list, even an empty one, is passed
    // on.
    if (!(o->ArtifactTypes.size() == 1 && o->ArtifactTypes[0] == "-")) opts.push_back(imagediff::WithArtifactTypes(o->ArtifactTypes));
    spinnerctx::StopFunc stop = spinnerctx::StartWithDelay(c.GetContext(), spinnerctx::kDefaultDelay);
    // The status is kept so that the spinner is stopped on failure as well as on success.
    Status done = s->Diff(c.GetContext(), c.OutOrStdout(), args[0], args[1], opts);
    stop();
    return done;
  };
  o->AddFlags(*cmd, diffFormats());
  cmd->LocalFlags().StringVar(&tpl->first, "template", "", "", "The template text for --output=go-template.");
  cmd->LocalFlags().StringVar(&tpl->second, "template-file", "", "",
                              "The path of a file holding the template for --output=go-template.");
  return cmd;
}

// A plain imagesDiffImpl has no DiffFunc, so the command does the real comparison.
std::unique_ptr<cli::Command> ImagesDiff() { return ImagesDiffWithImpl(std::make_shared<imagesDiffImpl>()); }

}  // namespace zolva::commands::images
