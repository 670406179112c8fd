// A wheel counts as built by Zolvane when signature material beside it, or
// the provenance bundle the libraries registry keeps for it, verifies for
// the Python builder over the wheel's SHA-256.
#include "libraries/verify/wheel.h"

#include <any>

#include "base/file_hash.h"
#include "base/gotext.h"
#include "libraries/verify/analyzer.h"
#include "libraries/verify/settings.h"
#include "libraries/verify/zip_members.h"

namespace zolva::analyzer {

namespace {

// Cuts the query or fragment before looking for the last slash, since either may hold slashes of
// its own. This happens just for text with "://": in a local file name "#" and "?" are ordinary
// characters and stay.
std::string lastSegment(std::string_view s) {
  const size_t q = s.find_first_of("?#");
  if (q != std::string_view::npos && s.find("://") != std::string_view::npos) s = s.substr(0, q);
  const size_t slash = s.find_last_of('/');
  return std::string(slash == std::string_view::npos ? s : s.substr(slash + 1));
}

bool isMetadataMember(std::string_view name) {
  return name.find(".dist-info/") != std::string_view::npos && gotext::HasSuffix(name, "/METADATA");
}

bool isEmbeddedSBOM(std::string_view name) {
  return gotext::HasSuffix(name, ".dist-info/sboms/sbom.spdx.json") && std::count(name.begin(), name.end(), '/') == 2;
}

// Null both for a missing key and for a value of another type, because the pointer form of
// any_cast does not throw. The pointer reaches into r.Details, so it must not outlive that result
// or a change to the entry.
template <class T>
const T* detail(const sigstore::Result& r, const char* key) {
  auto it = r.Details.find(key);
  return it == r.Details.end() ? nullptr : std::any_cast<T>(&it->second);
}

}  // namespace

bool isValidWheelFilename(std::string_view base) {
  if (!gotext::HasSuffix(base, ".whl")) return false;
  // The five parts are name, version, Python tag, ABI tag and platform tag, as in
  // "foo-1.0-py3-none-any.whl"; an optional build tag after the version makes six.
  return gotext::Split(base.substr(0, base.size() - 4), "-").size() >= 5;
}

std::pair<std::string, std::string> extractPythonPackageInfo(std::string_view path_or_url) {
  const std::string base = lastSegment(path_or_url);
  if (!isValidWheelFilename(base)) return {};
  std::vector<std::string> parts = gotext::Split(std::string_view(base).substr(0, base.size() - 4), "-");
  std::string name = parts[0];
  std::replace(name.begin(), name.end(), '_', '-');
  std::string version = parts[1];
  // A third part that starts with neither "cp" nor "py" is joined to the version:
  // "foo_bar-1.0-2-py3-none-any.whl" gives "foo-bar" and "1.0-2". Reading parts[2] needs no check
  // here, as the name was found to have at least five parts.
  if (!gotext::HasPrefix(parts[2], "cp") && !gotext::HasPrefix(parts[2], "py")) version += "-" + parts[2];
  return {name, version};
}

zolva::Result<std::pair<std::string, std::string>> parseMetadataFile(std::string_view text) {
  std::string name, version;
  size_t start = 0;
  // Stops as soon as both values are known, so a long description after the headers is not
  // scanned. The last line needs no newline: its end is then the text's end, and start moves past
  // it.
  while (start < text.size() && (name.empty() || version.empty())) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(start, end - start);
    if (line.size() > 64 * 1024) return NewError("error reading METADATA: bufio.Scanner: token too long");
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The empty line ends the headers. Text below it is free description, where a line beginning
    // "Name: " must not count. The carriage return is removed first so that CRLF files end their
    // headers here too.
    if (line.empty()) break;
    if (gotext::HasPrefix(line, "Name: ")) name = gotext::TrimSpace(line.substr(6));
    if (gotext::HasPrefix(line, "Version: ")) version = gotext::TrimSpace(line.substr(9));
    start = end + 1;
  }
  if (name.empty() || version.empty()) return NewError("missing Name or Version in METADATA");
  return std::make_pair(name, version);
}

