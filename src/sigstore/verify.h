// In-process Sigstore verification services: a file against the signature
// material beside it, bundle files against a digest for one signer, parsed
// bundles against an image digest for a list of signers, and the fetch of
// the Sigstore trusted root.
//
// Inside this namespace `Result` is the outcome of one verification; the
// error-or-value template is written zolva::Result.
#pragma once

#include <any>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/printable.h"
#include "base/result.h"
#include "sigstore/bundle.h"
#include "sigstore/bundle_verifier.h"
#include "sigstore/identity.h"
#include "sigstore/settings.h"
#include "sigstore/trusted_root.h"

namespace zolva::sigstore {

using VerificationMethod = std::string;
inline constexpr std::string_view kMethodSigstore = "sigstore";

inline constexpr std::string_view kSLSAProvenanceV1 = "https://slsa.dev/provenance/v1";
inline constexpr int64_t kMaxBundleFileBytes = 4 * 1024 * 1024;

// The outcome of one verification.
struct Result {
  bool Verified = false;
  VerificationMethod Method = std::string(kMethodSigstore);
  zolva::Error Error;
  std::map<std::string, std::any> Details;

  Result& WithError(zolva::Error err);
  Result& WithDetail(const std::string& key, std::any value);
  Result& WithVerified(bool verified);
};

Result NewResult();

// A result and an error, either possibly absent.
struct Outcome {
  std::optional<Result> result;
  zolva::Error error;
};

// "artifact does not match the digest signed by the bundle"
const zolva::Error& ErrArtifactDigestMismatch();
// "bundle verification failed": the bundle itself did not verify.
const zolva::Error& ErrBundleVerificationFailed();

class Verifier {
 public:
  virtual ~Verifier() = default;
  virtual Outcome VerifyAttestationWithIdentity(const Context& ctx, const std::string& bundle_path,
                                                const std::string& identity, const std::string& issuer,
                                                const std::string& digest_hex, const std::string& digest_algorithm) = 0;
  virtual Outcome VerifySignature(const Context& ctx, const std::string& artifact_path,
                                  const std::string& signature_path, const std::string& certificate_path) = 0;
  virtual Outcome VerifySignatureWithIdentity(const Context& ctx, const std::string& artifact_path,
                                              const std::string& signature_path, const std::string& certificate_path,
                                              const std::string& identity, const std::string& issuer) = 0;
};

// Verifiers that can report what they do.
class VerboseSetter {
 public:
  virtual ~VerboseSetter() = default;
  virtual void SetVerbose(bool verbose) = 0;
};

using VerifierOption = std::function<void(Verifier&)>;
VerifierOption WithVerbose(bool verbose);

enum class BundleFormat { BundleFormatNone = 0, BundleFormatLegacy = 1, BundleFormatSigstore = 2, BundleFormatAttestation = 3 };
zolva::Result<BundleFormat> DetectBundleFormat(std::string_view bytes);

// A legacy signing tool's bundle turned into a Sigstore bundle, with the
// digest its log entry names.
struct LoadedBundle {
  Bundle bundle;
  std::optional<std::string> signed_sha256;
};
zolva::Result<LoadedBundle> ConvertLegacyBundle(std::string_view bytes);

class SigstoreVerifier : public Verifier, public VerboseSetter {
 public:
  // On the process-wide trust settings, or on the given ones.
  SigstoreVerifier();
  explicit SigstoreVerifier(TrustSettings settings);

  bool Verbose = false;
  void SetVerbose(bool verbose) override { Verbose = verbose; }
  // Where verbose lines go; standard output unless replaced.
  void SetOutput(printable::Writer out) { out_ = out; }

  Outcome VerifyAttestationWithIdentity(const Context& ctx, const std::string& bundle_path, const std::string& identity,
                                        const std::string& issuer, const std::string& digest_hex,
                                        const std::string& digest_algorithm) override;
  Outcome VerifySignature(const Context& ctx, const std::string& artifact_path, const std::string& signature_path,
                          const std::string& certificate_path) override;
  Outcome VerifySignatureWithIdentity(const Context& ctx, const std::string& artifact_path,
                                      const std::string& signature_path, const std::string& certificate_path,
                                      const std::string& identity, const std::string& issuer) override;

  // Verifies for an image digest against any of `identities`; returns the
  // DSSE payload. Failures of the bundle itself wrap
  // ErrBundleVerificationFailed; trusted-root failures do not.
  zolva::Result<std::string> VerifyBundleForDigest(const Context& ctx, const Bundle& bundle,
                                                   const std::string& digest_algorithm, const std::string& digest,
                                                   const std::vector<CertificateIdentity>& identities);

  // The bundle verifier on the trusted root, fetched once for this verifier.
  zolva::Result<std::shared_ptr<const BundleVerifier>> bundleVerifier(const Context& ctx);
  // The trusted root once it is ready.
  zolva::Result<std::shared_ptr<const TrustedRoot>> trustedMaterial(const Context& ctx);

 private:
  struct State;
  zolva::Result<std::shared_ptr<const BundleVerifier>> verifyDigestSetup(const Context& ctx);
  void logVerbose(std::string_view line) const;

  TrustSettings settings_;
  std::shared_ptr<State> state_;
  std::optional<printable::Writer> out_;
};

std::shared_ptr<Verifier> NewVerifier(const std::vector<VerifierOption>& options = {});
std::unique_ptr<SigstoreVerifier> NewSigstoreVerifier();

// One verifier for the whole process: the trusted root is fetched at most
// once however many images are read.
SigstoreVerifier& SharedVerifier();

class FileVerifier {
 public:
  FileVerifier(std::shared_ptr<sigstore::Verifier> verifier, bool verbose)
      : Verifier(std::move(verifier)), Verbose(verbose) {}

  std::shared_ptr<sigstore::Verifier> Verifier;
  bool Verbose = false;
  void SetOutput(printable::Writer out) { out_ = out; }
  // Verbose lines go to `log` whole (line feed included) instead of a stream.
  void SetLog(std::function<void(const std::string&)> log) { log_ = std::move(log); }

  // Never fails: every outcome, a missing signature included, is in the result.
  Outcome VerifyArtifactSignature(const Context& ctx, const std::string& artifact_path);

 private:
  std::optional<printable::Writer> out_;
  std::function<void(const std::string&)> log_;
};

std::unique_ptr<FileVerifier> NewFileVerifier(std::shared_ptr<sigstore::Verifier> verifier, bool verbose);

// Fetches the trusted root through TUF (the cache answers while fresh).
zolva::Result<std::shared_ptr<const TrustedRoot>> FetchTrustedRoot(const Context& ctx);
zolva::Result<std::shared_ptr<const TrustedRoot>> FetchTrustedRootWith(const Context& ctx, const TrustSettings& settings);

// The early check library verification runs first; replaceable by tests.
extern std::function<zolva::Status(const Context&)> CheckTrustedRoot;

}  // namespace zolva::sigstore
