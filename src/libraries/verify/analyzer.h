// The verification engine: one Analyzer per input of `libraries verify`,
// holding the verifiers and registry client it shares with its clones, the
// facts of the current analysis, the registry access-denial latch and the
// analysis log that the command prints before the report.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/context.h"
#include "base/result.h"
#include "base/printable.h"
#include "libraries/ecosystems/client.h"
#include "libraries/verify/answer_budget.h"
#include "libraries/verify/bundle_scratch.h"
#include "libraries/verify/extractor.h"
#include "libraries/verify/js_cache.h"
#include "libraries/verify/maven.h"
#include "libraries/verify/npm_identity.h"
#include "libraries/verify/python_summary.h"
#include "libraries/verify/records.h"
#include "sigstore/verify.h"

struct archive;

namespace zolva::oci {
class Image;
class Layer;
}  // namespace zolva::oci

namespace zolva::analyzer {

class Analyzer;
using AnalyzerOption = std::function<void(Analyzer&)>;

AnalyzerOption WithVerbose(bool verbose);
AnalyzerOption WithVerifier(std::shared_ptr<sigstore::Verifier> verifier);
AnalyzerOption WithEcosystemsClient(std::shared_ptr<ecosystems::EcosystemsProxyClient> client);
AnalyzerOption WithProgressMsg(std::function<void(const std::string&)> progress);
AnalyzerOption WithMaxWorkers(int workers);
AnalyzerOption WithOutputAttestations(std::string dir);
// Where warnings go (standard error by default).
AnalyzerOption WithWarnOut(std::function<void(const std::string&)> warn);
// The bytes that may be copied out of archives for one input (16 GiB by
// default), shared by the tar copies and the zip extractor.
AnalyzerOption WithArchiveByteCap(int64_t bytes);

// Applies the options in order, then builds the file verifier from the
// final verifier and verbosity.
std::unique_ptr<Analyzer> NewAnalyzer(const std::vector<AnalyzerOption>& options = {});

// The error the engine raises when a remote check needs the registry and
// there is no client.
class AuthenticationError : public ErrorNode {
 public:
  explicit AuthenticationError(std::string message) : message_(std::move(message)) {}
  std::string Message() const override { return message_; }
  const std::string& message() const { return message_; }
  static std::string Remediation();

 private:
  std::string message_;
};
Error NewAuthenticationError(std::string message);

// What one analysis gives back: a result, an error, or both (a partial
// result beside a registry access denial).
struct Analysis {
  std::optional<Result> result;
  Error err;
};

class Analyzer {
 public:
  // The entry of the engine: one input of `libraries verify` dispatched to
  // the analysis of its kind. A registry access denial recorded anywhere in
  // the analysis comes back beside the (possibly partial) result.
  Analysis Analyze(const Context& ctx, const std::string& input);
  // The dispatch itself; nested archives come back through it.
  Analysis analyze(const Context& ctx, const std::string& input);

  Analyzer();
  Analyzer(const Analyzer&) = delete;
  Analyzer& operator=(const Analyzer&) = delete;

  // Writes the whole log and empties it, even when the write fails.
  Status FlushAnalysis(std::ostream& out);
  // Appends to the log, whatever the verbosity.
  void printf(std::string_view text);
  template <class... Args>
  void printf(printable::FormatString<Args...> f, Args&&... args) {
    printf(std::string_view(printable::Format(f, std::forward<Args>(args)...).str()));
  }

  // A fresh engine for a nested archive: same clients and settings, its own
  // metadata, latch, log and locks.
  std::unique_ptr<Analyzer> clone() const;
  // Appends `other`'s log to this one as one block.
  void appendAnalysisFrom(Analyzer& other);

  // Latches the first error that judges the whole run: a registry's access
  // denial, or a service that cannot be reached (untrusted, or fallen
  // silent: netidle::JudgesTheRun), which every later lookup would meet
  // alike; true when `err` is one. One request's failure is its package's
  // alone.
  bool recordRunErr(const Error& err);
  Error runErr() const;
  // The first such error as this engine's own request met it (its own
  // NotAsked, not the failure that took the verdict): what its input's
  // line says.
  Error ownRunErr() const;
  // The service failed the run so (not a denial): checkEach starts no more
  // entries and ends those under way.
  bool runJudged() const;
  void clearRunErr();

