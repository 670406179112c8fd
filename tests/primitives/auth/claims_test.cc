#include "primitives/auth/claims.h"

#include <gtest/gtest.h>

#include "base/base64.h"

namespace zolva::auth {
namespace {

std::string jwt(const std::string& claims) { return "e30." + base64::EncodeURL(claims, false) + ".sig"; }

TEST(Claims, MalformedTokensReportTheirShape) {
  auto none = ExtractExpiry("nodots");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Message(), "oidc: malformed jwt, expected 3 parts got 1");
  auto two = ExtractAudiences("a." + base64::EncodeURL("{}", false));
  ASSERT_TRUE(two.ok());
  EXPECT_TRUE(two->empty());
  auto bad = ExtractExpiry("a.!!!.c");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message().rfind("oidc: malformed jwt payload: ", 0), 0u);
}

TEST(Claims, AudienceIsAStringOrAnArray) {
  EXPECT_EQ(*ExtractAudiences(jwt(R"({"aud":"x"})")), std::vector<std::string>{"x"});
  EXPECT_EQ(*ExtractAudiences(jwt(R"({"aud":["x"]})")), std::vector<std::string>{"x"});
  auto number = ExtractAudiences(jwt(R"({"aud":3})"));
  ASSERT_FALSE(number.ok());
  EXPECT_EQ(number.error().Message().rfind("oidc: failed to unmarshal claims: ", 0), 0u);
}

TEST(Claims, ExpiryAndActor) {
  EXPECT_EQ(ExtractExpiry(jwt(R"({"exp":100})"))->time_since_epoch(), std::chrono::seconds(100));
  EXPECT_EQ(ExtractExpiry(jwt("{}"))->time_since_epoch(), std::chrono::seconds(0));
  auto actor = ExtractActor(jwt("{}"));
  ASSERT_TRUE(actor.ok());
  EXPECT_TRUE(actor->Subject.empty() && actor->Issuer.empty() && actor->Audience.empty());
  auto acting = ExtractActor(jwt(R"({"act":{"aud":"a","iss":"i","sub":"s"}})"));
  EXPECT_EQ(acting->Subject, "s");
  auto is = ExtractIssuerAndSubject(jwt(R"({"iss":"accounts.google.com","sub":"me"})"));
  EXPECT_EQ(is->first, "https://accounts.google.com");
  EXPECT_EQ(is->second, "me");
}

TEST(Claims, RefreshExpiryNeedsPaddedStandardBase64) {
  std::string doc = R"({"exp":42})";  // 10 bytes: padding required
  EXPECT_EQ(ExtractRefreshExpiry(base64::Encode(doc))->time_since_epoch(), std::chrono::seconds(42));
  auto unpadded = ExtractRefreshExpiry(base64::Encode(doc, base64::Alphabet::kStd, false));
  ASSERT_FALSE(unpadded.ok());
  EXPECT_EQ(unpadded.error().Message().rfind("refresh: malformed jwt payload: ", 0), 0u);
}

}  // namespace
}  // namespace zolva::auth
