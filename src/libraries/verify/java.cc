// The Java analysis: a JAR, WAR or EAR is fully verified only by a
// signature over the file itself, beside it or kept by the libraries
// registry for its Maven coordinates; otherwise the archives nested in it
// decide, and the signature attempt's outcome is folded in.
#include <any>

#include "base/file_hash.h"
#include "base/gotext.h"
#include "libraries/verify/analyzer.h"
#include "libraries/verify/maven.h"

namespace zolva::analyzer {

namespace {

// Takes a Java archive through a signature attempt first and an inspection of its contents second.
// analyzeJavaArtifact resolves coordinates, then calls handleJavaSignatureVerification, which
// returns a result on success alone and otherwise leaves its methods and errors in the `working`
// result to be merged into what analyzeZip finds. verifyJavaSignature tries local files before
// asking the ecosystems client, and finds the archive's coordinates itself. For paths holding the
// marker below, the artifact metadata's MavenURLPath overrides coordinates read from the archive;
// the same shared metadata is updated when a remote fetch reports signatures.
constexpr std::string_view kRemotePrefix = "remote-artifact-";

// Looks for the marker anywhere in the path, so a folder name holding it counts as much as the
// file name does.
bool isRemoteDownload(const std::string& path) { return path.find(kRemotePrefix) != std::string::npos; }

std::string baseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Reads the path from its end: file name, version, artifact, and what remains is the group joined
// with dots. For "org/example/lib/1.2/lib-1.2.jar" there are five pieces, so version is "1.2",
// artifact "lib", and the loop takes pieces 0 and 1 into "org.example".
std::optional<maven::MavenCoordinates> parseMavenURLPath(const std::string& path) {
  std::vector<std::string> pieces = gotext::Split(path, "/");
  // Four pieces are the least that leave one for the group; the unsigned subtractions below rely
  // on this check.
  if (pieces.size() < 4) return std::nullopt;
  maven::MavenCoordinates c;
  c.Version = pieces[pieces.size() - 2];
  c.ArtifactID = pieces[pieces.size() - 3];
  for (size_t i = 0; i + 3 < pieces.size(); ++i) c.GroupID += (i ? "." : "") + pieces[i];
  return c;
}

// Gives the file name to ask the registry for. The name on disk of a marked download need not be
// the published one, so it is rebuilt from the coordinates: "lib" and "1.2" give "lib-1.2.jar".
// Without coordinates, or with an empty artifact or version, the name on disk is used.
std::string signatureFilenameForPath(const std::string& path, const maven::MavenCoordinates* coords) {
  if (coords && isRemoteDownload(path) && !coords->ArtifactID.empty() && !coords->Version.empty()) {
    return coords->ArtifactID + "-" + coords->Version + ".jar";
  }
  return baseName(path);
}

maven::Found Analyzer::extractMavenCoordinates(const std::string& path) {
  maven::Log log;
  if (verbose_) log = [this](const std::string& line) { printf(std::string_view(line)); };
  return maven::ExtractMavenCoordinates(path, log);
}

// Tries MavenURLPath first and the download URL second. Once MavenURLPath is set it decides alone,
// even if it cannot be parsed.
maven::Found Analyzer::extractMavenCoordinatesFromURL(const std::string& path) {
  if (!isRemoteDownload(path)) return {std::nullopt, NewError("not a remote artifact")};
  const ArtifactMetadata meta = artifactMetadata().value_or(ArtifactMetadata{});
  if (!meta.MavenURLPath.empty()) {
    auto c = parseMavenURLPath(meta.MavenURLPath);
    if (c && verbose_) printf("Extracted coordinates from URL path: {}\n", c->String());
    // A path with under four pieces yields neither coordinates nor an error here, so callers must
    // test both members before dereferencing.
    return {c, {}};
  }
  if (meta.OriginalURL.find("maven2") != std::string::npos) {
    std::vector<std::string> pieces = gotext::Split(meta.OriginalURL, "/maven2/");
    // Splitting on the marker with both its slashes leaves a second piece that starts at the
    // group. A URL holding the marker twice gives three pieces and falls through to the error.
    if (pieces.size() == 2) {
      auto c = parseMavenURLPath(pieces[1]);
      if (c && verbose_) printf("Extracted coordinates from URL: {}\n", c->String());
      return {c, {}};
    }
  }
  return {std::nullopt, NewError("could not extract coordinates from URL")};
}

// Takes the coordinates by value, so the override from the URL path stays local to this result. If
// that path does not parse, the coordinates passed in are kept.
void Analyzer::enhanceResultWithMavenCoordinates(const std::string& path, Result& result,
                                                 std::optional<maven::MavenCoordinates> coords) {
  if (!coords) return;
  const ArtifactMetadata meta = artifactMetadata().value_or(ArtifactMetadata{});
  if (!meta.MavenURLPath.empty() && isRemoteDownload(path)) {
    if (auto c = parseMavenURLPath(meta.MavenURLPath)) {
      coords = c;
      if (verbose_) printf("Using Maven coordinates from URL path for result: {}\n", c->String());
    }
  }
  result.Details += "\nMaven artifact: " + coords->String();
  result.Coordinates = coords->String();
}

// The outcome may carry an error, a result or both. Failures before VerifySignature return an
// error with no result; failures after it carry both, which lets handleJavaSignatureVerification
// record a failed method as well as an error.
sigstore::Outcome Analyzer::verifyJavaSignature(const Context& ctx, const std::string& path) {
  if (fileVerifier_) {
    if (verbose_) printf("Checking for local Java signature files: {}\n", path);
    sigstore::Outcome local = fileVerifier_->VerifyArtifactSignature(ctx, path);
    // A verified local result ends the method. Otherwise the local outcome is dropped and the
    // remote attempt, or the lack of a client, supplies the error that callers see.
    if (!local.error && local.result && local.result->Verified) {
      if (verbose_) printf("Local Java signature verification successful\n");
      return local;
    }
  }
  if (!ecosystemsClient_) return {std::nullopt, NewError("no Java signature verification methods available")};
  if (verbose_) printf("Attempting remote Java signature verification: {}\n", path);
  maven::Found found = extractMavenCoordinates(path);
  if (found.err) return {std::nullopt, Wrap(found.err, "failed to extract Maven coordinates for remote verification")};
  maven::MavenCoordinates coords = *found.coords;
  if (!coords.Complete()) {
    return {std::nullopt, Errorf("incomplete Maven coordinates for remote verification: {}", coords.String())};
  }
  const ArtifactMetadata meta = artifactMetadata().value_or(ArtifactMetadata{});
  if (!meta.MavenURLPath.empty() && isRemoteDownload(path)) {
    if (auto c = parseMavenURLPath(meta.MavenURLPath)) {
      coords = *c;
      if (verbose_) printf("Using Maven coordinates from URL path for signature verification: {}\n", coords.String());
    }
  }
  auto files = getRemoteSignatures(ctx, coords, signatureFilenameForPath(path, &coords));
  if (!files.ok()) return {std::nullopt, Wrap(files.error(), "failed to get remote signature files")};
  // Releases the fetched files on each return below, including the early ones. It must stay alive
  // until VerifySignature has run, because that call is given their paths.
  struct Cleanup {
    Analyzer& a;
    std::optional<ecosystems::SignatureFiles> files;
    ~Cleanup() { a.ecosystemsClient()->CleanupSignatureFiles(files, a.sinks()); }
  } cleanup{*this, *files};
  const auto& sf = *files;
  if (!sf || (sf->SigPath.empty() && sf->BundlePath.empty())) {
    return {std::nullopt, Errorf("no signature files found remotely for {}", coords.String())};
  }
  std::string sig, cert;
  if (!sf->BundlePath.empty()) {
    if (verbose_) printf("Using remote bundle file: {}\n", sf->BundlePath);
    // A bundle takes precedence over separate files and holds signature and certificate together,
    // so the same path is passed for both.
    sig = cert = sf->BundlePath;
  } else {
    if (sf->SigPath.empty() || sf->CertPath.empty()) return {std::nullopt, NewError("incomplete signature files retrieved remotely")};
    if (verbose_) printf("Using remote signature and certificate files\n");
    sig = sf->SigPath;
    cert = sf->CertPath;
  }
  sigstore::Outcome got = verifier_->VerifySignature(ctx, path, sig, cert);
  // A failed verification may come without a result; one is created here because the lines below
  // dereference it unconditionally.
  if (!got.result) got.result = sigstore::NewResult();
  if (sf->FoundSignatures) {
    // Recorded before the error is examined, so signatures that were found but did not verify are
    // still noted in the metadata.
    updateArtifactMetadata([&](ArtifactMetadata& m) {
      m.FoundSignatures = true;
      m.SignatureSource = sf->SignatureSource;
    });
    got.result->Details["found_signature_files"] = true;
    got.result->Details["signature_source"] = sf->SignatureSource;
  }
  if (got.error) {
    if (!got.result->Error) got.result->Error = got.error;
    std::string why;
    // The branches choose the explanatory text alone. The error stays in the outcome whichever one
    // is taken, so a recognised cause does not turn a failure into a pass.
    if (Is(got.error, sigstore::ErrArtifactDigestMismatch())) {
      why = "bundle hash does not match artifact";
    } else if (got.result->Error.Message().find("nil certificate provided") != std::string::npos) {
      why = "certificate parsing issue";
      if (verbose_) {
        printf("Warning: Certificate parsing issue: {}\n", got.error.Message());
        printf("This is a known issue with Sigstore certificates that have empty Subject fields\n");
        printf("The certificate is valid but cannot be used for verification due to format limitations\n");
      }
    } else {
      why = "unknown error: " + got.error.Message();
    }
    got.result->Details["verification_error"] = why;
  }
  return got;
}

zolva::Result<std::optional<ecosystems::SignatureFiles>> Analyzer::getRemoteSignatures(
    const Context& ctx, const maven::MavenCoordinates& coords, const std::string& file_name) {
  // verifyJavaSignature returns earlier when there is no client, so it does not reach this error.
  if (!ecosystemsClient_) return NewAuthenticationError("authentication required for remote signature verification");
  if (verbose_) printf("Fetching signature files for Maven artifact: {}\n", coords.String());
  auto got = ecosystemsClient_->FetchMavenSignatures(ctx, coords.GroupID, coords.ArtifactID, coords.Version, file_name,
                                                     sinks());
  if (!got.ok()) return Wrap(got.error(), "failed to fetch Maven signatures");
  return got;
}

// An empty return tells the caller to go on with the archive's contents; `working` then already
// holds whatever the attempt recorded. Error and result are examined separately because an outcome
// can hold both.
std::optional<Result> Analyzer::handleJavaSignatureVerification(const Context& ctx, const std::string& path,
                                                                Result& working) {
  sigstore::Outcome got = verifyJavaSignature(ctx, path);
  if (got.error) {
    recordRunErr(got.error);
    // A registry that could not be asked leaves the artifact unchecked.
    working.Indeterminate = ecosystems::IsOutage(got.error);
    // Prefers the result's own error, which can differ from the outcome's, for the categorised
    // entry.
    const Error shown = got.result && got.result->Error ? got.result->Error : got.error;
    working.VerificationErrors.push_back(categorizeVerificationError(shown, path));
    if (verbose_) {
      if (got.error.Message().find("nil certificate provided") != std::string::npos) {
        printf("Java signature verification failed due to certificate parsing error\n");
      } else {
        printf("Java signature verification error: {}\n", shown.Message());
      }
    }
  }
  if (got.result) {
    if (got.result->Verified) return createVerifiedJavaResult(path, working, *got.result);
    if (got.result->Error) {
      VerificationMethod method{"signature", "local", path, ""};
      // The handler gets the method by reference before it is moved into the list; swapping the
      // two would hand it a moved-from object.
      handleVerificationFailure(&*got.result, method);
      working.VerificationMethods.push_back(std::move(method));
    }
  }
  return std::nullopt;
}

// Works on its own copy of `working`, so methods and errors recorded earlier are carried into the
// verified result.
Result Analyzer::createVerifiedJavaResult(const std::string& path, Result working, const sigstore::Result& verified) {
  working.VerificationCoverage = 100;
  working.Details = "Fully verified by Zolvane (signature verified)";
  working.PrimaryMethod = "signature verification";
  std::string location = "local";
  if (auto it = verified.Details.find("signature_source"); it != verified.Details.end()) {
    // The pointer form of any_cast gives null on a type mismatch instead of throwing. The detail
    // must be stored as a std::string: a character pointer saying "remote" would still be reported
    // as "local".
    if (const auto* s = std::any_cast<std::string>(&it->second); s && *s == "remote") location = "remote";
  }
  working.VerificationMethods.push_back({"signature", location, path, "Java artifact signature verified"});
  maven::Found found = extractMavenCoordinates(path);
  if (!found.err && found.coords) working.Details += "\nMaven artifact: " + found.coords->String();
  return working;
}

// Problems here become warnings and an empty list, leaving the verification result as it was. With
// no output folder or no client it returns silently.
std::vector<DownloadedAttestation> Analyzer::downloadJavaAttestations(const Context& ctx, const std::string& path,
                                                                      const std::optional<maven::MavenCoordinates>& coords,
                                                                      const Error& coords_err) {
  std::vector<DownloadedAttestation> out;
  if (outputAttestationsDir_.empty() || !ecosystemsClient_) return out;
  // The error and the coordinates are both tested because the URL fallback can leave both empty.
  if (coords_err || !coords || !coords->Complete()) {
    warn(fmt::format("No attestations downloaded: could not resolve Maven coordinates for {}\n",
                     gotext::Quote(baseName(path))));
    return out;
  }
  const std::string label = fmt::format("{} ({})", coords->String(), baseName(path));
  auto digest = files::SHA256HexOfFile(path, files::Confinement::OfNamed(path));
  if (!digest.ok()) {
    warn(fmt::format("No attestations downloaded for {}: could not hash artifact: {}\n", label, digest.error().Message()));
    return out;
  }
  ecosystems::Published got = ecosystemsClient_->FetchMavenAttestations(
      ctx, coords->GroupID, coords->ArtifactID, coords->Version, signatureFilenameForPath(path, &*coords),
      outputAttestationsDir_, *digest, sinks());
  // An error keeps the whole batch out of the list, even if got.files has entries.
  if (got.error) {
    warn(fmt::format("No attestations downloaded for {}: {}\n", label, got.error.Message()));
    return out;
  }
  for (const ecosystems::DownloadedFile& f : got.files) {
    out.push_back({f.Kind, f.Path, f.URL, f.Trusted});
    if (verbose_) printf("Downloaded {} attestation to {} (trusted={})\n", f.Kind, f.Path, f.Trusted ? "true" : "false");
  }
  if (out.empty()) {
    warn(fmt::format("No attestations saved for {}: its SLSA provenance does not attest this artifact, or none are "
                     "published\n",
                     label));
  }
  return out;
}

Analysis Analyzer::analyzeJavaArtifact(const Context& ctx, const std::string& path) {
  if (verbose_) printf("Analyzing Java artifact: {}\n", path);
  Result working;
  working.Details = "No verification detected in Java artifact";
  maven::Found coords = extractMavenCoordinates(path);
  if (coords.err) {
    maven::Found fromURL = extractMavenCoordinatesFromURL(path);
    // The URL's answer replaces the archive's only if it has no error; otherwise the first error
    // is kept for the checks below.
    if (!fromURL.err) coords = fromURL;
  }
  if (std::optional<Result> verified = handleJavaSignatureVerification(ctx, path, working)) {
    // Attestations are downloaded on this path alone; an artifact judged by its contents skips the
    // step.
    verified->DownloadedAttestations = downloadJavaAttestations(ctx, path, coords.coords, coords.err);
    return {std::move(*verified), {}};
  }
  Analysis zip = analyzeZip(ctx, path);
  if (zip.err) return zip;
  Result& r = *zip.result;
  // Puts the signature attempt's methods ahead of those from the nested archives. `r` refers into
  // `zip`, so these edits are part of what is returned.
  std::vector<VerificationMethod> methods = working.VerificationMethods;
  methods.insert(methods.end(), r.VerificationMethods.begin(), r.VerificationMethods.end());
  r.VerificationMethods = std::move(methods);
  for (const VerificationError& e : working.VerificationErrors) {
    // Of the attempt's errors, those of type "provenance" are carried over; the rest do not reach
    // the archive result.
    if (e.Type == "provenance") r.VerificationErrors.push_back(e);
  }
  if (!coords.err && coords.coords) enhanceResultWithMavenCoordinates(path, r, coords.coords);
  return zip;
}

}  // namespace zolva::analyzer
