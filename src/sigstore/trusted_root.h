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
  int64_t start = 0;                 // seconds since 1970; 0 when open
  std::optional<int64_t> end;        // absent: still valid
  bool Contains(int64_t t) const { return t >= start && (!end || t <= *end); }
};

struct TransparencyLog {
  std::string base_url;
  std::string log_id;          // key id bytes
  std::string public_key_der;  // SubjectPublicKeyInfo
  std::shared_ptr<EVP_PKEY> public_key;
  ValidityPeriod valid_for;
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

  const TransparencyLog* FindTlog(std::string_view log_id) const;
  const TransparencyLog* FindCtlog(std::string_view log_id) const;
};

zolva::Result<TrustedRoot> ParseTrustedRoot(std::string_view json);

// Trusted material replaced in part: the certificate authorities built from
// PEM certificates (self-signed ones are roots, the rest intermediates).
zolva::Result<CertificateAuthority> CertificateAuthorityFromPEM(std::string_view pem);

}  // namespace zolva::sigstore
