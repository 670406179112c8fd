// Checks of the signing certificate: its chain to a trusted authority at an
// observer time, its embedded signed certificate timestamps, and the
// identity (subject alternative name and OIDC issuer) it was issued for.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/types.h>

#include "base/result.h"
#include "sigstore/trusted_root.h"

namespace zolva::sigstore {

// Fulcio's OIDC issuer extensions: the DER UTF8String form and the older
// raw-bytes form.
inline constexpr const char* kOIDIssuerV2 = "1.3.6.1.4.1.57264.1.8";
inline constexpr const char* kOIDIssuerV1 = "1.3.6.1.4.1.57264.1.1";

// Verifies `leaf` at time `at` (seconds since 1970) against the authorities
// valid then; `untrusted` may add intermediates. Returns the chain, leaf
// first, trusted root last.
zolva::Result<std::vector<std::shared_ptr<X509>>> VerifyCertificateChain(X509* leaf, const std::vector<X509*>& untrusted,
                                                                 const TrustedRoot& root, int64_t at);

// Validates the certificate-transparency log keys once; shared by checks.
class SCTChecker {
 public:
  static zolva::Result<SCTChecker> New(const TrustedRoot& root);
  // The number of embedded SCTs that a trusted log signed for `leaf`.
  zolva::Result<int> CountValid(X509* leaf, X509* issuer) const;

 private:
  std::shared_ptr<CTLOG_STORE> store_;
  const TrustedRoot* root_ = nullptr;
};

// The certificate's first URI or e-mail subject alternative name.
std::string CertificateSAN(X509* cert);
// The OIDC issuer named by the certificate's Fulcio extension, or empty.
std::string CertificateOIDCIssuer(X509* cert);

}  // namespace zolva::sigstore