zolva::Result<std::pair<std::string, std::string>> extractPythonPackageInfoFromWheel(const std::string& path) {
  bool found = false;
  // The callback answers with the byte limit for a member, or 0 to pass it over. The found flag
  // makes later matches count as unwanted, so front() below is the first METADATA member in the
  // archive's order.
  auto members = zipmembers::Read(path, [&found](std::string_view name) -> int64_t {
    if (found || !isMetadataMember(name)) return 0;
    found = true;
    return 16LL << 20;
  });
  if (!members.ok()) return Wrap(members.error(), "failed to open wheel file");
  if (members->empty()) return NewError("no METADATA file found in wheel");
  const zipmembers::Member& m = members->front();
  if (m.error) return Wrap(m.error, "failed to open METADATA file");
  return parseMetadataFile(m.data);
}

zolva::Result<std::string> extractEmbeddedWheelSBOM(const std::string& path) {
  bool found = false;
  auto members = zipmembers::Read(path, [&found](std::string_view name) -> int64_t {
    if (found || !isEmbeddedSBOM(name)) return 0;
    found = true;
    return kEmbeddedSBOMLimit;
  });
  if (!members.ok()) return members.error();
  // A wheel without an SBOM is normal and gives an empty string, not an error, so the caller can
  // tell it from an SBOM that could not be read.
  if (members->empty()) return std::string();
  const zipmembers::Member& m = members->front();
  if (m.error) return m.error;
  // An SBOM above 128 MiB (134217728 bytes) is refused whole, since a cut-off JSON document would
  // be of no use.
  if (m.over) return Errorf("embedded SBOM exceeds the {}-byte limit", kEmbeddedSBOMLimit);
  return m.data;
}

// Starts from "no verification" and raises the result to 100 when verifyPythonSignature reports a
// verified result without an error. Otherwise the coverage is left alone, and the rest of the
// method just tries to name the package for the report.
Analysis Analyzer::analyzePythonWheel(const Context& ctx, const std::string& path) {
  if (verbose_) printf("Analyzing Python wheel: {}\n", path);
  Result result;
  result.Details = "No verification detected in Python wheel";
  WheelVerification got = verifyPythonSignature(ctx, path);
  if (got.err) {
    // The error is noted for the whole run as well as in this wheel's result; the method still
    // goes on, so a failed check yields a finding with coordinates where they can be found.
    recordRunErr(got.err);
    // A registry that could not be asked leaves the wheel unchecked.
    result.Indeterminate = ecosystems::IsOutage(got.err);
    result.VerificationErrors.push_back(categorizeVerificationError(got.err, path));
    if (verbose_) printf("Python signature verification error: {}\n", got.err.Message());
  }
  const std::string base = lastSegment(path);
  if (got.result && got.result->Verified && !got.err) {
    result.VerificationCoverage = 100;
    result.Details = "Fully verified by Zolvane (signature verified)";
    result.PrimaryMethod = "signature verification";
    const auto* source = detail<std::string>(*got.result, "signature_source");
    result.VerificationMethods.push_back(
        {"signature", source && *source == "remote" ? "remote" : "local", path, "Python wheel signature verified"});
    // A remote check stores name and version in the details, the pair the provenance was looked up
    // by. A local check stores neither here, so they are then worked out from the wheel.
    const auto* n = detail<std::string>(*got.result, "package_name");
    const auto* v = detail<std::string>(*got.result, "package_version");
    std::string name = n ? *n : "", version = v ? *v : "";
    if (name.empty() || version.empty()) {
      auto info = extractAndValidatePythonPackageInfo(path);
      if (!info.ok()) {
        warn(fmt::format("Could not resolve verified wheel coordinates for {}: {}\n", gotext::Quote(base),
                         info.error().Message()));
        // Missing coordinates do not undo the verification: the wheel keeps its 100, but no
        // attestations are downloaded, because they are looked up by name and version.
        return {std::move(result), {}};
      }
      std::tie(name, version) = *info;
    }
    result.Coordinates = name + "==" + version;
    const auto* url = detail<std::string>(*got.result, "bundle_url");
    result.DownloadedAttestations = downloadPythonAttestations(ctx, path, name, version, got.bundle, url ? *url : "");
    return {std::move(result), {}};
  }
  // These coordinates are a label on an unverified wheel, so the cheap sources come first: file
  // name, then original URL, and the archive is opened last. extractAndValidatePythonPackageInfo,
  // whose answer picks the provenance to fetch, asks METADATA first instead. Each later source
  // fills just the fields still empty.
  auto [name, version] = extractPythonPackageInfo(path);
  if (name.empty() || version.empty()) {
    if (auto meta = artifactMetadata(); meta && !meta->OriginalURL.empty()) {
      auto [n, v] = extractPythonPackageInfo(meta->OriginalURL);
      if (name.empty()) name = n;
      if (version.empty()) version = v;
    }
  }
  if (name.empty() || version.empty()) {
    auto info = extractPythonPackageInfoFromWheel(path);
    if (!info.ok()) {
      if (verbose_) printf("Failed to extract from wheel METADATA: {}\n", info.error().Message());
    } else {
      if (name.empty()) name = info->first;
      if (version.empty()) version = info->second;
    }
  }
  if (!name.empty() && !version.empty()) {
    result.Details += fmt::format("\nPython package: {}=={}", name, version);
    result.Coordinates = name + "==" + version;
  }
  return {std::move(result), {}};
}

