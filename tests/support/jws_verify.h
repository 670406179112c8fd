// Checks an RS256 token the way the platform would: with the RSA public key
// rebuilt from a JWK's "n" and "e".
#pragma once

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <string>

#include "base/base64.h"
#include "base/json.h"

namespace zolva::testing {

// The caller frees the key (EVP_PKEY_free); null when it cannot be built.
inline EVP_PKEY* KeyFromJWK(const nlohmann::json& jwk) {
  std::string n = base64::DecodeURL(jwk.at("n").get<std::string>(), false).value();
  std::string e = base64::DecodeURL(jwk.at("e").get<std::string>(), false).value();
  BIGNUM* bn = BN_bin2bn(reinterpret_cast<const unsigned char*>(n.data()), static_cast<int>(n.size()), nullptr);
  BIGNUM* be = BN_bin2bn(reinterpret_cast<const unsigned char*>(e.data()), static_cast<int>(e.size()), nullptr);
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, bn);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, be);
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY* key = nullptr;
  EVP_PKEY_fromdata_init(ctx);
  EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params);
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  BN_free(bn);
  BN_free(be);
  return key;
}

// Whether the compact JWS `jws` carries an RS256 signature by `key`.
inline bool VerifiesRS256(EVP_PKEY* key, const std::string& jws) {
  if (!key) return false;
  size_t dot = jws.rfind('.');
  std::string input = jws.substr(0, dot);
  std::string sig = base64::DecodeURL(jws.substr(dot + 1), false).value();
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  bool ok = EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, key) == 1 &&
            EVP_DigestVerify(md, reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                             reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
  EVP_MD_CTX_free(md);
  return ok;
}

}  // namespace zolva::testing
