// A library's free text masked of the credentials the run sends, in each
// form a trace prints them.
#include "base/secret_mask.h"

#include <gtest/gtest.h>

#include "base/header_value.h"

namespace zolva::secretmask {
namespace {

// A bearer made into a header, and a proxy's Basic value: every form of
// each, and of the password inside the Basic value, is masked; other text
// stays.
TEST(SecretMask, EveryFormOfASentCredentialIsMasked) {
  ASSERT_TRUE(CheckedHeaderValue::Bearer("tok-3f9a/b+c").ok());
  RememberHeaderValue("Basic bWU6cHctNzcyMSFA");  // me:pw-7721!@
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"the bearer in metadata", "key=authorization value=Bearer tok-3f9a/b+c"},
      {"the bearer URL-escaped", "token=tok-3f9a%2Fb%2Bc&x=1"},
      {"the bearer in base64", "dG9rLTNmOWEvYitj"},
      {"the Basic value in channel arguments", "grpc.http_connect_headers=Proxy-Authorization:Basic bWU6cHctNzcyMSFA"},
      {"user and password", "me:pw-7721!@"},
      {"the password URL-escaped", "http://me:pw-7721%21%40@proxy:3128"},
      {"the password as a dump's hex bytes", "70 77 2d 37 37 32 31 21 40"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string masked = Masked("before " + c.text + " after");
    EXPECT_EQ(masked.find("tok-3f9a"), std::string::npos) << masked;
    EXPECT_EQ(masked.find("pw-7721"), std::string::npos) << masked;
    EXPECT_EQ(masked.find("dG9rLTNmOWEvYitj"), std::string::npos) << masked;
    EXPECT_EQ(masked.find("bWU6cHctNzcyMSFA"), std::string::npos) << masked;
    EXPECT_EQ(masked.find("70 77 2d 37"), std::string::npos) << masked;
    EXPECT_TRUE(masked.starts_with("before ") && masked.ends_with(" after")) << masked;
    EXPECT_NE(masked.find(kMasked), std::string::npos) << masked;
  }
  // A value of a header that carries no credential is not remembered.
  ASSERT_TRUE(CheckedHeaderValue::Of("user-agent", "zolva/1.2.3").ok());
  EXPECT_EQ(Masked("user-agent zolva/1.2.3"), "user-agent zolva/1.2.3");
}

}  // namespace
}  // namespace zolva::secretmask
