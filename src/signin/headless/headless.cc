/*
 * Makes an X25519 key pair, publishes its public half as text, and later opens a token sealed to
 * that key. GenerateKeyPair must come first, and the same PrivateKey must be kept until the reply
 * arrives, as no other key gives the same secret. DecryptIDToken then runs parsePublic,
 * sharedSecret and symmetricDecrypt in turn, each adding its stage to the error text. OpenSSL
 * objects are held by owning pointers, so early returns release them.
 */
#include "signin/headless/headless.h"

#include <memory>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include "base/base64.h"
#include "zolvane/platform/auth/v1/auth.platform.pb.h"

namespace zolva::headless {

namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// The newest OpenSSL error text, or `fallback` when the queue is empty.
std::string opensslError(const char* fallback) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return fallback;
  char buf[256];
  ERR_error_string_n(code, buf, sizeof(buf));
  return buf;
}

// `len` goes in as the buffer's capacity and comes back as the bytes written. Demanding exactly 32
// rejects a key of another size instead of returning one padded with zeros.
Result<KeyBytes> rawKey(EVP_PKEY* key, bool isPrivate) {
  KeyBytes out{};
  size_t len = out.size();
  int ok = isPrivate ? EVP_PKEY_get_raw_private_key(key, out.data(), &len)
                     : EVP_PKEY_get_raw_public_key(key, out.data(), &len);
  if (ok != 1 || len != out.size()) return NewError(opensslError("unable to read the X25519 key"));
  return out;
}

// A view without ownership or a closing NUL: the array must outlive it, and its size must travel
// with it.
std::string_view asText(const KeyBytes& bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace

// Copies are allowed, and each wipes its own bytes when it dies. OPENSSL_cleanse is used because a
// plain memset on a dying object may be optimised away. The public half needs no wiping.
PrivateKey::~PrivateKey() { OPENSSL_cleanse(priv_.data(), priv_.size()); }

std::string PrivateKey::HeadlessCode() const { return base64::EncodeURL(asText(pub_), /*pad=*/false); }

Result<PrivateKey> GenerateKeyPair() {
  PkeyCtx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr));
  EVP_PKEY* generated = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &generated) != 1)
    return NewError(opensslError("unable to generate an X25519 key"));
  Pkey key(generated);
  Result<KeyBytes> priv = rawKey(key.get(), true);
  if (!priv.ok()) return priv.error();
  Result<KeyBytes> pub = rawKey(key.get(), false);
  if (!pub.ok()) return pub.error();
  PrivateKey out(*priv, *pub);
  // `out` already holds its own copy, and its destructor does not reach the bytes inside this
  // Result, so they are wiped separately.
  OPENSSL_cleanse(priv->data(), priv->size());
  return out;
}

Result<KeyBytes> parsePublic(std::string_view text) {
  Result<std::string> raw = base64::DecodeURL(text, /*pad=*/false);
  if (!raw.ok()) return WrapText(raw.error(), "failed to decode public key: " + raw.error().Message());
  // The length must be checked before the copy, because std::copy into the fixed array would run
  // past its end on longer input. Text that decodes to 31 bytes is refused as well.
  if (raw->size() != kKeySize) return Errorf("invalid X25519 public key length {}", raw->size());
  KeyBytes out{};
  std::copy(raw->begin(), raw->end(), out.begin());
  return out;
}

// Combines our private key with the issuer's public key. The issuer reaches the same 32 bytes from
// its private key and our public one, so the secret itself is never sent.
Result<KeyBytes> sharedSecret(const PrivateKey& key, const KeyBytes& peer) {
  Pkey own(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, key.Bytes().data(), kKeySize));
  Pkey other(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer.data(), kKeySize));
  if (!own || !other) return NewError(opensslError("unable to load the X25519 keys"));
  PkeyCtx ctx(EVP_PKEY_CTX_new(own.get(), nullptr));
  KeyBytes secret{};
  size_t len = secret.size();
  // OpenSSL refuses an all-zero result, which a low-order peer key gives.
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), other.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), secret.data(), &len) != 1 || len != secret.size())
    return NewError(opensslError("bad input point: low order point"));
  return secret;
}

