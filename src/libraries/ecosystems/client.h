// The libraries registry client of artifact verification: signature bundles,
// provenance, npm attestations and SBOMs of rebuilt libraries, over one
// connection pool shared by every analysis of a run.
//
// Verbose lines and warnings go to the sinks each call is given (the
// caller's analysis log and warning stream), never straight to a terminal.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>
#include <sys/types.h>

#include "base/context.h"
#include "base/idle_deadline.h"
#include "base/result.h"
#include "signin/tokens/credential_provider.h"

namespace zolva::oci {
class Transport;
}

namespace zolva::ecosystems {

// The four outcomes callers test for (by Is, along the chain).
const Error& ErrRegistryAccessDenied();  // credentials refused or unavailable
const Error& ErrRegistryUnreachable();   // transport failure of a JSON request, 429, 5xx
const Error& ErrResourceNotFound();      // a JSON route answered 404
const Error& ErrNoAttestation();         // no usable npm attestation

// The registry could not be asked, or gave no usable answer, so what it
// holds is not known: unreachable (a JSON request's transport failure, 429,
// 5xx), a download that got no response, no answer or a body cut short
// after its attempts, or a request the run's verdict turned away. An artifact whose check
// failed so could not be checked; it is not unverified.
bool IsOutage(const Error& err);

inline constexpr int64_t kAttestationLimit = 128LL << 20;
// A JSON answer is read whole, up to this; JSON routes are small documents.
inline constexpr int64_t kJSONLimit = 32LL << 20;
// Error bodies are read only this far into a message.
inline constexpr size_t kErrorBodyLimit = 4096;
inline constexpr std::string_view kSLSAProvenanceV1Type = "https://slsa.dev/provenance/v1";
inline constexpr std::string_view kSLSAProvenanceV02Type = "https://slsa.dev/provenance/v0.2";

// Where a call's verbose lines and warnings go.
struct Sinks {
  std::function<void(const std::string&)> verbose;  // dropped when unset
  std::function<void(const std::string&)> warn;     // standard error when unset
};

struct DownloadedFile {
  std::string Kind;
  std::string Path;
  std::string URL;
  bool Trusted = false;
};

struct SignatureFiles {
  std::string ArtifactPath;
  std::string SigPath;
  std::string CertPath;
  std::string BundlePath;
  std::string BundleURL;
  bool FoundSignatures = false;
  std::string SignatureSource;
};

// What an attestation output call published, and the error that stopped it
// (files published before a failure are still listed).
struct Published {
  std::vector<DownloadedFile> files;
  Error error;
};

using ProvenanceVerifier = std::function<Status(const Context&, const std::string& bundle_path)>;

struct PythonAttestationInput {
  std::string OutputDir;
  std::string SBOM;
  std::string SignatureBundle;
  std::string SignatureBundleURL;
  std::string ArtifactSHA256;
  ProvenanceVerifier VerifyProvenance;
};

struct ClientOptions {
  std::string base_url;
  std::shared_ptr<credentials::CredentialProvider> credentials;
  bool verbose = false;
  // The run's connection pool; a pool of its own when unset.
  std::shared_ptr<oci::Transport> transport;
  // Bound of one request, connecting, headers and body together.
  std::chrono::milliseconds request_timeout{30000};
  // Bound of a signature bundle or provenance download (the registry's
  // routes for them have none of their own).
  int64_t bundle_limit = kAttestationLimit;
  // Waits between the attempts of the retried JSON request (this, then
  // twice it), and of a download.
  std::chrono::milliseconds retry_step{250};
  std::chrono::milliseconds download_step{500};
};

class EcosystemsProxyClient {
 public:
  explicit EcosystemsProxyClient(ClientOptions options);
  ~EcosystemsProxyClient();
  EcosystemsProxyClient(const EcosystemsProxyClient&) = delete;
  EcosystemsProxyClient& operator=(const EcosystemsProxyClient&) = delete;

  const std::string& baseURL() const { return opts_.base_url; }
  bool verbose() const { return opts_.verbose; }

