// A test public-key infrastructure that signs like the public Sigstore
// services: a certificate authority with an intermediate, a
// certificate-transparency log, two transparency logs (the older generation
// with an ECDSA key, signing entry timestamps and checkpoints; the newer with
// an Ed25519 key, signing checkpoints only), and a timestamp authority. It
// makes bundles of every version and entry generation, legacy bundles, and
// the trusted root that accepts them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "sigstore/bundle.h"

namespace zolva::testpki {

inline constexpr std::string_view kTestIssuer = "https://issuer.zolva.test";
inline constexpr std::string_view kTestSAN = "https://issuer.zolva.test/0123456789abcdef0123456789abcdef01234567/0123456789abcdef";
inline constexpr std::string_view kSLSAProvenanceV1 = "https://slsa.dev/provenance/v1";

struct SignOptions {
  std::string version = "0.3";  // "0.1", "0.2" or "0.3"
  bool dsse = false;            // an in-toto statement in a DSSE envelope
  std::string predicate_type = std::string(kSLSAProvenanceV1);
  std::string statement;        // replaces the generated statement when set
  std::string san = std::string(kTestSAN);
  std::string issuer = std::string(kTestIssuer);
  int64_t signing_time = 0;     // 0: now
  int64_t cert_not_before = 0;  // relative to the signing time
  int64_t cert_lifetime = 600;  // seconds
  int64_t integrated_delay = 5; // seconds after the signing time
  bool with_sct = true;
  bool with_tlog = true;
  bool with_timestamp = false;  // an RFC 3161 timestamp
  bool state_digest = true;     // message signatures name their digest
  std::string digest_algorithm = "sha256";
  // Faults for the negative cases.
  bool corrupt_set = false;
  bool corrupt_checkpoint = false;
  bool body_for_other_artifact = false;
  bool foreign_log = false;     // signed by a log the trusted root does not list
  // The newer log generation: entries of kind version "0.0.2" in the Ed25519
  // log, no integrated time nor entry timestamp, an RFC 3161 timestamp always.
  bool newer_log = false;
  // How a DSSE envelope is logged: "dsse" (the default) or "intoto" by the
  // older log; "dsse" or "hashedrekord" (of its pre-authentication
  // encoding) by the newer one.
  std::string dsse_entry_kind = "dsse";
  int cosignatures = 0;           // witness signature lines on the checkpoint
  bool log_signature_twice = false;  // the log's own line appears twice, the first one bad
  bool wrong_key_hint = false;    // the log's signature line names another key
  bool timestamp_embeds_certificate = true;
  bool chain_includes_root = false;  // the bundle's chain ends with the trusted root
  // The envelope carries a fresh signature by the same key, not the logged one.
  bool resign_envelope = false;
};

class TestPki {
 public:
  TestPki();
  ~TestPki();
  TestPki(const TestPki&) = delete;
  TestPki& operator=(const TestPki&) = delete;

  // Both transparency logs, the CA, the CT log and the timestamp authority.
  std::string TrustedRootJSON() const;
  // The CA roots and intermediate in PEM, as a replacement root file holds them.
  std::string CertificateAuthorityPEM() const;

  sigstore::Bundle Sign(std::string_view artifact, const SignOptions& opts = {}) const;
  std::string SignJSON(std::string_view artifact, const SignOptions& opts = {}) const {
    return sigstore::BundleToJSON(Sign(artifact, opts));
  }
  // The in-toto statement generated for `artifact`.
  std::string Statement(std::string_view artifact, std::string_view predicate_type) const;
  // One layer of a legacy attestation image: the DSSE envelope JSON and the
  // annotations that carry its certificate, chain and log record.
  struct LegacyAttestation {
    std::string envelope_json;
    std::string certificate_pem;
    std::string chain_pem;
    std::string bundle_json;
  };
  LegacyAttestation SignLegacyAttestation(std::string_view statement, const SignOptions& opts = {}) const;
  // The older signing tools' bundle beside a file.
  std::string LegacyBundleJSON(std::string_view artifact, const SignOptions& opts = {}) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

int64_t NowSeconds();

}  // namespace zolva::testpki
