// The browser sign-in as the sign-in engine reaches it, run with a
// configured opener command that behaves like a browser (curl following the
// issuer's redirects).
#include <cstdlib>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake/issuer_http/issuer_http.h"
#include "frame/impl.h"
#include "signin/engine/flows.h"
#include "signin/login/login.h"

namespace zolva::login {
namespace {

using ::testing::HasSubstr;

TEST(SignInFlows, TheEnginesBrowserFlowRunsThroughTheConfiguredOpener) {
  fake::IssuerHTTP issuer;
  ASSERT_FALSE(issuer.Start().empty());
  issuer.SetTokens("browser-access", "browser-refresh");
  setenv("ZOLVA_URL_OPENER", "curl -s -L --noproxy * -o /dev/null {{.URL}}", 1);

  std::istringstream in;
  std::ostringstream out, err;
  Impl impl(in, out, err);
  impl.Issuer = issuer.url();
  impl.Audience = "https://api.example.test";
  signin::BrowserSignIn request;
  request.socialLogin = "github";
  request.createRefreshToken = true;
  request.audiences = {"https://api.example.test", "registry.example.test"};

  Result<signin::BrowserTokens> tokens = signin::CurrentFlows().browser(Context::Background(), impl, request);
  unsetenv("ZOLVA_URL_OPENER");
  ASSERT_TRUE(tokens.ok()) << tokens.error().Message();
  EXPECT_EQ(tokens->access, "browser-access");
  EXPECT_EQ(tokens->refresh, "browser-refresh");

  std::vector<fake::OAuthRequest> seen = issuer.OAuthRequests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Param("audience"), "https://api.example.test,registry.example.test");
  EXPECT_EQ(seen[0].Param("connection"), "github");
  EXPECT_EQ(seen[0].Param("client_id"), kDefaultClientID);
  EXPECT_EQ(seen[0].Param("skip_registration"), "true");
  // The page the browser lands on is the command line's own.
  EXPECT_THAT(SuccessHTML(), HasSubstr("zolva authentication successful!"));

  signin::Flows flows = signin::CurrentFlows();
  EXPECT_TRUE(flows.isSignInError(NewLoginError("failed to open browser", zolva::NewError("x"))));
  EXPECT_FALSE(flows.isSignInError(zolva::NewError("account not found")));
}

}  // namespace
}  // namespace zolva::login
