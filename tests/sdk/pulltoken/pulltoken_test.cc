// The pull token's signature verifies with the key set sent to the
// platform, and lifetimes outside (0, 8760h] are refused.
#include "sdk/pulltoken/pulltoken.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/gotext.h"

namespace zolva::pulltoken {
namespace {

using nlohmann::json;

// The public key a verifier rebuilds from the JWK's "n" and "e".
EVP_PKEY* keyFromJWK(const json& jwk) {
  // JWK members are base64url text of big-endian unsigned integers, the byte order BN_bin2bn
  // reads. A member that is missing or won't decode throws here.
  std::string n = base64::DecodeURL(jwk.at("n").get<std::string>(), false).value();
  std::string e = base64::DecodeURL(jwk.at("e").get<std::string>(), false).value();
  BIGNUM* bn = BN_bin2bn(reinterpret_cast<const unsigned char*>(n.data()), static_cast<int>(n.size()), nullptr);
  BIGNUM* be = BN_bin2bn(reinterpret_cast<const unsigned char*>(e.data()), static_cast<int>(e.size()), nullptr);
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  // The builder keeps only a pointer to each BIGNUM until OSSL_PARAM_BLD_to_param copies the
  // values, so bn and be must outlive that call.
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, bn);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, be);
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  // Stays null if the import fails, which the caller checks for.
  EVP_PKEY* key = nullptr;
  EVP_PKEY_fromdata_init(ctx);
  EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params);
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  BN_free(bn);
  BN_free(be);
  // The caller owns the key and releases it with EVP_PKEY_free.
  return key;
}

bool verifies(EVP_PKEY* key, const std::string& jws) {
  // The last dot separates the signature from the signed text: in "h.p.s" the input is "h.p",
  // still encoded, because the signature covers the encoded form.
  size_t dot = jws.rfind('.');
  std::string input = jws.substr(0, dot);
  std::string sig = base64::DecodeURL(jws.substr(dot + 1), false).value();
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  // With an RSA key and no other setting, this verifies PKCS #1 v1.5 padding over SHA-256, which
  // is what RS256 means. Only a return of 1 is success; 0 and negative values both count as
  // failure.
  bool ok = EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, key) == 1 &&
            EVP_DigestVerify(md, reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                             reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
  EVP_MD_CTX_free(md);
  return ok;
}

TEST(PullTokenSigning, TheTokenVerifiesWithThePublishedKeySetOnly) {
  SigningKey key = GenerateRSAKey(2048).value();
  // A second, unrelated key, to show that verification depends on the key and doesn't pass for any
  // well-formed one.
  SigningKey other = GenerateRSAKey(2048).value();
  json set = json::parse(PublicKeySetJSON(key).value());
  ASSERT_EQ(set["keys"].size(), 1u);
  const json& jwk = set["keys"][0];
  EXPECT_EQ(jwk["kty"], "RSA");
  EXPECT_EQ(jwk["alg"], "RS256");
  EXPECT_FALSE(jwk.contains("kid"));
  EXPECT_FALSE(jwk.contains("use"));

  std::string jws = SignRS256(key, R"({"sub":"pull-token-x"})").value();
  auto parts = gotext::Split(jws, ".");
  ASSERT_EQ(parts.size(), 3u);
  // The header must be exactly this text, with no further members such as kid.
  EXPECT_EQ(base64::DecodeURL(parts[0], false).value(), R"({"alg":"RS256"})");
  EXPECT_EQ(base64::DecodeURL(parts[1], false).value(), R"({"sub":"pull-token-x"})");

  EVP_PKEY* published = keyFromJWK(jwk);
  EVP_PKEY* stranger = keyFromJWK(json::parse(PublicKeySetJSON(other).value())["keys"][0]);
  ASSERT_TRUE(published && stranger);
  EXPECT_TRUE(verifies(published, jws));
  EXPECT_FALSE(verifies(stranger, jws));
  // Swaps in a payload differing by one letter and keeps the original signature, so only the
  // signature check can tell.
  std::string tampered = parts[0] + "." + base64::EncodeURL(R"({"sub":"pull-token-y"})", false) + "." + parts[2];
  EXPECT_FALSE(verifies(published, tampered));
  EVP_PKEY_free(published);
  EVP_PKEY_free(stranger);
}

TEST(PullTokenTTL, OnlyAboveZeroAndAtMostAYear) {
  using namespace std::chrono_literals;
  // The cases sit on both edges: 0s fails and 1ns passes, 8760h (365 days of 24 hours) passes and
  // one nanosecond more fails.
  struct Case {
    Duration ttl;
    bool ok;
  } cases[] = {{0s, false}, {-1h, false}, {1ns, true}, {720h, true}, {8760h, true}, {8760h + 1ns, false}};
  for (const Case& c : cases) EXPECT_EQ(CheckTTL(c.ttl).ok(), c.ok) << FormatDuration(c.ttl);
  EXPECT_EQ(CheckTTL(0s).error().Message(),
            "invalid --ttl 0s: a pull token must live longer than 0s and at most 8760h");
}

}  // namespace
}  // namespace zolva::pulltoken
