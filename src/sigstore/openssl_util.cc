/*
 * Wraps OpenSSL parsing, encoding, hashing and signature checks so that callers deal in owning
 * handles, strings and Results. OpenSSL keeps errors in a per-thread queue, so the failure paths
 * of parsing and verification empty it, either through LastError or directly. Digest names are
 * resolved in one place, and Ed25519 keys take a separate route because they sign the message
 * itself and not a digest chosen by the caller.
 */
#include "sigstore/openssl_util.h"

#include <openssl/err.h>
#include <openssl/pem.h>

namespace zolva::sigstore::ossl {

std::string LastError() {
  // ERR_get_error takes the oldest queued entry, usually the one nearest the cause; the later ones
  // are discarded below.
  unsigned long code = ERR_get_error();
  if (code == 0) return "unknown OpenSSL error";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof(buf));
  ERR_clear_error();
  return buf;
}

Result<X509Ptr> ParseCertificateDER(std::string_view der) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (!cert) return Errorf("x509: malformed certificate: {}", LastError());
  // d2i_X509 moves p past what it parsed. With a 900-byte certificate and one extra byte, p stops
  // at 900 while the end is 901, and the input is refused.
  if (p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
    return NewError("x509: trailing data after certificate");
  }
  return cert;
}

Result<X509Ptr> ParseCertificatePEM(std::string_view pem) {
  std::unique_ptr<BIO, Deleter> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  if (!cert) {
    // The OpenSSL reason is dropped, so a damaged block and a text without any block give the same
    // message.
    ERR_clear_error();
    return NewError("no PEM certificate found");
  }
  return cert;
}

std::string CertificateDER(X509* cert) {
  unsigned char* out = nullptr;
  // With a null `out`, i2d_X509 allocates the buffer, which must go back through OPENSSL_free. An
  // empty result means that encoding failed.
  int n = i2d_X509(cert, &out);
  if (n <= 0) return {};
  std::string der(reinterpret_cast<char*>(out), static_cast<size_t>(n));
  OPENSSL_free(out);
  return der;
}

std::string CertificatePEM(X509* cert) {
  std::unique_ptr<BIO, Deleter> bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(bio.get(), cert);
  char* data = nullptr;
  // `data` points into the BIO's own memory, so it has to be copied before the BIO is freed on
  // return.
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

Result<PKey> ParsePublicKeyDER(std::string_view der) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  PKey key(d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size())));
  if (!key) return Errorf("parsing public key: {}", LastError());
  return key;
}

Result<PKey> ParsePublicKeyPEM(std::string_view pem) {
  std::unique_ptr<BIO, Deleter> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  PKey key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
  if (!key) {
    ERR_clear_error();
    return NewError("no PEM public key found");
  }
  return key;
}

std::string PublicKeyDER(EVP_PKEY* key) {
  unsigned char* out = nullptr;
  int n = i2d_PUBKEY(key, &out);
  if (n <= 0) return {};
  std::string der(reinterpret_cast<char*>(out), static_cast<size_t>(n));
  OPENSSL_free(out);
  return der;
}

// Ownership moves out of the unique_ptr. The free function must be passed along because
// shared_ptr's default delete does not fit OpenSSL objects.
SharedPKey Share(PKey key) { return SharedPKey(key.release(), EVP_PKEY_free); }
SharedX509 Share(X509Ptr cert) { return SharedX509(cert.release(), X509_free); }

namespace {
// Fetched once: OpenSSL 3 otherwise looks each algorithm up on every use.
const EVP_MD* mdByName(std::string_view name) {
  static EVP_MD* sha256 = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
  static EVP_MD* sha384 = EVP_MD_fetch(nullptr, "SHA2-384", nullptr);
  static EVP_MD* sha512 = EVP_MD_fetch(nullptr, "SHA2-512", nullptr);
  // Names are matched exactly, in lower case. A null result means the name is unknown or the fetch
  // failed, and callers report both as unsupported.
  if (name == "sha256") return sha256;
  if (name == "sha384") return sha384;
  if (name == "sha512") return sha512;
  return nullptr;
}
bool isEd25519(EVP_PKEY* key) { return EVP_PKEY_get_id(key) == EVP_PKEY_ED25519; }
}  // namespace

// Returns raw bytes, not hex: 32 for sha256, 48 for sha384 and 64 for sha512.
Result<std::string> Digest(std::string_view algorithm, std::string_view data) {
  const EVP_MD* md = mdByName(algorithm);
  if (!md) return Errorf("unsupported digest algorithm {}", algorithm);
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_Digest(data.data(), data.size(), out, &n, md, nullptr) != 1) return NewError(LastError());
  return std::string(reinterpret_cast<char*>(out), n);
}

std::string SHA256(std::string_view data) { return *Digest("sha256", data); }

Status VerifyMessage(EVP_PKEY* key, std::string_view message, std::string_view signature,
                     std::string_view digest_algorithm) {
  std::unique_ptr<EVP_MD_CTX, Deleter> ctx(EVP_MD_CTX_new());
  // OpenSSL wants a null digest for Ed25519, so `digest_algorithm` is ignored for such keys, even
  // if it names nothing known.
  const EVP_MD* md = isEd25519(key) ? nullptr : mdByName(digest_algorithm);
  if (!isEd25519(key) && !md) return Errorf("unsupported digest algorithm {}", digest_algorithm);
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, key) != 1) {
    return Errorf("initialising signature check: {}", LastError());
  }
  int rc = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size());
  // Zero means a mismatch and a negative value another failure, such as a malformed signature;
  // both are refused alike. Testing for nonzero would accept the negative ones.
  if (rc != 1) {
    ERR_clear_error();
    return NewError("invalid signature");
  }
  return OkStatus();
}

Status VerifyDigest(EVP_PKEY* key, std::string_view digest_algorithm, std::string_view digest,
                    std::string_view signature) {
  if (isEd25519(key)) return NewError("Ed25519 keys cannot verify a prehashed digest");
  const EVP_MD* md = mdByName(digest_algorithm);
  if (!md) return Errorf("unsupported digest algorithm {}", digest_algorithm);
  // Sizes are in raw bytes, so a sha256 digest passed as 64 hex characters is refused here.
  if (digest.size() != static_cast<size_t>(EVP_MD_get_size(md))) return NewError("digest has the wrong length");
  std::unique_ptr<EVP_PKEY_CTX, Deleter> ctx(EVP_PKEY_CTX_new(key, nullptr));
  // The order matters: the digest can be set only after verify_init has chosen the operation. For
  // RSA PKCS#1 v1.5 it also fixes which hash identifier the signature must contain.
  if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_signature_md(ctx.get(), md) != 1) {
    return Errorf("initialising signature check: {}", LastError());
  }
  int rc = EVP_PKEY_verify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                           reinterpret_cast<const unsigned char*>(digest.data()), digest.size());
  if (rc != 1) {
    ERR_clear_error();
    return NewError("invalid signature");
  }
  return OkStatus();
}

}  // namespace zolva::sigstore::ossl
