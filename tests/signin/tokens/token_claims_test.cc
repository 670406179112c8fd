/*
 * Checks how token claims are decoded and how the flags for narrowed tokens and grants are
 * validated. Tokens are assembled from literal claims, decoded, and their capabilities turned into
 * display names. The validation tests run tables of inputs against expected messages, where the
 * order of the checks matters as much as the wording. Nothing here touches the network or the
 * disk.
 */
#include "signin/tokens/token_claims.h"

#include <gtest/gtest.h>

#include "base/base64.h"
#include "signin/tokens/grant_flags.h"

namespace zolva::tokens {
namespace {

// Encodes without padding, the form the decoder accepts; the padded variant appears among the
// refused cases below.
std::string tokenWith(std::string_view claims) { return "e30." + base64::EncodeURL(claims, false) + ".sig"; }

TEST(DecodeTokenClaims, ReadsTheRegisteredClaimsAndCapabilities) {
  // The spaces in front and the newline behind must be trimmed before the token is split.
  auto c = DecodeTokenClaims("  " + tokenWith(R"({"iss":"i","sub":"s","aud":"a","exp":12,"email":"e@x",
      "cap":{"g":[103,101]}})") + "\n");
  ASSERT_TRUE(c.ok()) << c.error().Message();
  EXPECT_EQ(c->Issuer, "i");
  // The claim is a plain string here, yet it is returned as a list with one element.
  EXPECT_EQ(c->Audience, std::vector<std::string>{"a"});
  EXPECT_EQ(c->Expiry, 12);
  EXPECT_EQ(c->Email, "e@x");
  EXPECT_EQ(CapabilityNames(c->Capabilities)["g"], (std::vector<std::string>{"groups.create", "groups.list"}));
}

TEST(DecodeTokenClaims, RefusesMalformedTokens) {
  struct Case {
    std::string token, message;
  } cases[] = {
      {"a.b", "invalid token format"},
      {"a.b.c.d", "invalid token format"},
      {"a.%%%.c", "failed to decode token claims: "},
      {"a." + base64::EncodeURL("{}", true) + ".c", "failed to decode token claims: "},
      {tokenWith("[1]"), "failed to unmarshal token claims: "},
      {tokenWith(R"({"sub":5})"), "failed to unmarshal token claims: "},
  };
  for (const auto& c : cases) {
    auto r = DecodeTokenClaims(c.token);
    ASSERT_FALSE(r.ok()) << c.token;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The decoder's own detail may follow the colon.
    EXPECT_EQ(r.error().Message().rfind(c.message, 0), 0u) << r.error().Message();
  }
}

TEST(CapabilityNames, FallsBackToTheEnumerationNameOrNumber) {
  std::map<std::string, capabilities::Set> caps;
  caps["g"].values = {static_cast<capabilities::Capability>(987654)};
  // Indexing alone inserts an empty set. The group must come out with an empty list of names.
  caps["empty"];
  auto names = CapabilityNames(caps);
  EXPECT_EQ(names["g"], std::vector<std::string>{"987654"});
  EXPECT_TRUE(names["empty"].empty());
}

TEST(ValidateDownscopeFlags, ChecksCapabilitiesThenScopes) {
  // Both scope forms pass: a name with a space, underscore, dot and hyphen, and a path of 40 and
  // then 16 characters. Below, "a/b" has the slash but not the lengths, and "Org" fails as a name.
  EXPECT_TRUE(ValidateDownscopeFlags({"groups.list"}, {"my org_1.x-y", std::string(40, 'a') + "/" + std::string(16, 'b')}).ok());
  struct Case {
    std::vector<std::string> caps, scopes;
    std::string message;
  } cases[] = {
      {{"nosuch"}, {}, "invalid capability: nosuch"},
      {{"clusters.list"}, {}, R"(capability "clusters.list" is deprecated and cannot be requested)"},
      {{}, {"Org"}, R"("Org" is not a valid group UIDP or name)"},
      {{}, {"a/b"}, R"("a/b" is not a valid group UIDP or name)"},
      {{"nosuch"}, {"Org"}, "invalid capability: nosuch"},
  };
  // The last row is wrong in both lists and expects the capability message, which fixes the order
  // of the checks.
  for (const auto& c : cases) {
    Status s = ValidateDownscopeFlags(c.caps, c.scopes);
    ASSERT_FALSE(s.ok()) << c.message;
    EXPECT_EQ(s.error().Message(), c.message);
  }
}

TEST(GrantFlags, ValidateAndNeedsClients) {
  // Forty characters make a scope that counts as an identifier. Rows fill the flags by position:
  // grant audience, delegate, roles, capabilities, scopes.
  std::string org(40, 'a');
  struct Case {
    GrantFlags flags;
    std::string error;  // empty: valid
    bool needsClients;
  } cases[] = {
      {{}, "", false},
      {{"aud", "d", {}, {"x"}, {org}}, "--delegate and --grant-audience are mutually exclusive", true},
      {{"", "", {"viewer"}, {}, {}}, "--role is only valid when minting a grant", true},
      {{"", "d", {}, {}, {org}}, "a grant requires --scope and at least one of --role or --capabilities", true},
      {{"aud", "", {}, {"groups.list"}, {org}}, "", false},
      {{"aud", "", {}, {"groups.list"}, {"by-name"}}, "", true},
      {{"", "d", {"viewer"}, {}, {org}}, "", true},
  };
  for (const auto& c : cases) {
    Status s = c.flags.validate();
    if (c.error.empty()) {
      EXPECT_TRUE(s.ok()) << s.error().Message();
    } else {
      ASSERT_FALSE(s.ok()) << c.error;
      EXPECT_EQ(s.error().Message().rfind(c.error, 0), 0u) << s.error().Message();
    }
    // Checked for the refused rows too, as it does not depend on validate. The two "aud" rows that
    // pass differ only in scope: the 40-character one needs no clients, while "by-name" does.
    EXPECT_EQ(c.flags.needsClients(), c.needsClients) << c.error;
  }
}

}  // namespace
}  // namespace zolva::tokens