// Tries signature files beside the wheel first and returns at once when they verify, with no
// bundle text. A local check that fails or finds nothing is not final and its error is not passed
// on; the remote outcome is then the answer.
Analyzer::WheelVerification Analyzer::verifyPythonSignature(const Context& ctx, const std::string& path) {
  if (verbose_) printf("Checking for local Python signature files: {}\n", path);
  if (fileVerifier_) {
    sigstore::Outcome local = fileVerifier_->VerifyArtifactSignature(ctx, path);
    if (!local.error && local.result && local.result->Verified) {
      if (verbose_) printf("Local Python signature verification successful\n");
      return {local.result, "", {}};
    }
  }
  if (!ecosystemsClient_) {
    return {std::nullopt, "", NewAuthenticationError("authentication required for remote signature verification")};
  }
  if (verbose_) printf("Attempting remote Python signature verification: {}\n", path);
  auto info = extractAndValidatePythonPackageInfo(path);
  if (!info.ok()) return {std::nullopt, "", info.error()};
  WheelVerification got = fetchAndVerifyPythonProvenance(ctx, path, info->first, info->second);
  if (got.result && got.result->Verified) {
    // Stored so that analyzePythonWheel reports the same pair the provenance was fetched for,
    // without opening the wheel again.
    got.result->Details["package_name"] = info->first;
    got.result->Details["package_version"] = info->second;
  }
  return got;
}

