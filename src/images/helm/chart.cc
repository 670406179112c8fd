/*
 * Turns a chart argument into a reference and reads the images that chart pins, from one of two
 * places. ResolveChartRef settles the tag. ReadChartLock then takes the attached statements from a
 * StatementSource and keeps the first that parses as a chart-lock, while ReadChartImages fetches
 * the OCI config and parses its images annotation. ErrNoHelmImagesAnnotation is the shared answer
 * for an absent, empty or image-less annotation, so callers can tell that case from a parse
 * failure.
 */
#include "images/helm/chart.h"

#include <algorithm>
#include <set>

#include "base/gopath.h"
#include "base/gotext.h"
#include "base/semver.h"
#include "base/yaml.h"
#include "base/json_bounded.h"
#include "base/sanitize.h"
#include "oci/reference.h"
#include "sigstore/attestations/oci_registry.h"
#include "sigstore/attestations/reader.h"
#include "sigstore/verify.h"

namespace zolva::helm {

namespace {

// The template arrives at run time, so fmt::runtime skips the compile-time format check; a
// caller's text must hold no placeholder besides the {} that takes the annotation name.
std::string annotationError(std::string_view what) { return fmt::format(fmt::runtime(std::string(what)), kHelmImagesAnnotation); }

// The last element of a slash-separated path, trailing slashes ignored.
std::string lastElement(const std::string& path) {
  // Cleaning first is what drops trailing slashes: "org/app/" becomes "org/app" and yields "app".
  // An empty path cleans to ".", which the caller treats as no name.
  std::string cleaned = gopath::Clean(path);
  if (cleaned == "/" || cleaned == ".") return cleaned;
  size_t slash = cleaned.rfind('/');
  return slash == std::string::npos ? cleaned : cleaned.substr(slash + 1);
}

}  // namespace

const Error& ErrNoHelmImagesAnnotation() {
  // The function-local static is built once, on first use, so callers compare against the same
  // value.
  static const Error err = NewError(annotationError("chart has no {} annotation"));
  return err;
}

std::optional<std::string> HighestReleaseTag(const std::vector<std::string>& tags) {
  std::optional<std::string> best;
  semver::Version bestVersion;
  for (const std::string& tag : tags) {
    Result<semver::Version> v = semver::ParseLenient(tag);
    // Tags that do not parse are passed over like prereleases, so one odd tag does not fail the
    // whole choice.
    if (!v.ok() || !v->prerelease.empty()) continue;
    // bestVersion means nothing until best is set, hence the test on best first. Of 1.9.0, 1.10.0
    // and 1.2.0 the result is 1.10.0, compared by number and not as text; the strict comparison
    // keeps the earlier of two equal tags.
    if (!best || semver::Compare(*v, bestVersion) > 0) {
      best = tag;
      bestVersion = *v;
    }
  }
  return best;
}

Result<std::string> ResolveChartRef(std::string_view arg, const oci::remote::Options& options) {
  Result<oci::Repository> repo = oci::NewRepository(arg);
  // An argument that parses as a plain repository needs a tag from the registry. Anything else
  // must parse as a full reference and is returned as written.
  if (repo.ok()) {
    Result<std::vector<std::string>> tags = oci::remote::List(*repo, options);
    if (!tags.ok()) return Wrapf(tags.error(), "listing tags for {}", repo->Name());
    std::optional<std::string> tag = HighestReleaseTag(*tags);
    if (!tag) return Errorf("no semver-compatible tags found for {}; pass an explicit tag", repo->Name());
    return repo->Name() + ":" + *tag;
  }
  Result<oci::Reference> ref = oci::ParseReference(arg);
  if (!ref.ok()) return Wrap(ref.error(), "invalid chart reference");
  return std::string(arg);
}

StatementSource SignedStatements(const oci::remote::Options& options) {
  // options is captured by copy because the source runs after this function has returned; the
  // reader and the registry client are built anew at each call.
  return [options](const Context& ctx, const std::string& chartRef) -> Result<std::vector<std::string>> {
    attestations::Reader reader(sigstore::SharedVerifier());
    std::unique_ptr<attestations::Registry> registry = attestations::NewOCIRegistry(options);
    return reader.Statements(ctx, chartRef, *registry);
  };
}

Result<Lock> LockFromStatements(const std::vector<std::string>& statements) {
  if (statements.empty()) return ErrChartLockNotFound();
  Error last;
  for (const std::string& st : statements) {
    Result<Lock> lock = ParseChartLockAttestationFromPayload(st);
    if (lock.ok()) return lock;
    // One unrelated or malformed statement does not end the search. When none parses, the caller
    // sees the error of the last one tried.
    last = lock.error();
  }
  return Wrap(last, "parsing chart-lock attestation");
}

Result<Lock> ReadChartLock(const Context& ctx, const std::string& chartRef, const StatementSource& statements) {
  Result<std::vector<std::string>> got = statements(ctx, chartRef);
  if (!got.ok()) return Wrap(got.error(), "getting attestations");
  return LockFromStatements(*got);
}

Result<std::vector<ChartImage>> ReadChartImages(const std::string& chartRef, const oci::remote::Options& options) {
  Result<oci::Reference> ref = oci::ParseReference(chartRef);
  if (!ref.ok()) return Wrap(ref.error(), "fetching chart manifest");
  Result<oci::remote::FetchedManifest> fetched = oci::remote::Get(*ref, options);
  if (!fetched.ok()) return Wrap(fetched.error(), "fetching chart manifest");
  Result<oci::ImagePtr> image = oci::remote::ImageFromFetched(*fetched, options);
  if (!image.ok()) return Wrap(image.error(), "resolving chart image");
  Result<std::string> config = (*image)->RawConfigFile();
  if (!config.ok()) return Wrap(config.error(), "reading chart config");
  // Bad JSON comes back as a discarded value instead of an error Result, so it has to be tested
  // before a member is looked up.
  nlohmann::json doc = boundedjson::ParseOrDiscarded(*config);
  if (doc.is_discarded() || !doc.is_object()) return Errorf("parsing chart config JSON: not a JSON object");
  std::string value;
  // Null annotations count as absent; a value of another type is a parse error and not a missing
  // annotation.
  if (auto annotations = doc.find("annotations"); annotations != doc.end() && !annotations->is_null()) {
    if (!annotations->is_object()) return Errorf("parsing chart config JSON: annotations: expected an object");
    auto entry = annotations->find(std::string(kHelmImagesAnnotation));
    if (entry != annotations->end()) {
      if (!entry->is_string()) return Errorf("parsing chart config JSON: annotations: expected strings");
      value = entry->get<std::string>();
    }
  }
  if (value.empty()) return ErrNoHelmImagesAnnotation();
  return ParseHelmImagesAnnotation(value);
}

Result<std::vector<ChartImage>> ParseHelmImagesAnnotation(std::string_view text) {
  Result<yaml::Node> doc = yaml::ParseDocument(text);
  // An empty document leaves seq null and an explicit null scalar is let through below; both give
  // no entries and end in ErrNoHelmImagesAnnotation.
  const yaml::Node* seq = doc.ok() && !doc->Content.empty() ? &doc->Content.front() : nullptr;
  if (!doc.ok()) return Wrap(doc.error(), annotationError("parsing {} YAML"));
  if (seq && !seq->IsSequence() && !(seq->IsScalar() && seq->Tag == "!!null")) {
    return Errorf("{}: expected a sequence of entries", annotationError("parsing {} YAML"));
  }
  std::vector<ChartImage> out;
  std::set<ChartImage> seen;
  // The conditional makes a temporary copy of the entries, which the loop keeps alive until it
  // ends.
  for (const yaml::Node& entry : seq && seq->IsSequence() ? seq->Content : std::vector<yaml::Node>{}) {
    if (!entry.IsMapping()) return Errorf("{}: expected a mapping per entry", annotationError("parsing {} YAML"));
    std::string name, image;
    Status read = yaml::ReadScalar(entry, "name", &name);
    if (read.ok()) read = yaml::ReadScalar(entry, "image", &image);
    if (!read.ok()) return Wrap(read.error(), annotationError("parsing {} YAML"));
    if (image.empty()) continue;
    const oci::ReferenceParts parts = oci::SplitReference(image);
    // An entry without a name takes it from its image: "reg.example/org/app:1.2" gives "app".
    if (name.empty()) name = lastElement(std::string(parts.name));
    if (name == "." || name == "/") continue;
    ChartImage img{style::SanitizeStripNewlines(name), style::SanitizeStripNewlines(parts.tag),
                   style::SanitizeStripNewlines(parts.digest)};
    // Repeats are judged on the sanitized values, so entries that differ just in stripped
    // characters count once. insert copies img, leaving it whole for the move below.
    if (!seen.insert(img).second) continue;
    out.push_back(std::move(img));
  }
  if (out.empty()) return ErrNoHelmImagesAnnotation();
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<ChartImage> ChartLockImages(const Lock& lock, std::string_view requirement) {
  std::vector<ChartImage> out;
  if (!lock.Images) return out;
  ImageYield keep = [&](const ChartImage& img) {
    out.push_back(img);
    return true;
  };
  // Any requirement other than these two, not just "", selects the whole set.
  if (requirement == "optional") lock.Images->OptionalImages(keep);
  else if (requirement == "required") lock.Images->RequiredImages(keep);
  else lock.Images->Images(keep);
  return out;
}

Result<std::string> PrefixFromChartRef(std::string_view chartRef) {
  if (chartRef.empty()) return Errorf("chart-lock is missing its chart reference");
  Result<oci::Reference> ref = oci::ParseReference(chartRef);
  if (!ref.ok()) return Wrapf(ref.error(), "invalid chart reference {} in chart-lock", gotext::Quote(chartRef));
  // Keeps the host and the first path element: "reg.example/org/charts/app:1" gives
  // "reg.example/org", a prefix that ChartImage::Reference can put before a RepoName. Without a
  // slash in the path, find gives npos and substr keeps all of it.
  const std::string& path = ref->Context().path;
  return ref->Context().registry.host + "/" + path.substr(0, path.find('/'));
}

}  // namespace zolva::helm
