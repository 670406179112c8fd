// The pull token's signature verifies with the key set sent to the
// platform, and lifetimes outside (0, 8760h] are refused.
#include "cmdkit/pulltoken/pulltoken.h"

#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/gotext.h"
#include "base/json.h"
#include "support/jws_verify.h"

namespace zolva::pulltoken {
namespace {

using nlohmann::json;

using testing::KeyFromJWK;

bool verifies(EVP_PKEY* key, const std::string& jws) { return testing::VerifiesRS256(key, jws); }

// Two separate keys are generated so that a pass depends on the key itself: the token must verify
// with the set made from its signer and fail with the set made from the other key.
TEST(PullTokenSigning, TheTokenVerifiesWithThePublishedKeySetOnly) {
  SigningKey key = GenerateRSAKey(2048).value();
  SigningKey other = GenerateRSAKey(2048).value();
  json set = json::parse(PublicKeySetJSON(key).value());
  ASSERT_EQ(set["keys"].size(), 1u);
  const json& jwk = set["keys"][0];
  EXPECT_EQ(jwk["kty"], "RSA");
  EXPECT_EQ(jwk["alg"], "RS256");
  // The set names no key id, and the token header checked below carries just the algorithm, so the
  // two sides agree on having none.
  EXPECT_FALSE(jwk.contains("kid"));
  EXPECT_FALSE(jwk.contains("use"));

  std::string jws = SignRS256(key, R"({"sub":"pull-token-x"})").value();
  auto parts = gotext::Split(jws, ".");
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(base64::DecodeURL(parts[0], false).value(), R"({"alg":"RS256"})");
  EXPECT_EQ(base64::DecodeURL(parts[1], false).value(), R"({"sub":"pull-token-x"})");

  EVP_PKEY* published = KeyFromJWK(jwk);
  EVP_PKEY* stranger = KeyFromJWK(json::parse(PublicKeySetJSON(other).value())["keys"][0]);
  ASSERT_TRUE(published && stranger);
  EXPECT_TRUE(verifies(published, jws));
  EXPECT_FALSE(verifies(stranger, jws));
  // Header and signature are kept from the real token and the payload alone changes, so a failure
  // here shows that the signature covers the claims.
  std::string tampered = parts[0] + "." + base64::EncodeURL(R"({"sub":"pull-token-y"})", false) + "." + parts[2];
  EXPECT_FALSE(verifies(published, tampered));
  EVP_PKEY_free(published);
  EVP_PKEY_free(stranger);
}

TEST(PullTokenTTL, OnlyAboveZeroAndAtMostAYear) {
  using namespace std::chrono_literals;
  // The bounds are probed one nanosecond away: 1ns passes where 0s fails, and 8760h passes where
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