zolva::Result<std::pair<std::string, std::string>> Analyzer::extractAndValidatePythonPackageInfo(const std::string& path) {
  const std::string base = lastSegment(path);
  const bool valid = isValidWheelFilename(base);
  if (!valid && verbose_) printf("Wheel filename {} doesn't follow PEP 427 convention, likely renamed\n", gotext::Quote(base));
  std::string name, version, source;
  // Fills gaps and never overwrites, so the order of the calls below is the order of trust:
  // METADATA, file name, original URL. Once both fields are set, further calls do nothing. The
  // source named in the log is the first one that gave both values.
  auto take = [&](const std::string& n, const std::string& v, const std::string& from, const char* line) {
    if (!name.empty() && !version.empty()) return;
    if (name.empty()) name = n;
    if (version.empty()) version = v;
    if (!n.empty() && !v.empty()) {
      if (source.empty()) source = from;
      // The format text comes in as a parameter, so fmt cannot check it at compile time; a line
      // passed to take may use no more than the two placeholders filled here.
      if (verbose_) printf(fmt::runtime(line), n, v);
    }
  };
  if (auto meta = extractPythonPackageInfoFromWheel(path); meta.ok()) {
    take(meta->first, meta->second, "internal METADATA", "Successfully extracted package info from wheel METADATA: {}=={}\n");
  }
  // A renamed wheel's file name says nothing reliable about the package, so it is skipped and
  // METADATA or the original URL has to supply the pair.
  if (valid) {
    auto [n, v] = extractPythonPackageInfo(base);
    take(n, v, "filename", "Successfully extracted package info from filename: {}=={}\n");
  }
  if (auto meta = artifactMetadata(); meta && !meta->OriginalURL.empty()) {
    auto [n, v] = extractPythonPackageInfo(meta->OriginalURL);
    take(n, v, "original URL", "Successfully extracted package info from original URL: {}=={}\n");
  }
  if (name.empty() || version.empty()) {
    return NewError("failed to extract Python package info from any source (tried: internal metadata, filename, original URL)");
  }
  if (!valid && verbose_) printf("Successfully verified renamed wheel using {}\n", source);
  return std::make_pair(name, version);
}

Analyzer::WheelVerification Analyzer::fetchAndVerifyPythonProvenance(const Context& ctx, const std::string& path,
                                                                     const std::string& name,
                                                                     const std::string& version) {
  if (!ecosystemsClient_) {
    return {std::nullopt, "", NewAuthenticationError("authentication required for remote signature verification")};
  }
  // Puts the error both into the result and beside it, so a caller sees it whichever of the two it
  // reads.
  auto failed = [](Error err) {
    sigstore::Result r = sigstore::NewResult();
    r.Error = err;
    return WheelVerification{r, "", err};
  };
  auto files = ecosystemsClient_->FetchPythonProvenanceFiles(ctx, name, version, lastSegment(path), sinks());
  if (!files.ok()) return failed(Wrap(files.error(), "failed to fetch Python provenance files"));
  if (!*files || (*files)->BundlePath.empty()) {
    return failed(Errorf("no provenance files found remotely for {}=={}", name, version));
  }
  // Hands the fetched files to the client's cleanup on every return below, early ones included.
  // The bundle path is therefore good just inside this method, which is why the bundle's text is
  // read before returning.
  struct Cleanup {
    Analyzer& a;
    std::optional<ecosystems::SignatureFiles> files;
    ~Cleanup() { a.ecosystemsClient()->CleanupSignatureFiles(files, a.sinks()); }
  } cleanup{*this, *files};
  const ecosystems::SignatureFiles& sf = **files;
  const SignerIdentity signer = DefaultVerifySettings().python;
  if (verbose_) {
    printf("Using Python provenance bundle file: {}\n", sf.BundlePath);
    printf("Using Python-specific certificate identity: {}\n", signer.identity);
  }
  sigstore::Outcome got = verifier_->VerifySignatureWithIdentity(ctx, path, sf.BundlePath, sf.BundlePath,
                                                                 signer.identity, signer.issuer);
  // Done before the outcome is looked at: signatures were found even if they then fail to verify.
  // The lock guards the artifact metadata shared through the analyzer.
  if (sf.FoundSignatures) {
    std::lock_guard<std::mutex> lock(mu_);
    if (artifactMetadata_) {
      artifactMetadata_->FoundSignatures = true;
      artifactMetadata_->SignatureSource = sf.SignatureSource;
    }
  }
  if (got.error) {
    if (verbose_) printf("Verification error details: {}\n", got.error.Message());
    return {got.result ? got.result : sigstore::NewResult(), "", got.error};
  }
  // An unverified result without an error stays free of one, so analyzePythonWheel reports the
  // wheel as unverified and records no failure.
  if (!got.result || !got.result->Verified) return {got.result, "", {}};
  got.result->Details["signature_source"] = std::string("remote");
  got.result->Details["bundle_url"] = sf.BundleURL;
  ::zolva::Result<std::string> read =
      files::ReadBounded(sf.BundlePath, files::kMaxDocumentFileBytes, files::Confinement::OwnTemporary());
  if (!read.ok()) {
    if (verbose_) printf("Could not read verified bundle for reuse: {}\n", read.error().Message());
    // The signature has verified by now, so a failed read costs just the reuse of the bundle: the
    // caller gets an empty text and the wheel stays verified.
    return {got.result, "", {}};
  }
  return {got.result, std::move(*read), {}};
}