  // Signature material as local files, in a temporary folder of this
  // client's making; CleanupSignatureFiles removes it.
  Result<std::optional<SignatureFiles>> FetchPythonProvenanceFiles(const Context& ctx, const std::string& name,
                                                                   const std::string& version,
                                                                   const std::string& file_name,
                                                                   const Sinks& sinks = {});
  Result<std::optional<SignatureFiles>> FetchNpmProvenanceFiles(const Context& ctx, const std::string& name,
                                                                const std::string& version, const Sinks& sinks = {});
  Result<std::optional<SignatureFiles>> FetchMavenSignatures(const Context& ctx, const std::string& group_id,
                                                             const std::string& artifact_id, const std::string& version,
                                                             const std::string& artifact_file,
                                                             const Sinks& sinks = {});
  // Removes the folders of `files` that this client made, and nothing else.
  void CleanupSignatureFiles(const std::optional<SignatureFiles>& files, const Sinks& sinks = {});

  // The SLSA provenance bundle of an npm package version, as received.
  Result<std::string> FetchNpmSLSABundle(const Context& ctx, const std::string& name, const std::string& version);

  // Attestations tied to verified content, published into an output folder.
  Published FetchPythonAttestations(const Context& ctx, const std::string& name,
                                                              const std::string& version, const std::string& file_name,
                                                              const PythonAttestationInput& in,
                                                              const Sinks& sinks = {});
  Published FetchNpmAttestations(const Context& ctx, const std::string& name,
                                                           const std::string& version, const std::string& output_dir,
                                                           const std::string& provenance, const Sinks& sinks = {});
  Published FetchMavenAttestations(const Context& ctx, const std::string& group_id,
                                                             const std::string& artifact_id,
                                                             const std::string& version,
                                                             const std::string& artifact_file,
                                                             const std::string& output_dir,
                                                             const std::string& artifact_sha256,
                                                             const Sinks& sinks = {});

  // A download of a route into `dir`: the local path, or "" when the
  // registry answers 404. `limit` 0 means unlimited. Up to 3 attempts, as
  // sendRequest makes, for a failure of the registry's (no response, a
  // body cut short, 429, 5xx), waiting download_step, then twice it.
  Result<std::string> fetchFile(const Context& ctx, const std::string& ecosystem, const std::string& path,
                                const std::string& dir, int64_t limit, const Sinks& sinks = {});
  // One JSON request, retried on an unreachable registry (not on an
  // origin the run's verdict judged: base/idle_deadline.h); the answer's
  // body when `want_body`.
  Result<std::string> sendRequest(const Context& ctx, const std::string& ecosystem, const std::string& method,
                                  const std::string& path, bool want_body, const Sinks& sinks = {});
  // One attempt of it; the last (`attempt`) reports a registry that gave
  // no response to the run's verdict, which judges the origin only by its
  // own silence since the request's first attempt began.
  Result<std::string> sendRequestOnce(const Context& ctx, const std::string& ecosystem, const std::string& method,
                                      const std::string& path, bool want_body, const Sinks& sinks = {},
                                      netidle::Attempt attempt = {true});

  // Runs `download` once per key for the whole run; a key seen again with
  // another identity is refused.
  Published memoizedAttestations(
      const std::string& key, const std::string& identity,
      const std::function<Published()>& download, bool compare_identity = true);

  // Publishes staged files (paths below `root`) into `dest` through a
  // confined handle of `root`; `mode` 0 keeps the files' own mode.
  Published publishInRoot(const Context& ctx, const std::string& root, const std::string& dest, std::vector<DownloadedFile> files,
                          mode_t mode);