  // Removes a temporary tree, retrying; warns after the fifth failure. Once
  // the command is ending (the context of its Analyze cancelled), the tree's
  // names go at once and its blocks as the process ends.
  void removeTempDir(const std::string& dir);
  bool commandEnding() const;

  // The analysis facts.
  void resetArtifactMetadata();
  void updateArtifactMetadata(const std::function<void(ArtifactMetadata&)>& change);
  std::optional<ArtifactMetadata> artifactMetadata() const;
  std::string setExtractionRoot(std::string root);

  // The signature step beside a local file.
  void performSignatureVerification(const Context& ctx, const std::string& path, Result& result);
  void handleVerificationFailure(const sigstore::Result* verified, VerificationMethod& method);
  VerificationError categorizeVerificationError(const Error& err, const std::string& path) const;

  // The branches of the dispatch.
  Analysis analyzeLocalPath(const Context& ctx, const std::string& path);
  Analysis analyzeLocalArtifact(const Context& ctx, const std::string& path, const Result& signature);
  Analysis tryAnalyzeAsOCITarball(const Context& ctx, const std::string& path, const std::string& lower_name);
  Analysis analyzeRemoteArtifact(const Context& ctx, const std::string& reference);
  Analysis analyzeByType(const Context& ctx, const std::string& path, const std::string& kind);

  // The analyses by kind the dispatch hands inputs to.
  Analysis VerifyYarnClassicCache(const Context& ctx, const std::string& dir);
  Analysis VerifyLockfile(const Context& ctx, const std::string& path);
  Analysis analyzeDirectory(const Context& ctx, const std::string& dir);
  Analysis analyzeImage(const Context& ctx, const std::string& reference);
  Analysis analyzeZip(const Context& ctx, const std::string& path);
  Analysis analyzeTar(const Context& ctx, const std::string& path);
  Analysis analyzeNpmTarball(const Context& ctx, const std::string& path);
  Analysis analyzeJavaArtifact(const Context& ctx, const std::string& path);
  Analysis analyzePythonWheel(const Context& ctx, const std::string& path);
  Analysis analyzeApk(const Context& ctx, const std::string& path);
  // Downloads a remote reference into a temporary file: its path, and the
  // reference as the download resolved it.
  struct Fetched {
    std::string path, reference;
  };
  zolva::Result<Fetched> FetchArtifact(const Context& ctx, const std::string& reference);

  // The Java analysis and its Maven coordinates.
  maven::Found extractMavenCoordinates(const std::string& path);
  maven::Found extractMavenCoordinatesFromURL(const std::string& path);
  void enhanceResultWithMavenCoordinates(const std::string& path, Result& result,
                                         std::optional<maven::MavenCoordinates> coords);
  sigstore::Outcome verifyJavaSignature(const Context& ctx, const std::string& path);
  zolva::Result<std::optional<ecosystems::SignatureFiles>> getRemoteSignatures(const Context& ctx,
                                                                               const maven::MavenCoordinates& coords,
                                                                               const std::string& file_name);
  std::optional<Result> handleJavaSignatureVerification(const Context& ctx, const std::string& path, Result& working);
  Result createVerifiedJavaResult(const std::string& path, Result working, const sigstore::Result& verified);
  std::vector<DownloadedAttestation> downloadJavaAttestations(const Context& ctx, const std::string& path,
                                                              const std::optional<maven::MavenCoordinates>& coords,
                                                              const Error& coords_err);

  // The npm tarball analysis.
  struct NpmVerification {
    std::optional<sigstore::Result> result;
    std::string bundle;  // the verified bundle's bytes, when attestations are saved
    Error err;
  };
  NpmVerification verifyNpmAttestationWithInfo(const Context& ctx, const std::string& path, const NpmPackageInfo& info);
  std::string readVerifiedNpmBundle(const std::string& bundle_path, const NpmPackageInfo& info);
  std::vector<DownloadedAttestation> downloadNpmAttestations(const Context& ctx, const NpmPackageInfo& info,
                                                             const std::string& bundle);
  std::vector<DownloadedAttestation> downloadNpmAttestationsFromBundle(const Context& ctx, const NpmPackageInfo& info,
                                                                       const std::string& bundle_path);

