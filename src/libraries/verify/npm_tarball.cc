// An npm tarball counts as built by Zolvane when the registry's SLSA
// provenance for its name and version, signed by the npm builder, names the
// tarball's own SHA-512.
#include <filesystem>

#include "base/files.h"
#include "base/gotext.h"
#include "libraries/verify/analyzer.h"
#include "libraries/verify/npm_identity.h"
#include "libraries/verify/settings.h"

namespace zolva::analyzer {

// Failures are put into the result's VerificationErrors, not into the error of the Analysis, so a
// tarball that cannot be read or verified still yields a result with its reason.
Analysis Analyzer::analyzeNpmTarball(const Context& ctx, const std::string& path) {
  if (verbose_) printf("Analyzing npm package: {}\n", path);
  Result result;
  result.Details = "No verification detected in npm package";
  auto info = ExtractNpmPackageInfo(path);
  if (!info.ok()) {
    // Without a name and version there is nothing to ask the registry for, so the analysis ends
    // before any fetch.
    result.VerificationErrors.push_back(categorizeVerificationError(info.error(), path));
    if (verbose_) printf("Failed to extract npm package info: {}\n", info.error().Message());
    return {std::move(result), {}};
  }
  const bool known = !info->Name.empty() && !info->Version.empty();
  if (known) result.Coordinates = info->Coordinates();
  NpmVerification got = verifyNpmAttestationWithInfo(ctx, path, *info);
  if (got.err) {
    // The error is recorded for the run as well as for this tarball. The code below still looks at
    // got.result, since the verifier's error can come with a result.
    recordRunErr(got.err);
    // A registry that could not be asked leaves the tarball unchecked.
    result.Indeterminate = ecosystems::IsOutage(got.err);
    result.VerificationErrors.push_back(categorizeVerificationError(got.err, path));
    if (verbose_) printf("npm attestation verification error: {}\n", got.err.Message());
  }
  if (got.result && got.result->Verified) {
    result.VerificationCoverage = 100;
    result.Details = "Fully verified by Zolvane (attestation verified)";
    result.PrimaryMethod = "attestation verification";
    result.VerificationMethods.push_back({"attestation", "remote", path, "npm package attestation verified"});
    // The bundle travels as text in got.bundle because its file was already cleaned up when
    // verifyNpmAttestationWithInfo returned.
    result.DownloadedAttestations = downloadNpmAttestations(ctx, *info, got.bundle);
  } else if (known) {
    result.Details += "\nnpm package: " + info->Coordinates();
  }
  return {std::move(result), {}};
}

// Returns the verifier's result, the bundle text and an error. The text is filled only for a
// verified tarball, and only when an output folder is set. The provenance is fetched before the
// tarball is hashed, so a package without any costs no hashing.
Analyzer::NpmVerification Analyzer::verifyNpmAttestationWithInfo(const Context& ctx, const std::string& path,
                                                                 const NpmPackageInfo& info) {
  if (!ecosystemsClient_) return {std::nullopt, "", NewAuthenticationError("authentication required for remote attestation verification")};
  if (verbose_) printf("Attempting remote npm attestation verification: {}\n", path);
  const std::string name = info.FullName();
  if (name.empty()) return {std::nullopt, "", NewError("unable to determine package name from tarball")};
  if (verbose_) printf("Fetching remote provenance for {}@{}\n", name, info.Version);
  // The largest answer is reserved before the fetch, as its size is not known yet. A refused
  // reservation ends the check before any request is made.
  auto hold = answerBudget_->Reserve(ctx, kAttestationAnswerBytes);
  if (!hold.ok()) return {std::nullopt, "", hold.error()};
  auto files = ecosystemsClient_->FetchNpmProvenanceFiles(ctx, name, info.Version, sinks());
  // The answer is on disk now; the verifier reads it back whole, so its
  // bytes stay charged until this check ends.
  std::error_code sizeErr;
  const uintmax_t onDisk = files.ok() && *files && !(*files)->BundlePath.empty()
                               ? std::filesystem::file_size((*files)->BundlePath, sizeErr)
                               : 0;
  // When the size cannot be read, the full reservation stands, because file_size then gives the
  // largest unsigned value, which would turn into -1 here. A failed fetch has nothing on disk and
  // keeps 0, which is why its error is looked at only afterwards.
  hold->Keep(sizeErr ? kAttestationAnswerBytes : static_cast<int64_t>(onDisk));
  if (!files.ok()) return {std::nullopt, "", Wrap(files.error(), "fetch npm provenance files")};
  // The destructor removes the fetched files on each return below, including the one for a missing
  // bundle. It holds its own copy of the file list, as the code below goes on using files.
  struct Cleanup {
    Analyzer& a;
    std::optional<ecosystems::SignatureFiles> files;
    ~Cleanup() { a.ecosystemsClient()->CleanupSignatureFiles(files, a.sinks()); }
  } cleanup{*this, *files};
  if (!*files || (*files)->BundlePath.empty()) {
    return {std::nullopt, "", Errorf("no provenance files found remotely for {}@{}", name, info.Version)};
  }
  // The digest is taken from the tarball's own bytes, so provenance for the same name and version
  // does not verify a file with other contents.
  auto digest = computeFileSha512(path);
  if (!digest.ok()) return {std::nullopt, "", Wrap(digest.error(), "compute artifact hash")};
  const SignerIdentity signer = DefaultVerifySettings().npm;
  if (verbose_) {
    printf("Using npm provenance bundle: {}\n", (*files)->BundlePath);
    printf("Using npm certificate identity: {}\n", signer.identity);
    printf("Artifact sha512: {}\n", *digest);
  }
  sigstore::Outcome got =
      verifier_->VerifyAttestationWithIdentity(ctx, (*files)->BundlePath, signer.identity, signer.issuer, *digest, "sha512");
  // Noted before the verdict is looked at, so a signature that was found but failed to verify
  // still shows in the metadata. That object is shared, hence the lock; the source is copied first
  // to keep the locked part short.
  if ((*files)->FoundSignatures) {
    const std::string source = (*files)->SignatureSource;
    std::lock_guard<std::mutex> lock(mu_);
    if (artifactMetadata_) {
      artifactMetadata_->FoundSignatures = true;
      artifactMetadata_->SignatureSource = source;
    }
  }
  if (got.error) {
    if (verbose_) printf("Attestation verification error: {}\n", got.error.Message());
    return {got.result, "", got.error};
  }
  // The return value is built before cleanup runs, so the bundle file still exists while it is
  // read.
  if (got.result && got.result->Verified) return {got.result, readVerifiedNpmBundle((*files)->BundlePath, info), {}};
  return {got.result, "", {}};
}

// An empty text means there is nothing to save. With no output folder the file is not even opened,
// and a failed read only warns, because the package is verified already and a missing copy must
// not change that.
std::string Analyzer::readVerifiedNpmBundle(const std::string& bundle_path, const NpmPackageInfo& info) {
  if (outputAttestationsDir_.empty()) return "";
  ::zolva::Result<std::string> read =
      files::ReadBounded(bundle_path, files::kMaxDocumentFileBytes, files::Confinement::OwnTemporary());
  if (!read.ok()) {
    warn(fmt::format("No attestations downloaded for {}: could not read verified bundle: {}\n",
                     gotext::Quote(info.Coordinates()), std::strerror(files::ErrnoOf(read.error()))));
    return "";
  }
  std::string text = std::move(*read);
  if (text.empty()) warn(fmt::format("No attestations downloaded for {}: verified bundle is empty\n", gotext::Quote(info.Coordinates())));
  return text;
}

std::vector<DownloadedAttestation> Analyzer::downloadNpmAttestations(const Context& ctx, const NpmPackageInfo& info,
                                                                     const std::string& bundle) {
  std::vector<DownloadedAttestation> out;
  // These cases are quiet: an empty bundle was either not wanted or already warned about by
  // readVerifiedNpmBundle.
  if (outputAttestationsDir_.empty() || !ecosystemsClient_ || bundle.empty() || info.FullName().empty() ||
      info.Version.empty()) {
    return out;
  }
  ecosystems::Published got = ecosystemsClient_->FetchNpmAttestations(ctx, info.FullName(), info.Version,
                                                                      outputAttestationsDir_, bundle, sinks());
  if (got.error) {
    // A partial save is kept. If one of two files was written before the error, the warning is
    // given and that one file is still listed.
    warn(fmt::format("Could not save all attestations for {}: {}\n", gotext::Quote(info.Coordinates()), got.error.Message()));
    if (got.files.empty()) return out;
  }
  for (const ecosystems::DownloadedFile& f : got.files) {
    out.push_back({f.Kind, f.Path, f.URL, f.Trusted});
    if (verbose_) printf("Downloaded {} attestation to {} (trusted={})\n", f.Kind, f.Path, f.Trusted ? "true" : "false");
  }
  // Held back when an error was reported above, so a failed save is not also described as nothing
  // published.
  if (out.empty() && !got.error) warn(fmt::format("No attestations saved for {}: none are published\n", info.Coordinates()));
  return out;
}

// For callers that still hold the bundle as a file; the file must exist until this returns.
std::vector<DownloadedAttestation> Analyzer::downloadNpmAttestationsFromBundle(const Context& ctx,
                                                                               const NpmPackageInfo& info,
                                                                               const std::string& bundle_path) {
  return downloadNpmAttestations(ctx, info, readVerifiedNpmBundle(bundle_path, info));
}

}  // namespace zolva::analyzer
