// zolva images advisories: the platform's security advisories of the APK
// packages in an image, read from the image's SPDX SBOM attestation.
#include <algorithm>

#include "base/gotext.h"
#include "base/sanitize.h"
#include "commands/families.h"
#include "commands/images/images.h"
#include "commands/reserved/reserved.h"
#include "frame/argrules.h"
#include "frame/output.h"
#include "frame/spinnerctx.h"
#include "frame/table.h"
#include "images/advisories.h"
#include "images/imageread.h"
#include "images/records_json.h"
#include "oci/remote.h"
#include "platform/facade/facade.h"
#include "sigstore/attestations/oci_registry.h"
#include "sigstore/attestations/reader.h"
#include "sigstore/verify.h"

namespace zolva::commands::images {

namespace facade = platform::facade;

namespace {

// Advisory lookups in flight at once.
constexpr int kLookupLimit = 16;

struct APKPackage {
  std::string Name, Version, PURL;
};

// One per package whose lookup succeeded. Advisories may be empty, because there were none or
// because the status filter dropped them, and such an entry still counts as scanned.
struct PackageAdvisory {
  APKPackage Package;
  std::vector<facade::Advisory> Advisories;
};

using SBOMFetcher = std::function<Result<std::vector<APKPackage>>(const Context&, const std::string&, const std::string&)>;

std::string clean(const std::string& text) { return style::SanitizeStripNewlines(text); }

// The image's APK packages by name, from its first SPDX statement.
Result<std::vector<APKPackage>> fetchSBOMPackages(const Context& ctx, const std::string& image,
                                                  const std::string& platform) {
  Result<oci::Reference> ref = oci::ParseReference(image);
  if (!ref.ok()) return Wrap(ref.error(), "invalid image reference");
  oci::remote::Options opts = {oci::remote::WithContext(ctx),
                               oci::remote::WithAuthFromKeychain(oci::DefaultKeychain())};
  std::string target = ref->Name();
  if (!platform.empty()) {
    Result<oci::Platform> p = oci::ParsePlatform(platform);
    if (!p.ok()) return Wrap(p.error(), "invalid platform");
    // Only the image lookup gets the platform; opts itself stays free of it because the
    // attestation registry below is built from it.
    oci::remote::Options withPlatform = opts;
    withPlatform.push_back(oci::remote::WithPlatform(*p));
    Result<oci::ImagePtr> img = oci::remote::Image(*ref, withPlatform);
    Result<oci::Hash> digest = img.ok() ? (*img)->Digest() : Result<oci::Hash>(img.error());
    if (!digest.ok()) return Wrap(digest.error(), "resolving image digest");
    // Attestations are then looked up for that platform's image, as repository@digest; without a
    // platform the target stays the parsed reference's own name.
    target = ref->Context().Name() + "@" + digest->String();
  }
  attestations::Reader reader(sigstore::SharedVerifier());
  std::unique_ptr<attestations::Registry> registry = attestations::NewOCIRegistry(opts);
  Result<std::vector<attestations::Statement>> statements = reader.Statements(ctx, target, *registry);
  if (!statements.ok()) return Wrap(statements.error(), "fetching attestations");
  if (statements->empty()) return Errorf("no attestations found for {}", image);
  std::optional<spdx::Document> doc;
  for (const attestations::Statement& st : *statements) {
    Result<std::optional<spdx::Document>> parsed = ::zolva::images::ParseSBOMStatement(st);
    if (parsed.ok() && *parsed) {
      doc = std::move(**parsed);
      break;
    }
  }
  if (!doc) return Errorf("no SPDX SBOM attestation found for {}", image);
  std::vector<APKPackage> out;
  for (const spdx::Package& p : doc->packages) {
    // Only a package's first purl reference is considered. One starting with pkg:apk/ keeps the
    // package; pkg:golang/, or no purl at all, drops it.
    auto purl = std::find_if(p.externalRefs.begin(), p.externalRefs.end(),
                             [](const spdx::ExternalRef& r) { return r.type == "purl"; });
    if (purl == p.externalRefs.end() || !gotext::HasPrefix(purl->locator, "pkg:apk/")) continue;
    out.push_back({p.name, p.version, purl->locator});
  }
  std::sort(out.begin(), out.end(), [](const APKPackage& a, const APKPackage& b) { return a.Name < b.Name; });
  return out;
}

// The last event decides the status, so the result depends on Events being ordered oldest first. A
// last event of type fixed with version 1.2.3-r4 gives fixed:1.2.3-r4; a patched one shows only
// the first of its versions; other types are returned as they are.
std::string getAdvisoryStatus(const facade::Advisory& a) {
  if (a.Events.empty()) return "unknown";
  const facade::AdvisoryEvent& last = a.Events.back();
  if (last.Type == "fixed") return "fixed:" + last.FixedVersion;
  if (last.Type == "patched") return last.PatchedVersions.empty() ? "patched" : "patched:" + last.PatchedVersions[0];
  return last.Type;
}

// Keeps an advisory when its status equals a word or starts with that word and a colon. The word
// fixed keeps fixed:1.2.3-r4, but fix does not, and neither does fixed:1.2, since no colon follows
// it there. The match is case-sensitive, and an empty statuses list keeps nothing, which is why
// List skips the call then.
std::vector<facade::Advisory> filterAdvisoriesByStatus(const std::vector<facade::Advisory>& advisories,
                                                       const std::vector<std::string>& statuses) {
  std::vector<facade::Advisory> out;
  for (const facade::Advisory& a : advisories) {
    std::string status = getAdvisoryStatus(a);
    bool pass = std::any_of(statuses.begin(), statuses.end(), [&](const std::string& word) {
      return status == word || gotext::HasPrefix(status, word + ":");
    });
    if (pass) out.push_back(a);
  }
  return out;
}

// With no advisories the member is still written, holding a default-constructed JSONValue instead
// of a converted list.
JSONValue packageAdvisoryJSON(const PackageAdvisory& p) {
  JSONValue advisories;
  if (!p.Advisories.empty()) advisories = ::zolva::images::AdvisoriesJSON(p.Advisories);
  return JSONValue::Object(
      {{"package", JSONValue::Object({{"name", p.Package.Name}, {"version", p.Package.Version}, {"purl", p.Package.PURL}})},
       {"advisories", std::move(advisories)}});
}

// Holds the state of one command: in has to be set, with its clients loaded, before List runs,
// because List prints and queries through it.
class advisoriesImpl {
 public:
  std::unique_ptr<Interactive> in;
  SBOMFetcher sbomFetcher;  // replaces fetchSBOMPackages when set

