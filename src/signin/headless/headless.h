// The key and decryption primitives of the device-code sign-in. The program
// makes an X25519 key pair and shows its public key to the issuer (inside
// the sign-in address); once the user has signed in elsewhere the issuer
// returns the identity token sealed with AES-256-GCM under the X25519 shared
// secret of its own key pair and ours.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace zolvane::platform::auth {
class HeadlessSession;
}

namespace zolva::headless {

inline constexpr size_t kKeySize = 32;
inline constexpr size_t kNonceSize = 12;
inline constexpr size_t kTagSize = 16;

using KeyBytes = std::array<uint8_t, kKeySize>;

// An X25519 private key and its public key. It lives in memory only, for
// one sign-in, and is wiped when destroyed.
class PrivateKey {
 public:
  PrivateKey(const KeyBytes& priv, const KeyBytes& pub) : priv_(priv), pub_(pub) {}
  ~PrivateKey();
  PrivateKey(const PrivateKey& other) = default;
  PrivateKey& operator=(const PrivateKey& other) = default;

  const KeyBytes& Bytes() const { return priv_; }
  const KeyBytes& PublicKey() const { return pub_; }
  // The headless code: the public key in unpadded base64url (43 characters).
  std::string HeadlessCode() const;

 private:
  KeyBytes priv_;
  KeyBytes pub_;
};

// A new key pair from the system's secure random source.
Result<PrivateKey> GenerateKeyPair();

// The identity token of a completed headless session.
Result<std::string> DecryptIDToken(const ::zolvane::platform::auth::HeadlessSession& session,
                                   const PrivateKey& key);
// The same, from the session's two fields.
Result<std::string> DecryptIDToken(std::string_view ecdhPublicKey, std::string_view encryptedIDToken,
                                   const PrivateKey& key);

// The issuer's public key: unpadded base64url text of exactly 32 bytes.
Result<KeyBytes> parsePublic(std::string_view text);
// The raw X25519 shared secret; fails for a low-order peer key.
Result<KeyBytes> sharedSecret(const PrivateKey& key, const KeyBytes& peer);
// AES-256-GCM open of nonce (12 bytes) || ciphertext || tag (16 bytes).
Result<std::string> symmetricDecrypt(std::string_view ciphertext, std::string_view key);

}  // namespace zolva::headless
