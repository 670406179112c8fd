/*
 * Checks the readers that pull single claims out of a token, and the verdict that decides whether
 * a token fits an audience at a given time. Most cases build a token around a claims document,
 * pass it to one reader and compare the value or the error text. Shape errors, JSON errors and
 * verdicts are distinct, and callers can tell a verdict by ErrUnfitToken.
 */
#include "primitives/auth/claims.h"

#include <gtest/gtest.h>

#include "base/base64.h"

namespace zolva::auth {
namespace {

// Only the middle part varies: the claims go in as unpadded base64url between a fixed header and a
// fixed signature.
std::string jwt(const std::string& claims) { return "e30." + base64::EncodeURL(claims, false) + ".sig"; }

TEST(Claims, MalformedTokensReportTheirShape) {
  auto none = ExtractExpiry("nodots");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Message(), "oidc: malformed jwt, expected 3 parts got 1");
  // Two parts are enough for the reader; an empty claims object then gives an empty list, not an
  // error.
  auto two = ExtractAudiences("a." + base64::EncodeURL("{}", false));
  ASSERT_TRUE(two.ok());
  EXPECT_TRUE(two->empty());
  auto bad = ExtractExpiry("a.!!!.c");
  ASSERT_FALSE(bad.ok());
  // Only the prefix is compared, since the rest of the text comes from the decoder.
  EXPECT_EQ(bad.error().Message().rfind("oidc: malformed jwt payload: ", 0), 0u);
}

// Both JSON forms end up as the same one-element vector, so callers need not care which was sent;
// another JSON type is an error.
TEST(Claims, AudienceIsAStringOrAnArray) {
  EXPECT_EQ(*ExtractAudiences(jwt(R"({"aud":"x"})")), std::vector<std::string>{"x"});
  EXPECT_EQ(*ExtractAudiences(jwt(R"({"aud":["x"]})")), std::vector<std::string>{"x"});
  auto number = ExtractAudiences(jwt(R"({"aud":3})"));
  ASSERT_FALSE(number.ok());
  EXPECT_EQ(number.error().Message().rfind("oidc: failed to unmarshal claims: ", 0), 0u);
}

TEST(Claims, ExpiryAndActor) {
  EXPECT_EQ(ExtractExpiry(jwt(R"({"exp":100})"))->time_since_epoch(), std::chrono::seconds(100));
  // A missing "exp" reads as second 0 of the epoch and not as a failure, so a caller of
  // ExtractExpiry alone cannot tell it from "exp":0.
  EXPECT_EQ(ExtractExpiry(jwt("{}"))->time_since_epoch(), std::chrono::seconds(0));
  // A token without "act" gives an actor with empty fields, again without an error.
  auto actor = ExtractActor(jwt("{}"));
  ASSERT_TRUE(actor.ok());
  EXPECT_TRUE(actor->Subject.empty() && actor->Issuer.empty() && actor->Audience.empty());
  auto acting = ExtractActor(jwt(R"({"act":{"aud":"a","iss":"i","sub":"s"}})"));
  EXPECT_EQ(acting->Subject, "s");
  auto is = ExtractIssuerAndSubject(jwt(R"({"iss":"accounts.google.com","sub":"me"})"));
  EXPECT_EQ(is->first, "https://accounts.google.com");
  EXPECT_EQ(is->second, "me");
}

// A refresh token is one base64 document with no dots. The 10 bytes here encode to 16 characters,
// the last two being "=", and dropping those makes the reader fail under its own "refresh: "
// prefix.
TEST(Claims, RefreshExpiryNeedsPaddedStandardBase64) {
  std::string doc = R"({"exp":42})";  // 10 bytes: padding required
  EXPECT_EQ(ExtractRefreshExpiry(base64::Encode(doc))->time_since_epoch(), std::chrono::seconds(42));
  auto unpadded = ExtractRefreshExpiry(base64::Encode(doc, base64::Alphabet::kStd, false));
  ASSERT_FALSE(unpadded.ok());
  EXPECT_EQ(unpadded.error().Message().rfind("refresh: malformed jwt payload: ", 0), 0u);
}

// A token is kept for an audience only when its "aud" names that audience
// exactly and its "exp" is present and still ahead; each refusal says which.
TEST(Claims, ATokenFitsAnAudienceOnlyWhenItNamesItAndIsAlive) {
  using std::chrono::seconds;
  // The time is passed in, so the boundary is exact: at 1000 an "exp" of 1001 is alive and one of
  // 1000 has expired.
  const std::chrono::system_clock::time_point now{seconds(1000)};
  struct Case {
    std::string claims;
    std::string refusal;  // "" when the token fits "https://a.test"
  } cases[] = {
      {R"({"aud":"https://a.test","exp":1001})", ""},
      {R"({"aud":["https://b.test","https://a.test"],"exp":5000})", ""},
      {R"({"aud":"https://b.test","exp":5000})", "a token for another audience"},
      {R"({"aud":"https://a.test/","exp":5000})", "a token for another audience"},
      {R"({"aud":"HTTPS://A.TEST","exp":5000})", "a token for another audience"},
      {R"({"aud":[],"exp":5000})", "a token for another audience"},
      {R"({"exp":5000})", "a token for another audience"},
      {R"({"aud":"https://a.test","exp":1000})", "an expired token"},
      {R"({"aud":"https://a.test","exp":0})", "an expired token"},
      {R"({"aud":"https://a.test"})", "a token without an expiry"},
      {R"({"aud":"https://a.test","exp":null})", "a token without an expiry"},
  };
  for (const Case& c : cases) {
    Status fit = CheckTokenFor(jwt(c.claims), "https://a.test", now);
    if (c.refusal.empty()) {
      EXPECT_TRUE(fit.ok()) << c.claims << ": " << fit.error().Message();
      continue;
    }
    ASSERT_FALSE(fit.ok()) << c.claims;
    EXPECT_EQ(fit.error().Message(), c.refusal) << c.claims;
    // The sentinel marks a readable token that does not fit, whatever the refusal's wording.
    EXPECT_TRUE(Is(fit.error(), ErrUnfitToken())) << c.claims;
  }
  // Several audiences, separated by ",", as the token service is asked for
  // them: each must be named.
  const std::string both = "https://a.test,https://b.test";
  // The order inside the claim does not matter. The list below shows that one match of two is too
  // few, and that a claim holding the joined text is a single audience and is not split.
  EXPECT_TRUE(CheckTokenFor(jwt(R"({"aud":["https://b.test","https://a.test"],"exp":5000})"), both, now).ok());
  for (const char* claims : {R"({"aud":"https://a.test","exp":5000})", R"({"aud":["https://b.test"],"exp":5000})",
                             R"({"aud":"https://a.test,https://b.test","exp":5000})"}) {
    Status fit = CheckTokenFor(jwt(claims), both, now);
    ASSERT_FALSE(fit.ok()) << claims;
    EXPECT_EQ(fit.error().Message(), "a token for another audience") << claims;
  }
  // What the readers cannot read is their error, not a verdict on the token.
  for (const std::string& garbled : {std::string("nodots"), jwt(R"({"aud":3,"exp":5000})"),
                                     jwt(R"({"aud":"https://a.test","exp":"soon"})")}) {
    Status fit = CheckTokenFor(garbled, "https://a.test", now);
    ASSERT_FALSE(fit.ok()) << garbled;
    EXPECT_FALSE(Is(fit.error(), ErrUnfitToken())) << garbled;
  }
}

}  // namespace
}  // namespace zolva::auth
