// The registry endpoint admits reads and listings only, and its token
// requests only pull and catalog scopes.
#include "develop/forwarding/registry_rules.h"

#include <gtest/gtest.h>

namespace zolva::forwarding {
namespace {

TEST(OciAllows, Table) {
  struct Case {
    const char* method;
    const char* path;
    const char* query;
    bool want;
  } cases[] = {
      {"PUT", "/v2/app/manifests/v1", "", false},
      {"DELETE", "/v2/app/blobs/sha256:ab", "", false},
      {"POST", "/token", "", false},
      {"GET", "/token", "anything=%zz", true},
      {"GET", "/v2/app/blobs/uploads/", "", false},
      {"HEAD", "/v2/app/manifests/latest", "", true},
      {"GET", "/v2/", "", true},
      {"GET", "/v3/", "", false},
      {"GET", "/v2/_catalog", "n=100&last=library/nginx", true},
      {"GET", "/v2/_catalog", "n=-1", false},
      {"GET", "/v2/_catalog", "n=2147483647", true},
      {"GET", "/v2/_catalog", "n=2147483648", false},
      {"GET", "/v2/_catalog", "n=1&n=2", false},
      {"GET", "/v2/_catalog", "page=2", false},
      {"GET", "/v2/_catalog", "n=1;last=a", false},
      {"GET", "/v2/Library/app/manifests/v1", "", false},
      {"GET", "/v2//tags/list", "", false},
      {"GET", "/v2/library/app/tags/list", "last=v1.2", true},
      {"GET", "/v2/a__b/manifests/sha256:abc=", "", true},
      {"GET", "/v2/a--b/manifests/v1", "", false},
      {"GET", "/v2/a-.b/manifests/v1", "", false},
      {"GET", "/v2/a.b-c/manifests/.v1", "", false},
      {"GET", "/v2/app/blobs/v1", "", false},
      {"GET", "/v2/app/referrers/sha256:ab", "", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ociAllows(c.method, c.path, c.query), c.want) << c.method << " " << c.path << "?" << c.query;
}

TEST(TokenQuery, PullScopesOnlyAndOfflineTokensDropped) {
  const Entry registry = *Catalog::Default().Lookup(Catalog::Default().RegistryHostname());
  EXPECT_EQ(*registry.TokenQuery("/v2/", "offline_token=true"), "offline_token=true");
  EXPECT_EQ(*registry.TokenQuery("/token", "service=s&scope=repository:a:pull&scope=repository:b/c:pull&offline_token=1"),
            "scope=repository%3Aa%3Apull&scope=repository%3Ab%2Fc%3Apull&service=s");
  EXPECT_EQ(*registry.TokenQuery("/token", "scope=registry:catalog:*"), "scope=registry%3Acatalog%3A%2A");
  EXPECT_EQ(registry.TokenQuery("/token", "scope=repository:app:pull,push").error().Message(),
            "the zvr.zolvane.dev endpoint mints read tokens only; scope \"repository:app:pull,push\" is not "
            "repository:<name>:pull or registry:catalog:*");
  EXPECT_EQ(registry.TokenQuery("/token", "scope=%zz").error().Message(), "invalid token request query");
  EXPECT_TRUE(registry.PresentsCredential("/token"));
  EXPECT_FALSE(registry.PresentsCredential("/v2/"));
  EXPECT_TRUE(Catalog::Default().Lookup("claude")->PresentsCredential("/v1/messages"));
  EXPECT_EQ(registry.InvalidTokenChallenge(),
            "Bearer realm=\"https://zvr.zolvane.dev/token\",service=\"zvr.zolvane.dev\",error=\"invalid_token\"");
  EXPECT_EQ(Catalog::Default().Lookup("claude")->Challenge(), "");
}

TEST(BearerToken, Table) {
  EXPECT_EQ(BearerToken({{"authorization", {"bearer   abc "}}}), "abc");
  EXPECT_EQ(BearerToken({{"Authorization", {"Basic abc"}}}), std::nullopt);
  EXPECT_EQ(BearerToken({{"Authorization", {"Bearer"}}}), std::nullopt);
  EXPECT_EQ(BearerToken({{"Authorization", {"Bearer  "}}}), std::nullopt);
  EXPECT_EQ(BearerToken({}), std::nullopt);
}

}  // namespace
}  // namespace zolva::forwarding
