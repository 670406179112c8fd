// The Sigstore trusted root: certificate authorities, transparency logs,
// certificate-transparency logs and timestamp authorities, each with the
// period in which it may be trusted. Keys and certificates are parsed once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/types.h>

#include "base/result.h"

namespace zolva::sigstore {

inline constexpr std::string_view kTrustedRootMediaType = "application/vnd.dev.sigstore.trustedroot+json;version=0.1";

struct ValidityPeriod {
  int64_t start = 0;                 // seconds since 1970; always given
  std::optional<int64_t> end;        // absent: still valid
  bool Contains(int64_t t) const { return t >= start && (!end || t <= *end); }
};

struct TransparencyLog {
  std::string base_url;
  std::string log_id;             // key id bytes, as bundles name the log
  std::string checkpoint_key_id;  // the signed-note key id (the log id when not given)
  std::string key_details;        // the PublicKeyDetails name, e.g. "PKIX_ED25519"
  std::string public_key_der;     // SubjectPublicKeyInfo (PKCS#1 keys converted)
  // Null when the key cannot be used; `key_error` says why. A check that
  // needs such a log fails then, the rest of the root stays usable.
  std::shared_ptr<EVP_PKEY> public_key;
  std::string key_error;
  std::string hash_algorithm = "sha256";  // of the log's signatures
  ValidityPeriod valid_for;

  // The four bytes that name this log's key on a checkpoint signature line.
  std::string_view KeyHint() const { return std::string_view(checkpoint_key_id).substr(0, 4); }
};

struct CertificateAuthority {
  std::string uri;
  // Leaf-most first, root last, as the trusted root lists them.
  std::vector<std::shared_ptr<X509>> chain;
  ValidityPeriod valid_for;
};

struct TrustedRoot {
  std::vector<TransparencyLog> tlogs;
  std::vector<CertificateAuthority> certificate_authorities;
  std::vector<TransparencyLog> ctlogs;
  std::vector<CertificateAuthority> timestamp_authorities;
  // Keys that cannot be used, one line each, for the caller's debug log.
  std::vector<std::string> skipped;

  const TransparencyLog* FindTlog(std::string_view log_id) const;
  const TransparencyLog* FindCtlog(std::string_view log_id) const;
};

// Refuses a root whose logs or authorities lack a validity start; keys in
// forms we cannot read are kept unusable and listed in `skipped`.
zolva::Result<TrustedRoot> ParseTrustedRoot(std::string_view json);

// A log key read by its PublicKeyDetails name: raw PKCS#1 RSAPublicKey for
// the PKCS1_ forms, SubjectPublicKeyInfo for the rest (and when unnamed).
struct LogKey {
  std::shared_ptr<EVP_PKEY> key;
  std::string spki_der;
  std::string hash;  // the digest its signatures use; empty for Ed25519
};
zolva::Result<LogKey> ParseLogKey(std::string_view key_details, std::string_view raw);

// Trusted material replaced in part: the certificate authorities built from
// PEM certificates (self-signed ones are roots, the rest intermediates).
zolva::Result<CertificateAuthority> CertificateAuthorityFromPEM(std::string_view pem);

}  // namespace zolva::sigstore
