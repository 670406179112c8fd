#include "cmdkit/pulltoken/jws.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "base/base64.h"
#include "base/json.h"

namespace zolva::pulltoken {

namespace {

Error sslError(std::string_view what) {
  unsigned long code = ERR_get_error();
  char text[256] = "unknown error";
  if (code) ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return Errorf("{}: {}", what, text);
}

Result<std::string> bigNumParam(const SigningKey& key, const char* name) {
  BIGNUM* bn = nullptr;
  if (EVP_PKEY_get_bn_param(key.get(), name, &bn) != 1) return sslError("reading the RSA public key");
  std::string bytes(static_cast<size_t>(BN_num_bytes(bn)), '\0');
  BN_bn2bin(bn, reinterpret_cast<unsigned char*>(bytes.data()));
  BN_free(bn);
  return base64::EncodeURL(bytes, false);
}

}  // namespace

SigningKey::SigningKey(evp_pkey_st* key) : key_(key, EVP_PKEY_free) {}

Result<SigningKey> GenerateRSAKey(int bits) {
  EVP_PKEY* key = EVP_RSA_gen(static_cast<unsigned>(bits));
  if (!key) return sslError("generating an RSA key");
  return SigningKey(key);
}

Result<SigningKey> SigningKeyFromPEM(std::string_view pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr);
  if (!key) return sslError("reading the private key");
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
    EVP_PKEY_free(key);
    return NewError("reading the private key: not an RSA key");
  }
  return SigningKey(key);
}

Result<std::string> PublicKeySetJSON(const SigningKey& key) {
  ZOLVA_ASSIGN_OR_RETURN(std::string n, bigNumParam(key, OSSL_PKEY_PARAM_RSA_N));
  ZOLVA_ASSIGN_OR_RETURN(std::string e, bigNumParam(key, OSSL_PKEY_PARAM_RSA_E));
  nlohmann::ordered_json jwk;
  jwk["kty"] = "RSA";
  jwk["alg"] = "RS256";
  jwk["n"] = n;
  jwk["e"] = e;
  nlohmann::ordered_json set;
  set["keys"] = nlohmann::ordered_json::array({jwk});
  return set.dump();
}

Result<std::string> SignRS256(const SigningKey& key, std::string_view payload) {
  std::string input = base64::EncodeURL(R"({"alg":"RS256"})", false) + "." + base64::EncodeURL(payload, false);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!md || EVP_DigestSignInit(md.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1)
    return sslError("making the RS256 signer");
  size_t size = 0;
  auto data = reinterpret_cast<const unsigned char*>(input.data());
  if (EVP_DigestSign(md.get(), nullptr, &size, data, input.size()) != 1) return sslError("signing the token");
  std::string signature(size, '\0');
  if (EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(signature.data()), &size, data, input.size()) != 1)
    return sslError("signing the token");
  signature.resize(size);
  return input + "." + base64::EncodeURL(signature, false);
}

}  // namespace zolva::pulltoken