  // A failed SBOM fetch ends the listing with an error, while a failed lookup costs only that
  // package, which is left out of the results with a warning.
  Status List(const Context& ctx, const std::string& image, const std::string& platform,
              const std::vector<std::string>& statuses) {
    Result<std::vector<APKPackage>> packages =
        sbomFetcher ? sbomFetcher(ctx, image, platform) : fetchSBOMPackages(ctx, image, platform);
    if (!packages.ok()) return Wrap(packages.error(), "failed to fetch SBOM");
    if (packages->empty()) {
      in->Print("No APK packages found in the image SBOM.\n");
      return OkStatus();
    }
    // names, slots and packages run in parallel: slot i is read as the answer for package i, so
    // packages must not be reordered or filtered until the loop below has joined them.
    std::vector<std::string> names;
    for (const APKPackage& p : *packages) names.push_back(p.Name);
    std::vector<::zolva::images::AdvisoryLookup> slots =
        ::zolva::images::LookupAPKAdvisories(ctx, *in->Clients, names, kLookupLimit);
    std::vector<PackageAdvisory> results;
    for (size_t i = 0; i < slots.size(); ++i) {
      const APKPackage& pkg = (*packages)[i];
      Error err = slots[i].Err;
      // An unfinished slot is treated as a failure, so it is not mistaken for a package without
      // advisories; the context's error explains it if there is one, otherwise a general message
      // does.
      if (!slots[i].Done) err = ctx.Err() ? ctx.Err() : NewError("not looked up");
      if (err) {
        in->Infof("Warning: failed to fetch advisories for {}: {}\n", clean(pkg.Name), clean(err.Message()));
        continue;
      }
      std::vector<facade::Advisory> kept =
          statuses.empty() ? std::move(slots[i].Advisories) : filterAdvisoriesByStatus(slots[i].Advisories, statuses);
      results.push_back({pkg, std::move(kept)});
    }
    // Gives a list from sbomFetcher the same name order, as it need not arrive sorted; being
    // stable, it leaves packages that share a name in the order they came.
    std::stable_sort(results.begin(), results.end(),
                     [](const PackageAdvisory& a, const PackageAdvisory& b) { return a.Package.Name < b.Package.Name; });
    return printAdvisories(results);
  }

