// The issuer's side of the device-code sign-in, for tests: an X25519 key
// pair of its own and an AES-256-GCM seal under the raw shared secret,
// written straight against OpenSSL so the program's side is checked against
// an independent implementation.
#pragma once

#include <memory>
#include <string>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "base/base64.h"

namespace zolva::testsupport {

struct IssuerSeal {
  std::string publicKeyText;  // unpadded base64url, as the session carries it
  std::string sealed;         // nonce || ciphertext || tag
};

// Seals `plain` to the program whose public key is `programPublic` (32 raw
// bytes). Empty fields on failure.
inline IssuerSeal SealTo(const std::string& programPublic, const std::string& plain) {
  IssuerSeal out;
  EVP_PKEY* issuer = EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519");
  EVP_PKEY* peer = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr,
                                               reinterpret_cast<const unsigned char*>(programPublic.data()),
                                               programPublic.size());
  unsigned char pub[32];
  size_t publen = sizeof(pub);
  unsigned char secret[32];
  size_t secretlen = sizeof(secret);
  EVP_PKEY_CTX* dh = issuer ? EVP_PKEY_CTX_new(issuer, nullptr) : nullptr;
  bool ok = issuer && peer && dh && EVP_PKEY_get_raw_public_key(issuer, pub, &publen) == 1 &&
            EVP_PKEY_derive_init(dh) == 1 && EVP_PKEY_derive_set_peer(dh, peer) == 1 &&
            EVP_PKEY_derive(dh, secret, &secretlen) == 1;
  EVP_PKEY_CTX_free(dh);
  EVP_PKEY_free(peer);
  EVP_PKEY_free(issuer);
  if (!ok) return out;

  unsigned char nonce[12];
  RAND_bytes(nonce, sizeof(nonce));
  std::string body(plain.size(), '\0');
  unsigned char tag[16];
  int len = 0, fin = 0;
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  ok = EVP_EncryptInit_ex(c, EVP_aes_256_gcm(), nullptr, secret, nonce) == 1 &&
       EVP_EncryptUpdate(c, reinterpret_cast<unsigned char*>(body.data()), &len,
                         reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size())) == 1 &&
       EVP_EncryptFinal_ex(c, reinterpret_cast<unsigned char*>(body.data()) + len, &fin) == 1 &&
       EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_GET_TAG, sizeof(tag), tag) == 1;
  EVP_CIPHER_CTX_free(c);
  if (!ok) return out;
  out.publicKeyText = base64::EncodeURL(std::string(reinterpret_cast<char*>(pub), publen), false);
  out.sealed = std::string(reinterpret_cast<char*>(nonce), sizeof(nonce)) + body +
               std::string(reinterpret_cast<char*>(tag), sizeof(tag));
  return out;
}

}  // namespace zolva::testsupport
