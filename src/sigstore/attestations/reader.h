// The in-toto statements attached to an image: legacy attestation images
// under the ".att" tag and Sigstore bundles attached as referrers, read in
// three modes that differ only in what is verified.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "sigstore/attestations/registry.h"
#include "sigstore/identity.h"
#include "sigstore/trusted_root.h"

namespace zolva::sigstore {
class SigstoreVerifier;
}

namespace zolva::attestations {

inline constexpr int64_t kMaxBundleLayerBytes = 64LL * 1024 * 1024;
inline constexpr int64_t kMaxBundleBytesPerImage = 256LL * 1024 * 1024;

// One statement's JSON bytes.
using Statement = std::string;

struct SigningIdentity {
  std::string issuer;
  std::string subject;
  std::string issuer_regexp;
  std::string subject_regexp;
};

// The checks of the legacy attestation images: Fulcio roots and
// intermediates, transparency-log and certificate-transparency keys (all as
// trusted material), the claim check and the accepted identities.
struct CheckOptions {
  bool claim_verification = true;
  std::vector<SigningIdentity> identities;
  std::shared_ptr<const sigstore::TrustedRoot> trusted;
};

class Reader {
 public:
  explicit Reader(sigstore::SigstoreVerifier& verifier) : verifier_(&verifier) {}

  // Nothing verified; statements without subjects are returned too.
  Result<std::vector<Statement>> UnverifiedStatements(const Context& ctx, const std::string& reference,
                                                      Registry& registry) const;
  // Legacy attestations and bundles verified against the platform's own
  // signers with the Sigstore trusted root; those that fail are dropped.
  Result<std::vector<Statement>> Statements(const Context& ctx, const std::string& reference, Registry& registry) const;
  // Legacy attestations verified with `check`, bundles against its identities.
  Result<std::vector<Statement>> VerifiedStatements(const Context& ctx, const std::string& reference,
                                                    Registry& registry, const CheckOptions* check) const;

 private:
  Result<std::vector<Statement>> read(const Context& ctx, const std::string& reference, Registry& registry,
                                      const CheckOptions* check,
                                      const std::optional<std::vector<sigstore::CertificateIdentity>>& identities) const;
  sigstore::SigstoreVerifier* verifier_;
};

inline Reader NewReader(sigstore::SigstoreVerifier& verifier) { return Reader(verifier); }

// The identities of `identities`, each constraining both issuer and subject.
Result<std::vector<sigstore::CertificateIdentity>> CertificateIdentities(const std::vector<SigningIdentity>& identities);

// The built-in signers of Statements: the platform issuer, subjects below it.
std::vector<SigningIdentity> DefaultSigningIdentities();

// Whether the statement names the image digest ("sha256:<hex>"). Without
// subjects only `allow_no_subject` admits it.
bool SubjectAdmits(std::string_view statement, const std::string& digest, bool allow_no_subject);

// One layer of a legacy attestation image: its DSSE envelope and annotations.
struct LegacyEntry {
  std::string payload;
  std::map<std::string, std::string> annotations;
};

// Checks each legacy attestation entry for `digest` ("algorithm:hex") with
// the check options; fails only when the checks cannot run.
struct LegacyCheck {
  std::vector<LegacyEntry> verified;
  std::vector<std::string> reasons;  // of the entries that failed
};
Result<LegacyCheck> CheckLegacyAttestations(const std::vector<LegacyEntry>& entries, const std::string& digest,
                                            const CheckOptions& check);
// The entries that verify, or an error when none does.
Result<std::vector<LegacyEntry>> VerifyLegacyAttestations(const std::vector<LegacyEntry>& entries,
                                                          const std::string& digest, const CheckOptions& check);

inline constexpr std::string_view kAnnotationCertificate = "dev.sigstore.cosign/certificate";
inline constexpr std::string_view kAnnotationChain = "dev.sigstore.cosign/chain";
inline constexpr std::string_view kAnnotationBundle = "dev.sigstore.cosign/bundle";

}  // namespace zolva::attestations