  // The wheel analysis.
  using WheelVerification = NpmVerification;
  WheelVerification verifyPythonSignature(const Context& ctx, const std::string& path);
  zolva::Result<std::pair<std::string, std::string>> extractAndValidatePythonPackageInfo(const std::string& path);
  WheelVerification fetchAndVerifyPythonProvenance(const Context& ctx, const std::string& path, const std::string& name,
                                                   const std::string& version);
  std::vector<DownloadedAttestation> downloadPythonAttestations(const Context& ctx, const std::string& path,
                                                                const std::string& name, const std::string& version,
                                                                const std::string& bundle,
                                                                const std::string& bundle_url);

  // The JavaScript caches, stores and lockfiles: one bounded group of
  // per-package checks each, results in discovery order.
  Analysis VerifyNpmCache(const Context& ctx, const std::string& dir);
  Analysis VerifyPnpmStore(const Context& ctx, const std::string& path);
  Analysis VerifyNodeModules(const Context& ctx, const std::string& dir);
  zolva::Result<std::string> findNpmCacheDir(const std::string& dir);
  zolva::Result<std::vector<npmCacheEntry>> discoverCachedPackages(const Context& ctx, const std::string& index);
  zolva::Result<std::string> findYarnClassicCacheDir(const Context& ctx, const std::string& dir);
  zolva::Result<std::string> findPnpmStoreDir(const Context& ctx, const std::string& path);
  // The attestation check of one package against the integrity it declares.
  Result verifyCacheEntryWithDownload(const Context& ctx, bool save, const NpmPackageInfo& info,
                                      const std::string& integrity);
  Result verifyYarnClassicEntry(const Context& ctx, const NpmPackageInfo& info, const std::string& integrity);
  Result verifyPnpmEntry(const Context& ctx, const NpmPackageInfo& info, const std::string& truncated_hash);
  // The package's provenance bundle as a file in the run's scratch folder,
  // removed with this object; when the fetch fails it is empty and `out`
  // holds the outcome (indeterminate unless the registry has no attestation).
  class ProvenanceBundle {
   public:
    ProvenanceBundle(Analyzer& a, const Context& ctx, const NpmPackageInfo& info, Result& out);
    ~ProvenanceBundle();
    ProvenanceBundle(const ProvenanceBundle&) = delete;
    ProvenanceBundle& operator=(const ProvenanceBundle&) = delete;
    explicit operator bool() const { return !path_.empty(); }
    const std::string& path() const { return path_; }

   private:
    std::string path_;
    // The answer's share of the memory budget while the bundle is read.
    AnswerBudget::Hold hold_;
  };
  // The signature check of a bundle whose subject is the SRI `attested`:
  // `r` verified (100, `verified_details`) or not, both with `method`.
  void verifyAttestedSubject(const Context& ctx, const NpmPackageInfo& info, const std::string& bundle,
                             const std::string& attested, const std::string& method,
                             const std::string& verified_details, Result& r);
  // check(i) for every i below n, at most maxWorkers at once, each answer in
  // its own slot; all are awaited. Once the run is judged (runJudged) the
  // entries not yet checked are left, and those under way are ended: each
  // would meet the same verdict.
  std::vector<Result> checkEach(const Context& ctx, size_t n,
                                const std::function<Result(const Context&, size_t)>& check);
  // Every package of one cache or store (entries with a `Package`) checked
  // by checkEach and rolled up: `none` without packages, else `summary`
  // with their number and mean coverage.
  template <class Entry>
  Result checkPackages(const Context& ctx, const std::vector<Entry>& entries, std::string_view none,
                       std::string_view summary, const std::function<Result(const Context&, const Entry&)>& check) {
    if (entries.empty()) {
      Result r;
      r.VerificationCoverageIsAggregate = true;
      r.Details = std::string(none);
      return r;
    }
    std::vector<Result> got =
        checkEach(ctx, entries.size(), [&](const Context& c, size_t i) { return check(c, entries[i]); });
    std::vector<std::pair<std::string, Result>> packages;
    for (size_t i = 0; i < got.size(); ++i) packages.emplace_back(entries[i].Package.Coordinates(), std::move(got[i]));
    return aggregatePackages(packages, summary);
  }

  // The directory branch: known layouts first, else a bounded archive search.
  Error processDirNestedArchivesRecursive(const Context& ctx, const std::string& dir, Result& result, int depth,
                                          int max_depth, int workers);