Result<std::string> symmetricDecrypt(std::string_view ciphertext, std::string_view key) {
  if (key.size() != kKeySize) return Errorf("invalid key size {} != {}", key.size(), kKeySize);
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return Errorf("failed to create AES cipher: {}", opensslError("out of memory"));
  // Set up in two steps: the cipher and nonce length first, the key and nonce further down, since
  // the nonce length has to be known before the nonce is loaded.
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1)
    return Errorf("failed to create GCM: {}", opensslError("unable to set up AES-GCM"));
  if (ciphertext.size() < kNonceSize) return NewError("ciphertext too short");

  const zolva::Error authFailed = NewError("failed to decrypt using AES-GCM: cipher: message authentication failed");
  std::string_view nonce = ciphertext.substr(0, kNonceSize);
  std::string_view sealed = ciphertext.substr(kNonceSize);
  if (sealed.size() < kTagSize) return authFailed;
  // Splits from both ends. A 50-byte input gives a 12-byte nonce, a 22-byte body and a 16-byte
  // tag. At 28 bytes the body is empty, which is valid and decrypts to an empty text; 12 to 27
  // bytes fail as unauthenticated, and fewer are too short.
  std::string_view body = sealed.substr(0, sealed.size() - kTagSize);
  std::string tag(sealed.substr(body.size()));

  auto bytes = [](std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); };
  if (EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(nonce)) != 1)
    return Errorf("failed to create GCM: {}", opensslError("unable to set the key"));
  std::string plain(body.size(), '\0');
  int written = 0;
  if (!body.empty() && EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &written,
                                         bytes(body), static_cast<int>(body.size())) != 1) {
    // authFailed has a fixed text and does not read OpenSSL's queue, so the queue is emptied here;
    // a stale entry could otherwise show up as the cause of a later, unrelated error.
    ERR_clear_error();
    return authFailed;
  }
  int tail = 0;
  // The tag must be set before the final call, which is where it is compared. Until that succeeds,
  // the bytes in `plain` are unverified.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + written, &tail) != 1) {
    // Nothing of an unauthenticated text leaves this function.
    OPENSSL_cleanse(plain.data(), plain.size());
    ERR_clear_error();
    return authFailed;
  }
  plain.resize(static_cast<size_t>(written + tail));
  return plain;
}

// The two inputs differ in form: the public key is base64url text, while the sealed token is taken
// as raw bytes and is not decoded.
Result<std::string> DecryptIDToken(std::string_view ecdhPublicKey, std::string_view encryptedIDToken,
                                   const PrivateKey& key) {
  Result<KeyBytes> peer = parsePublic(ecdhPublicKey);
  if (!peer.ok()) return WrapText(peer.error(), "failed to parse public key: " + peer.error().Message());
  Result<KeyBytes> secret = sharedSecret(key, *peer);
  if (!secret.ok()) return WrapText(secret.error(), "failed to decrypt key: " + secret.error().Message());
  // The raw shared secret is the AES-256 key, with no derivation step: the
  // issuer seals the token that way, so this end must open it that way.
  Result<std::string> plain = symmetricDecrypt(encryptedIDToken, asText(*secret));
  // Wiped before the result is checked, so the secret is cleared whether or not the decryption
  // worked.
  OPENSSL_cleanse(secret->data(), secret->size());
  if (!plain.ok()) return WrapText(plain.error(), "failed to decrypt id token: " + plain.error().Message());
  return plain;
}

Result<std::string> DecryptIDToken(const ::zolvane::platform::auth::HeadlessSession& session,
                                   const PrivateKey& key) {
  return DecryptIDToken(session.ecdh_public_key(), session.encrypted_idtoken(), key);
}

}  // namespace zolva::headless
