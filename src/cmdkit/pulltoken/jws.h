// The RS256 signing a pull token needs: a fresh RSA key, its public half as
// a one-key JSON Web Key Set, and a JWS compact serialisation with the
// protected header {"alg":"RS256"} alone.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

struct evp_pkey_st;

namespace zolva::pulltoken {

class SigningKey {
 public:
  SigningKey() = default;
  explicit SigningKey(evp_pkey_st* key);
  evp_pkey_st* get() const { return key_.get(); }
  bool empty() const { return !key_; }

 private:
  std::shared_ptr<evp_pkey_st> key_;
};

// An RSA key of `bits` from the system's secure random source.
Result<SigningKey> GenerateRSAKey(int bits);
// A PEM private key (PKCS #1 or #8), for tests that need a key at once.
Result<SigningKey> SigningKeyFromPEM(std::string_view pem);

// {"keys":[{"kty":"RSA","alg":"RS256","n":...,"e":...}]}: no "kid", no "use".
Result<std::string> PublicKeySetJSON(const SigningKey& key);

// base64url(header) "." base64url(payload) "." base64url(signature).
Result<std::string> SignRS256(const SigningKey& key, std::string_view payload);

}  // namespace zolva::pulltoken