  // Installed Python environments decided by SBOM evidence.
  Analysis analyzePythonPackagesWithSBOM(const Context& ctx, const std::string& venv);
  Analysis analyzePythonSitePackages(const Context& ctx, const std::string& dir);
  Analysis analyzePythonPackagesWithSBOMAndPath(const Context& ctx, const std::string& dir, const std::string& sbom);
  Analysis analyzePythonPackagesWithPerPackageSBOMs(const Context& ctx, const std::string& dir);
  std::string findSBOMInVenv(const std::string& venv);
  std::string findSBOMInSitePackages(const std::string& dir);
  std::string getExtractionContext() const;
  // The APK SBOM database under the extraction root: a detail text when
  // it vouches for the distribution.
  std::optional<std::string> checkSBOMDatabasePackageVerificationWithPath(const std::string& name,
                                                                          const std::string& version,
                                                                          const std::string& root,
                                                                          const std::string& package_path);
  std::optional<std::string> checkSBOMDatabaseVerification(const std::string& name, const std::string& version,
                                                           const std::string& root);
  std::optional<std::string> checkPackageFileVerification(const std::string& name, const std::string& version,
                                                          const std::string& package_path, const std::string& root);
  std::optional<std::string> checkSBOMDirectoryForAPKPackage(const std::string& apk, const std::string& version,
                                                             const std::string& dir);
  std::optional<std::string> verifySBOMFileIsFromZolvaneVorlen(const std::string& path);

  // Container images: every layer unpacked below the extraction root and
  // walked; the Python environments' summaries come back for the figure.
  zolva::Result<std::vector<PythonVerificationSummary>> analyzeImageLayers(const Context& ctx, oci::Image& image,
                                                                           Result& result);
  Status extractLayer(const Context& ctx, oci::Layer& layer, const std::string& dir);
  Status extractLayerWithRetries(const Context& ctx, oci::Layer& layer, const std::string& dir, int index);
  // One archive found inside an image or package, analysed by the whole
  // engine on a clone and shown as `shown`; a failure stays at 0, unchecked.
  NestedResult analyzeNestedArchive(const Context& ctx, const std::string& path, const std::string& shown);
  // The environment analysis followed by the APK SBOM database under `root`.
  std::pair<Result, PythonVerificationSummary> analyzePythonSitePackagesWithSummary(const Context& ctx,
                                                                                    const std::string& dir,
                                                                                    const std::string& root);
  void logPythonVerificationSummary(const std::vector<PythonVerificationSummary>& summaries);

  // APK packages: the archives and Python folders of the unpacked segments.
  void analyzeExtractedArtifacts(const Context& ctx, const std::string& root, const std::vector<std::string>& archives,
                                 Result& result);
  std::vector<std::string> findVenvsInDir(const std::string& root);
  std::vector<std::string> findSitePackagesDirs(const std::string& root);

  // The tar and zip analyses: nesting depth, the input's byte cap, the
  // nested batch.
  static constexpr int kMaxArchiveDepth = 10;
  Status checkNestingDepth(const std::string& path) const;
  // Takes `n` bytes from the input's cap; false once it is spent.
  bool chargeBytes(int64_t n);
  std::vector<NestedResult> processExtractedArchives(const Context& ctx, const std::vector<std::string>& files);
  zolva::Result<std::string> extractSingleArchive(const Context& ctx, ::archive* reader, const std::string& member);

  // Sinks that send the registry client's verbose lines to this log and its
  // warnings to the warning stream.
  ecosystems::Sinks sinks();

  bool verbose() const { return verbose_; }
  int maxWorkers() const { return maxWorkers_; }
  const std::string& outputAttestationsDir() const { return outputAttestationsDir_; }
  const std::shared_ptr<sigstore::Verifier>& verifier() const { return verifier_; }
  const std::shared_ptr<ecosystems::EcosystemsProxyClient>& ecosystemsClient() const { return ecosystemsClient_; }
  sigstore::FileVerifier* fileVerifier() const { return fileVerifier_.get(); }
  void progress(const std::string& text) const { progressMsg_(text); }
  void warn(const std::string& text) const { warnOut_(text); }