 private:
  struct Response;
  struct CacheEntry;
  Result<Response> roundTrip(const Context& ctx, const std::string& method, const std::string& url,
                             const std::optional<credentials::CredentialPair>& pair, const Sinks& sinks,
                             netidle::Attempt attempt);
  Result<std::optional<credentials::CredentialPair>> credentialsFor(const Context& ctx, const std::string& ecosystem);
  // One attempt of fetchFile; `again` set when its failure may mend.
  Result<std::string> fetchFileOnce(const Context& ctx, const std::string& url,
                                    const std::optional<credentials::CredentialPair>& pair, const std::string& dir,
                                    int64_t limit, const Sinks& sinks, netidle::Attempt attempt, bool* again);
  Result<std::string> makeTempDir(const std::string& prefix);
  void removeOwnedDir(const std::string& dir, const Sinks& sinks, bool verbose_only);
  Result<std::string> tryFetchProvenance(const Context& ctx, const std::string& base, const std::string& dir,
                                         const Sinks& sinks);
  struct IntegrityFile {
    std::string path, url, word;
  };
  Result<IntegrityFile> fetchIntegrityFile(const Context& ctx, const std::vector<std::string>& words,
                                           const std::function<std::string(const std::string&)>& route,
                                           const std::string& ecosystem, const std::string& what,
                                           const std::string& dir, const Sinks& sinks);
  Published downloadPythonAttestations(const Context& ctx, const std::string& root,
                                                                 const std::string& dest, const std::string& name,
                                                                 const std::string& version,
                                                                 const std::string& file_name,
                                                                 const PythonAttestationInput& in,
                                                                 const Sinks& sinks);
  Published downloadNpmAttestations(const Context& ctx, const std::string& root,
                                                              const std::string& dest, const std::string& name,
                                                              const std::string& version,
                                                              const std::string& provenance, const Sinks& sinks);
  Published downloadMavenAttestations(const Context& ctx, const std::string& root,
                                                                const std::string& dest, const std::string& group_id,
                                                                const std::string& artifact_id,
                                                                const std::string& version, const std::string& stem,
                                                                const std::string& digest, const Sinks& sinks);

  ClientOptions opts_;
  std::mutex attestationMu_;
  std::map<std::string, std::shared_ptr<CacheEntry>> attestationCache_;
  std::mutex dirsMu_;
  std::set<std::string> ownedDirs_;
};

// Route segments.
std::string EscapeSegment(std::string_view s);
std::string normalizePythonPackageName(std::string_view name);
std::vector<std::string> pythonRepoSegments(std::string_view version);
std::vector<std::string> javaRepoSegments(std::string_view version);
std::string groupIDToPath(std::string_view group_id);
std::string escapeNpmPackagePath(std::string_view name);
std::string npmAttestationsPath(std::string_view name, std::string_view version);

// Whether a file from a provenance route is a signature bundle (and not
// SLSA or PEP 740 provenance); `verbose` receives the reason.
bool isSignatureBundle(const std::string& path, const std::function<void(const std::string&)>& verbose = {});
bool isSignatureBundleText(std::string_view text, const std::function<void(const std::string&)>& verbose = {});

// Credentials travel only to the base URL's origin, and never over plain
// http to a host off the loopback interface.
bool MayCarryCredentials(std::string_view base_url, std::string_view url);

// Attestation output helpers.
bool isSafePathComponent(std::string_view s);
Result<std::vector<std::string>> npmDestComponents(std::string_view name, std::string_view version);
std::string npmUnscopedName(std::string_view name);
Status validateNpmSPDXText(std::string_view text);
Result<std::set<std::string>> slsaSubjectDigestsText(std::string_view text);
Result<std::set<std::string>> slsaSubjectDigests(const std::string& path);

// PEP 740 provenance: every attestation, turned into a Sigstore bundle
// beside the provenance file, must pass `verify`.
Status verifyPEP740(const Context& ctx, const std::string& provenance_path, const ProvenanceVerifier& verify);
// One attestation of a PEP 740 document: its Sigstore bundle (JSON), or the
// error that ends the walk there.
struct PEP740Step {
  std::string bundle;
  Error error;
};
// The attestations in order, up to and including the first faulty one; a
// document that cannot be walked at all is an error.
Result<std::vector<PEP740Step>> ReadPEP740(std::string_view text);

}  // namespace zolva::ecosystems
