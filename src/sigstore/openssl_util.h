// Owning handles for OpenSSL objects and the few conversions every check
// needs. Internal to the sigstore library.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "base/result.h"

namespace zolva::sigstore::ossl {

struct Deleter {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(X509_STORE* p) const { X509_STORE_free(p); }
  void operator()(X509_STORE_CTX* p) const { X509_STORE_CTX_free(p); }
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
  void operator()(STACK_OF(X509)* p) const { sk_X509_free(p); }
};

using PKey = std::unique_ptr<EVP_PKEY, Deleter>;
using X509Ptr = std::unique_ptr<X509, Deleter>;
using SharedPKey = std::shared_ptr<EVP_PKEY>;
using SharedX509 = std::shared_ptr<X509>;

// The text of the last OpenSSL error, emptying its queue.
std::string LastError();

zolva::Result<X509Ptr> ParseCertificateDER(std::string_view der);
// The first CERTIFICATE block of a PEM text.
zolva::Result<X509Ptr> ParseCertificatePEM(std::string_view pem);
std::string CertificateDER(X509* cert);
std::string CertificatePEM(X509* cert);

// SubjectPublicKeyInfo in DER, or the same in PEM ("PUBLIC KEY").
zolva::Result<PKey> ParsePublicKeyDER(std::string_view der);
zolva::Result<PKey> ParsePublicKeyPEM(std::string_view pem);
std::string PublicKeyDER(EVP_PKEY* key);

SharedPKey Share(PKey key);
SharedX509 Share(X509Ptr cert);

std::string SHA256(std::string_view data);
// The digest of `data` with the named algorithm ("sha256", "sha384", "sha512").
zolva::Result<std::string> Digest(std::string_view algorithm, std::string_view data);

// Verifies `signature` over `message`, hashing it with SHA-256 (ECDSA, RSA
// PKCS#1 v1.5) or as a whole (Ed25519).
Status VerifyMessage(EVP_PKEY* key, std::string_view message, std::string_view signature,
                     std::string_view digest_algorithm = "sha256");
// Verifies `signature` over an already computed digest.
Status VerifyDigest(EVP_PKEY* key, std::string_view digest_algorithm, std::string_view digest,
                    std::string_view signature);

}  // namespace zolva::sigstore::ossl