  std::chrono::seconds remoteTimeout() const { return remoteTimeout_; }
  std::chrono::seconds analysisTimeout() const { return analysisTimeout_; }
  std::chrono::seconds imagePullTimeout() const { return imagePullTimeout_; }

 private:
  friend std::unique_ptr<Analyzer> NewAnalyzer(const std::vector<AnalyzerOption>&);
  friend AnalyzerOption WithVerbose(bool);
  friend AnalyzerOption WithVerifier(std::shared_ptr<sigstore::Verifier>);
  friend AnalyzerOption WithEcosystemsClient(std::shared_ptr<ecosystems::EcosystemsProxyClient>);
  friend AnalyzerOption WithProgressMsg(std::function<void(const std::string&)>);
  friend AnalyzerOption WithMaxWorkers(int);
  friend AnalyzerOption WithOutputAttestations(std::string);
  friend AnalyzerOption WithWarnOut(std::function<void(const std::string&)>);
  friend AnalyzerOption WithArchiveByteCap(int64_t);
  void buildFileVerifier();
  // Virtual environments (venvs) or site-packages folders outside them,
  // in lexical order; neither is entered.
  std::vector<std::string> findPythonDirs(const std::string& root, bool venvs);

  bool verbose_ = false;
  std::shared_ptr<sigstore::Verifier> verifier_;
  // Each engine has its own, writing into its own log.
  std::unique_ptr<sigstore::FileVerifier> fileVerifier_;
  std::shared_ptr<ecosystems::EcosystemsProxyClient> ecosystemsClient_;
  std::function<void(const std::string&)> progressMsg_;
  std::optional<ArtifactMetadata> artifactMetadata_;
  Error runErr_, ownRunErr_;
  std::string extractionRoot_;
  // The context of the command's Analyze, shared with the clones: its end
  // is the command's.
  std::optional<Context> command_;
  mutable std::mutex mu_;
  std::chrono::seconds remoteTimeout_{300};
  std::chrono::seconds analysisTimeout_{1800};
  std::chrono::seconds imagePullTimeout_{600};
  int maxWorkers_ = 3;
  std::string outputAttestationsDir_;
  mutable std::mutex analysisMu_;
  std::string analysis_;
  std::function<void(const std::string&)> warnOut_;
  // How deep in nested archives this engine works (0 for an input).
  int depth_ = 0;
  // The bytes still to be copied out of archives for this input, shared
  // by every clone working on it.
  int64_t byteCap_ = extractor::kDefaultMaxTotalBytes;
  std::shared_ptr<std::atomic<int64_t>> bytesLeft_ =
      std::make_shared<std::atomic<int64_t>>(extractor::kDefaultMaxTotalBytes);
  // Shared by every clone, so a run makes one folder.
  std::shared_ptr<BundleScratch> bundleScratch_ = std::make_shared<BundleScratch>();
  // What attestation answers hold in memory at once, shared by every clone.
  std::shared_ptr<AnswerBudget> answerBudget_ = std::make_shared<AnswerBudget>();
};

// The signature step's sentences and the merge with the analysis by kind.
struct SignatureDetails {
  bool foundSignatureFiles = false;
  std::string signatureSource, verificationError, remoteError;
};
SignatureDetails extractVerificationDetails(const sigstore::Result* verified);
std::string formatVerificationError(std::string_view error, std::string_view remote_error);
std::string formatRemoteVerificationError(std::string_view verification_error);
bool isNoSignatureFoundMethod(const VerificationMethod& m);
bool isFailedVerificationMethod(const VerificationMethod& m);
std::optional<Result> mergeVerificationMethods(const Result& signature, const std::optional<Result>& by_kind);

// Coordinates from a Maven repository path (".../group/artifact/version/file").
std::optional<maven::MavenCoordinates> parseMavenURLPath(const std::string& path);
// The artifact's file name in registry routes.
std::string signatureFilenameForPath(const std::string& path, const maven::MavenCoordinates* coords);

// Whether the dispatch takes an input for a container image reference.
bool isImageReference(std::string_view input);
// The Maven repository path of a remote reference, or "".
std::string extractMavenPath(std::string_view reference);

inline constexpr std::string_view kProvenanceMismatchSentence =
    "a Zolvane-built version of these coordinates exists, but this artifact is not it (signature bundle found, "
    "artifact digest does not match)";

}  // namespace zolva::analyzer
