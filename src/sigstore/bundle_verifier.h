// Verification of one Sigstore bundle against the trusted root: the
// signature over the artifact, the log entries, the timestamps, the
// certificate chain at each observer time, the SCTs and the identity.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "sigstore/bundle.h"
#include "sigstore/certificate.h"
#include "sigstore/identity.h"
#include "sigstore/trusted_root.h"

namespace zolva::sigstore {

// The minimum counts a caller demands.
struct VerifierConfig {
  int min_tlog_entries = 1;
  int min_scts = 1;
  // Integrated times of log entries whose inclusion promise verified.
  int min_integrated_timestamps = 0;
  // Integrated times and timestamp-authority times together.
  int min_observer_timestamps = 0;
  int min_signed_timestamps = 0;
};

// What the bundle must sign: a digest, or bytes the verifier hashes.
struct ArtifactPolicy {
  static ArtifactPolicy Digest(std::string algorithm, std::string digest) {
    return ArtifactPolicy{std::move(algorithm), std::move(digest), std::nullopt};
  }
  static ArtifactPolicy Bytes(std::string data) { return ArtifactPolicy{"", "", std::move(data)}; }

  std::string algorithm;  // "sha256", "sha384", "sha512"
  std::string digest;
  std::optional<std::string> bytes;
};

struct VerifiedBundle {
  // The in-toto statement of a DSSE bundle.
  std::optional<std::string> statement;
  std::string predicate_type;
  std::string san;
  std::string issuer;
  std::vector<int64_t> observer_times;
  std::optional<int64_t> log_index;  // of the first log entry
};

class BundleVerifier {
 public:
  static zolva::Result<BundleVerifier> New(std::shared_ptr<const TrustedRoot> root, VerifierConfig config);

  // Succeeds when every check passes and one of `identities` matches.
  zolva::Result<VerifiedBundle> Verify(const Bundle& bundle, const ArtifactPolicy& artifact,
                                       const std::vector<CertificateIdentity>& identities) const;

  // The same trusted material with other minimums (nothing is rebuilt).
  BundleVerifier WithConfig(VerifierConfig config) const {
    BundleVerifier v = *this;
    v.config_ = config;
    return v;
  }

  const TrustedRoot& root() const { return *root_; }
  const VerifierConfig& config() const { return config_; }

 private:
  std::shared_ptr<const TrustedRoot> root_;
  VerifierConfig config_;
  std::shared_ptr<const SCTChecker> scts_;
};

}  // namespace zolva::sigstore