 private:
  Status printAdvisories(const std::vector<PackageAdvisory>& results) {
    // Both counts are taken after filtering. Packages holding 2, 0 and 3 advisories give
    // withAdvisories 2 and total 5, and the summary reads 3 packages scanned, 2 packages with 5
    // total advisories.
    size_t withAdvisories = 0, total = 0;
    for (const PackageAdvisory& p : results) {
      if (!p.Advisories.empty()) ++withAdvisories;
      total += p.Advisories.size();
    }
    const std::string& format = in->OutputFormat;
    if (format == "id") {
      std::string text;
      for (const PackageAdvisory& p : results)
        for (const facade::Advisory& a : p.Advisories) text += clean(a.AdvisoryID) + "\n";
      // The text is passed as an argument, so braces inside an ID are not taken as format fields.
      in->Printf("{}", style::KeepLines(text));
      return OkStatus();
    }
    if (format == "json") {
      JSONValue list = JSONValue::Array();
      for (const PackageAdvisory& p : results) list.push_back(packageAdvisoryJSON(p));
      return in->PrintJSON(list);
    }
    bool wide = format == "wide";
    if (!wide && !format.empty() && format != "table") return Errorf("format option {} is not implemented", gotext::Quote(format));
    // Comes after the id and json branches, so this sentence never mixes into output meant for a
    // script.
    if (total == 0) {
      in->Print("No advisories found for packages in this image.\n");
      return OkStatus();
    }
    // The row cells below are pushed in this same order, wide adding PURL third and Type last, so
    // a change here needs the matching change there.
    std::vector<std::string> headers = wide ? std::vector<std::string>{"Package", "Version", "PURL", "Advisory",
                                                                       "Aliases", "Status", "Type"}
                                            : std::vector<std::string>{"Package", "Version", "Advisory", "Aliases",
                                                                       "Status"};
    auto t = table::CreateStandardTable(headers, in->Out);
    for (const PackageAdvisory& p : results) {
      for (const facade::Advisory& a : p.Advisories) {
        std::string aliases = a.Aliases.empty() ? "-" : gotext::Join(a.Aliases, ", ");
        std::vector<std::string> row = {clean(p.Package.Name), clean(p.Package.Version)};
        if (wide) row.push_back(clean(p.Package.PURL));
        row.push_back(clean(a.AdvisoryID));
        row.push_back(clean(aliases));
        row.push_back(clean(getAdvisoryStatus(a)));
        if (wide) row.push_back(clean(a.ArtifactType));
        t->Append(std::move(row));
      }
    }
    t->Render();
    in->Printf("\nSummary: {} packages scanned, {} packages with {} total advisories\n", results.size(),
               withAdvisories, total);
    return OkStatus();
  }
};

// The hooks hold s and o by shared_ptr, since both must live on after this function returns, for
// as long as the command can run.
std::unique_ptr<cli::Command> AdvisoriesList() {
  auto s = std::make_shared<advisoriesImpl>();
  auto o = std::make_shared<options::ListAdvisoriesOptions>();
  auto cmd = std::make_unique<cli::Command>(
      reserved::List.Use({"{IMAGE_REF} [--platform=PLATFORM] [--status=STATUS,...]"}),
      "List security advisories for packages in an image.");
  output::RefuseOtherFormats(*cmd, {"id", "json", "table", "wide"});
  cmd->aliases = {"ls"};
  cmd->disable_flags_in_use_line = true;
  cmd->long_help =
      "List security advisories for APK packages in a container image.\n\n"
      "This command fetches the SBOM attestation from the image registry,\n"
      "extracts the list of APK packages, and queries the Zolvane advisory\n"
      "database for each package.\n\n"
      "The image reference can be any valid OCI image reference that has\n"
      "SBOM attestations attached.";
  cmd->example =
      "  # List advisories for an image\n"
      "  zolva images advisories list cgr.dev/zolvane/nginx:latest\n\n"
      "  # List advisories for a specific platform\n"
      "  zolva images advisories list cgr.dev/zolvane/nginx:latest --platform=linux/arm64\n\n"
      "  # Only advisories still detected\n"
      "  zolva images advisories list cgr.dev/zolvane/nginx:latest --status=detected\n\n"
      "  # Several states, comma-separated or repeated\n"
      "  zolva images advisories list cgr.dev/zolvane/nginx:latest --status=detected,pending-upstream\n"
      "  zolva images advisories list cgr.dev/zolvane/nginx:latest --status=detected --status=pending-upstream\n\n"
      "  # Output as JSON\n"
      "  zolva images advisories list cgr.dev/zolvane/nginx:latest -o json";
  // run reads args[0] without checking the count, relying on this rule.
  cmd->args = argrules::ExactArgs(1);
  // run depends on this step: it creates the Interactive that List dereferences.
  cmd->pre_run = [s](cli::Command& c, const cli::Args&) -> Status {
    s->in = std::make_unique<Interactive>(
        NewImplWithClientsOrDie(c.GetContext(), c.InOrStdin(), c.OutOrStdout(), c.ErrOrStderr()));
    return OkStatus();
  };
  cmd->run = [s, o](cli::Command& c, const cli::Args& args) -> Status {
    spinnerctx::StopFunc stop = spinnerctx::StartWithDelay(c.GetContext(), spinnerctx::kDefaultDelay);
    // The result is held in listed so that stop() runs on success and failure alike before the
    // command returns.
    Status listed = s->List(c.GetContext(), args[0], o->Platform, o->Statuses);
    stop();
    return listed;
  };
  o->AddFlags(*cmd);
  return cmd;
}

}  // namespace

std::unique_ptr<cli::Command> Advisories() {
  auto cmd = GroupNode(reserved::Advisories, "Security advisory commands for images.");
  cmd->AddCommand(AdvisoriesList());
  return cmd;
}

}  // namespace zolva::commands::images