// Saves attestations as an extra to a finished verification. Failures here become warnings and a
// shorter list, never an error, so they cannot change the wheel's result. Without an output folder
// or a client it returns an empty list silently.
std::vector<DownloadedAttestation> Analyzer::downloadPythonAttestations(const Context& ctx, const std::string& path,
                                                                        const std::string& name,
                                                                        const std::string& version,
                                                                        const std::string& bundle,
                                                                        const std::string& bundle_url) {
  std::vector<DownloadedAttestation> out;
  if (outputAttestationsDir_.empty() || !ecosystemsClient_) return out;
  const std::string base = lastSegment(path);
  if (name.empty() || version.empty()) {
    warn(fmt::format("No attestations downloaded for {}: could not resolve package name and version\n", gotext::Quote(base)));
    return out;
  }
  // The digest ties the attestations to this very wheel: the verification callback below checks
  // them against it. Without it nothing could be matched, so the download is given up.
  auto digest = files::SHA256HexOfFile(path, files::Confinement::OfNamed(path));
  if (!digest.ok()) {
    warn(fmt::format("No attestations downloaded for {}=={}: could not hash wheel: {}\n", name, version,
                     digest.error().Message()));
    return out;
  }
  ecosystems::PythonAttestationInput in;
  in.OutputDir = outputAttestationsDir_;
  if (auto sbom = extractEmbeddedWheelSBOM(path); sbom.ok()) {
    in.SBOM = *sbom;
  } else {
    // An unreadable SBOM is left out with a warning, and the other attestations are still fetched.
    warn(fmt::format("Could not read embedded SBOM from {}: {}\n", base, sbom.error().Message()));
  }
  in.SignatureBundle = bundle;
  in.SignatureBundleURL = bundle_url;
  in.ArtifactSHA256 = *digest;
  const SignerIdentity signer = DefaultVerifySettings().python;
  auto verifier = verifier_;
  const std::string hex = *digest;
  // Captures copies, so the callback depends on neither this method's locals nor the analyzer
  // object. A check that ends without an error but also without a verified result is turned into
  // an error, so OkStatus means verified.
  in.VerifyProvenance = [verifier, signer, hex](const Context& c, const std::string& bundle_path) -> Status {
    sigstore::Outcome v = verifier->VerifyAttestationWithIdentity(c, bundle_path, signer.identity, signer.issuer, hex, "sha256");
    if (v.error) return v.error;
    if (!v.result || !v.result->Verified) return NewError("PEP 740 attestation did not verify");
    return OkStatus();
  };
  ecosystems::Published got = ecosystemsClient_->FetchPythonAttestations(ctx, name, version, base, in, sinks());
  if (got.error) {
    warn(fmt::format("Could not save all attestations for {}: {}\n", gotext::Quote(name + "==" + version), got.error.Message()));
    // An error may come with files already saved; those are still listed, and the method gives up
    // here just when there are none.
    if (got.files.empty()) return out;
  }
  for (const ecosystems::DownloadedFile& f : got.files) {
    out.push_back({f.Kind, f.Path, f.URL, f.Trusted});
    if (verbose_) printf("Downloaded {} to {} (trusted={})\n", f.Kind, f.Path, f.Trusted ? "true" : "false");
  }
  if (out.empty() && !got.error) warn(fmt::format("No attestations saved for {}=={}: none are published\n", name, version));
  return out;
}

}  // namespace zolva::analyzer
