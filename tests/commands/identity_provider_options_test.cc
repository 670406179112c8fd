// The identity-provider flags: scope and auth-method normalising, the order
// of create's checks, and the secret read from standard input.
#include <sstream>

#include <gtest/gtest.h>

#include "commands/options/identity_providers.h"

namespace zolva::options {
namespace {

// Calls the identity-provider option helpers directly and compares their results and full error
// messages. The normalisers for scopes and the auth method are checked on their own first. The
// create test then runs Validate on a whole option set, which checks the fields and also writes
// the normalised values back into them. The secret reader takes a stream, so a string stream can
// play standard input. Failures come back as values, so tests assert that a call failed before
// they read error().
TEST(IdentityProviderOptions, ScopesSplitAtCommasQuotesAndWhiteSpace) {
  using V = std::vector<std::string>;
  EXPECT_EQ(normalizeScopes({"openid,profile"}), (V{"openid", "profile"}));
  EXPECT_EQ(normalizeScopes({"openid", "profile"}), (V{"openid", "profile"}));
  // Runs of separators yield no empty scope: quotes, commas, a tab and a newline here leave three
  // names.
  EXPECT_EQ(normalizeScopes({"\"openid\" ,, profile\temail\n", ""}), (V{"openid", "profile", "email"}));
  EXPECT_TRUE(normalizeScopes({" , "}).empty());
}

TEST(IdentityProviderOptions, AuthMethodsAreLowerCasedOrRefusedAsTyped) {
  EXPECT_EQ(*normalizeTokenEndpointAuthMethod("BASIC"), "basic");
  // Empty is accepted and stays empty; no default is filled in.
  EXPECT_EQ(*normalizeTokenEndpointAuthMethod(""), "");
  auto bad = normalizeTokenEndpointAuthMethod("Header");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(), "oidc-token-endpoint-auth-method \"Header\" not supported: must be basic or post");
}

TEST(IdentityProviderOptions, CreateChecksInOrderAndNormalises) {
  // Each case starts from a fresh valid set, because both the change and Validate modify the
  // object.
  auto valid = [] {
    CreateIdentityProviderOptions o;
    o.OIDCIssuer = "https://idp.example.test";
    o.OIDCClientID = "c";
    o.OIDCClientSecret = "s";
    return o;
  };
  struct Case {
    std::function<void(CreateIdentityProviderOptions&)> change;
    std::string message;  // empty: passes
  } cases[] = {
      {[](auto& o) { o.ConfigurationType = "SAML"; }, "identity provider configuration type \"SAML\" not supported"},
      {[](auto& o) { o.OIDCClientID.clear(); }, "oidc-issuer and oidc-client-id are required for OIDC configuration"},
      {[](auto& o) { o.OIDCClientSecret.clear(); },
       "one or both of oidc-client-secret or oidc-pkce-enabled is required for OIDC configuration"},
      {[](auto& o) { o.OIDCCorrelationRule = "email"; },
       "oidc-correlation-rule \"email\" not supported: must be sub_equals_external_id or oid_equals_external_id"},
      {[](auto& o) {
         // The rule is matched in any case, but scopes are not: PROFILE does not count as profile,
         // so this is refused.
         o.OIDCCorrelationRule = "OID_EQUALS_EXTERNAL_ID";
         o.OIDCAdditionalScopes = {"PROFILE"};
       },
       "oidc-correlation-rule oid_equals_external_id requires the profile scope (--oidc-additional-scopes=profile); "
       "without it the issuer omits the oid claim and logins cannot link to provisioned users"},
      {[](auto& o) {
         // PKCE satisfies the secret-or-PKCE check, so the case gets as far as the auth-method
         // check.
         o.OIDCClientSecret.clear();
         o.OIDCPKCEEnabled = true;
         o.OIDCTokenEndpointAuthMethod = "post";
       },
       "oidc-token-endpoint-auth-method applies only to a confidential client; it has no effect without "
       "oidc-client-secret"},
      {[](auto& o) {
         o.OIDCCorrelationRule = "OID_EQUALS_EXTERNAL_ID";
         o.OIDCAdditionalScopes = {"openid,profile"};
         o.OIDCTokenEndpointAuthMethod = "POST";
       },
       ""},
  };
  for (const auto& c : cases) {
    CreateIdentityProviderOptions o = valid();
    c.change(o);
    Status got = o.Validate();
    // The passing case also proves the rewrite in place: one typed value "openid,profile" is now
    // two scopes, and the upper-case rule and method are lower case.
    if (c.message.empty()) {
      ASSERT_TRUE(got.ok()) << got.error().Message();
      EXPECT_EQ(o.OIDCCorrelationRule, kOidEqualsExternalID);
      EXPECT_EQ(o.OIDCTokenEndpointAuthMethod, "post");
      EXPECT_EQ(o.OIDCAdditionalScopes, (std::vector<std::string>{"openid", "profile"}));
      continue;
    }
    ASSERT_FALSE(got.ok()) << c.message;
    EXPECT_EQ(got.error().Message(), c.message);
  }
}

TEST(IdentityProviderOptions, TheSecretIsOneLineOfStandardInput) {
  struct Case {
    std::string input, secret, error;
  } cases[] = {
      {"s3cret\n", "s3cret", ""},
      {"s3cret\r\nmore\n", "s3cret", ""},
      {"s3cret", "s3cret", ""},
      {"", "", "--oidc-client-secret=- found nothing to read on standard input"},
      {"\n", "", "--oidc-client-secret=- read an empty line from standard input"},
  };
  for (const auto& c : cases) {
    // Only the first line is used, without its line ending, and a missing final newline is
    // accepted. Input that ends at once and a blank line get different messages.
    std::istringstream in(c.input);
    auto got = readSecretLine(in);
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << c.input;
      EXPECT_EQ(*got, c.secret);
    } else {
      ASSERT_FALSE(got.ok()) << c.input;
      EXPECT_EQ(got.error().Message(), c.error);
    }
  }
}

}  // namespace
}  // namespace zolva::options
